// The first start as a user meets it, beside the driver proxy, quarn-server "-p 0" and
// quarn-dms "-p 2" in a private network namespace, on an X server of the test's own; each of
// the three tests starts that set for itself, so they run side by side (one shard each).
// The wizard: quarn-tv on a fresh home shows the setup wizard (its window role, read with
// xprop), whose agreement page gives way on the Return key (the screen grabs before and after
// differ); a run of the probe quit while the wizard's scan runs ends normally, and the scan it
// left is cancelled on the tuner (the full run's scan starts); then `ui-probe setup --area 23
// --types 7` pairs with the computer's own tuner, scans terrestrial area 23, BS and CS, as the
// wizard does by default, and closes the wizard, its channel list showing the service ids of
// the test broadcast's full-segment services.
// After that setup (the probe's, in each of the other two tests): quarn-tv, started again,
// shows the connection window, which goes once the tuner is connected, its Preferences key
// (Ctrl+Comma) opens the settings window and Ctrl+W closes it; then `ui-probe settings
// --epg-update` lists that window's toolbar and the tuner's information and runs the guide
// update to its end, and `ui-probe settings --board-scan` runs a board scan whose titles, from
// the CS stream's NBIT, reach the messages pane. In the other, the recording pane selects the
// quality the tuner holds, chosen there by an earlier run.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/json_text.h"
#include "tools/testing/log_lines.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

using quarn::testing::windowWithRole;

// The window's rectangle grabbed from the display, as RGB bytes.
std::vector<uint8_t> grab(const std::string& display, const std::string& window, const std::string& file) {
  std::map<std::string, int> g = quarn::testing::windowGeometry(window);
  return quarn::testing::grabScreen(display, g["X"], g["Y"], g["WIDTH"], g["HEIGHT"], file);
}

// Each test starts the set in a private network namespace and a /tmp of its own, on an X server
// that each run of quarn-tv or of the probe gets anew, so the tests run side by side: the
// wizard's own checks, and the two groups of checks on a set-up home, each after a setup of its
// own.
class SetupProcess : public ::testing::Test {
 protected:
  // Inside the test's namespace: loopback with multicast, a /tmp of its own, the set, the first
  // X server and no helper to start.
  void bringUp() {
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"), 0);
    // A /tmp of its own: X servers of other programs on this machine take display numbers by
    // lock files there and take a stale-looking lock's socket away.
    // The folders this process made in the real /tmp (its home among them) go first: the /tmp
    // mounted over it hides them, so their removal at the end would never reach them.
    quarn::testing::remove_temp_dirs();
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
    // (the broadcast's media, most of tsgen's time, are shared with the other test programs)
    ASSERT_EQ(set.start("--seconds 4"), "");
    ASSERT_NO_FATAL_FAILURE(newDisplay());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string libexec = set.home + "/libexec";  // no helper to start
    ASSERT_EQ(std::system(("mkdir -p '" + libexec + "'").c_str()), 0);
    setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  }
  void TearDown() override { unsetenv("QUARN_LIBEXEC_DIR"); }

  // Each run gets an X server of its own: one that went with its last client must not fail the
  // next run. The earlier ones stay up, idle, until the test ends, so each new one takes a
  // display number of its own in this test's /tmp (once, under load, every server started again
  // on a reused number refused quarn-tv's connection); a server that does not answer a client
  // fails the test here.
  void newDisplay() {
    displays_.push_back(std::make_unique<quarn::testing::Xvfb>());
    x = displays_.back().get();
    ASSERT_TRUE(x->ok());
    ASSERT_TRUE(quarn::testing::wait_for([] { return std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0; }, 20))
        << "the X server on " << x->display() << " does not answer";
  }

  // `ui-probe setup` through the wizard of the home (area 23, every broadcast type, as the
  // wizard scans by default) on a new X server: its exit status, its output in *out.
  int runSetupProbe(std::string* out) {
    newDisplay();
    if (::testing::Test::HasFatalFailure()) return -1;
    const int rc = set.run({"/bin/sh", "-c", "'" + bin_dir() + "/ui-probe' setup --area 23 --types 7 --seconds 300 2>'" +
                                                 set.home + "/probe.err'"},
                           "probe.out", 330);
    *out = read_text(set.home + "/probe.out") + read_text(set.home + "/probe.err");
    return rc;
  }

  // The setup done by the probe, for the checks of a set-up home.
  void setUpHome() {
    std::string out;
    ASSERT_EQ(runSetupProbe(&out), 0) << out;
  }

  LiveSet set;
  std::vector<std::unique_ptr<quarn::testing::Xvfb>> displays_;
  quarn::testing::Xvfb* x = nullptr;  // the newest
};

