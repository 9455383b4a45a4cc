/*
 * Builds and drives a guide window with two faces: a grid of channels by hours, and the paged
 * results of a search. Menus, buttons and notifications lead mainly to updateEPG(), which refills
 * the grid, header and scales through services_, or to startSearch(), which hands an operation to
 * a runner. The finished search comes back as a notification, is queued to the main thread and
 * checked against operation_ before its hits become pages. build() has to run before observe(),
 * since the handlers use the widgets it makes.
 */
#include "tv-app/ui/epg/epg_window_controller.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/canvas_qt.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/reservation_windows.h"
#include "tv-app/shell/viewer_panes.h"
#include "tv-app/ui/epg/epg_grid_views.h"
#include "tv-app/ui/epg/epg_item_info.h"
#include "tv-app/ui/epg/epg_item_manager.h"
#include "tv-app/ui/epg/epg_window_logic.h"

namespace mirsk {

namespace {

// The window's layout (points): the filter bar, the header row, the hour scales' width, margins.
constexpr int kMargin = 10;
constexpr int kFilterHeight = 60;
constexpr int kHeaderHeight = 35;
constexpr int kScaleWidth = 48;
constexpr int kButtonWidth = 170;
constexpr int kButtonHeight = 36;

QString tr(const char* key) { return QString::fromStdString(localizedString(key)); }

}  // namespace

// The top-level: half-transparent black, reporting mouse-ups that reach it to the controller.
class EPGWindow : public QWidget {
 public:
  // Qt::Window keeps this a top-level window although it has a parent; the translucent attribute
  // below is what lets the alpha of the painted black reach the screen.
  explicit EPGWindow(EPGWindowController& owner, QWidget* parent)
      : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), owner_(owner) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("EPGWindowController"));
    setWindowRole(QStringLiteral("EPGWindowController"));
    setWindowTitle(QString::fromStdString(localizedString("TAB_EPG")));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    quarn::ui::PainterCanvas canvas(painter, width(), height());
    // Copy replaces the pixels instead of blending over them, so the alpha is 0.5 whatever was
    // there before.
    canvas.fill(quarn::ui::Rect{0, 0, static_cast<double>(width()), static_cast<double>(height())},
                quarn::ui::Color::gray(0, 0.5), quarn::ui::Composite::Copy);
  }
  // Gets the releases that no child widget accepted. The point is in window coordinates, the same
  // as the geometry of the window's direct children, which mouseUpInView() compares it with.
  void mouseReleaseEvent(QMouseEvent* event) override { owner_.mouseUpInView(event->position().toPoint()); }
  void resizeEvent(QResizeEvent*) override { owner_.layOutChildren(); }
  // Reached both from the controller's close() and from a close by the window system, so the
  // clean-up hangs here and not in close().
  void closeEvent(QCloseEvent* event) override {
    owner_.windowDidClose();
    event->accept();
  }

 private:
  EPGWindowController& owner_;
};

// Binds the controller to the application's shared objects. The controller tests each of these
// functions before calling it, so a caller that builds its own Services may leave some empty.
EPGWindowController::Services EPGWindowController::defaultServices(std::function<void(ChannelRef)> playChannel) {
  Services s;
  s.checkedChannels = [] { return ChannelList::sharedInstance().checkedChannelListALL(); };
  s.currentChannel = [] { return ChannelList::sharedInstance().currentChannel(); };
  s.channelWithId = [](uint32_t id) { return ChannelList::sharedInstance().channelWithId(id); };
  s.dayList = [](const Channel& c, int64_t day) {
    return EPGItemManager::sharedInstance().epgItemsWithOriginalNetworkId(c.originalNetworkId(), c.serviceId(),
                                                                          static_cast<size_t>(day));
  };
  s.currentItem = [](const Channel& c) { return EPGItemManager::sharedInstance().currentEpgItemWithChannel(c); };
  s.currentDateIndex = [] { return EPGItemManager::sharedInstance().currentDateIndex(); };
  s.setCurrentDateIndex = [](int64_t i) { EPGItemManager::sharedInstance().setCurrentDateIndex(i); };
  s.isRemoteReservation = [] { return Control::sharedInstance().isRemoteReservation(); };
  s.playChannel = std::move(playChannel);
  s.now = [] { return guideNow(); };
  s.visibleChannels = [](int64_t wave) {
    ChannelList& list = ChannelList::sharedInstance();
    // A negative wave stands for all broadcast types, the -1 that the search menus carry; a type
    // without a list gives no channels.
    if (wave < 0) return list.filteredChannelListALL();
    return list.filteredChannelListWithIndex(static_cast<unsigned>(wave)).value_or(ChannelArray{});
  };
  s.storeItems = [] { return EPGItemManager::sharedInstance().epgItems(); };
  s.runSearch = [](std::shared_ptr<EPGSearchOperation> op) {
    // The search runs on a thread of the global queue, which is why its finish has to be brought
    // back to the main thread in observe().
    EPGSearchOperation::enqueue(op, quarn::DispatchQueue::global());
  };
  s.settingWindow = []() -> SettingWindowController* {
    AppDelegate* app = AppDelegate::current();
    // Without an application delegate there is no settings window, and the callers then skip their
    // work on it.
    return app ? app->settingWindowController() : nullptr;
  };
  return s;
}

EPGWindowController::EPGWindowController(Services services, QWidget* mainWindow) : services_(std::move(services)) {
  build(mainWindow);
  observe();
}

