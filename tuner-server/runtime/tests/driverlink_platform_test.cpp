// The driver link and the platform layer's tuner, stream and title functions against a fake
// driver proxy in the test process.
#include <atomic>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/driver-protocol/protocol.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "platform/framing/shared_memory.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_streams.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"
#include "tuner-server/runtime/macpd/ud_access.h"
#include "tuner-server/runtime/tests/driverlink_fake_driver.h"

using driverlink_test::FakeDriver;
using quarn::Array;
using quarn::Data;
using quarn::Value;
using TunerIFProxy::DataSerializer;
using Link = UsbOstraDriverInterProcComm;
namespace ud = usb_driver;
namespace m = usb_driver::method;

namespace {

template <typename T>
Value AsData(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return Value(Data(p, p + sizeof(T)));
}

// Waits for the link to be whole again, then starts a preview and reads it (the fake serves
// no packets: a read of 0).
void ExpectTheLinkBackAndAPreviewReading() {
  ASSERT_TRUE(quarn::testing::wait_for(
      [] { return MacPD_getTunerConnectionState() == 0 && Link::isSocketLinkOpen(); }));
  ASSERT_EQ(MacPd_setupPreview(0, 0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0), 0);
  ASSERT_EQ(MacPd_startPreview(), 0);
  std::vector<uint8_t> buffer(192 * 8);
  uint64_t count = 9;
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), 0);
  EXPECT_EQ(count, 0u);
}

// A fake proxy with one tuner selected, its streams served from segments of this process.
struct PlatformFixture : ::testing::Test {
  void SetUp() override {
    fake.answer(m::kGetSelectedTunerInfo, {0, 0, "SER-1", 0x1209, 0x7301});
    fake.answer(m::kGetSerialStr, {0, "SER-1"});
    status.recordingState = 0;
    fake.method(m::kGetTunerStatus, [this](const Array&) {
      return Array{0, AsData(status)};
    });
    for (const char* name : {m::kSelectChannel, m::kSetSys2ThroughSettings,
                             m::kSetSys1TranscodeSettings, m::kStartRecord, m::kPushSys1Stream})
      fake.answer(name, {0});
    fake.handler([this](uint32_t, uint32_t command, DataSerializer& request,
                        DataSerializer& reply) { return Serve(command, request, reply); });
  }
  void TearDown() override {
    MacPD_shutdownTuner();
    fake.stop();
  }

