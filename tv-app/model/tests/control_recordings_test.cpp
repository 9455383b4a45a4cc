// Control's recordings, caches, recording channel and storage questions against a model made
// over a recording service provider: the contents list (a tuner without recordings gives an
// empty list), the thumbnail caches (fetched once, scaled to 144 x 81 and 96 x 54, saved
// enciphered and read back, refused while saved, pruned and deleted with their recording),
// the channel being recorded, the capacity cache over the tunnel, the storage state's road and
// the battery level.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "tools/testing/testing.h"
#include "tv-app/model/control.h"
#include "tv-app/model/image.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/model/tests/recordings_fakes.h"
#include "tv-app/remote/connection_manager.h"

using namespace mirsk;
using namespace recordings_test;

namespace {

struct Manager : ConnectionManager {
  void getConnectedTunerInfo(std::optional<quarn::Dictionary>* out) override {
    ++asks;
    *out = info;
  }
  std::optional<quarn::Dictionary> info;
  int asks = 0;
};

std::vector<uint8_t> jpeg(uint32_t w, uint32_t h) {
  Image image;
  image.width = w;
  image.height = h;
  image.rgba.assign(size_t(w) * h * 4, 0);
  for (size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = 200, image.rgba[i + 3] = 255;
  return *JPEGRepresentationOfImage(image);
}

class ControlRecordings : public model_test::ModelValues {
 protected:
  void SetUp() override {
    ModelValues::SetUp();
    Control::resetForTesting();
    provider = std::make_shared<Provider>();
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options&) {
      auto m = std::make_unique<ControlModel>(&manager, nullptr, nullptr);
      m->setServiceProviderForTesting(provider);
      m->setReceiverControlForTesting(&receiver, true);
      m->setContentTransport(&transport);
      m->setSleep([](std::chrono::milliseconds) {});
      return m;
    };
    h.makeTunnelClient = [](const quarn::Dictionary&, const quarn::Dictionary&, QvjfClientDelegate*,
                            const std::set<uint32_t>&) { return std::unique_ptr<QvjfClient>(); };
    h.after = [this](std::chrono::milliseconds d, std::function<void()> w) { delayed.push_back({d, std::move(w)}); };
    h.now = [this] { return now; };
    Control::sharedInstance().setHooks(h);
  }
  void TearDown() override {
    reset();
    ModelValues::TearDown();
  }
  // The test receiver is not the model's to end.
  static void reset() {
    if (const ModelRef m = Control::sharedInstance().controlModel()) m->setReceiverControlForTesting(nullptr);
    Control::resetForTesting();
  }
  Control& start() {
    Control& c = Control::sharedInstance();
    EXPECT_TRUE(c.start(1));
    // The caches are loaded in the background: until then every thumbnail request is refused
    // without asking the tuner.
    EXPECT_TRUE(quarn::testing::wait_for([&] { return cachesLoaded(c); }, 10));
    return c;
  }
  bool cachesLoaded(Control& c) {
    std::unique_lock<std::mutex> held(c.thumbnailSaveMutex(), std::try_to_lock);
    if (!held.owns_lock()) return false;
    held.unlock();
    // A request that reaches the tuner shows the caches are there.
    const int before = asks("probe");
    c.thumbnailImageWithObjectId("probe", false);
    return asks("probe") > before;
  }
  int asks(const std::string& id) {
    std::lock_guard<std::mutex> g(provider->lock);
    return provider->thumbnailAsks[id];
  }
  // Asks until the picture is cached. A request that finds none asks the tuner again and
  // queues another decode, so the asks are spaced: a tight loop queues decodes faster than a
  // slow (sanitizer) build makes them, and the work queued behind them waits its turn.
  std::optional<Image> waitForThumbnail(Control& c, const std::string& id, bool small) {
    std::optional<Image> image;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(image = c.thumbnailImageWithObjectId(id, small)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return image;
  }
  struct Delayed {
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  Manager manager;
  std::shared_ptr<Provider> provider;
  Receiver receiver;
  Transport transport;
  std::vector<Delayed> delayed;
  double now = 1000;
};

}  // namespace

TEST_F(ControlRecordings, ATunerWithoutRecordingsHasAnEmptyListAndAFailureNone) {
  Control& c = start();
  auto list = c.mediaContentList();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  provider->contentListAnswer = 0x80000007u;
  EXPECT_FALSE(c.mediaContentList());
  provider->contentListAnswer = 0;
  provider->contents = {content("A")};
  list = c.mediaContentList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  reset();
  EXPECT_FALSE(Control::sharedInstance().mediaContentList());  // no model
}

TEST_F(ControlRecordings, ThumbnailIsFetchedScaledAndCachedInBothSizes) {
  Control& c = start();
  provider->thumbnail = jpeg(320, 180);
  EXPECT_FALSE(c.thumbnailImageWithObjectId("T", false));
  EXPECT_EQ(asks("T"), 1);
  // Once both sizes are added a save is asked for, 10 s later.
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    quarn::RunLoop::main().run_once(10);
    return !delayed.empty();
  }));
  EXPECT_EQ(delayed.back().delay, std::chrono::seconds(10));
  std::optional<Image> big = c.thumbnailImageWithObjectId("T", false);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 144u);
  EXPECT_EQ(big->height, 81u);
  std::optional<Image> small = c.thumbnailImageWithObjectId("T", true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 96u);
  EXPECT_EQ(small->height, 54u);
  EXPECT_EQ(asks("T"), 1);
  // The JPEG of the cached picture answers the data request.
  auto data = c.thumbnailDataWithObjectId("T");
  ASSERT_TRUE(data);
  auto decoded = decodeImage(*data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 144u);
}

