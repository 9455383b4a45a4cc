/*
 * Builds a stack of card pages from recordings and channels and turns wheel, button and mouse
 * input into page moves, row scrolling and playback. Data comes in through CardSelectHooks: show()
 * asks them for the lists, makes one TvSystemView per list that is not empty, and each page paints
 * its cards from faces computed in advance. A click runs from HorizontalScrollView to
 * TvSystemView::mouseClicked, which closes the window first and then calls a play or select hook.
 * Paging runs through pageUp or pageDown, a time gate, and apply(), which may reorder the pages
 * before it animates. The pages refer to the window's own hooks_, and all animations use one
 * scheduler.
 */
#include "tv-app/ui/reservations/card_select_window.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/ui/canvas_qt.h"
#include "platform/ui/window_identity.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/number_formatters.h"

namespace mirsk {

namespace {

// Shared by the row's slide and the stack's page move: at 60 steps a second, 0.4 s comes to about
// 24 ticks.
constexpr double kScrollAnimationSeconds = 0.4;
constexpr double kAnimationStep = 1.0 / 60;

// A card drawn through the canvas; mouse events go to the row under it.
class CardWidget : public QWidget {
 public:
  explicit CardWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Owns whatever it needs to paint, as the closures set below capture the card's face by value;
  // while empty, the card paints nothing.
  std::function<void(quarn::ui::Canvas&)> draw;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    quarn::ui::PainterCanvas canvas(painter, width(), height());
    if (draw) draw(canvas);
  }
};

QPixmap buttonImage(const char* name) { return QPixmap(QString::fromStdString(cardImagePath(name))); }

// A flat button showing its image, another while pressed; 64 x 32 without images.
QPushButton* transparentButton(QWidget* parent, const char* normal, const char* pressed) {
  auto* b = new QPushButton(parent);
  b->setFlat(true);
  const QPixmap n = buttonImage(normal), p = buttonImage(pressed);
  const QSize size = n.isNull() ? QSize(64, 32) : n.size();
  b->setFixedSize(size);
  QIcon icon(n);
  if (!p.isNull()) icon.addPixmap(p, QIcon::Active, QIcon::On);
  b->setIcon(icon);
  b->setIconSize(size);
  b->setStyleSheet("QPushButton { border: none; background: transparent; }");
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

// Only empty hooks are replaced, so a caller can supply some and keep the defaults for the rest.
// playRecording and selectChannel get no default here, which is why mouseClicked tests them before
// calling.
void completeCardSelectHooks(CardSelectHooks& h) {
  if (!h.recordings) h.recordings = [] { return MediaContentList::sharedInstance().sortedMediaContents(0, false); };
  if (!h.channels)
    h.channels = [](int64_t type) { return ChannelList::sharedInstance().checkedChannelListWithBroadcastType(type); };
  if (!h.showError) h.showError = [](const std::string& key) { ErrorAlertOnMainThread(key, ""); };
  if (!h.playingRecordingId)
    h.playingRecordingId = [] {
      RecPlayController* play = Control::sharedInstance().playController();
      MediaContentRef content = play ? play->playingContent() : nullptr;
      return content ? content->object_id() : std::string();
    };
  if (!h.currentChannel) h.currentChannel = [] { return ChannelList::sharedInstance().currentChannel(); };
  if (!h.isRecordingChannel)
    h.isRecordingChannel = [](const Channel& c) {
      auto& manager = ReservationItemManager::sharedInstance();
      // With several recordings at once, any one of them on this channel is enough; otherwise only
      // the single current recording is compared.
      if (ProductNameManager::sharedInstance().isMultiRecSupported()) {
        for (const auto& item : manager.recordingReservationItems())
          if (item && item->channel() && item->channel()->isEqual(c)) return true;
        return false;
      }
      const auto item = manager.recordingReservationItem();
      return item && item->channel() && item->channel()->isEqual(c);
    };
  if (!h.currentProgramme)
    h.currentProgramme = [](const Channel& c) { return guideCurrentItemWithOriginalNetworkId(c.originalNetworkId(), c.serviceId()); };
  if (!h.viaTunnel) h.viaTunnel = [] { return Control::sharedInstance().viaTunnel(); };
}

// ---- HorizontalScrollView ----

HorizontalScrollView::HorizontalScrollView(QWidget* parent, VerticalScrollView* vertical)
    : QScrollArea(parent), vertical_(vertical) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setStyleSheet("background: transparent;");
  viewport()->setAutoFillBackground(false);
  TransparentScroller::hideScrollers(this);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (documentViewBoundsDidChange) documentViewBoundsDidChange(value);
  });
}

