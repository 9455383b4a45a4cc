// stands in for: tv-app/ui/reservations/reservation_item.cpp
// The reservation item: its stored fields only (the shown title, start and length are the
// stored ones), without the guide look-ups, the repeat arithmetic and the archive.
#include "tv-app/model/reservation_item.h"

namespace mirsk {

// Converts a reservation between a dictionary and typed fields: the factory makes an item and has
// read() fill it, and info() builds a new dictionary from the fields. The source dictionary is not
// kept, so keys that read() does not know are lost. No key is required, and an empty dictionary
// still gives an item.
struct ReservationItemAccess {
  static void read(ReservationItem& r, const quarn::Dictionary& info) {
    // An absent key gives 0, which overwrites whatever default the number field had.
    auto number = [&](const char* key) -> int64_t {
      auto it = info.find(key);
      return it == info.end() ? 0 : it->second.to_integer();
    };
    // A value that is not a string is treated like a missing key.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = info.find(key);
      if (it == info.end() || !it->second.string()) return std::nullopt;
      return *it->second.string();
    };
    r.object_id_ = text("object_id");
    r.type_ = int32_t(number("type"));
    r.title_ = text("title");
    r.label_ = text("label");
    r.desiredPriority_ = number("desiredPriority");
    // The cast keeps the low 16 bits, so 65537 would be stored as 1; the other 16-bit ids behave
    // the same way.
    r.eventId_ = uint16_t(number("eventId"));
    // Assigned only from a real date; otherwise the item has no start time from the dictionary and
    // the field stays as constructed.
    if (auto it = info.find("startTime"); it != info.end() && it->second.date()) r.startTime_ = *it->second.date();
    r.duration_ = number("duration");
    r.originalNetworkId_ = uint16_t(number("originalNetworkId"));
    r.transportStreamId_ = uint16_t(number("transportStreamId"));
    r.serviceId_ = uint16_t(number("serviceId"));
    r.broadcastWave_ = number("broadcastWave");
    r.timeMigration_ = number("timeMigration");
    r.repeatCount_ = number("repeatCount");
    // Only the low 8 bits are kept: 257 would become 1.
    r.repeatWeekDay_ = uint8_t(number("repeatWeekDay"));
    r.scheduleState_ = int32_t(number("scheduleState"));
    r.currentRecordCount_ = number("currentRecordCount");
    r.failRecordCount_ = number("failRecordCount");
    r.failRecordState_ = number("failRecordState");
    r.desiredRecordQuality_ = number("desiredRecordQuality");
    // Unlike the numbers, an absent flag leaves the member's own default in place.
    if (auto it = info.find("useCloudStorage"); it != info.end()) r.useCloudStorage_ = it->second.to_bool();
    r.detachableRec_ = uint8_t(number("detachableRec"));
  }
};

ReservationItemRef ReservationItem::reservationItemWithInfo(const quarn::Dictionary& info) {
  auto r = std::make_shared<ReservationItem>();
  ReservationItemAccess::read(*r, info);
  return r;
}

quarn::Dictionary ReservationItem::info() const {
  quarn::Dictionary d;
  // Optional fields are written only when set, so a missing title stays different from an empty
  // one when the dictionary is read again.
  if (object_id_) d["object_id"] = *object_id_;
  // Narrow fields are widened to int64_t, the type number() returns when reading.
  d["type"] = int64_t{type_};
  if (title_) d["title"] = *title_;
  if (label_) d["label"] = *label_;
  d["desiredPriority"] = desiredPriority_;
  d["eventId"] = int64_t{eventId_};
  if (startTime_) d["startTime"] = *startTime_;
  d["duration"] = duration_;
  d["originalNetworkId"] = int64_t{originalNetworkId_};
  d["transportStreamId"] = int64_t{transportStreamId_};
  d["serviceId"] = int64_t{serviceId_};
  d["broadcastWave"] = broadcastWave_;
  d["timeMigration"] = timeMigration_;
  d["repeatCount"] = repeatCount_;
  d["repeatWeekDay"] = int64_t{repeatWeekDay_};
  d["scheduleState"] = int64_t{scheduleState_};
  d["currentRecordCount"] = currentRecordCount_;
  d["failRecordCount"] = failRecordCount_;
  d["failRecordState"] = failRecordState_;
  d["desiredRecordQuality"] = desiredRecordQuality_;
  d["useCloudStorage"] = useCloudStorage_;
  return d;
}

std::optional<std::string> ReservationItem::title() const { return title_; }
std::optional<std::string> ReservationItem::label() const { return label_; }
std::optional<quarn::Date> ReservationItem::startTime() const { return startTime_; }
int64_t ReservationItem::duration() const { return duration_; }

}  // namespace mirsk
