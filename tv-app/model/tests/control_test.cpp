// Control against a fake model maker, a recording tunnel client and a delayed-call queue the
// test runs by hand: the local road builds one model, the tunnel road's ports and port map,
// the 5 s release of a tunnel client (start refused meanwhile), the 3 s uncommunicatable
// report, the channel list retry and its 60 s limit, the connection modes, the controllers'
// model and the worker thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/control.h"

using namespace mirsk;
using namespace std::chrono_literals;

namespace {

// Stands in for the tunnel: it connects to nothing and only writes down which calls reach it.
// Control's callbacks (logged in, started, closed) are therefore made by the tests themselves.
struct Client : QvjfClient {
  void login() override { calls.push_back("login"); }
  void start() override { calls.push_back("start"); }
  void startDataTunnel() override { calls.push_back("data"); }
  void stop() override { calls.push_back("stop"); }
  bool eventIgnore() const override { return ignore; }
  void setEventIgnore(bool i) override { ignore = i; }
  std::vector<std::string>* log = nullptr;
  std::vector<std::string> calls;
  bool ignore = false;
};

struct Delayed {
  std::chrono::milliseconds delay;
  std::function<void()> work;
};

// Control, the user defaults and the notification centre are shared by the whole process, so each
// test starts and ends with a reset. The hooks and the observer hold the fixture's address and
// must not outlive it.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options& o) {
      // Recorded before the refusal below, so that options.back() also shows what a failed start
      // asked for.
      options.push_back(o);
      if (!modelsPossible) return std::unique_ptr<ControlModel>();
      return std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
    };
    h.makeTunnelClient = [this](const quarn::Dictionary&, const quarn::Dictionary& map, QvjfClientDelegate*,
                                const std::set<uint32_t>&) {
      auto c = std::make_unique<Client>();
      // Control owns the client. This pointer is good only until the delayed release runs; after
      // that it dangles until the next tunnel start sets it again.
      client = c.get();
      portMap = map;
      return std::unique_ptr<QvjfClient>(std::move(c));
    };
    h.searchListenablePort = [this](uint16_t first, const std::vector<uint16_t>& excluded) {
      // Gives the first port from the wanted one upwards that is neither taken nor excluded. From
      // 49152, with 49152 excluded and 49153 taken, it gives 49154. If nothing up to 65534 is
      // free, the wanted port itself comes back.
      for (uint32_t p = first; p < 65535; ++p) {
        if (taken.count(uint16_t(p))) continue;
        if (std::find(excluded.begin(), excluded.end(), p) != excluded.end()) continue;
        return uint16_t(p);
      }
      return first;
    };
    // The list itself is left untouched; only the answer code matters here. The count of asks is
    // what the retry test measures.
    h.getChannelList = [this](ControlModel&, ChannelArray*, bool canFail) {
      EXPECT_TRUE(canFail);
      ++listAsks;
      return listAnswer;
    };
    // Nothing waits in real time: a delayed call runs only when a test takes it from the queue, so
    // a 60 s limit is walked through at once.
    h.after = [this](std::chrono::milliseconds d, std::function<void()> w) { delayed.push_back({d, std::move(w)}); };
    Control::sharedInstance().setHooks(h);
    observer = quarn::NotificationCenter::default_center().add_observer(
        "", nullptr, [this](const quarn::Notification& n) {
          // A switch's first step, the segment change, stands for the switch.
          if (n.name == "WillChangeSegmentNotification") posted.push_back("switch");
          // The segment change is noted above this filter because it belongs to neither of the two
          // notification names let through here.
          if (n.name != kControlDeviceNotification && n.name != kQvjfClientNotification) return;
          const quarn::Dictionary* info = n.user_info.dictionary();
          std::string type;
          // The two notifications keep their type under different keys, so whichever is present is
          // used.
          for (const char* key : {kControlDeviceNotificationType, kQvjfClientNotificationType})
            if (info && info->count(key)) type = *info->at(key).string();
          // A reason is joined to the type, so a connection failure with reason 5 is compared as
          // the type, a space and 5.
          if (info && info->count("Reason")) type += " " + std::to_string(info->at("Reason").to_integer());
          posted.push_back(type);
        });
  }
  void TearDown() override {
    quarn::NotificationCenter::default_center().remove_observer(observer);
    Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
  }
  // Runs the first waiting delayed call, which must have the given delay.
  void runDelayed(std::chrono::milliseconds expected) {
    // A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_FALSE(delayed.empty());
    // Taken off the queue before it runs, because the work may queue a further call, and that push
    // could move the elements while one of them is running.
    Delayed d = std::move(delayed.front());
    delayed.erase(delayed.begin());
    // A wrong delay is reported but the work still runs, so the steps after it keep their meaning.
    EXPECT_EQ(d.delay, expected);
    d.work();
  }
  // Reads the port map given to the latest tunnel client, so after a second start it shows the
  // second choice of ports.
  int64_t local(const char* tunnel) { return portMap.at(tunnel).dictionary()->at("Local").to_integer(); }
  int64_t remote(const char* tunnel) { return portMap.at(tunnel).dictionary()->at("Remote").to_integer(); }

  std::vector<ControlModel::Options> options;
  bool modelsPossible = true;
  Client* client = nullptr;
  quarn::Dictionary portMap;
  std::set<uint16_t> taken;
  uint32_t listAnswer = 0;
  int listAsks = 0;
  std::vector<Delayed> delayed;
  std::vector<std::string> posted;
  quarn::NotificationCenter::ObserverId observer = 0;
};

