/*
 * Translates between the fixed-size DMXParam records and the dictionaries and items the
 * application works with. Recordings, guide programs, reservations, mail and receiver messages go
 * from record to dictionary, and text that yields nothing leaves its key out. Only reservations
 * also go the other way, from an item to a record, where input that does not fit is refused or
 * cut. Recorded programs carry UTF-8 text and record time, guide programs UTF-16 text and guide
 * time, so their converters must not be swapped.
 */
#include "tv-app/model/recording_records.h"

#include <cmath>
#include <cstring>

#include "tv-app/model/data_converters.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

namespace {

// The fields' sizes in bytes of text (the zero excluded) that a reservation record keeps.
constexpr size_t kObjectIdMax = 511;
// A title that is too long is cut to this size, while a label or an object id over its limit makes
// the whole request fail.
constexpr size_t kTitleMax = 240;
constexpr size_t kLabelMax = 120;

// The array reference lets the compiler supply N, so the bound follows the field when its size
// changes. This form is for fields without a recorded length.
template <size_t N>
std::optional<std::string> text(const char (&field)[N]) {
  return utf8TextOfField(field, N, N);
}

template <size_t N>
std::optional<std::string> text(const char (&field)[N], size_t length) {
  return utf8TextOfField(field, N, length);
}

template <size_t N>
std::optional<std::string> utf16(const uint16_t (&field)[N], size_t length) {
  // A length of 0 or 1 holds no text.
  if (length <= 1) return std::nullopt;
  return utf16TextOfField(field, N, length);
}

void put(quarn::Dictionary& d, const char* key, const std::optional<std::string>& s) {
  // An absent text leaves the key out, so readers can tell it from an empty one.
  if (s) d[key] = *s;
}

quarn::Dictionary programInfo(const DMXParam::Program& p) {
  quarn::Dictionary d;
  d["eventId"] = int64_t{p.eventId};
  put(d, "eventName", text(p.eventNameUtf8, p.eventNameLength));
  d["startTime"] = dateFromRecordTime(p.startTime);
  d["duration"] = int64_t{p.duration};
  put(d, "eventDescription", text(p.eventDescriptionUtf8, p.eventDescriptionLength));
  // Going through uint32_t keeps a type with its top bit set positive in the 64-bit value.
  d["videoInfo"] = quarn::Dictionary{{"videoCount", int64_t{p.component.videoCount}},
                                     {"videoType", int64_t{uint32_t(p.component.video.type)}},
                                     {"videoTag", int64_t{p.component.video.tag}}};
  d["genre"] = quarn::Data(p.genre, p.genre + sizeof p.genre);
  d["rating"] = int64_t{p.rating};
  // Every slot is looked at, whatever itemCount says.
  quarn::Array extended;
  for (const DMXParam::Program::Item& item : p.item) {
    // The array is flat, name then body: two items give name, body, name, body. An item lacking
    // either half is dropped whole, since a single entry would shift all pairs after it.
    if (item.nameLength == 0 || item.textLength == 0) continue;
    auto name = text(item.nameUtf8, item.nameLength);
    auto body = text(item.textUtf8, item.textLength);
    if (!name || !body) continue;
    extended.emplace_back(*name);
    extended.emplace_back(*body);
  }
  d["eventExtendedDescriptions"] = std::move(extended);
  return d;
}

quarn::Dictionary component(int32_t type, uint8_t tag) {
  return quarn::Dictionary{{"type", int64_t{type}}, {"tag", int64_t{tag}}};
}

// At most max bytes of text, cut back to a character boundary.
void putBounded(char* field, const std::string& s, size_t max) {
  // The field needs max + 1 bytes for the closing zero. With a limit of 240, one ASCII letter
  // followed by 80 three-byte characters (241 bytes) is cut to 238, not through the last
  // character.
  const size_t n = wholeCharacterPrefix(s.data(), s.size(), max);
  std::memcpy(field, s.data(), n);
  field[n] = '\0';
}

}  // namespace

quarn::Date dateFromRecordTime(int64_t seconds) {
  // + the system zone's offset (taken as Japan's) - Japan's offset.
  return quarn::Date{double(seconds + kJapanOffsetSeconds - kJapanOffsetSeconds)};
}

