// The service provider's reservations, broadcaster mail and receiver messages: read from the
// content-directory cache as the application's records, and reservations created, updated and
// deleted through the scheduled-recording service's vendor actions.
#include <string.h>

#include <memory>

#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/item_parser.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace {

// Longest mail or message text kept: the record holds 1,200 bytes and the zero.
constexpr size_t kMessageTextMax = 1200;

// The result is the word's position in kWords, so the array order is the numbering: "AVC-MID-RES"
// gives 2. Inserting or reordering a word would change desiredRecordQuality for reservations
// converted afterwards.
int32_t qualityOf(const std::string& text) {
  static const char* const kWords[] = {"DR", "AVC-HI-RES", "AVC-MID-RES", "AVC-LOW-RES"};
  for (int i = 0; i < 4; ++i)
    if (text == kWords[i]) return i;
  // "KEEP-SETTING" sits apart from the indexed values at 90, and a text that matches nothing, an
  // empty one included, gives 99.
  return text == "KEEP-SETTING" ? 90 : 99;
}

// As in qualityOf, the position in kStates is the value, so "running" gives 2 and "done" gives 4.
int32_t scheduleStateOf(const std::string& text) {
  static const char* const kStates[] = {"idle", "preparing", "running", "indefinite_end", "done"};
  for (int i = 0; i < 5; ++i)
    if (text == kStates[i]) return i;
  // An unknown text reads as 0, which a caller cannot tell from "idle".
  return 0;
}

// The text cut at the record's bound on a character boundary, its length with the zero, and
// the gaiji code points replaced over that length.
uint16_t messageText(char* dst, const std::string& text) {
  // The count n leaves out the terminating zero, so n + 1 covers text and zero. With the bound of
  // 1200 the returned length is at most 1201, well within 16 bits.
  const size_t n = vendor::copyUtf8(dst, text, kMessageTextMax);
  convertArib_JisX0213_2004_Compatible_Utf8(reinterpret_cast<unsigned char*>(dst), n + 1);
  return uint16_t(n + 1);
}

}  // namespace

// Runs under the lock of the schedule cache when getReservationList calls it, since s is then an
// element of the shared list.
void ServiceEventObserver::convertReservation(DMXParam::DmsReservation& r, const BzRecordSchedule& s) {
  // The clearing has to come first: the text copies below are bounded one byte short of their
  // fields, so the last byte stays zero and ends the text.
  memset(&r, 0, sizeof r);
  vendor::copyBytes(r.object_id, s.id, sizeof r.object_id - 1);
  r.type = s.upnp_class == "epg" ? 2 : s.upnp_class == "manual" ? 1 : 0;
  vendor::copyUtf8(r.title, s.title, sizeof r.title - 1);
  vendor::copyUtf8(r.label, s.label, sizeof r.label - 1);
  r.desiredPriority = s.desiredPriority == "high" ? 1 : 0;
  // The ids, the repeat weekday and failRecordState are read as hexadecimal, the duration and the
  // counts as decimal. The text "10" would be 16 in the first group and 10 in the second, so the
  // two readers must not be swapped.
  r.eventId = uint16_t(vendor::readHex(s.scheduledEventID));
  r.originalNetworkId = uint16_t(vendor::readHex(s.scheduledNetworkID));
  r.transportStreamId = uint16_t(vendor::readHex(s.scheduledTransportStreamID));
  r.serviceId = uint16_t(vendor::readHex(s.scheduledServiceID));
  r.startTime = ItemParser::toTime(s.scheduledStartDateTime.c_str());
  r.duration = int32_t(vendor::readDecimal(s.scheduledDuration));
  r.repeatCount = int32_t(vendor::readDecimal(s.totalDesiredRecordCount));
  r.currentRecordCount = int32_t(vendor::readDecimal(s.currentRecordCount));
  r.failRecordCount = int32_t(vendor::readDecimal(s.failRecordCount));
  const std::string& wave = s.arib_objectType;
  // The wave codes 1, 2 and 4 are separate bits. The words are matched in lower case here, and a
  // different spelling gives 0.
  r.broadcastWave = wave == "tb" ? 1 : wave == "bs" ? 2 : wave == "cs" ? 4 : 0;
  r.timeMigration = vendor::readFlag(s.timeMigration) ? 1 : 0;
  r.useCloudStorage = vendor::readFlag(s.useCloudStorage) ? 1 : 0;
  r.repeatWeekDay = uint8_t(vendor::readHex(s.repeatDayOfTheWeek));
  r.failRecordState = int32_t(vendor::readHex(s.failRecordState));
  r.scheduleState = scheduleStateOf(s.scheduleState);
  r.desiredRecordQuality = qualityOf(s.desiredRecordQuality);
  r.detachableRec = s.detachableRec == "1" ? 1 : 0;
}

// Converts the cached schedules into a new array under the cache's lock. On success with a
// non-empty list the array comes from new[] and passes to the caller, who has to release it with
// delete[].
uint32_t ServiceEventObserver::getReservationList(DMXParam::DmsReservation** out, size_t* count) {
  if (!out || !count) return kBadArgument;
  BzRecordSchedules& schedules = cache_.recordSchedules();
  Lock l(schedules.lock);
  // An updateId of "-1" marks a container that has not been filled yet, which is different from
  // one that is filled and empty.
  if (schedules.updateId == "-1") return kNotCached;
  // An empty list returns success without writing *out or *count, so the caller should set both
  // before the call.
  if (schedules.items.empty()) return 0;
  auto* array = new DMXParam::DmsReservation[schedules.items.size()]();
  for (size_t i = 0; i < schedules.items.size(); ++i) convertReservation(array[i], schedules.items[i]);
  *out = array;
  *count = schedules.items.size();
  return 0;
}

