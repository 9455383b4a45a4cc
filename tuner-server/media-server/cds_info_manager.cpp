/*
 * Builds the records a media server publishes for a tuner (channels, recorded titles, mail,
 * messages and device state) and turns model events into container-update notices. The property
 * getters take the manager's write lock, read the models through tables of peer functions and fill
 * the caller's records; methods ending in _locked expect that lock to be held already. The
 * single-item getters run the same channel and title builders as the list getters and then pick
 * one record. Updates go the other way, into title records, mail read flags and the stored server
 * id. Between calls the manager keeps scan values, tuner errors, the display state, the last
 * play-out error and the schedule throttle. Events enter through NotifyEvent, and each notice
 * leaves through the one callback set by SetNotifyContainerUpdateMethod.
 */
#include "tuner-server/media-server/cds_info_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Preference items of the tuner information.
constexpr uint32_t kPrefServerId = 3323;           // 16 bytes
constexpr uint32_t kPrefRemoteReservationType = 2902;  // 1 byte
constexpr uint32_t kPrefRemoteReservationAccount = 2903;  // 201 bytes
// The id is stored as raw bytes; GetTunerInfoProperty and UpdateObjectTunerInfo exchange it as
// text of twice this length, 32 hexadecimal digits.
constexpr uint32_t kServerIdSize = 16;
constexpr uint32_t kRemoteAccountSize = 201;

// Model events the container tests read.
constexpr uint32_t kEvInputSourceChanged = 0x2021008A;
constexpr uint32_t kEvEpgUpdatePf = 0x20210007;
constexpr uint32_t kEvEpgUpdateSchedule = 0x20210008;
constexpr uint32_t kEvReclistMessage = 0x20210037;
constexpr uint32_t kEvRecStatusChange = 0x2021003D;
constexpr uint32_t kEvTitleProgrammeUpdate = 0x20210049;
constexpr uint32_t kEvTitleInfoUpdate = 0x2021004A;
constexpr uint32_t kEvMailReceived = 0x20210015;
constexpr uint32_t kEvUserSettingChanged = 0x2011009A;
constexpr uint32_t kEvErrorEvent = 0x2021000E;
constexpr uint32_t kEvAntennaUpdateStatus = 0x20210028;
constexpr uint32_t kEvPlayTsOutStatusChange = 0x2021009B;
constexpr uint32_t kEvRecNoneTs = 0x2021009C;
constexpr uint32_t kEvSelectChannelCompleted = 0x20210000;
constexpr uint32_t kEvAutoDisplayMessage = 0x20210014;
constexpr uint32_t kErrAntennaShort = 0x8002E290;

// Service types listed when the list is limited to television: digital TV, temporary video,
// and the BS/CS 4K-capable video service.
bool is_television(uint8_t type) { return type == 0x01 || type == 0xA1 || type == 0xA5; }

// Holds the write side of the lock for its own scope, so the early returns in the methods below
// release it too. Readers of the manager's state use the write side as well, which means that two
// getters never run side by side.
struct WriteLock {
  explicit WriteLock(_pmo_rwl_t* l) : lock(l) { pmo_rwl_write_lock(lock); }
  ~WriteLock() { pmo_rwl_write_unlock(lock); }
  _pmo_rwl_t* lock;
};

// Names the source inside URLs: upper case in live stream names, lower case in logo and guide
// paths. A value other than 1 or 2 yields the CS word, so callers pass 3 for CS.
const char* source_word(uint8_t source, bool lower) {
  switch (source) {
    case 1: return lower ? "tb" : "TB";
    case 2: return lower ? "bs" : "BS";
    default: return lower ? "cs" : "CS";
  }
}

// The attribute lets the compiler check the arguments against the format text. It sits on a
// separate declaration because GCC does not accept it after the parameter list of a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[256];
  va_list copy;
  // A va_list is used up by the first vsnprintf, and a long result needs a second pass, so the
  // first pass works on a copy and ap stays fresh.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string out;
  // vsnprintf returns the full length without the terminator, so 255 characters still fit the
  // 256-byte buffer and 256 do not. A negative result (an encoding error) also takes this branch
  // and gives an empty string.
  if (n < static_cast<int>(sizeof small)) {
    out.assign(small, n > 0 ? static_cast<size_t>(n) : 0);
  } else {
    // One byte more than the text, because vsnprintf writes its terminator inside the given size.
    // A result of 300 characters is written into 301 bytes and then cut back to 300.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

// A name field of a scanner entry: its given length, else up to its first NUL.
std::string entry_text(const char* field, size_t size, uint8_t length) {
  // A length of 0, or one larger than the field, is not used; the text then ends at the first NUL
  // or at the end of the field, so the read stays inside the entry.
  return std::string(field, length != 0 && length <= size ? length : strnlen(field, size));
}

// The conversion result can be ignored here, since the converter empties its output before doing
// anything else and a failure leaves it empty.
std::string utf8_or_empty(const std::string& eight_unit) {
  std::string out;
  ContentDirectoryService_InfomationManager::EightUnitCodeToUTF8String(
      reinterpret_cast<const uint8_t*>(eight_unit.data()), eight_unit.size(), &out);
  return out;
}

// Scoped holds of the scanner and player lists; each releases what it took.
struct ListHolds {
  // The pointers refer to memory the scanner and player lend out, so they may be read only while
  // this object lives. Whoever fills a pointer must set the matching flag after a successful get,
  // because the destructor goes by the flags and not by the pointers.
  const model_peers_t& p = drtpf_model_peers();
  const uint8_t* channels = nullptr;
  const uint8_t* services = nullptr;
  const uint16_t* keys = nullptr;
  bool have_channels = false, have_services = false, have_keys = false;
  ~ListHolds() {
    if (have_keys) p.player_release_remocon_key_list();
    if (have_services) p.scanner_release_service_list();
    if (have_channels) p.scanner_release_channel_list();
  }
};

// A list starts with a 32-bit count in the machine's own byte order. It is copied out with memcpy,
// as the byte pointer carries no promise of alignment; a null list counts as empty.
uint32_t list_count(const uint8_t* list) {
  uint32_t n = 0;
  if (list) std::memcpy(&n, list, sizeof n);
  return n;
}

template <typename T>
T list_entry(const uint8_t* list, uint32_t i) {
  // Entries follow the 4-byte count without gaps: with a 40-byte T, entry 2 starts at byte 4 + 80
  // = 84. The index is not checked here, so callers keep it below list_count.
  T e;
  std::memcpy(&e, list + 4 + size_t(i) * sizeof(T), sizeof(T));
  return e;
}

}  // namespace

// The layout is fixed: byte 0 valid, bytes 2-3 service id, bytes 4-7 frequency, then one byte each
// at 8, 9 and 10. Byte 1 is not read. Numbers are in the machine's own byte order, and
// CdsSnapshotToWire must keep to the same offsets.
void CdsSnapshotFromWire(const PlayingBroadcastStateInfo& wire, CdsPlayingSnapshot* out) {
  const uint8_t* b = wire.bytes;
  *out = CdsPlayingSnapshot{};
  out->valid = b[0];
  std::memcpy(&out->service_id, b + 2, 2);
  std::memcpy(&out->frequency, b + 4, 4);
  out->level_present = b[8];
  out->info_valid = b[9];
  out->reserved = b[10];
}

void CdsSnapshotToWire(const CdsPlayingSnapshot& s, PlayingBroadcastStateInfo* out) {
  uint8_t* b = out->bytes;
  // Clearing first gives the bytes no field covers, such as byte 1, a defined value, so equal
  // snapshots produce equal wire records.
  std::memset(b, 0, sizeof out->bytes);
  b[0] = s.valid;
  std::memcpy(b + 2, &s.service_id, 2);
  std::memcpy(b + 4, &s.frequency, 4);
  b[8] = s.level_present;
  b[9] = s.info_valid;
  b[10] = s.reserved;
}

ContentDirectoryService_InfomationManager& ContentDirectoryService_InfomationManager::Instance() {
  // Made once, whichever thread asks first (the media server's task and the proxy's
  // connection threads both do).
  static ContentDirectoryService_InfomationManager manager;
  return manager;
}