// The second start succeeds without building anything, even though it asks for another source
// type: the running model keeps 260, the type that came from source 1.
TEST_F(ControlTest, LocalStartTwiceBuildsOneModelAndTheControllersFollowIt) {
  Control& c = Control::sharedInstance();
  const std::vector<FunctionController*> controllers = c.functionControllers();
  // The order in which they are made and handed the model.
  const std::vector<FunctionController*> inOrder = {
      c.channelScanController(),   c.relayStationSearchController(), c.networkSettingController(),
      c.affiliationSearchController(), c.screenErrorController(),    c.pairingController(),
      c.deviceSearchController(),  c.videoOutputController(),        c.captionController(),
      c.playController(),          c.directRecordController(),       c.audioOutputController()};
  EXPECT_EQ(controllers, inOrder);
  for (FunctionController* f : controllers) {
    EXPECT_EQ(f->control(), &c);
    EXPECT_EQ(f->controlModel(), nullptr);
  }
  EXPECT_EQ(c.tunerInfo(), std::nullopt);
  EXPECT_FALSE(c.checkLockBrisca());

  EXPECT_TRUE(c.start(1));
  EXPECT_TRUE(c.start(0));
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].streamSourceType, 260);
  EXPECT_TRUE(options[0].inLocal);
  EXPECT_FALSE(options[0].enableFullsegBML);
  // Control is passed as its DeviceDelegate part; the cast makes the comparison one between
  // pointers of that same type.
  EXPECT_EQ(options[0].deviceDelegate, static_cast<DeviceDelegate*>(&c));
  EXPECT_TRUE(c.hasStarted());
  for (FunctionController* f : controllers) EXPECT_EQ(f->controlModel().get(), c.controlModel().get());

  EXPECT_TRUE(c.stop());
  EXPECT_FALSE(c.hasStarted());
  EXPECT_EQ(c.controlModel(), nullptr);
  for (FunctionController* f : controllers) EXPECT_EQ(f->controlModel(), nullptr);
  EXPECT_TRUE(c.stop());  // stopped: no change
  // Stopping on the local road ends the model at once and leaves no delayed release, unlike the
  // tunnel road.
  EXPECT_TRUE(delayed.empty());

  // Source type 0 gives the receiver pair; no model means NO and nothing started.
  modelsPossible = false;
  EXPECT_FALSE(c.start(0));
  EXPECT_EQ(options.back().streamSourceType, 259);
  EXPECT_FALSE(c.hasStarted());
}

