// ui-probe texts [--wizard] [--seconds S]: walks the application's windows as a viewer does and
// prints every text a widget shows, with whether it fits its control.
// With --wizard (a home whose setup is not done) it walks the setup wizard's pages: the
// agreement's, the guide's, the tuner's (the computer's own tuner chosen) and the channel
// scan's, whose done button it takes without a new scan when the lists are filled already;
// then it ends once the wizard has closed. Without it, it reads the connection window while it
// shows, then, once the tuner is connected: the main window with its menus, the live OSD's
// programme popover, the recordings and reservations tabs,
// the guide window and its search results, a time reservation window, every pane and tab of the
// settings window, and one alert of each string table (the default table's "TunerInUseAlert"
// and the "Errors" table's "TUNER_IS_LOCKED", shown through the application's alert calls).
// Lines: {"event":"text","window":W,"path":P,"kind":K,"text":T,"fits":B,"width":N,"needed":N}
// for each text shown (kind: label, button, group, tab, combo, header, cell, menu, title,
// document); {"event":"outside","texts":[...]} with the broadcast's and the tuner's own texts
// (service names, programme titles and descriptions, recording titles, the tuner's names);
// {"event":"skipped","what":...} for a step that could not be taken; and at the end
// {"event":"misses","count":N,"keys":[...]} with the string tables' misses of the run. Exit
// status 0 when every step was taken.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value_json.h"
#include "platform/ui/strings.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/ui/epg/epg_item_manager.h"
#include "tv-app/ui/player/live_osd.h"
#include "tv-app/ui/player/main_window_logic.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/reservations/reservation_dialog.h"

namespace uiprobe {

namespace {

constexpr const char* kWizard = "EasySettingWindowController";
constexpr const char* kConnection = "ConnectionWindowController";
constexpr const char* kMain = "MainWindowController";
constexpr const char* kGuide = "EPGWindowController";
constexpr const char* kSettings = "SettingWindowController";

QString plain(QString text) {
  text.remove(QChar('&'));  // mnemonics
  return text;
}

// The path of object names from the window down to the widget (unnamed steps left out).
std::string pathOf(const QWidget* w, const QWidget* top) {
  std::string path;
  for (const QObject* o = w; o && o != top; o = o->parent())
    if (!o->objectName().isEmpty()) path = o->objectName().toStdString() + (path.empty() ? "" : "/" + path);
  return path;
}

class Walk {
 public:
  explicit Walk(Probe& probe) : probe_(probe) {}