// Shutdown comes before the lock is taken because UpdatePropertyCallback needs that lock; an
// update still under way can then finish instead of waiting on this thread. Clearing initialized_
// lets the next Initialize set the auto-message part up again.
void ContentDirectoryService_InfomationManager::ResetForTest() {
  ContentDirectoryService_InfomationManager& m = Instance();
  m.auto_message_.Shutdown();
  WriteLock lock(&m.lock_);
  m.initialized_ = false;
  // Even indexes hold a scan's state and the following odd index holds its progress. SetItemValue
  // and GetProgressInfoProperty both rely on this pairing.
  m.items_[0] = m.items_[2] = m.items_[4] = 3;
  m.items_[1] = m.items_[3] = m.items_[5] = 0;
  m.errors_.clear();
  m.callback_ = nullptr;
  m.auto_display_state_ = 0;
  m.last_playout_error_ = 0;
}

ContentDirectoryService_InfomationManager::ContentDirectoryService_InfomationManager() {
  pmo_rwl_init(&lock_);
  // Scan states start at 3 (never run), progress at 0.
  items_[0] = items_[2] = items_[4] = 3;
  items_[1] = items_[3] = items_[5] = 0;
}

ContentDirectoryService_InfomationManager::~ContentDirectoryService_InfomationManager() {
  // The auto-message part reports through UpdatePropertyCallback, which takes lock_, so it is
  // stopped before the lock is destroyed.
  auto_message_.Shutdown();
  pmo_rwl_destroy(&lock_);
}

// The flag is set only after every step has succeeded, so a failed call can be repeated from the
// start, while a call after success does nothing and returns OK.
uint32_t ContentDirectoryService_InfomationManager::Initialize() {
  WriteLock lock(&lock_);
  if (initialized_) return DMS_CDS_OK;
  auto_message_.SetCDSInfoManager(this);
  uint32_t r = auto_message_.Initialize();
  if (r != DMS_CDS_OK) return r;
  r = auto_message_.SetPropertyUpdateCallback(
      &ContentDirectoryService_InfomationManager::UpdatePropertyCallback);
  if (r != DMS_CDS_OK) return r;
  initialized_ = true;
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::SetNotifyContainerUpdateMethod(
    ContainerUpdateMethod method) {
  WriteLock lock(&lock_);
  // An empty method is refused and leaves the present callback in place, so this call can replace
  // a callback but not remove it.
  if (!method) return DMS_CDS_BAD_ARGUMENT;
  callback_ = method;
  return DMS_CDS_OK;
}

// The caller holds lock_, so the callback runs inside it and must not call back into a method of
// this class that takes the lock. Having no callback set counts as success.
uint32_t ContentDirectoryService_InfomationManager::InvokeNotifyUpdateContainerMethod_locked(
    int32_t container) {
  if (!callback_) return DMS_CDS_OK;
  // Wide enough for every 32-bit value: the longest, -2147483648, takes 11 characters and a
  // terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", container);
  return callback_(text);
}

// ---- Text and resources ----

uint32_t ContentDirectoryService_InfomationManager::EightUnitCodeToUTF8String(const uint8_t* src,
                                                                              size_t length,
                                                                              std::string* out) {
  // Emptied before any check, so each failure leaves an empty text; utf8_or_empty and the mail and
  // auto-message getters depend on that.
  out->clear();
  if (!src || length == 0) return DMS_CDS_OUT_OF_RANGE;
  // Each 8-unit byte gives at most three UTF-8 bytes; the buffer is sized per text, so a long
  // extended item (440 bytes give up to 1,320) is never cut.
  const size_t capacity = length * 3 + 1;
  // The nothrow form returns null when memory runs out, which is reported as a result code instead
  // of an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  if (!buffer) return DMS_CDS_NO_MEMORY;
  int n = EightUnitCodeToUTF8(buffer.get(), static_cast<int>(capacity), src,
                              static_cast<int>(length));
  // The converter returns the number of bytes written. Zero is treated like an error, so text that
  // converts to nothing is also reported as out of range.
  if (n <= 0) return DMS_CDS_OUT_OF_RANGE;
  out->assign(buffer.get(), static_cast<size_t>(n));
  return DMS_CDS_OK;
}

const char* ContentDirectoryService_InfomationManager::GetContentTypeString() {
  return "video/vnd.dlna.mpeg-tts";
}

// Both texts name the same media profile and differ in the OP and FLAGS values: in DLNA terms
// OP=10 offers seeking by time, for recordings, and OP=00 offers no seeking, for live streams.
const char* ContentDirectoryService_InfomationManager::GetContentFeatureString(bool live) {
  return live ? "DLNA.ORG_PN=AVC_TS_JP_AAC_T;DLNA.ORG_OP=00;"
                "DLNA.ORG_FLAGS=01100000000000000000000000000000"
              : "DLNA.ORG_PN=AVC_TS_JP_AAC_T;DLNA.ORG_OP=10;"
                "DLNA.ORG_FLAGS=01102000000000000000000000000000";
}

// Appends to the text and does not clear it; GetProtocolInfoStringList needs this to join the live
// and the recorded entry with a comma.
void ContentDirectoryService_InfomationManager::GetProtocolInfoString(std::string* text,
                                                                      bool live) {
  *text += "http-get:*:";
  *text += GetContentTypeString();
  *text += ":";
  *text += GetContentFeatureString(live);
}

void ContentDirectoryService_InfomationManager::GetProtocolInfoStringList(std::string* text) {
  text->clear();
  GetProtocolInfoString(text, true);
  *text += ",";
  GetProtocolInfoString(text, false);
}

// ---- Channels ----

uint32_t ContentDirectoryService_InfomationManager::BuildChannels_locked(
    const char* host, uint16_t port, uint8_t source, bool all,
    std::vector<VideoBroadcastProperty>* out, const char* file_host, uint16_t file_port,
    const CdsPlayingSnapshot& snapshot) {
  // Works in three steps under lock_: borrow the scanner and player lists, make one record for
  // each wanted service, then move the records into the output in display order. A missing list
  // ends the call with DMS_CDS_MODEL_FAILED and an empty output. A valid snapshot decides which
  // service counts as played; without one the player's current programme does.
  out->clear();
  if (!host) host = "";
  // Logo and guide URLs can point at another host and port than the stream URLs; without a file
  // host they use the stream host, still with file_port.
  const char* fhost = file_host && *file_host ? file_host : host;
  ListHolds h;
  if (h.p.scanner_get_channel_list(&h.channels, source) != 0 || !h.channels)
    return DMS_CDS_MODEL_FAILED;
  h.have_channels = true;
  if (h.p.scanner_get_service_list(&h.services, source) != 0 || !h.services)
    return DMS_CDS_MODEL_FAILED;
  h.have_services = true;
  if (h.p.player_get_remocon_key_list(&h.keys, source) != 0 || !h.keys)
    return DMS_CDS_MODEL_FAILED;
  h.have_keys = true;

  // The service being played, from the player's current programme.
  bool player_known = false;
  uint16_t played_sid = 0;
  const uint8_t* info = nullptr;
  if (h.p.player_get_current_event_info(&info) == 0) {
    if (info) {
      // The record starts with the 16-bit service id. It is copied out because the pointer is
      // given back just below.
      std::memcpy(&played_sid, info, 2);
      player_known = true;
    }
    // Every successful get is paired with a release, also when it delivered no record.
    h.p.player_release_current_event_info();
  }

  const dms_peers_t& dp = dms_peers();
  const uint32_t services = list_count(h.services);
  const uint32_t channels = list_count(h.channels);
  // The television filter needs both: the caller did not ask for all services, and the setting is
  // exactly 1.
  const bool tv_only = !all && dp.setting_tv_only() == 1;
  // Counting first sizes the reserve and lets the main loop stop as soon as the last wanted
  // service has been made.
  uint32_t wanted = 0;
  for (uint32_t i = 0; i < services; ++i)
    if (!tv_only || is_television(list_entry<dms_service_entry_t>(h.services, i).service_type))
      ++wanted;

  const std::string no_transcoder_suffix =
      dms_peers().device_has_transcoder() == 0 ? "&transcode=no" : "";
  std::vector<VideoBroadcastProperty> made;
  made.reserve(wanted);
  for (uint32_t i = 0; i < services && made.size() < wanted; ++i) {
    const auto s = list_entry<dms_service_entry_t>(h.services, i);
    if (tv_only && !is_television(s.service_type)) continue;
    dms_channel_entry_t ch{};
    // A service whose channel index lies outside the channel list is still listed. It then uses
    // the zeroed channel entry, so its stream id, channel number and frequency are 0 and its
    // channel name is empty.
    bool have_channel = s.channel_index < channels;
    const uint8_t* ch_raw = nullptr;
    if (have_channel) {
      ch = list_entry<dms_channel_entry_t>(h.channels, s.channel_index);
      ch_raw = h.channels + 4 + size_t(s.channel_index) * sizeof(dms_channel_entry_t);
    }
    VideoBroadcastProperty v;
    const std::string service_name = utf8_or_empty(entry_text(s.name, sizeof s.name, s.name_length));
    const uint32_t frequency = ch_raw ? dp.scanner_band_frequency(ch_raw, source) : 0;
    v.f1 = service_name;  // no programme information: the service name
    v.f2 = 0;
    VideoBroadcastResProperty res;
    // Service 1024 on terrestrial stream 32736 with frequency value 557142 gives a path starting
    // /live.TB.557142.7fe0.0400. and ending in the delivery token. Frequency is decimal, the two
    // ids are four hexadecimal digits.
    res.t1 = format("http://%s:%d/live.%s.%u.%04x.%04x.%s", host, port, source_word(source, false),
                    frequency, ch.transport_stream_id, s.service_id, kDmsDeliveryToken);
    // A live name needs the transcoder unless it says "transcode=no": without one (the
    // pass-through instance of a tuner without a hardware transcoder) the published URL says
    // so, and plays as published.
    res.t1 += no_transcoder_suffix;
    GetProtocolInfoString(&res.t2, true);
    v.res.push_back(std::move(res));
    v.f4 = source;
    v.f5 = service_name;
    v.f6a = s.service_number;
    v.f6b = ch.channel_number;
    v.f6c = 0;
    // The table has 12 keys and the field counts from 1, with 0 for a service on no key. A service
    // found at index 4 gets 5; when it sits on several keys the lowest one wins.
    for (uint32_t k = 0; k < 12; ++k)
      if (h.keys[k] == s.service_id) {
        v.f6c = k + 1;
        break;
      }
    v.f6d = s.channel_index;
    v.f6e = frequency;
    // The logo is addressed by service id, while the guide URL further down uses the transport
    // stream id, so services of one stream share a guide URL.
    v.icon.t1 = format("http://%s:%d/logo/%s/0x%04x", fhost, file_port, source_word(source, true),
                       s.service_id);
    // Tuner fields: the played service's live values, or the snapshot's.
    v.f9a = 0xFFFFFFFFu;
    // A valid snapshot replaces the live reading completely: the tuner is not asked here even when
    // no listed service matches the snapshot. Services that are not being played keep 0xFFFFFFFF
    // as their frequency.
    if (snapshot.valid) {
      if (s.service_id == snapshot.service_id) {
        v.f9a = static_cast<uint32_t>(snapshot.frequency);
        v.f9b = snapshot.level_present;
        v.f9c = snapshot.info_valid;
      }
    } else if (player_known && s.service_id == played_sid) {
      uint32_t f = 0, level = 0;
      if (dp.tuner_get_info_for_cds(&f, &level) == 0) {
        v.f9a = f;
        v.f9b = level != 0;
        v.f9c = 1;
      }
    }
    v.bz.t1 = format("http://%s:%d/epg/%s/0x%04x", fhost, file_port, source_word(source, true),
                     ch.transport_stream_id);
    v.bz.h2 = ch.channel_info;
    v.bz.h3 = ch.transport_stream_id;
    v.bz.t4 = utf8_or_empty(entry_text(ch.name, sizeof ch.name, ch.name_length));
    v.bz.w5 = s.service_id;
    v.bz.h6 = s.service_type;
    v.network_id = ch.network_id;
    // The programme: the present event first for the service being played, else the
    // scheduled event at the current time.
    const bool played = snapshot.valid ? s.service_id == snapshot.service_id
                                       : player_known && s.service_id == played_sid;
    v.tuned = played ? 1 : 0;
    // The snapshot says only whether there was a level, not how large it was, so the value is read
    // from the tuner now in both cases.
    if (played) {
      uint32_t f = 0, level = 0;
      if (dp.tuner_get_info_for_cds(&f, &level) == 0) v.level = level;
    }
    dms_epg_event_t event;
    // One time value serves both lookups. The short circuit matters: the first lookup is tried for
    // the played service alone, and the second runs when the first is skipped or fails. If neither
    // finds an event, the record keeps the service name in f1 and 0 in f2.
    const uint32_t now = static_cast<uint32_t>(pmo_time_getsystem());
    if ((played && dp.epg_event(source, s.service_id, 0, now, &event) == 0) ||
        dp.epg_event(source, s.service_id, 2, now, &event) == 0)
      FillProgramme(event, &v);
    v.f12a = 1;
    v.f12b = 0;
    made.push_back(std::move(v));
  }

  // Placement: smallest service number first; among equal numbers the last one found whose
  // channel number is not above the best so far. Terrestrial lists keep the services of one
  // channel index together.
  const bool by_shared = !all && dp.setting_select_by_shared_event() != 0;
  size_t positions = made.size();
  if (by_shared)
    positions = static_cast<size_t>(
        std::count_if(made.begin(), made.end(), [](const auto& v) { return v.epg.f12[1] == 0; }));
  // Placement looks only at the records in front of the first one with service id 0; that record
  // and those after it are not placed.
  size_t considered = made.size();
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i].bz.w5 == 0) {
      considered = i;
      break;
    }
  std::vector<bool> used(made.size(), false);
  out->reserve(positions);
  bool have_last = false;
  uint16_t last_index = 0;
  while (out->size() < positions) {
    // Returns the index of the best unused record, or -1 when none is left. For (f6a, f6b) pairs
    // (20,3), (10,5), (10,5), (10,7) the best moves from index 0 to 1, then to 2 because an equal
    // channel number also wins, and stays there since 7 is above 5.
    auto choose = [&](bool same_index) -> long {
      long best = -1;
      for (size_t i = 0; i < considered; ++i) {
        if (used[i]) continue;
        if (same_index && made[i].f6d != last_index) continue;
        if (best < 0 || made[i].f6a < made[best].f6a ||
            (made[i].f6a == made[best].f6a && made[i].f6b <= made[best].f6b))
          best = static_cast<long>(i);
      }
      return best;
    };
    long pick = -1;
    // For terrestrial lists the remaining services of the last channel index go first, and only
    // then does the overall search resume. With numbers 11 and 13 on index 4 and 12 on index 7 the
    // order is 11, 13, 12.
    if (source == 1 && have_last) pick = choose(true);
    if (pick < 0) pick = choose(false);
    // Fewer records may be eligible than there are places, so the loop also ends when nothing is
    // left to choose.
    if (pick < 0) break;
    used[pick] = true;
    have_last = true;
    last_index = made[pick].f6d;
    // A record left out here has already been marked used and has set last_index. Without the mark
    // the same record would be chosen again and the loop would not end.
    if (by_shared && made[pick].epg.f12[1] != 0) continue;
    out->push_back(std::move(made[pick]));
  }
  return DMS_CDS_OK;
}

