// The settings window's toolkit view: a main window whose toolbar items switch the pages of a
// stacked widget, each page one pane of the window's logic. A pane not built yet is an empty
// page under its identifier.
#include <cstdio>
#include <map>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolBar>

#include "platform/ui/window_identity.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/settings/closing_window.h"
#include "tv-app/ui/settings/setting_window.h"
#include "tv-app/ui/settings/settings_images.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/view_text.h"

namespace mirsk {

namespace {

using SettingMainWindow = ClosingWindow<QMainWindow>;

double screenHeight() {
  QScreen* s = QGuiApplication::primaryScreen();
  // Without a screen the height is 0, which keeps the frame conversions free of a null pointer.
  return s ? s->geometry().height() : 0;
}

// Serves the shell as the window's controller and the logic as the frame it resizes. The toolkit
// window and the logic are made together at the first show, so members used earlier must cope with
// both being null. closed_ is never set back to false, so the closing notice goes out at most
// once.
class SettingWindow : public SettingWindowController, public SettingWindowFrame {
 public:
  explicit SettingWindow(SettingsContext context) : context_(std::move(context)) {}
  ~SettingWindow() override {
    // The logic goes first: its callbacks and its frame pointer lead back to this object and to
    // window_, and destroying it removes its notification observers.
    logic_.reset();
    deleteWindow(window_);
  }

  void showWindow() override {
    build();
    bringUp();
  }

  void showWindowWithIdentifier(const std::string& identifier, const std::optional<std::string>& sub) override {
    build();
    std::fprintf(stderr, "settings window: asked for %s%s%s\n", identifier.c_str(), sub ? "/" : "",
                 sub ? sub->c_str() : "");
    // The window comes up through the logic's on_show callback, after the pane has been selected.
    logic_->showWindowWithIdentifier(identifier, sub);
  }

  void remakeToolBar(const std::string& identifier) override {
    // Before the first show there is no toolbar to remake; build makes one from the state at that
    // time.
    if (logic_) logic_->remakeToolBar(identifier);
  }

  void setWindowLevel(int level) override {
    if (level == level_) return;
    level_ = level;
    // A level set before the window exists is only stored, and takes effect when build first
    // applies the flags.
    if (window_) applyFlags();
  }
  int windowLevel() const override { return level_; }
  // Only stored here; the application state handler made in build reads it the next time the
  // application leaves the active state.
  void setHidesOnDeactivate(bool hides) override { hidesOnDeactivate_ = hides; }
  bool hidesOnDeactivate() const override { return hidesOnDeactivate_; }
  bool isVisibleWithoutSheet() const override {
    // Any modal dialog of the application counts as a sheet, not only one opened from this window.
    return window_ && !closed_ && window_->isVisible() && !QApplication::activeModalWidget();
  }

  void close() override {
    if (closed_) return;
    closing();
    if (window_) window_->hide();
  }

  quarn::ui::Rect frame() const override {
    const QRect g = window_ ? window_->geometry() : QRect();
    // Qt counts y down from the top of the screen, the logic up from the bottom. On a screen 1080
    // high, a window at y 100 with height 540 is reported at y 440.
    return quarn::ui::bottomLeftFromTopLeft(quarn::ui::Rect{double(g.x()), double(g.y()), double(g.width()),
                                                            double(g.height())},
                                            screenHeight());
  }
  void setFrame(const quarn::ui::Rect& r) override {
    if (!window_) return;
    const quarn::ui::Rect t = quarn::ui::topLeftFromBottomLeft(r, screenHeight());
    window_->setGeometry(int(t.x), int(t.y), int(t.width), int(t.height));
  }

  QWidget* widget() const { return window_; }

