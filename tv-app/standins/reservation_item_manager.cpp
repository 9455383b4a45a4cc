// stands in for: tv-app/ui/reservations/reservation_item_manager.cpp
// The reservation manager: no reservations are kept yet.
#include "tv-app/model/content_lists.h"

namespace mirsk {

ReservationItemManager& ReservationItemManager::sharedInstance() {
  static ReservationItemManager manager;
  return manager;
}

}  // namespace mirsk
