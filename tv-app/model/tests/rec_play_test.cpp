// The recorded-playback controller against a model over a recording receiver engine,
// transport and service provider: what is played (the recording itself, or over the tunnel a
// copy through the local stream port unless it is a cloud recording), where it starts, what
// ending playback saves (the position or, near the end, the start offset; offset 1 at the very
// start; nothing without a playback control; a position beyond 32 bits of ticks clamped),
// resume only while paused, seek as trick play after a resume, and the duration of a
// recording in progress.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "tools/testing/testing.h"
#include "tv-app/model/control.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/model/tests/recordings_fakes.h"

using namespace mirsk;
using namespace recordings_test;

namespace {

// Each test builds a real Control whose hooks hand it a model wired to the doubles, then drives
// the play controller through local() or tunnel(). A selection travels from the controller through
// the model to the transport, and its notices collect in notes. Call runMain before reading what a
// selection opened, and edits before reading what ending playback saved. Offsets in records are
// ticks and the controller's positions are seconds, 90000 ticks to one second.
constexpr double kTicks = 90000;

// Does nothing when asked to log in or start, so a test has to report both events to Control
// itself, as tunnel() does.
struct Client : QvjfClient {
  void login() override {}
  void start() override {}
  void startDataTunnel() override {}
  void stop() override {}
  bool eventIgnore() const override { return false; }
  void setEventIgnore(bool) override {}
};

class RecPlay : public model_test::ModelValues {
 protected:
  // The hooks go in after the reset and before any start, because start builds the model through
  // them.
  void SetUp() override {
    ModelValues::SetUp();
    Control::resetForTesting();
    provider = std::make_shared<Provider>();
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options& o) {
      auto m = std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
      m->setServiceProviderForTesting(provider);
      m->setReceiverControlForTesting(&receiver, o.inLocal);
      m->setContentTransport(&transport);
      return m;
    };
    h.makeTunnelClient = [](const quarn::Dictionary&, const quarn::Dictionary&, QvjfClientDelegate*,
                            const std::set<uint32_t>&) { return std::unique_ptr<QvjfClient>(new Client); };
    // Drops delayed work, so nothing Control schedules for later runs in the middle of a test.
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    Control::sharedInstance().setHooks(h);
    observer = quarn::NotificationCenter::default_center().add_observer(
        "", nullptr, [this](const quarn::Notification& n) {
          // Keeps only the selection notices, in posting order, so a test can compare the whole
          // list without other notices in it.
          if (n.name.find("MediaContent") != std::string::npos) notes.push_back(n.name);
        });
  }
  // The observer captures this fixture and the model points at its receiver, so both ties are cut
  // while the members still exist. The model is null when a test never started Control.
  void TearDown() override {
    quarn::NotificationCenter::default_center().remove_observer(observer);
    if (const ModelRef m = Control::sharedInstance().controlModel()) m->setReceiverControlForTesting(nullptr);
    Control::resetForTesting();
    ModelValues::TearDown();
  }
  RecPlayController& local() {
    EXPECT_TRUE(Control::sharedInstance().start(1));
    return *Control::sharedInstance().playController();
  }
  // The switch must be set before start. The model is expected only after the login and the
  // started report, which stand in for what a live client would send.
  RecPlayController& tunnel() {
    quarn::UserDefaults::standard().set("viaTunnel", true);
    Control& c = Control::sharedInstance();
    EXPECT_TRUE(c.start(1));
    c.qvjfClientLoggedIn(true);
    // Both values are wider than 16 bits: 40000 and 41000 sit in the low halves, 1 and 2 in the
    // high halves.
    c.qvjfClientStartedWithHostPort(0x10000 + 40000, 0x20000 + 41000);
    EXPECT_NE(c.controlModel(), nullptr);
    return *c.playController();
  }
  // Builds a one-hour recording that starts at 1800000000. An entry in extra replaces the default
  // of the same key, so passing "res" swaps the URL and leaves the rest.
  static MediaContentRef recording(quarn::Dictionary extra = {}) {
    quarn::Dictionary d{{"object_id", "V1"},
                        {"res", "http://192.168.0.9:40000/content/V1.ts"},
                        {"res_duration", int64_t{3600}},
                        {"dc_date", quarn::Date{1800000000}}};
    for (auto& [k, v] : extra) d[k] = v;
    return MediaContent::initWithInfo(d);
  }
  void runMain() {
    for (int i = 0; i < 20; ++i) quarn::RunLoop::main().run_once(5);
  }
  // The edits the server got, once `count` have arrived.
  std::vector<Provider::Edit> edits(size_t count) {
    // The result of the wait is not checked: if too few edits arrive, the shorter list goes back
    // and the caller's size check fails.
    quarn::testing::wait_for([&] {
      std::lock_guard<std::mutex> g(provider->lock);
      return provider->edits.size() >= count;
    }, 5);
    std::lock_guard<std::mutex> g(provider->lock);
    return provider->edits;
  }
  std::shared_ptr<Provider> provider;
  // The model gets plain pointers to the receiver and the transport, so they must outlive it;
  // TearDown resets Control before they go.
  Receiver receiver;
  Transport transport;
  std::vector<std::string> notes;
  quarn::NotificationCenter::ObserverId observer = 0;
};

}  // namespace

