// The simulated tuner on the default broadcast that the built tsgen makes on first use.
#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"

#include <fstream>
#include <set>
#include <sstream>

#include "platform/tuner-device/kq730_manager.h"
#include "platform/tuner-device/sim_tuner.h"
#include "platform/tuner-device/tests/ts_fixture.h"
#include "platform/tuner-device/ts_stream.h"
#include "tools/testing/testing.h"

namespace {

using quarn::tuner_device::kTsPacket;
using quarn::tuner_device::kTtsPacket;

// The manager reports plug events to a delegate; this test does not look at them, so both calls do
// nothing.
class NullDelegate : public KQ730Delegate {
  void OnDeviceConnected(const char*, uint32_t, uint16_t, uint16_t) override {}
  void OnDeviceDisconnected(const char*, uint32_t) override {}
};

TEST(DefaultBroadcast, IsMadeOnFirstUseAndPlaysEveryStreamOfTheMap) {
  setenv("QUARN_TSGEN", (quarn::testing::bin_dir() + "/tsgen").c_str(), 1);
  // The variable would take the place of the default broadcast. It is cleared before settings()
  // applies the environment, and map_path is emptied below because a path given there comes before
  // both.
  unsetenv("QUARN_TUNER_MAP");
  auto s = quarn::tuner_sim::settings();
  s.map_path.clear();
  s.fast = true;
  // With any delay, the level read straight after selectChannel could still say 2 (searching)
  // instead of 1.
  s.lock_delay_ms = 0;
  quarn::tuner_sim::set_settings(s);
  std::string err;
  const std::string map_path = quarn::tuner_sim::channel_map_path(&err);
  ASSERT_FALSE(map_path.empty()) << err;
  EXPECT_EQ(map_path.rfind(quarn::testing::home(), 0), 0u) << "below QUARN_HOME";

  std::ifstream in(map_path);
  std::stringstream text;
  text << in.rdbuf();
  picojson::value root;
  ASSERT_EQ(picojson::parse(root, text.str()), "");
  const auto& streams = root.get("transport_streams").get<picojson::array>();
  ASSERT_GE(streams.size(), 3u);
  const std::string dir = map_path.substr(0, map_path.rfind('/'));

  NullDelegate d;
  KQ730ManagerImpl mgr(&d);
  ASSERT_EQ(mgr.start(false), 0);
  std::vector<uint8_t> seg(kq730::kSegmentSize);
  for (const picojson::value& ts : streams) {
    const std::string wave_name = ts.get("wave").get<std::string>();
    const int32_t wave = wave_name == "bs" ? 1 : wave_name == "cs" ? 2 : 0;
    // Rounding shows that tuning tolerates what the server sends. Terrestrial 557,142 kHz becomes
    // 557,000,000 + 142,857 = 557,142,857 Hz; satellite 11,727,480 kHz becomes 11,727,000,000 Hz,
    // 480 kHz below the mapped carrier.
    uint64_t hz = uint64_t(ts.get("frequency_khz").get<double>()) * 1000;
    // The tuner server asks for terrestrial channels with the 1/7 MHz offset, satellites in MHz.
    hz = wave == 0 ? hz / 1000000 * 1000000 + 142857 : hz / 1000000 * 1000000;
    const uint16_t tsid = uint16_t(ts.get("transport_stream_id").get<double>());
    const picojson::value& svc = ts.get("services").get<picojson::array>().front();
    const uint16_t sid = uint16_t(svc.get("service_id").get<double>());
    SCOPED_TRACE(ts.get("file").get<std::string>());

    ASSERT_EQ(mgr.selectChannel(0, 1, wave, hz, tsid, sid), 0);
    uint32_t lock = 0;
    ASSERT_EQ(mgr.getSignalLevel(0, 1, &lock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(lock, 1u);

    // Sys2: the file's packets, in order, each behind a timestamp.
    const std::vector<uint8_t> file = quarn::testing::read_bytes(dir + "/" + ts.get("file").get<std::string>());
    ASSERT_EQ(file.size() % kTsPacket, 0u);
    ASSERT_EQ(mgr.startSys2Recv(0, 1), 0);
    size_t packet = 0;
    // Never more than one pass of the file: past its end the stream loops, and packet would index
    // beyond the bytes read from disk.
    const size_t want = std::min<size_t>(file.size() / kTsPacket, 20000);
    while (packet < want) {
      uint64_t count = 0;
      ASSERT_EQ(mgr.getSys2Stream(0, seg.data(), seg.size(), &count, 1), 0);
      // An empty read has to end the test here, since packet would not advance and the loop would
      // not finish.
      ASSERT_GT(count, 0u);
      for (size_t p = 0; p < count && packet < want; p += kTtsPacket, ++packet)
        ASSERT_EQ(0, memcmp(&seg[p + 4], &file[packet * kTsPacket], kTsPacket)) << packet;
    }
    ASSERT_EQ(mgr.stopSys2Recv(0), 0);

    // Sys1: the first service's PIDs, its present/following EIT and the time tables, none of
    // the other services' PIDs nor the other SI tables'.
    const auto& services = ts.get("services").get<picojson::array>();
    auto pids_of = [](const picojson::value& v) {
      std::set<uint16_t> p;
      // A PID of 0 in the map means the service has no such stream, so it is not expected.
      for (const char* k : {"pmt_pid", "video_pid", "audio_pid", "caption_pid"})
        if (uint16_t pid = uint16_t(v.get(k).get<double>())) p.insert(pid);
      return p;
    };
    std::set<uint16_t> mine = pids_of(svc);
    mine.insert({0x12, 0x14});
    std::set<uint16_t> forbidden = {0x10, 0x11, 0x24, 0x29};
    // Starts at 1 because service 0 is the selected one. A PID that both services use stays
    // allowed.
    for (size_t k = 1; k < services.size(); ++k)
      for (uint16_t pid : pids_of(services[k]))
        if (!mine.count(pid)) forbidden.insert(pid);
    ASSERT_EQ(mgr.selectChannel(0, 0, wave, hz, tsid, sid), 0);
    ASSERT_EQ(mgr.setSys1TranscodeSettings(0, 0, true, false, 0, 0, 0, 0, 0, 0, 0, false, false), 0);
    ASSERT_EQ(mgr.startSys1Recv(0), 0);
    std::set<uint16_t> seen;
    // A request of 1 MiB holds at most 5,461 whole packets of 192 bytes. Several reads give the
    // time tables, which are sent rarely, a chance to appear.
    for (int i = 0; i < 8; ++i) {
      uint64_t count = 0;
      ASSERT_EQ(mgr.getSys1Stream(0, seg.data(), 1 << 20, &count, 1), 0);
      for (size_t p = 0; p < count; p += kTtsPacket) {
        const uint8_t* packet = &seg[p + 4];
        seen.insert(quarn::tuner_test::pid_of(packet));
        // Each EIT section kept starts a packet: the service's present/following table.
        if (quarn::tuner_test::pid_of(packet) == 0x12 && (packet[1] & 0x40)) {
          // Bit 0x40 marks a packet in which a section starts. Byte 4 is then the pointer field, 0
          // when the section follows at once; byte 5 is the table id, 0x4e for present/following
          // of this stream; the service id lies 3 bytes into the section, at bytes 8 and 9.
          EXPECT_EQ(packet[4], 0);
          EXPECT_EQ(packet[5], 0x4e);
          EXPECT_EQ((packet[8] << 8) | packet[9], sid);
        }
      }
    }
    ASSERT_EQ(mgr.stopSys1Recv(0), 0);
    for (uint16_t pid : seen) EXPECT_FALSE(forbidden.count(pid)) << "PID " << pid;
    for (uint16_t pid : mine) EXPECT_TRUE(seen.count(pid)) << "PID " << pid;
    // PID 0 is the PAT, without which a receiver could not find the service's PMT.
    EXPECT_TRUE(seen.count(0));
  }
  // The settings are shared by the whole process, so later tests would otherwise inherit this map
  // and speed.
  quarn::tuner_sim::reset();
}

}  // namespace
