/*
 * Builds the on-screen controls over the picture and ties them to the audio controller and the
 * fade-out. Mouse moves on the view reach the FadeoutManager, while a pointer inside an area or an
 * open popover holds the fade through a blocking flag, which is set before the manager is told to
 * update. Button and slider signals go to the audio controller, whose changes come back through
 * observers and are posted to the scheduler before they touch the view. The panel keeps at most
 * one controller, and cleanup() cuts the callbacks before it deletes the view.
 */
#include "tv-app/ui/player/osd_panel.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "tv-app/model/audio_output_controller.h"
#include "tv-app/model/control.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/af_loader.h"
#include "tv-app/ui/player/live_osd.h"
#include "tv-app/ui/player/play_osd.h"
#include "tv-app/ui/player/main_window_logic.h"

namespace mirsk {

namespace {

// The popover tells its controller when it closes (by a click outside or by hiding).
class InfoPopover : public QWidget {
 public:
  explicit InfoPopover(QWidget* parent) : QWidget(parent, Qt::Popup) { setObjectName("InfoPopover"); }
  // Empty until a controller sets it and empty again after that controller's cleanup(), hence the
  // test in hideEvent().
  std::function<void()> closed;

 protected:
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (closed) closed();
  }
};

QPushButton* button(QWidget* parent, const char* name, const char* titleKey) {
  auto* b = new QPushButton(QString::fromStdString(localizedString(titleKey)), parent);
  b->setObjectName(name);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// The cursor of the fade-out: hidden by an override cursor until the next mouse move.
class QtFadeoutCursor : public QObject, public FadeoutCursorHost {
 public:
  // With no active window, or one of another type, the cast gives null and the answer is false
  // before the window is used.
  bool isFullScreenPlayerInFront() override {
    QWidget* front = QApplication::activeWindow();
    auto* main = dynamic_cast<MainWindowView*>(front);
    return main && front->isFullScreen() && main->selectedTab() == kPlayerTab;
  }
  void setCursorHiddenUntilMouseMoves(bool hidden) override {
    // Qt stacks override cursors, so setting the blank one twice would leave it in place after a
    // single restore. This test keeps each set paired with one restore.
    if (hidden == hidden_) return;
    hidden_ = hidden;
    if (hidden) {
      QApplication::setOverrideCursor(Qt::BlankCursor);
      // Installed on the application, so a move over any of its widgets brings the cursor back,
      // not only one over the player.
      qApp->installEventFilter(this);
    } else {
      qApp->removeEventFilter(this);
      QApplication::restoreOverrideCursor();
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) setCursorHiddenUntilMouseMoves(false);
    // The event is passed on, so the move that restores the cursor still reaches the widget under
    // it.
    return false;
  }

 private:
  bool hidden_ = false;
};

}  // namespace

FadeoutCursorHost& fadeoutCursor() {
  // Made on first use and never deleted, so the reference stays valid until the process ends.
  static QtFadeoutCursor* cursor = new QtFadeoutCursor;
  return *cursor;
}

FadeoutClientWidget::FadeoutClientWidget(QWidget* parent, FadeoutManager& manager, bool fadeoutable)
    : QWidget(parent), manager_(manager) {
  setMouseTracking(true);
  setIsFadeoutable(fadeoutable);
  // A fadeoutable view starts at opacity 0 and stays invisible until setAlphaValue() raises it.
  // Other views get no effect, and setAlphaValue() then does nothing.
  if (fadeoutable) {
    effect_ = new QGraphicsOpacityEffect(this);
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
  }
  // Registered last, so the manager never meets a view whose effect_ is not yet set.
  manager_.registerView(this);
}

FadeoutClientWidget::~FadeoutClientWidget() {
  // Comes before the update below, so that the manager does not recompute while it still lists a
  // view that is being destroyed.
  manager_.unregisterView(this);
  // A hold this view made goes with it.
  if (isBlocking()) manager_.updateBlockingState();
}

void FadeoutClientWidget::setAlphaValue(double alpha) {
  if (effect_) effect_->setOpacity(alpha);
}

FadeoutBlockingWidget::FadeoutBlockingWidget(QWidget* parent, FadeoutManager& manager, bool fadeoutable)
    : FadeoutClientWidget(parent, manager, fadeoutable) {}

void FadeoutBlockingWidget::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!respondMouse_) return;
  // The flag goes first: in the other order the manager would update from the old state.
  setIsBlocking(true);
  fadeoutManager().updateBlockingState();
}

void FadeoutBlockingWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // With respondMouse_ off the flag belongs to other code. The popover's content relies on this,
  // or the pointer leaving it would end the hold while the popover is still open.
  if (!respondMouse_) return;
  setIsBlocking(false);
  fadeoutManager().updateBlockingState();
}

InfoPopoverView::InfoPopoverView(QWidget* parent, FadeoutManager& manager)
    : FadeoutBlockingWidget(parent, manager, false) {
  setObjectName("InfoPopoverView");
  const AFLoader& fonts = AFLoader::sharedLoader();
  auto field = [this](const char* name, double size, const AFLoader& f) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setFont(f.aribFontWithSize(size));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  titleTextField_ = field("titleTextField", 16, fonts);
  timeTextField_ = field("timeTextField", 13, fonts);
  serviceTextField_ = field("serviceTextField", 13, fonts);
  genreTextField_ = field("genreTextField", 13, fonts);
  nextProgramIsTextField_ = field("nextProgramIsTextField", 13, fonts);
  nextProgramIsTextField_->setText(QString::fromStdString(localizedString("ProgramNextIs")));
  nextProgramTimeTextField_ = field("nextProgramTimeTextField", 13, fonts);
  nextProgramTitleTextField_ = field("nextProgramTitleTextField", 13, fonts);
  scrollView_ = new QScrollArea(this);
  scrollView_->setObjectName("scrollView");
  // The label takes the viewport's width, so a long description wraps and grows downwards, which
  // is why a horizontal bar is not needed.
  scrollView_->setWidgetResizable(true);
  scrollView_->setFrameShape(QFrame::NoFrame);
  scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  descriptionTextView_ = field("descriptionTextView", 13, fonts);
  descriptionTextView_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The scroll area becomes the label's parent and owner here.
  scrollView_->setWidget(descriptionTextView_);
  // Wide enough for a description to wrap, not to run off the screen; its scroll view at most
  // this high.
  setFixedWidth(360);
  scrollView_->setMaximumHeight(160);
  auto* column = new QVBoxLayout(this);
  column->addWidget(titleTextField_);
  column->addWidget(timeTextField_);
  column->addWidget(serviceTextField_);
  column->addWidget(genreTextField_);
  column->addWidget(scrollView_, 1);
  auto* next = new QHBoxLayout;
  next->addWidget(nextProgramIsTextField_);
  next->addWidget(nextProgramTimeTextField_);
  next->addWidget(nextProgramTitleTextField_, 1);
  column->addLayout(next);
}

void InfoPopoverView::setContents(const Contents& c) {
  // An empty text also hides its label, so the layout closes the gap.
  auto put = [](QLabel* l, const std::string& text) {
    l->setText(QString::fromStdString(text));
    l->setVisible(!text.empty());
  };
  put(titleTextField_, c.title);
  put(timeTextField_, c.time);
  put(serviceTextField_, c.service);
  put(genreTextField_, c.genre);
  descriptionTextView_->setText(QString::fromStdString(c.description));
  scrollView_->setVisible(!c.description.empty());
  nextProgramIsTextField_->setVisible(c.hasNextProgram);
  // Without a next programme both texts are replaced by empty ones, so leftovers in the contents
  // cannot show.
  put(nextProgramTimeTextField_, c.hasNextProgram ? c.nextProgramTime : "");
  put(nextProgramTitleTextField_, c.hasNextProgram ? c.nextProgramTitle : "");
  // Comes last because it measures the description set above.
  workAround();
}

void InfoPopoverView::workAround() {
  // The description starts from its top: a scroll that changes nothing would not move a view
  // left scrolled by an earlier, longer text.
  QScrollBar* bar = scrollView_->verticalScrollBar();
  descriptionTextView_->adjustSize();
  // Going to 1 makes the return to 0 a real change even if the bar already stood at 0. For a text
  // that fits the view the range is 0 to 0, and neither call moves anything.
  bar->setValue(1);
  scrollView_->viewport()->update();
  bar->setValue(0);
  scrollView_->viewport()->update();
}

