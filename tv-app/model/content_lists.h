// The recorded-contents list and the reservation manager of the reservations and recordings
// interface, as the receiver model reaches them: shared objects created on first use.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "tv-app/model/channel.h"
#include "tv-app/model/media_content_list.h"

namespace mirsk {

class ReservationItemManager {
 public:
  static ReservationItemManager& sharedInstance();
  // A reservation being recorded now (or about to be), with its channel (null when it has
  // none) and whether it records to cloud storage.
  struct RecordingItem {
    ChannelRef channel;
    int scheduleState = 1;  // 1, 2 or 3 while it records
    bool useCloudStorage = false;
  };
  // A reservation of the sorted list: its start (UTC seconds, none when unset) and how many
  // recordings remain.
  struct ReservationItem {
    std::optional<double> startTime;
    int64_t remainingRecordCount = 1;
  };
  // The reservations being recorded now, in the list's order.
  std::vector<RecordingItem> recordingReservationItems() const;
  // The reservations whose recording is being prepared (they start within moments).
  std::vector<RecordingItem> preparingRecordingReservationItems() const;
  std::vector<ReservationItem> sortedReservationItems() const;
  // Tests: the reservations the manager reports.
  void setRecordingReservationItemsForTesting(std::vector<RecordingItem> items);
  void setPreparingRecordingReservationItemsForTesting(std::vector<RecordingItem> items);
  void setSortedReservationItemsForTesting(std::vector<ReservationItem> items);

 private:
  mutable std::mutex lock_;
  std::vector<RecordingItem> recording_;
  std::vector<RecordingItem> preparing_;
  std::vector<ReservationItem> sorted_;
};

}  // namespace mirsk
