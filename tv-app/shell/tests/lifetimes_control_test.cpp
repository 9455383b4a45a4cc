// Control's model under the threads that reach it at once in quarn-tv: a bridge page whose
// requests (on the bridge's receive queue) go through Control's forwards while the main thread
// stops and starts Control; and the reconnection's channel switch on Control's worker, which
// re-creates the model's receiver, racing the main queue's step of the switch before, which
// selects on the receiver. No forward or step may run on a model or receiver that has been
// ended (the doubles count it; AddressSanitizer sees a freed one). Likewise the function
// controllers, called from another thread while Control stops and starts.
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/testing/ws_client.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/shell/web_socket_server_controller.h"

namespace {

using namespace std::chrono_literals;
using mirsk::Control;
using mirsk::ControlModel;

constexpr const char* kToken = "00112233445566778899aabbccddeeff";

void spin(int rounds) {
  volatile int sink = 0;
  for (int i = 0; i < rounds; ++i) sink = i;
  (void)sink;
}

void pumpMain(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) quarn::RunLoop::main().run_once(1);
}

// One model's recording settings: counts the calls inside it and whether its model ended
// while one was. Kept by the test, so that it outlives its model.
struct Settings : mirsk::ContentTransport {
  std::atomic<int> inside{0};
  std::atomic<bool> modelEnded{false};
  std::atomic<int>* violations = nullptr;
  std::atomic<int>* calls = nullptr;
  uint32_t call() {
    ++inside;
    ++*calls;
    // A tuner's answer takes a while: a stop often comes while a call is inside.
    std::this_thread::sleep_for(300us);
    if (modelEnded.load()) ++*violations;
    --inside;
    return 0;
  }
  uint32_t setDualMonoMode(uint8_t) override { return 0; }
  uint32_t setMediaContent(const DMXParam::DmsContent&, uint64_t) override { return 0; }
  uint32_t pauseStreamRecv(bool) override { return 0; }
  uint32_t setRecordQuality(int32_t) override { return call(); }
  uint32_t getRecordQuality(int32_t* q) override {
    *q = 2;
    return call();
  }
  uint32_t setRecordParameter(bool) override { return call(); }
  uint32_t getRecordParameter(bool* d) override {
    *d = false;
    return call();
  }
};

// A model whose end is told to its settings double (and counted as a fault while a call is
// inside it). Given a tuner-settings client and a receiver, their calls are probed too.
class ProbedModel : public ControlModel {
 public:
  ProbedModel(Settings* settings, std::atomic<int>* violations, mirsk::TunerSettingsClient* tuner = nullptr,
              IReceiverControl* receiver = nullptr)
      : ControlModel(nullptr, tuner, nullptr), settings_(settings), violations_(violations) {
    setContentTransport(settings);
    if (receiver) setReceiverControlForTesting(receiver);
  }
  ~ProbedModel() override {
    if (settings_->inside.load() != 0) ++*violations_;
    settings_->modelEnded = true;
  }

 private:
  Settings* settings_;
  std::atomic<int>* violations_;
};

// The receiver engine and the tuner's wireless setting of one model, whose calls go through its
// settings double's probe.
struct ProbedReceiver : mirsk_test::NullReceiver {
  explicit ProbedReceiver(Settings* s) : probe(s) {}
  uint32_t set(IReceiverParam*) override { return probe->call(); }
  uint32_t execute(IReceiverParam*) override { return probe->call(); }
  Settings* probe;
};
struct ProbedTunerSettings : mirsk::TunerSettingsClient {
  explicit ProbedTunerSettings(Settings* s) : probe(s) {}
  uint32_t getWlanInfo(CWlanInfo& info) override {
    info = CWlanInfo{};
    info.mode = 1;
    return probe->call();
  }
  uint32_t setWlanInfo(const CWlanInfo&) override { return probe->call(); }
  uint32_t getRemoteSetting(uint32_t&, mirsk::PortTransRule&, mirsk::PortTransRule&) override { return 0; }
  uint32_t setRemoteSetting(uint32_t, const mirsk::PortTransRule&, const mirsk::PortTransRule&) override { return 0; }
  uint32_t getFdXmppAccount(mirsk::FdXmppAccount&) override { return 1; }
  Settings* probe;
};
struct ModelDoubles {
  Settings settings;
  ProbedReceiver receiver{&settings};
  ProbedTunerSettings tuner{&settings};
};

