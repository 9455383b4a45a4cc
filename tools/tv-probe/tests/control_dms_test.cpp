// Control in quarn-tv beside the set the launcher's run script starts (which scans every wave)
// in a private network namespace, with the setup done: the connection window starts the
// connection session, Control connects to quarn-dms once, the window closes after state 5 and
// the main window asks Control to tune the last (or first) channel. The store's channels are
// tv-probe's, the switch answers 0, the transport is handed the channel's URL with its
// parameters and the receiver model posts DidSelectChannelNotification once, with err 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

TEST(ControlDms, QuarnTvConnectsThroughTheSessionAndTunes) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_CONTROL_DMS_NETNS");
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                        "ip route add 224.0.0.0/4 dev lo"), 0);
  const std::string home = quarn::testing::home();
  ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 4 --out " + home +
                         "/broadcast > /dev/null 2>&1").c_str()), 0);
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  // Without a display the run script starts the launcher's set and scans, quarn-tv aside.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const std::string out_file = home + "/run.out";
  const pid_t run = spawn({"/bin/bash", std::string(QUARN_SOURCE_DIR) + "/scripts/run.d/main", bin_dir() + "/.."},
                          out_file);
  ASSERT_GT(run, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (::kill(pid, SIGTERM) == 0) wait_exit(pid, 30);
    }
  } stop{run};
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] { return read_text(out_file).find("A live channel:") != std::string::npos; }, 120))
      << read_text(out_file);

  int status = 0;
  std::string udn = quarn::testing::command_output(
      "/usr/bin/python3 " QUARN_MODEL_TESTS "/gupnp_udn.py", &status);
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
  EXPECT_NE(log.find("receiver model: opening " + expected.front().substr(expected.front().rfind(' ') + 1) +
                     "&section=ALL&vlc=CABAC&dualMono=LL&transcode=no\n"), std::string::npos) << log;
  // The engine accepts the selection: posted once, with err 0.
  EXPECT_EQ(count(log, "DidSelectChannelNotification err"), 1u) << log;
  EXPECT_NE(log.find("DidSelectChannelNotification err 0\n"), std::string::npos) << log;
  ::kill(tv, SIGTERM);
  EXPECT_EQ(wait_exit(tv, 20), 0) << read_text(tv_log);
}

}  // namespace