  void Connect(bool pass_through) {
    fake.start();
    MacPD_InitTuner(pass_through);
    ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 0 && Link::isSocketLinkOpen(); }));
  }

  uint32_t Serve(uint32_t command, DataSerializer& request, DataSerializer& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    commands.push_back(command);
    switch (command) {
      case ud::kStartSys1:
      case ud::kStartSys2:
      case ud::kStartPlay: {
        if (command == ud::kStartSys2) {
          ud::StartSys2Request r{};
          request.Read(&r, sizeof(r));
          sys2_system_index = r.systemIndex;
        }
        segment = std::make_unique<SharedMemoryServer>("/DriverLinkPlatformTest_");
        if (segment->InitializeSharedMemory() != 0) return static_cast<uint32_t>(-100);
        char name[ud::kSegmentNameSize] = {};
        std::strncpy(name, segment->name().c_str(), sizeof(name) - 1);
        reply.Write(name, sizeof(name));
        reply.fd = dup(segment->descriptor());
        return 0;
      }
      case ud::kReadSys1:
      case ud::kReadSys2:
      case ud::kReadPlay: {
        ud::ReadRequest r{};
        request.Read(&r, sizeof(r));
        uint32_t options[2] = {0, 0};
        asked_read_ahead = request.Read(options, sizeof(options)) && (options[0] & ud::kReadAheadOption);
        // Answers the plain way (bytes at 0, the count alone) unless block_offset is set.
        const uint64_t at = block_offset >= 0 ? uint64_t(block_offset) : 0;
        uint64_t n = 0;
        if (next_block.empty() == false && segment) {
          n = std::min<uint64_t>(next_block.size(), r.bufferLength);
          if (at + n <= SharedMemory::kSegmentSize)
            std::memcpy(static_cast<uint8_t*>(segment->address()) + at, next_block.data(), n);
        }
        if (claimed_count) n = claimed_count;
        reply.Write(&n, sizeof(n));
        if (block_offset >= 0) reply.Write(&at, sizeof(at));
        return static_cast<uint32_t>(read_result);
      }
      case ud::kStopSys1:
      case ud::kStopSys2:
      case ud::kStopPlay:
        return 0;
      case ud::kGetRecList: {
        ud::RecListRequest r{};
        request.Read(&r, sizeof(r));
        uint32_t header[2] = {titles_filled, 0};
        reply.Write(header, sizeof(header));
        auto t = std::make_unique<KQ730_ContentInfo_t>();
        for (uint32_t i = 0; i < r.maxCount; ++i) {
          std::memset(t.get(), 0, sizeof(*t));
          t->uniqueId = 100 + i;
          t->quality = 9;
          reply.Write(t.get(), sizeof(*t));
        }
        return 0;
      }
      case ud::kGetRecDateListCount:
        reply.Write(&dates_counted, sizeof(dates_counted));
        return 0;
      case ud::kGetRecDateList: {
        ud::DateListRequest r{};
        request.Read(&r, sizeof(r));
        reply.Write(&dates_filled, sizeof(dates_filled));
        for (uint32_t i = 0; i < r.maxCount; ++i) {
          KQ730_RecDateInfo_t d{2026, 12, i + 1};
          reply.Write(&d, sizeof(d));
        }
        return 0;
      }
      default:
        return 0xFFFFFFFFu;
    }
  }

  FakeDriver fake;
  std::mutex mutex;
  TunerStatus_t status{};
  std::vector<uint32_t> commands;
  std::unique_ptr<SharedMemoryServer> segment;
  std::vector<uint8_t> next_block;
  uint64_t claimed_count = 0;
  int64_t block_offset = -1;  // >= 0: answer read-ahead reads with the block there
  bool asked_read_ahead = false;
  int32_t read_result = 0;
  int32_t sys2_system_index = -1;
  uint32_t titles_filled = 0;
  uint32_t dates_counted = 0, dates_filled = 0;
};

}  // namespace

TEST_F(PlatformFixture, WithoutProxyRelaysFailAndTunerFunctionsSayNoTuner) {
  MacPD_InitTuner(true);
  EXPECT_FALSE(Link::isConnectedToServer());
  EXPECT_EQ(Link::selectChannel(0, 1, 0, 557142857, 1, 2), -100);
  EXPECT_EQ(Link::getCountOfTuner(), 0u);
  uint64_t length = 0;
  EXPECT_EQ(Link::getThumbnailOfRecContent(1, nullptr, 0, &length), -100);
  EXPECT_EQ(MacPD_getTunerConnectionState(), 2);
  EXPECT_EQ(MacPD_selectChannel(0, 557142857, 1, 2), -101);
  std::vector<uint8_t> buffer(192);
  uint64_t count = 5;
  EXPECT_EQ(MacPD_getSys2Stream(buffer.data(), buffer.size(), &count, true), -101);
  EXPECT_EQ(count, 0u);
  char serial[32];
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), -101);
}

TEST_F(PlatformFixture, LinkComesBackWhenTheProxyRestarts) {
  Connect(true);
  char serial[32] = {};
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), 0);
  EXPECT_STREQ(serial, "SER-1");
  EXPECT_EQ(fake.calls(m::kGetSelectedTunerInfo), 1);

  fake.stop();
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 2; }));
  EXPECT_FALSE(Link::isConnectedToServer());
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), -101);
  // A late arrival notice while the proxy is gone does not bring the tuner back.
  MacPD_NotifyDeviceConnected("SER-1", 0, 0x1209, 0x7301);
  EXPECT_EQ(MacPD_getTunerConnectionState(), 2);

  fake.start();
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 0 && Link::isSocketLinkOpen(); }));
  EXPECT_EQ(fake.calls(m::kGetSelectedTunerInfo), 2);
}

