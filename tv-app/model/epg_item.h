// What the model asks of the programme guide: its cached guide items, looked up by original
// network id, service id and event id. The guide defines the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace mirsk {

struct EPGItem {
  uint16_t eventId = 0;
  uint16_t originalNetworkId = 0;
  uint16_t serviceId = 0;
  std::optional<std::string> eventName;
  std::optional<std::string> eventDescription;
  quarn::Date startTime;
  quarn::Date endTime;
  int64_t duration = 0;
};
using EPGItemRef = std::shared_ptr<const EPGItem>;

class EPGItemManager {
 public:
  static EPGItemManager& sharedInstance();
  // The cached guide item, or null; safe from any thread.
  EPGItemRef epgItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id,
                                          uint16_t event_id) const;
  // The item of the service on air now (start not later, end later than now), or null.
  EPGItemRef currentEpgItemWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id) const;
};

}  // namespace mirsk
