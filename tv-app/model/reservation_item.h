// ReservationItem: the application's value object for one reservation of the connected tuner (a
// programme reservation, a time reservation or a direct recording), made from the tuner's
// records by the model and from a dictionary of fields by the reservation windows and the JSON
// bridge. Besides its fields it derives what the interface shows: the title, the effective
// start, length and end, the recordings still to come, the expected size of one recording and
// the message key of its last failure. Dates are Japan time wherever they are split into days
// or shown. Defined by the reservations interface (tv-app/ui/reservations).
//
// Items are shared by reference; the list flags (checked, duplicated) and the setters may be
// used from the main thread only, the getters from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/shared_slot.h"

namespace mirsk {

class ReservationItem;
using ReservationItemRef = std::shared_ptr<ReservationItem>;

class ReservationItem {
 public:
  // Types and schedule states.
  enum : int32_t { kDirectRecording = 0, kTimeReservation = 1, kProgramReservation = 2 };
  enum : int32_t { kIdle = 0, kPreparing = 1, kRecording = 2, kRecordingIndefinite = 3, kDone = 4 };
  // The largest signed 64-bit value: a repeat without end.
  static constexpr int64_t kNoEnd = INT64_MAX;

  // From the info dictionary (absent keys read as 0, NO or none); looks the programme and the
  // channel up; with repeat types limited a one-time count becomes 0 with an empty mask.
  static ReservationItemRef reservationItemWithInfo(const quarn::Dictionary& info);
  // The twenty-one keys "object_id" to "desiredRecordQuality" ("object_id", "title", "label"
  // and "startTime" only when set; no "detachableRec").
  quarn::Dictionary info() const;
  // The keyed archive: the keys of info (dates as seconds since 1970), "channel" and "epgItem"
  // (their archives, when set), "checked" and "duplicated".
  quarn::Dictionary encodeWithCoder() const;
  static ReservationItemRef initWithCoder(const quarn::Value& archive);

  // 0 for 0, 3 for 62, 4 for 126, 2 for 127, 1 for any other weekday mask.
  static int32_t getRepeatType(uint8_t week_day);
  static uint8_t getRepeatWeekDay(int32_t repeat_type, uint8_t day_of_week);

  const std::optional<std::string>& object_id() const { return object_id_; }
  int32_t type() const { return type_; }
  // The shown title: for a time reservation the wave and channel, else the programme's title
  // when found, else the stored one.
  std::optional<std::string> title() const;
  const std::optional<std::string>& storedTitle() const { return title_; }
  std::optional<std::string> label() const;
  void setLabel(std::optional<std::string> label);
  int64_t desiredPriority() const { return desiredPriority_.load(); }
  void setDesiredPriority(int64_t p) { desiredPriority_.store(p); }
  uint16_t eventId() const { return eventId_; }
  // The stored start, or a programme reservation's programme start.
  std::optional<quarn::Date> startTime() const;
  // Stored for time reservations only.
  void setStartTime(std::optional<quarn::Date> start);
  // The stored length, or (a programme reservation without one) the programme's.
  int64_t duration() const;
  int64_t storedDuration() const { return duration_.load(); }
  void setDuration(int64_t seconds);
  // startTime plus the stored length; none without a start.
  std::optional<quarn::Date> endTime() const;
  uint16_t originalNetworkId() const { return originalNetworkId_.load(); }
  uint16_t transportStreamId() const { return transportStreamId_.load(); }
  uint16_t serviceId() const { return serviceId_.load(); }
  void setOriginalNetworkId(uint16_t v) { originalNetworkId_.store(v); }
  void setTransportStreamId(uint16_t v) { transportStreamId_.store(v); }
  void setServiceId(uint16_t v) { serviceId_.store(v); }
  int64_t broadcastWave() const { return broadcastWave_.load(); }
  void setBroadcastWave(int64_t v) { broadcastWave_.store(v); }
  int64_t timeMigration() const { return timeMigration_.load(); }
  void setTimeMigration(int64_t v) { timeMigration_.store(v); }
  int64_t repeatCount() const { return repeatCount_.load(); }
  void setRepeatCount(int64_t v) { repeatCount_.store(v); }
  uint8_t repeatWeekDay() const { return repeatWeekDay_.load(); }
  // Keeps the week count: repeatCount becomes the current week count times the new weekdays.
  void setRepeatWeekDay(uint8_t mask);
  // repeatCount becomes weeks times the weekdays.
  void setRepeatWeekCount(int64_t weeks);
  // The remaining recordings in whole weeks (rounded up); 0 without a count or without weekdays.
  int64_t repeatWeekCount() const;
  int64_t remainingRecordCount() const;
  bool isRepeated() const { return remainingRecordCount() > 1; }
  int32_t scheduleState() const { return scheduleState_; }
  int64_t currentRecordCount() const { return currentRecordCount_; }
  int64_t failRecordCount() const { return failRecordCount_; }
  int64_t failRecordState() const { return failRecordState_; }
  int64_t desiredRecordQuality() const { return desiredRecordQuality_.load(); }
  void setDesiredRecordQuality(int64_t v) { desiredRecordQuality_.store(v); }
  bool useCloudStorage() const { return useCloudStorage_.load(); }
  void setUseCloudStorage(bool v) { useCloudStorage_.store(v); }
  uint8_t detachableRec() const { return detachableRec_; }
  // The expected size of one recording in bytes.
  uint64_t bytes() const;
  // The failure message key's text of the first cause ("RS-EM-001" ...); none without a failure.
  std::optional<std::string> failRecordStateString() const;
  // The key itself (the text's source), none without a failure.
  std::optional<std::string> failRecordStateKey() const;