int64_t recordTimeFromDate(const quarn::Date& date) {
  // - the system zone's offset (taken as Japan's) + Japan's offset, to whole seconds.
  return int64_t(std::trunc(date.seconds)) - kJapanOffsetSeconds + kJapanOffsetSeconds;
}

// Guide times run ahead by Japan's offset, which is taken off here. Reading them with
// dateFromRecordTime() would place programs too late by that offset.
quarn::Date dateFromGuideTime(int64_t seconds) { return quarn::Date{double(seconds - kJapanOffsetSeconds)}; }

// Waves are the single bits 1, 2 and 4, indexes 0, 1 and 2. Any other value, such as 3, has no
// index, and each caller decides what that means: a recording falls back to 0, a reservation
// leaves the key out.
std::optional<int64_t> waveIndexFromWave(int32_t wave) {
  switch (wave) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return std::nullopt;
  }
}

// Unknown indexes give 0, which is not a wave and has no index on the way back.
int32_t waveFromWaveIndex(int64_t index) { return index == 0 ? 1 : index == 1 ? 2 : index == 2 ? 4 : 0; }

// Gives the wave value (1, 2 or 4), not its index; a network id other than 4, 6 and 7 counts as
// wave 1.
int32_t waveFromOriginalNetworkId(uint16_t onid) { return onid == 4 ? 2 : onid == 6 || onid == 7 ? 4 : 1; }

quarn::Dictionary mediaContentInfoFromDmsContent(const DMXParam::DmsContent& c) {
  quarn::Dictionary d;
  put(d, "object_id", text(c.object_id));
  put(d, "dc_title", text(c.dc_title));
  put(d, "res", text(c.res));
  d["original_mpeg2"] = int64_t{c.isOriginalMpeg2};
  d["dc_date"] = dateFromRecordTime(c.dc_date);
  d["protection"] = c.protection != 0;
  d["program"] = programInfo(c.program);
  d["broadcastWave"] = waveIndexFromWave(c.broadcastWave).value_or(0);
  put(d, "serviceName", text(c.serviceNameUtf8));
  d["threeDigitNumber"] = int64_t{c.threeDigitNumber};
  d["branchNumber"] = int64_t{c.branchNumber};
  d["originalNetworkId"] = int64_t{c.originalNetworkId};
  d["transportStreamId"] = int64_t{c.transportStreamId};
  d["serviceId"] = int64_t{c.serviceId};
  put(d, "label", text(c.label));
  const auto url = text(c.thumbnail.image.url);
  if (url && url->rfind("http://", 0) == 0) {
    d["thumbnail"] = quarn::Dictionary{{"url", *url},
                                       {"size.w", int64_t{c.thumbnail.image.size.w}},
                                       {"size.h", int64_t{c.thumbnail.image.size.h}},
                                       {"count", int64_t{c.thumbnail.count}},
                                       {"interval", int64_t{c.thumbnail.interval}}};
  }
  d["recordingState"] = c.recordingState != 0;
  d["recordedState"] = int64_t{c.recordedState};
  d["startOffset"] = int64_t{c.startOffset};
  d["resumeOffset"] = int64_t{c.resumeOffset};
  d["viewingState"] = int64_t{c.viewingState};
  d["res_duration"] = int64_t{c.res_duration};
  d["recordedSize"] = c.recordedSize;
  d["recordedTotalSize"] = c.recordedTotalSize;
  d["recordedFileSize"] = c.recordedFileSize;
  d["recordedQuality"] = int64_t{c.recordedQuality};
  d["detachable"] = c.detachable != 0;
  d["canPlayContent"] = c.canPlayContent != 0;
  return d;
}

