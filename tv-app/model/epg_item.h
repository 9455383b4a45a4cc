// The programme guide's items as the model and the recordings share them: EPGItem, one
// programme of one service (or a span without programme), made from the model's item
// dictionaries; and the guide's cached items, looked up by original network id, service id and
// event id. The guide (tv-app/ui/epg) defines both. Items never change after they are made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace mirsk {

class EPGItem;
using EPGItemRef = std::shared_ptr<const EPGItem>;

class EPGItem {
 public:
  // From an info dictionary ("startTime" a date, "duration", "exist", and for programmes the
  // ids, texts, component arrays, genre bytes and conditional-access bytes); absent keys read
  // as 0, NO or none.
  static EPGItemRef epgItemWithInfo(const quarn::Dictionary& info);
  // The inverse dictionary, from the item's own fields.
  quarn::Dictionary info() const;

  bool exist() const { return exist_; }
  uint16_t eventId() const { return eventId_; }
  const std::optional<quarn::Date>& startTime() const { return startTime_; }
  int64_t duration() const { return duration_; }
  // startTime + duration; none without a start.
  std::optional<quarn::Date> endTime() const;
  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t serviceId() const { return serviceId_; }
  std::optional<std::string> eventName() const;
  std::optional<std::string> eventDescription() const;

  EPGItem(const EPGItem&) = delete;
  EPGItem& operator=(const EPGItem&) = delete;
  EPGItem() = default;

 private:
  friend struct EPGItemAccess;

  bool exist_ = false;
  uint16_t eventId_ = 0;
  std::optional<std::string> eventName_;
  std::optional<quarn::Date> startTime_;
  int64_t duration_ = 0;
  std::optional<std::string> eventDescription_;
  uint16_t originalNetworkId_ = 0;
  uint16_t serviceId_ = 0;
  quarn::Dictionary info_;
};

class EPGItemManager {
 public:
  static EPGItemManager& sharedInstance();
  // The cached guide item, or null; safe from any thread.
  EPGItemRef epgItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id,
                                          uint16_t event_id) const;
};

}  // namespace mirsk
