/*
 * Builds one-line JSON events for standard output and drives the application's widgets by object
 * name. Lookups start at a visible top-level window and go down a path of names; clicks and keys
 * first wait until the widget found there can be used. The timed waits rest on one polling loop
 * that keeps turning Qt's event loop, so the application goes on working between checks.
 */
#include "tools/ui-probe/probe.h"

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include "tools/testing/json_text.h"
#include "tv-app/model/connection_establish_session.h"

namespace uiprobe {

using quarn::testing::json_quote;

// The object stays open here and text() supplies the closing brace, so every add can start with a
// comma.
Event::Event(const std::string& name) : text_("{\"event\":" + json_quote(name)) {}

Event& Event::add(const std::string& key, int64_t value) {
  text_ += "," + json_quote(key) + ":" + std::to_string(value);
  return *this;
}

Event& Event::add(const std::string& key, double value) {
  char b[64];
  // 17 significant digits let a reader recover the exact double: 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(b, sizeof b, "%.17g", value);
  text_ += "," + json_quote(key) + ":" + b;
  return *this;
}

Event& Event::add(const std::string& key, bool value) {
  text_ += "," + json_quote(key) + ":" + (value ? "true" : "false");
  return *this;
}

Event& Event::add(const std::string& key, const std::string& value) {
  text_ += "," + json_quote(key) + ":" + json_quote(value);
  return *this;
}

Event& Event::add(const std::string& key, const std::vector<int64_t>& values) {
  text_ += "," + json_quote(key) + ":[";
  for (size_t i = 0; i < values.size(); ++i) text_ += (i ? "," : "") + std::to_string(values[i]);
  text_ += "]";
  return *this;
}

Event& Event::add(const std::string& key, const std::vector<std::vector<int64_t>>& rows) {
  text_ += "," + json_quote(key) + ":[";
  for (size_t r = 0; r < rows.size(); ++r) {
    // Rows {1,2} and {} come out as [[1,2],[]].
    text_ += r ? ",[" : "[";
    for (size_t i = 0; i < rows[r].size(); ++i) text_ += (i ? "," : "") + std::to_string(rows[r][i]);
    text_ += "]";
  }
  text_ += "]";
  return *this;
}

Event& Event::addJson(const std::string& key, const std::string& json) {
  text_ += "," + json_quote(key) + ":" + json;
  return *this;
}

void Probe::print(const Event& event) {
  std::fputs((event.text() + "\n").c_str(), stdout);
  // A piped stdout is block-buffered, so without the flush a reading process would see events
  // late.
  std::fflush(stdout);
}

void Probe::error(const std::string& message) { print(Event("error").add("message", message)); }

bool Probe::tunerConnected() {
  return mirsk::ConnectionEstablishSession::sharedInstance().state() == 5 && !window("ConnectionWindowController") &&
         !window("EasySettingWindowController");
}

bool Probe::connectAtHome(double seconds) {
  // The click is part of the polled condition, so it repeats on each check while the button is
  // usable, and is skipped if the button never shows.
  return waitFor([] {
    QWidget* home = find("ConnectionWindowController/SelectConnectionViewController/homeModeButton");
    if (home && home->isVisible() && home->isEnabled())
      QTest::mouseClick(home, Qt::LeftButton, Qt::NoModifier, home->rect().center());
    return tunerConnected();
  }, seconds);
}

QWidget* Probe::window(const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == wanted && w->isVisible()) return w;
  }
  return nullptr;
}

QWidget* Probe::find(const std::string& path) {
  size_t at = path.find('/');
  QWidget* w = window(path.substr(0, at));
  while (w && at != std::string::npos) {
    const size_t next = path.find('/', at + 1);
    const QString name = QString::fromStdString(path.substr(at + 1, next - at - 1));
    // findChild searches recursively, so a path may leave out intermediate widgets. For "A/b" the
    // last next is npos, the substr length runs past the end and is clipped, and the loop stops
    // after "b".
    w = w->findChild<QWidget*>(name);
    at = next;
  }
  return w;
}

bool Probe::waitFor(const std::function<bool()>& condition, double seconds) {
  QElapsedTimer clock;
  clock.start();
  const qint64 limit = static_cast<qint64>(seconds * 1000);
  // One loop and one timer for the whole wait: a turn of the loop lasts until the timer ends it.
  QEventLoop loop;
  QTimer tick;
  tick.setSingleShot(true);
  QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The condition is tested before the clock, so it runs at least once even with zero seconds, and
  // success on the last turn still counts. It is called about every 20 ms and must bear
  // repetition.
  while (!condition()) {
    if (clock.elapsed() >= limit) return false;
    tick.start(20);
    // Once the application quits (a signal, its own quit), a loop of the main thread returns at
    // once without turning: nothing the condition waits for can come any more, and waiting on
    // would only spin.
    if (loop.exec() != 0) {
      tick.stop();
      return condition();
    }
  }
  return true;
}

void Probe::pause(double seconds) {
  // A condition that never holds uses up the whole time, unless the application quits first.
  waitFor([] { return false; }, seconds);
}

bool Probe::waitUsable(const std::string& path, double seconds, QWidget** out) {
  return waitFor([&] {
    // Looked up afresh on each pass, since widgets can appear or be destroyed while the loop
    // turns; out is written only on success.
    QWidget* w = find(path);
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    *out = w;
    return true;
  }, seconds);
}

bool Probe::click(const std::string& path, double seconds) {
  QWidget* w = nullptr;
  if (!waitUsable(path, seconds, &w)) return false;
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
  return true;
}

bool Probe::key(const std::string& path, int qt_key, double seconds) {
  QWidget* w = nullptr;
  if (!waitUsable(path, seconds, &w)) return false;
  QTest::keyClick(w, static_cast<Qt::Key>(qt_key));
  return true;
}

std::string option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback) {
  // Stopping one short means a name in last place, with no value after it, yields the fallback.
  // The first match wins.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--" + name) return args[i + 1];
  }
  return fallback;
}

}  // namespace uiprobe
