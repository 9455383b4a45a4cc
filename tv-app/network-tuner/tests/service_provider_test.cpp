// The network tuner's service provider: its event queue and thread (dispatch of evented state
// variables, flush, termination, follow-ups into a full queue), the refreshes and events it
// raises against a scripted media server on loopback (tuner state, viewed channel, schedules,
// scans with busy answers and progress), and its record conversions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/network-tuner/guide/epg_store.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"
#include "tv-app/network-tuner/tests/scripted_device.h"

namespace {

using quarn::testing::wait_for;
using Queued = std::tuple<int32_t, std::string, uint32_t>;
using namespace nt_testing;

// A provider whose event thread records the messages it takes instead of acting on them.
class Recording {
 public:
  // The hook is set before anything is queued. It runs on the provider's event thread while the
  // test reads the list from its own, hence the lock; returning true marks the message as taken,
  // so the provider does no work for it.
  Recording() {
    p.setMessageHook([this](const ServiceEventObserver::ServiceEvent& e) {
      {
        std::lock_guard<std::mutex> g(lock_);
        seen_.emplace_back(e.type, e.text, e.value1);
      }
      // Called after the lock is released, so a callback that sleeps or queues more messages does
      // not block seen().
      if (onEvent) onEvent(p, e);
      return true;
    });
  }
  // Ends the event thread while the hook's data still exists: seen_ and lock_ are declared after p
  // and so are destroyed before it.
  ~Recording() { p.stopDmsCache(); }
  std::vector<Queued> seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  // Set before the first message.
  std::function<void(ServiceEventObserver&, const ServiceEventObserver::ServiceEvent&)> onEvent;
  ServiceEventObserver p;

 private:
  std::mutex lock_;
  std::vector<Queued> seen_;
};

TEST(ProviderQueue, ContainerUpdateIdsArePairedAndBounded) {
  // 127 characters is the longest text that is kept, 128 the shortest that is dropped; the table
  // uses both as an id and the longer one as an update id.
  const std::string id127(127, '7'), id128(128, '8');
  struct Case {
    std::string value;
    std::vector<Queued> queued;
  } cases[] = {
      {"20,17,33,5", {{2, "20", 17}, {2, "33", 5}}},
      {"20,17,33", {{2, "20", 17}}},
      {"", {}},
      {id127 + ",9", {{2, id127, 9}}},
      // An id or an update id past 127 characters drops its own pair only.
      {"20,17," + id128 + ",3,33,5", {{2, "20", 17}, {2, "33", 5}}},
      {"20," + id128 + ",33,5", {{2, "33", 5}}},
  };
  for (const Case& c : cases) {
    Recording r;
    r.p.changedStateVariable(kCds.c_str(), "ContainerUpdateIDs", c.value);
    // The messages are recorded on the event thread, so the list can be compared only after the
    // flush.
    r.p.flush();
    EXPECT_EQ(r.seen(), c.queued) << c.value.substr(0, 40);
  }
}

// The name of the variable is not enough: the service id has to match in full. The id ending in
// "X_ScheduledRecording2" and a StateChange of the content directory are both ignored, which
// leaves "c" and the resubscription (type 100).
TEST(ProviderQueue, OnlyContainerUpdatesAndScheduleStateChangesQueue) {
  Recording r;
  ServiceEventObserver& p = r.p;
  p.changedStateVariable(kCds.c_str(), "SystemUpdateID", "12");
  p.changedStateVariable("urn:other:serviceId:X_ScheduledRecording2", "StateChange", "a");
  p.changedStateVariable(kCds.c_str(), "StateChange", "b");
  p.changedStateVariable(kXsrs.c_str(), "StateChange", "c");
  p.registerResubscribe();
  p.flush();
  EXPECT_EQ(r.seen(), (std::vector<Queued>{{4, "c", 0}, {100, "", 0}}));
}

TEST(ProviderQueue, StartDmsCacheQueuesTheInitialRefreshesInOrder) {
  Recording r;
  ServiceEventObserver& p = r.p;
  EXPECT_EQ(p.startDmsCache("uuid:x"), 0u);
  p.flush();
  // The order is part of the contract. Containers 33 and 32 come first, then the channel lists
  // (type 30) and guides (type 20) of containers 10 to 12, then the schedules (type 4), and
  // container 30 last.
  EXPECT_EQ(r.seen(), (std::vector<Queued>{{2, "33", 0},
                                           {2, "32", 0},
                                           {30, "", 10},
                                           {30, "", 11},
                                           {30, "", 12},
                                           {20, "", 10},
                                           {20, "", 11},
                                           {20, "", 12},
                                           {4, "StateChange", 0},
                                           {2, "30", 0}}));
}

TEST(ProviderQueue, FlushWaitsForEverythingQueuedBefore) {
  Recording r;
  ServiceEventObserver& p = r.p;
  std::atomic<int> handled{0};
  // Ten messages of 20 ms each take about 200 ms, so a flush that returned early would find fewer
  // than ten handled.
  r.onEvent = [&](ServiceEventObserver&, const ServiceEventObserver::ServiceEvent&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++handled;
  };
  for (int i = 0; i < 10; ++i) p.sendTo(2, "20", uint32_t(i));
  p.flush();
  EXPECT_EQ(handled.load(), 10);
}

TEST(ProviderQueue, AfterPrepareTerminateTheThreadEndsBeforeTheNextMessage) {
  Recording r;
  ServiceEventObserver& p = r.p;
  p.prepareTerminate();
  p.registerResubscribe();
  // The thread ends in its own time, so its state is polled. The message queued after
  // prepareTerminate() must not be seen, neither now nor after the flush.
  ASSERT_TRUE(wait_for([&] { return !p.isRunning(); }));
  EXPECT_TRUE(r.seen().empty());
  // No queue any more: the flush returns at once and later messages are dropped.
  p.flush();
  p.registerResubscribe();
  EXPECT_TRUE(r.seen().empty());
}

// The follow-ups are sent from the event thread itself, which is also the thread that empties the
// queue. If sending waited for a free slot there, the thread would wait for itself forever.
TEST(ProviderQueue, FollowUpsIntoTheFullQueueAreDroppedNotAwaited) {
  Recording r;
  ServiceEventObserver& p = r.p;
  std::atomic<bool> done{false};
  r.onEvent = [&done](ServiceEventObserver& self, const ServiceEventObserver::ServiceEvent& e) {
    if (e.type != 2) return;
    // 200 is more than the queue holds. The first kQueueSlots of them (values 0 to kQueueSlots -
    // 1) fit and the rest are lost, so the list below has the first message plus kQueueSlots
    // entries, and its last value is kQueueSlots - 1.
    for (int i = 0; i < 200; ++i) self.sendTo(30, nullptr, uint32_t(i));
    done = true;
  };
  p.sendTo(2, "33", 0);
  ASSERT_TRUE(wait_for([&] { return done.load(); }));
  p.flush();
  const auto seen = r.seen();
  ASSERT_EQ(seen.size(), 1u + ServiceEventObserver::kQueueSlots);
  EXPECT_EQ(std::get<2>(seen.back()), uint32_t(ServiceEventObserver::kQueueSlots - 1));
}

TEST(ProviderQueue, StopDmsCacheThenDestructionEndsOnce) {
  auto p = std::make_unique<ServiceEventObserver>();
  EXPECT_TRUE(p->isRunning());
  p->stopDmsCache();
  EXPECT_FALSE(p->isRunning());
  // With the thread gone nothing could answer this flush, so it has to return by itself.
  p->flush();
  p.reset();  // term again: no second join, no second release
}

std::string progressItem(const char* type, const char* state, int current, int total) {
  return "<item id=\"p" + std::string(type) + "\"><upnp:class>object.item.textItem.progressInfo"
         "</upnp:class><bz:progressType>" + type + "</bz:progressType><bz:progressState>" +
         state + "</bz:progressState><bz:progressCurrent>" + std::to_string(current) +
         "</bz:progressCurrent><bz:progressTotal>" + std::to_string(total) +
         "</bz:progressTotal></item>";
}

// A BS channel as the server lists it. The service id and the present event are parameters because
// the tests look a channel up by the first and detect a programme change by the second.
std::string bsChannel(const std::string& id, const char* serviceId, const char* present) {
  return "<item id=\"" + id + "\" parentID=\"11\"><dc:title>BS</dc:title>"
         "<upnp:channelName>BS one</upnp:channelName><upnp:channelNr>1010</upnp:channelNr>"
         "<bz:networkID>0x0004</bz:networkID><bz:serviceID>" + serviceId +
         "</bz:serviceID><bz:frequency>1049</bz:frequency><bz:presentEventID>" + present +
         "</bz:presentEventID></item>";
}

// Collects what the provider raises. The callback is static and gets the object back through its
// first argument, the pointer given to setObserver(); it may run on the provider's thread, so the
// list is locked.
struct Events {
  std::mutex lock;
  std::vector<_ServiceProviderEventArg> list;
  static void record(void* self, _ServiceProviderEventArg a) {
    auto* e = static_cast<Events*>(self);
    std::lock_guard<std::mutex> g(e->lock);
    e->list.push_back(std::move(a));
  }
  // (type, sub-type, p0, p1, p2) of each event so far, then cleared.
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>> take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>> out;
    for (const auto& a : list) out.emplace_back(a.type, a.subType, a.param[0], a.param[1], a.param[2]);
    // The tuples leave out the text and the codes, so the full events of the latest take() are
    // kept here. The next take() overwrites them, even when it finds nothing.
    last = list;
    list.clear();
    return out;
  }
  std::vector<_ServiceProviderEventArg> last;
};
using E = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