class Lifetimes : public model_test::ModelValues {
 protected:
  void SetUp() override {
    ModelValues::SetUp();
    Control::resetForTesting();
  }
  void TearDown() override {
    if (const mirsk::ModelRef m = Control::sharedInstance().controlModel()) m->setReceiverControlForTesting(nullptr);
    Control::resetForTesting();
    ModelValues::TearDown();
  }
  static Control::Hooks quietHooks() {
    Control::Hooks h;
    h.makeTunnelClient = [](const quarn::Dictionary&, const quarn::Dictionary&, mirsk::QvjfClientDelegate*,
                            const std::set<uint32_t>&) { return std::unique_ptr<mirsk::QvjfClient>(); };
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    return h;
  }
};

TEST_F(Lifetimes, ABridgePageHammersTheForwardsWhileControlStopsAndStarts) {
  std::atomic<int> violations{0}, calls{0};
  std::mutex settingsLock;
  std::vector<std::unique_ptr<Settings>> settings;
  Control::Hooks h = quietHooks();
  h.makeModel = [&](const ControlModel::Options&) -> std::unique_ptr<ControlModel> {
    std::lock_guard<std::mutex> g(settingsLock);
    settings.push_back(std::make_unique<Settings>());
    settings.back()->violations = &violations;
    settings.back()->calls = &calls;
    return std::make_unique<ProbedModel>(settings.back().get(), &violations);
  };
  Control& c = Control::sharedInstance();
  c.setHooks(h);

  // The bridge's server and receive queue; each request goes through a forward of Control's,
  // as the bridge's requests do.
  mirsk::WebSocketServerController server(0, kToken, [](const std::string& request) -> std::optional<std::string> {
    Control& control = Control::sharedInstance();
    int32_t quality = 0;
    bool detachable = false;
    uint32_t rc = 0;
    if (request == "quality") rc = control.getRecordQuality(&quality);
    else if (request == "parameter") rc = control.getRecordingParameter(&detachable);
    else if (request == "set-quality") rc = control.setRecordQuality(3);
    else rc = control.setRecordingParameter(true);
    return std::to_string(rc);
  });
  ASSERT_TRUE(server.hasServer());
  quarn::testing::WsClient page;
  ASSERT_TRUE(page.connect(server.port()));
  ASSERT_EQ(page.handshake("/?port=" + std::to_string(server.port()) + "&token=" + kToken), 101);

  std::atomic<bool> done{false};
  std::atomic<int> replies{0};
  std::thread hammer([&] {
    const char* requests[] = {"quality", "parameter", "set-quality", "set-parameter"};
    // A few requests ahead of the replies keep the receive queue busy.
    for (int i = 0; !done.load(); ++i) {
      for (int k = 0; k < 4; ++k) page.sendText(requests[(i + k) % 4]);
      for (int k = 0; k < 4; ++k)
        if (page.readText(10000)) ++replies;
    }
  });
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(c.start(1));
    pumpMain(2ms);
    c.stop();
    // The stop has ended the model: no forward may still be inside it.
    std::lock_guard<std::mutex> g(settingsLock);
    for (const auto& s : settings)
      if (s->inside.load() != 0) ++violations;
  }
  done = true;
  hammer.join();
  EXPECT_EQ(violations.load(), 0) << "a forward ran on a model that was ending";
  EXPECT_GT(calls.load(), 0);
  EXPECT_GT(replies.load(), 0);
}