// The wizard on a fresh home gives way on Return; a run quit in the middle of the wizard's scan
// ends normally and leaves no scan on the tuner; the probe's full run pairs, scans and closes
// the wizard.
TEST_F(SetupProcess, TheWizardGivesWayQuitsMidScanThenPairsScansAndCloses) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SETUP_PROCESS_NETNS");
  ASSERT_NO_FATAL_FAILURE(bringUp());

  // A fresh home: the wizard, whose agreement page gives way on Return.
  const std::string tv_log = set.home + "/quarn-tv.log";
  pid_t tv = spawn({bin_dir() + "/quarn-tv"}, tv_log);
  std::string wizard;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !(wizard = windowWithRole(tv, "EasySettingWindowController")).empty(); }, 60))
      << read_text(tv_log);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return read_text(tv_log).find("setup wizard: page AgreementViewController") != std::string::npos; }, 20));
  usleep(500 * 1000);  // painted
  const std::vector<uint8_t> before = grab(x->display(), wizard, set.home + "/before.rgb");
  ASSERT_FALSE(before.empty());
  int status = -1;
  command_output("xdotool windowfocus --sync " + wizard + " key Return", &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return read_text(tv_log).find("setup wizard: page NetworkGuideViewController") != std::string::npos ||
                                                     read_text(tv_log).find("setup wizard: page GuideViewController") != std::string::npos; }, 20))
      << read_text(tv_log);
  usleep(500 * 1000);
  EXPECT_NE(grab(x->display(), wizard, set.home + "/after.rgb"), before) << "the page did not change on the screen";
  ::kill(tv, SIGTERM);
  EXPECT_EQ(wait_exit(tv, 20), 0) << read_text(tv_log);

  // Quitting while the wizard's scan runs ends the application normally, and the scan is
  // cancelled on the tuner as it goes: the probe's scan below is not refused.
  ASSERT_NO_FATAL_FAILURE(newDisplay());
  const std::string quit_out = set.home + "/quit.out";
  const int quitStatus = set.run({"/bin/sh", "-c", "'" + bin_dir() + "/ui-probe' setup --area 23 --types 7 --quit-scanning 2 "
                                                    "--seconds 120 2>'" + set.home + "/quit.err'"},
                                 "quit.out", 180);
  EXPECT_EQ(quitStatus, 0) << read_text(quit_out) << read_text(set.home + "/quit.err");
  EXPECT_NE(read_text(quit_out).find("{\"event\":\"quit\",\"scanning\":true}"), std::string::npos)
      << read_text(quit_out) << read_text(set.home + "/quit.err");

  // The probe goes through the rest of the wizard.
  std::string out;
  ASSERT_EQ(runSetupProbe(&out), 0) << out;
  std::vector<int64_t> pages, states, ids;
  int64_t scan_state = -1;
  bool done = false;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
    const std::string name = *e.at("event").string();
    if (name == "page") pages.push_back(e.at("index").to_integer());
    if (name == "session") states.push_back(e.at("state").to_integer());
    if (name == "scan") {
      scan_state = e.at("state").to_integer();
      for (const quarn::Value& id : *e.at("service_ids").array()) ids.push_back(id.to_integer());
    }
    if (name == "finished") done = e.at("easy_setting_done").to_bool();
  }
  // The agreement was given above: the wizard starts at the guide page.
  EXPECT_EQ(pages, (std::vector<int64_t>{1, 2, 3})) << out;
  EXPECT_NE(std::find(states.begin(), states.end(), 5), states.end()) << out;
  EXPECT_EQ(scan_state, 2) << out;
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), [&] {
    const std::vector<int64_t> all = quarn::testing::full_segment_services(set.broadcast + "/channels.json");
    return std::set<int64_t>(all.begin(), all.end());
  }()) << out;
  EXPECT_TRUE(done) << out;
}

