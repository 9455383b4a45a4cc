// The guide and logo files that the channel items publish (bz:epg, upnp:icon), fetched from
// outside: UsbOstraDriver, quarn-server "-p 0" and quarn-dms on the simulated tuner's default
// broadcast in a private network namespace, a BS scan and a BS guide collection through the
// vendor actions (cp-probe), then plain HTTP GETs and the control point's content loader
// (cp-probe guide), which parses the guide stream as the TV application does.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/broadcast/civil_date.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/eit_schedule.h"
#include "tools/testing/json_text.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DMS_GUIDE_NETNS";

struct Fetched {
  int status = 0;
  std::vector<uint8_t> body;
};

class DmsGuideFiles : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  }
  // downloads: the broadcast carries the download announcements and logo carousels; console:
  // quarn-server runs on a pseudo-terminal with its debug console, its output in server.log.
  void Start(bool downloads = false, bool console = false) {
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                          "ip route add 224.0.0.0/4 dev lo"), 0);
    home_ = quarn::testing::home();
    const std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 2 --no-media " +
                           (downloads ? "--downloads " : "") + "--out " + broadcast + " > /dev/null 2>&1")
                              .c_str()),
              0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const std::string runtime = quarn::paths::runtime_dir();
    driver_ = quarn::testing::spawn_program(bin_dir() + "/UsbOstraDriver", nullptr, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] {
      return access((runtime + "/usbdriver_if_proxy_private_socket_" + std::to_string(geteuid())).c_str(), F_OK) == 0;
    }));
    if (console) {
      StartConsoleServer();
      if (HasFatalFailure()) return;
    } else {
      server_ = quarn::testing::spawn_program(bin_dir() + "/quarn-server", "-p 0", home_ + "/server.log");
    }
    dms_ = quarn::testing::spawn_program(bin_dir() + "/quarn-dms", "-p 2", home_ + "/dms.log");
    ASSERT_TRUE(wait_for([&] { return log("dms.log").find("files on port ") != std::string::npos; }))
        << log("dms.log");
    const std::string out = log("dms.log");
    port_ = std::atoi(out.c_str() + out.find("files on port ") + 14);
    ASSERT_GT(port_, 0) << out;
  }
  void StartConsoleServer() {
    setenv("QUARN_DEBUG_SHELL", "1", 1);
    const std::string exe = bin_dir() + "/quarn-server";
    server_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
      _exit(127);
    }
    unsetenv("QUARN_DEBUG_SHELL");
    FILE* out = std::fopen((home_ + "/server.log").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    reader_ = std::thread([this, out] {
      char buf[4096];
      while (!stop_reader_) {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::fwrite(buf, 1, size_t(n), out);
        std::fflush(out);
      }
      std::fclose(out);
    });
  }
  // A line for quarn-server's debug console.
  void console(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(master_, l.data(), l.size()), ssize_t(l.size()));
  }
  size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0) quarn::testing::stop_program(p, 20);
    stop_reader_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }
  std::string probe(const std::string& args, int* status) {
    return quarn::testing::command_output(bin_dir() + "/cp-probe " + args + " 2>>" + home_ + "/probe.log", status);
  }
  Fetched get(const std::string& path) {
    const std::string file = home_ + "/fetched";
    std::remove(file.c_str());
    int rc = -1;
    const std::string code = quarn::testing::command_output(
        "curl -s -m 10 -o '" + file + "' -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port_) + path + "'",
        &rc);
    Fetched f;
    f.status = std::atoi(code.c_str());
    f.body = quarn::testing::read_bytes(file);
    return f;
  }

  std::string home_;
  int port_ = 0;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
  int master_ = -1;
  std::atomic<bool> stop_reader_{false};
  std::thread reader_;
};

