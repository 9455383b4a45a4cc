// The programme-guide store: queries under the store lock, the full reload on a worker thread
// with its changes made on the main thread, the debounced save and the load of "epgItems".
#include "tv-app/ui/epg/epg_item_manager.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/event.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/text_utility.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

// Guards the sources and the hooks, which live outside the store and so can be set before it is
// made and stay when it is destroyed.
std::mutex& configLock() {
  static std::mutex m;
  return m;
}
EPGItemManager::Sources& sources() {
  static EPGItemManager::Sources s;
  return s;
}
EPGItemManager::Hooks& hooks() {
  static EPGItemManager::Hooks h;
  return h;
}
// Hands out a copy, so the callbacks run with the lock free and may themselves call setSources or
// take other locks.
EPGItemManager::Sources currentSources() {
  std::lock_guard<std::mutex> g(configLock());
  return sources();
}
EPGItemManager::Hooks currentHooks() {
  std::lock_guard<std::mutex> g(configLock());
  // The defaults are filled into the copy and the stored hooks stay as they were set. A test can
  // replace one hook and leave the others empty.
  EPGItemManager::Hooks h = hooks();
  if (!h.mainAsync) h.mainAsync = [](std::function<void()> f) { quarn::DispatchQueue::main().async(std::move(f)); };
  if (!h.mainAfter)
    h.mainAfter = [](std::chrono::milliseconds d, std::function<void()> f) {
      quarn::DispatchQueue::main().after(d, std::move(f));
    };
  if (!h.background) h.background = [](std::function<void()> f) { quarn::DispatchQueue::global().async(std::move(f)); };
  return h;
}

std::mutex& singletonLock() {
  static std::mutex m;
  return m;
}
EPGItemManager*& singleton() {
  static EPGItemManager* p = nullptr;
  return p;
}

// An item without a start has no end either. -INFINITY makes it count as long ended, so the
// filters and the search for the current programme pass it over.
double endOf(const EPGItem& item) {
  auto end = item.endTime();
  return end ? end->seconds : -INFINITY;
}

// An item that ends exactly now has not ended yet.
bool hasEnded(const EPGItem& item, double now) { return endOf(item) < now; }

// Applied to the search word and to the searched texts alike, so that letter case and character
// width do not prevent a match.
std::string prepared(const std::string& text) { return halfwidthString(lowercaseString(text)); }

}  // namespace

// What the store's background work shares with it, so that a save or load still running when a
// test drops the store works on a live object.
struct EPGItemManager::Core {
  // Guards the vector alone. Readers copy references out and use them after the lock is released.
  mutable std::mutex storeLock;
  std::vector<EPGItemsRef> store;
  std::atomic<int64_t> currentDateIndex{0};
  std::mutex eventInfoLock;
  std::optional<quarn::Dictionary> eventInfo;  // the main thread's
  std::atomic<bool> saving{false};
  // Counts the requests to save. A delayed save runs if its number is still the latest one.
  std::atomic<uint64_t> saveGeneration{0};
  // Set once, when the store is destroyed. The reload worker tests it between steps and inside its
  // waits, so that joining it stays short.
  std::atomic<bool> stopping{false};

  std::mutex reloadLock;  // one full reload at a time
  std::mutex workersLock;
  std::condition_variable workersChanged;
  std::vector<std::thread> workers;  // the reload worker, at most one (workersLock)
  int running = 0;                   // 1 while the worker reloads (workersLock)
  bool again = false;  // a reload was asked while one ran: one more follows it (workersLock)
  std::vector<quarn::NotificationCenter::ObserverId> observers;