// Called once an event has been found. The service name already in f1 is replaced only when the
// programme name converts to something, and f2 tells which of the two it holds.
void ContentDirectoryService_InfomationManager::FillProgramme(const dms_epg_event_t& e,
                                                              VideoBroadcastProperty* v) {
  VideoEPGBaseProperty& p = v->epg;
  p.f1 = 1;
  const std::string name = utf8_or_empty(e.name);
  if (!name.empty()) {
    v->f1 = name;
    v->f2 = 1;
  }
  // Seven 32-bit fields, year to second and then weekday, fill exactly 28 bytes. put_datetime
  // writes the same layout for recorded titles.
  auto put_time = [](int64_t t, uint8_t out[28]) {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(static_cast<pmo_time_t>(t), &dt);
    const int32_t fields[7] = {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.weekday};
    std::memcpy(out, fields, sizeof fields);
  };
  if (e.start >= 0) put_time(e.start, p.f2a);
  // The sum is formed in 64 bits, so a late start plus a duration cannot overflow. A negative
  // start leaves both times unset, and a negative duration leaves the end unset.
  if (e.start >= 0 && e.duration >= 0) put_time(int64_t(e.start) + e.duration, p.f2b);
  p.f3 = static_cast<uint32_t>(e.duration);
  p.f4 = utf8_or_empty(e.description);
  p.f7 = e.video_types;
  // The quality list may be shorter than the type list; an audio stream without a quality entry
  // gets 0.
  for (size_t i = 0; i < e.audio_types.size(); ++i)
    p.f8.push_back({{e.audio_types[i], i < e.audio_quality.size() ? e.audio_quality[i] : uint8_t(0)}});
  p.f10[2] = e.captions;
  p.f10[3] = e.audio_types.size() >= 2 || e.video_types.size() >= 2;
  p.f10[4] = e.free_ca == 1;
  // Three genre bytes go into the low 24 bits, first one lowest, and the top byte counts those
  // that are not 0xFF. Genres 0x10, 0x21, 0xFF give 0x02FF2110.
  uint32_t genre = 0, present = 0;
  for (int i = 0; i < 3; ++i) {
    genre |= uint32_t(e.genre[i]) << (8 * i);
    if (e.genre[i] != 0xFF) ++present;
  }
  v->bz.w7 = genre | present << 24;
  v->bz.h8 = e.event_id;
}