TEST_F(ControlRecordings, ThumbnailWithEighteenStrayBytesAfterTheHeaderIsRepaired) {
  Control& c = start();
  std::vector<uint8_t> data = jpeg(160, 90);
  // A frame header that cannot be read (precision 0), 18 bytes long, after the JFIF header.
  const uint8_t stray[18] = {0xFF, 0xC0, 0x00, 0x10};
  data.insert(data.begin() + 20, stray, stray + 18);
  ASSERT_FALSE(decodeImage(data));
  provider->thumbnail = data;
  c.thumbnailImageWithObjectId("R", true);
  std::optional<Image> small = waitForThumbnail(c, "R", true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 96u);
}

TEST_F(ControlRecordings, DataTooShortForTheRepairIsSkippedAndTheNextPictureStillCached) {
  Control& c = start();
  // 30 bytes that are no picture: the repair drops bytes 20 to 37, which these bytes lack.
  provider->thumbnail = std::vector<uint8_t>(30, 0xFF);
  EXPECT_FALSE(c.thumbnailImageWithObjectId("S", true));
  provider->thumbnail = jpeg(160, 90);
  c.thumbnailImageWithObjectId("G", true);
  ASSERT_TRUE(waitForThumbnail(c, "G", true));
  // The serial image queue took the short data first and cached no picture of it in either
  // size (with no data from the tuner, these asks queue nothing new).
  provider->thumbnail.clear();
  EXPECT_FALSE(c.thumbnailImageWithObjectId("S", true));
  EXPECT_FALSE(c.thumbnailImageWithObjectId("S", false));
}