  // Looked up until found.
  ChannelRef channel() const;
  EPGItemRef epgItem() const;

  bool isChecked() const { return checked_.load(); }
  void setIsChecked(bool v) { checked_.store(v); }
  void setCheck() { setIsChecked(true); }
  void setUncheck() { setIsChecked(false); }
  void setProtect() { setDesiredPriority(1); }
  void setUnprotect() { setDesiredPriority(0); }
  bool isDuplicated() const { return duplicated_.load(); }
  void setIsDuplicated(bool v) { duplicated_.store(v); }
  void setDuplicated() { setIsDuplicated(true); }
  void setUnduplicated() { setIsDuplicated(false); }

  ReservationItem() = default;
  ReservationItem(const ReservationItem&) = delete;
  ReservationItem& operator=(const ReservationItem&) = delete;

 private:
  friend struct ReservationItemAccess;

  std::optional<std::string> object_id_;
  int32_t type_ = 0;
  std::optional<std::string> title_;
  mutable std::mutex textLock_;  // label_ and startTime_
  std::optional<std::string> label_;
  std::atomic<int64_t> desiredPriority_{0};
  uint16_t eventId_ = 0;
  std::optional<quarn::Date> startTime_;
  std::atomic<int64_t> duration_{0};
  std::atomic<uint16_t> originalNetworkId_{0}, transportStreamId_{0}, serviceId_{0};
  std::atomic<int64_t> broadcastWave_{0};
  std::atomic<int64_t> timeMigration_{0};
  std::atomic<int64_t> repeatCount_{0};
  std::atomic<uint8_t> repeatWeekDay_{0};
  int32_t scheduleState_ = 0;
  int64_t currentRecordCount_ = 0;
  int64_t failRecordCount_ = 0;
  int64_t failRecordState_ = 0;
  std::atomic<int64_t> desiredRecordQuality_{0};
  std::atomic<bool> useCloudStorage_{false};
  uint8_t detachableRec_ = 0;
  std::atomic<bool> checked_{false};
  std::atomic<bool> duplicated_{false};
  mutable SharedSlot<Channel> channel_;
  mutable SharedSlot<const EPGItem> epgItem_;
};

// One entry of a repeat-type menu.
struct RepeatTypeObject {
  explicit RepeatTypeObject(int32_t type);
  int32_t repeatType = 0;
  std::string repeatTypeString;
  const std::string& description() const { return repeatTypeString; }
};

// One line of a list of upcoming recordings: "yyyy/MM/dd(EEE) HH:mm 〜 HH:mm" in Japan time.
struct ScheduledReservation {
  explicit ScheduledReservation(const ReservationItem& item);
  bool isDuplicated = false;
  std::string scheduleString;
};

// A one-time programme reservation of a guide programme (empty weekday mask, no object id).
ReservationItemRef reservationItemWithEpgItem(const EPGItem& item);
// Start, wave, channel number, end, type.
std::vector<ReservationItemRef> sortReservationItems(std::vector<ReservationItemRef> items);

}  // namespace mirsk