// The serial and the amplifier support do not change while a tuner stays selected: the
// administration server's queries must not wait on the driver link for them each time.
TEST_F(PlatformFixture, SerialAndAmplifierSupportAreAskedOncePerSelectedTuner) {
  fake.answer(m::kIsSupportLNA, {-100, false});
  Connect(true);
  char serial[32] = {};
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), 0);
  EXPECT_STREQ(serial, "SER-1");
  EXPECT_EQ(fake.calls(m::kGetSerialStr), 0) << "the serial read when the tuner was selected";
  uint8_t flag = 7;
  EXPECT_EQ(MacPD_isSupportLNA(&flag), -100);  // a failed query is not kept
  EXPECT_EQ(flag, 0);
  fake.answer(m::kIsSupportLNA, {0, true});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(MacPD_isSupportLNA(&flag), 0);
    EXPECT_EQ(flag, 1);
  }
  EXPECT_EQ(fake.calls(m::kIsSupportLNA), 2);

  // Another tuner, announced without a serial: the driver is asked for both again.
  MacPD_NotifyDeviceDisConnected("SER-1", 0);
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), -101);
  EXPECT_EQ(MacPD_isSupportLNA(&flag), -101);
  fake.answer(m::kGetSerialStr, {0, "SER-9"});
  fake.answer(m::kIsSupportLNA, {0, false});
  MacPD_NotifyDeviceConnected("", 0, 0x1209, 0x7301);
  ASSERT_EQ(MacPD_getTunerConnectionState(), 0);
  EXPECT_EQ(MacPD_getSerialStr(serial, sizeof(serial)), 0);
  EXPECT_STREQ(serial, "SER-9");
  EXPECT_EQ(fake.calls(m::kGetSerialStr), 1);
  EXPECT_EQ(MacPD_isSupportLNA(&flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(fake.calls(m::kIsSupportLNA), 3);
}

TEST_F(PlatformFixture, LosingTheServiceEndsAStreamReadTheProxyNeverAnswers) {
  Connect(true);
  ASSERT_EQ(MacPd_setupPreview(0, 0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0), 0);
  ASSERT_EQ(MacPd_startPreview(), 0);
  fake.hold(ud::kReadSys2);
  std::future<int32_t> read = std::async(std::launch::async, [] {
    std::vector<uint8_t> buffer(192 * 8);
    uint64_t count = 9;
    int32_t r = MacPD_getPreviewStream(buffer.data(), buffer.size(), &count);
    return count == 0 ? r : -999;
  });
  ASSERT_TRUE(quarn::testing::wait_for([this] { return fake.held() == 1; }));
  // The link's connection to the service dies while the read waits for its answer: closing
  // the link's tables ends the read at once, well before the exchange time-out.
  const auto begin = std::chrono::steady_clock::now();
  fake.stop_service();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_NE(read.get(), 0);
  EXPECT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 2; }));

  // The service comes back: the link opens again and the stream reads.
  fake.release();
  fake.start_service();
  ExpectTheLinkBackAndAPreviewReading();
}

// The service goes first, and the link opens its tables again to the socket, which still
// serves; then the socket dies too, while the control connection is already down. The dead
// tables answer as closed ones do, and when the proxy comes back they are open to its new
// socket: streams start and read, and the contents table answers.
TEST_F(PlatformFixture, TablesWhoseSocketDiesWhileTheServiceIsDownReopenWithTheProxy) {
  Connect(true);
  fake.stop_service();
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 2; }));
  ASSERT_TRUE(quarn::testing::wait_for(
      [] { return !Link::isConnectedToServer() && Link::isSocketLinkOpen(); }));
  EXPECT_EQ(Link::stopSys2Recv(0), 0) << "the tables reopened to the socket that still serves";

  fake.stop();  // the socket and its connections go; the service is already gone
  EXPECT_EQ(Link::stopSys2Recv(0), -1);
  EXPECT_EQ(Link::stopSys2Recv(0), -1);

  dates_counted = 3;
  fake.start();
  ExpectTheLinkBackAndAPreviewReading();
  uint32_t dates = 7;
  EXPECT_EQ(Link::getRecDateListCount(&dates), 0);
  EXPECT_EQ(dates, 3u);
}