  // Runs work on the main thread and waits for it; false (work dropped or abandoned) when the
  // store stops meanwhile.
  bool onMainAndWait(const Hooks& h, std::function<void()> work) {
    // Shared between the waiting thread and the queued block, because the block may still be in
    // the queue after the waiter has given up and returned.
    struct Hop {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      bool abandoned = false;
    };
    auto hop = std::make_shared<Hop>();
    h.mainAsync([hop, work = std::move(work)] {
      // The work runs with this lock held, so the waiter cannot give up in the middle of it. A
      // result of false therefore means that the work has not run and will not run, which lets
      // callers capture their locals by reference.
      std::lock_guard<std::mutex> g(hop->m);
      if (hop->abandoned) return;
      work();
      hop->done = true;
      hop->cv.notify_all();
    });
    // Locked after the block is handed over, so a hook that runs the block at once on this thread
    // does not deadlock. With the default hook this must not be called on the main thread, which
    // would then wait for itself.
    std::unique_lock<std::mutex> lock(hop->m);
    while (!hop->done) {
      if (stopping.load()) {
        hop->abandoned = true;
        return false;
      }
      // Setting `stopping` wakes nobody here, so the wait ends every 20 ms to look at it.
      hop->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  // The reference stays valid after the lock is released, even if a reload replaces the service
  // meanwhile; the caller then goes on reading the older entry.
  EPGItemsRef entry(uint16_t onid, uint16_t sid) const {
    std::lock_guard<std::mutex> g(storeLock);
    for (const EPGItemsRef& e : store)
      if (e->originalNetworkId() == onid && e->serviceId() == sid) return e;
    return nullptr;
  }
};

namespace {

// Restores every blob of "epgItems" (blobs that do not parse are left out) and replaces the
// store; false when the defaults hold no guide.
bool loadInto(EPGItemManager::Core& core) {
  std::optional<quarn::Array> blobs = quarn::UserDefaults::standard().array(kEpgItemsDefaultsKey);
  if (!blobs) return false;
  // Everything is parsed before the lock is taken, so readers wait for the final move and not for
  // the JSON.
  std::vector<EPGItemsRef> restored;
  for (const quarn::Value& blob : *blobs) {
    const quarn::Data* data = blob.data();
    if (data == nullptr) continue;
    quarn::Value archive;
    if (!quarn::from_json(std::string(data->begin(), data->end()), &archive)) continue;
    if (EPGItemsRef e = EPGItems::initWithCoder(archive)) restored.push_back(std::move(e));
  }
  std::lock_guard<std::mutex> g(core.storeLock);
  core.store = std::move(restored);
  return true;
}

// The current event info becomes the dictionary of the programme on air (main thread).
void askEventInfo(const std::weak_ptr<EPGItemManager::Core>& weak) {
  // The weak reference lets a call queued before the store was destroyed end without doing
  // anything.
  auto core = weak.lock();
  if (!core) return;
  EPGItemManager::Sources s = currentSources();
  // Asked before the lock is taken, so a slow source does not hold up isWatchingEpgItem. With no
  // source set, the event info becomes empty.
  std::optional<quarn::Dictionary> info = s.eventInfo ? s.eventInfo() : std::nullopt;
  std::lock_guard<std::mutex> g(core->eventInfoLock);
  core->eventInfo = std::move(info);
}

}  // namespace

EPGItemManager& EPGItemManager::sharedInstance() {
  std::lock_guard<std::mutex> g(singletonLock());
  if (singleton() == nullptr) {
    // The process's end stops and joins the reload worker before the queues and the
    // notification centre it calls are destroyed: they are made first, so the exit handler
    // registered after them runs before their destructors.
    quarn::DispatchQueue::main();
    quarn::DispatchQueue::global();
    quarn::NotificationCenter::default_center();
    // A static initializer runs once per process, so the handler is registered a single time even
    // when tests destroy the store and make it again.
    static const bool atExit = [] { return std::atexit([] { EPGItemManager::destroySharedInstance(); }) == 0; }();
    (void)atExit;
    // The constructor runs with singletonLock held. Nothing it calls directly may look up the
    // store, since the lock is not recursive.
    singleton() = new EPGItemManager();
  }
  return *singleton();
}

// The pointer is taken out under the lock and deleted after its release. The destructor waits for
// the worker, and code that looks up the store meanwhile finds null instead of blocking on the
// lock.
void EPGItemManager::destroySharedInstance() {
  EPGItemManager* p = nullptr;
  {
    std::lock_guard<std::mutex> g(singletonLock());
    p = singleton();
    singleton() = nullptr;
  }
  delete p;
}

void EPGItemManager::setSources(Sources s) {
  std::lock_guard<std::mutex> g(configLock());
  sources() = std::move(s);
}

void EPGItemManager::setHooksForTesting(Hooks h) {
  std::lock_guard<std::mutex> g(configLock());
  hooks() = std::move(h);
}

EPGItemManager::EPGItemManager() : core_(std::make_shared<Core>()) {
  auto& center = quarn::NotificationCenter::default_center();
  // Queued work holds the core weakly, so a block waiting in a queue does not keep the store's
  // data alive.
  std::weak_ptr<Core> weak = core_;
  // The programme on air now, asked on the main thread (the store may be made inside the
  // model's own calls).
  currentHooks().mainAsync([weak] { askEventInfo(weak); });
  // This observer captures the store itself, which is why the destructor removes the observers
  // before anything else.
  core_->observers.push_back(
      center.add_observer(kEpgNotification, nullptr, [this](const quarn::Notification&) { startFullReload(); }));
  // The tuner's guide-change event of a new connection comes as soon as its guide is
  // downloaded, which may be before Control has the channel list; such a reload finds no
  // channel to ask for. Once connected (the channel list set), every service's programmes are
  // asked again, so the guide fills at connection.
  core_->observers.push_back(
      center.add_observer(kControlDeviceNotification, nullptr, [this](const quarn::Notification& n) {
        const quarn::Dictionary* info = n.user_info.dictionary();
        const auto type = info ? info->find(kControlDeviceNotificationType) : quarn::Dictionary::const_iterator();
        // The test of info comes first: without a dictionary, `type` is a default-made iterator
        // that must not be compared with end().
        if (!info || type == info->end() || !type->second.string()) return;
        if (*type->second.string() == kControlDeviceConnected || *type->second.string() == kControlDeviceReconnected)
          startFullReload();
      }));
  // The programme on air belongs to the channel being left. Until the next programme update fills
  // the info again, isWatchingEpgItem answers false for every programme.
  core_->observers.push_back(
      center.add_observer(kWillSelectChannelNotification, nullptr, [weak](const quarn::Notification&) {
        currentHooks().mainAsync([weak] {
          if (auto core = weak.lock()) {
            std::lock_guard<std::mutex> g(core->eventInfoLock);
            core->eventInfo.reset();
          }
        });
      }));
  core_->observers.push_back(
      center.add_observer(kProgramUpdateWithServiceIdNotification, nullptr, [weak](const quarn::Notification&) {
        currentHooks().mainAsync([weak] { askEventInfo(weak); });
      }));
  // Empties the stored guide and the event info on the posting thread. The two locks are taken one
  // after the other and not nested, so they impose no lock order on other code.
  core_->observers.push_back(
      center.add_observer(kBriscaInitializedNotification, nullptr, [weak](const quarn::Notification&) {
        auto core = weak.lock();
        if (!core) return;
        {
          std::lock_guard<std::mutex> g(core->storeLock);
          core->store.clear();
        }
        std::lock_guard<std::mutex> g(core->eventInfoLock);
        core->eventInfo.reset();
      }));
  // Works on the programmes already stored and asks the tuner for nothing; the notification then
  // tells the views to read the guide again.
  core_->observers.push_back(center.add_observer(kFiveAMNotification, nullptr, [this](const quarn::Notification&) {
    reloadData();
    quarn::NotificationCenter::default_center().post(kEpgItemDidReloadNotification, this);
  }));
  // The saved guide shows before the tuner answers.
  Hooks h = currentHooks();
  // Parsing the saved guide happens off the main thread, and the notification goes back to it.
  // When nothing is saved, none is posted.
  h.background([weak, h, self = this] {
    auto core = weak.lock();
    if (!core || core->stopping.load()) return;
    if (!loadInto(*core)) return;
    h.mainAsync([weak, self] {
      if (weak.lock()) quarn::NotificationCenter::default_center().post(kEpgItemDidReloadNotification, self);
    });
  });
}

EPGItemManager::~EPGItemManager() {
  auto& center = quarn::NotificationCenter::default_center();
  // The order matters. With the observers gone no new reload is asked for, then `stopping` ends
  // the waits of a running one, then the worker is joined.
  for (auto id : core_->observers) center.remove_observer(id);
  core_->stopping.store(true);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(core_->workersLock);
    // The threads are moved out and joined without the lock, because the worker takes workersLock
    // to finish; joining under it would deadlock.
    workers.swap(core_->workers);
  }
  for (std::thread& t : workers) t.join();
}

// ---- queries ----

std::vector<EPGItemsRef> EPGItemManager::epgItems() const {
  // Copies the references and not the programmes, so callers can walk the list without the lock
  // while a reload changes the store.
  std::lock_guard<std::mutex> g(core_->storeLock);
  return core_->store;
}

int64_t EPGItemManager::currentDateIndex() const { return core_->currentDateIndex.load(); }
void EPGItemManager::setCurrentDateIndex(int64_t index) { core_->currentDateIndex.store(index); }

EPGDayListRef EPGItemManager::epgItemsWithOriginalNetworkId(uint16_t onid, uint16_t sid, size_t index) const {
  // Null when the service has no entry in the store, which callers must tell apart from an empty
  // day.
  EPGItemsRef e = core_->entry(onid, sid);
  return e ? e->epgItemsAtIndex(index) : nullptr;
}

namespace {
ChannelArray checkedChannels(int selector) {
  ChannelList& list = ChannelList::sharedInstance();
  // Here the waves are numbered 1 to 3 and any other value means all of them.
  // reloadEpgItemsWithBroadcastWaveIndex takes the types 2, 4 and 8 instead.
  switch (selector) {
    case 1: return list.checkedChannelListTR();
    case 2: return list.checkedChannelListBS();
    case 3: return list.checkedChannelListCS();
    default: return list.checkedChannelListALL();
  }
}
}  // namespace

EPGDayList EPGItemManager::epgItemsWithBroadcastWaveIndex(int selector, size_t index) const {
  EPGDayList out;
  // The days are joined in channel order, so the result is grouped by service and not sorted by
  // time. Services without a guide are skipped.
  for (const ChannelRef& c : checkedChannels(selector)) {
    if (EPGDayListRef day = epgItemsWithOriginalNetworkId(c->originalNetworkId(), c->serviceId(), index))
      out.insert(out.end(), day->begin(), day->end());
  }
  return out;
}

std::vector<EPGDayList> EPGItemManager::epgItemsWithGenre(uint8_t genre) const {
  // The result has one list per day, even for days without a match, so callers can index it by
  // day.
  std::vector<EPGDayList> out(kGuideDayCount);
  for (const EPGItemsRef& e : epgItems()) {
    for (int d = 0; d < kGuideDayCount; ++d) {
      if (EPGDayListRef day = e->epgItemsAtIndex(d)) {
        EPGDayList kept = filterByGenre(*day, genre);
        out[d].insert(out[d].end(), kept.begin(), kept.end());
      }
    }
  }
  return out;
}

EPGItemRef EPGItemManager::currentEpgItemWithOriginalNetworkId(uint16_t onid, uint16_t sid) const {
  EPGDayListRef day = epgItemsWithOriginalNetworkId(onid, sid, 0);
  if (!day) return nullptr;
  const double now = guideNow();
  for (const EPGItemRef& item : *day) {
    // The start must lie before now and the end may equal it. With programmes from 20:00 to 21:00
    // and from 21:00 to 22:00, the first one is still the answer at exactly 21:00:00 and the
    // second from just after.
    if (item->startTime() && item->startTime()->seconds < now && !(endOf(*item) < now)) return item;
  }
  return nullptr;
}

EPGItemRef EPGItemManager::currentEpgItemWithChannel(const Channel& channel) const {
  return currentEpgItemWithOriginalNetworkId(channel.originalNetworkId(), channel.serviceId());
}

EPGItemRef EPGItemManager::currentEpgItemWithBroadcastWaveIndex(int wave_index, uint16_t sid) const {
  // Found in a scope of its own because the query at the end takes storeLock again, and the lock
  // is not recursive. If several networks of the wave carry the service id, the first in store
  // order is taken.
  EPGItemsRef found;
  {
    std::lock_guard<std::mutex> g(core_->storeLock);
    for (const EPGItemsRef& e : core_->store) {
      if (e->serviceId() == sid && convertOriginalNetworkIdToBroadcastWaveIndex(e->originalNetworkId()) == wave_index) {
        found = e;
        break;
      }
    }
  }
  return found ? currentEpgItemWithOriginalNetworkId(found->originalNetworkId(), found->serviceId()) : nullptr;
}

EPGDayList EPGItemManager::currentEpgItemsWithBroadcastWaveIndex(int selector) const {
  EPGDayList out;
  for (const ChannelRef& c : checkedChannels(selector))
    if (EPGItemRef item = currentEpgItemWithChannel(*c)) out.push_back(item);
  return out;
}

EPGItemRef EPGItemManager::epgItemWithOriginalNetworkId(uint16_t onid, uint16_t sid, uint16_t eid) const {
  EPGItemsRef e = core_->entry(onid, sid);
  if (!e) return nullptr;
  // Searches all the days. Placeholders are passed over, since no event id was read for them and a
  // chance match would be wrong.
  for (int d = 0; d < kGuideDayCount; ++d) {
    EPGDayListRef day = e->epgItemsAtIndex(d);
    if (!day) continue;
    for (const EPGItemRef& item : *day)
      if (item->exist() && item->eventId() == eid) return item;
  }
  return nullptr;
}

bool EPGItemManager::isWatchingEpgItem(const EPGItemRef& item) const {
  if (!item) return false;
  std::optional<quarn::Dictionary> info;
  {
    std::lock_guard<std::mutex> g(core_->eventInfoLock);
    // Copied so that the lock is not held while the channel list is asked.
    info = core_->eventInfo;
  }
  ChannelRef channel = ChannelList::sharedInstance().currentChannel();
  if (!info || !channel) return false;
  // The event id counts only together with network and service, as different services may use the
  // same id. It is cut to 16 bits like the item's own, so an id delivered as -2 matches 65534.
  auto id = info->find(kProgramEventId);
  if (id == info->end() || !id->second.is_number()) return false;
  return channel->originalNetworkId() == item->originalNetworkId() && channel->serviceId() == item->serviceId() &&
         static_cast<uint16_t>(id->second.to_integer()) == item->eventId();
}

// ---- changing the store ----

void EPGItemManager::reloadEpgItemsWithBroadcastWaveIndex(int64_t type, uint16_t sid) {
  // Turns the channel's broadcast type into the index of the filtered list: 2 gives 1, 4 gives 2,
  // 8 gives 3, and any other type gives 0.
  const unsigned index = type == 2 ? 1 : type == 4 ? 2 : type == 8 ? 3 : 0;
  std::optional<ChannelArray> list = ChannelList::sharedInstance().filteredChannelListWithIndex(index);
  if (!list) return;
  ChannelRef channel;
  for (const ChannelRef& c : *list)
    if (c->serviceId() == sid) {
      channel = c;
      break;
    }
  if (!channel) return;
  Sources src = currentSources();
  if (!src.programList) return;
  std::optional<EPGDayList> programmes = src.programList(channel->originalNetworkId(), sid);
  // No answer from the source leaves the stored guide of the service as it is; the old entry is
  // removed only when a new one is ready.
  if (!programmes) return;
  EPGItemsRef made = EPGItems::epgItemsWithOriginalNetworkId(channel->originalNetworkId(), sid, *programmes);
  if (!made) return;
  // Removal and insertion share one lock, so no reader sees the service missing in between. The
  // new entry goes to the end, so the store's order changes with each reload.
  std::lock_guard<std::mutex> g(core_->storeLock);
  for (auto it = core_->store.begin(); it != core_->store.end(); ++it) {
    if ((*it)->originalNetworkId() == made->originalNetworkId() && (*it)->serviceId() == made->serviceId()) {
      core_->store.erase(it);
      // erase() invalidates the iterator, so the loop must end here.
      break;
    }
  }
  core_->store.push_back(std::move(made));
}

void EPGItemManager::reloadData() {
  // Walks a copy of the list, so storeLock is free while the entries do their work.
  for (const EPGItemsRef& e : epgItems()) e->reloadData();
}

void EPGItemManager::startFullReload() {
  std::lock_guard<std::mutex> g(core_->workersLock);
  // Tested under workersLock, the lock the destructor takes to collect the threads after setting
  // `stopping`. A worker is thus either collected and joined, or not started.
  if (core_->stopping.load()) return;
  // Asks made while a reload runs become one more reload after it: each reload reads every
  // service afresh, so one catches up with all of them.
  if (core_->running > 0) {
    core_->again = true;
    return;
  }
  core_->running = 1;
  // The previous worker has finished its reloads (it cleared `running`); it is joined here.
  for (std::thread& t : core_->workers)
    if (t.joinable()) t.join();
  core_->workers.clear();
  // The loop lets one thread serve the follow-up reload too. Three asks during a running reload
  // set `again` three times and cause a single further reload.
  core_->workers.emplace_back([this] {
    std::shared_ptr<Core> core = core_;
    for (;;) {
      fullReload();
      // `again` is read and `running` cleared under one lock. An ask from startFullReload either
      // sets the flag before this test or finds `running` at 0 and starts a new worker, so none is
      // lost.
      std::lock_guard<std::mutex> g(core->workersLock);
      if (core->again && !core->stopping.load()) {
        core->again = false;
        continue;
      }
      core->again = false;
      core->running = 0;
      core->workersChanged.notify_all();
      return;
    }
  });
}

void EPGItemManager::fullReload() {
  std::shared_ptr<Core> core = core_;
  {
    std::lock_guard<std::mutex> run(core->reloadLock);
    const Hooks h = currentHooks();
    ChannelArray channels;
    // The channel list is read on the main thread. If the store is stopping the work is dropped,
    // `channels` stays empty and the loop below does nothing.
    bool live = core->onMainAndWait(h, [&] { channels = ChannelList::sharedInstance().filteredChannelListALL(); });
    int count = 0;
    for (const ChannelRef& c : channels) {
      if (!live || core->stopping.load()) break;
      const int64_t type = c->broadcastType();
      const uint16_t sid = c->serviceId();
      // Each service is a separate visit to the main thread, so other events get their turn
      // between two services.
      live = core->onMainAndWait(h, [&] {
        reloadEpgItemsWithBroadcastWaveIndex(type, sid);
        // Asked again for every service. Each ask replaces the delayed save before it, so services
        // arriving in quick succession end in one save.
        saveEpgItemsIfIdle();
      });
      // Lets the views show the guide while it fills. With 25 services this is posted after the
      // 10th and the 20th, and the final notification follows at the end.
      if (++count % 10 == 0) {
        std::weak_ptr<Core> weak = core;
        h.mainAsync([weak, self = this] {
          if (weak.lock())
            quarn::NotificationCenter::default_center().post(kEpgTableVeiewReloadNotification, self);
        });
      }
      // The pause keeps the main thread responsive; a stopping store cuts it short.
      const auto until = std::chrono::steady_clock::now() + h.servicePause;
      // Sleeps in steps of at most 20 ms, so a long pause does not delay the destructor's join.
      while (!core->stopping.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    // Waits for the post to be made before returning, so `running` goes back to 0 after the final
    // notification and not before it. An interrupted reload posts none.
    if (live && !core->stopping.load())
      core->onMainAndWait(h, [self = this] {
        quarn::NotificationCenter::default_center().post(kEpgItemDidReloadNotification, self);
      });
  }
}

bool EPGItemManager::waitForReloads(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> g(core_->workersLock);
      if (core_->running == 0) return true;
    }
    // The worker needs the main thread for each service, so this runs the main loop instead of
    // blocking. It belongs on the main thread.
    quarn::RunLoop::main().run_once(5);
  }
  // One last look after the limit, for a reload that ended during the final turn of the loop.
  std::lock_guard<std::mutex> g(core_->workersLock);
  return core_->running == 0;
}

// ---- saving and loading ----

void EPGItemManager::saveEpgItemsIfIdle() {
  // Each call takes a new number. Calls at 0, 2 and 4 seconds get 1, 2 and 3; the timers at 10 and
  // 12 seconds find 3 and leave, and the one at 14 seconds saves.
  const uint64_t generation = ++core_->saveGeneration;
  if (core_->saving.load()) return;
  std::weak_ptr<Core> weak = core_;
  currentHooks().mainAfter(std::chrono::seconds(10), [weak, generation, self = this] {
    auto core = weak.lock();
    if (!core || core->saveGeneration.load() != generation) return;  // superseded
    self->saveEpgItems();
  });
}

void EPGItemManager::saveEpgItems() {
  if (core_->saving.load()) return;
  std::shared_ptr<Core> core = core_;
  // Captures the core and not the store, so a save in progress can finish after the store is
  // destroyed.
  currentHooks().background([core] {
    bool expected = false;
    // Two jobs can both pass the test above before either of them runs. The exchange lets one
    // through and the other leaves.
    if (!core->saving.compare_exchange_strong(expected, true)) return;
    std::vector<EPGItemsRef> copy;
    {
      std::lock_guard<std::mutex> g(core->storeLock);
      // Copies the references quickly under the lock; the slow encoding below runs without it.
      copy = core->store;
    }
    quarn::Array blobs;
    for (const EPGItemsRef& e : copy) {
      const std::string json = quarn::to_json(e->encodeWithCoder());
      // One blob of JSON bytes per service, the form loadInto reads back. A damaged blob thus
      // costs one service and not the whole guide.
      blobs.push_back(quarn::Data(json.begin(), json.end()));
    }
    quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
    defaults.set(kEpgItemsDefaultsKey, std::move(blobs));
    defaults.synchronize();
    core->saving.store(false);
  });
}

// Loads on the calling thread and posts nothing, unlike the load in the constructor.
bool EPGItemManager::loadEpgItems() { return loadInto(*core_); }

// ---- the free functions ----

EPGDayList filterByGenre(const EPGDayList& items, uint8_t genre) {
  // With kNoGenre the list comes back whole, including programmes that have ended; a real genre
  // drops those.
  if (genre == kNoGenre) return items;
  const double now = guideNow();
  EPGDayList out;
  for (const EPGItemRef& item : items)
    if (!hasEnded(*item, now) && item->genre() == genre) out.push_back(item);
  return out;
}

EPGDayList filterByWord(const EPGDayList& items, const std::optional<std::string>& word) {
  // No word means no filter, and then ended programmes stay in the list as well.
  if (!word || word->empty()) return items;
  const std::string key = prepared(*word);
  const double now = guideNow();
  EPGDayList out;
  for (const EPGItemRef& item : items) {
    if (hasEnded(*item, now)) continue;
    // For a shared item these getters answer with the texts of the referenced event. The genre
    // names are searched too, so a word can match a programme whose title does not contain it.
    const std::optional<std::string> texts[] = {item->eventName(), item->eventDescription(),
                                                mainGenreString(item->genre()), subGenreString(item->genre(), 0)};
    for (const auto& t : texts) {
      if (t && prepared(*t).find(key) != std::string::npos) {
        out.push_back(item);
        // One match is enough; going on would add the programme once for every matching text.
        break;
      }
    }
  }
  return out;
}

// Negative when a comes first, 0 when all keys are equal. Start decides, then end, wave,
// three-digit number and branch number, so programmes with the same times line up by channel. A
// missing channel counts as number 0.
int epgCompare(const EPGItem& a, const EPGItem& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  const double sa = a.startTime() ? a.startTime()->seconds : -INFINITY;
  const double sb = b.startTime() ? b.startTime()->seconds : -INFINITY;
  if (int c = cmp(sa, sb)) return c;
  if (int c = cmp(endOf(a), endOf(b))) return c;
  if (int c = cmp(a.broadcastWaveIndex(), b.broadcastWaveIndex())) return c;
  ChannelRef ca = a.channel();
  ChannelRef cb = b.channel();
  if (int c = cmp(ca ? ca->threeDigitNumbr() : 0, cb ? cb->threeDigitNumbr() : 0)) return c;
  return cmp(ca ? ca->branchNumber() : 0, cb ? cb->branchNumber() : 0);
}

// ---- what the model and the recordings reach ----

namespace {

// The store when it has been made, else null: a look-up makes no store (the launch makes it, and
// a program without it, a test of the model, starts no loading worker by asking).
EPGItemManager* existingStore() {
  std::lock_guard<std::mutex> g(singletonLock());
  return singleton();
}

}  // namespace

EPGItemRef guideItemWithOriginalNetworkId(uint16_t onid, uint16_t sid, uint16_t eid) {
  EPGItemManager* store = existingStore();
  // Before the store exists the answer is null. EPGItem::sharedEpgItem does not remember a null,
  // so a shared item asked too early finds its event later.
  return store ? store->epgItemWithOriginalNetworkId(onid, sid, eid) : nullptr;
}

EPGItemRef guideCurrentItemWithOriginalNetworkId(uint16_t onid, uint16_t sid) {
  return EPGItemManager::sharedInstance().currentEpgItemWithOriginalNetworkId(onid, sid);
}

EPGDayListRef guideDayListWithOriginalNetworkId(uint16_t onid, uint16_t sid, size_t index) {
  EPGItemManager* store = existingStore();
  return store ? store->epgItemsWithOriginalNetworkId(onid, sid, index) : nullptr;
}

EPGDayList guideCurrentItemsWithBroadcastWaveIndex(int selector) {
  EPGItemManager* store = existingStore();
  return store ? store->currentEpgItemsWithBroadcastWaveIndex(selector) : EPGDayList{};
}

EPGDayList guideItemsWithBroadcastWaveIndex(int selector, size_t index) {
  EPGItemManager* store = existingStore();
  return store ? store->epgItemsWithBroadcastWaveIndex(selector, index) : EPGDayList{};
}

std::vector<EPGDayList> guideItemsWithGenre(uint8_t genre) {
  EPGItemManager* store = existingStore();
  // Without a store the outer list itself is empty, whereas the store answers one list per day.
  // Callers must check the size before they index by day.
  return store ? store->epgItemsWithGenre(genre) : std::vector<EPGDayList>{};
}

// Called for its effect: the constructor subscribes to the notifications and starts loading the
// saved guide.
void makeGuideStore() { EPGItemManager::sharedInstance(); }

void setGuideStoreSources(
    std::function<std::optional<EPGDayList>(uint16_t original_network_id, uint16_t service_id)> programList,
    std::function<std::optional<quarn::Dictionary>()> eventInfo) {
  // The sources are stored outside the guide store, so this may run before makeGuideStore. A store
  // that already exists uses them from its next request on.
  EPGItemManager::Sources sources;
  sources.programList = std::move(programList);
  sources.eventInfo = std::move(eventInfo);
  EPGItemManager::setSources(std::move(sources));
}

}  // namespace mirsk
