// Control beside the set the launcher's run script starts (which scans every wave) in a
// private network namespace, with the setup done.
// quarn-tv: the connection window starts the connection session, Control connects to quarn-dms
// once, the window closes after state 5 and the main window asks Control to tune the last (or
// first) channel. The store's channels are tv-probe's, the switch answers 0, the transport is
// handed the channel's URL with its parameters and the receiver model posts
// DidSelectChannelNotification once, with err 0.
// tv-probe control: the same road from the command line, for a BS channel given by service id;
// ffprobe reads the URL it printed. A terrestrial scan through Control stores tsgen's
// terrestrial services. Held on the first channel while the launcher restarts the
// tuner servers, the probe reports the lost tuner (or a failed or new connection) and stops on
// SIGTERM: never a hang.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::read_text;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "<channelRefId> <serviceId> <url>" of each channel tv-probe prints, in its order.
std::vector<std::string> probe_channels(const std::string& lines) {
  std::vector<std::string> out;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    quarn::Value v;
    if (quarn::from_json(lines.substr(at, end - at), &v) && v.dictionary()) {
      const quarn::Dictionary& c = *v.dictionary();
      out.push_back(std::to_string(c.at("channelRefId").to_integer()) + " " +
                    std::to_string(c.at("serviceId").to_integer()) + " " +
                    (c.at("url").string() ? *c.at("url").string() : std::string()));
    }
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  return out;
}