TEST_F(PlatformFixture, DeviceNotificationsSelectAndDropTheTuner) {
  fake.answer(m::kGetSelectedTunerInfo, {-700, -1});
  fake.start();
  MacPD_InitTuner(true);
  ASSERT_TRUE(quarn::testing::wait_for([] { return Link::isConnectedToServer(); }));
  EXPECT_EQ(MacPD_getTunerConnectionState(), 2);

  std::atomic<int> quits{0};
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      MacPDWrapperDidDisconnectNotification, nullptr, [&](const quarn::Notification&) { ++quits; });
  // The observer counts into this test's frame: it goes with the test, also on a failed assertion.
  struct Remove {
    quarn::NotificationCenter::ObserverId id;
    ~Remove() { quarn::NotificationCenter::default_center().remove_observer(id); }
  } remove{observer};
  quarn::RunLoop loop;
  quarn::ipc::DistributedNotificationCenter center(loop);
  center.post(ud::kDeviceConnectedNotification, "",
              Value(quarn::Dictionary{{"serial", "SER-2"}, {"index", 0}, {"vendorId", 0x1209},
                                      {"productId", 0x7301}}));
  ASSERT_TRUE(quarn::testing::wait_for([] { return MacPD_getTunerConnectionState() == 0; }));
  EXPECT_EQ(MacPDWrapper::getInstance().serial(), "SER-2");

  // A second tuner and the removal of a tuner that is not the selected one change nothing.
  MacPD_NotifyDeviceConnected("SER-3", 1, 0, 0);
  MacPD_NotifyDeviceDisConnected("SER-3", 1);
  EXPECT_EQ(MacPDWrapper::getInstance().serial(), "SER-2");
  EXPECT_EQ(quits.load(), 0);

  center.post(ud::kDeviceDisconnectedNotification, "",
              Value(quarn::Dictionary{{"serial", "SER-2"}, {"index", 0}}));
  // The tuner is dropped before the notice is posted, on another thread: wait for the notice.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return quits.load() == 1; }));
  EXPECT_EQ(MacPD_getTunerConnectionState(), 2);
  MacPD_NotifyDeviceDisConnected("SER-2", 0);
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(PlatformFixture, PassThroughPreviewReadsSys2WithSystemIndexOne) {
  Connect(true);
  EXPECT_FALSE(MacPD_hasTranscoder());
  std::vector<uint8_t> buffer(192 * 8);
  uint64_t count = 9;
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), -500);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(MacPd_setupPreview(0, 0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0), 0);
  EXPECT_EQ(fake.calls(m::kSetSys2ThroughSettings), 1);
  ASSERT_EQ(MacPd_startPreview(), 0);
  EXPECT_EQ(sys2_system_index, 1);
  // Nothing ready yet.
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), 0);
  EXPECT_EQ(count, 0u);

  {
    std::lock_guard<std::mutex> lock(mutex);
    next_block.resize(192 * 4);
    for (size_t i = 0; i < next_block.size(); ++i) next_block[i] = static_cast<uint8_t>(i * 7);
  }
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), 0);
  ASSERT_EQ(count, 192u * 4);
  EXPECT_TRUE(std::equal(next_block.begin(), next_block.end(), buffer.begin()));

  // A peer that claims more than was asked for gets no more than the buffer.
  claimed_count = 8u << 20;
  std::vector<uint8_t> guarded(192 * 8 + 16, 0xEE);
  EXPECT_EQ(MacPD_getPreviewStream(guarded.data(), 192 * 8, &count), 0);
  EXPECT_EQ(count, 192u * 8);
  EXPECT_EQ(guarded[192 * 8], 0xEE);
  claimed_count = 0;
  EXPECT_TRUE(asked_read_ahead) << "the reads ask the driver to read ahead";

  // A read-ahead answer names where its bytes are: they are copied from there.
  block_offset = int64_t(ud::kReadAheadHalfSize) + 192;
  std::fill(buffer.begin(), buffer.end(), 0);
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), 0);
  ASSERT_EQ(count, 192u * 4);
  EXPECT_TRUE(std::equal(next_block.begin(), next_block.end(), buffer.begin()));
  // An offset and count that run past the segment are cut to its end; one beyond it gives
  // nothing.
  next_block.clear();
  claimed_count = 8u << 20;
  block_offset = int64_t(SharedMemory::kSegmentSize) - 192;
  EXPECT_EQ(MacPD_getPreviewStream(guarded.data(), 192 * 8, &count), 0);
  EXPECT_EQ(count, 192u);
  EXPECT_EQ(guarded[192 * 8], 0xEE);
  block_offset = int64_t(SharedMemory::kSegmentSize) + 192;
  EXPECT_EQ(MacPD_getPreviewStream(guarded.data(), 192 * 8, &count), 0);
  EXPECT_EQ(count, 0u);
  claimed_count = 0;
  block_offset = -1;

  // A new channel stops the reads until the preview starts again.
  ASSERT_EQ(MacPD_selectChannel(0, 557142857, 0x7fe1, 0x0401), 0);
  Array args = fake.last_args(m::kSelectChannel);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[1].to_integer(), 1);
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), -500);

  ASSERT_EQ(MacPd_startPreview(), 0);
  ASSERT_EQ(MacPd_stopPreview(), 0);
  // Stopped: the segment is gone, the reads answer -500 without asking the driver.
  size_t asked = commands.size();
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), -500);
  EXPECT_EQ(commands.size(), asked);
  EXPECT_EQ(MacPd_setPreviewNullPush(), 0);
  EXPECT_EQ(fake.calls(m::kPushSys1Stream), 0);
}