// The cloud recordings' default account hashes the model and serial number as the tuner
// reports them; the forwarding accessors answer nothing without a model.
TEST_F(ControlTest, DefaultUserAccountAndTheAccessorsWithoutAModel) {
  Control& c = Control::sharedInstance();
  EXPECT_EQ(c.defaultUserAccount(), "");
  EXPECT_EQ(c.signalStatus(), std::nullopt);
  EXPECT_EQ(c.eventInfo(), std::nullopt);
  EXPECT_TRUE(c.baiduStoragePlanStatus().empty());
  EXPECT_EQ(c.getNetworkSetting(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            0);

  // The model gets a plain pointer to this local object, so the model has to end before the test
  // body does.
  struct Manager : ConnectionManager {
    void getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) override { *out = info; }
    quarn::Dictionary baiduStoragePlanStatus() override { return {{"IsFreePlan", true}}; }
    quarn::Dictionary info;
  } manager;
  Control::Hooks h;
  h.makeModel = [&](const ControlModel::Options&) { return std::make_unique<ControlModel>(&manager, nullptr, nullptr); };
  // Replaces the fixture's whole set of hooks, so model options and delayed calls are no longer
  // recorded in this test.
  c.setHooks(h);
  ASSERT_TRUE(c.start(1));
  EXPECT_TRUE(c.baiduStoragePlanStatus().at("IsFreePlan").to_bool());
  // The serial numbers differ only in the case of one letter and must give different accounts: the
  // serial is hashed as reported, with no change of case.
  struct Case {
    const char* serial;
    const char* account;
  } cases[] = {{"Ab12", "qvx_aa2eea1737278890d65bdfb78fa27f2f7782737fc9bad75e1c2f42b2"},
               {"ab12", "qvx_a855cfd0d6f7a9f4b52ae3fa677eb1cc5e34c594b67f35407ae3b031"}};
  for (const Case& k : cases) {
    // The information changes while the same model runs, so the account has to be worked out from
    // the tuner's current answer at each call, not kept from the first.
    manager.info = {{"modelNumber", std::string("NTX-M100")}, {"serialNumber", std::string(k.serial)}};
    EXPECT_EQ(c.defaultUserAccount(), k.account) << k.serial;
  }
  // Ends the model while the manager still exists; TearDown would come too late, after the body's
  // locals are gone.
  c.stop();
}

// The flags are tried in the order LocalMode, viaTunnel, RemoteReservation, CloudRecPlayMode,
// giving 0 to 3, and -1 when none is set. With both viaTunnel and CloudRecPlayMode set the answer
// is 1.
TEST_F(ControlTest, ConnectionModeTakesTheFirstFlagThatIsSet) {
  struct Case {
    std::vector<const char*> yes;
    int64_t mode;
  } cases[] = {{{}, -1},
               {{"LocalMode", "viaTunnel"}, 0},
               {{"viaTunnel", "CloudRecPlayMode"}, 1},
               {{"RemoteReservation", "CloudRecPlayMode"}, 2},
               {{"CloudRecPlayMode"}, 3}};
  auto& d = quarn::UserDefaults::standard();
  for (const Case& k : cases) {
    // Flags from the round before would otherwise stay: LocalMode from the second case would make
    // each later case answer 0.
    for (const char* key : {"LocalMode", "viaTunnel", "RemoteReservation", "CloudRecPlayMode"}) d.remove(key);
    for (const char* key : k.yes) d.set(key, quarn::Value(true));
    EXPECT_EQ(Control::sharedInstance().getConnectionMode(), k.mode) << k.yes.size();
  }
  // The cloud-recording play mode reaches the model.
  Control::sharedInstance().start(1);
  // The last case left CloudRecPlayMode set and viaTunnel unset, so this start takes the local
  // road and builds its model at once.
  ASSERT_EQ(options.size(), 1u);
  EXPECT_TRUE(options[0].isCloudRecPlayMode);
}

