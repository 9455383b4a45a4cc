// The reservation manager's checks before a reservation is stored: the tuner's storage state,
// the space the pending recordings take against the disk's free space or the cloud quota, the
// model's limits on recordings and reservations, and a reservation at exactly the same time;
// with the cached sizes of the pending recordings behind the space tests.
#include <algorithm>

#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace reservation_detail {
ReservationItemManager::Sources currentSources();
}  // namespace reservation_detail

namespace {

// Passes any count other than zero, while isReservationCountOver asks for a count above zero.
bool active(const ReservationItemRef& r) { return r->remainingRecordCount() != 0; }

// Items without an id match nothing, not even each other, so a reservation that has not been given
// one is never taken for a stored one.
bool sameObjectId(const ReservationItem& a, const ReservationItem& b) {
  return a.object_id() && b.object_id() && *a.object_id() == *b.object_id();
}

bool objectIdIn(const ReservationItem& p, const ReservationItems& set) {
  return std::any_of(set.begin(), set.end(), [&](const ReservationItemRef& r) { return sameObjectId(p, *r); });
}

// A missing key reads as 0.
uint64_t quotaField(const quarn::Dictionary& quota, const char* key) {
  auto it = quota.find(key);
  if (it == quota.end()) return 0;
  return static_cast<uint64_t>(it->second.to_integer());
}

// Two missing dates do not count as the same moment.
bool sameMoment(const std::optional<quarn::Date>& a, const std::optional<quarn::Date>& b) {
  return a && b && a->seconds == b->seconds;
}

}  // namespace

// Maps the result of checkReservation to a message key. The key numbers do not follow the codes,
// so a new code needs its own case; 0 and unknown codes give an empty key.
std::string ReservationItemManager::reservationErrorKey(int code) {
  switch (code) {
    case 1: return "RS-EA-005";
    case 2: return "RS-EA-006";
    case 3: return "RS-EA-002";
    case 4: return "RS-EA-007";
    case 5: return "RS-EA-001";
    case 6: return "RS-EA-003";
    case 7: return "RS-EA-00x";
    case 8: return "RS-EA-004";
    default: return "";
  }
}

// Returns 0 when nothing stands against the reservation, otherwise the code of the first test that
// fails, so the order decides which message wins when several apply. The storage state tests
// follow the useCloudStorage argument, but the capacity tests read the item's own flag; a caller
// should pass the two in agreement.
int ReservationItemManager::checkReservation(const ReservationItemRef& p, bool isEdit, bool checkDuplication,
                                             bool useCloudStorage) {
  if (!p) return 0;
  if (isEdit) {
    // With multi-recording several items can be preparing or recording at once, so the id is
    // looked up in lists; otherwise there is at most one of each to compare.
    if (ProductNameManager::sharedInstance().isMultiRecSupported()) {
      if (objectIdIn(*p, preparingRecordingReservationItems())) return 1;
      if (objectIdIn(*p, recordingReservationItems())) return 2;
    } else {
      if (ReservationItemRef one = preparingRecordingReservationItem(); one && sameObjectId(*p, *one)) return 1;
      if (ReservationItemRef one = recordingReservationItem(); one && sameObjectId(*p, *one)) return 2;
    }
    if (!useCloudStorage) {
      if (isNoStorage()) return 3;
      if (isUninitialized()) return 4;
    }
    // The two count limits are not tested on this path, since an edit adds no reservation to the
    // list.
    if (isCapacityOverWithEditReservation(p)) return 5;
    // The item's own id is passed along, or its stored form would be reported as its duplicate
    // when the times are unchanged.
    if (checkDuplication && isDuplicatedWithStartTime(p->startTime(), p->endTime(), p->object_id())) return 8;
    return 0;
  }
  if (!useCloudStorage) {
    if (isNoStorage()) return 3;
    if (isUninitialized()) return 4;
  }
  if (isCapacityOverWithNewReservation(p)) return 5;
  if (isRecordingCountOver()) return 6;
  if (isReservationCountOver()) return 7;
  if (checkDuplication && isDuplicatedWithStartTime(p->startTime(), p->endTime())) return 8;
  return 0;
}

namespace {
// The state starts as "no storage", so a failed query reads as none.
uint8_t storageState() {
  const ReservationItemManager::Sources s = reservation_detail::currentSources();
  uint8_t state = 0;
  // With no query function set the state also stays 0.
  if (s.getStorageState) s.getStorageState(&state);
  return state;
}
}  // namespace

bool ReservationItemManager::isNoStorage() { return storageState() == 0; }
bool ReservationItemManager::isUninitialized() { return storageState() == 1; }

// Sums the sizes of the pending recordings and caches total, disk and cloud parts together; kStale
// in bytes_ marks the cache as out of date. The lock is released while summing, so two threads
// that both find it stale both compute.
uint64_t ReservationItemManager::bytes() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (bytes_ != kStale) return bytes_;
  }
  uint64_t total = 0, hdd = 0, cloud = 0;
  for (const ReservationItemRef& r : reservationItems()) {
    if (!active(r)) continue;
    // A repeating reservation counts once per scheduled occurrence: four occurrences of 3 GB take
    // 12 GB.
    const std::optional<ReservationItems> occurrences = scheduledReservationItemsWithReservationItem(r);
    if (!occurrences) continue;
    for (const ReservationItemRef& o : *occurrences) {
      const uint64_t b = o->bytes();
      total += b;
      (o->useCloudStorage() ? cloud : hdd) += b;
    }
  }
  // All three sums are stored under one lock, so a reader does not see a new total beside an old
  // part.
  std::lock_guard<std::mutex> g(lock_);
  bytes_ = total;
  hddBytes_ = hdd;
  cloudBytes_ = cloud;
  return total;
}