// On a set-up home: the connection window and the settings window's keys, then the settings
// probe's toolbar, information and guide update, then the board scan. (The guide update runs
// after quarn-tv's run, as a user's would: started at once after the wizard's run, it was seen
// to stop after its first wave.)
TEST_F(SetupProcess, AfterTheSetupTheConnectionWindowConnectsThenTheSettingsRunTheGuideUpdateAndTheBoardScan) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SETUP_PROCESS_NETNS");
  ASSERT_NO_FATAL_FAILURE(bringUp());
  ASSERT_NO_FATAL_FAILURE(setUpHome());

  // The setup is done: quarn-tv shows the connection window, which goes once connected.
  const std::string tv2_log = set.home + "/quarn-tv-2.log";
  ASSERT_NO_FATAL_FAILURE(newDisplay());
  const pid_t tv = spawn({bin_dir() + "/quarn-tv"}, tv2_log);
  std::string connection;
  EXPECT_TRUE(quarn::testing::wait_for([&] { return !(connection = windowWithRole(tv, "ConnectionWindowController")).empty(); }, 60))
      << read_text(tv2_log);
  EXPECT_TRUE(quarn::testing::wait_for([&] { return read_text(tv2_log).find("connection window: state 5") != std::string::npos; }, 90))
      << read_text(tv2_log);
  EXPECT_TRUE(quarn::testing::wait_for([&] { return windowWithRole(tv, "ConnectionWindowController").empty(); }, 20))
      << read_text(tv2_log);
  // Its Preferences key opens the settings window, painted, and Ctrl+W closes it.
  // (the main window is focused first: without a window manager nothing else gives it focus)
  // (by its role: the web engine's views may show windows of their own too)
  std::string main;
  int status = -1;
  EXPECT_TRUE(quarn::testing::wait_for([&] { return !(main = windowWithRole(tv, "MainWindowController")).empty(); }, 20))
      << read_text(tv2_log);
  std::string settings;
  // The first press after the connection window has gone opens it: the main window takes the
  // keyboard as it opens.
  command_output("timeout 20 xdotool windowfocus --sync " + main + " key --clearmodifiers ctrl+comma", &status);
  EXPECT_EQ(status, 0);
  quarn::testing::wait_for([&] { return !(settings = windowWithRole(tv, "SettingWindowController")).empty(); }, 10);
  EXPECT_FALSE(settings.empty()) << read_text(tv2_log);
  if (!settings.empty()) {
    usleep(500 * 1000);  // painted
    const std::vector<uint8_t> shot = grab(x->display(), settings, set.home + "/settings.rgb");
    ASSERT_GE(shot.size(), 3u);
    EXPECT_FALSE(std::all_of(shot.begin(), shot.end(), [&](uint8_t b) { return b == shot[0]; }))
        << "the settings window is one colour";
    command_output("timeout 20 xdotool windowfocus --sync " + settings + " key --clearmodifiers ctrl+w", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(quarn::testing::wait_for([&] { return windowWithRole(tv, "SettingWindowController").empty(); }, 20))
        << read_text(tv2_log);
  }
  ::kill(tv, SIGTERM);
  EXPECT_EQ(wait_exit(tv, 20), 0) << read_text(tv2_log);

  // The probe opens the settings window once connected: the toolbar of a set-up local tuner,
  // the information pane's rows, and the guide update of all three broadcast types run to its
  // end, its progress rising to 1.0 and the pane idle again, the update reported finished.
  ASSERT_NO_FATAL_FAILURE(newDisplay());
  const std::string settings_out = set.home + "/settings.out";
  const int settingsProbe = set.run({"/bin/sh", "-c", "'" + bin_dir() + "/ui-probe' settings --epg-update --seconds 400 2>'" +
                                                           set.home + "/settings.err'"},
                                    "settings.out", 480);
  const std::string sout = read_text(settings_out);
  EXPECT_EQ(settingsProbe, 0) << sout << read_text(set.home + "/settings.err");
  std::vector<std::string> toolbar;
  std::string model, serial, firmware;
  std::vector<double> progress;
  std::vector<bool> active;
  std::string ended;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(sout)) {
    const std::string name = *e.at("event").string();
    if (name == "toolbar")
      for (const quarn::Value& item : *e.at("items").array()) toolbar.push_back(*item.string());
    if (name == "info") {
      model = e.at("model").to_text().value_or("");
      serial = e.at("serial").to_text().value_or("");
      firmware = e.at("firmware").to_text().value_or("");
    }
    if (name == "epg-progress") {
      progress.push_back(e.at("progress").to_real());
      active.push_back(e.at("active").to_bool());
      if (auto end = e.find("ended"); end != e.end()) ended = end->second.to_text().value_or("");
    }
  }
  for (const char* item : {"HontaiSetting", "ChannelSetting", "ViewSetting", "InfoSetting"})
    EXPECT_NE(std::find(toolbar.begin(), toolbar.end(), item), toolbar.end()) << item << "\n" << sout;
  for (const char* item : {"RemoteSetting", "CloudRecSetting", "RecSetting"})
    EXPECT_EQ(std::find(toolbar.begin(), toolbar.end(), item), toolbar.end()) << item << "\n" << sout;
  // The media server's model and serial, and its firmware as "%d.%d.%d".
  EXPECT_FALSE(model.empty()) << sout;
  EXPECT_FALSE(serial.empty()) << sout;
  int major = -1, minor = -1, patch = -1;
  char rest = 0;
  EXPECT_EQ(std::sscanf(firmware.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &rest), 3) << sout;
  ASSERT_FALSE(progress.empty()) << sout;
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << sout;
  EXPECT_DOUBLE_EQ(*std::max_element(progress.begin(), progress.end()), 1.0) << sout;
  EXPECT_FALSE(active.back()) << sout;
  // Finished, not stopped by the tuner: a stop looks the same on the bar (1.0, then idle).
  EXPECT_EQ(ended, "finished") << sout << read_text(set.home + "/settings.err");

  // A board scan from the messages pane, right after the guide update, ends with the titles of
  // tsgen's two notices in the CS stream's NBIT: the tuner tunes it by the CS channel list of the
  // wizard's scan, and the titles reach the pane. A tuner still busy with the viewing the last
  // run left refuses the start after its ten tries (the sheet closes at once), or refuses a
  // later wave's start (the scan ends as cancelled, with the empty-board notice): the user
  // presses the button again, here another run.
  std::vector<std::string> titles;
  std::string boardMessage = "refused", bout;
  bool refused = true;
  for (int attempt = 0; attempt < 3 && refused; ++attempt) {
    const std::string name = "board" + std::to_string(attempt);
    const int boardProbe = set.run({"/bin/sh", "-c", "'" + bin_dir() + "/ui-probe' settings --board-scan --seconds 60 2>'" +
                                                          set.home + "/" + name + ".err'"},
                                   name + ".out", 120);
    bout = read_text(set.home + "/" + name + ".out");
    EXPECT_EQ(boardProbe, 0) << bout << read_text(set.home + "/" + name + ".err");
    titles.clear();
    boardMessage = "none";
    for (const quarn::Dictionary& e : quarn::testing::json_lines(bout))
      if (*e.at("event").string() == "board") {
        for (const quarn::Value& t : *e.at("titles").array()) titles.push_back(*t.string());
        boardMessage = *e.at("message").string();
      }
    // A scan that ended with neither titles nor a notice (its wave's time ran out before the
    // NBIT came round on a loaded machine) is pressed again as well.
    refused = boardMessage == "refused" || (boardMessage.empty() && titles.empty()) ||
              (boardMessage == "CSM-IM-002" &&
               read_text(set.home + "/" + name + ".err").find("X_StartBoardScan failed: 815") != std::string::npos);
  }
  // Where a scan that found no boards went: the probe's error output, the media server's log and
  // the tuner server's last system states.
  EXPECT_EQ(boardMessage, "") << bout << read_text(set.home + "/board2.err") << read_text(set.home + "/board1.err")
                              << read_text(set.home + "/board0.err")
                              << "\n--- the media server's last lines:\n"
                              << quarn::testing::last_lines_with(set.log("dms.log"), "", 80)
                              << "\n--- the tuner server's last system states:\n"
                              << quarn::testing::last_lines_with(set.log("server.log"), "SystemManager", 80);
  EXPECT_EQ(titles, (std::vector<std::string>{"受信機ソフトウェア更新のお知らせ", "放送休止のお知らせ"})) << bout;
}

