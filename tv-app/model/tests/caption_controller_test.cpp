// The caption controller against recording caption outputs and a recording receiver: the two
// display settings stored, passed to the engine and applied to the outputs on the main queue;
// the stored settings re-applied when Control starts a model; the stream layer's entry point
// routing packets by type and by the receiver that produced them; an output destroyed on the
// main thread while a worker still hands it a packet.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/model/control.h"
#include "tv-app/stream/player/caption_decoder.h"

using namespace mirsk;

namespace {

struct Output : CaptionOutput {
  struct Packet {
    std::vector<uint8_t> bytes;
    uint8_t info;
  };
  ~Output() override {
    if (destroyed) *destroyed = true;
  }
  void* view() override { return nullptr; }
  void receivePesPacket(const uint8_t* bytes, uint32_t size, uint8_t info) override {
    std::unique_lock<std::mutex> hold(lock);
    packets.push_back({std::vector<uint8_t>(bytes, bytes + size), info});
    inside = true;
    changed.notify_all();
    changed.wait(hold, [this] { return !holdPackets; });
    inside = false;
  }
  void changeLanguage(int64_t setting) override { settings.push_back(setting); }
  size_t packetCount() {
    std::lock_guard<std::mutex> hold(lock);
    return packets.size();
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<Packet> packets;
  bool holdPackets = false;
  bool inside = false;
  std::vector<int64_t> settings;
  std::shared_ptr<std::atomic<bool>> destroyed;
};

// Records the caption parameters the model sets; answers a fixed result.
struct Receiver : mirsk_test::NullReceiver {
  uint32_t set(IReceiverParam* p) override {
    if (p->getType() == 207 || p->getType() == 208)
      sets.push_back(std::to_string(p->getType()) + "=" +
                     std::to_string(static_cast<IReceiverCaption*>(p)->selection));
    return answer;
  }
  std::vector<std::string> sets;
  uint32_t answer = 0;
};

void pumpMain() {
  while (quarn::RunLoop::main().run_once(0)) {
  }
}

class CaptionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options&) {
      auto m = std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
      if (withReceiver) m->setReceiverControlForTesting(&receiver);
      return m;
    };
    h.makeTunnelClient = [](const quarn::Dictionary&, const quarn::Dictionary&, QvjfClientDelegate*,
                            const std::set<uint32_t>&) { return std::unique_ptr<QvjfClient>(); };
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    Control::sharedInstance().setHooks(h);
    captions().setOutputFactory([this](int64_t type) {
      auto o = std::make_shared<Output>();
      made.push_back({type, o});
      return o;
    });
  }
  void TearDown() override {
    pumpMain();
    if (const ModelRef m = Control::sharedInstance().controlModel()) m->setReceiverControlForTesting(nullptr);
    Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
  }
  static CaptionController& captions() { return *Control::sharedInstance().captionController(); }
  std::shared_ptr<Output> create(int64_t type) {
    return std::static_pointer_cast<Output>(captions().createCaptionOutputForType(type));
  }

  bool withReceiver = true;
  Receiver receiver;
  std::vector<std::pair<int64_t, std::shared_ptr<Output>>> made;
};

TEST_F(CaptionControllerTest, SettingsAreStoredPassedToTheEngineAndAppliedOnTheMainQueue) {
  int64_t setting = -7;
  EXPECT_EQ(captions().getSubtitleSetting(nullptr), -1);
  EXPECT_EQ(captions().getSubtitleSetting(&setting), 0);
  EXPECT_EQ(setting, 0);  // nothing stored yet
  EXPECT_FALSE(quarn::UserDefaults::standard().contains(kSubtitleSettingKey));

  // Without a caption view nothing is shown, but the setting is stored (no model: result 0).
  EXPECT_EQ(captions().setSubtitleSetting(1), 0);
  pumpMain();
  EXPECT_EQ(quarn::UserDefaults::standard().integer(kSubtitleSettingKey), 1);

  auto subtitle = create(1);
  auto textsuper = create(2);
  EXPECT_EQ(captions().subtitleOutput(), subtitle);
  EXPECT_EQ(captions().textsuperOutput(), textsuper);
  ASSERT_TRUE(Control::sharedInstance().start(1));
  pumpMain();  // the stored settings, re-applied by the start
  subtitle->settings.clear();
  textsuper->settings.clear();
  receiver.sets.clear();
  receiver.answer = 0x80000005;
  EXPECT_EQ(captions().setSubtitleSetting(2), static_cast<int32_t>(0x80000005));
  EXPECT_EQ(captions().setTextSuperSetting(5), static_cast<int32_t>(0x80000005));
  EXPECT_TRUE(subtitle->settings.empty());  // applied on the main queue, not here
  pumpMain();
  EXPECT_EQ(subtitle->settings, std::vector<int64_t>{2});
  EXPECT_EQ(textsuper->settings, std::vector<int64_t>{5});
  EXPECT_EQ(receiver.sets, (std::vector<std::string>{"207=2", "208=5"}));
  EXPECT_EQ(captions().getTextSuperSetting(&setting), 0);
  EXPECT_EQ(setting, 5);

  // The setting goes to whichever output exists when the main queue runs.
  captions().setSubtitleSetting(0);
  auto replacement = create(1);
  pumpMain();
  EXPECT_EQ(subtitle->settings, std::vector<int64_t>{2});
  EXPECT_EQ(replacement->settings, std::vector<int64_t>{0});
  captions().destroyCaptionOutputForType(1);
  EXPECT_EQ(captions().subtitleOutput(), nullptr);
  captions().setSubtitleSetting(1);
  pumpMain();
  EXPECT_EQ(replacement->settings, std::vector<int64_t>{0});
}