  // Prints the texts of the window (each text once per window and path).
  void read(QWidget* top) {
    if (!top) return;
    const std::string window = top->objectName().isEmpty() ? "window" : top->objectName().toStdString();
    if (!top->windowTitle().isEmpty()) put(window, "", "title", top->windowTitle(), 0, 0);
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (QWidget* w : all) {
      if (w->width() <= 0 || w->height() <= 0) continue;
      if (!w->isVisible() || !shownInside(w, top)) continue;
      const std::string path = pathOf(w, top);
      if (auto* menuBar = qobject_cast<QMenuBar*>(w)) {
        for (QAction* a : menuBar->actions()) readMenu(window, path, a);
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        readLabel(window, path, label);
      } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        if (box->title().isEmpty()) continue;
        const int needed = box->fontMetrics().horizontalAdvance(plain(box->title())) + 16;
        put(window, path, "group", plain(box->title()), box->width(), needed);
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable() || combo->currentText().isEmpty()) continue;
        // The text is drawn in the combo box's edit field: it fits when it is no wider.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        option.rect = combo->rect();
        const int field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        const int needed = combo->fontMetrics().horizontalAdvance(combo->currentText()) + combo->width() - field;
        put(window, path, "combo", combo->currentText(), combo->width(), needed);
      } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
          put(window, path + "#" + std::to_string(i), "tab", plain(tabs->tabText(i)), tabs->tabRect(i).width(),
              tabWidth(tabs, i));
      } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
        readHeader(window, path, header);
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        readButton(window, path, button);
      } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
        for (const QString& line : edit->toPlainText().split('\n', Qt::SkipEmptyParts))
          put(window, path, "document", line, 0, 0);
      } else if (auto* table = qobject_cast<QAbstractItemView*>(w)) {
        readCells(window, path, table);
      }
    }
  }

  // The texts of every visible top-level window.
  void readAll() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && !qobject_cast<QMenu*>(w)) read(w);
  }

  void skipped(const std::string& what) {
    probe_.print(Event("skipped").add("what", what));
    ++skips_;
  }
  int skips() const { return skips_; }

 private:
  // Inside the visible part of the window (a widget scrolled out of a scroll area's view is
  // not shown).
  static bool shownInside(QWidget* w, QWidget* top) {
    for (QWidget* p = w; p && p != top; p = p->parentWidget())
      if (!p->isVisibleTo(top)) return false;
    // A scroll area paints in its viewport, which covers it.
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    QWidget* painted = area ? area->viewport() : w;
    return !painted->visibleRegion().isEmpty() || w == top;
  }

  // What a tab's label needs: its text with the style's spacing, and its icon.
  static int tabWidth(QTabBar* tabs, int i) {
    QStyleOptionTab option;
    option.initFrom(tabs);
    option.text = tabs->tabText(i);
    option.shape = tabs->shape();
    const QFontMetrics& fm = tabs->fontMetrics();
    QSize content(fm.horizontalAdvance(plain(option.text)) + tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, tabs),
                  fm.height());
    if (!tabs->tabIcon(i).isNull()) content.rwidth() += tabs->iconSize().width() + 4;
    return tabs->style()->sizeFromContents(QStyle::CT_TabBarTab, &option, content, tabs).width();
  }

  void readLabel(const std::string& window, const std::string& path, QLabel* label) {
    QString text = label->text();
    if (text.isEmpty()) return;
    if (Qt::mightBeRichText(text) || label->textFormat() == Qt::RichText) {
      QTextDocument doc;
      doc.setHtml(text);
      text = doc.toPlainText();
    }
    const QRect inside = label->contentsRect();
    if (label->wordWrap()) {
      // Wrapped: it fits when the lines it needs at its width are as high as it is.
      put(window, path, "label", text, inside.height(), label->heightForWidth(label->width()) - label->height() +
                                                            inside.height());
      return;
    }
    int needed = 0;
    for (const QString& line : text.split('\n')) needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
    put(window, path, "label", text, inside.width() - 2 * label->margin() - std::max(0, label->indent()), needed);
  }

  void readButton(const std::string& window, const std::string& path, QAbstractButton* button) {
    const QString text = plain(button->text());
    if (text.isEmpty()) return;
    int needed = 0;
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) || qobject_cast<QToolButton*>(button)) {
      needed = button->sizeHint().width();
    } else {
      // A push button's style widens short labels to a minimum of its own: what the label
      // needs is its text and its icon inside the button's contents (its rectangle less the
      // style's frame), with a little room on either side.
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = text;
      option.icon = button->icon();
      option.iconSize = button->iconSize();
      option.rect = button->rect();
      const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      needed = button->fontMetrics().horizontalAdvance(text) + 4 + button->width() - contents.width();
      if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
    }
    put(window, path, "button", text, button->width(), needed);
  }

  void readMenu(const std::string& window, const std::string& path, QAction* action) {
    if (action->isSeparator() || !action->isVisible()) return;
    const QString text = plain(action->text()).section('\t', 0, 0);
    if (!text.isEmpty()) put(window, path + "/" + text.toStdString(), "menu", text, 0, 0);
    if (QMenu* sub = action->menu()) {
      // A menu that fills itself when it opens does so now.
      emit_signal(sub);
      for (QAction* a : sub->actions()) readMenu(window, path + "/" + text.toStdString(), a);
    }
  }
  static void emit_signal(QMenu* menu) { QMetaObject::invokeMethod(menu, "aboutToShow", Qt::DirectConnection); }

  void readHeader(const std::string& window, const std::string& path, QHeaderView* header) {
    QAbstractItemModel* model = header->model();
    if (!model) return;
    for (int i = 0; i < header->count(); ++i) {
      if (header->isSectionHidden(i)) continue;
      const QString text = model->headerData(i, header->orientation(), Qt::DisplayRole).toString();
      if (text.isEmpty() || header->orientation() == Qt::Vertical) continue;
      QStyleOptionHeader option;
      option.initFrom(header);
      option.text = text;
      option.section = i;
      const int needed = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
      put(window, path + "#" + std::to_string(i), "header", text, header->sectionSize(i), needed);
    }
  }

  void readCells(const std::string& window, const std::string& path, QAbstractItemView* view) {
    QAbstractItemModel* model = view->model();
    if (!model) return;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
      for (int r = 0; r < std::min(model->rowCount(parent), 40); ++r)
        for (int c = 0; c < model->columnCount(parent); ++c) {
          const QModelIndex at = model->index(r, c, parent);
          const QString text = model->data(at, Qt::DisplayRole).toString();
          if (!text.isEmpty() && !view->visualRect(at).isEmpty())
            put(window, path + "@" + std::to_string(r) + "," + std::to_string(c), "cell", text, 0, 0);
          if (c == 0 && depth < 3 && model->hasChildren(at)) walk(at, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
  }

  // One text line; width 0 when the control cannot clip it (menus, titles, documents, cells).
  void put(const std::string& window, const std::string& path, const char* kind, const QString& text, int width,
            int needed) {
    const std::string t = text.trimmed().toStdString();
    if (t.empty() || !seen_.insert(window + "\n" + path + "\n" + t).second) return;
    probe_.print(Event("text")
                     .add("window", window)
                     .add("path", path)
                     .add("kind", kind)
                     .add("text", t)
                     .add("fits", width == 0 || needed <= width)
                     .add("width", int64_t(width))
                     .add("needed", int64_t(needed)));
  }

  Probe& probe_;
  std::set<std::string> seen_;
  int skips_ = 0;
};

// The broadcast's and the tuner's own texts, which no table of ours holds.
void printOutside(Probe& probe) {
  std::set<std::string> texts;
  auto add = [&](const std::optional<std::string>& t) {
    if (t && t->size() >= 2) texts.insert(*t);
  };
  for (const mirsk::ChannelRef& c : mirsk::ChannelList::sharedInstance().filteredChannelListALL()) {
    add(c->serviceName());
    add(c->tsName());
  }
  for (const mirsk::EPGItemsRef& e : mirsk::EPGItemManager::sharedInstance().epgItems())
    for (size_t d = 0; d < mirsk::kGuideDayCount; ++d)
      if (mirsk::EPGDayListRef list = e->epgItemsAtIndex(d))
        for (const mirsk::EPGItemRef& i : *list) {
          add(i->eventName());
          add(i->eventDescription());
        }
  for (const mirsk::MediaContentRef& m : mirsk::MediaContentList::sharedInstance().contents()) {
    add(m->values().eventName);
    add(m->values().eventDescription);
    add(m->values().serviceName);
    add(m->dc_title());
  }
  mirsk::Control& control = mirsk::Control::sharedInstance();
  if (const std::optional<mirsk::Event> onAir = control.eventInfo()) {
    add(onAir->eventName);
    add(onAir->eventDescription);
    add(onAir->extendedDescription);
  }
  if (const auto info = control.tunerInfoImmediately())
    for (const auto& [key, value] : *info)
      if (value.string()) add(*value.string());
  add(mirsk::DaemonAccess::sharedInstance().serialNumber());
  quarn::Array list;
  for (const std::string& t : texts) list.emplace_back(t);
  probe.print(Event("outside").addJson("texts", quarn::to_json(quarn::Value(list))));
}

// While it lives, each modal alert of the application is read when it shows, then closed.
class AlertReader {
 public:
  explicit AlertReader(Walk& walk) : walk_(walk) {
    observer_ = quarn::NotificationCenter::default_center().add_observer(
        mirsk::kAlertNotificationName, nullptr, [this](const quarn::Notification& n) {
          const quarn::Value* shown = n.user_info.find(mirsk::kAlertNotificationValueKey);
          if (shown && shown->to_bool()) QTimer::singleShot(0, qApp, [this] { readAndClose(0); });
        });
  }
  ~AlertReader() { quarn::NotificationCenter::default_center().remove_observer(observer_); }
  AlertReader(const AlertReader&) = delete;
  AlertReader& operator=(const AlertReader&) = delete;
  int read() const { return read_; }

 private:
  void readAndClose(int tries) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (tries < 250) QTimer::singleShot(20, qApp, [this, tries] { readAndClose(tries + 1); });
      return;
    }
    if (box->objectName().isEmpty()) box->setObjectName("Alert" + QString::number(read_));
    walk_.read(box);
    ++read_;
    box->done(QDialog::Rejected);
  }
  Walk& walk_;
  int read_ = 0;
  quarn::NotificationCenter::ObserverId observer_{};
};