class Provider : public ::testing::Test {
 protected:
  // The model name has to be accepted before the finder reads the description, and the device has
  // to be known before its variables can be subscribed by its UDN. The observer is set last and
  // gets the finder for its actions.
  void SetUp() override {
    finder_ = std::make_shared<DevFinder>();
    finder_->addValidModelName("NTX-M100");
    ASSERT_EQ(finder_->initialize(nullptr, nullptr, "127.0.0.1", 0, false), 0);
    ASSERT_EQ(finder_->setDeviceLocation((device_.base() + "/description.xml").c_str()), 0);
    ASSERT_EQ(finder_->subscribeStateVariables(&provider_, "uuid:provider", nullptr), 0);
    provider_.setObserver(&events_, &Events::record, finder_, true, 0);
  }
  void TearDown() override {
    // The provider's thread sends actions through the finder, so it is stopped before the finder
    // finishes.
    provider_.stopDmsCache();
    finder_->finish();
  }
  // Plays the server's event for one container and waits until the provider has handled it, so
  // cache and events can be checked straight after the call.
  void containerEvent(const char* id, uint32_t update) {
    provider_.changedStateVariable(kCds.c_str(), "ContainerUpdateIDs",
                                   std::string(id) + "," + std::to_string(update));
    provider_.flush();
  }
  std::string unitUpdateId(int container) {
    BzChannelGroupUnit* u = provider_.cache().channelUnit(container);
    Lock l(u->lock);
    return u->updateId;
  }

  // Declared first and so destroyed last, after the provider and the finder that talk to it.
  Device device_;
  std::shared_ptr<DevFinder> finder_;
  Events events_;
  ServiceEventObserver provider_;
};

// Several codes may share a result, such as E200 and E235, or F008 and F00D. A code outside the
// table, like E236 or F00E, gives 0, which the tuner-state refresh treats as nothing to report.
TEST(ProviderEvents, StateCodesMapByTheTable) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x8002E200, 0xE200}, {0x8002E235, 0xE200}, {0x8002E210, 0xE201}, {0x8002E232, 0xE203},
      {0x8002E236, 0},      {0x8002F000, 0x0010}, {0x8002F006, 0xEC02}, {0x8002F008, 0xECFF},
      {0x8002F00D, 0xECFF}, {0x8002F00E, 0},      {0x8002F032, 0xEC23}, {0, 0}};
  for (const auto& [code, mapped] : cases)
    EXPECT_EQ(ServiceEventObserver::mapStateCode(code), mapped) << std::hex << code;
}

// The guide refresh sets the content loader's tunnel flag from the device finder's binding
// before it queues the three downloads: a provider observed as local whose finder now runs
// through the tunnel fetches through the tunnel from then on.
TEST(ProviderGuideRefresh, TakesTheTunnelFlagFromTheDeviceFinder) {
  for (const bool viaTunnel : {true, false}) {
    SCOPED_TRACE(viaTunnel ? "finder through the tunnel" : "finder direct");
    auto finder = std::make_shared<DevFinder>();
    ASSERT_EQ(finder->initialize(nullptr, nullptr, "127.0.0.1", 0, viaTunnel), 0);
    Events events;
    {
      Recording r;
      // The provider is told the opposite of what the finder uses, so the loader starts with the
      // wrong flag. The flag that is right after updateEpgCache() can therefore only have come
      // from the finder.
      r.p.setObserver(&events, &Events::record, finder, viaTunnel, 0);
      EXPECT_EQ(r.p.contentLoader().isViaTunnel(), !viaTunnel);
      EXPECT_EQ(r.p.updateEpgCache(), 0u);
      EXPECT_EQ(r.p.contentLoader().isViaTunnel(), viaTunnel);
      r.p.flush();
      EXPECT_EQ(r.seen(), (std::vector<Queued>{{20, "", 10}, {20, "", 11}, {20, "", 12}}));
    }
    // Called after the inner block, when the provider that holds this finder has stopped its
    // thread.
    finder->finish();
  }
}

