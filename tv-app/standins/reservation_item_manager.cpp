// stands in for: tv-app/ui/reservations/reservation_item_manager.cpp
// The reservation manager: no reservations are kept yet, so none is recording unless a test
// says so.
#include "tv-app/model/content_lists.h"

namespace mirsk {

// Holds three independent lists (recording, preparing and sorted) behind one lock. A setter
// replaces a whole list and a getter returns a copy, so a caller can walk its result without the
// lock while another thread sets a new one. Two getter calls are not one snapshot, since a setter
// can run between them.
ReservationItemManager& ReservationItemManager::sharedInstance() {
  static ReservationItemManager manager;
  return manager;
}

std::vector<ReservationItemManager::RecordingItem> ReservationItemManager::recordingReservationItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return recording_;
}

void ReservationItemManager::setRecordingReservationItemsForTesting(std::vector<RecordingItem> items) {
  std::lock_guard<std::mutex> g(lock_);
  recording_ = std::move(items);
}

std::vector<ReservationItemManager::RecordingItem> ReservationItemManager::preparingRecordingReservationItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return preparing_;
}

void ReservationItemManager::setPreparingRecordingReservationItemsForTesting(std::vector<RecordingItem> items) {
  std::lock_guard<std::mutex> g(lock_);
  preparing_ = std::move(items);
}

std::vector<ReservationItemManager::ReservationItem> ReservationItemManager::sortedReservationItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return sorted_;
}

// The items are stored in the order given; nothing is sorted here, so pass them already in order.
void ReservationItemManager::setSortedReservationItemsForTesting(std::vector<ReservationItem> items) {
  std::lock_guard<std::mutex> g(lock_);
  sorted_ = std::move(items);
}

}  // namespace mirsk
