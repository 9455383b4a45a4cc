#include "tv-app/ui/player/main_window_qt.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QResizeEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "platform/ui/canvas_qt.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/fadeout_manager.h"

namespace mirsk {

namespace {

constexpr int kSegmentWidth = 60;
constexpr int kLeadingSpaceWidth = 16;

QString localized(const char* key) { return QString::fromStdString(localizedString(key)); }

void outline(quarn::ui::Canvas& c, double x, double y, double w, double h, const quarn::ui::Color& color) {
  c.strokeLine(x, y, x + w, y, color, 3);
  c.strokeLine(x + w, y, x + w, y + h, color, 3);
  c.strokeLine(x + w, y + h, x, y + h, color, 3);
  c.strokeLine(x, y + h, x, y, color, 3);
}

}  // namespace

QIcon toolbarIcon(const std::string& name) {
  using quarn::ui::Color;
  quarn::ui::ImageCanvas c(60, 44);
  const bool pressed = name.size() > 4 && name.compare(name.size() - 4, 4, "_psh") == 0;
  const Color ink = pressed ? Color::rgb(0.1, 0.45, 0.9) : Color::gray(0.35);
  if (name.find("_tv_") != std::string::npos) {
    outline(c, 12, 6, 36, 24, ink);
    c.fill({24, 34, 12, 3}, ink);
  } else if (name.find("_reclist_") != std::string::npos) {
    for (int i = 0; i < 3; ++i) {
      c.fill({12, 9.0 + 10 * i, 5, 5}, ink);
      c.fill({21, 10.0 + 10 * i, 27, 3}, ink);
    }
  } else if (name.find("_res_") != std::string::npos) {
    outline(c, 12, 8, 36, 28, ink);
    c.fill({12, 8, 36, 7}, ink);
    for (int i = 0; i < 3; ++i) c.fill({17.0 + 10 * i, 21, 6, 5}, ink);
  } else if (name.find("_epg_") != std::string::npos) {
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) c.fill({12.0 + 13 * col, 6.0 + 11 * row, 10, 8}, ink);
  } else if (name.find("_card_") != std::string::npos) {
    outline(c, 10, 8, 40, 28, ink);
    c.fill({10, 14, 40, 5}, ink);
  }
  return QIcon(QPixmap::fromImage(quarn::ui::toQImage(c.image())));
}