uint32_t ContentDirectoryService_InfomationManager::GetVideoBroadcastProperty(
    const char* host, uint16_t port, uint16_t, uint8_t source, bool all,
    std::vector<VideoBroadcastProperty>* out, const char* file_host, uint16_t file_port,
    const CdsPlayingSnapshot& snapshot) {
  // The lock is held for the whole build, so other calls wait until the lists have been read and
  // given back. The unnamed parameter is not used.
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  return BuildChannels_locked(host, port, source, all, out, file_host, file_port, snapshot);
}

uint32_t ContentDirectoryService_InfomationManager::GetSpecifiedVideoBroadcastProperty(
    const char* host, uint16_t port, uint16_t, uint8_t source, uint16_t service_id, bool all,
    VideoBroadcastProperty* out, const char* file_host, uint16_t file_port) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  // The full list is built and then searched, so this costs as much as the list getter and applies
  // the same filter: a service the television filter drops is reported as a bad argument. The
  // output is written only on a match.
  std::vector<VideoBroadcastProperty> list;
  CdsPlayingSnapshot none;  // service id -1, not valid
  uint32_t r = BuildChannels_locked(host, port, source, all, &list, file_host, file_port, none);
  if (r != DMS_CDS_OK) return r;
  for (auto& v : list)
    if (v.bz.w5 == service_id) {
      *out = std::move(v);
      return DMS_CDS_OK;
    }
  return DMS_CDS_BAD_ARGUMENT;
}

// ---- Titles ----

namespace {

constexpr uint32_t kTitleCapacity = 15000;
constexpr uint8_t kStorageReady = 3;
// Bits of the title record's flag word the media server sees: 0-2, 5-9 and 31.
constexpr uint32_t kTitleFlagBits = 0x800003E7u;
constexpr uint32_t kClock90kHz = 90000;

// The scanner and player lists of one input source, copied out so no list stays held while
// the titles are filled in.
struct SourceLists {
  std::vector<dms_service_entry_t> services;
  uint32_t channel_count = 0;
  std::vector<dms_channel_entry_t> channels;
  // Not set until take_source_lists has copied a key table, so read it only when have_keys is
  // true.
  uint16_t keys[12];
  bool have_keys = false;
};

// Each list is taken independently and no failure is reported. A title then merely lacks the
// details of that list, where BuildChannels_locked would give up.
void take_source_lists(uint8_t source, SourceLists* out) {
  ListHolds h;
  if (h.p.scanner_get_service_list(&h.services, source) == 0) {
    h.have_services = true;
    const uint32_t n = list_count(h.services);
    for (uint32_t i = 0; i < n; ++i)
      out->services.push_back(list_entry<dms_service_entry_t>(h.services, i));
  }
  if (h.p.scanner_get_channel_list(&h.channels, source) == 0) {
    h.have_channels = true;
    out->channel_count = list_count(h.channels);
    for (uint32_t i = 0; i < out->channel_count; ++i)
      out->channels.push_back(list_entry<dms_channel_entry_t>(h.channels, i));
  }
  if (h.p.player_get_remocon_key_list(&h.keys, source) == 0) {
    h.have_keys = true;
    if (h.keys) {
      std::memcpy(out->keys, h.keys, sizeof out->keys);
      out->have_keys = true;
    }
  }
}

// The calling thread at the lowest scheduling priority for its lifetime. The former value is
// put back on destruction; a thread whose priority could not be raised back again (no right
// to lower its nice value) is left as it is, so a connection thread never stays at 19.
class LowestPriority {
 public:
  LowestPriority() : tid_(static_cast<id_t>(syscall(SYS_gettid))) {
    // getpriority can return -1 as a real priority, so errno, cleared beforehand, is the only way
    // to recognise a failure.
    errno = 0;
    const int former = getpriority(PRIO_PROCESS, tid_);
    // Nothing is changed if the thread is already at 19 or could not get its former value back;
    // changed_ then stays false and the destructor does nothing.
    if (errno != 0 || former >= 19 || !may_return_to(former)) return;
    former_ = former;
    changed_ = setpriority(PRIO_PROCESS, tid_, 19) == 0;
  }
  ~LowestPriority() {
    if (changed_) setpriority(PRIO_PROCESS, tid_, former_);
  }
  LowestPriority(const LowestPriority&) = delete;
  LowestPriority& operator=(const LowestPriority&) = delete;

  static bool may_return_to(int nice) {
    if (geteuid() == 0) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    // On Linux the RLIMIT_NICE value L lets a process reach nice 20 - L. With a limit of 20 the
    // floor is 0, so a former value of 0 can be restored; with a limit of 0 the floor is 20 and
    // the answer is no.
    return 20 - static_cast<long>(limit.rlim_cur) <= nice;
  }

 private:
  id_t tid_;
  int former_ = 0;
  bool changed_ = false;
};

// Ends at the first NUL or after size bytes. Callers pass the smaller of the stored length and the
// field size, so a stored length that is too large cannot lead past the field.
std::string record_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

void put_datetime(int32_t t, uint8_t out[28]) {
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(static_cast<pmo_time_t>(t), &dt);
  const int32_t v[7] = {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.weekday};
  std::memcpy(out, v, sizeof v);
}

// Every mode without a case of its own, 0 and 5 included, is shown as DR.
const char* quality_text(int32_t mode) {
  switch (mode) {
    case 1: return "AVC-HI-RES";
    case 2: return "AVC-MID-RES";
    case 3: return "AVC-LOW-RES";
    case 4: return "AVC-LOWEST-RES";
    case 6: return "DR(Fallback)";
    default: return "DR";
  }
}

}  // namespace

