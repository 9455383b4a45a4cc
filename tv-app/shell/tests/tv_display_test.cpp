// quarn-tv on an X server, checked from outside as a user meets it: when the tuner server
// stops, the self-closing alert is a visible top-level window of quarn-tv's process, a screen
// grab of its rectangle is not one colour, and the Return key answers it, after which quarn-tv
// quits at once instead of waiting out the alert.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/ipc/ipc.h"
#include "tools/testing/testing.h"
#include "tv-app/shell/daemon_access.h"
#include "tools/testing/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string run(const std::string& command, int* status = nullptr) {
  return quarn::testing::command_output(command, status);
}

TEST(TvDisplayTest, TheSelfClosingAlertIsShownAndAnsweredWithReturn) {
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  const std::string home = quarn::testing::home();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const std::string libexec = home + "/libexec";  // no helper to start
  mkdir(libexec.c_str(), 0700);
  setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  const std::string bin = quarn::testing::bin_dir();
  const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver", nullptr, home + "/driver.log");
  const pid_t server = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", home + "/server.log");
  ASSERT_TRUE(quarn::testing::wait_for([] {
    return access(quarn::ipc::endpoint_path(mirsk::kQuarnServerName).c_str(), F_OK) == 0;
  }));
  // The setup is done: the connection window shows and starts the connection session.
  {
    quarn::UserDefaults d("tavrel.Kelvane");
    d.set("EasySettingIsDone", quarn::Value(true));
    ASSERT_TRUE(d.synchronize());
  }
  const pid_t tv = quarn::testing::spawn_program(bin + "/quarn-tv", nullptr, home + "/tv.log");
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    return quarn::testing::read_text(home + "/tv.log").find("connection window: state 1") != std::string::npos;
  })) << quarn::testing::read_text(home + "/tv.log");

  quarn::testing::stop_program(server, 20);
  // The alert: a visible window of quarn-tv's process other than the main window (which shows
  // once the setup is done).
  std::string window;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    // The connection window is one too: the alert is the window with neither role.
    window.clear();
    std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(tv) + " 2>/dev/null"));
    for (std::string id; std::getline(ids, id) && window.empty();) {
      if (id.empty()) continue;
      const std::string role = run("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null");
      if (role.find("\"MainWindowController\"") == std::string::npos &&
          role.find("ConnectionWindowController") == std::string::npos)
        window = id;
    }
    return !window.empty();
  }, 10)) << quarn::testing::read_text(home + "/tv.log");
  const auto shown_at = Clock::now();
  // Its rectangle on the screen, grabbed from the display.
  std::map<std::string, int> geometry;
  std::istringstream shell(run("xdotool getwindowgeometry --shell " + window));
  for (std::string line; std::getline(shell, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  ASSERT_GT(geometry["WIDTH"], 50);
  ASSERT_GT(geometry["HEIGHT"], 30);
  // Let the alert paint before the grab.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string raw = home + "/alert.rgb";
  int status = -1;
  run("ffmpeg -v error -y -f x11grab -video_size " + std::to_string(geometry["WIDTH"]) + "x" +
          std::to_string(geometry["HEIGHT"]) + " -i " + x.display() + "+" + std::to_string(geometry["X"]) +
          "," + std::to_string(geometry["Y"]) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'",
      &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> pixels = quarn::testing::read_bytes(raw);
  ASSERT_EQ(pixels.size(), static_cast<size_t>(geometry["WIDTH"] * geometry["HEIGHT"] * 3));
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < pixels.size() && colours.size() < 3; i += 3) {
    colours.insert(uint32_t{pixels[i]} << 16 | uint32_t{pixels[i + 1]} << 8 | pixels[i + 2]);
  }
  EXPECT_GT(colours.size(), 1u) << "the alert's rectangle is one colour";

  // Return answers it; quarn-tv then quits well before the alert's 10 s are up.
  run("xdotool windowfocus --sync " + window + " key Return", &status);
  EXPECT_EQ(status, 0);
  const auto answered_at = Clock::now();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return waitpid(tv, &status, WNOHANG) == tv; }, 5))
      << "quarn-tv did not quit after the alert was answered";
  EXPECT_LT(Clock::now() - shown_at, std::chrono::seconds(9));
  EXPECT_LT(Clock::now() - answered_at, std::chrono::seconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  quarn::testing::stop_program(driver, 20);
  unsetenv("QUARN_LIBEXEC_DIR");
}

}  // namespace