quarn::Dictionary epgItemInfoFromProgram(const DMXParam::Program& p, uint16_t onid, uint16_t sid) {
  quarn::Dictionary d;
  d["startTime"] = dateFromGuideTime(p.startTime);
  d["duration"] = int64_t{p.duration};
  d["exist"] = p.exist != 0;
  // An empty guide slot carries only its start, duration and the false flag; readers must check
  // "exist" before they look for other keys.
  if (!p.exist) return d;
  d["eventId"] = int64_t{p.eventId};
  d["share"] = p.share != 0;
  if (p.share) {
    d["refer_serviceId"] = int64_t{int16_t(p.refer.serviceId)};
    d["refer_eventId"] = int64_t{int16_t(p.refer.eventId)};
  }
  put(d, "eventName", utf16(p.eventNameUtf16, p.eventNameLength));
  put(d, "eventDescription", utf16(p.eventDescriptionUtf16, p.eventDescriptionLength));
  // One video component is listed however high the count is.
  if (p.component.videoCount)
    d["component_video"] = quarn::Array{component(p.component.video.type, p.component.video.tag)};
  if (p.component.audioCount) {
    quarn::Array audio;
    // The count comes from the record, so the loop also stops at 8 slots: a count of 12 reads 8.
    // The items below are bounded at 16 in the same way.
    for (uint8_t i = 0; i < p.component.audioCount && i < 8; ++i)
      audio.emplace_back(component(p.component.audio[i].type, p.component.audio[i].tag));
    d["component_audio"] = std::move(audio);
  }
  if (p.component.subtitleCount)
    d["component_subtitle"] =
        quarn::Array{quarn::Dictionary{{"languageCount", int64_t{p.component.subtitle.languageCount}}}};
  if (p.itemCount) {
    quarn::Array items;
    for (uint8_t i = 0; i < p.itemCount && i < 16; ++i) {
      quarn::Dictionary item;
      put(item, "name", utf16(p.item[i].nameUtf16, p.item[i].nameLength));
      put(item, "text", utf16(p.item[i].textUtf16, p.item[i].textLength));
      // Unlike in programInfo(), an item without a name or text is still added, with that key
      // missing.
      items.emplace_back(std::move(item));
    }
    d["items"] = std::move(items);
  }
  d["genres"] = quarn::Array{int64_t{p.genre[0]}, int64_t{p.genre[1]}, int64_t{p.genre[2]}};
  d["rating"] = int64_t{p.rating};
  d["originalNetworkId"] = int64_t{onid};
  d["serviceId"] = int64_t{sid};
  return d;
}

quarn::Dictionary reservationInfoFromRecord(const DMXParam::DmsReservation& r) {
  quarn::Dictionary d;
  put(d, "object_id", text(r.object_id));
  d["type"] = int64_t{r.type};
  put(d, "title", text(r.title));
  put(d, "label", text(r.label));
  d["desiredPriority"] = int64_t{r.desiredPriority};
  d["eventId"] = int64_t{r.eventId};
  // A start or duration of 0 or less means none and leaves the key out instead of giving a date at
  // the epoch.
  if (r.startTime > 0) d["startTime"] = dateFromRecordTime(r.startTime);
  if (r.duration > 0) d["duration"] = int64_t{r.duration};
  d["originalNetworkId"] = int64_t{r.originalNetworkId};
  d["transportStreamId"] = int64_t{r.transportStreamId};
  d["serviceId"] = int64_t{r.serviceId};
  // An unknown wave leaves the key out here, so it cannot be taken for index 0.
  if (auto index = waveIndexFromWave(r.broadcastWave)) d["broadcastWave"] = *index;
  d["timeMigration"] = int64_t{r.timeMigration};
  d["repeatWeekDay"] = int64_t{r.repeatWeekDay};
  d["repeatCount"] = int64_t{r.repeatCount};
  d["scheduleState"] = int64_t{r.scheduleState};
  d["currentRecordCount"] = int64_t{r.currentRecordCount};
  d["failRecordCount"] = int64_t{r.failRecordCount};
  d["failRecordState"] = int64_t{r.failRecordState};
  d["detachableRec"] = int64_t{r.detachableRec};
  d["useCloudStorage"] = r.useCloudStorage != 0;
  d["desiredRecordQuality"] = int64_t{r.desiredRecordQuality};
  return d;
}

