// What the tests of quarn-tv on an X server of their own share: quarn-tv started there beside
// the set, and what they ask of its windows from outside: the visible window of a process by
// its role (xdotool, xprop), a window's rectangle, and a grab of a rectangle of the screen as
// RGB bytes (ffmpeg's x11grab).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/testing.h"

namespace quarn::testing {

// The visible window of the process whose role is `role`, or "".
inline std::string windowWithRole(pid_t pid, const std::string& role) {
  std::istringstream ids(command_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty() && command_output("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").find("\"" + role + "\"") !=
                           std::string::npos)
      return id;
  }
  return "";
}

// X, Y, WIDTH and HEIGHT of the window.
inline std::map<std::string, int> windowGeometry(const std::string& window) {
  std::map<std::string, int> g;
  std::istringstream shell(command_output("xdotool getwindowgeometry --shell " + window));
  for (std::string line; std::getline(shell, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return g;
}

// The player of quarn-tv's main window on the tests' 1024 x 768 screen: the window (found by
// its role within the seconds) and its lowest W x 9W/16 rectangle, W its even width on the
// screen. The pointer is moved off the window first, so that no cursor or hover is in a grab.
// An empty window when none was found.
struct PlayerArea {
  std::string window;
  int windowWidth = 0, windowHeight = 0;
  int x = 0, top = 0, width = 0, height = 0;
};
inline PlayerArea playerArea(pid_t pid, int seconds) {
  PlayerArea a;
  if (!wait_for([&] { return !(a.window = windowWithRole(pid, "MainWindowController")).empty(); }, seconds))
    return a;
  command_output("xdotool mousemove 1023 767");
  std::map<std::string, int> g = windowGeometry(a.window);
  a.windowWidth = g["WIDTH"];
  a.windowHeight = g["HEIGHT"];
  a.x = g["X"];
  a.width = std::min(g["WIDTH"], 1024 - g["X"]) & ~1;
  a.height = a.width * 9 / 16;
  a.top = g["Y"] + g["HEIGHT"] - a.height;
  return a;
}

// The rectangle of the display's screen as RGB bytes, row by row; empty when the grab failed
// (or did not end within 30 s: a server that stopped answering must not hold the test).
inline std::vector<uint8_t> grabScreen(const std::string& display, int x, int y, int width, int height,
                                       const std::string& file) {
  int status = -1;
  command_output("timeout -k 5 30 ffmpeg -v error -y -f x11grab -video_size " + std::to_string(width) + "x" + std::to_string(height) +
                     " -i " + display + "+" + std::to_string(x) + "," + std::to_string(y) +
                     " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + file + "'",
                 &status);
  return status == 0 ? read_bytes(file) : std::vector<uint8_t>{};
}

// The service quarn-tv's log names as the one it switched to last ("main window: switching
// to ... serviceId: N, ..."), or -1.
inline int selectedService(const std::string& log) {
  const size_t at = log.rfind("main window: switching to");
  if (at == std::string::npos) return -1;
  const size_t sid = log.find("serviceId: ", at);
  if (sid == std::string::npos) return -1;
  return std::atoi(log.c_str() + sid + 11);
}

// quarn-tv on the test's X server (the xcb platform; DISPLAY set), with a helper that does
// nothing in home/libexec (the set runs beside it), its output in home/quarn-tv.log; stopped
// when the object goes, unless stop() ran.
class TvAppOnX {
 public:
  explicit TvAppOnX(const std::string& home) : log_(home + "/quarn-tv.log") {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!use_idle_helper(home)) return;
    pid_ = spawn_program(bin_dir() + "/quarn-tv", nullptr, log_);
  }
  ~TvAppOnX() {
    if (pid_ > 0) stop_program(pid_, 30);
  }
  TvAppOnX(const TvAppOnX&) = delete;
  TvAppOnX& operator=(const TvAppOnX&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& log() const { return log_; }
  // The test has collected its end itself: nothing to stop.
  void forget() { pid_ = -1; }
  // Until the main window's first channel selection was answered (or the seconds passed).
  bool waitForTuned(int seconds) const {
    return pid_ > 0 && wait_for([&] {
      return read_text(log_).find("DidSelectChannelNotification err") != std::string::npos;
    }, seconds);
  }
  // Stops it as stop_program does: its wait status.
  int stop(int seconds = 20) {
    const pid_t pid = pid_;
    pid_ = -1;
    return stop_program(pid, seconds);
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace quarn::testing
