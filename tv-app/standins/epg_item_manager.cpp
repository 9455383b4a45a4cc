// stands in for: tv-app/ui/epg/epg_item_manager.cpp
// The programme guide's item manager: no guide yet, so no item is cached.
#include "tv-app/model/epg_item.h"

namespace mirsk {

EPGItemManager& EPGItemManager::sharedInstance() {
  static EPGItemManager manager;
  return manager;
}

EPGItemRef EPGItemManager::epgItemWithOriginalNetworkId(uint16_t, uint16_t, uint16_t) const { return nullptr; }
EPGItemRef EPGItemManager::currentEpgItemWithOriginalNetworkId(uint16_t, uint16_t) const { return nullptr; }

}  // namespace mirsk