TEST_F(Provider, TunerStateContainerRaisesErrorCodesAndTheAutomaticMessage) {
  const std::string state = didl(
      "<item id=\"s\"><upnp:class>object.item.textItem.tunerState</upnp:class>"
      "<bz:stateCode>8002E210</bz:stateCode><bz:stateCode>8002E236</bz:stateCode>"
      "<bz:stateCode>8002F000</bz:stateCode></item>"
      "<item id=\"m\"><upnp:class>object.item.textItem.autoMessage</upnp:class>"
      "<dc:description>notice</dc:description><bz:display>ERASABLE_DISPLEY</bz:display>"
      "<bz:horizontalPosition>RIGHT</bz:horizontalPosition>"
      "<bz:verticalPosition>MIDDLE</bz:verticalPosition></item>");
  device_.script([&](const std::string& a, const std::string& body) {
    return a == "Browse" && field(body, "ObjectID") == "33" ? browseReply(state, 2, 2, "7")
                                                            : Reply{};
  });
  containerEvent("33", 7);
  // The first event counts 2 codes though the item lists 3: 8002E236 maps to 0 and is left out.
  // The second event is the message, with its display mode and position as numbers.
  EXPECT_EQ(events_.take(), (std::vector<E>{{6, 0, 2, 0, 0}, {4, 7, 2, 3, 6}}));
  EXPECT_EQ(events_.last[0].codes, (std::vector<uint32_t>{0xE201, 0x0010}));
  EXPECT_EQ(events_.last[1].text, "notice");
  // The same update id again: the cache keeps its content and nothing is raised.
  containerEvent("33", 7);
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(Provider, ViewedChannelRefreshesOnItsOwnContainerOnly) {
  // Fills the BS list first, since updateViewChannel() looks the service up in the cache: it asks
  // for 101, which is the 0x0065 of this item.
  ASSERT_EQ(provider_.updateDmsCache(kCdsBs, didl(bsChannel("0B01", "0x0065", "0x0100")).c_str(),
                                     "1", 1, false),
            0u);
  // The script reads this text through a reference, so assigning a new event id later changes the
  // server's answers without a new script, which would also clear the recorded calls.
  std::string present = "0x0100";
  device_.script([&](const std::string& a, const std::string& body) {
    const std::string object = field(body, "ObjectID");
    if (a != "Browse") return Reply{};
    if (object == "0B01") return browseReply(didl(bsChannel("0B01", "0x0065", present.c_str())), 1, 1, "1");
    if (object == "SHOWSHAREDEVENT/11") return browseReply(didl(bsChannel("0B01", "0x0065", present.c_str())), 1, 1, "2");
    return Reply{};
  });
  EXPECT_EQ(provider_.updateViewChannel(DMXParam::kWaveBs, 101), 0u);
  provider_.flush();
  // The fourth number tells the two causes apart: 1 for a channel chosen by the caller, 2 further
  // down for a programme that changed on the server.
  EXPECT_EQ(events_.take(), (std::vector<E>{{1, 0, 0, 1, 0}}));
  CProgram program;
  ASSERT_EQ(provider_.getProgram(&program), 0u);
  EXPECT_EQ(program.program.eventId, 0x100);
  // The item names no following event, which is reported as -1 and not as event 0.
  EXPECT_EQ(program.followingEventId, -1);

  containerEvent("10", 3);  // not the viewed channel's wave
  EXPECT_TRUE(events_.take().empty());
  containerEvent("11", 3);  // unchanged item: the list event only
  EXPECT_EQ(events_.take(), (std::vector<E>{{9, 0, 0, 2, 0}}));
  // The stored id is the one from the browse answer ("2"), not the 3 that came with the event.
  EXPECT_EQ(unitUpdateId(kCdsBs), "2");
  present = "0x0101";
  containerEvent("11", 4);
  EXPECT_EQ(events_.take(), (std::vector<E>{{9, 0, 0, 2, 0}, {1, 0, 0, 2, 0}}));
  ASSERT_EQ(provider_.getProgram(&program), 0u);
  EXPECT_EQ(program.program.eventId, 0x101);

  // A service id no item carries: nothing viewed, the refresh finds nothing to store.
  EXPECT_EQ(provider_.updateViewChannel(DMXParam::kWaveBs, 999), 0u);
  provider_.flush();
  EXPECT_TRUE(events_.take().empty());
  // The earlier programme must not stay behind: after a failed choice there is no viewed channel,
  // although updateViewChannel() itself returned 0.
  EXPECT_EQ(provider_.getProgram(&program), ServiceEventObserver::kNotCached);
}


TEST_F(Provider, RecordingContainersGoToTheContentFinder) {
  device_.script([](const std::string& a, const std::string&) {
    return a == "Browse" ? browseReply(didl(""), 0, 0, "1") : Reply{};
  });
  // Without a finder recording events are dropped.
  containerEvent("20", 5);
  EXPECT_TRUE(device_.calls("Browse").empty());

  provider_.changeMultiDirRecMode(true, false);
  // The finder is flushed before the event queue: a second flush sees what the queue handed it.
  provider_.flush();
  provider_.flush();
  auto browsed = [&] {
    std::vector<std::string> ids;
    for (const Call& c : device_.calls("Browse")) ids.push_back(field(c.second, "ObjectID"));
    return ids;
  };
  // Must stop the test here, as front() on an empty list is undefined.
  ASSERT_FALSE(browsed().empty());
  EXPECT_EQ(browsed().front(), "21");  // the new finder reads the day containers once
  provider_.changeMultiDirRecMode(true, false);  // same mode: the finder stays
  // The new script also clears the calls, so the checks below see only what the next two events
  // cause.
  device_.script([](const std::string& a, const std::string&) {
    return a == "Browse" ? browseReply(didl(""), 0, 0, "2") : Reply{};
  });
  containerEvent("2024010", 1);  // seven digits: no day folder
  provider_.flush();
  EXPECT_TRUE(browsed().empty());
  // Eight digits are taken as a day folder, so the event reaches the content finder. The check
  // searches the list instead of comparing it, as the finder may read other containers as well.
  containerEvent("20240102", 1);
  provider_.flush();
  const auto ids = browsed();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "20240102"), ids.end());
}

// Builds a page whose ids go on from start, so the pages of one refresh have no id twice. With n =
// 0 it is a valid document without items.
std::string schedules(uint32_t start, uint32_t n) {
  std::string b;
  for (uint32_t i = start; i < start + n; ++i)
    b += "<item id=\"R" + std::to_string(i) + "\"><title>t</title></item>";
  return "<?xml version=\"1.0\"?><srs>" + b + "</srs>";
}

TEST_F(Provider, SchedulesArePagedInAndAnEmptyPageEndsTheRefresh) {
  device_.script([&](const std::string& a, const std::string& body) {
    if (a != "X_BrowseRecordSchedules") return Reply{};
    const uint32_t s = uint32_t(std::stoul(field(body, "StartingIndex")));
    // Pages of up to 50 out of 120: start 0 gives 50, start 50 gives 50, start 100 gives min(50,
    // 20) = 20. The total is then reached, so a fourth request would be an error.
    const uint32_t n = s >= 120 ? 0 : std::min<uint32_t>(50, 120 - s);
    return browseReply(schedules(s, n), n, 120, "8");
  });
  provider_.changedStateVariable(kXsrs.c_str(), "StateChange", "x");
  provider_.flush();
  std::vector<std::string> starts;
  for (const Call& c : device_.calls("X_BrowseRecordSchedules"))
    starts.push_back(field(c.second, "StartingIndex") + "/" + field(c.second, "RequestedCount"));
  EXPECT_EQ(starts, (std::vector<std::string>{"0/50", "50/50", "100/50"}));
  EXPECT_EQ(events_.take(), (std::vector<E>{{11, 0, 0, 0, 0}}));
  {
    // The inner block releases the list's lock before the next refresh runs on the event thread.
    BzRecordSchedules& r = provider_.cache().recordSchedules();
    Lock l(r.lock);
    EXPECT_EQ(r.items.size(), 120u);
    EXPECT_EQ(r.updateId, "8");
  }

  // A server that stops giving schedules while announcing more: one empty page, then the end.
  device_.script([&](const std::string& a, const std::string& body) {
    if (a != "X_BrowseRecordSchedules") return Reply{};
    const uint32_t s = uint32_t(std::stoul(field(body, "StartingIndex")));
    return s == 0 ? browseReply(schedules(0, 50), 50, 200, "9") : browseReply(schedules(0, 0), 0, 200, "9");
  });
  provider_.changedStateVariable(kXsrs.c_str(), "StateChange", "x");
  provider_.flush();
  // The first page has 50 of 200 schedules and the second none. Asking on would repeat the same
  // request without end, so the refresh gives up after two calls, raises no event and leaves the
  // earlier complete list (update id "8") in the cache.
  EXPECT_EQ(device_.calls("X_BrowseRecordSchedules").size(), 2u);
  EXPECT_TRUE(events_.take().empty());
  BzRecordSchedules& r = provider_.cache().recordSchedules();
  Lock l(r.lock);
  EXPECT_EQ(r.updateId, "8");
}

// The tuner's scan answers: a scan id, or busy for the first `busy` starts.
Script scanner(const std::string& state, int busy = 0, uint32_t update = 1) {
  // The script is copied as a std::function, so the remaining busy answers are held in a shared
  // counter; with a plain member every copy would count down its own.
  auto left = std::make_shared<int>(busy);
  auto st = std::make_shared<std::string>(state);
  return [left, st, update](const std::string& a, const std::string& body) {
    // The prefix matches the starts of channel, guide and board scans alike, so one script serves
    // all three.
    if (a.rfind("X_Start", 0) == 0) {
      if (*left > 0) {
        --*left;
        return Reply{{}, 815};
      }
      return Reply{{{"ReportContainerID", "33"}, {"ScanID", "scan-7"}}};
    }
    if (a == "Browse" && field(body, "ObjectID") == "33")
      return browseReply(*st, 1, 1, std::to_string(update));
    return Reply{};
  };
}