EPGWindowController::~EPGWindowController() {
  *alive_ = false;
  // The handlers capture the controller, so they are taken out before anything is destroyed. Work
  // they have already queued is not withdrawn by this; it looks at alive_ when it runs and does
  // nothing.
  for (uint64_t id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
  // The widgets are destroyed here, while the other members still exist, because the window refers
  // to the controller and the widgets' callbacks capture it.
  window_.reset();
}

QWidget* EPGWindowController::window() const { return window_.get(); }

// Makes the widgets that last as long as the window and connects them. Their fields are plain
// pointers: the Qt parents own them, and the window owns the parents. Each connection has the
// window as its context, so it ends with the window.
void EPGWindowController::build(QWidget* mainWindow) {
  // The main window is the transient parent, so the guide stays above it.
  window_ = std::make_unique<EPGWindow>(*this, mainWindow);
  QWidget* w = window_.get();

  waveButton_ = new QPushButton(tr("BroadcastType"), w);
  waveButton_->setObjectName(QStringLiteral("rateBroadcastWaveButton"));
  waveMenu_ = new QMenu(tr("BroadcastType"), w);
  const char* const waves[] = {"TR", "BS", "CS"};
  for (int tag = 0; tag < 3; ++tag) {
    QAction* a = waveMenu_->addAction(tr(waves[tag]));
    // The tag is the position in waves (0 to 2). The search's wave menu below uses the same
    // numbers, with -1 added for all types.
    a->setData(tag);
    a->setCheckable(true);
    QObject::connect(a, &QAction::triggered, w, [this, tag] { broadcastTypeMenuAction(tag); });
  }
  QObject::connect(waveMenu_, &QMenu::aboutToHide, w, [this] { menuDidClose(); });
  QObject::connect(waveButton_, &QPushButton::clicked, w, [this] { popUp(waveButton_, waveMenu_); });

  dateButton_ = new QPushButton(w);
  dateButton_->setObjectName(QStringLiteral("rateDateButton"));
  // dateMenu_ is read at the click and not captured, because updateRateDateButtonWithDate()
  // replaces the menu.
  QObject::connect(dateButton_, &QPushButton::clicked, w, [this] { popUp(dateButton_, dateMenu_); });

  upDownView_ = new QWidget(w);
  upDownView_->setObjectName(QStringLiteral("upDownView"));
  auto* up = new QPushButton(QStringLiteral("+"), upDownView_);
  up->setObjectName(QStringLiteral("scaleUpButton"));
  up->setGeometry(0, 0, 40, kButtonHeight);
  auto* down = new QPushButton(QStringLiteral("-"), upDownView_);
  down->setObjectName(QStringLiteral("scaleDownButton"));
  down->setGeometry(44, 0, 40, kButtonHeight);
  QObject::connect(up, &QPushButton::clicked, w, [this] { scaleUp(); });
  QObject::connect(down, &QPushButton::clicked, w, [this] { scaleDown(); });

  topLeftView_ = new CornerRoundView(w);
  topLeftView_->setTopLeft(true);
  topRightView_ = new CornerRoundView(w);
  topRightView_->setTopRight(true);

  gridScroll_ = new QScrollArea(w);
  gridScroll_->setObjectName(QStringLiteral("epgScrollView"));
  gridScroll_->setFrameShape(QFrame::NoFrame);
  // The document keeps its own size, which updateEPG() works out from the channels and the tile
  // height.
  gridScroll_->setWidgetResizable(false);
  // Like overlay scrollers, the bars take no room: the grid scrolls by wheel, drag and keys.
  gridScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  gridScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  gridScroll_->viewport()->setAutoFillBackground(false);
  gridScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  epgView_ = new EPGView;
  epgView_->setObjectName(QStringLiteral("epgView"));
  // Needed before the end of build(), where reloadScales() reads the tile height to size the hour
  // rows.
  epgView_->setTileHeight(heightPerhour(0));
  epgView_->setScrollArea(gridScroll_);
  epgView_->openReservation = [](const ReservationItemRef& r) { runReservationWindow(r); };
  epgView_->openPopover = [this](const EPGItemRef& item, int tab, const QRect& anchor) -> QWidget* {
    return showEpgItemInfoPopover(item, tab, epgView_, anchor);
  };
  gridScroll_->setWidget(epgView_);
  // The scroll area makes its document fill its background: the grid draws its own pixels only.
  epgView_->setAutoFillBackground(false);

  // Makes a scroll view that follows the grid in one direction only: the hour scales vertically,
  // the header row horizontally.
  auto scroller = [&](bool vertical) {
    auto* s = new TimeScrollView(w);
    s->setWidgetResizable(false);
    s->viewport()->setAutoFillBackground(false);
    s->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    s->setSynchronizeVertical(vertical);
    s->setSynchronizeHorizontal(!vertical);
    return s;
  };
  leftScroll_ = scroller(true);
  rightScroll_ = scroller(true);
  headerScroll_ = scroller(false);
  leftScale_ = new QWidget;
  rightScale_ = new QWidget;
  serviceRow_ = new QWidget;
  serviceRow_->setObjectName(QStringLiteral("serviceTableView"));
  leftScroll_->setWidget(leftScale_);
  rightScroll_->setWidget(rightScale_);
  headerScroll_->setWidget(serviceRow_);
  // This has to come after setWidget(), which turns the background fill on.
  for (QWidget* document : {leftScale_, rightScale_, serviceRow_}) document->setAutoFillBackground(false);
  for (int row = 0; row < 24; ++row) {
    auto* l = new TimeLineView(leftScale_);
    // The hour is not wrapped at midnight: row 0 gets kEpgFirstHour and row 23 gets kEpgFirstHour
    // + 23.
    l->setHour(static_cast<uint64_t>(row + kEpgFirstHour));
    l->setLeftSide(true);
    leftCells_.push_back(l);
    auto* r = new TimeLineView(rightScale_);
    r->setHour(static_cast<uint64_t>(row + kEpgFirstHour));
    r->setLeftSide(false);
    rightCells_.push_back(r);
  }
  leftScroll_->setSynchronizedScrollView(gridScroll_);
  rightScroll_->setSynchronizedScrollView(gridScroll_);
  headerScroll_->setSynchronizedScrollView(gridScroll_);

  // The grid's genre search and the results face.
  auto menuOf = [this, w](const char* title, bool withAll, const char* allKey, std::function<void(int64_t)> action) {
    // Returns the menu together with the function that adds a tagged entry, so the caller can go
    // on filling it. That function captures by value, as it is used after this lambda has
    // returned.
    auto* menu = new QMenu(tr(title), w);
    auto add = [menu, w, action](const QString& text, int64_t tag) {
      QAction* a = menu->addAction(text);
      a->setData(static_cast<qlonglong>(tag));
      a->setCheckable(true);
      QObject::connect(a, &QAction::triggered, w, [action, tag] { action(tag); });
      return a;
    };
    // The entry for "all" has the tag -1 and starts checked, so markedTag() answers -1 until
    // something else is chosen.
    if (withAll) add(tr(allKey), -1)->setChecked(true);
    return std::make_pair(menu, add);
  };
  auto addGenres = [](auto& add) {
    // The tags are the genre numbers handed to the search; 12 to 14 have no entry, and a genre
    // without a name would show an empty text.
    for (int64_t g : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15})
      add(QString::fromStdString(mainGenreString(static_cast<unsigned>(g)).value_or("")), g);
  };
  {
    auto [menu, add] = menuOf("GenreSearch", true, "GenreSearch", [this](int64_t tag) { genreSearchMenuAction(tag); });
    addGenres(add);
    menu->addSeparator();
    // No tag: the item is no genre.
    QAction* colours = menu->addAction(tr("ShowGenreColor"));
    colours->setObjectName(QStringLiteral("ShowGenreColor"));
    QObject::connect(colours, &QAction::triggered, w, [this] { showGenreColorSetting(); });
    genreMenu_ = menu;
  }
  {
    auto [menu, add] = menuOf("AllBroadcastType", true, "AllBroadcastType",
                              [this](int64_t tag) { searchBroadcastWaveMenuAction(tag); });
    const char* const waves[] = {"TR", "BS", "CS"};
    for (int64_t tag = 0; tag < 3; ++tag) add(tr(waves[tag]), tag);
    searchWaveMenu_ = menu;
  }
  {
    auto [menu, add] = menuOf("AllGenre", true, "AllGenre", [this](int64_t tag) { searchGenreMenuAction(tag); });
    addGenres(add);
    searchGenreMenu_ = menu;
  }
  // The date menu is missing here because it is made anew each time and connects itself; the
  // grid's wave menu was connected above.
  for (QMenu* m : {genreMenu_, searchWaveMenu_, searchGenreMenu_})
    QObject::connect(m, &QMenu::aboutToHide, w, [this] { menuDidClose(); });
  // The menu pointer is captured by value, so the three menus have to exist before their buttons
  // are made.
  auto popupButton = [this, w](const char* name, const char* title, QMenu* menu) {
    auto* b = new QPushButton(tr(title), w);
    b->setObjectName(QString::fromLatin1(name));
    QObject::connect(b, &QPushButton::clicked, w, [this, b, menu] { popUp(b, menu); });
    return b;
  };
  rateGenreButton_ = popupButton("rateGenreButton", "GenreSearch", genreMenu_);
  searchWaveButton_ = popupButton("searchBroadcastWaveButton", "AllBroadcastType", searchWaveMenu_);
  searchGenreButton_ = popupButton("searchGenreButton", "AllGenre", searchGenreMenu_);
  searchField_ = new QLineEdit(w);
  searchField_->setObjectName(QStringLiteral("searchField"));
  QObject::connect(searchField_, &QLineEdit::returnPressed, w, [this] { searchEPG(); });
  backToEPGButton_ = new QPushButton(tr("BackToEPG"), w);
  backToEPGButton_->setObjectName(QStringLiteral("backToEPGButton"));
  QObject::connect(backToEPGButton_, &QPushButton::clicked, w, [this] { backToEPG(); });
  countLabel_ = new QLabel(w);
  countLabel_->setObjectName(QStringLiteral("countLabel"));
  countLabel_->setStyleSheet(QStringLiteral("color: white;"));
  updatingLabel_ = new QLabel(w);
  updatingLabel_->setObjectName(QStringLiteral("epgUpdatingLabel"));
  updatingLabel_->setAlignment(Qt::AlignCenter);
  updatingLabel_->setStyleSheet(QStringLiteral("color: white; background-color: rgba(0, 0, 0, 180); padding: 12px;"));
  updatingLabel_->hide();

  resultsScroll_ = new QScrollArea(w);
  resultsScroll_->setObjectName(QStringLiteral("collectionScrollView"));
  resultsScroll_->setFrameShape(QFrame::NoFrame);
  resultsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  resultsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  resultsScroll_->viewport()->setAutoFillBackground(false);
  resultsScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  collectionView_ = new EPGCollectionView;
  collectionView_->setObjectName(QStringLiteral("collectionView"));
  collectionView_->openReservation = [](const ReservationItemRef& r) { runReservationWindow(r); };
  collectionView_->openPopover = [this](const EPGItemRef& item, int tab, const QRect& anchor) -> QWidget* {
    return showEpgItemInfoPopover(item, tab, collectionView_, anchor);
  };
  resultsScroll_->setWidget(collectionView_);
  // As with the grid, only after setWidget(), which would otherwise turn the fill on again.
  collectionView_->setAutoFillBackground(false);
  // A child of the scroll area and not of the scrolled document: the page bar stays in place while
  // the cards move, and it disappears with the results face.
  showPageView_ = new QWidget(resultsScroll_);
  showPageView_->setObjectName(QStringLiteral("showPageView"));
  showPageView_->resize(220, 40);
  previousButton_ = new QPushButton(QStringLiteral("<"), showPageView_);
  previousButton_->setObjectName(QStringLiteral("showThePreviousPageButton"));
  previousButton_->setGeometry(0, 2, 50, 36);
  pageLabel_ = new QLabel(showPageView_);
  pageLabel_->setObjectName(QStringLiteral("pageLabel"));
  pageLabel_->setAlignment(Qt::AlignCenter);
  pageLabel_->setStyleSheet(QStringLiteral("color: white;"));
  pageLabel_->setGeometry(50, 2, 120, 36);
  nextButton_ = new QPushButton(QStringLiteral(">"), showPageView_);
  nextButton_->setObjectName(QStringLiteral("showTheNextPageButton"));
  nextButton_->setGeometry(170, 2, 50, 36);
  QObject::connect(previousButton_, &QPushButton::clicked, w, [this] { showThePreviousPage(); });
  QObject::connect(nextButton_, &QPushButton::clicked, w, [this] { showTheNextPage(); });
  showPageView_->hide();

  // showFace() shows one of these lists and hides the other. The search field and the count label
  // are in neither, so they stay visible on both faces.
  gridFace_ = {waveButton_, dateButton_, rateGenreButton_, upDownView_, topLeftView_, topRightView_,
               gridScroll_, leftScroll_, rightScroll_, headerScroll_};
  resultsFace_ = {backToEPGButton_, searchWaveButton_, searchGenreButton_, resultsScroll_};
  showFace(0);

  // Makes the first date menu, which the date button needs before it can be clicked.
  updateRateDateButtonWithDate(0);
  reloadScales();
}

