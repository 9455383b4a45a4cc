// live-probe's download and board verbs against a separately running UsbOstraDriver on tsgen's
// --downloads broadcast: the command lines they refuse, a CS board scan, the update phase and
// a logo export in one run, and a download refused while nothing is announced; the scan tunes
// by a CS channel list written into the probe's home.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/png.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

std::string g_home;

std::string probe(const std::string& args, int* rc) {
  return quarn::testing::command_output("QUARN_HOME='" + g_home + "' " + quarn::testing::bin_dir() +
                                        "/live-probe " + args + " 2>/dev/null", rc);
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string o;
  for (uint8_t c : b) o += {kDigits[c >> 4], kDigits[c & 15]};
  return o;
}

class LiveProbeDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_home = quarn::testing::home();
    const std::string dir = g_home + "/broadcast";
    const std::string gen = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 4 --no-media --downloads --out '" +
                            dir + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    // The CS list a scan of the broadcast leaves: network 7, 0x7040 at 1,653 MHz (transponder 4).
    // live-probe keeps its saved data under its own name.
    quarn::Bundle::set_main("live-probe");
    quarn::UserDefaults::reset_standard();
    ASSERT_EQ(pmo_libinit(), 0);
    DtvChannelInfo c{};
    c.nid = 7;
    c.tsid = 0x7040;
    c.frequencyIndex = 4;
    c.numberOfServiceData = 0;
    c.frequencyMHz = 1653;
    ASSERT_TRUE(MacPD_SaveData("/data/CSChannelInfoList.dat", &c, sizeof c));
    pmo_runtime_reset();
    quarn::UserDefaults::reset_standard();
    quarn::Bundle::reset_main();
    driver_ = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
    ASSERT_GT(driver_, 0);
  }
  static void TearDownTestSuite() {
    if (driver_ > 0) quarn::testing::stop_program(driver_);
  }
  static inline pid_t driver_ = -1;
};

TEST_F(LiveProbeDownload, BadCommandLines) {
  for (const char* args : {"logos --wave 4 --out /tmp/x", "logos --wave bs", "board --network 7",
                           "board --network 0x10000 --tsid 1", "download --kind 2", "download",
                           "download --kind 0 --seconds 0", "oad --wave 1"}) {
    int rc = -1;
    probe(args, &rc);
    EXPECT_EQ(rc, 2) << args;
  }
}

TEST_F(LiveProbeDownload, BoardScanUpdatePhaseAndLogos) {
  const std::string out_dir = g_home + "/logos";
  int rc = -1;
  const std::string out =
      probe("input 3 board --network 7 --tsid 0x7040 oad logos --wave cs --out '" + out_dir + "'", &rc);
  EXPECT_EQ(rc, 0) << out;
  const char* titles[] = {"受信機ソフトウェア更新のお知らせ", "放送休止のお知らせ"};
  const char* texts[] = {"１２月２０日未明にソフトウェアの更新を行います。", "設備点検のため早朝に放送を休止します。"};
  std::string boards;
  for (int k = 0; k < 2; ++k)
    boards += std::string(k ? "," : "") + "{\"information_id\":" + std::to_string(k + 1) + ",\"title_hex\":\"" +
              hex(quarn::tsgen::arib(titles[k])) + "\",\"text_hex\":\"" + hex(quarn::tsgen::arib(texts[k])) +
              "\",\"title\":\"" + titles[k] + "\",\"text\":\"" + texts[k] + "\"}";
  EXPECT_NE(out.find("{\"summary\":\"board\",\"result\":0,\"boards\":[" + boards + "]}"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"summary\":\"oad\",\"oad\":0}"), std::string::npos) << out;
  // Nothing downloaded yet: the shipped CS list is empty.
  EXPECT_NE(out.find("{\"summary\":\"logos\",\"wave\":3,\"files\":0}"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_directory(out_dir));
}

TEST_F(LiveProbeDownload, ADownloadWithNothingAnnouncedIsRefused) {
  int rc = -1;
  const std::string out = probe("input 2 download --kind 1 --seconds 5", &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("{\"summary\":\"download\",\"kind\":1,\"result\":2,\"progress\":-1}"), std::string::npos)
      << out;
}

// A selection on the first terrestrial stream stores its CDT logos; the next process on the
// same home reads them without receiving anything. The download verb after the select also
// shows that the select's options end at it.
TEST_F(LiveProbeDownload, TerrestrialLogosOfOneRunAreReadByTheNext) {
  const quarn::tsgen::BroadcastSpec spec = quarn::tsgen::default_preset(0);
  const quarn::tsgen::ServiceSpec* svc = nullptr;
  for (const auto& ts : spec.streams)
    if (ts.wave == quarn::tsgen::Wave::kTerrestrial && ts.transport_stream_id == 0x7FE1) svc = &ts.services.front();
  ASSERT_NE(svc, nullptr);
  const std::string sid = std::to_string(svc->service_id);
  const std::vector<uint8_t> small = quarn::tsgen::logo_png(48, 27, svc->logo_rgb),
                             large = quarn::tsgen::logo_png(64, 36, svc->logo_rgb);
  const std::string first = g_home + "/tr-logos-1", second = g_home + "/tr-logos-2";
  int rc = -1;
  std::string out = probe("input 1 select --type 8 --wave 1 --service " + sid +
                              " --mhz 557 --tsid 0x7FE1 --seconds 6 logos --wave terrestrial --out '" + first + "'",
                          &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("\"summary\":\"select\",\"result\":0,\"completed\":1"), std::string::npos) << out;
  EXPECT_EQ(quarn::testing::read_bytes(first + "/" + sid + "-2.png"), small) << out;
  EXPECT_EQ(quarn::testing::read_bytes(first + "/" + sid + "-5.png"), large) << out;
  EXPECT_FALSE(std::filesystem::exists(first + "/65535-2.png")) << "the free-entry mark names no service";

  out = probe("input 1 logos --wave terrestrial --out '" + second + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("\"summary\":\"select\""), std::string::npos) << out;
  EXPECT_EQ(quarn::testing::read_bytes(second + "/" + sid + "-2.png"), small) << out;
  EXPECT_EQ(quarn::testing::read_bytes(second + "/" + sid + "-5.png"), large) << out;
}

}  // namespace