// The wizard's page shown, by the class names of the page views.
std::string wizardPage() {
  QWidget* w = Probe::window(kWizard);
  if (!w) return "";
  for (const char* name : {"AgreementViewController", "GuideViewController", "NetworkGuideViewController",
                           "ConnectionViewController", "ChannelScanViewController"}) {
    QWidget* page = w->findChild<QWidget*>(name);
    if (page && page->isVisible()) return name;
  }
  return "";
}

int walkWizard(Probe& probe, Walk& walk, double seconds) {
  if (!probe.waitFor([] { return Probe::window(kWizard) != nullptr; }, 30)) {
    probe.error("no setup wizard");
    return 1;
  }
  const std::string wizard = kWizard;
  std::set<std::string> read;
  bool tunerChosen = false;
  const bool closed = probe.waitFor([&] {
    if (!Probe::window(kWizard)) return true;
    const std::string page = wizardPage();
    if (page.empty()) return false;
    if (read.insert(page).second) {
      probe.pause(0.3);  // laid out
      walk.read(Probe::window(kWizard));
    }
    if (page == "AgreementViewController") {
      probe.click(wizard + "/agreementNextButton", 0);
    } else if (page == "GuideViewController" || page == "NetworkGuideViewController") {
      probe.click(wizard + "/doneButton", 0);
    } else if (page == "ConnectionViewController") {
      auto* table = qobject_cast<QTableWidget*>(Probe::find(wizard + "/tunerTableView"));
      if (!tunerChosen && table && table->isVisible() && table->isEnabled() && table->rowCount() > 0) {
        table->selectRow(0);
        tunerChosen = probe.click(wizard + "/selectTunerButton", 1);
      }
    } else if (page == "ChannelScanViewController") {
      // The lists are there already: the page's own state, then the done button.
      auto* list = qobject_cast<QTableWidget*>(Probe::find(wizard + "/channelTable"));
      if (!list || list->rowCount() == 0) return false;
      probe.pause(0.3);
      walk.read(Probe::window(kWizard));
      if (probe.click(wizard + "/doneButton", 1)) return false;
      walk.read(Probe::window(kWizard));
    }
    return false;
  }, seconds);
  if (!closed) probe.error("the wizard did not close");
  return closed ? 0 : 1;
}