TEST_F(ControlTest, TunnelRoadChoosesThePortsAndBuildsTheModelOnceTheTunnelsAreUp) {
  quarn::UserDefaults::standard().set("viaTunnel", quarn::Value(true));
  taken = {49153};
  Control& c = Control::sharedInstance();
  EXPECT_TRUE(c.start(0));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->calls, std::vector<std::string>{"login"});
  // Only the login has been asked for. The model needs the host port and port that come with the
  // started callback, yet Control already counts as started.
  EXPECT_TRUE(options.empty());
  EXPECT_TRUE(c.hasStarted());
  EXPECT_EQ(local(kQvjfClientRequestTunnel), 49152);
  EXPECT_EQ(remote(kQvjfClientRequestTunnel), 49152);
  EXPECT_EQ(local(kQvjfClientStreamTunnel), 50125);
  EXPECT_EQ(remote(kQvjfClientStreamTunnel), 50125);
  EXPECT_EQ(local(kQvjfClientDataTunnel), 49154);  // 49153 is taken
  // The request and data tunnels both lead to 49152 at the far end, but they cannot share one
  // local port, so only the data tunnel's local port moves up.
  EXPECT_EQ(remote(kQvjfClientDataTunnel), 49152);
  // The eventing port may be any in this range, so the value is kept to check that the second
  // start uses it again.
  const int64_t eventing = local(kQvkfClientEventingTunnel);
  EXPECT_GE(eventing, 55500);
  EXPECT_LE(eventing, 55599);
  EXPECT_EQ(remote(kQvkfClientEventingTunnel), eventing);
  EXPECT_EQ(c.strmPortLocal(), 50125);

  c.qvjfClientLoggedIn(false);
  // The failed login just before does not end the road: a later success still starts the client.
  c.qvjfClientLoggedIn(true);
  EXPECT_EQ(client->calls.back(), "start");
  // Only the low 16 bits of each number are used as the port: 0x10000 + 40000 becomes 40000 and
  // 0x20000 + 41000 becomes 41000.
  c.qvjfClientStartedWithHostPort(0x10000 + 40000, 0x20000 + 41000);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_FALSE(options[0].inLocal);
  EXPECT_EQ(options[0].hostPort, 40000);
  EXPECT_EQ(options[0].port, 41000);
  EXPECT_EQ(options[0].upnpPort, 49152);
  EXPECT_EQ(options[0].streamSourceType, 259);
  EXPECT_NE(c.controlModel(), nullptr);
  EXPECT_EQ(c.channelScanController()->controlModel().get(), c.controlModel().get());
  EXPECT_EQ(posted, (std::vector<std::string>{"QvjfClientNotification_LoginFailed",
                                               "QvjfClientNotification_LoginSucceeded",
                                               "QvjfClientNotification_JingleStarted"}));

  // The data tunnel's flag: opened, then closed under a name none of the three known ones.
  c.qvjfClientStartedDataTunnel();
  c.qvjfClientTunnelClosed("QvjfClientDataTunnel");
  c.qvjfClientTunnelFailed();
  EXPECT_FALSE(c.isDataTunnelStart());
  c.dataTunnelStart();
  EXPECT_EQ(client->calls.back(), "data");

  // With 49153 free the data tunnel takes it.
  c.stop();
  // The old client has to be released first, or the next start would be refused.
  runDelayed(5000ms);
  taken.clear();
  ASSERT_TRUE(c.start(0));
  EXPECT_EQ(local(kQvjfClientRequestTunnel), 49152);
  EXPECT_EQ(local(kQvjfClientStreamTunnel), 50125);
  EXPECT_EQ(local(kQvjfClientDataTunnel), 49153);
  EXPECT_EQ(local(kQvkfClientEventingTunnel), eventing);  // chosen once
}