TEST_F(PlatformFixture, TranscodedInstanceUsesSys1AndKeepsSettingsWhileRecording) {
  Connect(false);
  EXPECT_TRUE(MacPD_hasTranscoder());
  status.recordingState = 1;
  fake.method(m::kGetTunerStatus, [this](const Array&) { return Array{0, AsData(status)}; });
  EXPECT_EQ(MacPd_setupPreview(1, 1, 8000, 10000, 8000, 4000, 2, 1280, 720, 0, 0), 0);
  EXPECT_EQ(fake.calls(m::kSetSys1TranscodeSettings), 0);
  status.recordingState = 0;
  fake.method(m::kGetTunerStatus, [this](const Array&) { return Array{0, AsData(status)}; });
  EXPECT_EQ(MacPd_setupPreview(1, 1, 8000, 10000, 8000, 4000, 5, 1280, 720, 0, 0), 0);
  ASSERT_EQ(fake.calls(m::kSetSys1TranscodeSettings), 1);
  Array args = fake.last_args(m::kSetSys1TranscodeSettings);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1].to_integer(), 0);
  TranscodeSettings_t sent{};
  ASSERT_EQ(args[2].data()->size(), sizeof(sent));
  std::memcpy(&sent, args[2].data()->data(), sizeof(sent));
  EXPECT_EQ(sent.dualMono, 0);
  EXPECT_EQ(sent.screenWidth, 1280);

  ASSERT_EQ(MacPd_startPreview(), 0);
  EXPECT_EQ(commands.back(), ud::kStartSys1);
  std::vector<uint8_t> buffer(192);
  uint64_t count = 0;
  EXPECT_EQ(MacPD_getPreviewStream(buffer.data(), buffer.size(), &count), 0);
  EXPECT_EQ(commands.back(), ud::kReadSys1);
  EXPECT_EQ(MacPd_setPreviewNullPush(), 0);
  EXPECT_EQ(fake.calls(m::kPushSys1Stream), 1);
}