void openEveryTab(Probe& probe, Walk& walk, QWidget* top) {
  if (!top) return;
  for (QTabWidget* tabs : top->findChildren<QTabWidget*>()) {
    if (!tabs->isVisible()) continue;
    const int was = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      probe.pause(0.3);
      walk.read(top);
    }
    tabs->setCurrentIndex(was);
  }
}

int walkApplication(Probe& probe, Walk& walk, double seconds) {
  // The connection window while it shows (each state it shows read), until the tuner is
  // connected.
  if (!probe.waitFor([] { return Probe::window(kConnection) != nullptr || Probe::tunerConnected(); }, seconds)) {
    probe.error("no connection window");
    return 1;
  }
  probe.waitFor([&] {
    if (QWidget* w = Probe::window(kConnection)) walk.read(w);
    return Probe::tunerConnected();
  }, seconds);
  if (!Probe::tunerConnected()) {
    probe.error("no connection to the tuner");
    return 1;
  }
  mirsk::AppDelegate& delegate = probe.delegate();
  auto* main = qobject_cast<QWidget*>(Probe::window(kMain));
  if (!main) {
    probe.error("no main window");
    return 1;
  }
  probe.pause(1);
  walk.read(main);

  // The live OSD's programme popover, as its information button opens it.
  mirsk::MainWindowController* controller = delegate.mainWindowController();
  mirsk::TvOsdViewController* osd = nullptr;
  if (controller && probe.waitFor([&] {
        osd = dynamic_cast<mirsk::TvOsdViewController*>(controller->osdController());
        return osd != nullptr;
      }, 20)) {
    mirsk::TvOsdView* view = osd->tvView();
    probe.waitFor([&] { return mirsk::Control::sharedInstance().eventInfo().has_value(); }, 10);
    // The live OSD's controls are the player page's (HTML): its information action (the
    // page's, through the bridge) opens our popover.
    osd->infoButtonPressed(nullptr);
    view->infoButton()->click();
    if (probe.waitFor([&] { return view->infoPopover()->isVisible(); }, 5)) {
      probe.pause(0.3);
      walk.read(view->infoPopover());
      view->infoPopover()->hide();
    } else {
      walk.skipped("the programme popover");
    }
  } else {
    walk.skipped("the live OSD");
  }

  // The recordings and reservations tabs, as their segment buttons open them.
  for (const char* segment : {"SelectTab1", "SelectTab2"}) {
    if (!probe.click(std::string(kMain) + "/" + segment, 5)) walk.skipped(segment);
    probe.pause(1);
    walk.read(main);
  }
  probe.click(std::string(kMain) + "/SelectTab0", 5);

  // The guide window and its search.
  if (auto* qtMain = dynamic_cast<mirsk::MainWindowView*>(main)) qtMain->showEpgWindow();
  if (probe.waitFor([] { return Probe::window(kGuide) != nullptr; }, 10)) {
    probe.pause(1);
    walk.read(Probe::window(kGuide));
    for (const char* menuButton : {"rateBroadcastWaveButton", "rateDateButton", "rateGenreButton"})
      if (auto* b = qobject_cast<QPushButton*>(Probe::find(std::string(kGuide) + "/" + menuButton)); b && b->menu())
        for (QAction* a : b->menu()->actions())
          if (!a->isSeparator() && !a->text().isEmpty())
            probe.print(Event("text")
                            .add("window", std::string(kGuide))
                            .add("path", std::string(menuButton) + "/" + a->text().toStdString())
                            .add("kind", "menu")
                            .add("text", plain(a->text()).toStdString())
                            .add("fits", true)
                            .add("width", int64_t{0})
                            .add("needed", int64_t{0}));
    auto* field = qobject_cast<QLineEdit*>(Probe::find(std::string(kGuide) + "/searchField"));
    if (field) {
      field->setFocus();
      field->setText(QStringLiteral("ニュース"));
      QTest::keyClick(field, Qt::Key_Return);
      probe.pause(1.5);
      walk.read(Probe::window(kGuide));
      probe.click(std::string(kGuide) + "/backToEPGButton", 2);
    } else {
      walk.skipped("the guide search");
    }
    if (QWidget* g = Probe::window(kGuide)) g->close();
  } else {
    walk.skipped("the guide window");
  }

  // A time reservation window.
  {
    std::unique_ptr<mirsk::ReservationDialog> dialog = mirsk::makeTimeReservationDialog(nullptr);
    dialog->show();
    if (probe.waitFor([] { return Probe::window("TimeReservationWindowController") != nullptr; }, 10)) {
      probe.pause(0.5);
      walk.read(Probe::window("TimeReservationWindowController"));
    } else {
      walk.skipped("the reservation window");
    }
    dialog->close();
  }

  // Every pane of the settings window, and every tab of each pane.
  delegate.showSettingWindow();
  if (probe.waitFor([] { return Probe::window(kSettings) != nullptr; }, 10)) {
    QWidget* settings = Probe::window(kSettings);
    auto* bar = settings->findChild<QToolBar*>("SettingWindowToolbar");
    std::vector<QAction*> panes;
    if (bar)
      for (QAction* a : bar->actions())
        if (!a->isSeparator() && !a->objectName().isEmpty()) panes.push_back(a);
    for (QAction* pane : panes) {
      pane->trigger();
      probe.pause(0.8);
      if (!(settings = Probe::window(kSettings))) break;
      walk.read(settings);
      openEveryTab(probe, walk, settings);
    }
    if ((settings = Probe::window(kSettings))) settings->close();
  } else {
    walk.skipped("the settings window");
  }

  // One alert of each table, through the application's alert calls.
  {
    AlertReader alerts(walk);
    QTimer::singleShot(0, qApp, [] { mirsk::AlertDialog("TunerInUseAlert", "", "OK"); });
    probe.waitFor([&] { return alerts.read() >= 1; }, 10);
    QTimer::singleShot(0, qApp, [] { mirsk::ErrorAlert("TUNER_IS_LOCKED", ""); });
    probe.waitFor([&] { return alerts.read() >= 2; }, 10);
    if (alerts.read() < 2) walk.skipped("the alerts");
  }
  return 0;
}

}  // namespace

int runTexts(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "120").c_str());
  const bool wizard = std::find(args.begin(), args.end(), "--wizard") != args.end();
  Walk walk(probe);
  const int status = wizard ? walkWizard(probe, walk, seconds) : walkApplication(probe, walk, seconds);
  printOutside(probe);
  quarn::Array keys;
  for (const std::string& k : quarn::ui::string_table_missed_keys()) keys.emplace_back(k);
  probe.print(Event("misses")
                  .add("count", int64_t(quarn::ui::string_table_miss_count()))
                  .addJson("keys", quarn::to_json(quarn::Value(keys))));
  return status != 0 ? status : walk.skips() == 0 ? 0 : 1;
}

}  // namespace uiprobe
