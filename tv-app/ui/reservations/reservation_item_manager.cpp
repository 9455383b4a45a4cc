// The reservation manager: the reload from the tuner with its notifications, the recording sets,
// create, update and delete through Control, the look-ups and the sorts. The occurrences and
// overlaps are in reservation_schedule.cpp, the checks in reservation_checks.cpp.
#include "tv-app/model/reservation_item_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/foundation/dispatch.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"

namespace mirsk {

namespace {

// The guide store's reload (its header belongs to the guide's room).
constexpr const char* kGuideDidReloadNotification = "EpgItemDidReloadNotificationName";

// Guards sources() and hooks() below, which hand out references and do no locking of their own. As
// function-local statics they are built on first use, so they don't depend on the start-up order
// of other source files.
std::mutex& configLock() {
  static std::mutex m;
  return m;
}
ReservationItemManager::Sources& sources() {
  static ReservationItemManager::Sources s;
  return s;
}
ReservationItemManager::Hooks& hooks() {
  static ReservationItemManager::Hooks h;
  return h;
}

// Kept apart from configLock(). The manager's constructor runs with this lock held, so it must not
// call sharedInstance(): the mutex is not recursive.
std::mutex& singletonLock() {
  static std::mutex m;
  return m;
}
// Returns the pointer by reference so that callers can set and clear it; they must hold
// singletonLock() while they do.
ReservationItemManager*& singleton() {
  static ReservationItemManager* p = nullptr;
  return p;
}

// Two items that both lack an id are not the same.
bool sameObjectId(const ReservationItem& a, const ReservationItem& b) {
  return a.object_id() && b.object_id() && *a.object_id() == *b.object_id();
}

bool isRecordingState(int32_t state) {
  return state == ReservationItem::kRecording || state == ReservationItem::kRecordingIndefinite;
}

// The leading hexadecimal number of a text as a scanner reads it (white space, then an optional
// "0x"); none without a digit; the largest value on overflow.
std::optional<uint32_t> scanHex(const std::string& text) {
  // The bounds test is part of the check, so looking two characters ahead for a prefix can't run
  // past the end of the text.
  auto hex = [&](size_t i) { return i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); };
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The prefix is skipped only when a digit follows it. "0x1F" reads as 31, while a bare "0x"
  // reads its "0" and stops at the "x".
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex(i + 2)) i += 2;
  if (!hex(i)) return std::nullopt;
  uint64_t value = 0;
  for (; hex(i); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    // Capping at one above the 32-bit maximum in each round keeps the 64-bit product from
    // overflowing however many digits follow.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10),
                               uint64_t{UINT32_MAX} + 1);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

// The fields whose change makes a reloaded reservation "updated".
bool agrees(const ReservationItem& n, const ReservationItem& o) {
  // Title, label and times are not compared, so a difference in these alone does not make
  // setReservationItems() report an update.
  return n.desiredPriority() == o.desiredPriority() && n.scheduleState() == o.scheduleState() &&
         n.currentRecordCount() == o.currentRecordCount() && n.failRecordCount() == o.failRecordCount() &&
         n.failRecordState() == o.failRecordState() && n.isChecked() == o.isChecked() &&
         n.isDuplicated() == o.isDuplicated() && n.detachableRec() == o.detachableRec();
}

// Natural orders of the sort descriptors; a missing value sorts first.
template <typename T>
int compareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
template <typename T>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b) {
  // With at least one side missing, only presence is compared: missing comes before present, and
  // two missing values tie.
  if (!a || !b) return compareValues(a.has_value(), b.has_value());
  return compareValues(*a, *b);
}
std::optional<double> seconds(const std::optional<quarn::Date>& d) {
  if (!d) return std::nullopt;
  return d->seconds;
}

using Descriptor = std::function<int(const ReservationItem&, const ReservationItem&)>;

