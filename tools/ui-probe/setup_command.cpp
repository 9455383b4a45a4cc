// ui-probe setup [--area N] [--types MASK] [--seconds S] [--quit-scanning D]: goes through the
// setup wizard as a user would: the agreement's next button, the guide's, the tuner (the
// computer's own is chosen by the pane itself; otherwise the first row of the list and the
// select button), then the channel scan of the area (23) and broadcast types (7: all; 1
// terrestrial, 2 BS, 4 CS) and the done button (for a model that records to the cloud, then the
// cloud-recording guide's skip button: page 4). Lines: {"event":"page","index":N} for each
// page shown, {"event":"session","state":S} for each state of the connection session,
// {"event":"scan","state":S,"service_ids":[...]} when the scan has ended (the ids the channel
// list shows), and {"event":"finished","easy_setting_done":B} once the wizard has closed.
// Exit status 0 when the wizard closed with the setup done, 1 otherwise. With --quit-scanning D
// the application is quit D seconds (0 or more) after the scan's progress shows, the scan left
// running, as a user quitting in the middle of a scan does; {"event":"quit","scanning":true} is
// printed and the exit status is 0 once the application has ended.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>

#include "platform/defaults/user_defaults.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/connection_establish_session.h"

namespace uiprobe {

namespace {

constexpr const char* kWizard = "EasySettingWindowController";

// The page shown, by the class names of the page views.
int pageIndex() {
  QWidget* w = Probe::window(kWizard);
  if (!w) return -1;
  const struct {
    const char* name;
    int index;
  } pages[] = {{"AgreementViewController", 0}, {"GuideViewController", 1}, {"NetworkGuideViewController", 1},
               {"ConnectionViewController", 2}, {"ChannelScanViewController", 3}, {"CloudRecGuideViewController", 4}};
  for (const auto& p : pages) {
    QWidget* page = w->findChild<QWidget*>(p.name);
    if (page && page->isVisible()) return p.index;
  }
  return -1;
}

const char* segmentFor(int types) {
  switch (types) {
    case 1:
      return "segment0";
    case 2:
      return "segment1";
    case 4:
      return "segment2";
    default:
      return "segment3";
  }
}

}  // namespace

int runSetup(Probe& probe, const std::vector<std::string>& args) {
  const int area = std::atoi(option(args, "area", "23").c_str());
  const int types = std::atoi(option(args, "types", "7").c_str());
  const double seconds = std::atof(option(args, "seconds", "120").c_str());
  const std::string quitAfter = option(args, "quit-scanning", "");
  const bool quitScanning = !quitAfter.empty();
  double scanningSince = -1;
  const std::string wizard = kWizard;

  std::mutex lock;
  std::vector<int64_t> states;
  mirsk::ConnectionEstablishSession& session = mirsk::ConnectionEstablishSession::sharedInstance();
  const int token = session.addStateObserver([&](int64_t s) {
    std::lock_guard<std::mutex> g(lock);
    states.push_back(s);
  });
  auto flushStates = [&] {
    std::vector<int64_t> now;
    {
      std::lock_guard<std::mutex> g(lock);
      now.swap(states);
    }
    for (int64_t s : now) probe.print(Event("session").add("state", s));
  };

  if (!probe.waitFor([&] { return Probe::window(wizard) != nullptr; }, 30)) {
    session.removeStateObserver(token);
    probe.error("no setup wizard");
    return 1;
  }
  int shown = -1;
  bool scanStarted = false, scanReported = false, done = false;
  bool tunerChosen = false;
  bool quitRequested = false;
  const bool closed = probe.waitFor([&] {
    flushStates();
    if (!Probe::window(wizard)) return true;
    const int page = pageIndex();
    if (page != shown && page >= 0) {
      shown = page;
      probe.print(Event("page").add("index", page));
    }
    switch (page) {
      case 0:
        probe.click(wizard + "/agreementNextButton", 0);
        break;
      case 1:
        probe.click(wizard + "/doneButton", 0);
        break;
      case 2: {
        auto* table = qobject_cast<QTableWidget*>(Probe::find(wizard + "/tunerTableView"));
        if (!tunerChosen && table && table->isVisible() && table->isEnabled() && table->rowCount() > 0) {
          table->selectRow(0);
          tunerChosen = probe.click(wizard + "/selectTunerButton", 1);
        }
        break;
      }
      case 3: {
        if (!scanStarted) {
          auto* combo = qobject_cast<QComboBox*>(Probe::find(wizard + "/areaButton"));
          if (!combo || !combo->isEnabled()) break;
          const int index = combo->findData(area);
          if (index < 0) break;
          combo->setCurrentIndex(index);
          emit combo->activated(index);
          probe.click(wizard + "/" + segmentFor(types), 1);
          scanStarted = probe.click(wizard + "/startCanncelButton", 1);
          break;
        }
        // The scan has ended when the channel list is back in the result view.
        QWidget* progress = Probe::find(wizard + "/ProgressViewController");
        if (quitScanning && progress && progress->isVisible()) {
          const double now =
              std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
          if (scanningSince < 0) scanningSince = now;
          if (now - scanningSince >= std::atof(quitAfter.c_str())) {
            quitRequested = true;
            return true;
          }
        }
        auto* list = qobject_cast<QTableWidget*>(Probe::find(wizard + "/channelTable"));
        auto* start = qobject_cast<QPushButton*>(Probe::find(wizard + "/startCanncelButton"));
        if (!scanReported && list && !(progress && progress->isVisible()) && start && start->isEnabled()) {
          std::vector<int64_t> ids;
          for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, 0)) ids.push_back(list->item(r, 0)->data(Qt::UserRole).toLongLong());
          probe.print(Event("scan").add("state", ids.empty() ? 4 : 2).add("service_ids", ids));
          scanReported = true;
        }
        if (scanReported && !done) done = probe.click(wizard + "/doneButton", 1);
        break;
      }
      case 4:
        // A model that records to the cloud: the cloud-recording pages follow; skip them.
        probe.click(wizard + "/CloudRecGuideViewController/skipButton", 1);
        break;
      default:
        break;
    }
    return false;
  }, seconds);
  flushStates();
  session.removeStateObserver(token);
  if (quitRequested) {
    probe.print(Event("quit").add("scanning", true));
    return 0;
  }
  if (!closed && scanStarted && !scanReported) {
    // Out of time in the middle of a scan: it is cancelled before the application quits.
    probe.click(wizard + "/startCanncelButton", 1);
    probe.pause(2);
  }
  // The shell records the finished setup when the wizard's window closes.
  probe.pause(0.5);
  const bool setupDone = quarn::UserDefaults::standard().boolean("EasySettingIsDone");
  probe.print(Event("finished").add("easy_setting_done", setupDone));
  return closed && setupDone ? 0 : 1;
}

}  // namespace uiprobe
