// The recorded-contents list and the reservation manager of the reservations and recordings
// interface, as the receiver model reaches them: shared objects created on first use.
#pragma once

#include <mutex>
#include <vector>

#include "tv-app/model/channel.h"

namespace mirsk {

class MediaContentList {
 public:
  static MediaContentList& sharedInstance();
  // Starts the list of recorded contents (it observes the contents notifications).
  void start();
};

class ReservationItemManager {
 public:
  static ReservationItemManager& sharedInstance();
  // A reservation being recorded now, with its channel (null when it has none).
  struct RecordingItem {
    ChannelRef channel;
  };
  // The reservations being recorded now, in the list's order.
  std::vector<RecordingItem> recordingReservationItems() const;
  // Tests: the reservations the manager reports as recording.
  void setRecordingReservationItemsForTesting(std::vector<RecordingItem> items);

 private:
  mutable std::mutex lock_;
  std::vector<RecordingItem> recording_;
};

}  // namespace mirsk
