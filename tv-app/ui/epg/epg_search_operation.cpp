// The programme search: eight calendar days, programmes only (no fillers, no shared events),
// the genre and word filters, the guide order, and one notification at the end.
#include "tv-app/ui/epg/epg_search_operation.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/ui/epg/epg_item_manager.h"

namespace mirsk {

namespace {

// 00:00 Japan time of the date that holds `t`.
double japanMidnight(double t) {
  // Shifting by nine hours puts Japan's midnights on whole multiples of a day, so floor finds the
  // midnight and the shift is then taken back. With a day of 86400 s, t = 100000 gives 132400,
  // floored to 86400, less 32400 = 54000. Floor, unlike a cast, also rounds down for negative
  // times.
  constexpr double kOffset = 9 * 3600;
  return std::floor((t + kOffset) / kGuideDaySeconds) * kGuideDaySeconds - kOffset;
}

}  // namespace

// The task holds its own shared_ptr, so the operation outlives the run, and the sender pointer it
// posts, even if the caller drops its reference.
void EPGSearchOperation::enqueue(const std::shared_ptr<EPGSearchOperation>& operation, quarn::DispatchQueue& pool) {
  pool.async([operation] { operation->main(); });
}

void EPGSearchOperation::setSearchWord(std::optional<std::string> word) {
  std::lock_guard<std::mutex> g(lock_);
  searchWord_ = std::move(word);
}

std::optional<std::string> EPGSearchOperation::searchWord() const {
  std::lock_guard<std::mutex> g(lock_);
  return searchWord_;
}

void EPGSearchOperation::setOperationName(std::string name) {
  std::lock_guard<std::mutex> g(lock_);
  operationName_ = std::move(name);
}

std::string EPGSearchOperation::operationName() const {
  std::lock_guard<std::mutex> g(lock_);
  return operationName_;
}

std::optional<std::vector<EPGSearchHit>> EPGSearchOperation::results() const {
  std::lock_guard<std::mutex> g(lock_);
  return results_;
}

void EPGSearchOperation::finish(std::optional<std::vector<EPGSearchHit>> results) {
  quarn::Value info;
  // The count is taken before the hits are moved away below; without results the info stays an
  // empty Value.
  if (results) info = quarn::Dictionary{{"results", static_cast<int64_t>(results->size())}};
  {
    // The hits are stored before the post, so an observer can read them at once. The lock is
    // released first because results() takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(lock_);
    results_ = std::move(results);
  }
  quarn::NotificationCenter::default_center().post(kEPGSearchOperationDidFinishNotification, this, std::move(info));
}

void EPGSearchOperation::main() {
  // Every way out goes through finish(), which gives one notification per run, cancelled or not.
  if (isCancelled()) return finish(std::nullopt);
  // Time, genre and word are read once, so a setter called during the run cannot mix two searches.
  const double now = guideNow();
  const uint8_t genre = this->genre();
  const std::optional<std::string> word = searchWord();

  std::vector<EPGDayList> days(kGuideDayCount);
  for (int d = 0; d < kGuideDayCount; ++d) {
    if (isCancelled()) return finish(std::nullopt);
    const double day_start = japanMidnight(now + d * kGuideDaySeconds);
    const double day_end = day_start + kGuideDaySeconds;
    for (const EPGItemsRef& service : epgItems_) {
      if (isCancelled()) return finish(std::nullopt);
      auto lists = service->epgItemsPerIndex();  // one snapshot, valid while held
      if (!lists) continue;
      for (const EPGDayListRef& list : *lists) {
        if (isCancelled()) return finish(std::nullopt);
        for (const EPGItemRef& item : *list) {
          if (isCancelled()) return finish(std::nullopt);
          // A programme without a start time belongs to no day.
          if (!item->startTime()) continue;
          const double start = item->startTime()->seconds;
          // The range is half-open: a programme starting exactly at midnight falls in the later
          // day only. One that began before today's midnight is left out even if it is still
          // running.
          if (start >= day_start && start < day_end) days[d].push_back(item);
        }
      }
    }
  }

  std::vector<EPGSearchHit> results;
  for (int d = 0; d < kGuideDayCount; ++d) {
    if (isCancelled()) return finish(std::nullopt);
    EPGDayList hits;
    for (const EPGItemRef& item : days[d]) {
      if (isCancelled()) return finish(std::nullopt);
      if (item->exist() && !item->share()) hits.push_back(item);
    }
    if (genre != kNoGenre) hits = filterByGenre(hits, genre);
    if (isCancelled()) return finish(std::nullopt);
    // An empty word means no word filter, not a filter that matches nothing.
    if (word && !word->empty()) hits = filterByWord(hits, word);
    if (isCancelled()) return finish(std::nullopt);
    // Stable, so programmes that compare equal keep the order of their services in epgItems_.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const EPGItemRef& a, const EPGItemRef& b) { return epgCompare(*a, *b) < 0; });
    if (isCancelled()) return finish(std::nullopt);
    // A day without hits leaves no mark: with none on day 0 and two on day 1, the pairs are {a, 1}
    // and {b, none}.
    for (size_t k = 0; k < hits.size(); ++k)
      results.push_back({hits[k], k == 0 ? std::optional<int>(d) : std::nullopt});
  }
  finish(std::move(results));
}

}  // namespace mirsk