TEST_F(Provider, ChannelScanOverTwoWaves) {
  // Puts a stored list in place, so the checks after the start can show that the scan makes it
  // invalid.
  ASSERT_EQ(provider_.updateDmsCache(kCdsTerrestrial, didl("").c_str(), "4", 0, false), 0u);
  device_.script(scanner(didl("")));
  // The waves are bits: 1 terrestrial, 2 BS, 4 CS. 5 = 1 + 4 asks for terrestrial and CS, which
  // are scanned one after the other, the lowest bit first.
  EXPECT_EQ(provider_.startScan(DMXParam::kScanChannel, 5, 13, false), 0u);
  auto starts = device_.calls("X_StartChannelScan");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(field(starts[0].second, "BroadcastWave"), "tb");
  EXPECT_EQ(field(starts[0].second, "ScanType"), "initial");
  EXPECT_EQ(field(starts[0].second, "AreaCode"), "13");
  // "-1" stands for a list that is out of date, so the next answer of the server is stored
  // whatever its update id is. The lists of both waves are reset at the start, before the CS step
  // begins.
  EXPECT_EQ(unitUpdateId(kCdsTerrestrial), "-1");
  EXPECT_EQ(unitUpdateId(kCdsCs), "-1");
  CChannelList list(DMXParam::kWaveTerrestrial);
  EXPECT_EQ(provider_.getChannelList(list, true), ServiceEventObserver::kNotCached);
  // A second start during a scan is refused by the provider's own state; the count of calls shows
  // that the tuner was not asked.
  EXPECT_EQ(provider_.startScan(DMXParam::kScanChannel, 1, 13, false),
            ServiceEventObserver::kWrongState);
  EXPECT_EQ(device_.calls("X_StartChannelScan").size(), 1u);

  auto progress = [&](const std::string& items, uint32_t update) {
    // A new update id goes with each state, since an id already in the cache would be taken as
    // unchanged and the progress would not be read.
    device_.script(scanner(didl(items), 0, update));
    containerEvent("33", update);
  };
  progress(progressItem("CHANNEL_SCAN", "IN_PROGRESS", 3, 10), 2);
  // For a channel scan (type 2) sub-type 2 is progress, here 3 of 10, and sub-type 3 is the end.
  // The event of type 6 follows each time because the tuner-state container was read.
  EXPECT_EQ(events_.take(), (std::vector<E>{{2, 2, 3, 10, 0}, {6, 0, 0, 0, 0}}));
  // The terrestrial step ends: the CS step starts, no event yet.
  progress(progressItem("CHANNEL_SCAN", "FINISHED", 10, 10), 3);
  starts = device_.calls("X_StartChannelScan");
  // One call, not two: the script() inside progress() cleared the record, so this is the CS start
  // alone.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(field(starts[0].second, "BroadcastWave"), "cs");
  EXPECT_EQ(events_.take(), (std::vector<E>{{6, 0, 0, 0, 0}}));
  progress(progressItem("CHANNEL_SCAN", "FINISHED", 20, 20), 4);
  // The end is reported when the last wave is done, as a final progress and then sub-type 3.
  EXPECT_EQ(events_.take(), (std::vector<E>{{2, 2, 20, 20, 0}, {2, 3, 0, 0, 0}, {6, 0, 0, 0, 0}}));
  progress(progressItem("CHANNEL_SCAN", "FINISHED", 20, 20), 5);  // already handled
  EXPECT_EQ(events_.take(), (std::vector<E>{{6, 0, 0, 0, 0}}));
  // The end of the last wave does not leave the scanning state; the caller has to call stopScan(),
  // which sends the scan id to the tuner and reads the lists again.
  EXPECT_TRUE(provider_.isScanning());

  device_.script(scanner(didl("")));
  EXPECT_EQ(provider_.stopScan(DMXParam::kScanChannel), 0u);
  EXPECT_FALSE(provider_.isScanning());
  provider_.flush();
  const auto stops = device_.calls("X_StopChannelScan");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(field(stops[0].second, "ScanID"), "scan-7");
  // The three lists are read again.
  std::vector<std::string> browsed;
  for (const Call& c : device_.calls("Browse")) browsed.push_back(field(c.second, "ObjectID"));
  EXPECT_EQ(browsed, (std::vector<std::string>{"SHOWSHAREDEVENT/10", "SHOWSHAREDEVENT/11",
                                               "SHOWSHAREDEVENT/12"}));
  EXPECT_EQ(provider_.startScan(DMXParam::kScanChannel, 0, 13, false),
            ServiceEventObserver::kBadArgument);
}

TEST_F(Provider, EpgScanProgressCancelAndBusyTuner) {
  device_.script(scanner(didl("")));
  ASSERT_EQ(provider_.startScan(DMXParam::kScanEpg, 2, 0, false), 0u);
  const auto starts = device_.calls("X_StartEpgScan");
  ASSERT_EQ(starts.size(), 1u);
  // 2 is the bit of BS, so this scan has a single step.
  EXPECT_EQ(field(starts[0].second, "BroadcastWave"), "bs");
  device_.script(scanner(didl(progressItem("EPG_SCAN", "IN_PROGRESS", 3, 10)), 0, 2));
  containerEvent("33", 2);
  EXPECT_EQ(events_.take(), (std::vector<E>{{3, 2, 3, 10, 2}, {6, 0, 0, 0, 0}}));
  // Cancelling a guide scan sends no action and resets the state.
  EXPECT_EQ(provider_.cancelScan(DMXParam::kScanEpg), 0u);
  EXPECT_FALSE(provider_.isScanning());
  EXPECT_TRUE(device_.calls("X_CancelChannelScan").empty());

  // The tuner's own cancel of a running channel scan raises sub-type 1.
  device_.script(scanner(didl("")));
  ASSERT_EQ(provider_.startScan(DMXParam::kScanChannel, 2, 1, true), 0u);
  // The last argument chooses between "initial" and "rescan".
  EXPECT_EQ(field(device_.calls("X_StartChannelScan")[0].second, "ScanType"), "rescan");
  device_.script(scanner(didl(progressItem("CHANNEL_SCAN", "CANCELED", 1, 10)), 0, 3));
  containerEvent("33", 3);
  EXPECT_EQ(events_.take(), (std::vector<E>{{2, 1, 0, 0, 0}, {6, 0, 0, 0, 0}}));
  EXPECT_FALSE(provider_.isScanning());

  // Ten busy answers, 1 s apart: busy, and the lists are read again.
  provider_.flush();
  device_.script(scanner(didl(""), 10));
  // Blocks the caller during the retries, so this test takes some seconds by design. The tuner
  // counts as busy until the tenth answer, and the scan is not left half started.
  EXPECT_EQ(provider_.startScan(DMXParam::kScanChannel, 1, 1, false), ServiceEventObserver::kBusy);
  EXPECT_EQ(device_.calls("X_StartChannelScan").size(), 10u);
  EXPECT_FALSE(provider_.isScanning());
  provider_.flush();
  EXPECT_EQ(device_.calls("Browse").size(), 4u);  // the state container and the three lists
}