uint32_t be32(const std::vector<uint8_t>& b) {
  return b.size() < 4 ? 0 : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

TEST_F(DmsGuideFiles, PublishedGuideFilesCarryTheCollectedGuide) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start();
  if (HasFatalFailure()) return;
  int status = -1;
  std::string out = probe("invoke X_BriscaControl X_StartChannelScan BroadcastWave=bs Range= FrequencyList= "
                          "TransportStreamIDs= ScanType=initial AreaCode=0 --wait 6", &status);
  ASSERT_EQ(status, 0) << out << log("probe.log");
  ASSERT_NE(out.find("\"result\":0"), std::string::npos) << out;
  // Before any collection the guide is an empty file, not a failure.
  Fetched before = get("/epg/bs/0x4010");
  EXPECT_EQ(before.status, 200);
  EXPECT_TRUE(before.body.empty());

  out = probe("invoke X_BriscaControl X_StartEpgScan BroadcastWave=bs Range= TransportStreamIDs= --wait 2", &status);
  ASSERT_EQ(status, 0) << out << log("probe.log");
  ASSERT_NE(out.find("\"result\":0"), std::string::npos) << out;
  ASSERT_TRUE(wait_for([&] { return log("server.log").find("complete update EPG") != std::string::npos; }, 90))
      << log("server.log").substr(0, 20000);

  // The export form: the transport-stream section first, tagged 0xAAAAAAAA; the whole wave
  // holds at least what one of its transport streams holds.
  const Fetched ts = get("/epg/bs/0x4010");
  const Fetched wave = get("/epg/bs");
  EXPECT_EQ(ts.status, 200);
  EXPECT_EQ(wave.status, 200);
  EXPECT_GT(ts.body.size(), 100u);
  EXPECT_EQ(be32(ts.body), 0xAAAAAAAAu);
  EXPECT_GE(wave.body.size(), ts.body.size());
  EXPECT_EQ(be32(wave.body), 0xAAAAAAAAu);
  // Names the virtual directory refuses; a wave with no collected guide is an empty file.
  struct Case {
    const char* path;
    int status;
    const char* body;  // null: not checked
  } cases[] = {
      {"/epg/xx", 404, nullptr}, {"/epg/bs/0x10000", 404, nullptr}, {"/epg/tb", 200, ""},
      // The BS logo list is empty until a logo download after an automatic guide collection.
      {"/logo/bs/0x0065", 404, nullptr},
  };
  for (const Case& c : cases) {
    const Fetched f = get(c.path);
    EXPECT_EQ(f.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(std::string(f.body.begin(), f.body.end()), c.body) << c.path;
    }
  }

  // The TV application's content loader reads the same files into its guide store: each event
  // of the broadcast's EIT schedule starts at the EIT's Japan time, its name without a NUL.
  quarn::testing::Schedule eit;
  quarn::Value map;
  ASSERT_TRUE(quarn::from_json(log("broadcast/channels.json"), &map));
  for (const quarn::Value& t : *map.find("transport_streams")->array())
    if (*t.find("wave")->string() == "bs") quarn::testing::readSchedule(home_ + "/broadcast/" + *t.find("file")->string(), &eit);
  ASSERT_FALSE(eit.empty());
  for (const char* args : {"guide --wave bs", "guide --wave bs --ts 0x4010"}) {
    out = probe(args, &status);
    EXPECT_EQ(status, 0) << args << "\n" << log("probe.log");
    EXPECT_NE(out.find("\"service_id\":101,"), std::string::npos) << args << "\n" << out;
    int matched = 0;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
      const std::string name = *e.at("name").string();
      EXPECT_EQ(name.find('\0'), std::string::npos) << args << ": " << quarn::testing::json_quote(name);
      const auto service = eit.find(e.at("service_id").to_integer());
      if (service == eit.end()) continue;
      const auto event = service->second.find(e.at("event_id").to_integer());
      if (event == service->second.end()) continue;
      const quarn::broadcast::CivilDateTime c = quarn::broadcast::split_seconds(event->second.start + 9 * 3600);
      char japan[40];
      std::snprintf(japan, sizeof japan, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(c.date.year), c.date.month,
                    c.date.day, c.hour, c.minute, c.second);
      EXPECT_EQ(*e.at("start").string(), japan) << args << ": event " << event->first;
      ++matched;
    }
    EXPECT_GT(matched, 0) << args << "\n" << out;
  }
}

// The BS logo files come from the logo carousels: a BS channel viewed through the live URL
// hears their announcements, and a logo download from quick standby (the console's
// "forcelogo") fills the list the logo files are read from; the content loader reads them
// through the provider (cp-probe logo) as the TV application does.
TEST_F(DmsGuideFiles, LogoFilesFollowALogoDownloadAfterViewingBs) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start(true, true);
  if (HasFatalFailure()) return;
  int status = -1;
  std::string out = probe("invoke X_BriscaControl X_StartChannelScan BroadcastWave=bs Range= FrequencyList= "
                          "TransportStreamIDs= ScanType=initial AreaCode=0 --wait 6", &status);
  ASSERT_EQ(status, 0) << out << log("probe.log");
  ASSERT_NE(out.find("\"result\":0"), std::string::npos) << out;
  // The scan ends back in quick standby, as the server started.
  ASSERT_TRUE(wait_for([&] { return count(log("server.log"), "STANDBY (quick start)") >= 2; }, 60))
      << log("server.log").substr(0, 20000);
  EXPECT_EQ(get("/logo/bs/0x0065").status, 404) << "no logo before a logo download";

  // Eight seconds of BS 101 untranscoded: the announcements repeat every three seconds.
  int rc = -1;
  const std::string code = quarn::testing::command_output(
      "curl -s -m 8 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port_) +
          "/live.BS.11727.4010.0065.bz1&transcode=no'",
      &rc);
  ASSERT_EQ(code, "200") << log("dms.log");

  console("setfb 1");
  console("shutdown");
  ASSERT_TRUE(wait_for([&] { return count(log("server.log"), "STANDBY (quick start)") >= 3; }, 60))
      << log("server.log").substr(0, 20000);
  console("forcelogo");
  ASSERT_TRUE(wait_for([&] { return log("server.log").find("complete download") != std::string::npos; }, 60))
      << log("server.log").substr(0, 20000);
  const std::string server = log("server.log");
  EXPECT_NE(server.find("M_DOWNLOAD_REPLY_START_DOWNLOAD, [00000000]"), std::string::npos)
      << "both waves announced";

  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const char* path : {"/logo/bs/0x0065", "/logo/bs/0x0066"}) {
    const Fetched f = get(path);
    EXPECT_EQ(f.status, 200) << path;
    ASSERT_GE(f.body.size(), sizeof png) << path;
    EXPECT_TRUE(std::equal(png, png + sizeof png, f.body.begin())) << path;
  }

  // The TV application's content loader fetches the same logo through the channel record's
  // icon URL; ffprobe reads it at logo type 5's size.
  const std::string file = home_ + "/logo.png";
  out = probe("logo --wave bs --out " + file + " 0x0065", &status);
  ASSERT_EQ(status, 0) << out << log("probe.log");
  EXPECT_NE(out.find("\"png\":true"), std::string::npos) << out;
  const std::string size = quarn::testing::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + file + "'",
      &status);
  EXPECT_EQ(status, 0) << size;
  EXPECT_EQ(size.substr(0, size.find_last_not_of("\r\n") + 1), "64,36");
}

}  // namespace