void EPGWindowController::observe() {
  auto& center = quarn::NotificationCenter::default_center();
  // The queued closures hold a weak reference, so they neither keep the flag alive nor touch the
  // controller before they have checked it.
  std::weak_ptr<bool> alive = alive_;
  // Later on the main thread, while the controller lives.
  auto later = [this, alive](std::function<void()> work) {
    // The posting thread only queues the work; nothing of the controller is used there. The flag
    // is checked when the work runs, since the controller may have gone in the meantime.
    return [this, alive, work](const quarn::Notification&) {
      QMetaObject::invokeMethod(qApp, [alive, work] {
        if (auto a = alive.lock(); a && *a) work();
      }, Qt::QueuedConnection);
    };
  };
  observers_.push_back(center.add_observer(kProgramUpdateWithServiceIdNotification, nullptr,
                                           later([this] { epgView_->reloadData(); })));
  observers_.push_back(center.add_observer(kEpgItemDidReloadNotification, nullptr, later([this] { updateEPG(); })));
  observers_.push_back(center.add_observer(kEpgTableVeiewReloadNotification, nullptr, later([this] { updateEPG(); })));
  // From the search's thread: later on the main thread, for the operation that posted it.
  observers_.push_back(center.add_observer(
      kEPGSearchOperationDidFinishNotification, nullptr, [this, alive](const quarn::Notification& n) {
        // Only the sender's address and one flag travel to the main thread. The address is
        // compared there and not followed, so it does not matter whether that operation still
        // exists.
        const void* op = n.sender;
        const bool hasResults = n.user_info.find("results") != nullptr;
        QMetaObject::invokeMethod(qApp, [this, alive, op, hasResults] {
          if (auto a = alive.lock(); a && *a) epgSearchOperationDidFinish(op, hasResults);
        }, Qt::QueuedConnection);
      }));
  // The tuner's guide collection (the receiver model's thread): its progress over the grid.
  observers_.push_back(center.add_observer(
      "EpgProgressNotification", nullptr, [this, alive](const quarn::Notification& n) {
        // The user info is copied, because the notification is passed by reference and the queued
        // work runs after this handler has returned.
        const quarn::Value info = n.user_info;
        QMetaObject::invokeMethod(qApp, [this, alive, info] {
          if (auto a = alive.lock(); a && *a) epgProgressed(info);
        }, Qt::QueuedConnection);
      }));
  // Posted on the main thread: redraw at once.
  observers_.push_back(center.add_observer(kReservationItemDidReloadNotification, nullptr,
                                           [this](const quarn::Notification&) {
                                             // Runs inside the post without looking at alive_; the
                                             // removal of the observers in the destructor is what
                                             // ends it.
                                             epgView_->reloadData();
                                             collectionView_->reloadData();
                                           }));
}