// A guide scan of two waves whose second start the tuner refuses, busy past the tries or
// failed outright, ends with the cancel's report instead of waiting for that wave forever.
TEST_F(Provider, EpgScanEndsReportedWhenTheNextWaveCannotStart) {
  // 815 (busy) is worth a retry and is tried 10 times, while 501 fails at the first try. The
  // update ids differ because both rounds use the same provider, and a repeated id would be taken
  // as unchanged.
  for (const auto& [refusal, update] : {std::pair{815, "2"}, std::pair{501, "3"}}) {
    SCOPED_TRACE(refusal);
    device_.script(scanner(didl("")));
    ASSERT_EQ(provider_.startScan(DMXParam::kScanEpg, 3, 0, false), 0u);
    ASSERT_EQ(device_.calls("X_StartEpgScan").size(), 1u);
    // The values are copied into captures of their own, as a lambda cannot portably capture a
    // structured binding by name in C++17.
    device_.script([refusal = refusal, update = update](const std::string& a, const std::string& body) {
      if (a == "X_StartEpgScan") return Reply{{}, refusal};
      if (a == "Browse" && field(body, "ObjectID") == "33")
        return browseReply(didl(progressItem("EPG_SCAN", "FINISHED", 10, 10)), 1, 1, update);
      return Reply{};
    });
    // The FINISHED state makes the event thread start the second wave. The retries happen on that
    // thread, so this call returns only after all of them.
    containerEvent("33", uint32_t(std::stoul(update)));
    const auto starts = device_.calls("X_StartEpgScan");
    ASSERT_EQ(starts.size(), refusal == 815 ? 10u : 1u);
    EXPECT_EQ(field(starts[0].second, "BroadcastWave"), "bs");
    const std::vector<E> events = events_.take();
    // Sub-type 1 is the report of a cancel. It is searched for, since a progress event and the
    // container's own event may stand around it.
    EXPECT_NE(std::find(events.begin(), events.end(), E{3, 1, 0, 0, 0}), events.end());
    EXPECT_FALSE(provider_.isScanning());
    provider_.flush();
  }
}

// Another scan runs on the tuner (the launcher's first start): a start refused with 812, 813 or
// 814 is told apart as such and not retried, as that scan lasts far longer than the retries.
TEST_F(Provider, AStartRefusedWhileAnotherScanRunsIsToldApartAndNotRetried) {
  for (const int refusal : {812, 813, 814}) {
    SCOPED_TRACE(refusal);
    device_.script([refusal](const std::string& a, const std::string&) {
      return a == "X_StartChannelScan" ? Reply{{}, refusal} : Reply{};
    });
    // Counted after script(), which clears the record, so the check below means exactly one start
    // for this refusal.
    const size_t before = device_.calls("X_StartChannelScan").size();
    EXPECT_EQ(provider_.startScan(DMXParam::kScanChannel, 1, 13, false), ServiceEventObserver::kScanRunning);
    EXPECT_EQ(device_.calls("X_StartChannelScan").size(), before + 1);
    EXPECT_FALSE(provider_.isScanning());
  }
  provider_.flush();
  events_.take();
}

// A guide scan whose first wave never runs ends with an answer: a start the tuner refuses
// outright is refused to the caller (nothing left scanning), and a start the tuner takes but
// cancels at once (live viewing took the tuner) ends with the cancel's report.
TEST_F(Provider, EpgScanWhoseFirstWaveDoesNotRunEndsWithAnAnswer) {
  device_.script([](const std::string& a, const std::string&) {
    return a == "X_StartEpgScan" ? Reply{{}, 501} : Reply{};
  });
  // 7 = 1 + 2 + 4 asks for all three waves. The refusal of the first is returned to the caller
  // directly, and the other two are not tried.
  EXPECT_EQ(provider_.startScan(DMXParam::kScanEpg, 7, 0, false), ServiceEventObserver::kActionFailed);
  EXPECT_EQ(device_.calls("X_StartEpgScan").size(), 1u);
  EXPECT_FALSE(provider_.isScanning());
  provider_.flush();
  events_.take();

  device_.script(scanner(didl("")));
  ASSERT_EQ(provider_.startScan(DMXParam::kScanEpg, 7, 0, false), 0u);
  EXPECT_EQ(field(device_.calls("X_StartEpgScan")[0].second, "BroadcastWave"), "tb");
  // The start was accepted, so the caller already has its 0 and can learn of the cancel from the
  // event alone.
  device_.script(scanner(didl(progressItem("EPG_SCAN", "CANCELED", 0, 0)), 0, 2));
  containerEvent("33", 2);
  const std::vector<E> events = events_.take();
  EXPECT_NE(std::find(events.begin(), events.end(), E{3, 1, 0, 0, 0}), events.end());
  EXPECT_FALSE(provider_.isScanning());
  EXPECT_TRUE(device_.calls("X_StartEpgScan").empty());  // no later wave tried
}

TEST_F(Provider, BoardScanKeepsTheTitlesTheTunerAnswersToItsStop) {
  // Puts the answer to X_StopBoardScan in front of the plain scanner. The titles come with that
  // answer, so they are known only after stopScan(), not when the scan reports its end.
  auto boardScanner = [](const std::string& result, int stopError) {
    Script scan = scanner(didl(""));
    return Script([scan, result, stopError](const std::string& a, const std::string& body) {
      if (a == "X_StopBoardScan") {
        if (stopError != 0) return Reply{{}, stopError};
        return Reply{{{"Result", result}, {"Count", "2"}}};
      }
      return scan(a, body);
    });
  };
  // The texts are escaped once here and once more by the device when it sends Result. The provider
  // has to undo both levels: "Rain &amp; wind &lt;BS&gt;" becomes "Rain & wind <BS>".
  const std::string board =
      "<id>0</id>\r\n<title>Rain &amp; wind &lt;BS&gt;</title>\r\n<text>Service notice</text>\r\n"
      "<id>1</id>\r\n<title>\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B</title>\r\n<text>x &amp;amp; y</text>\r\n";
  // Old content shows that the call empties the caller's list when there is no board yet, instead
  // of adding to it or leaving it alone.
  std::vector<std::string> titles{"stale"};
  EXPECT_EQ(provider_.getBoardTitles(&titles), 0u);
  EXPECT_TRUE(titles.empty());

  device_.script(boardScanner(board, 0));
  ASSERT_EQ(provider_.startScan(DMXParam::kScanBoard, 1, 0, false), 0u);
  ASSERT_EQ(device_.calls("X_StartBoardScan").size(), 1u);
  device_.script(Script([inner = boardScanner(board, 0)](const std::string& a, const std::string& body) {
    if (a == "Browse" && field(body, "ObjectID") == "33")
      return browseReply(didl(progressItem("BOARD_SCAN", "FINISHED", 100, 100)), 1, 1, "2");
    return inner(a, body);
  }));
  containerEvent("33", 2);
  EXPECT_EQ(events_.take(), (std::vector<E>{{13, 2, 100, 100, 0}, {13, 3, 0, 0, 0}, {6, 0, 0, 0, 0}}));
  EXPECT_EQ(provider_.stopScan(DMXParam::kScanBoard), 0u);
  const auto stops = device_.calls("X_StopBoardScan");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(field(stops[0].second, "ScanID"), "scan-7");
  ASSERT_EQ(provider_.getBoardTitles(&titles), 0u);
  EXPECT_EQ(titles, (std::vector<std::string>{"Rain & wind <BS>", "\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B"}));

  // A new scan forgets the old board; a refused stop leaves it empty.
  device_.script(boardScanner(board, 501));
  ASSERT_EQ(provider_.startScan(DMXParam::kScanBoard, 1, 0, false), 0u);
  ASSERT_EQ(provider_.getBoardTitles(&titles), 0u);
  EXPECT_TRUE(titles.empty());
  // The tuner refuses the stop with 501, yet the call returns 0: the scan is over for the
  // provider, and the caller sees the failure only as an empty board.
  EXPECT_EQ(provider_.stopScan(DMXParam::kScanBoard), 0u);
  ASSERT_EQ(provider_.getBoardTitles(&titles), 0u);
  EXPECT_TRUE(titles.empty());
  EXPECT_EQ(provider_.getBoardTitles(nullptr), ServiceEventObserver::kBadArgument);
}

