// ui-probe windows [--seconds N]: for N seconds (5) after the launch, one
// {"event":"window","name":...,"shown":true|false} line each time a named top-level window
// appears or goes, then {"event":"finished"}.
#include <cstdlib>
#include <set>
#include <string>

#include <QApplication>

#include "tools/ui-probe/probe.h"

namespace uiprobe {

namespace {

std::set<std::string> shownWindows() {
  std::set<std::string> names;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !w->objectName().isEmpty()) names.insert(w->objectName().toStdString());
  }
  return names;
}

}  // namespace

int runWindows(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "5").c_str());
  std::set<std::string> before;
  probe.waitFor([&] {
    const std::set<std::string> now = shownWindows();
    for (const std::string& name : now) {
      if (!before.count(name)) probe.print(Event("window").add("name", name).add("shown", true));
    }
    for (const std::string& name : before) {
      if (!now.count(name)) probe.print(Event("window").add("name", name).add("shown", false));
    }
    before = now;
    return false;
  }, seconds);
  probe.print(Event("finished"));
  return 0;
}

}  // namespace uiprobe