// Places the children by hand from the window's size. The widgets of both faces are placed
// whichever is showing, so switching faces needs no new layout.
void EPGWindowController::layOutChildren() {
  const int W = window_->width(), H = window_->height();
  waveButton_->setGeometry(kMargin + kScaleWidth, 12, kButtonWidth, kButtonHeight);
  dateButton_->setGeometry(kMargin + kScaleWidth + kButtonWidth + 10, 12, kButtonWidth, kButtonHeight);
  upDownView_->setGeometry(W - kMargin - kScaleWidth - 84, 12, 84, kButtonHeight);
  rateGenreButton_->setGeometry(kMargin + kScaleWidth + 2 * (kButtonWidth + 10), 12, kButtonWidth, kButtonHeight);
  // The results face uses the same three places as the grid's buttons: back over wave, search wave
  // over date, search genre over genre. Only one set is visible at a time.
  backToEPGButton_->setGeometry(kMargin + kScaleWidth, 12, kButtonWidth, kButtonHeight);
  searchWaveButton_->setGeometry(kMargin + kScaleWidth + kButtonWidth + 10, 12, kButtonWidth, kButtonHeight);
  searchGenreButton_->setGeometry(kMargin + kScaleWidth + 2 * (kButtonWidth + 10), 12, kButtonWidth, kButtonHeight);
  // Counted from the right edge, leaving room for the zoom buttons: with W = 1920 the field starts
  // at 1548 and the count label at 1378.
  searchField_->setGeometry(W - kMargin - kScaleWidth - 84 - 10 - 220, 12, 220, kButtonHeight);
  countLabel_->setGeometry(W - kMargin - kScaleWidth - 84 - 10 - 220 - 10 - 160, 12, 160, kButtonHeight);
  updatingLabel_->adjustSize();
  updatingLabel_->move((W - updatingLabel_->width()) / 2, (H - updatingLabel_->height()) / 2);
  // The lower bound of 0 keeps a very small window from giving negative sizes.
  resultsScroll_->setGeometry(kMargin + kScaleWidth, kFilterHeight + kMargin, std::max(0, W - 2 * (kMargin + kScaleWidth)),
                              std::max(0, H - kFilterHeight - 2 * kMargin));
  const int top = kFilterHeight + kMargin;
  const int gridTop = top + kHeaderHeight;
  const int gridLeft = kMargin + kScaleWidth;
  const int gridWidth = std::max(0, W - 2 * (kMargin + kScaleWidth));
  // With H = 1080 the grid starts at 60 + 10 + 35 = 105 and is 965 high, which leaves the margin
  // of 10 at the bottom.
  const int gridHeight = std::max(0, H - gridTop - kMargin);
  topLeftView_->setGeometry(kMargin, top, kScaleWidth, kHeaderHeight);
  topRightView_->setGeometry(W - kMargin - kScaleWidth, top, kScaleWidth, kHeaderHeight);
  headerScroll_->setGeometry(gridLeft, top, gridWidth, kHeaderHeight);
  gridScroll_->setGeometry(gridLeft, gridTop, gridWidth, gridHeight);
  // The scales have the same top and height as the grid, so equal vertical scroll positions show
  // the same hours side by side.
  leftScroll_->setGeometry(kMargin, gridTop, kScaleWidth, gridHeight);
  rightScroll_->setGeometry(W - kMargin - kScaleWidth, gridTop, kScaleWidth, gridHeight);
}