uint32_t ServiceEventObserver::editReservation(DMXParam::ReservationActionType action,
                                               DMXParam::DmsReservation* record,
                                               DMXParam::DmsReservation** stored) {
  // An action outside these three is answered with success and nothing is sent, even when record
  // is null.
  if (action != DMXParam::kReservationCreate && action != DMXParam::kReservationUpdate &&
      action != DMXParam::kReservationDelete)
    return 0;
  if (!record) return kBadArgument;
  if (!devFinder_) return kActionFailed;
  const std::string service = vendor::serviceId(vendor::kScheduledRecording);
  // Deleting needs just the id, and the function returns here. Create and update share the path
  // below, where action is not looked at again.
  if (action == DMXParam::kReservationDelete) {
    // Every field but the object id is ignored.
    const std::string id(record->object_id, strnlen(record->object_id, sizeof record->object_id - 1));
    ActionArguments reply;
    const int rc = devFinder_->invoke(nullptr, service.c_str(), "X_DeleteRecordSchedule",
                                      {{"RecordScheduleID", id}}, reply);
    return rc == 0 ? 0 : kActionFailed;
  }
  std::string elements;
  // The elements are built before the network call, so a record that cannot be expressed is
  // refused without reaching the tuner.
  if (XsrsItemParser::makeElements(record, elements) != 0) return kBadArgument;
  // The result of findAction is dereferenced unchecked, so the action name must stay in the vendor
  // vocabulary.
  ActionArguments reply = vendor::outArguments(*vendor::findAction("X_CreateRecordSchedule"));
  if (devFinder_->invoke(nullptr, service.c_str(), "X_CreateRecordSchedule", {{"Elements", elements}}, reply) != 0)
    return kActionFailed;
  auto created = std::make_unique<DMXParam::DmsReservation>();
  memset(created.get(), 0, sizeof *created);
  // The reply's Result text is parsed as exactly one reservation into the zeroed record, so
  // whatever the parser does not fill stays zero.
  const uint32_t read = XsrsItemParser::getReservation(vendor::valueOf(reply, "Result").c_str(), created.get(), 1);
  // The record goes to the caller even when the answer did not read as one reservation.
  if (stored) *stored = created.release();
  // A failure here comes after the action itself succeeded. If stored was null, the unique_ptr
  // frees the record on return; otherwise the caller owns it, even when the result is
  // kActionFailed.
  return read == 0 ? 0 : kActionFailed;
}

void ServiceEventObserver::convertEmmMail(DMXParam::EmmContent& m, const BzEmmMail& item) {
  memset(&m, 0, sizeof m);
  vendor::copyBytes(m.id, item.object_id, sizeof m.id - 1);
  m.read = vendor::readFlag(item.bz_reading) ? 1 : 0;
  m.date = ItemParser::toTime(item.dc_date.c_str());
  // Just the low byte is kept: a group id of 300 would be stored as 44.
  m.broadcasterGroupId = uint8_t(vendor::readDecimal(item.bz_caBroadcasterGroupID) & 0xFF);
  m.messageId = uint8_t(vendor::readDecimal(item.bz_messageID) & 0xFF);
  m.textLength = messageText(m.text, item.dc_description);
}

void ServiceEventObserver::convertReceiverMessage(DMXParam::ReceiverMessageContent& m,
                                                  const BzReciverMessage& item) {
  memset(&m, 0, sizeof m);
  vendor::copyBytes(m.id, item.object_id, sizeof m.id - 1);
  m.read = vendor::readFlag(item.bz_reading) ? 1 : 0;
  m.date = ItemParser::toTime(item.dc_date.c_str());
  m.textLength = messageText(m.text, item.dc_description);
  const std::string& type = item.bz_receiverMessageType;
  // Types other than the two named words give 0.
  m.messageType = type == "OMBREL" ? 1 : type == "DOWNLOAD" ? 2 : 0;
}

// Replaces the caller's previous list with a fresh copy of the cached mail. While the cache is
// unfilled, out keeps its old entries.
uint32_t ServiceEventObserver::getEmmMail(CEmmMail* out) {
  if (!out) return kBadArgument;
  BzEmmMailContainer& mail = cache_.originalContainer().mail;
  Lock l(mail.lock);
  if (mail.updateId == "-1") return kNotCached;
  // An empty container gives a valid array of no records.
  auto* array = new DMXParam::EmmContent[mail.items.size()]();
  for (size_t i = 0; i < mail.items.size(); ++i) convertEmmMail(array[i], mail.items[i]);
  // The old entries are released once the new array is complete. They must be null or come from
  // new[], so a CEmmMail needs its pointer initialised before the first call.
  delete[] out->entries;
  out->entries = array;
  out->count = mail.items.size();
  return 0;
}

// Follows the same order as getEmmMail: check the cache, build the new array under the lock, then
// free the old entries and swap in the new ones.
uint32_t ServiceEventObserver::getReceiverMessage(CReceiverMessage* out) {
  if (!out) return kBadArgument;
  BzReceiverMessageContainer& messages = cache_.originalContainer().messages;
  Lock l(messages.lock);
  if (messages.updateId == "-1") return kNotCached;
  auto* array = new DMXParam::ReceiverMessageContent[messages.items.size()]();
  for (size_t i = 0; i < messages.items.size(); ++i) convertReceiverMessage(array[i], messages.items[i]);
  delete[] out->entries;
  out->entries = array;
  out->count = messages.items.size();
  return 0;
}
