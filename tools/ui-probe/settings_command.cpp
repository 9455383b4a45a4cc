// ui-probe settings [--pane ID] [--epg-update] [--seconds S]: once the tuner is connected (home
// viewing chosen where the connection window offers the mode choice), opens the settings
// window (on that pane when given) as the Preferences item does and prints
// {"event":"toolbar","items":[...]} with its toolbar's items, then the information pane's rows as
// {"event":"info","model":...,"serial":...,"firmware":...}. With --epg-update it starts the
// guide update on the programme-guide pane and prints {"event":"epg-progress","progress":P,
// "active":B} for each progress report the pane shows, until the pane is idle again (at most
// S seconds, 600); the last one, idle, adds "ended":"finished" when the tuner reported the
// update finished, or "stopped" when it was stopped or cancelled before its end. An alert the pane shows meanwhile (the tuner in use, a recording about to
// start) is closed and printed as {"event":"error","message":...} with its text, and the probe
// exits at once with status 1. With --board-scan it runs a board scan on the messages pane's
// board tab and prints {"event":"board","titles":[...],"message":M}: the board's titles when
// the sheet closed by itself, M "CSM-IM-002" when the sheet stayed with its OK button over an
// empty board, or M "refused" when the tuner refused the start.
// With --pane RemoteSetting it prints the remote connection pane as
// {"event":"remote-setting","enabled","checked","shown","mode","upnp","internal","external"};
// with --apply off|auto|upnp|manual:IN:OUT it then applies that through the pane's check box,
// mode tabs, UPnP box, port fields and button, confirming, prints
// {"event":"remote-apply","apply","alerts":[the texts shown]} and the pane once more.
// With --record-quality Q it prints the recording pane's selected quality as
// {"event":"record","quality":N} and then chooses quality Q (0 to 4) there, as a click does.
// With --pane CloudRecSetting it prints the cloud-recording pane's texts as
// {"event":"cloud-storage","storage","percent","remain"} (an alert refusing the pane without a
// storage account ends the probe with status 1).
// Exit status 0 when the window opened (and the update or scan ran to its end).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/link_opener.h"
#include "tools/testing/json_text.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/cloud/cloud_http.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/model/control.h"
#include "tv-app/ui/settings/cloud_rec_pages.h"
#include "tv-app/ui/settings/setting_window.h"

namespace uiprobe {

namespace {

constexpr const char* kWindow = "SettingWindowController";

QToolBar* toolbar() {
  QWidget* w = Probe::window(kWindow);
  return w ? w->findChild<QToolBar*>("SettingWindowToolbar") : nullptr;
}

bool choose(const std::string& id) {
  QToolBar* bar = toolbar();
  QAction* action = bar ? bar->findChild<QAction*>(QString::fromStdString(id)) : nullptr;
  if (!action) return false;
  action->trigger();
  return true;
}

std::string field(const char* name) {
  auto* label = qobject_cast<QLabel*>(Probe::find(std::string(kWindow) + "/" + name));
  return label ? label->text().toStdString() : "";
}

// While it lives, every modal alert of the application is closed as soon as it shows and its
// text kept: a probe must not sit behind an alert that nobody answers. With pressFirst each is
// answered with its first button, as a user confirming does.
class AlertCatcher {
 public:
  explicit AlertCatcher(bool pressFirst = false) : state_(std::make_shared<State>()) {
    state_->pressFirst = pressFirst;
    std::shared_ptr<State> state = state_;
    observer_ = quarn::NotificationCenter::default_center().add_observer(
        mirsk::kAlertNotificationName, nullptr, [state](const quarn::Notification& n) {
          const quarn::Value* shown = n.user_info.find(mirsk::kAlertNotificationValueKey);
          if (!shown || !shown->to_bool()) return;
          // Queued: the box shows and runs its own loop first, which then closes it.
          QMetaObject::invokeMethod(qApp, [state] { closeAlert(state, 0); }, Qt::QueuedConnection);
        });
  }
  ~AlertCatcher() {
    quarn::NotificationCenter::default_center().remove_observer(observer_);
    state_->alive = false;
  }
  AlertCatcher(const AlertCatcher&) = delete;
  AlertCatcher& operator=(const AlertCatcher&) = delete;