// Sizes the hour rows from the grid's tile height, so it has to run after each change of that
// height; updateEPG() does this for zoom().
void EPGWindowController::reloadScales() {
  const double h = epgView_->tileHeight();
  const int rowHeight = static_cast<int>(std::lround(h));
  leftScale_->resize(kScaleWidth, 24 * rowHeight);
  rightScale_->resize(kScaleWidth, 24 * rowHeight);
  for (int row = 0; row < 24; ++row) {
    leftCells_[row]->setGeometry(0, row * rowHeight, kScaleWidth, rowHeight);
    rightCells_[row]->setGeometry(0, row * rowHeight, kScaleWidth, rowHeight);
  }
  // The documents have just changed size, so their scroll positions are matched to the grid again.
  leftScroll_->synchronizedViewContentBoundsDidChange();
  rightScroll_->synchronizedViewContentBoundsDidChange();
}

std::vector<std::string> EPGWindowController::headerColumnIdentifiers() const { return columnIds_; }

// Brings grid, header and scales in line with the checked channels and the chosen day. It is the
// common path for a new day, a zoom, reloaded programmes and the showing of the window, and it
// reads its data afresh from the services on each call.
void EPGWindowController::updateEPG() {
  const ChannelArray channels = services_.checkedChannels ? services_.checkedChannels() : ChannelArray{};
  const double w = epgView_->tileWidth(), h = epgView_->tileHeight();
  const int n = static_cast<int>(channels.size());
  // One tile width for each channel and 24 tile heights for the day. Without channels the grid is
  // 0 wide.
  epgView_->resize(static_cast<int>(n * w), static_cast<int>(std::lround(24 * h)));
  // The header's cells are made again only when the set of channels changed.
  const std::vector<std::string> wanted = epgColumnIdentifiers(channels);
  if (epgColumnsNeedRebuild(columnIds_, wanted) || serviceCells_.size() != wanted.size()) {
    for (auto it = serviceCells_.rbegin(); it != serviceCells_.rend(); ++it) delete *it;
    serviceCells_.clear();
    for (int c = 0; c < n; ++c) {
      auto* cell = new ServiceView(serviceRow_);
      cell->clicked = [this](ServiceView* v) { serviceTableViewAction(v); };
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      cell->show();
      serviceCells_.push_back(cell);
    }
    columnIds_ = wanted;
  }
  serviceRow_->resize(static_cast<int>(n * w), kHeaderHeight);
  for (size_t c = 0; c < serviceCells_.size(); ++c) {
    // The identifiers are channel ids as decimal text, and std::stoul throws on anything else. The
    // channel is looked up on each update, so cells that were kept still get the present channel
    // object.
    const uint32_t id = static_cast<uint32_t>(std::stoul(columnIds_[c]));
    serviceCells_[c]->setChannel(services_.channelWithId ? services_.channelWithId(id) : nullptr);
    serviceCells_[c]->setGeometry(static_cast<int>(c * w), 0, static_cast<int>(w), kHeaderHeight);
  }
  const int64_t day = services_.currentDateIndex ? services_.currentDateIndex() : 0;
  std::vector<EPGDayList> columns;
  columns.reserve(channels.size());
  for (const ChannelRef& c : channels) {
    // A missing channel or day list becomes an empty column instead of being skipped, which keeps
    // the column numbers in step with the header.
    EPGDayListRef list = c && services_.dayList ? services_.dayList(*c, day) : nullptr;
    columns.push_back(list ? *list : EPGDayList{});
  }
  epgView_->setDataSource(std::move(columns));
  epgView_->reloadData();
  reloadScales();
  // The header row was resized and may have new cells, so it is moved to the grid's horizontal
  // position again.
  headerScroll_->synchronizedViewContentBoundsDidChange();
}

// Moves the grid to the current channel and time. It sets positions in pixels of the present tile
// size, so updateEPG() has to have sized the grid before.
void EPGWindowController::scrollEPGToCurrent() {
  const ChannelArray channels = services_.checkedChannels ? services_.checkedChannels() : ChannelArray{};
  const ChannelRef current = services_.currentChannel ? services_.currentChannel() : nullptr;
  std::optional<double> onAir;
  if (current && services_.currentItem) {
    // Stays empty without a current channel, a programme on air or a start time; the target is
    // then worked out without it.
    if (EPGItemRef item = services_.currentItem(*current); item && item->startTime()) onAir = item->startTime()->seconds;
  }
  const double now = services_.now ? services_.now() : guideNow();
  const EpgScrollTarget target = epgScrollTarget(channels, current, onAir, now);
  // A scroll bar limits the value to its range, so a target is cut short while the scroll area
  // does not have its final size.
  gridScroll_->horizontalScrollBar()->setValue(static_cast<int>(target.column * epgView_->tileWidth()));
  gridScroll_->verticalScrollBar()->setValue(
      static_cast<int>(std::lround(epgScrollYForTime(target.time, epgView_->tileHeight()))));
}