MainWindowQt::MainWindowQt() {
  setObjectName("MainWindowController");
  setWindowRole("MainWindowController");
  setWindowTitle(localized("MainWindowTitle"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMouseTracking(true);
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("MainWindowToolbar");
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  setContextMenuPolicy(Qt::NoContextMenu);
}

MainWindowQt::~MainWindowQt() { detach(); }

QAction* MainWindowQt::addSpacer(bool flexible, QAction* before) {
  auto* spacer = new QWidget(toolbar_);
  if (flexible) {
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  } else {
    spacer->setObjectName("LeadingSpace");
    spacer->setFixedWidth(kLeadingSpaceWidth);
  }
  return before ? toolbar_->insertWidget(before, spacer) : toolbar_->addWidget(spacer);
}

void MainWindowQt::attach(ViewerMainWindowController& controller) {
  controller_ = &controller;
  // The player with its overlays, and the tab pane above them.
  PlayerViewController* pvc = controller.playerViewController();
  player_ = new AVPlayerView(*pvc->avplayerViewController(), this);
  player_->horizontalSwiped = [this](double delta) { showCardWindow(delta); };
  setCentralWidget(player_);
  tabPane_ = makeMainTabViewController(player_, [this](const MediaContentRef& content) {
    if (controller_) controller_->play(std::make_shared<RecSource>(content), true);
  });
  if (tabPane_) {
    // Found by its controller's name, as every pane of the window is.
    tabPane_->widget()->setObjectName("MainTabViewController");
    player_->addSubview(tabPane_->widget());
  }

  // The toolbar's seven items.
  items_.push_back({addSpacer(false, nullptr), true});
  items_.push_back({addSpacer(false, nullptr), true});
  items_.push_back({addSpacer(true, nullptr), false});
  auto* selectTab = new QWidget(toolbar_);
  selectTab->setObjectName("SelectTab");
  auto* row = new QHBoxLayout(selectTab);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  segmentGroup_ = new QButtonGroup(selectTab);
  segmentGroup_->setExclusive(true);
  const char* tips[3] = {"TAB_TV", "TAB_RECPROG", "TAB_RESERVATION_LIST"};
  const char* images[3] = {"ic_toolbar_tv_nml", "ic_toolbar_reclist_nml", "ic_toolbar_res_nml"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QToolButton(selectTab);
    b->setObjectName(QString("SelectTab%1").arg(i));
    b->setCheckable(true);
    b->setFixedWidth(kSegmentWidth);
    b->setIconSize(QSize(30, 22));
    b->setIcon(toolbarIcon(images[i]));
    b->setToolTip(localized(tips[i]));
    segmentGroup_->addButton(b, i);
    row->addWidget(b);
    segments_[i] = b;
  }
  QObject::connect(segmentGroup_, &QButtonGroup::idClicked, this, [this](int id) {
    if (controller_) controller_->segmentedControlSelected(id);
  });
  items_.push_back({toolbar_->addWidget(selectTab), false});
  items_.push_back({addSpacer(true, nullptr), false});

  auto button = [this](const char* name, const char* image, const char* tip, const char* keys,
                       std::function<void()> action) {
    auto* b = new QToolButton(toolbar_);
    b->setObjectName(name);
    b->setIconSize(QSize(30, 22));
    b->setIcon(toolbarIcon(image));
    b->setToolTip(localized(tip));
    auto* shortcut = new QAction(b);
    shortcut->setShortcut(QKeySequence(keys));
    shortcut->setShortcutContext(Qt::WindowShortcut);
    addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, b, action);
    QObject::connect(b, &QToolButton::clicked, b, action);
    return b;
  };
  epg_ = button("Epg", "ic_toolbar_epg_nml", "TAB_EPG", "Ctrl+E", [this] {
    if (controller_) controller_->showEpg();
  });
  items_.push_back({toolbar_->addWidget(epg_), false});
  card_ = button("Card", "ic_toolbar_card_nml", "TAB_UraEPG", "Ctrl+D", [this] {
    if (controller_ && card_->isEnabled()) controller_->showCard();
  });
  items_.push_back({toolbar_->addWidget(card_), false});

  auto* fullScreen = new QAction(this);
  fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
  addAction(fullScreen);
  QObject::connect(fullScreen, &QAction::triggered, this, [this] { toggleFullScreen(); });
}

void MainWindowQt::detach() { controller_ = nullptr; }

void MainWindowQt::showWindow() {
  closed_ = false;
  show();
  raise();
  // The viewer's window takes the keyboard as it comes to the front: without a window manager
  // (or before one gives it) no window of the application is active, and the toolkit matches
  // no key equivalent then; the connection window that goes before it leaves the focus to no
  // window, and the first menu key (Ctrl+Comma) reached nothing.
  activateWindow();
}

void MainWindowQt::closeWindow() {
  // From the controller's close(): the window goes, unless this is its own close event.
  if (inCloseEvent_ || closed_) return;
  closed_ = true;
  QMainWindow::close();
}

void MainWindowQt::keyPressEvent(QKeyEvent* event) {
  // A key that reached the window unclaimed: the toolkit matches key equivalents only for the
  // window it holds active, and a key can come to this one while another is (a key the X
  // server delivers to the window under the pointer, or one sent to this window). The key
  // equivalents of the window's toolbar and menus then answer here.
  const QKeySequence pressed(event->keyCombination());
  if (!event->isAutoRepeat() && !pressed.isEmpty()) {
    for (QAction* action : findChildren<QAction*>()) {
      if (!action->isEnabled() || action->shortcut() != pressed) continue;
      event->accept();
      action->trigger();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

void MainWindowQt::closeEvent(QCloseEvent* event) {
  if (!closed_ && controller_) {
    inCloseEvent_ = true;
    controller_->close();
    inCloseEvent_ = false;
  }
  closed_ = true;
  event->accept();
}

void MainWindowQt::setLevel(int level) {
  const int old = level_;
  level_ = level;
  if (level == 6) {
    raise();
    activateWindow();
    return;
  }
  const bool onTop = level >= 23;
  if (onTop == bool(windowFlags() & Qt::WindowStaysOnTopHint) && old != 6) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  // Changing the flags hides a shown window.
  if (visible) show();
}

quarn::ui::Rect MainWindowQt::windowFrame() {
  const QRect g = geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

quarn::ui::Rect MainWindowQt::contentFrame() {
  const QWidget* c = centralWidget();
  if (!c) return {0, 0, double(width()), double(height())};
  const QRect g = c->geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void MainWindowQt::setWindowFrame(const quarn::ui::Rect& f) {
  setGeometry(QRect(int(f.x), int(f.y), int(f.width), int(f.height)));
}

void MainWindowQt::setMinimumContentSize(const Size& size) {
  // The width's minimum is the controller's answer to each resize (none before the first
  // picture, when the aspect is not known); the height's is the toolkit's.
  if (player_) player_->setMinimumHeight(int(size.height));
}

bool MainWindowQt::toolbarItemIsSpace(int index) {
  return index >= 0 && index < toolbarItemCount() && items_[index].space;
}

void MainWindowQt::removeToolbarItem(int index) {
  if (index < 0 || index >= toolbarItemCount()) return;
  QAction* action = items_[index].action;
  items_.erase(items_.begin() + index);
  toolbar_->removeAction(action);
  action->deleteLater();
}

void MainWindowQt::insertToolbarSpace(int index) {
  if (index < 0 || index > toolbarItemCount()) return;
  QAction* before = index < toolbarItemCount() ? items_[index].action : nullptr;
  items_.insert(items_.begin() + index, Item{addSpacer(false, before), true});
}

void MainWindowQt::selectSegment(int segment) {
  if (segment < 0 || segment > 2) return;
  segments_[segment]->setChecked(true);
}

int MainWindowQt::selectedSegment() { return segmentGroup_ ? segmentGroup_->checkedId() : -1; }

void MainWindowQt::setSegmentImage(int segment, const std::string& image) {
  if (segment >= 0 && segment <= 2 && segments_[segment]) segments_[segment]->setIcon(toolbarIcon(image));
}

void MainWindowQt::setSegmentEnabled(int segment, bool enabled) {
  if (segment >= 0 && segment <= 2 && segments_[segment]) segments_[segment]->setEnabled(enabled);
}

void MainWindowQt::setCardEnabled(bool enabled) {
  if (card_) card_->setEnabled(enabled);
}

void MainWindowQt::selectTab(const std::string& identifier) {
  if (tabPane_) tabPane_->selectTabViewItemWithIdentifier(identifier);
}

std::string MainWindowQt::selectedTab() { return tabPane_ ? tabPane_->selectedIdentifier() : std::string(); }

void MainWindowQt::setPlayerContextMenu(bool shown) {
  // The channel menu of the player view comes with the application's menus; without it the
  // view offers none.
  if (player_) player_->setContextMenuPolicy(shown ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void MainWindowQt::showCardWindow(double horizontalDelta) {
  if (!cardWindow_)
    cardWindow_ = makeCardSelectWindowController(
        [this](const MediaContentRef& content) {
          if (controller_) controller_->play(std::make_shared<RecSource>(content), true);
        },
        [this](ChannelRef channel) {
          if (controller_) controller_->selectChannel(std::move(channel), true);
        });
  if (cardWindow_) cardWindow_->show(horizontalDelta);
}

void MainWindowQt::showEpgWindow() {
  if (!epgWindow_)
    epgWindow_ = makeEPGWindowController(this, [this](ChannelRef channel) {
      if (controller_) controller_->selectChannel(std::move(channel), true);
    });
  if (epgWindow_) epgWindow_->showWindow();
}

bool MainWindowQt::cursorPosition(double* x, double* y) {
  const QPoint p = QCursor::pos();
  *x = p.x();
  *y = p.y();
  return true;
}

void MainWindowQt::setCursorHidden(bool hidden) {
  if (hidden) {
    setCursor(Qt::BlankCursor);
  } else {
    unsetCursor();
  }
}

void MainWindowQt::toggleFullScreen() {
  if (QMainWindow::isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void MainWindowQt::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool full = QMainWindow::isFullScreen();
  if (full == wasFullScreen_) return;
  wasFullScreen_ = full;
  // In full screen the toolbar hides, and the player fills the screen.
  toolbar_->setVisible(!full);
  // The OSD's fade-out drops its holds and hides the cursor in full screen.
  if (full)
    FadeoutManager::sharedInstance().windowWillEnterFullScreen();
  else
    FadeoutManager::sharedInstance().windowDidExitFullScreen();
  if (!controller_) return;
  if (full) {
    controller_->windowWillEnterFullScreen();
  } else {
    controller_->windowDidExitFullScreen();
  }
}

void MainWindowQt::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!controller_ || QMainWindow::isFullScreen()) return;
  controller_->windowDidResize();
  // Qt keeps no content aspect: the frame is set right once the resize has settled.
  if (!framePending_) {
    framePending_ = true;
    QTimer::singleShot(0, this, [this] { applyDeferredFrame(); });
  }
}

void MainWindowQt::applyDeferredFrame() {
  framePending_ = false;
  if (!controller_ || QMainWindow::isFullScreen()) return;
  const QRect g = geometry();
  const Size answer = controller_->windowWillResize(Size{double(g.width()), double(g.height())});
  if (answer.width != g.width() || answer.height != g.height()) resize(int(answer.width), int(answer.height));
  controller_->resize();
}

}  // namespace mirsk