uint32_t ContentDirectoryService_InfomationManager::BuildTitles_locked(
    const char* host, uint16_t port, std::vector<VideoItemProperty>* out, const char* file_host,
    uint16_t file_port) {
  // Reads all title records into titles_, copies the per-source lists once, then turns each record
  // into one property with a further read for quality and size. The caller holds lock_, which also
  // guards titles_ as the working buffer.
  out->clear();
  if (!host) host = "";
  const char* fhost = file_host && *file_host ? file_host : host;
  const dms_peers_t& dp = dms_peers();
  // Titles are listed only while the recorder's storage is ready.
  uint8_t state = 0;
  // A state that cannot be read or is not ready gives OK with an empty list, so a caller cannot
  // tell it from a recorder without titles.
  if (dp.recorder_hdd_state(&state) != 0 || state != kStorageReady) return DMS_CDS_OK;
  titles_.clear();
  if (dp.recorder_get_rec_list(kTitleCapacity, &titles_) != 0) {
    titles_.clear();
    return DMS_CDS_MODEL_FAILED;
  }
  // The capacity passed to the recorder is a request; the cut enforces the limit whatever came
  // back.
  if (titles_.size() > kTitleCapacity) titles_.resize(kTitleCapacity);
  out->reserve(titles_.size());

  // From here to the return the thread runs at low priority, because the loop may read thousands
  // of records one by one.
  LowestPriority lowest;
  SourceLists lists[3];
  for (uint8_t s = 1; s <= 3; ++s) take_source_lists(s, &lists[s - 1]);

  // One record on the heap is reused for every title, which saves an allocation per title and
  // keeps the large structure off the stack.
  auto record = std::make_unique<rec_event_t>();
  for (const rec_event_t& t : titles_) {
    VideoItemProperty v;
    // Wave type 4 is counted as source 3. Other values outside 1 to 3 give no list, and such a
    // title simply has no remote key and no stream identity.
    const uint8_t source = t.waveType == 4 ? 3 : static_cast<uint8_t>(t.waveType);
    const SourceLists* l = source >= 1 && source <= 3 ? &lists[source - 1] : nullptr;
    const uint16_t sid = static_cast<uint16_t>(t.serviceId);
    v.object_id = t.uniqueId;
    v.f2 = record_text(t.title, std::min<size_t>(t.titleLength, sizeof t.title));
    if (v.f2.empty()) v.f2 = "\xE3\x80\x80";  // one ideographic space
    VideoItemResProperty res;
    res.t1 = format("http://%s:%d/rec.%u.%s", host, port, t.uniqueId, kDmsDeliveryToken);
    GetProtocolInfoString(&res.t2, false);
    res.w5 = t.length > 0 ? static_cast<uint32_t>(t.length) : 0;
    v.res.push_back(std::move(res));
    v.f4 = source;
    v.f5 = record_text(t.serviceName, std::min<size_t>(t.serviceNameLength, sizeof t.serviceName));
    v.f6a = static_cast<uint16_t>(t.directSelectionNumber);
    // The value 255 is published as 0; other branch numbers pass through as a byte.
    v.f6b = t.branchNumber == 255 ? 0 : static_cast<uint8_t>(t.branchNumber);
    if (l && l->have_keys)
      for (uint32_t k = 0; k < 12; ++k)
        if (l->keys[k] == sid) {
          v.f6c = k + 1;
          break;
        }
    v.f6d = static_cast<uint64_t>(static_cast<uint32_t>(t.scheduledStartTime));

    // The description: the recording's own times and the programme it was made from.
    VideoEPGBaseProperty& e = v.epg;
    e.f1 = 1;
    put_datetime(t.startTime, e.f2a);
    put_datetime(t.startTime + t.length, e.f2b);
    e.f3 = static_cast<uint32_t>(t.length);
    e.f4 = record_text(t.description, std::min<size_t>(t.descriptionLength, sizeof t.description));
    // The count comes from the record, so it is limited to the 16 items read here. Items without a
    // heading are dropped. A heading is padded to 24 bytes before its text: one of 4 bytes gets 20
    // spaces, a longer one than 24 is kept whole.
    for (uint32_t i = 0; i < std::min<uint32_t>(t.extendedItemNum, 16); ++i) {
      const auto& item = t.items[i];
      std::string name = record_text(item.first, sizeof item.first);
      if (name.empty()) continue;
      if (name.size() < 24) name.append(24 - name.size(), ' ');
      e.f5.push_back(name + record_text(item.second, sizeof item.second));
    }
    if (t.rating != 0) e.f6 = t.rating;
    e.f7.push_back(t.componentType);
    for (uint32_t i = 0; i < std::min<uint32_t>(t.audioComponentCount, 2); ++i)
      e.f8.push_back(VideoEPGAudioComponent{{t.audioComponentType[i], 0}});
    e.f10[2] = t.captionInfo != 0;
    e.f10[3] = t.audioComponentCount >= 2;
    e.f10[4] = t.deviceBytes18392[0] != 0;  // scrambled
    if (e.f10[4]) e.f12[0] = t.deviceBytes18392[1];

    v.icon.t1 = format("http://%s:%d/logo/%s/0x%04x", fhost, file_port, source_word(source, true),
                       sid);
    // The stream identity: from the first service-list entry of the title's service.
    if (l)
      for (const dms_service_entry_t& s : l->services) {
        // Only the first matching service is used. A service no longer in the list leaves h2, h3
        // and h6 at their initial values, while w5 below always comes from the record.
        if (s.service_id != sid) continue;
        v.bz.h6 = s.service_type;
        if (s.channel_index < l->channel_count) {
          v.bz.h2 = l->channels[s.channel_index].channel_info;
          v.bz.h3 = l->channels[s.channel_index].transport_stream_id;
        }
        break;
      }
    v.bz.w5 = sid;
    uint32_t genre = 0, present = 0;
    for (uint32_t i = 0; i < 3; ++i) {
      // Entries beyond the stored count are taken as 0xFF, not present. With one genre of 0x30 the
      // word becomes 0x01FFFF30, the same packing as in FillProgramme.
      const uint8_t g = i < t.contentNibbleCount ? t.contentNibble[i] : 0xFF;
      genre |= uint32_t{g} << (8 * i);
      if (g != 0xFF) ++present;
    }
    v.bz.w7 = genre | present << 24;

    // Quality, size and the third text from a fresh read of the record.
    v.f10a = "DR";
    v.f10b = "0";
    v.f10c = "0";
    if (dp.recorder_title_record(t.uniqueId, record.get()) == 0) {
      v.f10a = quality_text(record->recQuality);
      uint64_t bytes = 0;
      if (dp.recorder_packet_to_byte(record->ttsPacketNum, &bytes) == 0)
        v.f10b = std::to_string(bytes);
      v.f10c = std::to_string(record->value4416);
    }
    v.f11a = t.protect;
    v.f11b = 0;
    v.f12 = record_text(t.label, std::min<size_t>(t.labelLength, sizeof t.label));
    if (t.thumbnail_count > 0) {
      VideoItemBzThumbnail thumb;
      thumb.t1 = format("http://%s:%d/thumbnail/0x%08x", fhost, file_port, t.uniqueId);
      v.thumbnails.push_back(std::move(thumb));
    }
    v.f14 = t.recording;
    v.f15[0] = t.recordedState & kTitleFlagBits;
    // Converts the offset to ticks of a 90 kHz clock: 10 becomes 900000. The product has 32 bits,
    // which holds offsets up to 47721.
    v.f15[1] = static_cast<uint32_t>(t.startOffset) * kClock90kHz;
    // Published in half units, so a stored 45 is sent as 90. UpdateObjectVideoItem halves the
    // value again, and the two places must change together.
    v.f15[2] = t.resumeOffset * 2;
    // Unviewed wins over a resume point: 2 unviewed, 1 viewed with a resume point, 0 viewed
    // without one.
    v.f15[3] = t.unviewed ? 2 : t.resumeOffset != 0 ? 1 : 0;
    v.f16a = record_text(t.twitterHashTag,
                         std::min<size_t>(t.twitterHashTagLength, sizeof t.twitterHashTag));
    v.f16b = record_text(t.relationSiteUri,
                         std::min<size_t>(t.relationSiteUriLength, sizeof t.relationSiteUri));
    v.f17a = 0;
    v.f17b = t.recQuality == 0 || t.recQuality == 6 ? 1 : 0;
    v.f17c = t.recOption;
    out->push_back(std::move(v));
  }
  // Up to 15,000 records of 17 kB: not kept between queries.
  titles_.clear();
  // clear() alone keeps the capacity, so the memory has to be asked back separately.
  titles_.shrink_to_fit();
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::GetVideoItemProperty(
    const char* host, uint16_t port, uint16_t, std::vector<VideoItemProperty>* out,
    const char* file_host, uint16_t file_port) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  return BuildTitles_locked(host, port, out, file_host, file_port);
}

uint32_t ContentDirectoryService_InfomationManager::GetSpecifiedVideoItemProperty(
    const char* host, uint16_t port, uint16_t, uint32_t uid, VideoItemProperty* out,
    const char* file_host, uint16_t file_port) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  // Builds every title to find one. A recorder that is not ready yields an empty list and
  // therefore the same bad-argument result as an unknown uid.
  std::vector<VideoItemProperty> list;
  uint32_t r = BuildTitles_locked(host, port, &list, file_host, file_port);
  if (r != DMS_CDS_OK) return r;
  for (auto& v : list)
    if (v.object_id == uid) {
      *out = std::move(v);
      return DMS_CDS_OK;
    }
  return DMS_CDS_BAD_ARGUMENT;
}

namespace {
// Copies an edited text into a record field of `capacity` bytes (the text and its terminator);
// false, the field unchanged, when the text is longer.
template <size_t N>
bool put_record_text(const std::string& text, size_t capacity, char (&field)[N],
                     uint32_t* length) {
  static_assert(N > 0);
  // The terminator counts towards the capacity, so a capacity of 161 accepts at most 160 bytes.
  if (text.size() + 1 > capacity || text.size() + 1 > N) return false;
  // Clearing the whole field supplies the terminator and removes the rest of a longer earlier
  // text.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  *length = static_cast<uint32_t>(text.size());
  return true;
}
}  // namespace