TEST_F(PlatformFixture, UnsoundPeerAnswersBecomeErrors) {
  Connect(true);
  // A recording state the layer does not know.
  status.recordingState = 7;
  fake.method(m::kGetTunerStatus, [this](const Array&) { return Array{0, AsData(status)}; });
  TunerStatus_t out{};
  EXPECT_EQ(MacPD_getStatus(&out), -100);
  // A record of the wrong size, a missing result.
  fake.answer(m::kGetSignalLevel, {0, Value(Data(5, 0))});
  uint32_t lock = 9;
  EXPECT_EQ(MacPD_getSignalLevel(&lock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
            -100);
  EXPECT_EQ(lock, 9u);
  fake.answer(m::kSetServiceID, {});
  EXPECT_EQ(MacPD_setServiceID(0x0401), -100);
  // Recording status while a recording runs that this layer did not prepare.
  status.recordingState = 2;
  fake.method(m::kGetTunerStatus, [this](const Array&) { return Array{0, AsData(status)}; });
  uint32_t source = 1, sid = 1;
  int32_t quality = 1;
  EXPECT_EQ(MacPD_getRecordStatus(&source, &sid, &quality), 2);
  EXPECT_EQ(source, 0u);
}

TEST_F(PlatformFixture, SignalLevelFillsOnlyTheOutputsGiven) {
  Connect(true);
  SignalLevel_t level{1, 60, 3, 28, 5, 6.0f, 0.25f, 8.0f};
  fake.answer(m::kGetSignalLevel, {0, AsData(level)});
  float ber = 0;
  EXPECT_EQ(MacPD_getSignalLevel(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ber,
                                 nullptr),
            0);
  EXPECT_FLOAT_EQ(ber, 0.25f);
}

TEST_F(PlatformFixture, RecordingTakesTheNextFreeIdAndStopClearsIt) {
  Connect(true);
  UDSetObject(Value(41u), "finalUniqueId");
  fake.method(m::kSearchContentInfoUniqueId, [](const Array& args) {
    uint32_t id = static_cast<uint32_t>(args.at(0).to_integer()) + 1;
    while (id == 42 || id == 43) ++id;  // taken
    return Array{static_cast<int64_t>(id)};
  });
  fake.answer(m::kSetRecInfo, {0});
  uint32_t id = 0;
  bool flag = false;
  ASSERT_EQ(MacPD_setRecInfo(&id, 1, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 1), 0);
  EXPECT_EQ(id, 44u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(UDInteger("finalUniqueId"), 44);
  EXPECT_EQ(MacPDWrapper::getInstance().curRecUniqueId(), 44);
  Array args = fake.last_args(m::kSetRecInfo);
  ASSERT_EQ(args.size(), 3u);
  RecInfo_t sent{};
  std::memcpy(&sent, args[2].data()->data(), sizeof(sent));
  EXPECT_EQ(sent.uniqueId, 44u);
  EXPECT_EQ(sent.flag, 1);
  EXPECT_FALSE(sent.settings.forRec);

  ASSERT_EQ(MacPD_startRecord(), 0);
  fake.answer(m::kStopRecord, {-300});
  EXPECT_EQ(MacPD_stopRecord(), -300);
  EXPECT_EQ(MacPDWrapper::getInstance().curRecUniqueId(), -1);
}

// The other tuner server set its recording up under the same free id a moment earlier: the
// driver answers "in use" and the next free id above it is set up.
TEST_F(PlatformFixture, AnIdInUseAtSetUpIsReplacedByTheNextFreeOne) {
  Connect(true);
  UDSetObject(Value(41u), "finalUniqueId");
  fake.method(m::kSearchContentInfoUniqueId, [](const Array& args) {
    return Array{args.at(0).to_integer() + 1};
  });
  fake.method(m::kSetRecInfo, [](const Array& args) {
    RecInfo_t sent{};
    std::memcpy(&sent, args.at(2).data()->data(), sizeof(sent));
    return Array{sent.uniqueId == 42 ? -405 : 0};
  });
  uint32_t id = 0;
  bool flag = false;
  ASSERT_EQ(MacPD_setRecInfo(&id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 0), 0);
  EXPECT_EQ(id, 43u);
  EXPECT_EQ(fake.calls(m::kSetRecInfo), 2);
  EXPECT_EQ(UDInteger("finalUniqueId"), 43);
  EXPECT_EQ(MacPDWrapper::getInstance().curRecUniqueId(), 43);

  // A driver that answers "in use" for every id: the set-up gives up after a few ids.
  fake.answer(m::kSetRecInfo, {-405});
  EXPECT_EQ(MacPD_setRecInfo(&id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 0), -405);
  EXPECT_LE(fake.calls(m::kSetRecInfo), 2 + 8);
  EXPECT_EQ(UDInteger("finalUniqueId"), 43);
}

TEST_F(PlatformFixture, TitleListHandsOutTheTitlesFilled) {
  Connect(true);
  fake.answer(m::kGetRecInfoCount, {3});
  titles_filled = 2;
  ContentInfo_t* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(MacPD_getRecInfoList(&list, &count), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[1].uniqueId, 101u);
  EXPECT_EQ(list[1].quality, 1);
  free(list);
  titles_filled = 0;
  EXPECT_EQ(MacPD_getRecInfoList(&list, &count), -100);
  EXPECT_EQ(MacPD_getRecInfoList(nullptr, &count), -202);
}

TEST_F(PlatformFixture, DateListHandsOutTheDatesFilled) {
  Connect(true);
  KQ730_RecDateInfo_t* dates = nullptr;
  uint32_t count = 9;
  ASSERT_EQ(MacPD_getRecDateList(&dates, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dates, nullptr);
  // The list shrank between the count and the fetch.
  dates_counted = 3;
  dates_filled = 2;
  ASSERT_EQ(MacPD_getRecDateList(&dates, &count), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(dates[1].day, 2u);
  EXPECT_EQ(MacPD_closeRecDateList(), 0);
  EXPECT_EQ(MacPD_getRecDateList(nullptr, &count), -202);
}

TEST_F(PlatformFixture, PlaybackReadsUntilTheTitleEnds) {
  Connect(true);
  std::vector<uint8_t> buffer(192 * 2);
  uint64_t count = 0;
  EXPECT_EQ(MacPD_getPlayingStream(buffer.data(), buffer.size(), &count, true), -500);
  ASSERT_EQ(MacPD_startPlay(0), 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    next_block.assign(192, 0x47);
    read_result = -501;
  }
  EXPECT_EQ(MacPD_getPlayingStream(buffer.data(), buffer.size(), &count, true), -501);
  EXPECT_EQ(count, 192u);
  EXPECT_EQ(buffer[191], 0x47);
  EXPECT_EQ(MacPD_stopPlay(), 0);
  EXPECT_EQ(MacPD_getPlayingStream(buffer.data(), buffer.size(), &count, true), -500);
}

TEST_F(PlatformFixture, AmplifierGivesUpAfterFiveWaitsForATuner) {
  MacPD_InitTuner(true);
  MacPD_setLNARetryIntervalMs(1);
  EXPECT_EQ(MacPD_setLNAState(1, 1), -101);
  EXPECT_EQ(MacPDWrapper::getInstance().nextLNARetry(), 7u);  // 1 + 5 retries, then this one
}

// A stop ends the waits: the call answers -101 after the wait it was in, and later calls wait
// no more.
TEST_F(PlatformFixture, AStopEndsTheAmplifiersWaitsForATuner) {
  MacPD_InitTuner(true);
  MacPD_setLNARetryIntervalMs(600000);
  auto waiting = std::async(std::launch::async, [] { return MacPD_setLNAState(1, 1); });
  // Each look here takes a count too, and the call's stays below six: it waits, or finds the
  // waits ended when it comes to its first.
  while (MacPDWrapper::getInstance().nextLNARetry() < 3) {
  }
  MacPD_cancelWaits();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), -101);
  EXPECT_EQ(MacPD_setLNAState(1, 1), -101);
  MacPD_setLNARetryIntervalMs(3000);
}