// 900000 ticks are 10 s, and the transport must be opened at exactly that tick.
TEST_F(RecPlay, SelectionStartsAtTheResumeOffsetWithTheRecordingItself) {
  RecPlayController& p = local();
  auto c = recording({{"resumeOffset", int64_t{900000}}});
  ASSERT_EQ(p.selectMediaContentToPlay(c), 0);
  EXPECT_EQ(p.playingContent(), c);
  runMain();
  EXPECT_EQ(transport.opened, std::vector<std::string>{"V1 at 900000"});
  EXPECT_EQ(notes, (std::vector<std::string>{kWillSelectMediaContentNotification, kDidSelectMediaContentNotification}));
}

// Only the port changes, from 40000 to the local stream port, while host and path stay. The copy
// leaves the caller's recording with its own URL; the cloud recording is played as the same
// object.
TEST_F(RecPlay, OverTheTunnelOnlyACloudRecordingKeepsItsUrl) {
  RecPlayController& p = tunnel();
  const uint16_t port = Control::sharedInstance().strmPortLocal();
  ASSERT_NE(port, 0);
  auto c = recording();
  p.selectMediaContentToPlay(c);
  EXPECT_NE(p.playingContent(), c);
  EXPECT_EQ(p.playingContent()->res(), "http://192.168.0.9:" + std::to_string(port) + "/content/V1.ts");
  auto cloud = recording({{"res", "https://store.example/v/V1/index.m3u8"}});
  p.selectMediaContentToPlay(cloud);
  EXPECT_EQ(p.playingContent(), cloud);
}

TEST_F(RecPlay, EndingPlaybackSavesWhereItStopped) {
  // Position and duration are seconds, offsets are ticks: 3580 s become 322200000. 50000 s would
  // be 4500000000 ticks, above the 4294967295 that 32 bits hold, hence the clamp.
  struct Case {
    const char* name;
    double position, duration;
    int64_t startOffset, viewingState;
    uint32_t savedOffset;
    int32_t savedState;
  } cases[] = {
      {"10 s before the end: watched, back to the start offset", 3590, 3600, 450000, 1, 450000, 2},
      {"20 s before the end: the position", 3580, 3600, 450000, 0, uint32_t(3580 * kTicks), 1},
      {"at the very start: offset 1", 0, 3600, 0, 0, 1, 1},
      {"already watched: stays watched, the position kept", 1800, 3600, 0, 2, uint32_t(1800 * kTicks), 2},
      {"beyond 32 bits of ticks: clamped", 50000, 60000, 0, 1, 0xFFFFFFFFu, 1},
  };
  RecPlayController& p = local();
  size_t count = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = recording({{"startOffset", k.startOffset}, {"viewingState", k.viewingState}});
    p.selectMediaContentToPlay(c);
    PlayControl* control = p.createPlayControl();
    ASSERT_NE(control, nullptr);
    // A new control begins at the start offset: 450000 ticks read as 5 s.
    EXPECT_EQ(control->timeInfo()->offset(), k.startOffset / kTicks);
    control->timeInfo()->updateActualPosition(k.position, k.duration);
    notes.clear();
    p.deselectMediaContent();
    EXPECT_EQ(p.playingContent(), nullptr);
    EXPECT_EQ(notes, std::vector<std::string>{kWillDeselectMediaContentNotification});
    // The provider keeps the edits of earlier cases, so the nth case waits for n of them and the
    // last one is its own.
    const auto sent = edits(++count);
    ASSERT_EQ(sent.size(), count);
    EXPECT_EQ(sent.back().id, "V1");
    EXPECT_EQ(sent.back().edited.resumeOffset, k.savedOffset);
    EXPECT_EQ(sent.back().edited.viewingState, k.savedState);
  }
}