TEST_F(ControlRecordings, CachesAreSavedEncipheredAndReadBackByTheNextStart) {
  {
    Control& c = start();
    provider->thumbnail = jpeg(320, 180);
    c.thumbnailImageWithObjectId("S", false);
    ASSERT_TRUE(waitForThumbnail(c, "S", false));
    c.saveThumbnail();
    const std::string big = quarn::paths::join(quarn::paths::cache_dir(), "thumbnailBigCache.bin");
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      struct stat st {};
      return ::stat(big.c_str(), &st) == 0 && st.st_size > 0 && cachesLoaded(c);
    }));
    // Enciphered: the picture's JPEG marker does not show in the file.
    const std::vector<uint8_t> bytes = quarn::testing::read_bytes(big);
    const uint8_t marker[] = {0xFF, 0xD8, 0xFF};
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), marker, marker + 3), bytes.end());
  }
  reset();
  provider->thumbnail.clear();
  Control::sharedInstance().setHooks([&] {
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options&) {
      auto m = std::make_unique<ControlModel>(&manager, nullptr, nullptr);
      m->setServiceProviderForTesting(provider);
      m->setSleep([](std::chrono::milliseconds) {});
      return m;
    };
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    return h;
  }());
  Control& again = start();
  const int before = asks("S");
  std::optional<Image> small = again.thumbnailImageWithObjectId("S", true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 96u);
  EXPECT_EQ(asks("S"), before);
}

TEST_F(ControlRecordings, RequestsDuringASaveAreRefusedWithoutAskingTheTuner) {
  Control& c = start();
  provider->thumbnail = jpeg(320, 180);
  std::lock_guard<std::mutex> saving(c.thumbnailSaveMutex());
  EXPECT_FALSE(c.thumbnailImageWithObjectId("D", false));
  EXPECT_FALSE(c.thumbnailDataWithObjectId("D"));
  EXPECT_EQ(asks("D"), 0);
}

TEST_F(ControlRecordings, ThumbnailsOfRecordingsNoLongerListedOrRemovedGo) {
  Control& c = start();
  provider->thumbnail = jpeg(320, 180);
  for (const char* id : {"A", "B", "C"}) {
    c.thumbnailImageWithObjectId(id, false);
    ASSERT_TRUE(waitForThumbnail(c, id, false)) << id;
  }
  provider->contents = {content("A"), content("C")};
  ASSERT_TRUE(c.mediaContentList());
  // B is pruned in the background: the next request asks the tuner again.
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    const int before = asks("B");
    c.thumbnailImageWithObjectId("B", true);
    return asks("B") > before;
  }));
  auto removed = MediaContent::initWithInfo(quarn::Dictionary{{"object_id", "C"}});
  EXPECT_EQ(c.removeMediaContent(*removed), 0);
  EXPECT_EQ(provider->calls.back(), "remove C");
  const int before = asks("C");
  EXPECT_FALSE(c.thumbnailImageWithObjectId("C", false));
  EXPECT_EQ(asks("C"), before + 1);
  EXPECT_TRUE(c.thumbnailImageWithObjectId("A", false));
}

TEST_F(ControlRecordings, RecordingChannelIsACopyFromTheWavesList) {
  ChannelList::sharedInstance().setChannelList(
      ChannelArray{model_test::make({.sid = 0x0400, .number = 11}),
                   model_test::make({.onid = 4, .sid = 0x0101, .number = 101, .name = "BS one"})},
      13);
  Control& c = start();
  ChannelRef channel;
  int64_t index = 7;
  EXPECT_EQ(c.getRecordingChannel(nullptr, &index), 1);

  provider->recordState = DMXParam::kRecordRecording;
  provider->recordWave = DMXParam::kWaveBs;
  provider->recordServiceId = 0x0101;
  ASSERT_EQ(c.getRecordingChannel(&channel, &index), 0);
  ASSERT_TRUE(channel);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(channel->serviceId(), 0x0101);
  EXPECT_NE(channel, ChannelList::sharedInstance().channelWithServiceId(0x0101, 4));
  EXPECT_EQ(channel->serviceName(), "BS one");

  // No match: the index is told, the channel left as it was.
  provider->recordServiceId = 0x0999;
  ChannelRef kept = channel;
  ASSERT_EQ(c.getRecordingChannel(&channel, &index), 0);
  EXPECT_EQ(channel, kept);
  // Not recording, or an unknown wave: none and -1.
  struct Case {
    DMXParam::RecordState state;
    int32_t wave;
  } cases[] = {{DMXParam::kRecordReady, 2}, {DMXParam::kRecordOther, 2}, {DMXParam::kRecordRecording, 8}};
  for (const Case& k : cases) {
    channel = kept;
    index = 7;
    provider->recordState = k.state;
    provider->recordWave = DMXParam::BroadcastWave(k.wave);
    ASSERT_EQ(c.getRecordingChannelStateVarsatile(&channel, &index), 0);
    EXPECT_FALSE(channel);
    EXPECT_EQ(index, -1);
  }
}