// The tuner-state container before the start holds an earlier board scan's end; the start
// moves it on at once: to this scan's end (a board scan with nothing to tune ends within
// milliseconds, before the start's answer is read) or to this scan running. The container's
// event then reports what the start moved it to, and the earlier end is never taken for it.
TEST_F(Provider, ABoardScanEndingAtOnceIsStillReported) {
  struct Case {
    const char* name;
    std::string afterStart;
    std::vector<E> events;
  } cases[] = {
      {"ended before the answer", progressItem("BOARD_SCAN", "FINISHED", 100, 100),
       {{13, 2, 100, 100, 0}, {13, 3, 0, 0, 0}, {6, 0, 0, 0, 0}}},
      {"running", progressItem("BOARD_SCAN", "IN_PROGRESS", 0, 100), {{13, 2, 0, 100, 0}, {6, 0, 0, 0, 0}}},
  };
  // The update ids go on from round to round, 10 and 11, then 20 and 21, because the provider and
  // its cache stay the same and an id seen before would not be stored again.
  uint32_t update = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Content and update id are kept as a pair and change together, as on a real container. They
    // are shared so that every copy of the script sees the change the start makes.
    auto state = std::make_shared<std::pair<std::string, uint32_t>>(
        didl(progressItem("BOARD_SCAN", "FINISHED", 100, 100)), update);
    auto lock = std::make_shared<std::mutex>();
    device_.script([state, lock, after = didl(c.afterStart)](const std::string& a, const std::string& body) {
      std::lock_guard<std::mutex> g(*lock);
      if (a == "X_StartBoardScan") {
        *state = {after, state->second + 1};
        return Reply{{{"ReportContainerID", "33202"}, {"ScanID", "4"}}};
      }
      if (a == "Browse" && field(body, "ObjectID") == "33")
        return browseReply(state->first, 1, 1, std::to_string(state->second));
      return Reply{};
    });
    ASSERT_EQ(provider_.startScan(DMXParam::kScanBoard, 1, 0, false), 0u);
    // Drops whatever the start itself raised, so the comparison below covers the container's event
    // alone.
    events_.take();
    containerEvent("33", update + 1);
    EXPECT_EQ(events_.take(), c.events);
    EXPECT_EQ(provider_.stopScan(DMXParam::kScanBoard), 0u);
    provider_.flush();
    events_.take();
    update += 10;
  }
}