// On a set-up home: the recording pane's quality, read back from the tuner.
TEST_F(SetupProcess, AfterTheSetupTheRecordingPaneKeepsTheQualityChosenThere) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SETUP_PROCESS_NETNS");
  ASSERT_NO_FATAL_FAILURE(bringUp());
  ASSERT_NO_FATAL_FAILURE(setUpHome());

  // The recording pane shows the tuner's quality: a run chooses quality 2, then 3, and each
  // next run (a new process) finds that one selected, read back from the tuner.
  ASSERT_NO_FATAL_FAILURE(newDisplay());
  auto recordQuality = [&](int choose, const std::string& name) {
    const int rc = set.run({"/bin/sh", "-c", "'" + bin_dir() + "/ui-probe' settings --record-quality " +
                                                 std::to_string(choose) + " 2>'" + set.home + "/" + name + ".err'"},
                           name + ".out", 240);
    const std::string text = read_text(set.home + "/" + name + ".out");
    EXPECT_EQ(rc, 0) << text << read_text(set.home + "/" + name + ".err");
    int64_t quality = -1;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(text))
      if (*e.at("event").string() == "record") quality = e.at("quality").to_integer();
    return quality;
  };
  EXPECT_GE(recordQuality(2, "record1"), 0);
  EXPECT_EQ(recordQuality(3, "record2"), 2);
  EXPECT_EQ(recordQuality(3, "record3"), 3);
}

}  // namespace