TEST_F(RecPlay, EndingWithoutAPlaybackControlSavesNothing) {
  RecPlayController& p = local();
  p.selectMediaContentToPlay(recording({{"resumeOffset", int64_t{900000}}, {"viewingState", int64_t{1}}}));
  p.deselectMediaContent();
  EXPECT_EQ(p.playingContent(), nullptr);
  // An edit that must not come cannot be waited for, so this pause gives a wrong one time to
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> g(provider->lock);
  EXPECT_TRUE(provider->edits.empty());
}

// Resume answers 0 even when it has nothing to do, so the empty operation list is what proves that
// the engine was not asked. The seek to 120.5 s must open the recording at tick 10845000.
TEST_F(RecPlay, ResumeOnlyWhilePausedAndSeekResumesFirst) {
  RecPlayController& p = local();
  p.selectMediaContentToPlay(recording());
  runMain();
  EXPECT_EQ(p.resume(), 0);  // no playback control
  PlayControl* control = p.createPlayControl();
  receiver.ops.clear();
  EXPECT_EQ(p.resume(), 0);  // playing
  EXPECT_TRUE(receiver.ops.empty());
  ASSERT_EQ(control->pause(), 0);
  EXPECT_EQ(receiver.ops, std::vector<std::string>{"trick 2"});
  receiver.ops.clear();
  notes.clear();
  ASSERT_EQ(p.seek(120.5), 0);
  // Resumed, then the stream transfer stopped, before the selection from the new position.
  ASSERT_GE(receiver.ops.size(), 2u);
  EXPECT_EQ(receiver.ops[0], "trick 3");
  EXPECT_EQ(receiver.ops[1], "x308");
  runMain();
  EXPECT_EQ(transport.opened.back(), "V1 at " + std::to_string(uint64_t(120.5 * kTicks)));
  ASSERT_EQ(notes.size(), 2u);
}

// The length so far is the clock minus the recording's date: 1800000100 gives 100 s, and a clock
// before the start gives 0 instead of a negative length. A finished recording answers its stored
// 3600 s.
TEST_F(RecPlay, DurationOfARecordingInProgressGrowsWithTheClock) {
  RecPlayController& p = local();
  double now = 1800000100;
  p.setClock([&] { return now; });
  EXPECT_EQ(p.duration(), 0);  // nothing plays
  p.selectMediaContentToPlay(recording({{"recordingState", true}}));
  EXPECT_EQ(p.duration(), 100);
  now += 60;
  EXPECT_EQ(p.duration(), 160);
  now = 1700000000;  // a start in the future
  EXPECT_EQ(p.duration(), 0);
  p.selectMediaContentToPlay(recording());
  EXPECT_EQ(p.duration(), 3600);
}

// The engine counts from where the stream was opened: 10 s of resume offset plus its 1000 ms make
// 11. When the query is refused, the model's -1 tick is still divided into seconds.
TEST_F(RecPlay, PositionIsTheModelsTicksInSeconds) {
  RecPlayController& p = local();
  p.selectMediaContentToPlay(recording({{"resumeOffset", int64_t{900000}}}));
  receiver.positionMs = 1000;
  EXPECT_EQ(p.currentPosition(), 11);
  receiver.trickAnswer = 1;
  EXPECT_EQ(p.currentPosition(), -1 / kTicks);
}