TEST_F(ControlRecordings, CapacityOverTheTunnelIsReusedForFiveSeconds) {
  Control& c = start();
  manager.info = quarn::Dictionary{{"storageState", int64_t{2}},
                                   {"storageTotal", int64_t{1000}},
                                   {"storageUsed", int64_t{400}},
                                   {"storageFree", int64_t{600}},
                                   {"assumedBitrate", 17.5}};
  int64_t total = 0, free = 0;
  double rate = 0;
  auto ask = [&] { return c.getStorageCapacity(&total, nullptr, &free, &rate); };
  // Outside the tunnel every request asks.
  ASSERT_EQ(ask(), 0u);
  ASSERT_EQ(ask(), 0u);
  EXPECT_EQ(manager.asks, 2);
  quarn::UserDefaults::standard().set("viaTunnel", true);
  now += 5;
  ASSERT_EQ(ask(), 0u);
  EXPECT_EQ(manager.asks, 3);
  manager.info->at("storageFree") = int64_t{500};
  now += 4.9;
  ASSERT_EQ(ask(), 0u);
  EXPECT_EQ(manager.asks, 3);
  EXPECT_EQ(free, 600);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(rate, 17.5);
  now += 0.2;
  ASSERT_EQ(ask(), 0u);
  EXPECT_EQ(manager.asks, 4);
  EXPECT_EQ(free, 500);

  // The asynchronous form answers on the main queue.
  bool answered = false;
  now += 10;
  EXPECT_EQ(c.getStorageCapacityAsync([&](int result, int64_t t, int64_t, int64_t f, double) {
    EXPECT_TRUE(quarn::DispatchQueue::main().is_current());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(t, 1000);
    EXPECT_EQ(f, 500);
    answered = true;
  }),
            0);
  for (int i = 0; i < 500 && !answered; ++i) quarn::RunLoop::main().run_once(10);
  EXPECT_TRUE(answered);
}

TEST_F(ControlRecordings, StorageStateOutsideTheDataTunnelUsesTheVersatileState) {
  // A tunnel model (not local) without the data tunnel: the versatile state, and where the
  // tuner has none, the tuner information.
  Control& c = start();
  c.controlModel()->setReceiverControlForTesting(&receiver, false);
  manager.info = quarn::Dictionary{{"storageState", int64_t{2}}};
  provider->versatileAnswer = 0;
  provider->versatile.storageState = 1;
  uint8_t state = 0;
  ASSERT_EQ(c.getStorageState(&state), 0u);
  EXPECT_EQ(state, 1);
  provider->versatileAnswer = 0x80000005u;
  ASSERT_EQ(c.getStorageState(&state), 0u);
  EXPECT_EQ(state, 2);
  // A local model reads the tuner information at once.
  c.controlModel()->setReceiverControlForTesting(&receiver, true);
  provider->versatileAnswer = 0;
  const int versatileAsks = provider->versatileAsks;
  ASSERT_EQ(c.getStorageState(&state), 0u);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(provider->versatileAsks, versatileAsks);
}

TEST(ControlBattery, MillivoltsToLevel) {
  const std::pair<int32_t, uint32_t> cases[] = {{-1, 0}, {3600, 0}, {3601, 1}, {3800, 1}, {3801, 2}, {5000, 2}};
  for (const auto& [mv, level] : cases) EXPECT_EQ(Control::convertMiliVoltToBatteryLevel(mv), level) << mv;
}
