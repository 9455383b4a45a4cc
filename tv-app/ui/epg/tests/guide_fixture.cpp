/*
 * Runs the guide's store on the test's own thread and clock. SetUp replaces the store's hooks with
 * lambdas that only queue work, and its programme source with a lookup in the test's map. The test
 * then calls drain for work that is due at once, or advance to move the clock through delayed
 * work. The clock, both queues and the posted notifications share one mutex that is not recursive,
 * so queued work has to run with it released. TearDown takes the lambdas out again because they
 * hold a pointer to the fixture.
 */
#include "tv-app/ui/epg/tests/guide_fixture.h"

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/shell/ui_utility.h"

namespace guide_test {

namespace {
// Counts days from 1970-01-01 in the Gregorian calendar, with years starting in March so that a
// leap day falls at the end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080; 4 * 146097 + 135080 - 719468 gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

double jst(int year, int month, int day, int hour, int minute, int second) {
  // Japan is nine hours ahead of UTC and has no daylight saving, so 09:00 on 1970-01-01 gives 0.
  return static_cast<double>(days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - 9 * 3600);
}

quarn::Dictionary info(const Programme& p) {
  quarn::Array genres;
  for (int g : p.genres) genres.push_back(g);
  return quarn::Dictionary{{"startTime", quarn::Date{p.start}},
                           {"duration", p.duration},
                           {"exist", true},
                           {"eventId", static_cast<int64_t>(p.eventId)},
                           {"share", false},
                           {"eventName", p.name},
                           {"eventDescription", "説明"},
                           {"genres", genres},
                           {"rating", 0},
                           {"ca_pay_service", 0},
                           {"ca_available", 1},
                           {"originalNetworkId", static_cast<int64_t>(p.onid)},
                           {"serviceId", static_cast<int64_t>(p.sid)}};
}

mirsk::EPGItemRef item(const Programme& p) { return mirsk::EPGItem::epgItemWithInfo(info(p)); }

// A null day list gives an empty vector, the same as a list without items.
std::vector<Span> spans(const mirsk::EPGDayListRef& day) {
  std::vector<Span> out;
  if (!day) return out;
  for (const auto& i : *day) out.push_back({i->startTime()->seconds, i->duration(), i->exist()});
  return out;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print a Span when an
// expectation fails.
void PrintTo(const Span& s, std::ostream* os) {
  *os << (s.exist ? "programme " : "filler ") << mirsk::japanDateFormat(s.start, "M/d HH:mm:ss") << " for "
      << s.duration << " s";
}

mirsk::ChannelRef channel(uint16_t onid, uint16_t sid, uint16_t three_digit, const std::string& name) {
  return mirsk::Channel::channelWithInfo(quarn::Dictionary{{"originalNetworkId", static_cast<int64_t>(onid)},
                                                           {"transportStreamId", 0x7FE0},
                                                           {"serviceId", static_cast<int64_t>(sid)},
                                                           {"serviceType", 1},
                                                           {"threeDigitNumbr", static_cast<int64_t>(three_digit)},
                                                           {"serviceName", name},
                                                           {"checked", true}});
}

void Guide::SetUp() {
  // The store's workers go before the defaults they read.
  mirsk::EPGItemManager::destroySharedInstance();
  quarn::UserDefaults::reset_standard();
  mirsk::ChannelList::sharedInstance().reset();
  setNow(jst(2026, 12, 16, 12));
  mirsk::setGuideNowForTesting([this] { return now(); });
  mirsk::EPGItemManager::Hooks hooks;
  hooks.mainAsync = [this](std::function<void()> f) {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(f));
  };
  // Background work joins the same queue as main-thread hops, so drain runs both in the order they
  // were queued.
  hooks.background = hooks.mainAsync;
  hooks.mainAfter = [this](std::chrono::milliseconds d, std::function<void()> f) {
    std::lock_guard<std::mutex> g(lock_);
    // Reads now_ directly because now() would lock the mutex already held here. The due time is
    // fixed at queueing: 500 ms asked for at t is due at t + 0.5.
    delayed_.push_back({now_ + d.count() / 1000.0, std::move(f)});
  };
  hooks.servicePause = std::chrono::milliseconds(0);
  mirsk::EPGItemManager::setHooksForTesting(hooks);
  mirsk::EPGItemManager::Sources sources;
  // The map is read on each call, so a test can fill it after SetUp. A service without an entry
  // answers nullopt, while one with an empty vector answers an empty list.
  sources.programList = [this](uint16_t onid, uint16_t sid) -> std::optional<mirsk::EPGDayList> {
    auto it = programmes.find({onid, sid});
    if (it == programmes.end()) return std::nullopt;
    mirsk::EPGDayList out;
    for (const Programme& p : it->second) out.push_back(item(p));
    return out;
  };
  mirsk::EPGItemManager::setSources(sources);
  auto& center = quarn::NotificationCenter::default_center();
  for (const char* name : {mirsk::kEpgItemDidReloadNotification, mirsk::kEpgTableVeiewReloadNotification})
    observers_.push_back(center.add_observer(name, nullptr, [this](const quarn::Notification& n) {
      std::lock_guard<std::mutex> g(lock_);
      posted.emplace_back(n.name, n.sender);
    }));
}

void Guide::TearDown() {
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
  mirsk::EPGItemManager::destroySharedInstance();
  mirsk::EPGItemManager::setHooksForTesting({});
  mirsk::EPGItemManager::setSources({});
  mirsk::setGuideNowForTesting({});
  mirsk::ChannelList::sharedInstance().reset();
}

void Guide::setNow(double t) {
  std::lock_guard<std::mutex> g(lock_);
  now_ = t;
}

double Guide::now() const {
  std::lock_guard<std::mutex> g(lock_);
  return now_;
}

void Guide::setChannels(std::vector<mirsk::ChannelRef> channels) {
  mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray(channels.begin(), channels.end()));
}

// Work that queues more work is handled in the same call, so work that always requeues itself
// would never let this return.
void Guide::drain() {
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (queue_.empty()) return;
      f = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called after the lock is released, since the work may queue more or read the clock, and both
    // take the lock.
    f();
  }
}

void Guide::advance(double seconds) {
  // The end is fixed before anything runs. Work that reschedules itself every 3 s runs at 3, 6 and
  // 9 in advance(10), and the clock stops at 10.
  const double until = now() + seconds;
  for (;;) {
    drain();
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto next = delayed_.end();
      // Picks the earliest due entry; the strict comparison lets the one queued first win a tie.
      for (auto it = delayed_.begin(); it != delayed_.end(); ++it)
        if (it->at <= until && (next == delayed_.end() || it->at < next->at)) next = it;
      if (next == delayed_.end()) break;
      // Work already overdue, for example after setNow jumped ahead, runs at the current time and
      // doesn't turn the clock back.
      now_ = std::max(now_, next->at);
      f = std::move(next->work);
      delayed_.erase(next);
    }
    f();
  }
  setNow(until);
  drain();
}

size_t Guide::count(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (const auto& p : posted) n += p.first == name;
  return n;
}

}  // namespace guide_test