// Reads the stored record, changes the parts named by the mask bits and writes the whole record
// back. Fields outside the mask keep their values because they come from that read, which is why a
// failed read ends the call before anything is changed.
uint32_t ContentDirectoryService_InfomationManager::UpdateObjectVideoItem(
    uint32_t mask, const VideoItemProperty& item) {
  WriteLock lock(&lock_);
  const dms_peers_t& dp = dms_peers();
  const uint32_t uid = item.object_id;
  auto t = std::make_unique<rec_event_t>();
  if (dp.recorder_title_record(uid, t.get()) != 0) return DMS_CDS_MODEL_FAILED;
  const VideoItemUpdate& u = item.update;
  // Each part is checked on its own: the valid ones are stored, the result is the last refusal.
  uint32_t result = DMS_CDS_OK;
  if (mask & 0x02) t->protect = u.b1;
  if ((mask & 0x04) && !put_record_text(u.t2, 161, t->label, &t->labelLength))
    result = DMS_CDS_VALUE_OUT_OF_RANGE;
  if (mask & 0x08) {
    uint32_t max = 0;
    // The limit is doubled in 64 bits so that it cannot wrap. With a maximum of 100, values up to
    // 200 are accepted and 201 is refused.
    if (dp.recorder_resume_offset_max(uid, &max) != 0) {
      result = DMS_CDS_MODEL_FAILED;
    } else if (uint64_t{u.w3} > uint64_t{max} * 2) {
      result = DMS_CDS_VALUE_OUT_OF_RANGE;
    } else {
      // The media server counts the resume point in half units.
      const uint32_t resume = u.w3 / 2;
      // The log event is sent only for a resume point that is neither 0 nor the stored one, so it
      // has to be compared before the field is overwritten.
      if (resume != 0 && resume != t->resumeOffset) DRTPF_Model_LogSender_SendEventRecStopFlag(uid);
      t->resumeOffset = resume;
    }
  }
  // Handled after the resume point on purpose of effect: if both bits are set, value 0 clears the
  // point that was just stored. The codes match those published in f15[3].
  if (mask & 0x10) {
    switch (u.w4) {
      case 2: t->unviewed = 1; break;
      case 1: t->unviewed = 0; break;
      case 0:
        t->unviewed = 0;
        t->resumeOffset = 0;
        break;
      default: result = DMS_CDS_VALUE_OUT_OF_RANGE; break;
    }
  }
  if ((mask & 0x20) &&
      !put_record_text(u.t5, 801, t->twitterHashTag, &t->twitterHashTagLength))
    result = DMS_CDS_VALUE_OUT_OF_RANGE;
  if ((mask & 0x40) &&
      !put_record_text(u.t6, 1025, t->relationSiteUri, &t->relationSiteUriLength))
    result = DMS_CDS_VALUE_OUT_OF_RANGE;
  // The write happens even when a part was refused, so the accepted parts are kept. A failed write
  // replaces any earlier refusal as the result.
  if (dp.recorder_update_title_record(uid, t.get()) != 0) return DMS_CDS_MODEL_FAILED;
  return result;
}

uint32_t ContentDirectoryService_InfomationManager::DestroyObjectVideoItem(uint32_t uid) {
  WriteLock lock(&lock_);
  return dms_peers().recorder_delete_title(uid) == 0 ? DMS_CDS_OK : DMS_CDS_MODEL_FAILED;
}

