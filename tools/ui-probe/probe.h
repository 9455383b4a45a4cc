// ui-probe: the TV application's start-up run in this process, with a script of one
// subcommand driving its windows as a user would (QTest clicks and keys on widgets found by
// objectName) and telling what happens as one JSON object per line on standard output, for
// process tests. Windows are found by the objectName their controller class gives them
// (quarn::ui::setWindowIdentity); a widget inside one by "Window/child/..." object names.
//
// A subcommand runs on the main thread once the launch sequence has run; its waits turn the
// toolkit's loop (and the main run loop within it), so the application goes on meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

namespace mirsk {
class AppDelegate;
}

namespace uiprobe {

// One output line: {"event":"<name>", then the fields in the order added}.
class Event {
 public:
  explicit Event(const std::string& name);
  Event& add(const std::string& key, int64_t value);
  Event& add(const std::string& key, int value) { return add(key, int64_t(value)); }
  Event& add(const std::string& key, double value);
  Event& add(const std::string& key, bool value);
  Event& add(const std::string& key, const std::string& value);
  Event& add(const std::string& key, const char* value) { return add(key, std::string(value)); }
  Event& add(const std::string& key, const std::vector<int64_t>& values);
  Event& add(const std::string& key, const std::vector<std::vector<int64_t>>& rows);
  // A value already written as JSON text (an object or an array), as it stands.
  Event& addJson(const std::string& key, const std::string& json);
  std::string text() const { return text_ + "}"; }

 private:
  std::string text_;
};

class Probe {
 public:
  explicit Probe(mirsk::AppDelegate& delegate) : delegate_(delegate) {}

  mirsk::AppDelegate& delegate() { return delegate_; }

  // Prints the event's line and flushes it.
  void print(const Event& event);
  // Prints {"event":"error","message":...}.
  void error(const std::string& message);

  // The visible top-level window of that objectName, or null.
  static QWidget* window(const std::string& name);
  // The tuner connected (the connection session's state 5) and neither the connection window
  // nor the setup wizard on screen, as when a user starts to use the application.
  static bool tunerConnected();
  // Waits (at most seconds) until tunerConnected, choosing home viewing in the connection
  // window's mode choice when it shows (a paired model that can be viewed remotely or records
  // to the cloud offers it at each start), as a user at home does.
  bool connectAtHome(double seconds);
  // "Window" or "Window/child/grandchild": the widget at that path of object names (each step
  // searched among all descendants), or null.
  static QWidget* find(const std::string& path);
  // Turns the loop until the condition holds (YES) or the seconds have passed (NO); once the
  // application quits, the loop no longer turns and the answer is the condition's at once.
  bool waitFor(const std::function<bool()>& condition, double seconds);
  // Waits (at most seconds) for the widget at the path to be visible and enabled, then clicks
  // its centre with the left button; NO when it never was.
  bool click(const std::string& path, double seconds = 10);
  // The same, typing a key (a Qt::Key) at the widget.
  bool key(const std::string& path, int qt_key, double seconds = 10);
  // Lets queued work run for that long.
  void pause(double seconds);

 private:
  bool waitUsable(const std::string& path, double seconds, QWidget** out);
  mirsk::AppDelegate& delegate_;
};

// A subcommand: its arguments (after the name), its exit status.
using Command = std::function<int(Probe&, const std::vector<std::string>& args)>;

struct Subcommand {
  const char* name;
  const char* usage;
  Command run;
};

// The subcommands, each defined in its own file.
const std::vector<Subcommand>& subcommands();

// Plays the service in the main window once the tuner is connected and the main window is up,
// as `player` does: its first frame, then after `seconds` of presented pictures the shared
// framebuffer written as a PNG at grab (none when empty); the exit status.
int playService(Probe& probe, int sid, double seconds, const std::string& grab);

// The value after `--name` in args, or fallback.
std::string option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback);

}  // namespace uiprobe