TEST_F(Lifetimes, AnotherThreadCallsTheFunctionControllersWhileControlStopsAndStarts) {
  std::atomic<int> violations{0}, calls{0};
  std::mutex doublesLock;
  std::vector<std::unique_ptr<ModelDoubles>> doubles;
  Control::Hooks h = quietHooks();
  h.makeModel = [&](const ControlModel::Options&) -> std::unique_ptr<ControlModel> {
    std::lock_guard<std::mutex> g(doublesLock);
    doubles.push_back(std::make_unique<ModelDoubles>());
    ModelDoubles& d = *doubles.back();
    d.settings.violations = &violations;
    d.settings.calls = &calls;
    return std::make_unique<ProbedModel>(&d.settings, &violations, &d.tuner, &d.receiver);
  };
  Control& c = Control::sharedInstance();
  c.setHooks(h);

  // A settings pane's background work and a bridge request reach the controllers off the main
  // thread: the volume, the captions, the scan, the wireless setting and the video output.
  const std::vector<std::function<void()>> entries = {
      [&] { c.audioOutputController()->setAudioVolume(0.5f); },
      [&] { c.captionController()->setSubtitleSetting(1); },
      [&] { c.channelScanController()->cancelScan(); },
      [&] { c.networkSettingController()->getNetworkSetting(nullptr); },
      [&] { c.videoOutputController()->repaintVideo(); },
  };
  std::atomic<bool> done{false};
  std::atomic<int> entered{0};
  std::thread caller([&] {
    for (size_t i = 0; !done.load(); ++i) {
      entries[i % entries.size()]();
      ++entered;
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(c.start(1));
    pumpMain(2ms);
    c.stop();
    // The stop has ended the model: no controller's call may still be inside it.
    std::lock_guard<std::mutex> g(doublesLock);
    for (const auto& d : doubles)
      if (d->settings.inside.load() != 0) ++violations;
  }
  done = true;
  caller.join();
  pumpMain(5ms);
  EXPECT_EQ(violations.load(), 0) << "a function controller ran on a model that was ending";
  EXPECT_GT(calls.load(), 0);
  EXPECT_GT(entered.load(), 0);
}

// The receiver engine's doubles: each receiver's state outlives it in a table of the factory,
// so that a selection still running on a receiver being destroyed is counted.
struct Engine {
  struct State {
    std::atomic<int> inside{0};
    std::atomic<bool> destroyed{false};
  };
  std::mutex lock;
  std::vector<std::unique_ptr<State>> states;
  std::atomic<int> violations{0}, selections{0}, made{0};
  // Reconnection jobs begun, and selections entered.
  std::atomic<int> jobs{0}, entered{0};
  State* add() {
    std::lock_guard<std::mutex> g(lock);
    states.push_back(std::make_unique<State>());
    return states.back().get();
  }
};

struct Receiver : mirsk_test::NullReceiver {
  Receiver(Engine& e, Engine::State* s) : engine(e), state(s) {}
  uint32_t execute(IReceiverParam* p) override {
    if (p->getType() != 309) return 0;
    ++state->inside;
    ++engine.selections;
    if (state->destroyed.load()) ++engine.violations;
    // Selecting until the next reconnection has begun and made its receiver (at most 3 ms,
    // then 2 ms), so that its re-creation of the receiver meets this selection.
    const int job = engine.jobs.load(), made = engine.made.load();
    ++engine.entered;
    auto until = std::chrono::steady_clock::now() + 3ms;
    while (engine.jobs.load() == job && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20us);
    until = std::chrono::steady_clock::now() + 2ms;
    while (engine.made.load() == made && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20us);
    if (state->destroyed.load()) ++engine.violations;
    --state->inside;
    return 0;
  }
  Engine& engine;
  Engine::State* state;
};

struct Factory : mirsk::ReceiverFactory {
  explicit Factory(Engine& e) : engine(e) {}
  IReceiverControl* createReceiver(ReceiverCreateParam&) override {
    ++engine.made;
    return new Receiver(engine, engine.add());
  }
  void destroyReceiver(IReceiverControl* r) override {
    auto* receiver = static_cast<Receiver*>(r);
    receiver->state->destroyed = true;
    if (receiver->state->inside.load() != 0) ++engine.violations;
    delete receiver;
  }
  Engine& engine;
};

struct NullChannelTransport : mirsk::ChannelTransport {
  uint32_t setDualMonoMode(uint8_t) override { return 0; }
  uint32_t setChannel(const DMXParam::Channel&) override { return 0; }
};

mirsk::ChannelRef bsChannel(bool mpeg2) {
  return mirsk::Channel::channelWithInfo(quarn::Dictionary{{"originalNetworkId", 4},
                                                           {"serviceId", 101},
                                                           {"threeDigitNumbr", 101},
                                                           {"serviceType", 1},
                                                           {"checked", true},
                                                           {"frequency", 1049000000},
                                                           {"originalMpeg2", mpeg2},
                                                           {"url", "http://127.0.0.1:9/live.bz1"}});
}

TEST_F(Lifetimes, TheReconnectionSwitchRacesTheMainQueuesStep) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_LIFETIMES_CONTROL_NETNS");
  Engine engine;
  NullChannelTransport transport;
  mirsk::setTunerServerReadyQuery([] { return true; });
  Control::Hooks h = quietHooks();
  h.makeModel = [&](const ControlModel::Options& o) {
    ControlModel::Options options = o;
    options.isServerReady = [] { return true; };
    std::unique_ptr<ControlModel> m =
        ControlModel::create(options, [&] { return std::make_unique<Factory>(engine); });
    if (m) m->setChannelTransport(&transport);
    return m;
  };
  h.getChannelList = [](ControlModel&, mirsk::ChannelArray*, bool) { return uint32_t(0); };
  h.getAreaCode = [](ControlModel&) { return uint8_t(23); };
  Control& c = Control::sharedInstance();
  c.setHooks(h);
  ASSERT_TRUE(c.start(1));
  std::atomic<int> dids{0};
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      "DidSelectChannelNotification", nullptr, [&](const quarn::Notification&) { ++dids; });

  // Each reconnection (the connection's success on the worker) switches to the next channel, alternating between an
  // MPEG-2 and an H.264 service, so that every switch re-creates the receiver while the
  // steps of the switches before it select on the main queue.
  constexpr int kSwitches = 200;
  std::atomic<int> switched{0};
  std::thread driver([&] {
    for (int i = 0; i < kSwitches; ++i) {
      const int entered = engine.entered.load();
      c.postToWorker(
          [&c, &switched, &engine, i] {
            ++engine.jobs;
            c.setNextChannel(bsChannel(i % 2 == 0));
            c.setReconnecting(true);
            c.deviceConnectionSuccessed(0);
            ++switched;
          },
          {});
      // The next switch once this one's step selects on the main queue (or 5 ms on).
      const auto until = std::chrono::steady_clock::now() + 5ms;
      while ((switched.load() <= i || engine.entered.load() == entered) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20us);
      while (switched.load() <= i) std::this_thread::sleep_for(50us);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (switched.load() < kSwitches && std::chrono::steady_clock::now() < until) quarn::RunLoop::main().run_once(1);
  driver.join();
  pumpMain(100ms);
  c.stop();
  quarn::NotificationCenter::default_center().remove_observer(observer);
  mirsk::setTunerServerReadyQuery({});
  EXPECT_EQ(engine.violations.load(), 0) << "a selection ran on a receiver that was destroyed";
  EXPECT_GT(engine.made.load(), kSwitches / 2);
  EXPECT_GT(engine.selections.load(), 0);
  std::fprintf(stderr, "lifetimes: %d receivers, %d selections, %d selections told\n", engine.made.load(),
               engine.selections.load(), dids.load());
}

}  // namespace
