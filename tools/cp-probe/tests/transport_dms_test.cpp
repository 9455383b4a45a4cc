// cp-probe's transport commands against the real programs in a private network namespace (the
// driver proxy on the simulated tuner, quarn-server "-p 0", quarn-dms "-p 2" on the default
// broadcast): tune writes whole 3,008-byte units of BS service 101 in which ffprobe finds
// MPEG-2 video and AAC audio; record-quality asks the tuner for its recording quality.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/model/tuner_clients.h"
#include "tv-app/network-tuner/native_transport_impl.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/tuner_link.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;

constexpr const char* kInside = "QUARN_CP_TRANSPORT_NETNS";

// Inside the namespace the suite's tests share one set, started once (the tuner server's first
// start alone takes seconds); neither test relies on a set started fresh for it.
class CpProbeTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv(kInside)) return;
    set_ = std::make_unique<LiveSet>();
    error_ = set_->start("--seconds 4");
    // The search's multicast goes out on the loopback interface.
    std::system("ip route add 224.0.0.0/4 dev lo 2>/dev/null");
  }
  static void TearDownTestSuite() { set_.reset(); }
  // Every test works in the set's home, as the set's programs do.
  void SetUp() override {
    if (set_ && !set_->home.empty()) setenv("QUARN_HOME", set_->home.c_str(), 1);
  }

  static inline std::unique_ptr<LiveSet> set_;
  static inline std::string error_;
};

TEST_F(CpProbeTransport, TunesABsServiceAndReadsTheRecordingQuality) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  const LiveSet& set = *set_;
  // The tuner's channel list comes from a scan: a real-time scan of the simulated antenna, which
  // takes longer than the probe's default 30 s when the machine is busy.
  ASSERT_EQ(set.run({bin_dir() + "/cp-probe", "scan", "--type", "channel", "--waves", "bs",
                     "--seconds", "100"},
                    "scan.log", 120),
            0)
      << set.log("scan.log");
  const std::string out = set.home + "/tune.ts";
  ASSERT_EQ(set.run({bin_dir() + "/cp-probe", "tune", "--wave", "bs", "--sid", "101", "--seconds",
                     "8", "--out", out},
                    "tune.log", 120),
            0)
      << set.log("tune.log");
  const std::string summary = set.log("tune.log");
  ASSERT_FALSE(summary.empty()) << set.log("scan.log") << set.log("dms.log").substr(0, 4000);
  // "&transcode=no" once, whether or not the channel's URL had it.
  const size_t untranscoded = summary.find("&transcode=no");
  EXPECT_NE(untranscoded, std::string::npos) << summary;
  EXPECT_EQ(summary.find("&transcode=no", untranscoded + 1), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"partial_units\":0"), std::string::npos) << summary;
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 3008 * 100);
  EXPECT_EQ(st.st_size % 3008, 0);
  int status = 0;
  const std::string streams = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + out + " 2>&1", &status);
  EXPECT_EQ(status, 0) << streams;
  EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;

  // The recording quality round-trips through X_SetTranscodeSetting and X_GetTranscodeSetting.
  for (const char* q : {"2", "4", ""}) {
    std::vector<std::string> args{bin_dir() + "/cp-probe", "record-quality"};
    if (*q) args.emplace_back(q);
    const std::string name = std::string("quality") + q + ".log";
    ASSERT_EQ(set.run(args, name, 60), 0) << set.log(name);
    const std::string want = std::string("{\"result\":0,\"quality\":") + (*q ? q : "4") + "}";
    EXPECT_NE(set.log(name).find(want), std::string::npos) << set.log(name);
  }
}

// The provider's settings operations in process, through the transport bound as the receiver
// model binds it.
TEST_F(CpProbeTransport, RecordStateAreaCodeAndDeviceRecord) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  quarn::testing::search_on("127.0.0.1");
  NativeTransportImpl transport;
  const uint8_t id[16] = {};
  ASSERT_EQ(transport.initialize(id, true, 0), 0u);
  transport.setPassDisconnect(true);
  mirsk::TransportLink link(transport);
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&link);
  ASSERT_TRUE(quarn::testing::pump_main_until([&] { return !delegate.addedDevices().empty(); },
                                              std::chrono::seconds(30)));
  const mirsk::TunerDevice device = delegate.addedDevices().front();
  manager->selectDevice(device);
  ASSERT_TRUE(manager->connected());
  ServiceEventObserver& provider = *transport.serviceEventObserver();

  DMXParam::RecordState state = DMXParam::kRecordOther;
  DMXParam::BroadcastWave wave = DMXParam::kWaveCs;
  uint16_t sid = 7;
  EXPECT_EQ(provider.getRecordState(&state, &wave, &sid), 0u);
  EXPECT_EQ(state, DMXParam::kRecordReady);

  // The device record, read through container 32 (which also fills the area code's cache).
  CDms dms;
  dms.forceRefresh = true;
  ASSERT_EQ(provider.getDms(dms, device.udn().c_str()), 0u);
  EXPECT_EQ(std::string(dms.info.udn), device.udn());
  EXPECT_STREQ(dms.info.modelName, "NTX-M100");
  EXPECT_STRNE(dms.info.friendlyName, "");
  EXPECT_STRNE(dms.info.tunerDeviceName, "");
  CAreaCode area;
  EXPECT_EQ(provider.getAreaCode(&area), 0u);
  DMXParam::StateVarsatile versatile{};
  EXPECT_EQ(provider.getStateVarsatile(&versatile), 0u);
  EXPECT_EQ(versatile.recordState, 0u);
  provider.stopDmsCache();
  manager->term();
}

}  // namespace
