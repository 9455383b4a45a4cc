// The reservation manager's schedule: the occurrences a reservation will record within the
// guide's eight days, the programme-to-reservation look-up, the clashes of a reservation being
// made, and the overlap flags under the one-tuner and several-at-once rules. Every time is
// seconds since 1970 in double precision; weekdays are those of Japan time (UTC+9), whatever
// the host's zone.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace reservation_detail {
ReservationItemManager::Sources currentSources();
}  // namespace reservation_detail

namespace {

// Adding whole days keeps the same clock time in Japan, which has no daylight saving time.
constexpr double kDay = 86400;
// A programme of the series is looked for within four hours of the day's reference time.
constexpr double kSearchWindow = 14400;
constexpr double kJapanOffset = 9 * 3600;

// The weekday bit (Sunday 1 ... Saturday 64) of a moment in Japan time.
uint8_t weekdayBit(double utc_seconds) {
  // The offset is added before the division, so the day changes at midnight in Japan. Second 0
  // gives day 0, weekday 4 and bit 16 (Thursday); second 54000, which is 15:00 UTC, gives day 1
  // and bit 32 (Friday). The floor and the double remainder keep moments before 1970 right: day -5
  // gives 6, a Saturday.
  const int64_t day = static_cast<int64_t>(std::floor((utc_seconds + kJapanOffset) / kDay));
  const int64_t weekday = ((day + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
  return static_cast<uint8_t>(1u << weekday);
}

std::optional<double> startOf(const ReservationItem& r) {
  std::optional<quarn::Date> d = r.startTime();
  if (!d) return std::nullopt;
  return d->seconds;
}
std::optional<double> endOf(const ReservationItem& r) {
  std::optional<quarn::Date> d = r.endTime();
  if (!d) return std::nullopt;
  return d->seconds;
}

// Occurrences are built from a guide entry or an info dictionary, so the storage choice and the
// quality are copied over from the reservation explicitly.
void carryStorage(const ReservationItem& from, ReservationItem& to) {
  to.setUseCloudStorage(from.useCloudStorage());
  to.setDesiredRecordQuality(from.desiredRecordQuality());
}

// The reservation heads its own occurrences unless one of them starts exactly at its start.
ReservationItems headed(const ReservationItemRef& r, ReservationItems occurrences) {
  // With no start time nothing can coincide, so the reservation is put in front. The result is
  // therefore never empty, even when no occurrence was found.
  const std::optional<double> start = startOf(*r);
  const bool coincides = std::any_of(occurrences.begin(), occurrences.end(), [&](const ReservationItemRef& o) {
    const std::optional<double> s = startOf(*o);
    return s && start && *s == *start;
  });
  if (!coincides) occurrences.insert(occurrences.begin(), r);
  return occurrences;
}

// Days to look ahead, counting the start day. With 8 days, day 7 falls on the same weekday as day
// 0, so a reservation for one weekday yields two occurrences; a repeat count of 1 stops at 7 days
// and yields one.
int spanOf(const ReservationItem& r) { return r.repeatWeekCount() == 1 ? 7 : 8; }

std::string eventIdKey(uint16_t onid, uint16_t sid, uint16_t eid) {
  // Three 16-bit numbers need at most 15 digits, two underscores and the terminator, 18 characters
  // in all, so the key is never cut short.
  char key[32];
  snprintf(key, sizeof key, "%u_%u_%u", unsigned(onid), unsigned(sid), unsigned(eid));
  return key;
}

bool active(const ReservationItemRef& r) { return r->remainingRecordCount() != 0; }

// Clears every flag and answers the active reservations in the standard order.
ReservationItems clearedActive(const ReservationItems& list) {
  // The flags are cleared on every reservation, including those with no recordings left, so an old
  // flag does not survive on one that drops out of the computation.
  ReservationItems out;
  for (const ReservationItemRef& r : list) {
    r->setUnduplicated();
    if (active(r)) out.push_back(r);
  }
  return sortReservationItems(std::move(out));
}

// A missing time counts as 0. A reservation lacking both times becomes the empty span 0 to 0,
// which the strict comparisons below match with nothing.
double startSeconds(const ReservationItem& r) { return startOf(r).value_or(0); }
double endSeconds(const ReservationItem& r) { return endOf(r).value_or(0); }

}  // namespace

// Chooses the expansion by type. No value means that the item is null or of another type, or that
// a time reservation lacks a start or a duration; a programme reservation always yields at least
// itself.
std::optional<ReservationItems> ReservationItemManager::scheduledReservationItemsWithReservationItem(
    const ReservationItemRef& item) const {
  if (!item) return std::nullopt;
  if (item->type() == ReservationItem::kProgramReservation) return scheduledReservationItemsByEpgWithReservationItem(item);
  if (item->type() == ReservationItem::kTimeReservation) return scheduledReservationItemsByManualWithReservationItem(item);
  return std::nullopt;
}

// Finds the programmes a series reservation will record. For each day whose weekday is in the
// mask, it takes the guide entry with the same fuzzy title near the reservation's clock time. When
// the channel, the guide, the title or the start is missing, the reservation alone is returned.
ReservationItems ReservationItemManager::scheduledReservationItemsByEpgWithReservationItem(
    const ReservationItemRef& r) const {
  if (!r) return {};
  const ReservationItemManager::Sources s = reservation_detail::currentSources();
  EPGDayList items;
  if (ChannelRef c = r->channel()) {
    for (size_t day = 0; day < kGuideDayCount; ++day) {
      EPGDayListRef list = s.guideDayList(c->originalNetworkId(), c->serviceId(), day);
      if (list) items.insert(items.end(), list->begin(), list->end());
    }
  }
  // The title is reduced to its fuzzy form so that it can be compared for equality with the guide
  // entries' fuzzyEventName.
  const std::optional<std::string> series = stringForFuzzySearch(r->title());
  const std::optional<double> start = startOf(*r);
  ReservationItems occurrences;
  if (series && start && !items.empty()) {
    const int span = spanOf(*r);
    const uint8_t mask = r->repeatWeekDay();
    for (int g = 0; g < span; ++g) {
      const double t = *start + g * kDay;
      if ((mask & weekdayBit(t)) == 0) continue;
      EPGItemRef kept;
      double keptStart = 0;
      for (const EPGItemRef& e : items) {
        const std::optional<quarn::Date> es = e->startTime();
        const std::optional<quarn::Date> ee = e->endTime();
        if (!es || !ee) continue;
        // For a reference time of 21:00 the window runs from 17:00 to 01:00. An entry that ends at
        // 17:00 or earlier is passed over, and one that starts at 01:00 or later ends the scan.
        // That early end relies on the day lists, joined in day order, being sorted by start time.
        if (ee->seconds <= t - kSearchWindow) continue;
        if (es->seconds >= t + kSearchWindow) break;
        const std::optional<std::string> fuzzy = e->fuzzyEventName();
        if (!fuzzy || *fuzzy != *series) continue;
        const double cs = es->seconds;
        if (!kept || std::fabs(cs - t) < std::fabs(keptStart - t) || cs < keptStart) {
          kept = e;
          keptStart = cs;
        }
      }
      if (kept) {
        ReservationItemRef o = reservationItemWithEpgItem(*kept);
        carryStorage(*r, *o);
        occurrences.push_back(o);
      }
    }
  }
  return headed(r, std::move(occurrences));
}

// Expands a time reservation without the guide: each day in the mask gets a copy of the info
// dictionary with only startTime replaced. When the start day itself is in the mask, its copy has
// the reservation's own start, and headed then adds no second entry for it.
std::optional<ReservationItems> ReservationItemManager::scheduledReservationItemsByManualWithReservationItem(
    const ReservationItemRef& r) const {
  if (!r) return std::nullopt;
  const std::optional<double> start = startOf(*r);
  if (!start || r->duration() == 0) return std::nullopt;
  const int span = spanOf(*r);
  const uint8_t mask = r->repeatWeekDay();
  const quarn::Dictionary info = r->info();
  ReservationItems occurrences;
  for (int g = 0; g < span; ++g) {
    const double t = *start + g * kDay;
    if ((mask & weekdayBit(t)) == 0) continue;
    quarn::Dictionary copy = info;
    copy["startTime"] = quarn::Date{t};
    ReservationItemRef o = ReservationItem::reservationItemWithInfo(copy);
    carryStorage(*r, *o);
    occurrences.push_back(o);
  }
  return headed(r, std::move(occurrences));
}

// The network and service ids come from the reservation, the event id from each occurrence. Since
// headed adds the reservation when no occurrence has its start, the keys are not limited to
// programmes found in the guide.
std::vector<std::string> ReservationItemManager::eventIdKeys(const ReservationItemRef& r) const {
  std::vector<std::string> keys;
  if (!r || r->type() != ReservationItem::kProgramReservation) return keys;
  for (const ReservationItemRef& o : scheduledReservationItemsByEpgWithReservationItem(r))
    keys.push_back(eventIdKey(r->originalNetworkId(), r->serviceId(), o->eventId()));
  return keys;
}

// The whole map is built before the lock is taken, so a look-up sees either the old table or the
// complete new one. When two reservations yield the same key, the later one in the list wins.
void ReservationItemManager::cacheScheduledReservationItemsEventId() {
  std::unordered_map<std::string, ReservationItemRef> lookup;
  for (const ReservationItemRef& r : reservationItems())
    for (const std::string& key : eventIdKeys(r)) lookup[key] = r;
  std::lock_guard<std::mutex> g(lock_);
  scheduledReservationItemsEventId_ = std::move(lookup);
}

void ReservationItemManager::addScheduledReservationItemsEventIdCacheWithReservationItem(const ReservationItemRef& r) {
  // The guide search behind the keys is done before locking, so look-ups from other threads wait
  // only for the map change.
  const std::vector<std::string> keys = eventIdKeys(r);
  std::lock_guard<std::mutex> g(lock_);
  for (const std::string& key : keys) scheduledReservationItemsEventId_[key] = r;
}

void ReservationItemManager::deleteScheduledReservationItemsEventIdCacheWithReservationItem(
    const ReservationItemRef& r) {
  const std::vector<std::string> keys = eventIdKeys(r);
  std::lock_guard<std::mutex> g(lock_);
  for (const std::string& key : keys) scheduledReservationItemsEventId_.erase(key);
}

// Answers from the cached map alone, without searching the guide. A guide change therefore shows
// only after the cache has been rebuilt. Null means that no reservation covers the programme.
ReservationItemRef ReservationItemManager::reservationItemWithOriginalNetworkId(uint16_t onid, uint16_t sid,
                                                                               uint16_t eid) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = scheduledReservationItemsEventId_.find(eventIdKey(onid, sid, eid));
  return it == scheduledReservationItemsEventId_.end() ? nullptr : it->second;
}

// True when a reservation with recordings left covers this programme. The overlap flags set by the
// reload methods play no part.
bool ReservationItemManager::isDuplicatedWithOriginalNetworkId(uint16_t onid, uint16_t sid, uint16_t eid) const {
  ReservationItemRef r = reservationItemWithOriginalNetworkId(onid, sid, eid);
  return r && active(r);
}

// Lists the reservations that would clash with the one being made. No value means that it is null
// or has no recordings left; an empty list means no clash, or that its own start or end is
// unknown. The others are expanded into occurrences, while this one counts with its own start and
// end only.
std::optional<ReservationItems> ReservationItemManager::duplicatedReservationItemsWithReservationItem(
    const ReservationItemRef& p) const {
  if (!p || !active(p)) return std::nullopt;
  ReservationItems clashes;
  const std::optional<double> S = startOf(*p);
  const std::optional<double> E = endOf(*p);
  if (!S || !E) return clashes;
  for (const ReservationItemRef& r : sortedReservationItems()) {
    if (!active(r)) continue;
    // An existing reservation being edited must not clash with its own stored entry.
    if (r->object_id() && p->object_id() && *r->object_id() == *p->object_id()) continue;
    const std::optional<ReservationItems> occurrences = scheduledReservationItemsWithReservationItem(r);
    if (!occurrences) continue;
    const bool clash = std::any_of(occurrences->begin(), occurrences->end(), [&](const ReservationItemRef& o) {
      const std::optional<double> s = startOf(*o);
      const std::optional<double> e = endOf(*o);
      if (!s || !e) return false;
      // The three cases are a start inside the occurrence, an end inside it, and an occurrence
      // wholly inside the new span. Touching ends are no clash: an occurrence from 20:00 to 21:00
      // leaves a start at 21:00 free. One matching occurrence is enough to list the reservation.
      return (*s <= *S && *S < *e) || (*s < *E && *E <= *e) || (*S <= *s && *e <= *E);
    });
    if (clash) clashes.push_back(r);
  }
  return clashes;
}

// Recomputes the overlap flags and groups for tuners that record two programmes at once, so only
// three reservations sharing a moment count as a clash. The comparison uses the reservations' own
// times, not their repeat occurrences.
void ReservationItemManager::reloadDuplicatedReservationItems() {
  ProductNameManager& product = ProductNameManager::sharedInstance();
  if (!product.isMultiRecSupported()) {
    reloadDuplicatedReservationItemsFotSingleRec();
    return;
  }
  // These models decide overlaps themselves: the flags of the last computation stay.
  const std::optional<std::string> model = product.connectedTunerModelName();
  // This return must stay ahead of clearedActive, which would wipe the flags that are to be kept.
  if (model && (*model == "NTX-D602" || *model == "NTX-D603")) return;
  const ReservationItems sorted = clearedActive(reservationItems());
  if (sorted.empty()) {
    std::lock_guard<std::mutex> g(lock_);
    duplicatedReservationItems_.reset();
    return;
  }
  std::vector<ReservationItems> groups;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const ReservationItemRef& q = sorted[i];
    ReservationItems group;
    auto join = [&group](const ReservationItemRef& r) {
      if (std::find(group.begin(), group.end(), r) == group.end()) group.push_back(r);
    };
    const double qs = startSeconds(*q), qe = endSeconds(*q);
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      const ReservationItemRef& b = sorted[j];
      const double bs = startSeconds(*b), be = endSeconds(*b);
      if (!(qs < be && bs < qe)) continue;
      // The time q and b share; a third reservation must meet this stretch, not just each of the
      // two. With q from 20:00 to 22:00 and b from 20:30 to 21:30, one starting at 21:00 makes a
      // clash, while one starting at 21:30 does not.
      const double cs = std::max(qs, bs), ce = std::min(qe, be);
      for (size_t k = j + 1; k < sorted.size(); ++k) {
        const ReservationItemRef& c = sorted[k];
        if (!(cs < endSeconds(*c) && startSeconds(*c) < ce)) continue;
        join(q);
        join(b);
        join(c);
      }
    }
    // Members join in threes, so a group is either empty or holds at least three. One reservation
    // can appear in several groups, as each q starts its own.
    if (group.size() > 2) groups.push_back(std::move(group));
  }
  for (const ReservationItems& group : groups)
    for (const ReservationItemRef& r : group) r->setDuplicated();
  std::lock_guard<std::mutex> g(lock_);
  duplicatedReservationItems_ = std::move(groups);
}