// Mouse events carry viewport positions, while the card frames are laid out in document
// coordinates, so the scroll offsets are added: x 100 in a row scrolled by 300 is document x 400.
QPointF HorizontalScrollView::documentPoint(const QPointF& p) const {
  return QPointF(p.x() + horizontalScrollBar()->value(), p.y() + verticalScrollBar()->value());
}

// The stack ignores a wheel event with any sideways part, so a delta of (0, 120) pages and leaves
// the row alone, while (30, 120) only lowers the row's offset by 30. Accepting the event keeps it
// from travelling on to the parent, where the stack would handle it a second time.
void HorizontalScrollView::wheelEvent(QWheelEvent* event) {
  const QPoint d = event->angleDelta();
  // Vertical motion over a row pages the stack, and the row scrolls with it as well.
  if (d.y() != 0 && vertical_) vertical_->scrollWheel(d.x(), d.y());
  if (d.x() != 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
  event->accept();
}

void HorizontalScrollView::mousePressEvent(QMouseEvent* event) {
  mouseDownLocation_ = documentPoint(event->position());
  lastDragPoint_ = event->position();
  event->accept();
}

void HorizontalScrollView::mouseMoveEvent(QMouseEvent* event) {
  // Measured between viewport points, since document points shift as the row scrolls. A pointer 10
  // to the right lowers the offset by 10, which moves the cards 10 to the right.
  const double dx = event->position().x() - lastDragPoint_.x();
  lastDragPoint_ = event->position();
  // The cards follow the pointer sideways.
  if (dx != 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(std::lround(dx)));
  event->accept();
}

void HorizontalScrollView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = documentPoint(event->position());
  // Accepted before the callback, because a click may close the window and schedule this view's
  // page for deletion.
  event->accept();
  if (at == mouseDownLocation_ && mouseClicked) mouseClicked(at.x(), at.y());
}

// ---- TvSystemView ----

TvSystemView::TvSystemView(QWidget* parent, VerticalScrollView* vertical, const CardSelectHooks& hooks, double width,
                           double height)
    : QWidget(parent), hooks_(hooks) {
  // hooks_ is a reference, so the object passed in must outlive the page; the window passes its
  // own member.
  resize(static_cast<int>(width), static_cast<int>(height));
  scroll_ = new HorizontalScrollView(this, vertical);
  scroll_->setGeometry(0, 0, static_cast<int>(width), static_cast<int>(height));
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  title_->setStyleSheet("color: white; background: transparent;");
  QFont font = title_->font();
  font.setPixelSize(30);
  title_->setFont(font);
  const int titleHeight = 40;
  // The title ends where a centred band 440 high begins: for a height of 720 that is 140, so the
  // label covers 100 to 140.
  title_->setGeometry(0, static_cast<int>((height - 440) / 2) - titleHeight, static_cast<int>(width), titleHeight);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Created without a parent because setWidget hands it to the scroll area. It ignores the mouse
  // so that events land on the viewport and reach the handlers of HorizontalScrollView. Its width
  // is provisional until setPageInfo knows the number of cards.
  document_ = new QWidget;
  document_->setAttribute(Qt::WA_TransparentForMouseEvents);
  document_->resize(static_cast<int>(kCardWidth), static_cast<int>(height));
  scroll_->setWidget(document_);
  scroll_->mouseClicked = [this](double x, double y) { mouseClicked(x, y); };
  scroll_->documentViewBoundsDidChange = [this](double x) { recycle(x); };
}