// The comparisons for one sort key, to be tried in turn. The numbers are the positions in the name
// table of convertSortKeyNameToKey(), so both must change together. Each list ends with the start
// time to settle ties, and key 0 or an unknown key sorts by start alone.
std::vector<Descriptor> descriptorsOf(int64_t key) {
  const Descriptor start = [](const ReservationItem& a, const ReservationItem& b) {
    return compareOptional(seconds(a.startTime()), seconds(b.startTime()));
  };
  // Makes a comparison out of one channel field. The fields are widened to one integer type so
  // that they share compareOptional(), where a reservation without a channel counts as missing.
  auto channelField = [](auto field) {
    return Descriptor([field](const ReservationItem& a, const ReservationItem& b) {
      ChannelRef ca = a.channel(), cb = b.channel();
      std::optional<int64_t> x, y;
      if (ca) x = static_cast<int64_t>(field(*ca));
      if (cb) y = static_cast<int64_t>(field(*cb));
      return compareOptional(x, y);
    });
  };
  switch (key) {
    case 1:
      return {[](const ReservationItem& a, const ReservationItem& b) { return compareOptional(a.title(), b.title()); },
              start};
    case 2:
      return {[](const ReservationItem& a, const ReservationItem& b) {
                return compareValues(a.duration(), b.duration());
              },
              start};
    case 3:
      // Wave type, three-digit number and branch together give the channel order; the branch
      // decides only between channels that share the first two.
      return {channelField([](const Channel& c) { return c.broadcastType(); }),
              channelField([](const Channel& c) { return c.threeDigitNumbr(); }),
              channelField([](const Channel& c) { return c.branchNumber(); }), start};
    case 4:
      return {[](const ReservationItem& a, const ReservationItem& b) { return compareValues(a.type(), b.type()); },
              [](const ReservationItem& a, const ReservationItem& b) {
                EPGItemRef ea = a.epgItem(), eb = b.epgItem();
                std::optional<int> x, y;
                // Without a guide entry the genre stays missing, which places the reservation
                // before those with a genre.
                if (ea) x = ea->genre();
                if (eb) y = eb->genre();
                return compareOptional(x, y);
              },
              start};
    case 5:
      return {[](const ReservationItem& a, const ReservationItem& b) { return compareOptional(a.label(), b.label()); },
              start};
    case 6:
      return {[](const ReservationItem& a, const ReservationItem& b) {
                return compareValues(a.desiredPriority(), b.desiredPriority());
              },
              start};
    case 7:
      return {[](const ReservationItem& a, const ReservationItem& b) {
                // Only "failed or not" counts: failure states 1 and 32 tie and are then ordered by
                // start.
                return compareValues(a.failRecordState() > 0, b.failRecordState() > 0);
              },
              start};
    case 8:
      return {[](const ReservationItem& a, const ReservationItem& b) {
                return compareValues(a.isDuplicated(), b.isDuplicated());
              },
              start};
    default:
      return {start};
  }
}

}  // namespace

// The manager is created under the lock, so concurrent first calls get the same object. The
// reference is valid only until destroySharedInstance().
ReservationItemManager& ReservationItemManager::sharedInstance() {
  std::lock_guard<std::mutex> g(singletonLock());
  if (singleton() == nullptr) singleton() = new ReservationItemManager();
  return *singleton();
}

// The pointer is cleared under the lock but the object is deleted after it is released, so the
// destructor does not run with singletonLock() held.
void ReservationItemManager::destroySharedInstance() {
  ReservationItemManager* p = nullptr;
  {
    std::lock_guard<std::mutex> g(singletonLock());
    p = singleton();
    singleton() = nullptr;
  }
  delete p;
}

// Replaces the whole set, including functions the new one leaves empty. Work that has already
// taken its copy through currentSources() goes on with the old set.
void ReservationItemManager::setSources(Sources s) {
  std::lock_guard<std::mutex> g(configLock());
  sources() = std::move(s);
}

void ReservationItemManager::setHooksForTesting(Hooks h) {
  std::lock_guard<std::mutex> g(configLock());
  hooks() = std::move(h);
}

namespace reservation_detail {

// Returns a copy, so the functions are called without configLock() held. Only the guide list and
// the recording count get a default; the other functions may be empty, and callers must test them
// first.
ReservationItemManager::Sources currentSources() {
  std::lock_guard<std::mutex> g(configLock());
  ReservationItemManager::Sources s = sources();
  if (!s.guideDayList)
    s.guideDayList = [](uint16_t onid, uint16_t sid, size_t index) {
      return guideDayListWithOriginalNetworkId(onid, sid, index);
    };
  if (!s.recordingCount) s.recordingCount = [] { return MediaContentList::sharedInstance().count(); };
  return s;
}

// Both hooks are filled in when unset, so callers use them without a test. The alert hook takes a
// localisation key, not the finished text.
ReservationItemManager::Hooks currentHooks() {
  std::lock_guard<std::mutex> g(configLock());
  ReservationItemManager::Hooks h = hooks();
  if (!h.mainAsync) h.mainAsync = [](std::function<void()> f) { quarn::DispatchQueue::main().async(std::move(f)); };
  if (!h.alert)
    h.alert = [](const std::string& key) { AlertOnMainThread(localizedString(key), "", localizedString("OK"), ""); };
  return h;
}

}  // namespace reservation_detail