void EPGWindowController::updateRateDateButtonWithDate(int64_t day) {
  const double now = services_.now ? services_.now() : guideNow();
  dateButton_->setText(QString::fromStdString(cardDateString(day, now)));
  // The old menu goes with its entries and their connections. For that reason this must not be
  // called from one of the menu's own entries; dateMenuAction() only moves the check mark.
  delete dateMenu_;
  dateMenu_ = new QMenu(tr("Date"), window_.get());
  for (int64_t i = 0; i < kGuideDayCount; ++i) {
    QAction* a = dateMenu_->addAction(QString::fromStdString(cardDateString(i, now)));
    a->setData(static_cast<qlonglong>(i));
    a->setCheckable(true);
    // The labels are worked out from the present time, so they are made again whenever the window
    // is shown; day 0 is today.
    a->setChecked(i == day);
    QObject::connect(a, &QAction::triggered, window_.get(), [this, i] { dateMenuAction(i); });
  }
  QObject::connect(dateMenu_, &QMenu::aboutToHide, window_.get(), [this] { menuDidClose(); });
}

void EPGWindowController::dateMenuAction(int64_t tag) {
  // The day is stored first because updateEPG() reads it back through currentDateIndex.
  if (services_.setCurrentDateIndex) services_.setCurrentDateIndex(tag);
  updateEPG();
  // Only today has a current programme to scroll to; the other days keep the scroll position.
  if (tag == 0) scrollEPGToCurrent();
  // A click toggles a checkable entry, so choosing the marked one again would clear it. Setting
  // all the marks here leaves exactly the chosen one checked.
  for (QAction* a : dateMenu_->actions()) a->setChecked(a->data().toLongLong() == tag);
  for (QAction* a : dateMenu_->actions()) {
    if (a->data().toLongLong() == tag) dateButton_->setText(a->text());
  }
}

void EPGWindowController::broadcastTypeMenuAction(int64_t tag) {
  const ChannelArray channels = services_.checkedChannels ? services_.checkedChannels() : ChannelArray{};
  const size_t column = epgWaveColumn(channels, tag);
  // Animated to the column; the vertical position stays and the header follows the grid.
  QScrollBar* bar = gridScroll_->horizontalScrollBar();
  // A jump still running is stopped first, or two animations would set the same scroll bar by
  // turns.
  if (waveJump_) waveJump_->stop();
  auto* jump = new QPropertyAnimation(bar, "value", window_.get());
  jump->setDuration(kWaveJumpMilliseconds);
  jump->setStartValue(bar->value());
  // The target is the column's left edge in pixels at the present tile width.
  jump->setEndValue(static_cast<int>(column * epgView_->tileWidth()));
  waveJump_ = jump;
  jump->start(QAbstractAnimation::DeleteWhenStopped);
}

// Changes the height of an hour and then corrects the scroll position for the new height. The old
// height, offset and viewport are read first, because updateEPG() resizes the grid.
void EPGWindowController::zoom(bool up) {
  const double d0 = epgView_->height();
  const int y = gridScroll_->verticalScrollBar()->value();
  const double v = gridScroll_->viewport()->height();
  // The new height is worked out from the old scale, so epgScale_ may change only after this line.
  epgView_->setTileHeight(up ? upHeight(epgScale_) : downHeight(epgScale_));
  epgScale_ = up ? upScale(epgScale_) : downScale(epgScale_);
  updateEPG();
  // The height is read again after updateEPG() so that the offset is worked out from the size the
  // grid really has.
  const double d1 = epgView_->height();
  gridScroll_->verticalScrollBar()->setValue(static_cast<int>(std::lround(epgZoomedOffset(y, v, d0, d1))));
  upDownView_->hide();
  upDownView_->show();
}

void EPGWindowController::scaleUp() { zoom(true); }
void EPGWindowController::scaleDown() { zoom(false); }

void EPGWindowController::popUp(QPushButton* button, QMenu* menu) {
  // The first checked entry is handed to popup(), which places the menu so that this entry lies at
  // the given point; without one the menu's top left corner goes there.
  QAction* marked = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isChecked()) {
      marked = a;
      break;
    }
  }
  const QSize size = menu->sizeHint();
  // Centres the menu on the button. The offset is negative for a menu wider than the button: 170
  // against 250 gives -40.
  menu->popup(button->mapToGlobal(QPoint((button->width() - size.width()) / 2, 0)), marked);
}

// Remembered for mouseUpInView(), which passes it on with the time of the click. Both come from
// epgSteadySeconds(), so they can be compared.
void EPGWindowController::menuDidClose() { menuCloseDate_ = epgSteadySeconds(); }

void EPGWindowController::serviceTableViewAction(ServiceView* cell) {
  // With remote reservation a click on a service does nothing, and the guide stays open.
  if (services_.isRemoteReservation && services_.isRemoteReservation()) return;
  if (!cell) return;
  if (services_.playChannel) services_.playChannel(cell->channel());
  close();
}

// A release outside the grid's area may close the guide; the time of the last menu's closing goes
// into the decision as well.
void EPGWindowController::mouseUpInView(const QPoint& point) {
  const bool inside = gridScroll_->geometry().contains(point);
  if (epgClickClosesWindow(inside, menuCloseDate_, epgSteadySeconds())) close();
}

void EPGWindowController::epgProgressed(const quarn::Value& info) {
  auto number = [&info](const char* key) {
    // A missing entry counts as 0, so a report without a state ends the display.
    const quarn::Value* v = info.find(key);
    return v ? v->to_integer() : 0;
  };
  if (number("state") != 1) {
    updatingLabel_->hide();
    updatingWaves_ = 0;
    // -1 makes the first report of the next collection count as a new type, even when its
    // broadcastWave is 0.
    updatingWave_ = -1;
    return;
  }
  // The share of the collection, as the settings pane's guide update counts it: each new
  // broadcast type reported is one of three.
  if (number("broadcastWave") != updatingWave_) {
    updatingWave_ = number("broadcastWave");
    ++updatingWaves_;
  }
  const int64_t total = number("total");
  // A total of 0 counts as no progress, which avoids dividing by it.
  const double within = total > 0 ? double(number("count")) / double(total) : 0.0;
  // On the second type with 30 of 60 done this is (1 + 0.5) / 3, so 50 percent. The clamp holds
  // the value at 100 should a fourth change of type be reported.
  const int percent = static_cast<int>(std::lround(std::clamp((double(updatingWaves_ - 1) + within) / 3.0, 0.0, 1.0) * 100));
  QString text = tr("EpgUpdating");
  // The text is a printf-style format filled in by hand: "%d%%" becomes "50%%" and then "50%".
  text.replace(QStringLiteral("%d"), QString::number(percent)).replace(QStringLiteral("%%"), QStringLiteral("%"));
  updatingLabel_->setText(text);
  updatingLabel_->adjustSize();
  const int W = window_->width(), H = window_->height();
  // The label's width changes with its text, so it is centred again on each report and not only
  // when the window is resized.
  updatingLabel_->move((W - updatingLabel_->width()) / 2, (H - updatingLabel_->height()) / 2);
  updatingLabel_->show();
  updatingLabel_->raise();
}