TEST_F(ControlTest, StopReleasesTheTunnelClientFiveSecondsLaterAndRefusesStartMeanwhile) {
  quarn::UserDefaults::standard().set("viaTunnel", quarn::Value(true));
  Control& c = Control::sharedInstance();
  ASSERT_TRUE(c.start(0));
  // Builds the tunnel model, which is the one entry in options that the later count of 1 refers
  // to.
  c.qvjfClientStartedWithHostPort(1, 2);
  // Kept to look at the old client after the stop. It may be read only until the 5 s release below
  // runs.
  Client* old = client;
  EXPECT_TRUE(c.stop());
  EXPECT_EQ(c.controlModel(), nullptr);
  EXPECT_EQ(old->calls, std::vector<std::string>{"login"});  // not stopped at once
  EXPECT_TRUE(c.tunnelClientExists());

  // Either road refuses while the old client lives, and the old client hears nothing more.
  EXPECT_FALSE(c.start(0));
  EXPECT_TRUE(old->ignore);
  quarn::UserDefaults::standard().set("viaTunnel", quarn::Value(false));
  EXPECT_FALSE(c.start(1));
  // The count is unchanged, so the refused local start did not even try to make a model.
  EXPECT_EQ(options.size(), 1u);

  runDelayed(5000ms);
  EXPECT_FALSE(c.tunnelClientExists());
  EXPECT_TRUE(c.start(1));
  EXPECT_EQ(options.size(), 2u);
}

TEST_F(ControlTest, UncommunicatableClearsTheConnectionAndReportsReasonFiveThreeSecondsLater) {
  Control& c = Control::sharedInstance();
  ASSERT_TRUE(c.start(1));
  // The list is ready at the first ask, so the connected notification is posted within this call.
  c.deviceConnectionSuccessed(0);
  EXPECT_TRUE(c.hasConnected());
  EXPECT_EQ(posted, std::vector<std::string>{kControlDeviceConnected});
  posted.clear();
  // The connected flag falls at once, while the report waits in the queue for its 3 s.
  c.deviceUncommunicatable(nullptr);
  EXPECT_FALSE(c.hasConnected());
  EXPECT_TRUE(posted.empty());
  runDelayed(3000ms);
  EXPECT_EQ(posted, std::vector<std::string>{std::string(kControlDeviceConnectionFail) + " 5"});
  // Reason 4 is the no-network notification (spelt so).
  posted.clear();
  c.deviceConnectionFailed(nullptr, 4);
  EXPECT_EQ(posted, std::vector<std::string>{"ControlDeviceNotification_DeviceNoNetwokr 4"});
}

TEST_F(ControlTest, ChannelListNotReadyIsAskedAgainEveryTenthOfASecondForAtMostSixtySeconds) {
  Control& c = Control::sharedInstance();
  ASSERT_TRUE(c.start(1));
  listAnswer = kChannelListNotReady;
  // The first ask happens within this call. Three delayed asks are still refused and the fourth
  // finds the list ready, which makes five.
  c.deviceConnectionSuccessed(0);
  // Ready on the fifth ask; a reconnection tunes the next channel again, then posts
  // DeviceReconnected and clears the flag.
  c.setReconnecting(true);
  c.setNextChannel(Channel::channelWithInfo(quarn::Dictionary{{"serviceId", 0x400}, {"originalNetworkId", 0x7fe1}}));
  posted.clear();
  for (int i = 0; i < 3; ++i) runDelayed(100ms);
  listAnswer = 0;
  runDelayed(100ms);
  EXPECT_EQ(listAsks, 5);
  EXPECT_TRUE(delayed.empty());
  EXPECT_EQ(posted, (std::vector<std::string>{"switch", kControlDeviceReconnected}));
  EXPECT_FALSE(c.reconnecting());

  // A list that never becomes ready ends in a failed connection after 600 asks.
  posted.clear();
  listAsks = 0;
  listAnswer = kChannelListNotReady;
  c.deviceConnectionSuccessed(0);
  while (!delayed.empty()) runDelayed(100ms);
  // One ask at once and 599 more at 100 ms steps, 59.9 s in all; then nothing further is queued.
  EXPECT_EQ(listAsks, 600);
  EXPECT_EQ(posted, std::vector<std::string>{std::string(kControlDeviceConnectionFail) + " 5"});
  EXPECT_FALSE(c.hasConnected());

  // A new refresh cancels the waiting attempts of the earlier one.
  listAsks = 0;
  c.deviceConnectionSuccessed(0);
  c.deviceConnectionSuccessed(0);
  ASSERT_EQ(delayed.size(), 2u);
  // This is the earlier refresh's attempt. It stays in the queue but does nothing when run: no
  // third ask, and no new attempt beside the later refresh's own.
  runDelayed(100ms);
  EXPECT_EQ(listAsks, 2);
  EXPECT_EQ(delayed.size(), 1u);
}