using reservation_detail::currentHooks;
using reservation_detail::currentSources;

ReservationItemManager::ReservationItemManager() {
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  // The tuner's change event may come on any thread: the reload runs on the main thread.
  reservationObserver_ = center.add_observer(kReservationNotification, nullptr, [](const quarn::Notification&) {
    currentHooks().mainAsync([] {
      // The manager is looked up when the queued work runs, not captured when it is queued,
      // because it may have been destroyed in between.
      std::unique_lock<std::mutex> g(singletonLock());
      ReservationItemManager* m = singleton();
      // The lock must go before the reload: an observer of the reload's notifications that calls
      // sharedInstance() would otherwise lock the same mutex twice.
      g.unlock();
      if (m) m->reservationNotificationOnMainThread();
    });
  });
  epgObserver_ = center.add_observer(kGuideDidReloadNotification, nullptr,
                                     [this](const quarn::Notification&) { epgItemDidReloadNotification(); });
}

// The guide observer holds a plain pointer to this manager, so it must be removed before the
// object goes.
ReservationItemManager::~ReservationItemManager() {
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  center.remove_observer(reservationObserver_);
  center.remove_observer(epgObserver_);
}

// Must be called without lock_ held: an observer that reads the list during the post takes that
// lock again. The callers here release it first.
void ReservationItemManager::post(const char* name, quarn::Value user_info) {
  quarn::NotificationCenter::default_center().post(name, this, std::move(user_info));
}

// Sends the item's dictionary form, not the item, so receivers get its values as they were at the
// time of the post.
void ReservationItemManager::postItem(const char* name, const ReservationItemRef& item) {
  post(name, quarn::Value(quarn::Dictionary{{kReservationItemKey, item->info()}}));
}

// Takes lock_ itself, so the caller must not hold it.
void ReservationItemManager::makeSizesStale() {
  std::lock_guard<std::mutex> g(lock_);
  bytes_ = hddBytes_ = cloudBytes_ = kStale;
}

// ---- reload ----

bool ReservationItemManager::reload() {
  makeSizesStale();
  const Sources s = currentSources();
  // A source that was not set counts as a failed request, not as an empty list.
  std::optional<ReservationItems> list = s.reservationList ? s.reservationList() : std::nullopt;
  if (!list) {
    // Taking a failed request for an empty list would report every reservation deleted.
    fprintf(stderr, "reservations: the tuner's reservation list could not be read; the list is kept\n");
    return false;
  }
  // One pass sorts the answer into the list and the two recording sets. The sets take items of any
  // type, so a direct recording is tracked as recording though it stays out of the list.
  ReservationItems listed, preparing, recording;
  ReservationItemRef preparingOne, recordingOne;
  for (const ReservationItemRef& r : *list) {
    if (!r) continue;
    if (r->type() == ReservationItem::kTimeReservation || r->type() == ReservationItem::kProgramReservation)
      listed.push_back(r);
    if (r->scheduleState() == ReservationItem::kPreparing) {
      preparing.push_back(r);
      // When several items are preparing, the last one in the tuner's order stays as the single
      // item; the recording one below is chosen the same way.
      preparingOne = r;
    } else if (isRecordingState(r->scheduleState())) {
      recording.push_back(r);
      recordingOne = r;
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    preparingRecordingReservationItem_ = preparingOne;
    recordingReservationItem_ = recordingOne;
  }
  // The overlaps and the event cache are rebuilt only after the new list is in place, and the
  // general reload notification goes last, so its observers find all of it updated.
  setReservationItems(listed);
  setPreparingRecordingReservationItems(preparing);
  setRecordingReservationItems(recording);
  reloadDuplicatedReservationItems();
  cacheScheduledReservationItemsEventId();
  post(kReservationItemDidReloadNotification);
  return true;
}

// Replaces the list and reports the difference by object id. With old A, B and new B, C it reports
// C created, A deleted, and B updated if agrees() finds a change. An item without an id matches
// nothing, so it is reported created now and deleted at the next replacement. No value works like
// an empty list and reports every old item deleted.
bool ReservationItemManager::setReservationItems(const std::optional<ReservationItems>& items) {
  ReservationItems old;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The old list is moved out under the lock; comparing and posting then work on local lists
    // with the lock released.
    old = std::move(reservationItems_);
    reservationItems_ = items.value_or(ReservationItems{});
  }
  const ReservationItems fresh = items.value_or(ReservationItems{});
  ReservationItems created, updated, deleted;
  for (const ReservationItemRef& n : fresh) {
    auto same = std::find_if(old.begin(), old.end(), [&](const ReservationItemRef& o) {
      return n->object_id() && o->object_id() && *n->object_id() == *o->object_id();
    });
    if (same == old.end())
      created.push_back(n);
    else if (!agrees(*n, **same))
      updated.push_back(n);
  }
  for (const ReservationItemRef& o : old) {
    const bool matched = std::any_of(fresh.begin(), fresh.end(), [&](const ReservationItemRef& n) {
      return n->object_id() && o->object_id() && *n->object_id() == *o->object_id();
    });
    if (!matched) deleted.push_back(o);
  }
  for (const auto& r : created) postItem(kReservationItemDidCreateForUINotification, r);
  for (const auto& r : updated) postItem(kReservationItemDidUpdateForUINotification, r);
  for (const auto& r : deleted) postItem(kReservationItemDidDeleteForUINotification, r);
  return true;
}