// Meant to run once per page: cards are appended to views_ and earlier ones are not removed. With
// no entries the layout still exists, but no card is made.
void TvSystemView::setPageInfo(const std::string& title, int cardType, std::vector<MediaContentRef> recordings,
                               ChannelArray channels) {
  title_->setText(QString::fromStdString(title));
  cardType_ = cardType;
  recordings_ = std::move(recordings);
  channels_ = std::move(channels);
  const size_t count = cardType == kCardTypeRecordProgram ? recordings_.size() : channels_.size();
  layout_ = std::make_unique<CardRowLayout>(width(), height(), cardType, count);
  if (count == 0) return;
  document_->resize(static_cast<int>(layout_->documentWidth()), height());
  std::optional<double> playingX;
  const std::string playingId = hooks_.playingRecordingId ? hooks_.playingRecordingId() : std::string();
  // The layout pairs a view id with the index of the entry that view shows. Frames and contents go
  // by index, widgets by id.
  for (const auto& [id, index] : layout_->views()) {
    auto* card = new CardWidget(document_);
    const auto r = layout_->cardFrame(index);
    card->setGeometry(QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                            static_cast<int>(r.height)));
    bool cardPlaying = false;
    if (cardType == kCardTypeRecordProgram) {
      const MediaContentRef content = recordings_[index];
      cardPlaying = content && !playingId.empty() && content->object_id() == playingId;
      const RecordCardFace face = content ? recordCardFace(*content, cardPlaying) : RecordCardFace{};
      // The face is copied into the closure, so repainting reads neither the lists nor the hooks;
      // a changed state shows only after a new face is set.
      card->draw = [face](quarn::ui::Canvas& c) { drawRecordCard(c, face); };
    } else if (channels_[index]) {
      const Channel& c = *channels_[index];
      ChannelCardState state;
      state.recPlay = !playingId.empty();
      const ChannelRef current = hooks_.currentChannel ? hooks_.currentChannel() : nullptr;
      state.current = current && current->isEqual(c);
      state.recording = hooks_.isRecordingChannel && hooks_.isRecordingChannel(c);
      state.viaTunnel = hooks_.viaTunnel && hooks_.viaTunnel();
      if (hooks_.currentProgramme) state.programme = hooks_.currentProgramme(c);
      // For a channel, channelCardFace reports through its last argument whether the card counts
      // as playing; for a recording, the object ids were compared above.
      const ChannelCardFace face = channelCardFace(c, state, &cardPlaying);
      card->draw = [face](quarn::ui::Canvas& c) { drawChannelCard(c, face); };
    }
    card->show();
    // recycle() and cardViews() look widgets up by view id, so ids must run 0, 1, 2 and so on in
    // the order the layout lists them here.
    views_.push_back(card);
    if (cardPlaying) {
      playingX = static_cast<double>(index) * kCardStep;
      playing_ = true;
    }
  }
  // Done after the loop, since changing the offset calls recycle() at once, and that needs views_
  // filled. If several cards count as playing, the last one sets the offset.
  if (playingX) scroll_->horizontalScrollBar()->setValue(static_cast<int>(*playingX));
}

std::vector<QWidget*> TvSystemView::cardViews() const {
  std::vector<QWidget*> out;
  if (!layout_) return out;
  // Follows the layout's present pairs, as recycling can leave the creation order in views_
  // different from the order in the row.
  for (const auto& [id, index] : layout_->views()) out.push_back(views_[static_cast<size_t>(id)]);
  return out;
}

// Runs on every change of the row's offset. The layout names the views that have to show another
// entry, and those widgets are moved and given a new face instead of new ones being created. The
// playing id is read afresh, as playback may have changed since the page was built.
void TvSystemView::recycle(double x) {
  if (!layout_) return;
  const std::string playingId = hooks_.playingRecordingId ? hooks_.playingRecordingId() : std::string();
  for (const auto& [id, index] : layout_->documentViewBoundsDidChange(x)) {
    // The cast relies on views_ holding nothing but the CardWidgets made in setPageInfo.
    auto* card = static_cast<CardWidget*>(views_[static_cast<size_t>(id)]);
    const auto r = layout_->cardFrame(index);
    card->move(static_cast<int>(r.x), static_cast<int>(r.y));
    const MediaContentRef content = recordings_[index];
    const bool cardPlaying = content && !playingId.empty() && content->object_id() == playingId;
    const RecordCardFace face = content ? recordCardFace(*content, cardPlaying) : RecordCardFace{};
    card->draw = [face](quarn::ui::Canvas& c) { drawRecordCard(c, face); };
    card->update();
  }
}