// Returns 0 on success and 0x80000001 when the request is refused. The record is built in a local
// and copied out at the end, so a refusal leaves the caller's record untouched.
uint32_t reservationRecordFromItem(const ReservationItem& item, int32_t action, DMXParam::DmsReservation* out) {
  if (!out) return 0x80000001u;
  DMXParam::DmsReservation r;
  // The zeros matter later: they end the id and label, which are copied without a terminator, and
  // stand for the fields that a type or action does not set.
  std::memset(&r, 0, sizeof r);
  // Actions 1 and 2 address an existing reservation by its id; for other actions the item's id is
  // not written.
  if (action == 1 || action == 2) {
    const std::string id = item.object_id().value_or("");
    // An id that does not fit would name another reservation, and a delete without one none.
    if (id.size() > kObjectIdMax || (action == 2 && id.empty())) return 0x80000001u;
    std::memcpy(r.object_id, id.data(), id.size());
  }
  // Type 0 is given by its event id alone, type 1 by start and duration, type 2 by all three.
  // Another type leaves these fields, and the type itself, at zero.
  switch (item.type()) {
    case 0:
      r.type = 0;
      r.eventId = item.eventId();
      break;
    case 1:
      r.type = 1;
      if (auto start = item.startTime()) r.startTime = recordTimeFromDate(*start);
      r.duration = int32_t(item.duration());
      break;
    case 2:
      r.type = 2;
      r.eventId = item.eventId();
      // Gives the same seconds as recordTimeFromDate(), whose offsets cancel.
      if (auto start = item.startTime()) r.startTime = int64_t(std::trunc(start->seconds));
      r.duration = int32_t(item.duration());
      break;
    default: break;
  }
  // The title is sent for actions 0 and 1 only; a delete leaves it empty.
  if (action == 0 || action == 1) putBounded(r.title, item.title().value_or(""), kTitleMax);
  const std::string label = item.label().value_or("");
  // Checked for every action, in bytes: 40 three-byte characters fill the 120 exactly, and one
  // more is refused, not cut.
  if (label.size() > kLabelMax) return 0x80000001u;
  std::memcpy(r.label, label.data(), label.size());
  r.desiredPriority = uint8_t(item.desiredPriority());
  r.originalNetworkId = item.originalNetworkId();
  r.transportStreamId = item.transportStreamId();
  r.serviceId = item.serviceId();
  r.broadcastWave = waveFromWaveIndex(item.broadcastWave());
  r.timeMigration = uint8_t(item.timeMigration());
  r.repeatWeekDay = item.repeatWeekDay();
  r.repeatCount = int32_t(item.repeatCount());
  r.detachableRec = item.detachableRec();
  r.useCloudStorage = item.useCloudStorage() ? 1 : 0;
  r.desiredRecordQuality = int32_t(item.desiredRecordQuality());
  *out = r;
  return 0;
}

quarn::Dictionary emmMailInfoFromRecord(const DMXParam::EmmContent& m) {
  quarn::Dictionary d;
  // The last byte of the id field is left out of the length, as the place of the closing zero.
  put(d, "objectId", text(m.id, sizeof m.id - 1));
  // Both keys come from the same flag of the record.
  d["reading"] = m.read != 0;
  d["read"] = m.read != 0;
  d["receiveTime"] = dateFromRecordTime(m.date);
  d["caBroadcasterGroupId"] = int64_t{m.broadcasterGroupId};
  d["messageId"] = int64_t{m.messageId};
  put(d, "message", text(m.text, m.textLength));
  return d;
}

quarn::Dictionary receiverMessageInfoFromRecord(const DMXParam::ReceiverMessageContent& m) {
  quarn::Dictionary d;
  put(d, "objectId", text(m.id, sizeof m.id - 1));
  // Types 1 and 2 pass through and everything else becomes 0, so a type of 3 arrives as 0.
  d["messageType"] = int64_t{m.messageType == 1 || m.messageType == 2 ? m.messageType : 0};
  d["reading"] = m.read != 0;
  d["read"] = m.read != 0;
  d["receiveTime"] = dateFromRecordTime(m.date);
  // ReceiverMessage::ReceiverMessageWithInfo() reads this text, the type, the time and "read"; it
  // does not look at "objectId" or "reading".
  put(d, "message", text(m.text, m.textLength));
  return d;
}

}  // namespace mirsk