TEST_F(ControlTest, WorkerRunsQueriesOnItsOwnThreadAndResultsOnTheMainQueue) {
  Control& c = Control::sharedInstance();
  std::thread::id queryThread, resultThread;
  bool done = false;
  c.postToWorker([&] { queryThread = std::this_thread::get_id(); },
                 [&] {
                   resultThread = std::this_thread::get_id();
                   done = true;
                 });
  // The result arrives only while this thread runs the main loop. It also sets the flag on this
  // thread, so the flag needs no lock.
  for (int i = 0; i < 500 && !done; ++i) quarn::RunLoop::main().run_once(10);
  ASSERT_TRUE(done);
  EXPECT_NE(queryThread, std::this_thread::get_id());
  EXPECT_EQ(resultThread, std::this_thread::get_id());
}

// A stop asked for while a worker query runs waits for the query: the model the query uses
// lives until it ends.
TEST_F(ControlTest, StopWaitsForTheWorkersQuery) {
  Control& c = Control::sharedInstance();
  ASSERT_TRUE(c.start(1));
  std::mutex m;
  std::condition_variable cv;
  bool running = false, stopped = false, modelKept = false, answered = false;
  c.postToWorker(
      [&] {
        std::unique_lock<std::mutex> l(m);
        running = true;
        cv.notify_all();
        // Long enough for an unhindered stop to end the model meanwhile.
        cv.wait_for(l, 300ms, [&] { return stopped; });
        modelKept = c.controlModel() != nullptr;
      },
      [&] { answered = true; });
  {
    std::unique_lock<std::mutex> l(m);
    // The query must be under way before the stop is asked for; a stop that came first would
    // rightly leave no model to find.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return running; }));
  }
  std::thread stopper([&] {
    // Called without the mutex: the query needs it to come back from its wait, and the stop waits
    // for the query, so holding it here would lock both for good.
    c.stop();
    std::lock_guard<std::mutex> l(m);
    stopped = true;
    cv.notify_all();
  });
  stopper.join();
  EXPECT_TRUE(modelKept);
  EXPECT_EQ(c.controlModel(), nullptr);
  // The result block refers to this test's locals, so it is run here before they go out of scope.
  for (int i = 0; i < 500 && !answered; ++i) quarn::RunLoop::main().run_once(10);
  EXPECT_TRUE(answered);
}

TEST_F(ControlTest, InitializedNotificationForgetsThePairingAndStops) {
  auto& d = quarn::UserDefaults::standard();
  for (const char* key : {"Pair", "ServerID", "TermSpecVersion"}) d.set(key, quarn::Value(true));
  Control& c = Control::sharedInstance();
  ASSERT_TRUE(c.start(1));
  // The observers run within the post: the checks follow with no turn of the run loop between.
  quarn::NotificationCenter::default_center().post("InitializedNotification");
  EXPECT_FALSE(c.hasStarted());
  for (const char* key : {"Pair", "ServerID", "TermSpecVersion"}) EXPECT_FALSE(d.contains(key)) << key;
}

}  // namespace
