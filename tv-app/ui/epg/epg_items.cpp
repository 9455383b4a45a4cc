// The guide of one service in eight day lists of the broadcast day, with filler items so that a
// day list is a gap-free run of time, and its keyed archive.
#include <algorithm>
#include <cmath>

#include "tv-app/model/epg_item.h"

namespace mirsk {

namespace {

constexpr double kJapanOffset = 9 * 3600;
constexpr double kFirstHourSeconds = kGuideFirstHour * 3600;

// An item without a start time counts as minus infinity, so it sorts to the front and the base
// check drops it.
double startOf(const EPGItemRef& item) {
  return item->startTime() ? item->startTime()->seconds : -INFINITY;
}

using Lists = std::vector<EPGDayListRef>;

}  // namespace

// The first hour is taken off before rounding down to midnight, so hours before it belong to the
// previous date. With a first hour of 4, 02:00 Japan time becomes 22:00 of the day before, rounds
// to that day's 00:00 and gives its 04:00.
double EPGItems::broadcastDayStart(double now) {
  // 00:00 Japan time of the date of (now - first hour), plus the first hour.
  const double jst = now + kJapanOffset - kFirstHourSeconds;
  const double midnight_jst = std::floor(jst / kGuideDaySeconds) * kGuideDaySeconds;
  return midnight_jst - kJapanOffset + kFirstHourSeconds;
}

EPGItemsRef EPGItems::epgItemsWithOriginalNetworkId(uint16_t original_network_id, uint16_t service_id,
                                                    const EPGDayList& given) {
  auto out = std::make_shared<EPGItems>(original_network_id, service_id);
  // An empty input leaves the entry without lists, so epgItemsAtIndex answers null rather than an
  // empty day.
  if (given.empty()) return out;
  EPGDayList sorted = given;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const EPGItemRef& a, const EPGItemRef& b) { return startOf(a) < startOf(b); });
  const double base = broadcastDayStart(guideNow());
  EPGDayList working;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const EPGItemRef& item = sorted[i];
    // A programme already running at the base is dropped too; the filler put at the front of day 0
    // covers its remaining time.
    if (startOf(item) < base) continue;
    working.push_back(item);
    // Only a real gap gets a filler: an end of 1000 and a next start of 1600 give one of 600
    // seconds, while touching or overlapping items give none. Nothing follows the last item.
    if (i + 1 < sorted.size() && item->endTime()) {
      const double end = item->endTime()->seconds;
      const double next = startOf(sorted[i + 1]);
      if (end < next) working.push_back(EPGItem::fillerItem(end, static_cast<int64_t>(next - end)));
    }
  }
  auto lists = std::make_shared<Lists>();
  for (int d = 0; d < kGuideDayCount; ++d) {
    const double day_start = base + d * kGuideDaySeconds;
    const double day_end = day_start + kGuideDaySeconds;
    EPGDayList day;
    for (const EPGItemRef& item : working) {
      const double s = startOf(item);
      if (s < day_start) continue;
      // Stopping here relies on the working list being in start order.
      if (s >= day_end) break;
      day.push_back(item);
    }
    // Every non-empty day thus begins exactly at its day start, which reloadData relies on when it
    // tests only the front item. A day without programmes stays empty.
    if (!day.empty() && startOf(day.front()) != day_start) {
      day.insert(day.begin(),
                 EPGItem::fillerItem(day_start, static_cast<int64_t>(startOf(day.front()) - day_start)));
    }
    lists->push_back(std::make_shared<const EPGDayList>(std::move(day)));
  }
  out->lists_.store(std::move(lists));
  return out;
}

EPGDayListRef EPGItems::epgItemsAtIndex(size_t index) const {
  auto lists = lists_.load();
  if (!lists || index >= lists->size()) return nullptr;
  return (*lists)[index];
}

// Drops the days that began before the current base, so the later ones move down, and pads the end
// with empty lists. One day on, list 1 becomes list 0. The day lists themselves are shared, not
// altered.
void EPGItems::reloadData() const {
  auto lists = lists_.load();
  if (!lists) return;
  const double base = broadcastDayStart(guideNow());
  auto kept = std::make_shared<Lists>();
  for (const EPGDayListRef& day : *lists) {
    if (kept->size() == kGuideDayCount) break;
    if (day->empty() || startOf(day->front()) >= base) kept->push_back(day);
  }
  while (kept->size() < kGuideDayCount) kept->push_back(std::make_shared<const EPGDayList>());
  lists_.store(std::move(kept));
}

quarn::Dictionary EPGItems::encodeWithCoder() const {
  quarn::Dictionary d;
  d["originalNetworkId"] = static_cast<int64_t>(originalNetworkId_);
  d["serviceId"] = static_cast<int64_t>(serviceId_);
  // Without lists the key is left out, and decoding then gives an entry without lists again.
  if (auto lists = lists_.load()) {
    quarn::Array days;
    for (const EPGDayListRef& day : *lists) {
      quarn::Array items;
      for (const EPGItemRef& item : *day) items.push_back(item->encodeWithCoder());
      days.push_back(std::move(items));
    }
    d["epgItemsPerIndex"] = std::move(days);
  }
  return d;
}

EPGItemsRef EPGItems::initWithCoder(const quarn::Value& archive) {
  const quarn::Dictionary* d = archive.dictionary();
  if (d == nullptr) return nullptr;
  auto number = [&](const char* key) {
    const quarn::Value* v = archive.find(key);
    return v ? static_cast<uint16_t>(v->to_integer()) : uint16_t{0};
  };
  auto out = std::make_shared<EPGItems>(number("originalNetworkId"), number("serviceId"));
  const quarn::Value* per_index = archive.find("epgItemsPerIndex");
  if (per_index != nullptr && per_index->is_array()) {
    auto lists = std::make_shared<Lists>();
    for (const quarn::Value& day : *per_index->array()) {
      EPGDayList items;
      if (const quarn::Array* a = day.array()) {
        for (const quarn::Value& v : *a)
          if (EPGItemRef item = EPGItem::initWithCoder(v)) items.push_back(std::move(item));
      }
      // A day that is not an array still adds an empty list, so later days keep their index.
      lists->push_back(std::make_shared<const EPGDayList>(std::move(items)));
    }
    out->lists_.store(std::move(lists));
    // The archive may come from an earlier broadcast day, so it is re-based before use, which also
    // brings the list count to kGuideDayCount.
    out->reloadData();
  }
  return out;
}

}  // namespace mirsk