uint64_t ReservationItemManager::hddBytes() {
  // Refreshes the cache if needed. It has to run before the lock below is taken, because bytes()
  // locks the same non-recursive mutex.
  bytes();
  std::lock_guard<std::mutex> g(lock_);
  return hddBytes_;
}

uint64_t ReservationItemManager::cloudBytes() {
  bytes();
  std::lock_guard<std::mutex> g(lock_);
  return cloudBytes_;
}

uint64_t ReservationItemManager::freeCloudBytes() {
  const Sources s = reservation_detail::currentSources();
  // Without a quota source both fields read 0, which leaves no free space.
  const quarn::Dictionary quota = s.storageQuota ? s.storageQuota() : quarn::Dictionary{};
  const uint64_t total = quotaField(quota, "TotalSize");
  const uint64_t used = quotaField(quota, "UsedSize");
  // A used size beyond the total would wrap to a huge free space in unsigned arithmetic.
  return used >= total ? 0 : total - used;
}

int64_t ReservationItemManager::freeDiskMegabytes() {
  const Sources s = reservation_detail::currentSources();
  int64_t free = 0;
  // A non-zero return is a failure; the value is reset in case the call wrote to it first.
  if (s.getStorageCapacity && s.getStorageCapacity(&free) != 0) free = 0;
  return free;
}

// Sums one storage kind like bytes(), but without the reservation being edited, whose old size
// would otherwise be counted beside its new one. The result depends on that item, so it is not
// cached.
uint64_t ReservationItemManager::reservedBytesWithout(const ReservationItemRef& p, bool cloud) const {
  uint64_t reserved = 0;
  for (const ReservationItemRef& r : reservationItems()) {
    if (!active(r) || sameObjectId(*r, *p)) continue;
    const std::optional<ReservationItems> occurrences = scheduledReservationItemsWithReservationItem(r);
    if (!occurrences) continue;
    for (const ReservationItemRef& o : *occurrences)
      if (o->useCloudStorage() == cloud) reserved += o->bytes();
  }
  return reserved;
}

namespace {
// The first comparison keeps the unsigned subtraction from wrapping. With 10 free and 4 reserved,
// adding 6 still fits and 7 does not.
bool cloudOver(uint64_t free, uint64_t reserved, uint64_t added) { return free < reserved || added > free - reserved; }
// Bytes become whole units of 2^20, rounded down, to match the free space in megabytes. The
// arithmetic is signed: when reservations already exceed the free space the difference is negative
// and any addition is over.
bool diskOver(int64_t freeMegabytes, uint64_t reservedBytes, uint64_t addedBytes) {
  const int64_t reserved = static_cast<int64_t>(reservedBytes >> 20);
  const int64_t added = static_cast<int64_t>(addedBytes >> 20);
  return added > freeMegabytes - reserved;
}
}  // namespace

// A new item is not among the stored reservations yet, so the cached sums apply as they are.
bool ReservationItemManager::isCapacityOverWithNewReservation(const ReservationItemRef& p) {
  if (p->useCloudStorage()) return cloudOver(freeCloudBytes(), cloudBytes(), p->bytes());
  const uint64_t reserved = hddBytes();
  return diskOver(freeDiskMegabytes(), reserved, p->bytes());
}

bool ReservationItemManager::isCapacityOverWithEditReservation(const ReservationItemRef& p) {
  if (p->useCloudStorage()) {
    const uint64_t free = freeCloudBytes();
    return cloudOver(free, reservedBytesWithout(p, true), p->bytes());
  }
  const int64_t free = freeDiskMegabytes();
  return diskOver(free, reservedBytesWithout(p, false), p->bytes());
}

bool ReservationItemManager::isRecordingCountOver() {
  const Sources s = reservation_detail::currentSources();
  // Reaching the limit already counts as over, because the check asks whether one more fits.
  return s.recordingCount() >= ProductNameManager::sharedInstance().maxContents();
}

bool ReservationItemManager::isReservationCountOver() const {
  // Reservations with no recordings left do not use up the limit.
  const ReservationItems list = reservationItems();
  const size_t activeCount = static_cast<size_t>(
      std::count_if(list.begin(), list.end(), [](const ReservationItemRef& r) { return r->remainingRecordCount() > 0; }));
  return activeCount >= ProductNameManager::sharedInstance().maxReservations();
}

bool ReservationItemManager::isDuplicatedWithStartTime(const std::optional<quarn::Date>& start,
                                                       const std::optional<quarn::Date>& end) const {
  return isDuplicatedWithStartTime(start, end, std::nullopt);
}

// Both start and end must be equal; an overlap is no duplicate, so 20:00 to 21:00 beside 20:30 to
// 21:30 passes. The reservation with the given id is skipped, and without an id none is.
bool ReservationItemManager::isDuplicatedWithStartTime(const std::optional<quarn::Date>& start,
                                                       const std::optional<quarn::Date>& end,
                                                       const std::optional<std::string>& objectId) const {
  for (const ReservationItemRef& r : reservationItems()) {
    if (!active(r)) continue;
    if (objectId && r->object_id() && *r->object_id() == *objectId) continue;
    if (sameMoment(r->startTime(), start) && sameMoment(r->endTime(), end)) return true;
  }
  return false;
}

}  // namespace mirsk