// Stores the recording set and announces a start. Clearing it with no value posts nothing.
bool ReservationItemManager::setRecordingReservationItems(const std::optional<ReservationItems>& items) {
  if (!items) {
    std::lock_guard<std::mutex> g(lock_);
    recordingReservationItems_.clear();
    return true;
  }
  ReservationItemRef increased;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Only a growing set is announced: if one recording ends and another starts between two
    // reloads, the size stays the same and nothing is posted. When several have started, the first
    // new one in the list is named.
    if (items->size() > recordingReservationItems_.size()) {
      for (const ReservationItemRef& n : *items) {
        const bool wasRecording =
            std::any_of(recordingReservationItems_.begin(), recordingReservationItems_.end(),
                        [&](const ReservationItemRef& o) { return n->object_id() && n->object_id() == o->object_id(); });
        if (!wasRecording) {
          increased = n;
          break;
        }
      }
    }
    recordingReservationItems_ = *items;
  }
  if (increased) {
    // Observers get the whole current set as well as the new item, both in dictionary form.
    quarn::Array set;
    for (const ReservationItemRef& r : *items) set.push_back(r->info());
    post(kRecordingReservationItemIncreasedNotification,
         quarn::Value(quarn::Dictionary{{kRecordingReservationItemsKey, std::move(set)},
                                        {kIncreasedRecordingReservationItemKey, increased->info()}}));
  }
  return true;
}

bool ReservationItemManager::setPreparingRecordingReservationItems(const std::optional<ReservationItems>& items) {
  std::lock_guard<std::mutex> g(lock_);
  preparingRecordingReservationItems_ = items.value_or(ReservationItems{});
  return true;
}

// The result is dropped because a failed reload has already logged the failure and kept the old
// list.
void ReservationItemManager::reservationNotificationOnMainThread() { reload(); }

// A new guide can change what is derived from it, so the sizes, overlaps and event cache are
// renewed. The tuner is not asked for its list again.
void ReservationItemManager::epgItemDidReloadNotification() {
  makeSizesStale();
  reloadDuplicatedReservationItems();
  cacheScheduledReservationItemsEventId();
  post(kReservationItemDidReloadNotification);
}

// ---- the list ----

ReservationItems ReservationItemManager::reservationItems() const {
  // The vector is copied, so the caller may go through it while the list changes. The items
  // themselves are shared with the manager.
  std::lock_guard<std::mutex> g(lock_);
  return reservationItems_;
}

size_t ReservationItemManager::count() const {
  std::lock_guard<std::mutex> g(lock_);
  return reservationItems_.size();
}

// Null is refused here because the look-ups go through the list without testing its entries.
void ReservationItemManager::addReservationItem(const ReservationItemRef& item) {
  if (!item) return;
  std::lock_guard<std::mutex> g(lock_);
  reservationItems_.push_back(item);
}