// Each output pointer may be null. b1 and b2 are set to 0 before the lookup, while service_id and
// dr are written only when the title exists.
uint32_t ContentDirectoryService_InfomationManager::GetTitleInfoByUid(uint32_t uid, uint8_t* b1,
                                                                      uint8_t* b2, uint32_t* service_id,
                                                                      uint32_t* dr) {
  WriteLock lock(&lock_);
  if (b1) *b1 = 0;
  if (b2) *b2 = 0;
  const dms_peers_t& dp = dms_peers();
  auto t = std::make_unique<rec_event_t>();
  if (!dp.recorder_title_record || dp.recorder_title_record(uid, t.get()) != 0)
    return DMS_CDS_BAD_ARGUMENT;  // the recorder has no such title
  if (service_id) *service_id = t->serviceId;
  // Untranscoded recordings: mode 0 as asked, and 6 when transcoding was asked but not done.
  if (dr) *dr = (t->recQuality == 0 || t->recQuality == 6) ? 1 : 0;
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::GetRecErrorListProperty(
    uint32_t, RecErrorListProperty* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  // The title's play-out cannot be opened here: count -1, empty text.
  out->f1.clear();
  out->f2 = 0xFFFFFFFFu;
  return DMS_CDS_OK;
}

// ---- Information objects ----

uint32_t ContentDirectoryService_InfomationManager::GetProgressInfoProperty(
    std::vector<ProgressInfoProperty>* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  out->clear();
  // Programme guide, channel scan, board scan: kind, state, progress (-1 never run), 100.
  const uint32_t state_item[3] = {CDS_ITEM_EPG_SCAN_STATE, CDS_ITEM_CHANNEL_SCAN_STATE,
                                  CDS_ITEM_BOARD_SCAN_STATE};
  // Each record is four 32-bit words. A channel scan with state 0 and progress 40 gives 1, 0, 40,
  // 100; with state 3 the stored progress is ignored and the third word is 0xFFFFFFFF.
  for (uint32_t kind = 0; kind < 3; ++kind) {
    uint32_t state = items_[state_item[kind]];
    int32_t progress = state == 3 ? -1 : static_cast<int32_t>(items_[state_item[kind] + 1]);
    uint32_t words[4] = {kind, state, static_cast<uint32_t>(progress), 100};
    ProgressInfoProperty p;
    std::memcpy(p.bytes, words, sizeof words);
    out->push_back(p);
  }
  return DMS_CDS_OK;
}

namespace {

constexpr uint32_t kAccountBroadcastMail = 1;
constexpr uint32_t kAccountReceiverMessage = 2;

// Fills the fields both kinds of mail share: id, received text and numbers, message text.
template <typename P>
void fill_mail_common(const DRTPF_MailDesc_t& mail, P* p) {
  p->f1 = mail.mail_id;
  const _pmo_datetime_t& t = mail.receive_time;
  p->f2 = format("%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
  const int32_t numbers[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday};
  std::memcpy(p->f3, numbers, sizeof numbers);
  // A text that cannot be converted stays empty.
  if (mail.message && mail.message_length > 0)
    ContentDirectoryService_InfomationManager::EightUnitCodeToUTF8String(
        mail.message, mail.message_length, &p->f4);
}

template <typename P, typename Fill>
uint32_t list_mails(uint32_t account, std::vector<P>* out, Fill fill) {
  // An account without mail returns before anything is borrowed, so there is nothing to release. A
  // failed fetch also returns OK with an empty list.
  out->clear();
  const uint32_t n = DRTPF_Model_Mail_GetMailNum(account);
  if (n == 0) return DMS_CDS_OK;
  out->reserve(n);
  DRTPF_MailRecord_t* record = nullptr;
  if (DRTPF_Model_Mail_GetMail(account, &record) != 0) return DMS_CDS_OK;
  for (; record; record = record->pNext) {
    P p;
    fill_mail_common(record->mail, &p);
    fill(record->mail, &p);
    out->push_back(std::move(p));
  }
  // The chain is borrowed from the mail model, so the release must come after the last record has
  // been read. The converted texts in the output are copies and stay valid.
  DRTPF_Model_Mail_ReleaseMail(account);
  return DMS_CDS_OK;
}

// The read flag is the only thing a client can change, so a mask without bit 2 is refused. The
// commit follows only when the status was accepted.
uint32_t set_read(uint32_t account, uint32_t mask, uint32_t mail_id, uint8_t read) {
  if (!(mask & 2)) return DMS_CDS_BAD_ARGUMENT;
  if (DRTPF_Model_Mail_SetReadStatus(account, mail_id, read) != 0) return DMS_CDS_MODEL_FAILED;
  DRTPF_Model_Mail_Commit(account);
  return DMS_CDS_OK;
}

}  // namespace

uint32_t ContentDirectoryService_InfomationManager::GetEmmMailProperty(
    std::vector<EmmMailProperty>* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  return list_mails(kAccountBroadcastMail, out, [](const DRTPF_MailDesc_t& m, EmmMailProperty* p) {
    p->f5 = m.ident[0];
    p->f6 = m.ident[1];
    // Only a flag of exactly 1 counts as read.
    p->f7 = m.read_flg == 1;
  });
}

uint32_t ContentDirectoryService_InfomationManager::GetReceiverMessageProperty(
    std::vector<ReceiverMessageProperty>* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  return list_mails(kAccountReceiverMessage, out,
                    [](const DRTPF_MailDesc_t& m, ReceiverMessageProperty* p) {
                      p->f5 = m.read_flg == 1;
                      // Sorts a message into three classes, and the low test goes first: with 254
                      // in one ident byte and 255 in the other the result is 0, not 1.
                      const bool low = m.mail_type == 48 || m.ident[0] == 254 || m.ident[1] == 254;
                      const bool mid = m.ident[0] == 255 || m.ident[1] == 255;
                      p->f6 = low ? 0 : mid ? 1 : 2;
                    });
}

uint32_t ContentDirectoryService_InfomationManager::UpdateObjectEmmMail(
    uint32_t mask, const EmmMailProperty& mail) {
  WriteLock lock(&lock_);
  // The update's read flag travels in the record's first flag byte.
  return set_read(kAccountBroadcastMail, mask, mail.f1, mail.f5);
}

uint32_t ContentDirectoryService_InfomationManager::UpdateObjectReceiverMessage(
    uint32_t mask, const ReceiverMessageProperty& message) {
  WriteLock lock(&lock_);
  // Message listing and update both keep the read flag in f5, unlike broadcast mail, which is
  // listed with it in f7.
  return set_read(kAccountReceiverMessage, mask, message.f1, message.f5);
}

uint32_t ContentDirectoryService_InfomationManager::GetAutomessageProperty(
    AutoMessageProperty* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  AutoDisplayMessage m;
  // Without a current message only f3 and f5 are written; the other fields stay as the caller
  // passed them.
  if (!AutoDisplayMessage_Source().Current(&m)) {
    out->f3 = 0;
    out->f5 = 0;
    return DMS_CDS_OK;
  }
  out->f3 = auto_display_state_;
  const uint8_t c = m.control;
  // The upper half of the control byte selects f4 and the lower half f5. Control 0x21 gives f4 = 2
  // and f5 = 3; 0x43 gives f4 = 1 and f5 = 0.
  out->f4 = (c >> 4) == 1 ? 3 : (c >> 4) == 4 ? 1 : (c >= 32 && c <= 47) ? 2 : 0;
  switch (c & 0x0F) {
    case 1: out->f5 = 3; break;
    case 2: out->f5 = 2; break;
    case 3: out->f5 = 0; break;
    case 4: out->f5 = 1; break;
    default: out->f5 = 0; break;
  }
  // Type 2 returns with the display fields set and the text not touched.
  if (m.type == 2) return DMS_CDS_OK;
  // 0x1A in the common text stands for the individual text (a space when there is none).
  std::string assembled;
  // Every marker is replaced, so a common text with two markers contains the individual text
  // twice. This is why the length is checked on the assembled text and not on its parts.
  for (char b : m.common_text) {
    if (static_cast<uint8_t>(b) == 0x1A)
      assembled += m.individual_text.empty() ? std::string(" ") : m.individual_text;
    else
      assembled += b;
  }
  // The limit applies to the 8-unit bytes before conversion; the UTF-8 result may be longer.
  if (assembled.size() > 2048) {
    DMS_LOG(1, "auto message buffer overflow\n");
    return DMS_CDS_MODEL_FAILED;
  }
  EightUnitCodeToUTF8String(reinterpret_cast<const uint8_t*>(assembled.data()), assembled.size(),
                            &out->f2);
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::GetTunerInfoProperty(TunerInfoProperty* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  *out = TunerInfoProperty{};
  char product[128] = "Unknown";
  DRTPF_PD_GetProductInfoString(product);
  // Terminates the buffer whatever the call wrote, so building the string cannot run past it.
  product[sizeof product - 1] = 0;
  out->f2 = product;
  char uid[32] = {};
  DRTPF_PD_GetProductUniqueId(uid, 16);
  out->f3 = uid;
  uint8_t version[5] = {};
  const char* suffix = nullptr;
  DRTPF_PD_GetMainVersionPlusSuffix(version, &suffix);
  out->f4 = version[0];
  out->f5 = version[1];
  out->f6 = version[2];
  // Revision letter, number and optional suffix. A zero letter byte becomes 'r': bytes 4, 5, 6, 0,
  // 12 without a suffix give 4, 5 and 6 in f4 to f6 and "r12" here.
  out->f7 = format("%c%u%s", version[3] ? version[3] : 'r', version[4], suffix ? suffix : "");
  // The storage: state mapped 0 none, 1 detecting -> 3, 2 not formatted -> 1, 3 ready -> 2.
  uint8_t state = 0;
  if (dms_peers().recorder_hdd_state(&state) == 0) {
    out->f10 = state == 1 ? 3 : state == 2 ? 1 : state == 3 ? 2 : 0;
    // The sizes of a ready volume: total, used (total - free) and free, in 1,000,000-byte units
    // (each figure divided on its own, as the recorder's megabyte figures are), then in bytes.
    uint64_t total = 0, free_bytes = 0;
    if (out->f10 == 2 && dms_peers().recorder_hdd_size(&total, &free_bytes) == 0) {
      // Keeps free at or below total, since the unsigned subtraction for the used size would
      // otherwise wrap to a huge number.
      free_bytes = std::min(free_bytes, total);
      // The used figure is the difference of the two rounded ones, so the three always add up.
      // Total 2500000 and free 1600000 give 2, 1, 1, followed by 2500000, 900000, 1600000 in
      // bytes.
      const uint64_t total_mb = total / 1000000, free_mb = free_bytes / 1000000;
      const uint64_t figures[6] = {total_mb, total_mb - free_mb, free_mb, total, total - free_bytes, free_bytes};
      for (size_t i = 0; i < 6; ++i) out->f11[i] = std::to_string(figures[i]);
    }
    double bitrate = 0;
    // Asked for whenever the storage state can be read, so it may be filled although the size
    // figures are empty.
    if (dms_peers().recorder_assumed_bitrate(&bitrate) == 0) out->f11[6] = format("%f", bitrate);
  }
  // The area code the scanner keeps (the initial terrestrial scan stores it).
  uint8_t area = 0;
  DRTPF_Model_DtvScanner_GetAreaCode(&area, nullptr);
  out->f18 = area;
  // Remote reservation: enabled -1 when the remote-reservation type is not 0.
  uint8_t type = 0;
  DRTPF_Model_Pref_GetData(kPrefRemoteReservationType, &type, 1);
  char account[kRemoteAccountSize + 1] = {};
  DRTPF_Model_Pref_GetData(kPrefRemoteReservationAccount, account, kRemoteAccountSize);
  TunerRemoteControlInfo remote;
  remote.t1 = "RESERVATION";
  remote.w2 = type != 0 ? 0xFFFFFFFFu : 0;
  // At most 200 bytes are used, and the zeroed buffer ends the text earlier when the account is
  // shorter.
  remote.t3 = std::string(account, strnlen(account, 200));
  out->remote.push_back(remote);
  uint8_t id[kServerIdSize] = {};
  DRTPF_Model_Pref_GetData(kPrefServerId, id, kServerIdSize);
  for (uint8_t b : id) out->f20 += format("%02x", b);
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::UpdateObjectTunerInfo(
    uint32_t mask, const TunerInfoProperty& info) {
  WriteLock lock(&lock_);
  // An update that does not name the server id has nothing to do and succeeds, unlike set_read,
  // which refuses such a mask.
  if (!(mask & 2)) return DMS_CDS_OK;
  // The server id travels as 32 hexadecimal digits (the update's first 32 characters of the
  // record text, or its 24 raw bytes when that is all the client sent).
  std::string hex = info.f20;
  if (hex.empty()) hex.assign(reinterpret_cast<const char*>(info.update),
                              strnlen(reinterpret_cast<const char*>(info.update),
                                      sizeof info.update));
  if (hex.size() != 32) return DMS_CDS_VALUE_OUT_OF_RANGE;
  uint8_t id[kServerIdSize];
  // Two digits make one byte, high digit first, in either case: "3f" and "3F" both give 0x3F. All
  // 16 bytes are decoded before the preference is written, so a bad digit leaves the stored id as
  // it was.
  for (size_t i = 0; i < 16; ++i) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return DMS_CDS_VALUE_OUT_OF_RANGE;
    id[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (DRTPF_Model_Pref_SetData(kPrefServerId, id, kServerIdSize) != 0) return DMS_CDS_MODEL_FAILED;
  // Flushed only after the new value has been accepted.
  DRTPF_Model_Pref_Flush();
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::GetLowLayerServiceInfoProperty(
    LowLayerServiceInfoProperty* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  // No programme component information reaches the back end yet: false.
  std::memset(out->bytes, 0, sizeof out->bytes);
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::GetNetworkInfoProperty(
    std::vector<NetworkInfoProperty>* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  out->assign(3, NetworkInfoProperty{});
  for (uint32_t i = 0; i < 3; ++i) {
    (*out)[i].f4 = i;          // wired, station, access point
    (*out)[i].f12 = 0xFFFFFFFFu;  // link state unknown
  }
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::GetTunerStateProperty(TunerStateProperty* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  *out = TunerStateProperty{};
  // A copy of the list that NotifyTunerState maintains, so the caller can use it after the lock is
  // gone.
  out->f2 = errors_;
  out->f3 = static_cast<uint8_t>(DRTPF_Model_System_Get_UpdateState());
  return DMS_CDS_OK;
}

// Produces the snapshot that the channel builder accepts in place of live values. The two halves
// are independent: valid and service_id come from the player, frequency, level_present and
// info_valid from the tuner, and either half can be missing.
uint32_t ContentDirectoryService_InfomationManager::GetPlayingBroadcastStateInfo(
    CdsPlayingSnapshot* out) {
  if (!out) return DMS_CDS_BAD_ARGUMENT;
  WriteLock lock(&lock_);
  *out = CdsPlayingSnapshot{};
  const model_peers_t& p = drtpf_model_peers();
  const uint8_t* info = nullptr;
  if (p.player_get_current_event_info(&info) == 0) {
    if (info) {
      out->valid = 1;
      std::memcpy(&out->service_id, info, 2);
    }
    p.player_release_current_event_info();
  }
  uint32_t f = 0, level = 0;
  if (dms_peers().tuner_get_info_for_cds(&f, &level) == 0) {
    out->frequency = static_cast<int32_t>(f);
    out->level_present = level != 0;
    out->info_valid = 1;
  }
  return DMS_CDS_OK;
}

// ---- Values kept for the media server ----

uint32_t ContentDirectoryService_InfomationManager::SetItemValue(uint32_t item_type,
                                                                 uint32_t value) {
  WriteLock lock(&lock_);
  // This constant has to remain the highest item index, because the check is what keeps the write
  // inside items_.
  if (item_type > CDS_ITEM_BOARD_SCAN_PROGRESS) return DMS_CDS_BAD_ARGUMENT;
  items_[item_type] = value;
  // A scan that starts running starts at 0 %.
  if (item_type % 2 == 0 && value == 0) items_[item_type + 1] = 0;
  // The result of the callback is not passed on: the value has been stored whether or not the
  // notice went out.
  InvokeNotifyUpdateContainerMethod_locked(CDS_CONTAINER_TYPE_INFO_STATE);
  return DMS_CDS_OK;
}

// State 0 adds the code to the error list, at most once, and state 1 removes it. Another state is
// refused before any notice. A repeated code changes nothing in the list but is still announced.
uint32_t ContentDirectoryService_InfomationManager::NotifyTunerState(uint32_t code,
                                                                     uint32_t state) {
  WriteLock lock(&lock_);
  if (state == 0) {
    if (std::find(errors_.begin(), errors_.end(), code) == errors_.end()) errors_.push_back(code);
  } else if (state == 1) {
    errors_.erase(std::remove(errors_.begin(), errors_.end(), code), errors_.end());
  } else {
    return DMS_CDS_OUT_OF_RANGE;
  }
  InvokeNotifyUpdateContainerMethod_locked(CDS_CONTAINER_TYPE_INFO_STATE);
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::ParentalControlMethod() {
  WriteLock lock(&lock_);
  return dms_peers().setting_parental_method();
}

const char* ContentDirectoryService_InfomationManager::GetOutsideHomeDeliveryIPAddress() {
  return "127.0.0.1";
}

uint32_t ContentDirectoryService_InfomationManager::UpdatePropertyCallback(
    const ContentDirectoryService_UpdateProperty& update) {
  WriteLock lock(&lock_);
  if (update.type == -1) return DMS_CDS_BAD_ARGUMENT;
  // Only the display property is kept, for GetAutomessageProperty to publish. Other properties are
  // accepted without effect and without a notice.
  if (update.type == 1 && update.name == "bz:display") {
    auto_display_state_ = update.value;
    InvokeNotifyUpdateContainerMethod_locked(CDS_CONTAINER_TYPE_INFO_STATE);
  }
  return DMS_CDS_OK;
}

uint32_t ContentDirectoryService_InfomationManager::auto_display_state() {
  WriteLock lock(&lock_);
  return auto_display_state_;
}

// ---- Container updates ----

uint32_t ContentDirectoryService_InfomationManager::NotifyEvent(const _event_t* event) {
  // Works out which containers an event changes, collects them in a list and announces them
  // together at the end. The lock is taken only in short stretches on the way, so that the
  // auto-message call in the middle runs without it.
  if (!event) return DMS_CDS_BAD_ARGUMENT;
  // Runs on the media-server task without the manager lock (the auto-message task's updates
  // take it); each test reads only the event and the remembered play-out error state.
  const uint32_t type = event->header.type;
  const uint64_t p0 = event->params[0];
  std::vector<int32_t> changed;
  auto push = [&](int32_t container) { changed.push_back(container); };

  bool broadcast = type == kEvInputSourceChanged || type == kEvEpgUpdatePf;
  // The guide's schedule changed (what the tuner collects while a channel plays, or in a guide
  // collection): the broadcast containers announce it, so that the control point fetches the
  // guide again; at most once in kScheduleAnnounceMs, a change within it with a later event.
  {
    WriteLock lock(&lock_);
    // Remembers the change until it may be announced. There is no timer: a change that falls
    // within the interval waits for the next event of any type after the interval has passed,
    // which is why the test below runs for every event.
    if (type == kEvEpgUpdateSchedule) schedule_pending_ = true;
    const uint32_t now = pmo_time_get_msec();
    if (schedule_pending_ && (!schedule_announced_ || now - schedule_announced_ms_ >= kScheduleAnnounceMs)) {
      schedule_pending_ = false;
      schedule_announced_ = true;
      schedule_announced_ms_ = now;
      broadcast = true;
    }
  }
  if (broadcast) {
    push(CDS_CONTAINER_TYPE_BROADCAST_TB);
    push(CDS_CONTAINER_TYPE_BROADCAST_BS);
    push(CDS_CONTAINER_TYPE_BROADCAST_CS);
  }
  // One event can touch two containers: a recording status of 0 announces the recordings here and
  // the tuner information further down, while a status of 4 announces only the recordings.
  if ((type == kEvReclistMessage && p0 <= 1) ||
      (type == kEvRecStatusChange && (p0 == 0 || p0 == 4)) || type == kEvTitleProgrammeUpdate ||
      type == kEvTitleInfoUpdate)
    push(CDS_CONTAINER_REC);
  if (type == kEvMailReceived && p0 == 1) push(CDS_CONTAINER_TYPE_INFO_EMM);
  if (type == kEvMailReceived && p0 == 2) push(CDS_CONTAINER_TYPE_INFO_MESSAGE);
  if (type == kEvUserSettingChanged ||
      (type == kEvErrorEvent && event->params[1] == kErrAntennaShort) ||
      (type == kEvAntennaUpdateStatus && p0 == 0) || (type == kEvReclistMessage && p0 <= 1) ||
      (type == kEvRecStatusChange && p0 == 0))
    push(CDS_CONTAINER_TYPE_INFO_INFO);
  // The state test hands the display events to the auto-message task first.
  if (type == kEvSelectChannelCompleted || type == kEvEpgUpdatePf || type == kEvErrorEvent ||
      type == kEvAutoDisplayMessage || type == kEvPlayTsOutStatusChange ||
      type == kEvInputSourceChanged)
    auto_message_.ManageTask(event);
  if (type == kEvPlayTsOutStatusChange) {
    uint32_t error_state = static_cast<uint32_t>(event->params[1]);
    WriteLock lock(&lock_);
    // The event also arrives without a change of the error state, so only a value that differs
    // from the remembered one is announced.
    if (error_state != last_playout_error_) {
      last_playout_error_ = error_state;
      push(CDS_CONTAINER_TYPE_INFO_STATE);
    }
  }
  if (type == kEvRecNoneTs) push(CDS_CONTAINER_TYPE_INFO_NONE_TS);

  WriteLock lock(&lock_);
  // Every collected container is announced even if an earlier notice fails. The result is that of
  // the last notice, or 0 when nothing changed.
  uint32_t result = 0;
  for (int32_t c : changed) result = InvokeNotifyUpdateContainerMethod_locked(c);
  return result;
}