// A read of the tuner-state container that begins before a board scan's start (an event of
// another change there) and whose answer comes after it still shows the board scan as it was
// before: an earlier scan's end, or none run yet. It is not this step's end: the next step does
// not start while the tuner still runs this one (it would refuse with 814, and the scan would
// end as cancelled, without its board); the step's real end starts it, and the stop reads the
// board.
TEST_F(Provider, AStateReadBeforeTheBoardScanStartsIsNotTakenForItsEnd) {
  const std::string board = "<id>0</id>\r\n<title>Notice one</title>\r\n<text>a</text>\r\n"
                            "<id>1</id>\r\n<title>Notice two</title>\r\n<text>b</text>\r\n";
  for (const char* before : {"COMPLETED", "NOT_STARTED"}) {
    SCOPED_TRACE(before);
    struct Tuner {
      std::mutex lock;
      std::condition_variable changed;
      std::string state;
      uint32_t update = 10;
      bool running = false;
      // The steps of the held read: the test sets holdNextRead, the script clears it and sets
      // holding once it has taken its answer, and the test sets released to let that answer go.
      bool holdNextRead = false, holding = false, released = false;
    };
    auto t = std::make_shared<Tuner>();
    // The comparison goes through std::string because two char pointers would be compared by
    // address. A board scan that has not run yet shows -1 as its progress.
    t->state = didl(progressItem("BOARD_SCAN", before, before == std::string("COMPLETED") ? 100 : -1, 100));
    device_.script([t, board](const std::string& a, const std::string& body) {
      std::unique_lock<std::mutex> g(t->lock);
      if (a == "Browse" && field(body, "ObjectID") == "33") {
        // The answer is built before the wait, so it carries the state from before the start even
        // if the state changes while it is held.
        const Reply now = browseReply(t->state, 1, 1, std::to_string(t->update));
        if (!t->holdNextRead) return now;
        // Read now, answered once the test lets it go.
        t->holdNextRead = false;
        t->holding = true;
        t->changed.notify_all();
        // The wait releases the tuner's mutex, so the test can set the flag. The limit of 20 s
        // keeps a failing test from hanging the device's thread for good.
        t->changed.wait_for(g, std::chrono::seconds(20), [&] { return t->released; });
        return now;
      }
      if (a == "X_StartBoardScan") {
        if (t->running) return Reply{{}, 814};
        t->running = true;
        t->state = didl(progressItem("BOARD_SCAN", "IN_PROGRESS", 0, 100));
        ++t->update;
        return Reply{{{"ReportContainerID", "33202"}, {"ScanID", "4"}}};
      }
      if (a == "X_StopBoardScan") return Reply{{{"Result", board}, {"Count", "2"}}};
      return Reply{};
    });
    containerEvent("33", 10);
    events_.take();

    // Another change in the container (update 11): its read is answered after the start.
    {
      std::lock_guard<std::mutex> g(t->lock);
      t->holdNextRead = true;
      ++t->update;
    }
    // Sent without a flush: the event thread is about to block in the held read, and waiting for
    // it here would last until the time limit.
    provider_.changedStateVariable(kCds.c_str(), "ContainerUpdateIDs", "33,11");
    {
      std::unique_lock<std::mutex> g(t->lock);
      ASSERT_TRUE(t->changed.wait_for(g, std::chrono::seconds(20), [&] { return t->holding; }));
      // Must come before startScan(). The device serves one connection at a time, so it cannot
      // answer the start while the read is held.
      t->released = true;
      t->changed.notify_all();
    }
    ASSERT_EQ(provider_.startScan(DMXParam::kScanBoard, 7, 0, false), 0u);
    provider_.flush();
    // All three waves were asked for, so a step wrongly taken as ended would show up as a second
    // start here.
    EXPECT_EQ(device_.calls("X_StartBoardScan").size(), 1u);
    EXPECT_TRUE(provider_.isScanning());
    const std::vector<E> events = events_.take();
    EXPECT_EQ(std::find(events.begin(), events.end(), E{13, 1, 0, 0, 0}), events.end()) << "ended as cancelled";

    // The step ends: the next one starts, and the stop reads the board.
    {
      std::lock_guard<std::mutex> g(t->lock);
      t->running = false;
      t->state = didl(progressItem("BOARD_SCAN", "COMPLETED", 100, 100));
      // The id was 10 at first, 11 after the other change, 12 after the start and is now 13, the
      // number sent with the event below.
      ++t->update;
    }
    containerEvent("33", 13);
    // The calls add up over the round: the first step and the one that its real end started.
    EXPECT_EQ(device_.calls("X_StartBoardScan").size(), 2u);
    EXPECT_TRUE(provider_.isScanning());
    EXPECT_EQ(provider_.stopScan(DMXParam::kScanBoard), 0u);
    std::vector<std::string> titles;
    ASSERT_EQ(provider_.getBoardTitles(&titles), 0u);
    EXPECT_EQ(titles, (std::vector<std::string>{"Notice one", "Notice two"}));
    provider_.flush();
    events_.take();
  }
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(ProviderConversions, ChannelRecords) {
  struct Case {
    const char* frequency;
    const char* network;
    const char* res;
    uint32_t hz;
  } cases[] = {
      {"473", "0x7FE0", "", 473142857},
      {"1049", "0x0004", "", 1049000000},
      {"4295", "0x0004", "", 0},  // past 32 bits: 0, not a wrapped value
      {"", "0x0004", "http://h:1/live.bs.1049.ts", 1049000000},
      {"", "0x0004", "http://h:1/live.bs.99999.ts", 0},
      {"", "0x0004", "http://h:1/other.ts", 0},
  };
  for (const Case& c : cases) {
    BzVideoBroadcast item;
    item.bz_frequency = c.frequency;
    item.bz_networkID = c.network;
    item.res = c.res;
    DMXParam::Channel r;
    ServiceEventObserver::convertChannel(r, item);
    EXPECT_EQ(r.frequency, c.hz) << c.frequency << " " << c.res;
  }

  BzVideoBroadcast item;
  // The last digit is the branch and the rest the three-digit number: 1024 gives 102 and 4.
  item.upnp_channelNr = "1024";
  item.upnp_channelName = std::string(40, 'n');
  item.bz_serviceID = "0x0065";
  // Wider than its field on purpose: the record keeps 8 bits, so 0x1C0 becomes 0xC0.
  item.bz_serviceType = "0x1C0";
  item.bz_onesegServiceID = "0x0123";
  // Writes "0x10" to "0x26", one more than the 16 places. The decimal digits are read as
  // hexadecimal, so the last one kept, for i = 15, is 0x25.
  for (int i = 0; i < 17; ++i) item.bz_affiliationID.push_back("0x" + std::to_string(10 + i));
  item.bz_lastScanNotSynced = "1";
  DMXParam::Channel r;
  ServiceEventObserver::convertChannel(r, item);
  EXPECT_EQ(r.threeDigitNumber, 102);
  EXPECT_EQ(r.branchNumber, 4);
  EXPECT_EQ(std::string(r.serviceNameUtf8), std::string(30, 'n'));
  EXPECT_EQ(r.serviceNameLength, 31);
  EXPECT_EQ(r.serviceId, 0x65);
  EXPECT_EQ(r.serviceType, 0xC0);
  EXPECT_EQ(r.oneSegServiceId, 0x123u);
  EXPECT_EQ(r.affiliationIdsLen, 16);
  EXPECT_EQ(r.affiliationIds[15], 0x25);
  EXPECT_EQ(r.lastScanNotSynced, 1);
  EXPECT_EQ(r.charCode, 3);
  EXPECT_EQ(r.mediaType, 1);

  // A name cut inside a three-byte character keeps the last whole character only.
  std::string name = "a";
  // The name has 1 + 11 * 3 = 34 bytes and 30 fit. The characters end at bytes 28 and 31, so 28
  // bytes are kept, and the length is 29 with the terminator.
  for (int i = 0; i < 11; ++i) name += "\xE3\x81\x82";
  item.upnp_channelName = name;
  ServiceEventObserver::convertChannel(r, item);
  EXPECT_EQ(std::string(r.serviceNameUtf8), name.substr(0, 28));
  EXPECT_EQ(r.serviceNameLength, 29);
}

TEST(ProviderConversions, ProgrammeAndContentRecords) {
  BzVideoItem item;
  item.dc_title = "Title";
  item.upnp_scheduledStartTime = "2024-01-02T03:04:05";
  item.upnp_scheduledEndTime = "2024-01-02T04:04:05";
  item.dc_description = std::string(600, 'd');
  for (int i = 0; i < 10; ++i) item.arib_audioComponentType.push_back(std::to_string(i + 1));
  // A long description holds heading and text in one string with spaces between. The padding must
  // end up in neither part: the name is "Cast", the text "the cast".
  item.arib_longDescription.push_back("Cast" + std::string(20, ' ') + "the cast");
  // Together with the entry above this makes 20 descriptions for 16 places, just as the 10 audio
  // types above meet 8 places. The surplus is dropped from the end.
  for (int i = 0; i < 19; ++i) item.arib_longDescription.push_back("Item" + std::to_string(i));
  // The lowest byte comes first: 0x030201 gives genre[0] = 0x01 and genre[2] = 0x03.
  item.bz_genreCode = "0x030201";
  item.upnp_rating = "0x0A";
  item.upnp_channelNr = "1021";
  item.arib_objectType = "ARIB_BS";
  item.bz_viewingState = "PLAYED";
  item.bz_recordedQuality = "AVC-MID-RES";
  // More than 32 bits can hold, so a conversion through a 32-bit number would show.
  item.bz_recordedSize = "5000000000";
  DMXParam::DmsContent c;
  ServiceEventObserver::convertContent(c, item);
  const DMXParam::Program& p = c.program;
  // Recorded content has no present event, so exist is 0; the broadcast item at the end of this
  // test has an event id and gets 1.
  EXPECT_EQ(p.exist, 0);
  EXPECT_EQ(std::string(p.eventNameUtf8), "Title");
  EXPECT_EQ(p.eventNameLength, 6u);
  EXPECT_EQ(p.duration, 3600);
  // 600 bytes are cut to 480, plus the terminator.
  EXPECT_EQ(p.eventDescriptionLength, 481u);
  EXPECT_EQ(p.component.audioCount, 8);
  EXPECT_EQ(p.component.audio[7].type, 8);
  EXPECT_EQ(p.itemCount, 16);
  EXPECT_EQ(std::string(p.item[0].nameUtf8), "Cast");
  EXPECT_EQ(p.item[0].nameLength, 5u);
  EXPECT_EQ(std::string(p.item[0].textUtf8), "the cast");
  EXPECT_EQ(p.genre[0], 0x01);
  EXPECT_EQ(p.genre[2], 0x03);
  EXPECT_EQ(p.rating, 0x0A);
  EXPECT_EQ(c.threeDigitNumber, 102);
  EXPECT_EQ(c.branchNumber, 1);
  EXPECT_EQ(c.broadcastWave, 2);
  EXPECT_EQ(c.viewingState, 2);
  EXPECT_EQ(c.recordedQuality, 2);
  EXPECT_EQ(c.recordedSize, 5000000000ull);
  item.upnp_channelNr = "12345";
  ServiceEventObserver::convertContent(c, item);
  // With five digits the last is still the branch (5), and of the remaining 1234 only the lower
  // three digits are kept: 234.
  EXPECT_EQ(c.threeDigitNumber, 234);
  EXPECT_EQ(c.branchNumber, 5);

  BzVideoBroadcast b;
  b.bz_presentEventID = "0x1234";
  DMXParam::Program q;
  ServiceEventObserver::convertProgram(q, b);
  EXPECT_EQ(q.exist, 1);
  EXPECT_EQ(q.eventId, 0x1234);
}


// A terrestrial guide stream of one service: start, duration and event id of each event, each
// with a two-byte name (one character, which the store keeps as UTF-16LE).
std::vector<uint8_t> guideStream(uint16_t sid, const std::vector<std::tuple<int64_t, int32_t, uint16_t>>& events) {
  std::vector<uint8_t> b;
  auto u8 = [&](uint8_t v) { b.push_back(v); };
  // The comma keeps the order of the two calls, so the high byte is written first and the stream
  // is big-endian; u32 builds on this in the same way.
  auto u16 = [&](uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); };
  u32(0xAAAAAAAA);
  u16(1), u16(0x7fe0), u32(100), u32(7);
  u32(0xBBBBBBBB);
  u16(0), u16(0x7fe0), u16(sid), u16(0), u32(100);
  u32(0xCCCCCCCC);
  for (const auto& [start, duration, eid] : events) {
    // The start is written as 32 bits. The times used here, around 1.73 billion seconds, fit.
    u32(uint32_t(start)), u32(uint32_t(duration)), u16(sid), u16(eid);
    u8(2), u8(2), u8(0), u8(0);  // schedule, id from the broadcast, no groups
    u8(1), u8(1), u8(0), u8(0);  // one video, one audio component
    u8(1), u8(0);
    u8(0xB3), u8(0x00);
    for (int i = 0; i < 14; ++i) u8(uint8_t(i));
    u8(2), u8(0);  // a name of two bytes, no description
    u8('E'), u8('v');
    u8(0x31), u8(0xE2), u8(0x05);  // genre bytes: the 0xE_ one is left out
    for (int i = 3; i < 11; ++i) u8(0);
  }
  return b;
}