FadeoutBackgroundWidget::FadeoutBackgroundWidget(QWidget* parent, FadeoutManager& manager)
    : FadeoutClientWidget(parent, manager, false) {}

void FadeoutBackgroundWidget::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  // Screen coordinates do not change for a still pointer when the view itself moves. Positions
  // that the filter refuses are not reported to the manager.
  const QPointF at = event->globalPosition();
  if (filter_.accept(at.x(), at.y())) fadeoutManager().mouseMoved();
}

OsdView::OsdView(QWidget* parent, FadeoutManager& manager) : FadeoutBackgroundWidget(parent, manager) {
  setObjectName("OsdView");
  auto* column = new QVBoxLayout(this);
  // The stretch pushes both control areas to the bottom edge.
  column->addStretch(1);
  controlPanelArea_ = new FadeoutBlockingWidget(this, manager);
  controlPanelArea_->setObjectName("controlPanelArea");
  auto* panel = new QHBoxLayout(controlPanelArea_);
  titleLabel_ = new QLabel(controlPanelArea_);
  titleLabel_->setObjectName("titleLabel");
  leftTimeLabel_ = new QLabel(controlPanelArea_);
  leftTimeLabel_->setObjectName("leftTimeLabel");
  rightTimeLabel_ = new QLabel(controlPanelArea_);
  rightTimeLabel_->setObjectName("rightTimeLabel");
  searchButton_ = button(controlPanelArea_, "searchButton", "SearchButton");
  infoButton_ = button(controlPanelArea_, "infoButton", "InfoButton");
  panel->addWidget(leftTimeLabel_);
  panel->addWidget(titleLabel_, 1);
  panel->addWidget(rightTimeLabel_);
  panel->addWidget(searchButton_);
  panel->addWidget(infoButton_);
  column->addWidget(controlPanelArea_);

  sliderArea_ = new FadeoutBlockingWidget(this, manager);
  sliderArea_->setObjectName("sliderArea");
  auto* sliders = new QHBoxLayout(sliderArea_);
  muteButton_ = button(sliderArea_, "muteButton", "Mute");
  unmuteButton_ = button(sliderArea_, "unmuteButton", "Unmute");
  volumeSlider_ = new QSlider(Qt::Horizontal, sliderArea_);
  volumeSlider_->setObjectName("volumeSlider");
  volumeSlider_->setRange(0, kSliderSteps);
  volumeSlider_->setFocusPolicy(Qt::NoFocus);
  sliders->addWidget(muteButton_);
  sliders->addWidget(unmuteButton_);
  sliders->addWidget(volumeSlider_, 1);
  column->addWidget(sliderArea_);

  infoPopover_ = new InfoPopover(this);
  auto* popoverLayout = new QVBoxLayout(infoPopover_);
  popoverLayout->setContentsMargins(0, 0, 0, 0);
  infoPopoverContent_ = new InfoPopoverView(infoPopover_, manager);
  // The popover's content holds the fade while the popover is open, not by the pointer.
  infoPopoverContent_->setRespondMouse(false);
  popoverLayout->addWidget(infoPopoverContent_);

  mute(false);
  // Both areas stay hidden until the first mouse move over the view shows them.
  sliderArea_->hide();
  controlPanelArea_->hide();
}

void OsdView::mouseMoveEvent(QMouseEvent* event) {
  // Done before the filter in the base class is asked, so the areas are shown even for a move that
  // it refuses.
  controlPanelArea_->show();
  sliderArea_->show();
  FadeoutBackgroundWidget::mouseMoveEvent(event);
}

void OsdView::mute(bool muted) {
  muteButton_->setHidden(muted);
  unmuteButton_->setHidden(!muted);
}

void OsdView::setVolume(float volume) {
  // Without the blocker, valueChanged would send a volume that came from the audio controller
  // straight back to it.
  const QSignalBlocker quiet(volumeSlider_);
  volumeSlider_->setValue(static_cast<int>(std::lround(volume * kSliderSteps)));
}

void OsdView::setTitleFont(const QFont& font) { titleLabel_->setFont(changedFont(titleLabel_->font(), font)); }

// Takes everything but the size from newFont: a 13 point label given a 10 point font stays at 13.
// A font set in pixels reports a point size of -1, and then newFont keeps its own size.
QFont OsdView::changedFont(const QFont& oldFont, const QFont& newFont) {
  QFont out(newFont);
  if (oldFont.pointSizeF() > 0) out.setPointSizeF(oldFont.pointSizeF());
  return out;
}

