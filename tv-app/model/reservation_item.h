// ReservationItem: the application's value object for one reservation of the connected tuner (a
// programme reservation, a time reservation or a direct recording), made from the tuner's
// records by the model and from a dictionary of fields by the reservation windows. Defined by
// the reservations interface (tv-app/ui/reservations).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace mirsk {

class ReservationItem;
using ReservationItemRef = std::shared_ptr<ReservationItem>;

class ReservationItem {
 public:
  // Types.
  enum : int32_t { kDirectRecording = 0, kTimeReservation = 1, kProgramReservation = 2 };

  // From the info dictionary: "object_id", "type", "title", "label", "desiredPriority",
  // "eventId", "startTime" (date), "duration", "originalNetworkId", "transportStreamId",
  // "serviceId", "broadcastWave" (index 0 terrestrial, 1 BS, 2 CS), "timeMigration",
  // "repeatCount", "repeatWeekDay", "scheduleState", "currentRecordCount", "failRecordCount",
  // "failRecordState", "useCloudStorage", "detachableRec", "desiredRecordQuality"; absent keys
  // read as 0, NO or none.
  static ReservationItemRef reservationItemWithInfo(const quarn::Dictionary& info);
  quarn::Dictionary info() const;

  const std::optional<std::string>& object_id() const { return object_id_; }
  int32_t type() const { return type_; }
  // The shown title.
  std::optional<std::string> title() const;
  const std::optional<std::string>& storedTitle() const { return title_; }
  std::optional<std::string> label() const;
  int64_t desiredPriority() const { return desiredPriority_; }
  uint16_t eventId() const { return eventId_; }
  std::optional<quarn::Date> startTime() const;
  int64_t duration() const;
  int64_t storedDuration() const { return duration_; }
  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t transportStreamId() const { return transportStreamId_; }
  uint16_t serviceId() const { return serviceId_; }
  int64_t broadcastWave() const { return broadcastWave_; }
  int64_t timeMigration() const { return timeMigration_; }
  int64_t repeatCount() const { return repeatCount_; }
  uint8_t repeatWeekDay() const { return repeatWeekDay_; }
  int32_t scheduleState() const { return scheduleState_; }
  int64_t currentRecordCount() const { return currentRecordCount_; }
  int64_t failRecordCount() const { return failRecordCount_; }
  int64_t failRecordState() const { return failRecordState_; }
  int64_t desiredRecordQuality() const { return desiredRecordQuality_; }
  bool useCloudStorage() const { return useCloudStorage_; }
  uint8_t detachableRec() const { return detachableRec_; }

  ReservationItem() = default;
  ReservationItem(const ReservationItem&) = delete;
  ReservationItem& operator=(const ReservationItem&) = delete;

 private:
  friend struct ReservationItemAccess;

  std::optional<std::string> object_id_;
  int32_t type_ = 0;
  std::optional<std::string> title_;
  std::optional<std::string> label_;
  int64_t desiredPriority_ = 0;
  uint16_t eventId_ = 0;
  std::optional<quarn::Date> startTime_;
  int64_t duration_ = 0;
  uint16_t originalNetworkId_ = 0, transportStreamId_ = 0, serviceId_ = 0;
  int64_t broadcastWave_ = 0;
  int64_t timeMigration_ = 0;
  int64_t repeatCount_ = 0;
  uint8_t repeatWeekDay_ = 0;
  int32_t scheduleState_ = 0;
  int64_t currentRecordCount_ = 0;
  int64_t failRecordCount_ = 0;
  int64_t failRecordState_ = 0;
  int64_t desiredRecordQuality_ = 0;
  bool useCloudStorage_ = false;
  uint8_t detachableRec_ = 0;
};

}  // namespace mirsk