  // The text of the first alert closed, empty while none was.
  const std::string& text() const { return state_->text; }
  // The texts of every alert closed, in order.
  const std::vector<std::string>& texts() const { return state_->texts; }

 private:
  struct State {
    bool alive = true;
    bool pressFirst = false;
    std::string text;
    std::vector<std::string> texts;
  };

  static void closeAlert(const std::shared_ptr<State>& state, int tries) {
    if (!state->alive) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      // Not shown yet: looked for again a little later, for at most a few seconds.
      if (tries < 250) QTimer::singleShot(20, qApp, [state, tries] { closeAlert(state, tries + 1); });
      return;
    }
    if (state->text.empty()) {
      state->text = box->text().toStdString();
      if (state->text.empty()) state->text = "an alert";
    }
    state->texts.push_back(box->text().toStdString());
    const QList<QAbstractButton*> buttons = box->buttons();
    if (state->pressFirst && !buttons.isEmpty()) {
      buttons.front()->click();
    } else {
      box->done(QDialog::Rejected);
    }
  }

  std::shared_ptr<State> state_;
  quarn::NotificationCenter::ObserverId observer_{};
};

// Runs the board scan of the messages pane and prints its end; false when it did not end.
bool runBoardScan(Probe& probe, double seconds) {
  const std::string board = std::string(kWindow) + "/MessageViewController/tabView/BoardMessageViewController";
  if (!choose("MessageSetting")) return false;
  auto* tabs = qobject_cast<QTabWidget*>(Probe::find(std::string(kWindow) + "/MessageViewController/tabView"));
  QWidget* view = Probe::find(board);
  if (!tabs || !view) return false;
  tabs->setCurrentWidget(view);
  if (!probe.click(board + "/scanButton", 10)) return false;
  // The sheet is moved onto the settings window when it opens.
  QWidget* sheet = nullptr;
  if (!probe.waitFor([&] { return (sheet = Probe::find(std::string(kWindow) + "/progressSheet")) && sheet->isVisible(); }, 10)) {
    // The tuner refused the start: the sheet closed at once.
    probe.print(Event("board").addJson("titles", "[]").add("message", "refused"));
    return true;
  }
  auto* button = sheet->findChild<QPushButton*>("cancelButton");
  const bool ended = probe.waitFor([&] { return !sheet->isVisible() || (button && button->text() == "OK"); }, seconds);
  if (!ended) return false;
  const bool empty = sheet->isVisible();
  std::string titles = "[";
  if (auto* table = view->findChild<QTableWidget*>("boardTable"))
    for (int r = 0; r < table->rowCount(); ++r) {
      if (titles.size() > 1) titles += ",";
      QTableWidgetItem* item = table->item(r, 0);
      titles += quarn::testing::json_quote(item ? item->text().toStdString() : "");
    }
  probe.print(Event("board").addJson("titles", titles + "]").add("message", empty ? "CSM-IM-002" : ""));
  if (empty && button) button->click();
  return true;
}

constexpr const char* kRemotePane = "/RemoteSettingViewController/RemoteConnectionViewController";

// The remote connection pane's controls (null where one is not there).
struct RemotePaneControls {
  QAbstractButton* check = qobject_cast<QAbstractButton*>(find("/remoteConnectionCheck"));
  QTabWidget* mode = qobject_cast<QTabWidget*>(find("/modeTab"));
  QAbstractButton* upnp = qobject_cast<QAbstractButton*>(find("/upnpEnabledCheck"));
  QLineEdit* in = qobject_cast<QLineEdit*>(find("/internalPortField"));
  QLineEdit* out = qobject_cast<QLineEdit*>(find("/externalPortField"));
  static QWidget* find(const char* name) { return Probe::find(std::string(kWindow) + kRemotePane + name); }
};

// The remote connection pane's state as the user sees it.
void printRemotePane(Probe& probe) {
  const RemotePaneControls c;
  auto *check = c.check, *upnp = c.upnp;
  auto* mode = c.mode;
  auto *in = c.in, *out = c.out;
  QWidget* on = RemotePaneControls::find("/ConnectionOn");
  Event e("remote-setting");
  e.add("enabled", check && check->isEnabled()).add("checked", check && check->isChecked());
  e.add("shown", std::string(on && on->isVisible() ? "ConnectionOn" : "ConnectionOff"));
  e.add("mode", std::string(mode && mode->currentIndex() == 1 ? "ManualMode" : "AutoMode"));
  e.add("upnp", upnp && upnp->isChecked());
  e.add("internal", in ? in->text().toStdString() : "").add("external", out ? out->text().toStdString() : "");
  probe.print(e);
}

// Applies "off", "auto", "upnp" or "manual:IN:OUT" through the pane's controls, each
// confirmation answered with its first button; prints {"event":"remote-apply","alerts":[...]}
// with the texts shown. False when the pane's controls are not there.
bool applyRemotePane(Probe& probe, const std::string& apply) {
  const RemotePaneControls c;
  auto *check = c.check, *upnp = c.upnp;
  auto* mode = c.mode;
  auto *in = c.in, *out = c.out;
  if (!check || !mode || !upnp || !in || !out) return false;
  AlertCatcher alerts(true);
  size_t expected = 0;
  if (apply == "off") {
    if (check->isChecked()) {
      check->click();
      expected = 2;  // the confirmation, the result
    }
  } else {
    if (!check->isChecked()) check->click();
    probe.pause(0.1);
    const bool manual = apply.rfind("manual:", 0) == 0;
    mode->setCurrentIndex(manual ? 1 : 0);
    if (manual) {
      const size_t colon = apply.find(':', 7);
      for (auto [field, text] : {std::pair{in, apply.substr(7, colon - 7)},
                                 std::pair{out, colon == std::string::npos ? std::string() : apply.substr(colon + 1)}}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, QString::fromStdString(text));
      }
    } else if (upnp->isChecked() != (apply == "upnp")) {
      upnp->click();
    }
    probe.click(std::string(kWindow) + kRemotePane + "/okButton", 5);
    expected = 2;
  }
  probe.waitFor([&] { return alerts.texts().size() >= expected; }, expected ? 30 : 0);
  probe.pause(0.5);
  std::string texts = "[";
  for (const std::string& t : alerts.texts()) texts += (texts.size() > 1 ? "," : "") + quarn::testing::json_quote(t);
  probe.print(Event("remote-apply").add("apply", apply).addJson("alerts", texts + "]"));
  return true;
}

}  // namespace