// A clash only brings up a warning; the reservation is made all the same. The list takes the
// object the tuner's answer produced, so callers should go on with the returned item and not their
// own. Null means there was no item, no source or no success, and the list is unchanged.
ReservationItemRef ReservationItemManager::createReservationItem(const ReservationItemRef& item, bool checkDuplication) {
  if (!item) return nullptr;
  if (checkDuplication) {
    std::optional<ReservationItems> clashes = duplicatedReservationItemsWithReservationItem(item);
    if (clashes && !clashes->empty()) {
      // Queued without waiting: the warning shows after the create has returned.
      const Hooks h = currentHooks();
      // Only the alert function is copied into the queued work, since the local hooks are gone by
      // the time it runs.
      h.mainAsync([alert = h.alert] { alert("ExistsDuplicatedReservations"); });
    }
  }
  const Sources s = currentSources();
  ReservationItemRef stored = s.createReservation ? s.createReservation(*item) : nullptr;
  if (!stored) return nullptr;
  addReservationItem(stored);
  addScheduledReservationItemsEventIdCacheWithReservationItem(stored);
  postItem(kReservationItemDidCreateNotification, stored);
  return stored;
}

// Nothing changes locally until the tuner has accepted the update. The event cache is cleared with
// the item passed in and filled again from the stored one.
ReservationItemRef ReservationItemManager::updateReservationItem(const ReservationItemRef& item) {
  if (!item) return nullptr;
  const Sources s = currentSources();
  ReservationItemRef stored = s.updateReservation ? s.updateReservation(*item) : nullptr;
  if (!stored) return nullptr;
  deleteScheduledReservationItemsEventIdCacheWithReservationItem(item);
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(reservationItems_.begin(), reservationItems_.end(), [&](const ReservationItemRef& r) {
      // Matching by id as well as by pointer finds the entry when a reload has replaced the
      // caller's object with a new one.
      return r == item || sameObjectId(*r, *item);
    });
    if (it != reservationItems_.end()) reservationItems_.erase(it);
    // The stored item is appended even when no old entry was found, and a replaced one moves to
    // the end; callers that need an order use the sorted lists.
    reservationItems_.push_back(stored);
  }
  addScheduledReservationItemsEventIdCacheWithReservationItem(stored);
  postItem(kReservationItemDidUpdateNotification, stored);
  return stored;
}

// The item leaves the list only after the tuner has confirmed, so a refused deletion keeps it. The
// returned object is the tuner's answer, not the list entry.
ReservationItemRef ReservationItemManager::deleteReservationItem(const ReservationItemRef& item) {
  if (!item) return nullptr;
  const Sources s = currentSources();
  ReservationItemRef answer = s.deleteReservation ? s.deleteReservation(*item) : nullptr;
  if (!answer) return nullptr;
  didDeleteReservationItem(item);
  return answer;
}

// The local half of a deletion, shared by the direct call and the worker's. The entry is found by
// pointer; if it is no longer in the list, nothing is erased, but the cache is still cleared and
// the notification posted.
void ReservationItemManager::didDeleteReservationItem(const ReservationItemRef& item) {
  deleteScheduledReservationItemsEventIdCacheWithReservationItem(item);
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find(reservationItems_.begin(), reservationItems_.end(), item);
    if (it != reservationItems_.end()) reservationItems_.erase(it);
  }
  postItem(kReservationItemDidDeleteNotification, item);
}

// The request runs on the calling thread, while the list and the notification are handled on the
// main thread. True therefore means that the tuner has deleted the reservation, though the list
// may still hold it for a moment.
bool ReservationItemManager::deleteReservationItemFromWorker(const ReservationItemRef& item) {
  if (!item) return false;
  const Sources s = currentSources();
  if (!s.deleteReservation || !s.deleteReservation(*item)) return false;
  currentHooks().mainAsync([item] { sharedInstance().didDeleteReservationItem(item); });
  return true;
}

// The loop runs over a copy, because each deletion erases from the list itself. One that fails
// does not stop the rest.
void ReservationItemManager::deleteAllReservationItem() {
  for (const ReservationItemRef& r : reservationItems()) deleteReservationItem(r);
}

ReservationItems ReservationItemManager::sortedReservationItems() const {
  return sortReservationItems(reservationItems());
}