OsdViewController::OsdViewController(Kind kind, AudioOutputController* audio, FadeoutManager& manager,
                                     quarn::ui::Scheduler& scheduler)
    : OsdViewController(kind, std::make_unique<OsdView>(nullptr, manager), audio, manager, scheduler) {}

// audio may be null; the controls then do nothing and no observers are added. self_ is a shared
// cell holding this controller's address, which posted tasks watch through a weak pointer because
// they may run after the controller is gone.
OsdViewController::OsdViewController(Kind kind, std::unique_ptr<OsdView> view, AudioOutputController* audio,
                                     FadeoutManager& manager, quarn::ui::Scheduler& scheduler)
    : kind_(kind),
      audio_(audio),
      manager_(manager),
      scheduler_(scheduler),
      ownedView_(std::move(view)),
      self_(std::make_shared<OsdViewController*>(this)) {
  view_ = ownedView_.get();
  view_->setTitleFont(AFLoader::sharedLoader().aribFontWithSize(10.0));
  // The view is the context object of these connections, so they end when it is deleted.
  QObject::connect(view_->muteButton(), &QPushButton::clicked, view_, [this] { muteButtonPressed(); });
  QObject::connect(view_->unmuteButton(), &QPushButton::clicked, view_, [this] { unmuteButtonPressed(); });
  // Dividing by the step count gives a volume from 0 to 1, the reverse of OsdView::setVolume().
  QObject::connect(view_->volumeSlider(), &QSlider::valueChanged, view_,
                   [this](int v) { setAudioVolume(static_cast<float>(v) / OsdView::kSliderSteps); });
  QObject::connect(view_->searchButton(), &QPushButton::clicked, view_, [this] { searchButtonPressed(); });
  QObject::connect(view_->infoButton(), &QPushButton::clicked, view_, [this] { infoButtonPressed(view_->infoButton()); });
  static_cast<InfoPopover*>(view_->infoPopover())->closed = [this] { popoverClosed(); };
  if (audio_) {
    // The present state is copied first, so the view starts out right without waiting for a change
    // to be reported.
    view_->mute(audio_->isMuted());
    view_->setVolume(audio_->volume());
    volumeObserver_ = audio_->observeVolume([this](float, float v) { audioChanged(false, v); });
    // The flag travels as 1 or 0, so that both observers can share audioChanged().
    mutedObserver_ = audio_->observeIsMuted([this](bool, bool m) { audioChanged(true, m ? 1 : 0); });
  }
}

OsdViewController::~OsdViewController() { cleanup(); }

void OsdViewController::cleanup() {
  // The destructor calls this again after an explicit cleanup(), and the second run must not touch
  // the deleted view.
  if (cleanedUp_) return;
  cleanedUp_ = true;
  if (audio_) {
    audio_->removeVolumeObserver(volumeObserver_);
    audio_->removeIsMutedObserver(mutedObserver_);
  }
  *self_ = nullptr;
  // Tasks still waiting in the scheduler now fail to lock their weak pointer and return.
  self_.reset();
  // Cleared before the view is deleted, so a popover that closes from here on does not call into
  // this controller.
  if (view_) static_cast<InfoPopover*>(view_->infoPopover())->closed = nullptr;
  // ownedView_ is still set when the view was never placed. After releaseView() it is empty, and
  // the view is deleted through view_, which also takes it out of its parent.
  if (ownedView_) {
    ownedView_.reset();
  } else {
    delete view_.data();  // placed: gone already when its parent went first
  }
}

// Give the view a parent first, as the parent is then its owner. view_ stays set, so the
// controller goes on driving the view.
OsdView* OsdViewController::releaseView() { return ownedView_.release(); }

void OsdViewController::audioChanged(bool isMutedKey, double value) {
  // The audio controller may tell from the bridge's queue: the view changes on the main thread.
  std::weak_ptr<OsdViewController*> weak = self_;
  // Captures only the weak pointer and plain values, not this, since the controller may be
  // destroyed before the task runs.
  scheduler_.post([weak, isMutedKey, value] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    OsdView* view = (*self)->view_;
    if (isMutedKey)
      view->mute(value != 0);
    else
      view->setVolume(static_cast<float>(value));
  });
}

