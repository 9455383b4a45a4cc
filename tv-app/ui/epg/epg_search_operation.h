// EPGSearchOperation: one search of the programme guide by genre and word for the guide
// window's search pages. It works on a copy of the store's list of services (the entries
// themselves shared), groups the hits by calendar day (00:00 Japan time) for the coming eight
// days, sorts each day, and finishes by posting "EPGSearchOperationDidFinishNotification" once
// (sender: the operation) on the thread that ran it: with {"results": number of hits} and the
// hits in results(), or, when cancelled, without user info and without results. Each day's
// first hit carries that day's index in its pair, so no mark is ever left on a shared item.
// Cancellation may come from any thread; the search checks it before every service, day list
// and item. An operation runs once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/epg_item.h"

namespace quarn {
class DispatchQueue;
}

namespace mirsk {

inline constexpr const char* kEPGSearchOperationDidFinishNotification = "EPGSearchOperationDidFinishNotification";

struct EPGSearchHit {
  EPGItemRef item;
  std::optional<int> index;  // the day index, on the first hit of each day
};

class EPGSearchOperation {
 public:
  explicit EPGSearchOperation(std::vector<EPGItemsRef> epg_items) : epgItems_(std::move(epg_items)) {}
  // Adds the operation to a pool (the guide window's): it runs main() on one of its threads.
  static void enqueue(const std::shared_ptr<EPGSearchOperation>& operation, quarn::DispatchQueue& pool);

  void setGenre(uint8_t genre) { genre_.store(genre); }
  uint8_t genre() const { return genre_.load(); }
  void setSearchWord(std::optional<std::string> word);
  std::optional<std::string> searchWord() const;
  void setOperationName(std::string name);
  std::string operationName() const;
  const std::vector<EPGItemsRef>& epgItems() const { return epgItems_; }

  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

  // The search; posts its notification before it returns.
  void main();
  // The hits of a finished search (day 0 first); none before it finished and after a cancel.
  std::optional<std::vector<EPGSearchHit>> results() const;

 private:
  void finish(std::optional<std::vector<EPGSearchHit>> results);

  const std::vector<EPGItemsRef> epgItems_;
  std::atomic<uint8_t> genre_{0};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex lock_;
  std::optional<std::string> searchWord_;
  std::string operationName_;
  std::optional<std::vector<EPGSearchHit>> results_;
};

}  // namespace mirsk