// The first comparison that differs decides. Descending order turns every one of them round, the
// start time included: by key 6 the highest priority comes first, and among equals the latest
// start. Full ties keep their list order.
ReservationItems ReservationItemManager::sortedReservationItems(int64_t key, bool ascending) const {
  ReservationItems list = reservationItems();
  const std::vector<Descriptor> descriptors = descriptorsOf(key);
  std::stable_sort(list.begin(), list.end(), [&](const ReservationItemRef& a, const ReservationItemRef& b) {
    for (const Descriptor& d : descriptors) {
      const int c = d(*a, *b);
      if (c != 0) return ascending ? c < 0 : c > 0;
    }
    return false;
  });
  return list;
}

// The position of the name is the key that descriptorsOf() expects. An unknown name gives 0, the
// order by date.
int64_t ReservationItemManager::convertSortKeyNameToKey(const std::string& name) {
  static const char* const kNames[] = {"reservationSortKeyDate",       "reservationSortKeyTitle",
                                       "reservationSortKeyDuration",   "reservationSortKeyService",
                                       "reservationSortKeyGenre",      "reservationSortKeyLabel",
                                       "reservationSortKeyProtection", "reservationSortKeyError",
                                       "reservationSortKeyDuplication"};
  for (int64_t k = 0; k < 9; ++k)
    if (name == kNames[k]) return k;
  return 0;
}

// Ids are compared as numbers, so "0x1F" and "001f" both match 31. The search follows the standard
// order, so among several matches the earliest start wins.
ReservationItemRef ReservationItemManager::reservationItemWithObjectId(uint32_t id) const {
  for (const ReservationItemRef& r : sortedReservationItems()) {
    if (!r->object_id()) continue;
    if (std::optional<uint32_t> v = scanHex(*r->object_id()); v && *v == id) return r;
  }
  return nullptr;
}

ReservationItems ReservationItemManager::recordingReservationItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return recordingReservationItems_;
}

ReservationItems ReservationItemManager::preparingRecordingReservationItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return preparingRecordingReservationItems_;
}

// Null after a reload that found nothing recording.
ReservationItemRef ReservationItemManager::recordingReservationItem() const {
  std::lock_guard<std::mutex> g(lock_);
  return recordingReservationItem_;
}

ReservationItemRef ReservationItemManager::preparingRecordingReservationItem() const {
  std::lock_guard<std::mutex> g(lock_);
  return preparingRecordingReservationItem_;
}

// Looks at the list, not at the recording set, so a direct recording that reload() kept out of the
// list does not count.
bool ReservationItemManager::isRecording() const {
  std::lock_guard<std::mutex> g(lock_);
  return std::any_of(reservationItems_.begin(), reservationItems_.end(),
                     [](const ReservationItemRef& r) { return isRecordingState(r->scheduleState()); });
}

// Tells whether the given programme is being recorded now. Products that record several at once
// check the whole set, the others only the single recording item. A time reservation matches
// neither branch, so it does not mark a programme as recording.
bool ReservationItemManager::isRecordingEpgItem(const EPGItemRef& p) const {
  if (!p) return false;
  ReservationItems candidates;
  if (ProductNameManager::sharedInstance().isMultiRecSupported()) {
    candidates = recordingReservationItems();
  } else if (ReservationItemRef one = recordingReservationItem()) {
    candidates.push_back(one);
  }
  const double now = guideNow();
  for (const ReservationItemRef& r : candidates) {
    // A programme reservation names its event, so the three ids are enough and the clock is not
    // consulted.
    if (r->type() == ReservationItem::kProgramReservation) {
      if (r->originalNetworkId() == p->originalNetworkId() && r->serviceId() == p->serviceId() &&
          r->eventId() == p->eventId())
        return true;
    } else if (r->type() == ReservationItem::kDirectRecording) {
      const std::optional<quarn::Date> start = p->startTime();
      const std::optional<quarn::Date> end = p->endTime();
      // A direct recording is matched by service and by the programme on air now. The end is
      // exclusive: at 22:00 sharp a programme from 21:00 to 22:00 no longer matches and the next
      // one does. A programme without a start or an end can't match.
      if (r->originalNetworkId() == p->originalNetworkId() && r->serviceId() == p->serviceId() && start && end &&
          start->seconds <= now && now < end->seconds)
        return true;
    }
  }
  return false;
}

}  // namespace mirsk