TEST_F(CaptionControllerTest, AModelWithoutReceiverAnswersMinusOne) {
  withReceiver = false;
  ASSERT_TRUE(Control::sharedInstance().start(1));
  EXPECT_EQ(captions().setSubtitleSetting(1), -1);
  EXPECT_EQ(captions().setTextSuperSetting(1), -1);
  EXPECT_EQ(quarn::UserDefaults::standard().integer(kTextSuperSettingKey), 1);
}

TEST_F(CaptionControllerTest, StoredSettingsReachTheEngineWhenControlStartsAModel) {
  quarn::UserDefaults::standard().set(kSubtitleSettingKey, int64_t{2});
  quarn::UserDefaults::standard().set(kTextSuperSettingKey, int64_t{1});
  auto subtitle = create(1);
  ASSERT_TRUE(Control::sharedInstance().start(1));
  EXPECT_EQ(receiver.sets, (std::vector<std::string>{"207=2", "208=1"}));  // captions first
  pumpMain();
  EXPECT_EQ(subtitle->settings, std::vector<int64_t>{2});
}

TEST_F(CaptionControllerTest, SegmentFilter) {
  struct Case {
    int64_t sourceType;
    bool oneseg;
    int32_t segment;
    bool passes;
  } cases[] = {
      // The receiver pair viewing full-segment: the one-segment player's captions go.
      {0, false, 1, true}, {0, false, 2, false}, {0, false, 0, true},
      // The pair viewing one-segment: the full-segment player's captions go.
      {0, true, 1, false}, {0, true, 2, true}, {0, true, 0, true},
      // The single one-segment receiver: only its own player's packets.
      {1, false, 2, true}, {1, false, 1, false}, {1, false, 0, false}, {1, true, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CaptionController::segmentPasses(c.sourceType, c.oneseg, c.segment), c.passes)
        << c.sourceType << " " << c.oneseg << " " << c.segment;
}

TEST_F(CaptionControllerTest, EntryRoutesEachPacketToTheOutputOfItsTypeAndReceiver) {
  const uint8_t pes[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x03, 0x80, 0x00, 0x00};
  // No caption view: dropped.
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 1, 1);
  auto subtitle = create(1);
  auto textsuper = create(2);
  auto deliveries = [&] { return std::make_pair(subtitle->packetCount(), textsuper->packetCount()); };

  // No model: Control reports the receiver pair viewing full-segment.
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 1, 1);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 1, 2);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 2, 0);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 3, 1);  // no such type
  EXPECT_EQ(deliveries(), std::make_pair(size_t{1}, size_t{1}));
  ASSERT_EQ(subtitle->packets.size(), 1u);
  EXPECT_EQ(subtitle->packets[0].bytes, std::vector<uint8_t>(pes, pes + sizeof pes));
  EXPECT_EQ(subtitle->packets[0].info, 5);  // first and last piece

  // The single one-segment receiver: only its own player's captions; no superimposed text.
  ASSERT_TRUE(Control::sharedInstance().start(1));
  ASSERT_EQ(Control::sharedInstance().currentStreamSourceType(), 1);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 1, 1);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 1, 2);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 2, 0);
  EXPECT_EQ(deliveries(), std::make_pair(size_t{2}, size_t{1}));
}

TEST_F(CaptionControllerTest, AnOutputDestroyedMeanwhileLivesUntilThePacketIsHandedOver) {
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  {
    auto subtitle = create(1);
    subtitle->destroyed = destroyed;
    subtitle->holdPackets = true;
    made.clear();
  }
  std::shared_ptr<Output> watch = std::static_pointer_cast<Output>(captions().subtitleOutput());
  const uint8_t pes[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x03, 0x80, 0x00, 0x00};
  std::thread worker([&] { ReceivePesPacketFrom_kelvane_lt_qv_stream(pes, sizeof pes, 1, 1); });
  {
    std::unique_lock<std::mutex> hold(watch->lock);
    watch->changed.wait(hold, [&] { return watch->inside; });
  }
  Output* raw = watch.get();
  watch.reset();
  captions().destroyCaptionOutputForType(1);  // the main thread lets go while the worker is inside
  EXPECT_FALSE(destroyed->load());
  {
    std::lock_guard<std::mutex> hold(raw->lock);
    raw->holdPackets = false;
    raw->changed.notify_all();
  }
  worker.join();
  EXPECT_TRUE(destroyed->load());
}

}  // namespace
