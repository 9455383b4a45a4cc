// HistoryManager: the channels the user watched: the last one per broadcast category and a
// ring of the last eight selections with the times they were selected and left. Every
// operation runs under the manager's lock; the clock is injected (wall clock by default).
#pragma once

#include <stdint.h>

#include <functional>

#include "tv-app/receiver-control/control/receiver_result.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/vantor/vantor_channel.h"

class HistoryManager {
 public:
  static constexpr int kRingSize = 8;
  enum Category : int { kTerrestrial = 0, kMobile = 1, kBs = 2, kCs = 3, kCategories = 4 };

  struct Entry {
    uint32_t tag = 0;
    int64_t selectedAt = 0;  // seconds since 1970
    int64_t leftAt = 0;      // 0 while watched
    CVantorChannel channel;
    bool filled = false;
  };

  // Seconds since 1970.
  using Clock = std::function<int64_t()>;
  explicit HistoryManager(Clock clock = {});

  // A null channel stamps the current entry's left-at time.
  void selected(const CVantorChannel* channel, uint32_t tag);
  // The entry n steps back from the current one; null when n is 8 or more or it was never
  // filled. Valid until the next selection.
  const Entry* getViewChannel(uint32_t n);
  uint32_t getChannel(CVantorChannel& out, uint32_t n, uint32_t unused = 0);
  // The last channel of a category; false when none was selected.
  bool lastChannel(Category category, CVantorChannel& out);

 private:
  Clock clock_;
  CLMutex lock_;
  CVantorChannel last_[kCategories];
  bool lastFilled_[kCategories] = {};
  Entry ring_[kRingSize];
  int32_t position_ = 0;
  bool any_ = false;
};

HistoryManager* createHistoryManager();
void destroyHistoryManager(HistoryManager* manager);