void OsdViewController::setAudioVolume(float volume) {
  if (audio_) audio_->setAudioVolume(volume);
}

// The buttons are not swapped here: that follows when the muted observer reports the change, so
// the view shows the controller's state and not the click.
void OsdViewController::muteButtonPressed() {
  if (audio_) audio_->setMute(true);
}

void OsdViewController::unmuteButtonPressed() {
  if (audio_) audio_->setMute(false);
}

void OsdViewController::searchButtonPressed() {
  // The bridge calls from its queue; the fade-out lives on the main thread.
  FadeoutManager* manager = &manager_;
  scheduler_.post([manager] { manager->resetBlocking(); });
}

// Places the popover at the sender's right edge, centred on its height. For a sender 30 high at y
// 500 and a popover 200 high, the top is 500 + (30 - 200) / 2 = 415. With a null sender it opens
// where it last stood.
void OsdViewController::infoButtonPressed(QWidget* sender) {
  QWidget* popover = view_->infoPopover();
  if (sender) {
    // Must precede the move, which uses the popover's height.
    popover->adjustSize();
    const QPoint edge = sender->mapToGlobal(QPoint(sender->width(), 0));
    popover->move(edge.x(), edge.y() + (sender->height() - popover->height()) / 2);
  }
  popover->show();
  // The hold lasts until popoverClosed(), which the popover's hide event triggers, so a click
  // outside ends it too.
  view_->infoPopoverContent()->setIsBlocking(true);
  manager_.updateBlockingState();
}

void OsdViewController::popoverClosed() {
  view_->infoPopoverContent()->setIsBlocking(false);
  manager_.updateBlockingState();
}

OsdControlPanel::OsdControlPanel(QWidget* parent, AudioOutputController* audio, FadeoutManager& manager,
                                 quarn::ui::Scheduler& scheduler)
    : widget_(new QWidget(parent)), audio_(audio), manager_(manager), scheduler_(scheduler) {
  widget_->setObjectName("OsdControlPanel");
  widget_->setAttribute(Qt::WA_NoSystemBackground);
  // The mouse passes through until a placed OSD takes it.
  widget_->setAttribute(Qt::WA_TransparentForMouseEvents);
  widget_->setGeometry(parent ? parent->rect() : QRect());
  auto* layout = new QVBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
}

OsdControlPanel::~OsdControlPanel() { cleanup(); }

void OsdControlPanel::switchOsd(bool recorded) {
  // Asking for the kind already in place keeps the controller and its state.
  if (osd_ && isRec() == recorded) return;
  // The old controller is taken down before the new one is built, so the two never observe the
  // audio controller at the same time.
  if (osd_) osd_->cleanup();
  osd_.reset();
  if (recorded)
    osd_ = std::make_unique<PlayOsdViewController>(audio_, manager_, PlayOsdLogic::Sources{}, scheduler_);
  else
    osd_ = std::make_unique<TvOsdViewController>(audio_, manager_, TvOsdLogic::Sources{}, scheduler_);
  OsdView* view = osd_->view();
  view->setGeometry(widget_->rect());
  // Only the recorded OSD is placed in the panel; the live one's operations run through the
  // HTML bridge.
  if (recorded) {
    // The parent is set before the controller lets go, so the view is never without an owner.
    view->setParent(widget_);
    osd_->releaseView();
    widget_->layout()->addWidget(view);
    view->show();
  }
  // Only the recorded OSD takes the mouse; with the live one, clicks pass through to what lies
  // below the panel.
  widget_->setAttribute(Qt::WA_TransparentForMouseEvents, !recorded);
}

void OsdControlPanel::cleanup() {
  // osd_ is empty afterwards, so the destructor's call after an explicit cleanup() does nothing.
  if (osd_) osd_->cleanup();
  osd_.reset();
}

std::unique_ptr<OsdControlPanelOverlay> makeOsdControlPanel(QWidget* parent) {
  // Repeated calls are harmless here, because fadeoutCursor() returns the same object each time.
  FadeoutManager::sharedInstance().setCursorHost(&fadeoutCursor());
  return std::make_unique<OsdControlPanel>(parent, Control::sharedInstance().audioOutputController(),
                                           FadeoutManager::sharedInstance());
}

}  // namespace mirsk