void TvSystemView::mouseClicked(double x, double y) {
  if (!layout_) return;
  // Three outcomes: without close the click is ignored, with close alone the window just closes,
  // and with an index as well that entry is played or selected.
  const CardRowLayout::Click click = layout_->click(x, y);
  if (!click.close) return;
  // Closing ends in clearDocumentView, which deletes this page later and not at once, so the lists
  // and hooks read below are still there. A deleteLater turned into a direct delete would break
  // this.
  if (closeWindow) closeWindow();
  if (!click.index) return;
  if (cardType_ == kCardTypeRecordProgram) {
    const MediaContentRef content = recordings_[*click.index];
    if (!content) return;
    // The recording may have been deleted since the page was built.
    const auto now = hooks_.recordings ? hooks_.recordings() : std::vector<MediaContentRef>{};
    // Compared by object id, so a freshly read list may hold different objects for the same
    // recording. The window is already closed when the error appears.
    const bool exists = std::any_of(now.begin(), now.end(), [&](const MediaContentRef& c) {
      return c && c->object_id() == content->object_id();
    });
    if (!exists) {
      if (hooks_.showError) hooks_.showError("ERR_CANNOT_PLAY_FOR_NOT_EXIST");
      return;
    }
    if (hooks_.playRecording) hooks_.playRecording(content);
    return;
  }
  const ChannelRef channel = channels_[*click.index];
  if (channel && hooks_.selectChannel) hooks_.selectChannel(channel);
}

// Moves the scroll view itself and not its scroll bar, so the slide recycles no cards. The resting
// place is read from the present position, so the row should be at rest when this is called.
void TvSystemView::startAnimationHorizontalScrollView(double delta) {
  if (delta == 0) return;
  // Two card steps per unit of delta, sliding back into place.
  const QPoint home = scroll_->pos();
  // With the row resting at 0, a delta of 1 starts it at -616, from where it slides right; a
  // negative delta starts it on the right.
  const double from = home.x() - 616 * delta;
  scroll_->move(static_cast<int>(from), home.y());
  quarn::ui::Scheduler& s = hooks_.scheduler ? *hooks_.scheduler : quarn::ui::Scheduler::main();
  const double start = s.now();
  // Capturing the reference s by reference binds to the scheduler object, not to the local name,
  // so the timer can use it after this method returns. The timer repeats until its own callback
  // cancels it.
  slide_ = quarn::ui::TimerHandle(s, s.every(kAnimationStep, [this, &s, start, from, home] {
    const double t = (s.now() - start) / kScrollAnimationSeconds;
    const double x = from + (home.x() - from) * easeInOut(t);
    scroll_->move(static_cast<int>(std::lround(x)), home.y());
    if (t >= 1) slide_.cancel();
  }));
}

// ---- VerticalScrollView ----

VerticalScrollView::VerticalScrollView(QWidget* parent, quarn::ui::Scheduler& scheduler)
    : QScrollArea(parent), wheelGate_(scheduler, kDurationSkipVerticalScrollWheelEvent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setStyleSheet("background: transparent;");
  viewport()->setAutoFillBackground(false);
  TransparentScroller::hideScrollers(this);
}

void VerticalScrollView::scrollWheel(double dx, double dy) {
  // Tested before the gate, so that sideways motion does not use up the next permitted page move.
  if (dx != 0) return;
  if (!wheelGate_.accept()) return;
  if (dy > 0 && pageUp) pageUp();
  if (dy < 0 && pageDown) pageDown();
}

void VerticalScrollView::wheelEvent(QWheelEvent* event) {
  // Never passed on to the standard scrolling: the stack moves page by page only.
  scrollWheel(event->angleDelta().x(), event->angleDelta().y());
  event->accept();
}

// ---- CardSelectWindowQt ----