constexpr int64_t kGuideBase = 20000LL * 86400;
// A fixed clock one hour into the guide's day, so the store's idea of now, and with it the result,
// does not depend on the day the test runs.
int64_t guideClock() { return kGuideBase + 3600; }

TEST(ProviderGuide, EventsOfOneServiceInTheAskedWindow) {
  NtEpg_Epg_SetClock(guideClock);
  NtEpg_Epg_Initialize();
  const int64_t h = 3600;
  const auto bytes = guideStream(0x400, {{kGuideBase + 2 * h, 1800, 1},
                                         {kGuideBase + 3 * h, 1800, 2},
                                         {kGuideBase + 30 * h, 1800, 3}});
  ServiceEventObserver p;
  struct Case {
    // The events begin at 2, 3 and 30 hours. An end of 4 hours leaves out the third, while an end
    // that is not after the start, equal to it or 0, means no end at all.
    int64_t from, to;
    std::vector<uint16_t> ids;
  } cases[] = {
      // to after from ends the window there, not at twice from.
      {kGuideBase + 2 * h, kGuideBase + 4 * h, {1, 2}},
      {kGuideBase + 2 * h, kGuideBase + 2 * h, {1, 2, 3}},
      {kGuideBase + 2 * h, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    NtEpg_load_epg_data(1, bytes.data(), uint32_t(bytes.size()));
    DMXParam::Program* out = nullptr;
    int32_t count = 0;
    ASSERT_EQ(p.getEvent(DMXParam::kWaveTerrestrial, 0x400, c.from, c.to, &out, &count), 0u);
    // The store fills the gaps with filler events (no event id).
    std::vector<uint16_t> ids;
    const DMXParam::Program* first = nullptr;
    for (int32_t i = 0; i < count; ++i)
      if (out[i].exist) {
        ids.push_back(out[i].eventId);
        if (!first) first = &out[i];
      }
    EXPECT_EQ(ids, c.ids) << c.to;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->charCode, 2);
    // The name as the store keeps it: one two-byte character and the two-byte terminator.
    EXPECT_EQ(first->eventNameLength, 4u);
    EXPECT_NE(first->eventNameUtf16[0], 0);
    EXPECT_EQ(first->genre[0], 0x31);
    // The stream has 0x31, 0xE2, 0x05. The middle one is skipped and 0x05 moves up to its place
    // without a gap; 0xFF marks the first place without a genre.
    EXPECT_EQ(first->genre[1], 0x05);
    EXPECT_EQ(first->genre[2], 0xFF);
    EXPECT_EQ(first->component.audioCount, 1);
    // A new array is allocated by every successful getEvent(), so it is freed in each round.
    delete[] out;
  }
  DMXParam::Program* out = nullptr;
  int32_t count = 0;
  // The waves are single bits (1, 2, 4), so 3 names no wave and is refused before the window is
  // looked at.
  EXPECT_EQ(p.getEvent(DMXParam::BroadcastWave(3), 0x400, 1, 2, &out, &count),
            ServiceEventObserver::kBadArgument);
  // The guide store and its clock are shared by the whole process, so they are released here for
  // the tests that follow.
  NtEpg_Epg_Finalize();
  NtEpg_Epg_SetClock(nullptr);
}

TEST(ProviderOperations, CachedListsContentsAndImages) {
  ServiceEventObserver p;
  CChannelList none(3);
  EXPECT_EQ(p.getChannelList(none, true), ServiceEventObserver::kBadArgument);
  ASSERT_EQ(p.updateDmsCache(kCdsBs,
                             didl(bsChannel("0B01", "0x0065", "") + bsChannel("0B02", "0x0066", "")).c_str(),
                             "1", 2, false),
            0u);
  // The same update id means the same content: the empty list is not stored, and the two channels
  // are still there below.
  EXPECT_EQ(p.updateDmsCache(kCdsBs, didl("").c_str(), "1", 0, false), ServiceEventObserver::kUnchanged);
  CChannelList bs(DMXParam::kWaveBs);
  ASSERT_EQ(p.getChannelList(bs, false), 0u);
  ASSERT_EQ(bs.count, 2u);
  EXPECT_EQ(bs.channels[1].serviceId, 0x66);
  EXPECT_EQ(bs.channels[0].frequency, 1049000000u);
  DMXParam::Channel one;
  EXPECT_EQ(p.getChannel(one, "0B02", DMXParam::kWaveBs), 0u);
  EXPECT_EQ(one.serviceId, 0x66);
  // Two different errors: an unknown id in a list that is cached is a bad argument, while a wave
  // whose list was not read yet is not cached.
  EXPECT_EQ(p.getChannel(one, "0B09", DMXParam::kWaveBs), ServiceEventObserver::kBadArgument);
  EXPECT_EQ(p.getChannel(one, "0B01", DMXParam::kWaveCs), ServiceEventObserver::kNotCached);
  DMXParam::Program prog;
  EXPECT_EQ(p.getCurrentProgramInfo(DMXParam::kWaveBs, 4, 0x66, &prog), 0u);
  // The service exists, but on network 4. Both numbers have to match, as a service id alone does
  // not identify a channel.
  EXPECT_EQ(p.getCurrentProgramInfo(DMXParam::kWaveBs, 5, 0x66, &prog), ServiceEventObserver::kNotCached);

  DMXParam::DmsContent* contents = nullptr;
  size_t count = 0;
  EXPECT_EQ(p.getContentList(&contents, &count), ServiceEventObserver::kNotCached);
  ASSERT_EQ(p.updateDmsCache(kCdsRecordings,
                             didl("<item id=\"RC1\"><dc:title>one</dc:title></item>"
                                  "<item id=\"RC2\"><dc:title>two</dc:title></item>").c_str(),
                             "3", 2, false),
            0u);
  ASSERT_EQ(p.getContentList(&contents, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(contents[1].dc_title, "two");
  delete[] contents;

  const uint8_t thumb[] = {1, 2, 3};
  p.cache().updateThumbnail(123, thumb, 3);
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(p.getThumbnail(&bytes, &size, DMXParam::kThumbnailNone, "RC123"),
            ServiceEventObserver::kNotSupported);
  EXPECT_EQ(p.getThumbnail(&bytes, &size, DMXParam::ThumbnailSource(2), "RC123"),
            ServiceEventObserver::kBadArgument);
  // The image is stored under the number 123, and the id is read from its third character on:
  // "xy123" finds it although the recordings here begin with "RC".
  ASSERT_EQ(p.getThumbnail(&bytes, &size, DMXParam::kThumbnailContent, "xy123"), 0u);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(bytes[2], 3);
  delete[] bytes;

  EXPECT_EQ(p.getLogo(&bytes, &size, DMXParam::BroadcastWave(3), 1), ServiceEventObserver::kBadArgument);
  auto* logo = new uint8_t[2]{9, 8};
  // The key joins wave and service: 2 for BS in the upper 16 bits and the service id 0x65 in the
  // lower, which is what getLogo() looks up below.
  p.cache().updateLogo(0x20000 + 0x65, logo, 2);
  bytes = nullptr;
  ASSERT_EQ(p.getLogo(&bytes, &size, DMXParam::kWaveBs, 0x65), 0u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[0], 9);
  delete[] bytes;
}

}  // namespace
