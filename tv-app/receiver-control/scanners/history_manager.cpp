#include "tv-app/receiver-control/scanners/history_manager.h"

#include <time.h>

#include <new>

HistoryManager::HistoryManager(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return int64_t(::time(nullptr)); };
}

void HistoryManager::selected(const CVantorChannel* channel, uint32_t tag) {
  CLLocker hold(&lock_);
  const int64_t now = clock_();
  if (channel == nullptr) {
    if (ring_[position_].filled) ring_[position_].leftAt = now;
    return;
  }
  if (any_) position_ = (position_ + 1) % kRingSize;
  any_ = true;
  Entry& e = ring_[position_];
  e.tag = tag;
  e.selectedAt = now;
  e.leftAt = 0;
  e.channel = *channel;
  e.filled = true;
  const uint16_t network = channel->getNetworkID();
  const Category c = network == 4 ? kBs : (network == 6 || network == 7) ? kCs : kTerrestrial;
  last_[c] = *channel;
  lastFilled_[c] = true;
}

const HistoryManager::Entry* HistoryManager::getViewChannel(uint32_t n) {
  CLLocker hold(&lock_);
  if (n >= uint32_t(kRingSize)) return nullptr;
  const Entry& e = ring_[(position_ - int32_t(n) + kRingSize) % kRingSize];
  return e.filled ? &e : nullptr;
}

uint32_t HistoryManager::getChannel(CVantorChannel& out, uint32_t n, uint32_t) {
  CLLocker hold(&lock_);
  const Entry* e = getViewChannel(n);
  if (e == nullptr) return kReceiverInvalidArgument;
  out = e->channel;
  return kReceiverOk;
}

bool HistoryManager::lastChannel(Category category, CVantorChannel& out) {
  CLLocker hold(&lock_);
  if (category < 0 || category >= kCategories || !lastFilled_[category]) return false;
  out = last_[category];
  return true;
}

HistoryManager* createHistoryManager() { return new (std::nothrow) HistoryManager(); }
void destroyHistoryManager(HistoryManager* manager) { delete manager; }