// Opens the guide on today, scrolled to the current programme. The day is reset before
// updateEPG(), which reads it.
void EPGWindowController::showWindow() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) window_->setGeometry(screen->geometry());
  if (services_.setCurrentDateIndex) services_.setCurrentDateIndex(0);
  // Called directly because a hidden window gets its resize event only when it is shown, and the
  // scrolling below needs sizes now.
  layOutChildren();
  updateEPG();
  scrollEPGToCurrent();
  updateRateDateButtonWithDate(0);
  // Set before show(), so that a close from then on is reported by windowDidClose().
  shown_ = true;
  window_->show();
  window_->raise();
  window_->activateWindow();
  // The scroll position is kept by the scroll area once it has its size.
  scrollEPGToCurrent();
}

void EPGWindowController::close() {
  // Closing a guide that is not open does nothing.
  if (!window_->isVisible() && !shown_) return;
  window_->close();
}

void EPGWindowController::windowDidClose() {
  // shown_ is cleared at once, so a second close event for the same showing does not notify again.
  if (!shown_) return;
  shown_ = false;
  if (SettingWindowController* settings = services_.settingWindow ? services_.settingWindow() : nullptr) {
    // Puts the settings window back on the ordinary level, undoing what showGenreColorSetting()
    // did.
    settings->setWindowLevel(0);
    settings->setHidesOnDeactivate(false);
  }
  notifyWillClose();
}

void EPGWindowController::showGenreColorSetting() {
  SettingWindowController* settings = services_.settingWindow ? services_.settingWindow() : nullptr;
  if (!settings) return;
  // One level above the guide's own, so the settings window is not covered by it. This lasts until
  // the guide closes.
  settings->setWindowLevel(kWindowLevel + 1);
  settings->setHidesOnDeactivate(true);
}

// ---- The search and its result pages ----

int64_t EPGWindowController::markedTag(QMenu* menu, int64_t none) {
  // The first checked entry with a tag decides. The tag must be valid, since an entry without one
  // would read as 0, which is a real tag.
  for (QAction* a : menu->actions())
    if (a->isChecked() && a->data().isValid()) return a->data().toLongLong();
  return none;
}

namespace {
// Items without a tag (separators, "ShowGenreColor") are no choice of the menu.
bool hasTag(const QAction* a, int64_t tag) { return a->data().isValid() && a->data().toLongLong() == tag; }
// Makes the choice exclusive by hand, as the menu's entries can be checked independently. With a
// tag that no entry has, all tagged entries end up unchecked.
void markOnly(QMenu* menu, int64_t tag) {
  for (QAction* a : menu->actions())
    if (a->data().isValid()) a->setChecked(hasTag(a, tag));
}
QString textOf(QMenu* menu, int64_t tag) {
  for (QAction* a : menu->actions())
    if (hasTag(a, tag)) return a->text();
  return {};
}
}  // namespace

void EPGWindowController::searchEPG() {
  // On the grid, Return in an empty field does nothing. On the results face it searches again
  // without a word, by type and genre alone.
  if (searchField_->text().isEmpty() && tab_ == 0) return;
  startSearch(markedTag(searchWaveMenu_, -1), markedTag(searchGenreMenu_, -1));
}

void EPGWindowController::searchBroadcastWaveMenuAction(int64_t tag) {
  markOnly(searchWaveMenu_, tag);
  searchWaveButton_->setText(textOf(searchWaveMenu_, tag));
  // The new tag is passed on directly, and the other filter is taken from its menu's mark, so a
  // change of type keeps the genre.
  startSearch(tag, markedTag(searchGenreMenu_, -1));
}

void EPGWindowController::searchGenreMenuAction(int64_t tag) {
  markOnly(searchGenreMenu_, tag);
  searchGenreButton_->setText(textOf(searchGenreMenu_, tag));
  // The counterpart for the genre: the type already marked still applies.
  startSearch(markedTag(searchWaveMenu_, -1), tag);
}

// A genre chosen on the grid starts from all broadcast types, so the results face's menus and
// buttons are set to match before the search. A word in the search field still applies, because
// startSearch() reads it.
void EPGWindowController::genreSearchMenuAction(int64_t tag) {
  searchGenreButton_->setText(textOf(genreMenu_, tag));
  searchWaveButton_->setText(tr("AllBroadcastType"));
  markOnly(searchWaveMenu_, -1);
  markOnly(searchGenreMenu_, tag);
  startSearch(-1, tag);
}

void EPGWindowController::clearResults() {
  allContents_.clear();
  currentPage_ = 0;
  // The view was given a pointer into allContents_, so it has to let go of it when the pages are
  // dropped.
  collectionView_->setContents(nullptr, 1);
  countLabel_->clear();
  showPageView_->hide();
}

void EPGWindowController::showFace(int tab) {
  // 0 is the grid and 1 the results; searchEPG() also reads this to decide about an empty field.
  tab_ = tab;
  for (QWidget* v : gridFace_) v->setVisible(tab == 0);
  for (QWidget* v : resultsFace_) v->setVisible(tab == 1);
}