CardSelectWindowQt::CardSelectWindowQt(CardSelectHooks hooks)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      hooks_(std::move(hooks)),
      scheduler_(hooks_.scheduler ? *hooks_.scheduler : quarn::ui::Scheduler::main()),
      pageGate_(scheduler_, kDurationSkipPageUpDown) {
  completeCardSelectHooks(hooks_);
  // The pages receive hooks_, so this puts their slides on the window's scheduler. scheduler_ is
  // initialised from hooks_, which therefore has to stay declared before it.
  hooks_.scheduler = &scheduler_;
  quarn::ui::setWindowIdentity(this, "CardSelectWindowController");
  setAttribute(Qt::WA_TranslucentBackground);
  const QRect s = screenRect();
  setGeometry(s);
  vertical_ = new VerticalScrollView(this, scheduler_);
  vertical_->setGeometry(0, 0, s.width(), s.height());
  vertical_->pageUp = [this] { pageUp(); };
  vertical_->pageDown = [this] { pageDown(); };
  document_ = new QWidget;
  document_->resize(s.width(), s.height());
  vertical_->setWidget(document_);
  up_ = transparentButton(this, "btn_card_up_nml", "btn_card_up_psh");
  down_ = transparentButton(this, "btn_card_down_nml", "btn_card_down_psh");
  // Leaves 76 pixels between each button and the central band 400 high. For a height of 720, m is
  // 84: the upper button ends at 84, the band covers 160 to 560, and the lower button starts at
  // 636.
  const double m = (s.height() - 400 - 152) / 2.0;
  up_->move((s.width() - up_->width()) / 2, static_cast<int>(m) - up_->height());
  down_->move((s.width() - down_->width()) / 2, s.height() - static_cast<int>(m));
  connect(up_, &QPushButton::clicked, this, [this] { pageUp(); });
  connect(down_, &QPushButton::clicked, this, [this] { pageDown(); });
  up_->hide();
  down_->hide();
}

// The animation's callback uses this window and its stack, so it is stopped before either goes
// away.
CardSelectWindowQt::~CardSelectWindowQt() { scrollAnimation_.cancel(); }

QRect CardSelectWindowQt::screenRect() const {
  if (!hooks_.screen.isEmpty()) return hooks_.screen;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1280, 720);
}

double CardSelectWindowQt::stackOffset() const { return vertical_->verticalScrollBar()->value(); }

// Rebuilds everything from the hooks' present lists on each call. It hides QWidget::show, hence
// the qualified call below.
void CardSelectWindowQt::show(double horizontalDelta) {
  const QRect s = screenRect();
  setGeometry(s);
  vertical_->setGeometry(0, 0, s.width(), s.height());
  up_->hide();
  down_->hide();
  clearDocumentView();
  struct Candidate {
    const char* title;
    int type;
    std::vector<MediaContentRef> recordings;
    ChannelArray channels;
  };
  std::vector<Candidate> kept;
  std::vector<MediaContentRef> recordings = hooks_.recordings();
  if (!recordings.empty()) kept.push_back({"RecordProgram", kCardTypeRecordProgram, std::move(recordings), {}});
  // Each row pairs a title key and card type with the broadcast type the hook expects, so BS is
  // card type 1 but broadcast type 2. A missing list and an empty one both give no page.
  const struct {
    const char* title;
    int type;
    int64_t broadcast;
  } kinds[] = {{"TR", 0, 1}, {"BS", 1, 2}, {"CS", 2, 4}};
  for (const auto& k : kinds) {
    std::optional<ChannelArray> list = hooks_.channels(k.broadcast);
    if (list && !list->empty()) kept.push_back({k.title, k.type, {}, std::move(*list)});
  }
  // With nothing to list, this returns before QWidget::show, so a hidden window stays hidden.
  if (kept.empty()) return;
  const int n = static_cast<int>(kept.size());
  document_->resize(s.width(), s.height() * n);
  TvSystemView* playingPage = nullptr;
  for (auto& c : kept) {
    // Ten pixels narrower than the screen; together with the x of 5 from placePages this leaves a
    // margin of 5 on each side.
    auto* page = new TvSystemView(document_, vertical_, hooks_, s.width() - 10, s.height());
    page->setPageInfo(localizedString(c.title), c.type, std::move(c.recordings), std::move(c.channels));
    page->closeWindow = [this] { close(); };
    page->show();
    pages_.push_back(page);
    if (page->playing()) playingPage = page;
  }
  placePages();
  QWidget::show();
  raise();
  activateWindow();
  if (playingPage) {
    // Uses the page's y, so placePages has to come first. If several pages are playing, the last
    // one is brought into view.
    vertical_->verticalScrollBar()->setValue(playingPage->y());
    playingPage->startAnimationHorizontalScrollView(horizontalDelta);
  }
  if (n > 1) {
    up_->show();
    down_->show();
    up_->raise();
    down_->raise();
  }
}

// The order of pages_ is the order on screen: at a height of 720, three pages sit at 0, 720 and
// 1440. It has to run again after each reordering.
void CardSelectWindowQt::placePages() {
  for (size_t t = 0; t < pages_.size(); ++t)
    pages_[t]->move(5, static_cast<int>(t) * pages_[t]->height());
}