 private:
  void build() {
    if (window_) return;
    window_ = new SettingMainWindow;
    quarn::ui::setWindowIdentity(window_, "SettingWindowController");
    window_->setWindowTitle(text("Setting"));
    setClosable(true);
    // Ordered out while the application is inactive, when asked, and back on its return.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, window_, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) {
        // Only a window this handler hid is shown again, so one hidden for another reason stays
        // hidden when the application returns.
        if (hiddenByDeactivation_ && !closed_) window_->show();
        hiddenByDeactivation_ = false;
      } else if (hidesOnDeactivate_ && window_->isVisible()) {
        hiddenByDeactivation_ = true;
        window_->hide();
      }
    });
    // The window's own close ends in closing() alone, while the shortcut below goes through
    // close(), which also hides the window.
    window_->on_close = [this] { closing(); };
    auto* closeKey = new QShortcut(QKeySequence::Close, window_);
    QObject::connect(closeKey, &QShortcut::activated, window_, [this] { close(); });
    stack_ = new QStackedWidget(window_);
    stack_->setObjectName("settingTabView");
    // The window takes each pane's height from the table: the largest pane must not hold it.
    stack_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    window_->setCentralWidget(stack_);
    window_->resize(600, 540);

    // Made after the window and the stack, because load resizes the one and switches the pages of
    // the other.
    logic_ = std::make_unique<SettingWindowLogic>(context_, this);
    // All pages are made now, in tab order, and kept by identifier so that on_tab can find them
    // without knowing their index.
    for (const std::string& id : logic_->panes()) {
      QWidget* page = makePane(id);
      page->setProperty("identifier", QString::fromStdString(id));
      stack_->addWidget(page);
      pages_[id] = page;
    }
    // The callbacks must be in place before load, which already selects the initial pane and
    // reports it through on_tab.
    logic_->on_toolbar = [this] { buildToolbar(); };
    logic_->on_tab = [this](const std::string& id) {
      auto it = pages_.find(id);
      if (it == pages_.end()) return;
      stack_->setCurrentWidget(it->second);
      it->second->setFocus();
      markSelected();
    };
    logic_->paneShow = [this](const std::string& id) {
      if (auto it = pages_.find(id); it != pages_.end() && id == kRemoteSettingIdentifier) showRemoteSettingPane(it->second);
    };
    logic_->on_closable = [this](bool closable) { setClosable(closable); };
    logic_->on_show = [this] { bringUp(); };
    logic_->load();
    // load fills the item list without calling on_toolbar, so the first toolbar is built here.
    // Until then toolbar_ is null and markSelected returns early.
    buildToolbar();
  }

  QWidget* makePane(const std::string& id) {
    if (id == kTunerSettingIdentifier) return makeTunerSettingPane(context_, this, stack_);
    if (id == kTvSettingIdentifier) return makeTvSettingPane(context_, stack_);
    if (id == kRemoteSettingIdentifier) return makeRemoteSettingPane(context_, stack_);
    if (id == kAgreementSettingIdentifier) return makeAgreementSettingPane(stack_);
    if (id == kInfoSettingIdentifier) return makeInfoSettingPane(context_, stack_);
    if (id == kCloudRecSettingIdentifier) return makeCloudRecSettingPane(context_, stack_);
    if (id == kHomeNetworkSettingIdentifier) return makeHomeNetworkSettingPane(context_, stack_);
    if (id == kDiscBurnSettingIdentifier) return makeDiscBurnSettingPane(context_, stack_);
    if (id == kRecordSettingIdentifier) return makeRecordSettingPane(context_, stack_);
    if (id == kViewSettingIdentifier) return makeViewSettingTabs(context_, stack_);
    if (id == kProgramSettingIdentifier) return makeEpgSettingPane(context_, this, stack_);
    if (id == kMessageSettingIdentifier) return makeMessageSettingPane(context_, stack_);
    // An identifier with no maker still gets a page, so pages_ has an entry for every pane of the
    // logic and the selection can switch to it.
    auto* empty = new QWidget(stack_);
    empty->setObjectName(QString::fromStdString(id));
    return empty;
  }

  void buildToolbar() {
    if (toolbar_) {
      // Never rebuilt from one of its own actions, so it can go at once.
      window_->removeToolBar(toolbar_);
      delete toolbar_;
    }
    toolbar_ = new QToolBar(window_);
    toolbar_->setObjectName("SettingWindowToolbar");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto* group = new QActionGroup(toolbar_);
    // Checking one action unchecks the others, which lets markSelected set the new mark without
    // clearing the old one.
    group->setExclusive(true);
    for (const std::string& id : logic_->toolbarItems()) {
      // Null and empty differ: an identifier missing from the table stays null and gets no item,
      // while "InfoSetting" has an empty image name and gets an item without an icon.
      const char* image = nullptr;
      for (const SettingPane& p : settingPanes())
        if (id == p.identifier) image = p.image;
      if (!image) continue;
      QAction* action = toolbar_->addAction(text(id));
      // markSelected compares this name with the logic's identifiers, so it must stay the plain
      // identifier and not the translated label.
      action->setObjectName(QString::fromStdString(id));
      action->setCheckable(true);
      if (*image && settingsImageExists(image)) action->setIcon(QIcon(QString::fromStdString(settingsImagePath(image))));
      group->addAction(action);
      QObject::connect(action, &QAction::triggered, window_, [this, id] { logic_->showTab(id); });
    }
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);
    markSelected();
  }

  // The toolbar marks the item of the pane on view, or the logic's selected item.
  void markSelected() {
    if (!toolbar_) return;
    const std::string& tab = logic_->selectedTab();
    for (QAction* a : toolbar_->actions()) {
      const std::string id = a->objectName().toStdString();
      // The selected item counts only while no tab has been accepted. If the tab is "ViewSetting"
      // and the item "InfoSetting", the view item is marked.
      if (id == tab || (tab.empty() && id == logic_->selectedItem())) a->setChecked(true);
    }
  }

  void setClosable(bool closable) {
    closable_ = closable;
    applyFlags();
  }

  // The close button as the logic says; above level 0 the window stays on top.
  void applyFlags() {
    // Setting window flags hides a visible window in Qt, so its visibility is noted first and
    // restored at the end.
    const bool visible = window_->isVisible();
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint;
    if (closable_) flags |= Qt::WindowCloseButtonHint;
    if (level_ > 0) flags |= Qt::WindowStaysOnTopHint;
    window_->setWindowFlags(flags);
    if (visible) window_->show();
  }

  void bringUp() {
    // The window has to be shown before raising and activating it can have an effect.
    window_->show();
    window_->raise();
    window_->activateWindow();
    std::fprintf(stderr, "settings window: shown\n");
  }

  void closing() {
    if (closed_) return;
    // Set before the notice goes out, so a listener that calls close() in turn returns at once.
    closed_ = true;
    notifyWillClose();
  }

  SettingsContext context_;
  // Deleted explicitly in the destructor; the stack, the toolbar and the pages are its Qt children
  // and go with it.
  SettingMainWindow* window_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  std::map<std::string, QWidget*> pages_;
  std::unique_ptr<SettingWindowLogic> logic_;
  bool closed_ = false;
  bool closable_ = true;
  int level_ = 0;
  bool hidesOnDeactivate_ = false;
  // True only between a hide caused by deactivation and the application's next activation.
  bool hiddenByDeactivation_ = false;
};

}  // namespace

// No toolkit window is created here; that waits for the first show.
std::unique_ptr<SettingWindowController> makeSettingWindow(SettingsContext context) {
  return std::make_unique<SettingWindow>(std::move(context));
}

QWidget* settingWindowWidget(SettingWindowController* window) {
  // Gives null for a null pointer and for another kind of controller, and also for a window that
  // has not been built yet.
  auto* w = dynamic_cast<SettingWindow*>(window);
  return w ? w->widget() : nullptr;
}

std::unique_ptr<SettingWindowController> makeSettingWindowController() { return makeSettingWindow(productContext()); }

}  // namespace mirsk