// Starts a search over the channels of one type (-1 for all) and one genre (-1 for none in
// particular). It replaces a running search, empties the results and switches to their face, where
// the hits appear when the search reports back.
void EPGWindowController::startSearch(int64_t wave, int64_t genre) {
  clearResults();
  const ChannelArray channels = services_.visibleChannels ? services_.visibleChannels(wave) : ChannelArray{};
  // A new queue for every search: the old one's operation is cancelled and its finish is stale.
  if (operation_) operation_->cancel();
  // The counter gives each search its own name: "EPGSearchQueue-" followed by a number that grows
  // by one.
  queueName_ = "EPGSearchQueue-" + std::to_string(++queueCount_);
  const std::vector<EPGItemsRef> store = services_.storeItems ? services_.storeItems() : std::vector<EPGItemsRef>{};
  std::vector<EPGItemsRef> list;
  for (const ChannelRef& c : channels) {
    // Channels and store entries are matched by network and service id together. The list follows
    // the order of the channels, and the search's stable sort keeps that order for programmes that
    // compare equal.
    for (const EPGItemsRef& entry : store) {
      if (!c || !entry || entry->originalNetworkId() != c->originalNetworkId() || entry->serviceId() != c->serviceId())
        continue;
      // Shared events are resolved here, on the main thread, before the search reads them.
      for (size_t d = 0; d < kGuideDayCount; ++d)
        if (EPGDayListRef day = entry->epgItemsAtIndex(d))
          for (const EPGItemRef& item : *day) item->sharedEpgItem();
      list.push_back(entry);
    }
  }
  operation_ = std::make_shared<EPGSearchOperation>(std::move(list));
  // The menus' -1 is turned into kNoGenre before the cast, as a cast of -1 to uint8_t would give
  // 255.
  operation_->setGenre(genre < 0 ? kNoGenre : static_cast<uint8_t>(genre));
  operation_->setSearchWord(searchField_->text().toStdString());
  operation_->setOperationName(queueName_);
  showFace(1);
  // The operation is handed over last: it reads genre and word once at its start, so later changes
  // would have no effect.
  if (services_.runSearch) services_.runSearch(operation_);
}

// Runs on the main thread. It checks that the finish belongs to the current search, cuts the hits
// into pages and queues the showing of the first one.
void EPGWindowController::epgSearchOperationDidFinish(const void* operation, bool hasResults) {
  // Only the current search's finish with results counts; any other empties the view.
  const bool current = operation_ && operation == operation_.get() && !queueName_.empty() &&
                       operation_->operationName() == queueName_ && hasResults;
  // results() returns a copy made under the operation's lock, so the pages are built from data
  // that the search thread cannot change.
  const std::optional<std::vector<EPGSearchHit>> results = current ? operation_->results() : std::nullopt;
  if (!results) {
    clearResults();
    return;
  }
  // The width decides how many cells make a row, so the scroll area has to be laid out by now;
  // startSearch() has already shown its face.
  const size_t columns = epgResultColumns(resultsScroll_->viewport()->width());
  allContents_ = epgResultPages(*results, columns, services_.now ? services_.now() : guideNow());
  const size_t count = results->size();
  std::weak_ptr<bool> alive = alive_;
  QMetaObject::invokeMethod(qApp, [this, alive, count] {
    // This runs in a later turn of the event loop, so the flag is checked again. The count was
    // captured by value because the results are local to the outer call.
    if (auto a = alive.lock(); !a || !*a) return;
    showPage(0);
    countLabel_->setText(QStringLiteral("%1 %2 %3").arg(tr("All")).arg(count).arg(tr("Bangumi")));
  }, Qt::QueuedConnection);
}

void EPGWindowController::showPage(size_t page) {
  currentPage_ = page;
  const size_t columns = epgResultColumns(resultsScroll_->viewport()->width());
  // The view gets a pointer to the page inside allContents_, so those pages must not change while
  // it is shown. A page past the end, as after a search without hits, gives an empty view.
  collectionView_->setContents(page < allContents_.size() ? &allContents_[page] : nullptr, columns);
  updatePageControls();
}

void EPGWindowController::updatePageControls() {
  const size_t pages = allContents_.size();
  // Pages count from 0 inside and from 1 on the label: page 0 of 3 reads "1/3".
  pageLabel_->setText(QStringLiteral("%1/%2").arg(currentPage_ + 1).arg(pages));
  if (pages >= 2) {
    const QRect area = resultsScroll_->geometry();
    // In the scroll area's own coordinates, at the bottom centre: an area of 1804 by 1000 puts the
    // 220 by 40 bar at (792, 960). The row of blanks that epgResultPages() adds when there are
    // several pages leaves room under the last cards.
    showPageView_->move((area.width() - showPageView_->width()) / 2, area.height() - showPageView_->height());
    showPageView_->raise();
    showPageView_->show();
  } else {
    showPageView_->hide();
  }
  previousButton_->setVisible(currentPage_ != 0);
  // Written as a sum because pages is unsigned: with no pages, pages - 1 would wrap round to a
  // huge number.
  nextButton_->setVisible(currentPage_ + 1 < pages);
  // A new page starts at its top left, not where the last one was left.
  resultsScroll_->verticalScrollBar()->setValue(0);
  resultsScroll_->horizontalScrollBar()->setValue(0);
}

void EPGWindowController::showThePreviousPage() {
  // Keeps the unsigned page number from wrapping below 0.
  if (currentPage_ == 0) return;
  showPage(currentPage_ - 1);
}

void EPGWindowController::showTheNextPage() {
  // Stops at the last page, and also when there are no pages.
  if (currentPage_ + 1 >= allContents_.size()) return;
  showPage(currentPage_ + 1);
}

void EPGWindowController::backToEPG() {
  showFace(0);
  // The label belongs to neither face, so showFace() leaves it visible and its text has to be
  // cleared here.
  countLabel_->clear();
}

// The caller owns the controller and with it the window; playChannel is what a click on a service
// in the header calls.
std::unique_ptr<WindowController> makeEPGWindowController(QWidget* mainWindow, std::function<void(ChannelRef)> playChannel) {
  return std::make_unique<EPGWindowController>(EPGWindowController::defaultServices(std::move(playChannel)), mainWindow);
}

}  // namespace mirsk