int runSettings(Probe& probe, const std::vector<std::string>& args) {
  const std::string pane = option(args, "pane", "");
  const double seconds = std::atof(option(args, "seconds", "600").c_str());
  bool epgUpdate = false, boardScan = false;
  for (const std::string& a : args) {
    if (a == "--epg-update") epgUpdate = true;
    if (a == "--board-scan") boardScan = true;
  }

  // The tuner connected and the connection window gone, as when the user opens the window.
  if (!probe.connectAtHome(120)) {
    probe.error("no connection to the tuner");
    return 1;
  }
  if (pane.empty()) {
    probe.delegate().showSettingWindow();
  } else {
    probe.delegate().showSettingWindowWithIdentifier(pane);
  }
  if (!probe.waitFor([] { return toolbar() != nullptr; }, 30)) {
    probe.error("no settings window");
    return 1;
  }
  std::string items = "[";
  for (QAction* a : toolbar()->actions()) {
    if (items.size() > 1) items += ",";
    items += quarn::testing::json_quote(a->objectName().toStdString());
  }
  probe.print(Event("toolbar").addJson("items", items + "]"));

  if (pane == "CloudRecSetting") {
    AlertCatcher alerts;
    if (!choose(pane) ||
        !probe.waitFor([] { return !field("CloudRecSettingViewController/storageTextField").empty(); }, 30)) {
      probe.error("no cloud-recording pane");
      return 1;
    }
    probe.print(Event("cloud-storage")
                    .add("storage", field("CloudRecSettingViewController/storageTextField"))
                    .add("percent", field("CloudRecSettingViewController/storagePerecentTextField"))
                    .add("remain", field("CloudRecSettingViewController/storageRemainTimeTextField")));
    return 0;
  }

  if (choose(mirsk::kInfoSettingIdentifier)) {
    probe.pause(0.2);
    probe.print(Event("info")
                    .add("model", field("nameField"))
                    .add("serial", field("guidField"))
                    .add("firmware", field("fwVersionField")));
  }
  if (pane == "RemoteSetting") {
    if (!choose(pane) || !probe.waitFor([] {
          return RemotePaneControls::find("/remoteConnectionCheck") != nullptr;
        }, 10)) {
      probe.error("no remote connection pane");
      return 1;
    }
    probe.pause(0.3);
    printRemotePane(probe);
    if (const std::string apply = option(args, "apply", ""); !apply.empty()) {
      if (!applyRemotePane(probe, apply)) {
        probe.error("the remote connection pane's controls are not there");
        return 1;
      }
      printRemotePane(probe);
    }
  }
  if (const int quality = std::atoi(option(args, "record-quality", "-1").c_str()); quality >= 0) {
    if (!choose("RecordSetting")) {
      probe.error("no recording pane");
      return 1;
    }
    const std::string matrix = std::string(kWindow) + "/RecordSettingViewController/videoQualityMatrix";
    int selected = -1;
    probe.waitFor([&] {
      for (int tag = 0; tag < 5; ++tag) {
        auto* b = qobject_cast<QAbstractButton*>(Probe::find(matrix + "/quality" + std::to_string(tag)));
        if (b && b->isChecked()) selected = tag;
      }
      return selected >= 0;
    }, 10);
    probe.print(Event("record").add("quality", int64_t(selected)));
    // A click at the centre of a stretched radio button may miss its label: click() as the
    // button's own press does.
    auto* button = qobject_cast<QAbstractButton*>(Probe::find(matrix + "/quality" + std::to_string(quality)));
    if (!button || !button->isEnabled()) {
      probe.error("no quality button");
      return 1;
    }
    button->click();
  }
  if (boardScan && !runBoardScan(probe, seconds)) {
    probe.error("the board scan did not end");
    return 1;
  }
  if (!epgUpdate) return 0;

  AlertCatcher alerts;
  if (!choose("ProgramSetting") || !probe.click(std::string(kWindow) + "/EpgUpdateViewController/button", 10)) {
    probe.error("no guide update");
    return 1;
  }
  if (!alerts.text().empty()) {
    probe.error(alerts.text());
    return 1;
  }
  // Counted on the posting thread; the pane's figures are read on this one once it has them.
  std::atomic<int> reports{0};
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      "EpgProgressNotification", nullptr, [&reports](const quarn::Notification&) { ++reports; });
  QWidget* view = Probe::find(std::string(kWindow) + "/EpgUpdateViewController");
  // A report is shown on the pass after the one that saw it arrive, once the pane has taken it
  // on the main queue.
  int seen = 0, shown = 0;
  const bool ended = probe.waitFor([&] {
    if (!alerts.text().empty()) return true;
    const int now = reports.load();
    if (!view) return false;
    if (now != seen) {
      seen = now;
      return false;
    }
    if (seen == shown) return false;
    shown = seen;
    const bool active = view->property("active").toBool();
    Event report("epg-progress");
    report.add("progress", view->property("progress").toDouble()).add("active", active);
    if (!active) report.add("ended", view->property("ended").toString().toStdString());
    probe.print(report);
    return !active;
  }, seconds);
  quarn::NotificationCenter::default_center().remove_observer(observer);
  if (!alerts.text().empty()) {
    probe.error(alerts.text());
    return 1;
  }
  return ended ? 0 : 1;
}