// With one recording at a time, any overlap is a clash. The window grows with each member, so
// chains form one group: 20:00 to 21:00, 20:30 to 22:00 and 21:30 to 23:00 belong together,
// although the first and last never meet.
void ReservationItemManager::reloadDuplicatedReservationItemsFotSingleRec() {
  const ReservationItems sorted = clearedActive(reservationItems());
  if (sorted.empty()) {
    std::lock_guard<std::mutex> g(lock_);
    duplicatedReservationItems_.reset();
    return;
  }
  std::vector<ReservationItems> groups;
  double windowStart = startSeconds(*sorted.front()), windowEnd = endSeconds(*sorted.front());
  ReservationItems group;
  for (const ReservationItemRef& p : sorted) {
    const double ps = startSeconds(*p), pe = endSeconds(*p);
    if (windowStart >= pe) continue;
    // A start exactly at the window's end begins a new group, so back-to-back recordings do not
    // clash. A finished group is kept only if it has at least two members.
    if (ps >= windowEnd) {
      if (group.size() > 1) groups.push_back(group);
      group = {p};
      windowStart = ps;
      windowEnd = pe;
    } else {
      group.push_back(p);
      windowEnd = std::max(windowEnd, pe);
    }
  }
  // The loop stores a group only when the next one begins, so the last group has to be stored
  // here.
  if (group.size() > 1) groups.push_back(group);
  for (const ReservationItems& g : groups)
    for (const ReservationItemRef& r : g) r->setDuplicated();
  std::lock_guard<std::mutex> g(lock_);
  duplicatedReservationItems_ = std::move(groups);
}

// Returns a copy made under the lock, so the caller can walk it while a reload replaces the stored
// groups. No value means that the last computation found no active reservations or that none has
// run; an empty list means there were some but no clash.
std::optional<std::vector<ReservationItems>> ReservationItemManager::duplicatedReservationItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return duplicatedReservationItems_;
}

}  // namespace mirsk