// The JSON objects of tv-probe control's output lines, in order.
std::vector<quarn::Dictionary> probe_lines(const std::string& text) {
  std::vector<quarn::Dictionary> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    quarn::Value v;
    if (quarn::from_json(text.substr(at, end - at), &v) && v.dictionary()) out.push_back(*v.dictionary());
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

std::string text_of(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it != d.end() && it->second.string() ? *it->second.string() : "";
}

const quarn::Dictionary* dictionary_of(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it != d.end() ? it->second.dictionary() : nullptr;
}

// A ControlDeviceNotification line's type, "" for another line.
std::string device_type(const quarn::Dictionary& line) {
  const quarn::Dictionary* info = dictionary_of(line, "userInfo");
  return text_of(line, "name") == "ControlDeviceNotification" && info
             ? text_of(*info, "ControlDeviceNotificationType")
             : "";
}

// The parent of a process, 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// Tuner server 0 among the descendants of `root` (the host's other processes share the PID
// space), 0 when there is none.
pid_t tuner_server_0(pid_t root) {
  const std::string found = quarn::testing::command_output("pgrep -x quarn-server");
  for (size_t at = 0; at < found.size();) {
    const size_t end = found.find('\n', at);
    const pid_t pid = std::atoi(found.substr(at, end - at).c_str());
    at = end == std::string::npos ? found.size() : end + 1;
    std::string cmdline = quarn::testing::read_text("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (pid <= 0 || cmdline.find("-p 0") == std::string::npos) continue;
    for (pid_t p = pid; p > 1; p = parent_of(p))
      if (p == root) return pid;
  }
  return 0;
}

// The same of each "main window: channel" line of quarn-tv's log.
std::vector<std::string> tv_channels(const std::string& log) {
  static const std::string kLine = "main window: channel ";
  std::vector<std::string> out;
  for (size_t at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1)) {
    const size_t end = log.find('\n', at);
    out.push_back(log.substr(at + kLine.size(), end - at - kLine.size()));
  }
  return out;
}

// The set the run script starts in the test's namespace, its first scans done; stopped (its
// helper's SIGTERM) when the object goes.
struct SetBesideTheTest {
  static constexpr int kClockRate = 5;
  std::string home;
  pid_t run = -1;
  ~SetBesideTheTest() {
    if (run > 0) quarn::testing::stop_run_script(run, home, 30);
  }
  // Empty on success, else what failed.
  std::string start() {
    if (std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
      return "no loopback multicast";
    home = quarn::testing::home();
    if (std::system((bin_dir() + "/tsgen --preset default --seconds 4 --cache '" + bin_dir() + "/tsgen-cache' --out " + home +
                     "/broadcast > /dev/null 2>&1").c_str()) != 0)
      return "tsgen failed";
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_AUDIO_SINK", "null", 1);
    // Without a display the run script starts the launcher's set and scans, quarn-tv aside.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The set's tuner servers on a shared test clock kClockRate times as fast: their start-up's
    // pause after the clock adjustment and the first start's scans (their waits for the
    // tables) take a fraction of their time. Only the set's programs get it: quarn-tv and
    // tv-probe, started later, keep the host clock for their own waits.
    quarn::testing::use_test_clock(kClockRate);
    const std::string out_file = home + "/run.out";
    run = spawn({"/bin/bash", quarn::testing::source_dir() + "/scripts/run.d/main", bin_dir() + "/.."}, out_file);
    unsetenv("QUARN_TEST_CLOCK");
    if (run <= 0) return "the run script did not start";
    if (!quarn::testing::wait_for([&] { return read_text(out_file).find("A live channel:") != std::string::npos; },
                                  120))
      return "no live channel: " + read_text(out_file);
    return "";
  }
};

TEST(ControlDms, QuarnTvAndTheProbeTuneThroughControlBesideTheSet) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_CONTROL_DMS_NETNS");
  SetBesideTheTest set;
  ASSERT_EQ(set.start(), "");
  const std::string& home = set.home;

  int status = 0;
  std::string udn = quarn::testing::command_output(
      "/usr/bin/python3 " + quarn::testing::source_dir() + "/tools/tv-probe/tests/gupnp_udn.py", &status);
  ASSERT_EQ(status, 0) << udn;
  while (!udn.empty() && (udn.back() == '\n' || udn.back() == '\r')) udn.pop_back();
  ASSERT_FALSE(udn.empty());
  const std::vector<std::string> expected = probe_channels(quarn::testing::command_output(
      bin_dir() + "/tv-probe channels --seconds 15 2>" + home + "/probe.log", &status));
  ASSERT_EQ(status, 0) << read_text(home + "/probe.log");
  ASSERT_FALSE(expected.empty());

  // The setup is done: the connection window connects through the connection session.
  {
    quarn::UserDefaults app("tavrel.Kelvane");
    app.set("EasySettingIsDone", quarn::Value(true));
    ASSERT_TRUE(app.synchronize());
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A helper that does nothing: quarn-tv starts the launcher it finds here, and the set runs.
  const std::string libexec = home + "/libexec";
  ASSERT_EQ(std::system(("mkdir -p " + libexec + " && printf '#!/bin/sh\\nexit 0\\n' > " + libexec +
                         "/quarn-helper && chmod 700 " + libexec + "/quarn-helper").c_str()), 0);
  setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  const std::string tv_log = home + "/quarn-tv.log";
  const pid_t tv = spawn({bin_dir() + "/quarn-tv"}, tv_log);
  ASSERT_GT(tv, 0);
  // Connected once, the window closed after state 5, the main window tuned and the engine's
  // answer came back.
  const bool tuned = quarn::testing::wait_for(
      [&] { return read_text(tv_log).find("DidSelectChannelNotification err") != std::string::npos; }, 90);
  const std::string log = read_text(tv_log);
  EXPECT_TRUE(tuned) << log;
  EXPECT_NE(log.find("control: tuner device found: " + udn), std::string::npos) << log;
  EXPECT_NE(log.find("connection window: state 5"), std::string::npos) << log;
  EXPECT_EQ(count(log, "control: connected"), 1u) << log;
  EXPECT_EQ(tv_channels(log), expected) << log;
  EXPECT_NE(log.find("main window: switching to frequency"), std::string::npos) << log;
  EXPECT_EQ(count(log, "main window: switching to"), 1u) << log;
  const size_t switched = log.find("main window: switching to");
  ASSERT_NE(switched, std::string::npos) << log;
  const std::string line = log.substr(switched, log.find('\n', switched) - switched);
  EXPECT_EQ(line.substr(line.size() - 3), ": 0") << line;
  // The stream parameters follow the channel's URL, "&transcode=no" only where it lacks one.
  const std::string channelUrl = expected.front().substr(expected.front().rfind(' ') + 1);
  const bool untranscoded = channelUrl.find("&transcode=no") != std::string::npos;
  EXPECT_NE(log.find("receiver model: opening " + channelUrl + "&section=ALL&vlc=CABAC&dualMono=LL" +
                     (untranscoded ? "" : "&transcode=no") + "\n"), std::string::npos) << log;
  // The engine accepts the selection: posted once, with err 0.
  EXPECT_EQ(count(log, "DidSelectChannelNotification err"), 1u) << log;
  EXPECT_NE(log.find("DidSelectChannelNotification err 0\n"), std::string::npos) << log;
  ::kill(tv, SIGTERM);
  EXPECT_EQ(wait_exit(tv, 20), 0) << read_text(tv_log);

  // tv-probe control on the first BS service of the broadcast (0x0065): connected once on the
  // main thread, Will before Did (both on the main thread, the switch's caller here), err 0, and
  // the channel's URL with the stream parameters, which ffprobe reads.
  {
    SCOPED_TRACE("tv-probe control --service 0x0065");
    const std::string err_file = home + "/control.err";
    const std::string out = quarn::testing::command_output(
        bin_dir() + "/tv-probe control --service 0x0065 --seconds 60 2>" + err_file, &status);
    EXPECT_EQ(status, 0) << out << read_text(err_file);
    const std::vector<quarn::Dictionary> lines = probe_lines(out);
    int connected = 0;
    std::optional<size_t> will, did;
    std::string url;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string name = text_of(lines[i], "name");
      if (device_type(lines[i]) == "ControlDeviceNotification_DeviceConnected") {
        ++connected;
        EXPECT_EQ(text_of(lines[i], "thread"), "main");
      }
      if (name == "WillSelectChannelNotification" && !will) will = i;
      if (name == "DidSelectChannelNotification" && !did) did = i;
      if (!text_of(lines[i], "url").empty()) url = text_of(lines[i], "url");
    }
    EXPECT_EQ(connected, 1) << out;
    ASSERT_TRUE(will && did) << out;
    EXPECT_LT(*will, *did);
    EXPECT_EQ(text_of(lines[*will], "thread"), "main");
    EXPECT_EQ(text_of(lines[*did], "thread"), "main");
    const quarn::Dictionary* info = dictionary_of(lines[*did], "userInfo");
    ASSERT_NE(info, nullptr) << out;
    EXPECT_EQ(info->at("err").to_integer(), 0) << out;
    const quarn::Dictionary* channel = dictionary_of(*info, "Channel");
    ASSERT_NE(channel, nullptr) << out;
    EXPECT_EQ(channel->at("serviceId").to_integer(), 0x65);
    // The stream parameters once each, "&transcode=no" too (the live URL of a tuner without a
    // transcoder has it already).
    const std::string params = "&section=ALL&vlc=CABAC&dualMono=LL";
    EXPECT_NE(url.find(params), std::string::npos) << url;
    const size_t untranscoded = url.find("&transcode=no");
    ASSERT_NE(untranscoded, std::string::npos) << url;
    EXPECT_EQ(url.find("&transcode=no", untranscoded + 1), std::string::npos) << url;
    EXPECT_NE(url.find("/live.BS."), std::string::npos) << url;
    // The probe's own stream of the channel ends with the probe; until quarn-dms has seen that
    // connection go, it may answer another viewer of the channel with a server error (5XX),
    // and the viewer asks again.
    std::string streams;
    quarn::testing::wait_for([&] {
      streams = quarn::testing::command_output(
          "timeout 30 ffprobe -v error -show_entries program=program_id:stream=codec_type -of compact '" + url +
          "' 2>&1");
      const bool refused =
          streams.find("5XX") != std::string::npos || streams.find("Server returned 5") != std::string::npos;
      if (refused) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return !refused;
    }, 20);
    EXPECT_NE(streams.find("program_id=101"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_type=video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_type=audio"), std::string::npos) << streams;
  }
}

// A terrestrial scan through Control's channel scan controller, then a tuner-server restart
// under a held tv-probe control.
TEST(ControlDms, AScanThroughControlAndATunerServerRestart) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_CONTROL_DMS_NETNS");
  SetBesideTheTest set;
  ASSERT_EQ(set.start(), "");
  const std::string& home = set.home;
  const pid_t run = set.run;
  int status = 0;

  // A terrestrial scan through Control's channel scan controller: progress reported, and the
  // store then holds tsgen's terrestrial television services.
  {
    SCOPED_TRACE("tv-probe control --scan 1");
    const std::string err_file = home + "/scan.err";
    const std::string out = quarn::testing::command_output(
        bin_dir() + "/tv-probe control --scan 1 --seconds 120 2>" + err_file, &status);
    EXPECT_EQ(status, 0) << out << read_text(err_file);
    std::set<std::pair<int64_t, int64_t>> stored, broadcast;
    bool progressed = false;
    for (const quarn::Dictionary& line : probe_lines(out)) {
      progressed = progressed || line.count("scanProgress");
      if (line.count("broadcastType") && line.at("broadcastType").to_integer() == 1)
        stored.insert({line.at("originalNetworkId").to_integer(), line.at("serviceId").to_integer()});
    }
    EXPECT_TRUE(progressed) << out;
    quarn::Value map;
    ASSERT_TRUE(quarn::from_json(read_text(home + "/broadcast/channels.json"), &map));
    for (const quarn::Value& ts : *map.dictionary()->at("transport_streams").array()) {
      const quarn::Dictionary& t = *ts.dictionary();
      if (*t.at("wave").string() != "terrestrial") continue;
      for (const quarn::Value& service : *t.at("services").array())
        if (service.dictionary()->at("service_type").to_integer() == 1)
          broadcast.insert({t.at("original_network_id").to_integer(), service.dictionary()->at("service_id").to_integer()});
    }
    EXPECT_FALSE(broadcast.empty());
    EXPECT_EQ(stored, broadcast) << out;
  }

  // Held on the first channel while tuner server 0 is killed (the launcher restarts the set):
  // within a minute the probe reports the lost tuner, a failed or a new connection, and it ends
  // on SIGTERM.
  {
    SCOPED_TRACE("a tuner-server restart under a held tv-probe control");
    // Its output and its log in one file: the JSON lines are the output's.
    const std::string probe_out = home + "/held.out";
    const pid_t probe = spawn({bin_dir() + "/tv-probe", "control", "--seconds", "60", "--hold", "300"}, probe_out);
    ASSERT_GT(probe, 0);
    ASSERT_TRUE(quarn::testing::wait_for(
        [&] { return read_text(probe_out).find("{\"url\":") != std::string::npos; }, 90))
        << read_text(probe_out);
    const size_t before = probe_lines(read_text(probe_out)).size();
    const pid_t server = tuner_server_0(run);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(quarn::testing::signal_process_of_home(server, home, SIGKILL));
    auto reacted = [&] {
      const std::vector<quarn::Dictionary> lines = probe_lines(read_text(probe_out));
      for (size_t i = before; i < lines.size(); ++i) {
        const std::string type = device_type(lines[i]);
        const quarn::Dictionary* info = dictionary_of(lines[i], "userInfo");
        if (type == "ControlDeviceNotification_DeviceConnectionFail" ||
            type == "ControlDeviceNotification_DeviceConnected" ||
            type == "ControlDeviceNotification_DeviceReconnected")
          return true;
        if (text_of(lines[i], "name") == "VelmoraInformation::CAUTION" && info && info->count("MainCode") &&
            info->at("MainCode").to_integer() == 32)
          return true;
      }
      return false;
    };
    EXPECT_TRUE(quarn::testing::wait_for(reacted, 60)) << read_text(probe_out);
    ASSERT_EQ(::kill(probe, SIGTERM), 0);
    EXPECT_EQ(wait_exit(probe, 20), 0) << read_text(probe_out);
  }
}

}  // namespace