void CardSelectWindowQt::clearDocumentView() {
  scrollAnimation_.cancel();
  for (TvSystemView* page : pages_) {
    page->hide();
    // The page lives on until the event loop deletes it, so its callbacks are cut to keep a late
    // scroll or click from reaching it.
    page->horizontalScrollView()->documentViewBoundsDidChange = nullptr;
    page->horizontalScrollView()->mouseClicked = nullptr;
    // A page may be closing the window from its own click.
    page->deleteLater();
  }
  pages_.clear();
}

void CardSelectWindowQt::pageUp() {
  // One gate serves the buttons and the wheel in both directions; wheel motion has already passed
  // the stack's own gate.
  if (!pageGate_.accept()) return;
  if (pages_.size() < 2) return;
  apply(pageUpMove(stackOffset(), height(), pages_.size()));
}

void CardSelectWindowQt::pageDown() {
  if (!pageGate_.accept()) return;
  if (pages_.size() < 2) return;
  apply(pageDownMove(stackOffset(), height(), pages_.size()));
}

// The order matters: reorder, jump, then animate from the new offset. Take pages A, B, C at height
// 720 with A in view at 0: a move that brings the last page to the front gives C, A, B, a jump to
// 720 keeps A in view, and animating to 0 then slides up to C.
void CardSelectWindowQt::apply(const PageMove& move) {
  // Rotating through reverse iterators shifts the pages one place towards the end and brings the
  // last to the front.
  if (move.rotateLastToFront) std::rotate(pages_.rbegin(), pages_.rbegin() + 1, pages_.rend());
  if (move.rotateFirstToEnd) std::rotate(pages_.begin(), pages_.begin() + 1, pages_.end());
  if (move.rotateLastToFront || move.rotateFirstToEnd) placePages();
  if (move.jumpTo) {
    // A running animation would overwrite the jump on its next tick.
    scrollAnimation_.cancel();
    vertical_->verticalScrollBar()->setValue(static_cast<int>(std::lround(*move.jumpTo)));
  }
  animateTo(move.animateTo);
}

void CardSelectWindowQt::animateTo(double target) {
  // Starts from wherever the stack stands now, which after a jump is the new offset.
  const double from = stackOffset();
  const double start = scheduler_.now();
  scrollAnimation_ = quarn::ui::TimerHandle(scheduler_, scheduler_.every(kAnimationStep, [this, from, target, start] {
    const double t = (scheduler_.now() - start) / kScrollAnimationSeconds;
    const double y = from + (target - from) * easeInOut(t);
    vertical_->verticalScrollBar()->setValue(static_cast<int>(std::lround(y)));
    vertical_->viewport()->update();
    if (t >= 1) scrollAnimation_.cancel();
  }));
}

void CardSelectWindowQt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void CardSelectWindowQt::mousePressEvent(QMouseEvent* event) {
  mouseDownLocation_ = event->position();
  event->accept();
}

// Handles clicks that the rows did not accept; those over a row close the window through
// TvSystemView::mouseClicked. At a height of 720 the band is 160 to 560, so a click at y 100
// closes and one at y 300 does not.
void CardSelectWindowQt::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  event->accept();
  const double band = (height() - 400) / 2.0;
  const bool inBand = at.y() >= band && at.y() <= band + 400;
  if (at == mouseDownLocation_ && !inBand) close();
}

void CardSelectWindowQt::closeEvent(QCloseEvent* event) {
  // Drops the pages and stops the animation; the window itself remains, and a later show() builds
  // new pages.
  clearDocumentView();
  QWidget::closeEvent(event);
}

std::unique_ptr<CardSelectWindow> makeCardSelectWindowController(std::function<void(const MediaContentRef&)> playRecording,
                                                                 std::function<void(ChannelRef)> selectChannel) {
  CardSelectHooks hooks;
  hooks.playRecording = std::move(playRecording);
  // This wrapper is never empty, so the test for a missing callback has to be made inside it.
  // Hooks not set here are filled in by the window's constructor.
  hooks.selectChannel = [select = std::move(selectChannel)](const ChannelRef& channel) {
    if (select) select(channel);
  };
  return std::make_unique<CardSelectWindowQt>(std::move(hooks));
}

}  // namespace mirsk