// ui-probe cloud-signin [--seconds S]: once the tuner is connected (home viewing chosen where
// the connection window offers the mode choice, as a model that records to the cloud does),
// opens the settings window
// and chooses its cloud-recording item; without a storage account the offer to register one is
// answered YES, which opens the cloud-recording window. There it prints each page as
// {"event":"page","page":CLASS,"skip":B} (B: the page's skip button is shown), presses the
// guide's setting button and the introduction's login button, and on the signing-in page
// prints the address handed to the link opener as {"event":"opened","url":U}; it enters the code
// there as the user's browser would (a GET with the "CloudCAFile" CA) and prints
// {"event":"entered","status":N}; once the logged-in page shows it prints the account the
// tuner now holds as {"event":"account","user":ID}, presses done and prints
// {"event":"closed","pane":P} with the settings pane then shown. Exit status 0 when it
// ended on the logged-in page with an account on the tuner (S seconds at most, 120, per wait).
int runCloudSignin(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "--seconds", "120").c_str());
  constexpr const char* kCloudWindow = "CloudRecSettingWindowController";
  auto opened = std::make_shared<std::vector<std::string>>();
  quarn::ui::setLinkOpener([opened](const std::string& url) {
    opened->push_back(url);  // the opener runs on the main thread
    return true;
  });
  struct Reset {
    ~Reset() { quarn::ui::setLinkOpener({}); }
  } reset;
  if (!probe.connectAtHome(seconds)) {
    probe.error("no connection to the tuner");
    return 1;
  }
  probe.delegate().showSettingWindow();
  if (!probe.waitFor([] { return toolbar() != nullptr; }, 30)) {
    probe.error("no settings window");
    return 1;
  }
  {
    AlertCatcher yes(true);
    if (!choose(mirsk::kCloudRecSettingIdentifier) ||
        !probe.waitFor([&] { return Probe::window(kCloudWindow) != nullptr; }, 30)) {
      probe.error(yes.text().empty() ? "no cloud-recording window" : "no cloud-recording window after: " + yes.text());
      return 1;
    }
  }
  auto pageShown = [&](const char* page) {
    const bool shown = probe.waitFor([&] {
      QWidget* w = Probe::find(std::string(kCloudWindow) + "/" + page);
      return w && w->isVisible();
    }, seconds);
    if (!shown) {
      probe.error(std::string("no page ") + page);
      return false;
    }
    QWidget* skip = Probe::find(std::string(kCloudWindow) + "/" + page + "/skipButton");
    probe.print(Event("page").add("page", page).add("skip", skip != nullptr && skip->isVisible()));
    return true;
  };
  const std::string w = kCloudWindow;
  if (!pageShown(mirsk::kCloudRecGuideViewController) ||
      !probe.click(w + "/" + mirsk::kCloudRecGuideViewController + "/settingButton") ||
      !pageShown(mirsk::kCloudRecIntroductionViewController) ||
      !probe.click(w + "/" + mirsk::kCloudRecIntroductionViewController + "/loginButton") ||
      !pageShown(mirsk::kCloudRecLoggingInViewController))
    return 1;
  if (!probe.waitFor([&] { return !opened->empty(); }, seconds)) {
    probe.error("no page opened");
    return 1;
  }
  const std::string url = opened->front();
  probe.print(Event("opened").add("url", url));
  mirsk::CloudHttpRequest entry;
  entry.url = url;
  entry.caFile = quarn::UserDefaults::standard().string(mirsk::kCloudCAFileKey).value_or("");
  probe.print(Event("entered").add("status", int64_t(mirsk::cloudHttp(entry).status)));
  if (!pageShown(mirsk::kCloudRecLoggedInViewController)) return 1;
  const std::string user = mirsk::Control::sharedInstance().baiduStorageAccountUserId();
  probe.print(Event("account").add("user", user));
  probe.click(w + "/" + mirsk::kCloudRecLoggedInViewController + "/doneButton");
  probe.waitFor([&] { return Probe::window(kCloudWindow) == nullptr; }, 10);
  probe.pause(0.3);
  QWidget* pane = Probe::find(std::string(kWindow) + "/CloudRecSettingViewController");
  probe.print(Event("closed").add("pane", pane && pane->isVisible() ? "CloudRecSetting" : ""));
  return user.empty() ? 1 : 0;
}

}  // namespace uiprobe
