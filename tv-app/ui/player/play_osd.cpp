#include "tv-app/ui/player/play_osd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "platform/ui/strings.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/player/av_player_view_controller.h"
#include "tv-app/ui/player/osd_bars.h"
#include "tv-app/ui/player/weblink_utility.h"

namespace mirsk {

namespace {

constexpr const char* kEndOfStreamNotification = "EndOfStreamNotificaiton";
enum ObservedKey { kApparentPosition, kIsBusy, kSkipRepeatState, kState };

PlayOsdLogic::Sources withDefaults(PlayOsdLogic::Sources s) {
  if (!s.createPlayControl)
    s.createPlayControl = []() -> PlayControl* {
      RecPlayController* c = Control::sharedInstance().playController();
      return c ? c->createPlayControl() : nullptr;
    };
  if (!s.playingContent)
    s.playingContent = []() -> MediaContentRef {
      RecPlayController* c = Control::sharedInstance().playController();
      return c ? c->playingContent() : nullptr;
    };
  if (!s.stopStreamTransfer) s.stopStreamTransfer = [] { Control::sharedInstance().stopStreamTransfer(); };
  if (!s.deselectMediaContent)
    s.deselectMediaContent = [] {
      if (RecPlayController* c = Control::sharedInstance().playController()) c->deselectMediaContent();
    };
  if (!s.goToRecList)
    s.goToRecList = [] {
      AppDelegate* delegate = AppDelegate::current();
      if (MainWindowController* main = delegate ? delegate->mainWindowController() : nullptr) main->goToRecList();
    };
  if (!s.localized) s.localized = [](const std::string& key) { return quarn::ui::localized_string(key); };
  return s;
}

bool userInfoFlag(const quarn::Notification& n, const char* key) {
  const quarn::Value* v = n.user_info.find(key);
  return v && v->to_bool();
}

}  // namespace

PlayOsdLogic::PlayOsdLogic(PlayOsdDisplay& display, Sources sources, quarn::ui::Scheduler& scheduler)
    : display_(display),
      sources_(withDefaults(std::move(sources))),
      scheduler_(scheduler),
      self_(std::make_shared<PlayOsdLogic*>(this)) {}

PlayOsdLogic::~PlayOsdLogic() { cleanup(); }

void PlayOsdLogic::onMain(std::function<void(PlayOsdLogic&)> fn) {
  std::weak_ptr<PlayOsdLogic*> weak = self_;
  scheduler_.post([weak, fn = std::move(fn)] {
    const auto self = weak.lock();
    if (self && *self) fn(**self);
  });
}

void PlayOsdLogic::awake() {
  initAppearances();
  auto& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kDidSelectMediaContentNotification, nullptr, [this](const quarn::Notification& n) {
    if (!userInfoFlag(n, "forTrickPlay")) onMain([](PlayOsdLogic& l) { l.initAppearances(); });
  }));
  observers_.push_back(center.add_observer(kEndOfStreamNotification, nullptr, [this](const quarn::Notification&) {
    onMain([](PlayOsdLogic& l) { l.sources_.goToRecList(); });
  }));
  // The recorded-playback controller drops the control right after this notification, on the
  // poster's thread: the control goes at once.
  observers_.push_back(center.add_observer(kWillDeselectMediaContentNotification, nullptr,
                                           [this](const quarn::Notification&) { disposePlayControl(); }));
  observers_.push_back(center.add_observer(kParentalLockNotification, nullptr, [this](const quarn::Notification& n) {
    const bool limit = userInfoFlag(n, "isLimit");
    onMain([limit](PlayOsdLogic& l) { l.display_.parentalLock(limit); });
  }));
}

void PlayOsdLogic::cleanup() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  auto& center = quarn::NotificationCenter::default_center();
  for (auto id : observers_) center.remove_observer(id);
  observers_.clear();
  disposePlayControl();
  *self_ = nullptr;
  self_.reset();
}

void PlayOsdLogic::initAppearances() {
  disposePlayControl();
  playControl_ = sources_.createPlayControl();
  if (PlayControl* c = playControl_) {
    // TimeInfo tells on the updating thread; PlayControl's observables on the main thread.
    std::weak_ptr<PlayOsdLogic*> weak = self_;
    quarn::ui::Scheduler* scheduler = &scheduler_;
    positionObserver_ = c->timeInfo()->observe([weak, scheduler] {
      scheduler->post([weak] {
        const auto self = weak.lock();
        if (self && *self) (*self)->observed(kApparentPosition);
      });
    });
    busyObserver_ = c->isBusy().observe([this](bool, bool) { observed(kIsBusy); });
    skipObserver_ = c->skipRepeatState().observe([this](int, int) { observed(kSkipRepeatState); });
    stateObserver_ = c->state().observe([this](int, int) { observed(kState); });
  }
  updateProgress();
  const MediaContentRef content = sources_.playingContent();
  {
    std::lock_guard<std::mutex> g(contentLock_);
    playingContent_ = content;
  }
  display_.resetAppearance();
  display_.setEventInfo(content ? content->dc_title() : "", "", "");
  if (playControl_) updateProgress();
}

MediaContentRef PlayOsdLogic::playingContent() const {
  std::lock_guard<std::mutex> g(contentLock_);
  return playingContent_;
}

void PlayOsdLogic::disposePlayControl() {
  PlayControl* c = playControl_;
  if (!c) return;
  playControl_ = nullptr;
  if (c->timeInfo()) c->timeInfo()->removeObserver(positionObserver_);
  c->isBusy().remove(busyObserver_);
  c->skipRepeatState().remove(skipObserver_);
  c->state().remove(stateObserver_);
  c->dispose();
}

std::string PlayOsdLogic::stringFromTimeInterval(double seconds) {
  const double rounded = std::round(std::isnan(seconds) || seconds < 0 ? 0 : seconds);
  const auto total = static_cast<unsigned long long>(rounded);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(total / 3600),
                static_cast<unsigned>(total / 60 % 60), static_cast<unsigned>(total % 60));
  return text;
}

void PlayOsdLogic::updateProgress() {
  if (!playControl_ || !playControl_->timeInfo()) return;
  const TimeInfoRef& t = playControl_->timeInfo();
  display_.setProgress(t->apparentNormalizedPosition(), stringFromTimeInterval(t->apparentPosition()),
                       stringFromTimeInterval(t->apparentRemaining()));
}

void PlayOsdLogic::observed(int key) {
  PlayControl* c = playControl_;
  if (!c) return;
  switch (key) {
    case kApparentPosition:
      updateProgress();
      break;
    case kIsBusy:
      display_.busy(c->isBusy().get());
      break;
    case kSkipRepeatState: {
      display_.busy(c->isBusy().get());
      const int s = c->skipRepeatState().get();
      const double interval = c->skipInterval();
      const int n = static_cast<int>(std::fabs(interval));
      if (s == 2) {
        // A forward run clamped backwards near the end shows no figure.
        display_.skipForward(interval < 0 ? std::string() : std::to_string(n) + sources_.localized(kSecondSkipForwardKey));
      } else if (s == 1) {
        display_.skipBackward(std::to_string(n) + sources_.localized(kSecondSkipBackwardKey));
      }
      break;
    }
    case kState:
      display_.changePauseState(c->state().get() != 0);
      break;
  }
}

void PlayOsdLogic::closeButtonPressed() {
  stopButtonPressed();
  sources_.goToRecList();
}

void PlayOsdLogic::stopButtonPressed() {
  sources_.stopStreamTransfer();
  sources_.deselectMediaContent();
}

void PlayOsdLogic::playButtonPressed() {
  if (!playControl_ || playControl_->state().get() != 1) return;
  display_.changePauseState(false);
  playControl_->resume();
}

void PlayOsdLogic::pauseButtonPressed() {
  if (!playControl_ || playControl_->state().get() != 0) return;
  display_.changePauseState(true);
  playControl_->pause();
}

void PlayOsdLogic::headButtonPressed() {
  if (playControl_ && playControl_->head() != 0) display_.busy(false);
}

void PlayOsdLogic::skipForwardButtonPressed() {
  if (playControl_) playControl_->skipForward();
}

void PlayOsdLogic::skipBackButtonPressed() {
  if (playControl_) playControl_->skipBackward();
}

void PlayOsdLogic::sliderValueChanged(double value, int eventType) {
  if (!playControl_) return;
  if (eventType == 2)
    playControl_->endDraggingSeekbarWithNormalizedPos(value);
  else if (eventType == 1)
    playControl_->startDraggingSeekbarWithNormalizedPos(value);
  else
    playControl_->seekbarValueChangeWithNormalizedPos(value);
}

void PlayOsdLogic::seek(double normalizedPosition) {
  if (playControl_) playControl_->endDraggingSeekbarWithNormalizedPos(normalizedPosition);
}

// --- the view ---

namespace {

// A button titled with the text of a key; the marks ("|<", "<<", ">>") stand as they are.
QPushButton* osdButton(QWidget* parent, const char* name, const char* title) {
  const std::string t(title);
  const bool mark = t.find_first_of("<>|") != std::string::npos;
  auto* b = new QPushButton(QString::fromStdString(mark ? t : quarn::ui::localized_string(t)), parent);
  b->setObjectName(name);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QWidget* skipPlate(QWidget* parent, const char* name, QLabel** text) {
  auto* plate = new QWidget(parent);
  plate->setObjectName(name);
  plate->setAttribute(Qt::WA_StyledBackground);
  plate->setStyleSheet(QStringLiteral("background-color: rgba(30, 32, 34, 230); color: white;"));
  auto* layout = new QVBoxLayout(plate);
  *text = new QLabel(plate);
  (*text)->setAlignment(Qt::AlignCenter);
  QFont big = (*text)->font();
  big.setPointSizeF(28);
  (*text)->setFont(big);
  layout->addWidget(*text);
  plate->resize(200, 90);
  plate->hide();
  return plate;
}

}  // namespace

PlayOsdView::PlayOsdView(QWidget* parent, FadeoutManager& manager) : OsdView(parent, manager) {
  setObjectName("PlayOsdView");
  QWidget* area = controlPanelArea();
  auto* panel = static_cast<QHBoxLayout*>(area->layout());
  headButton_ = osdButton(area, "headButton", "|<");
  skipBackButton_ = osdButton(area, "skipBackButton", "<<");
  playButton_ = osdButton(area, "playButton", "Play");
  pauseButton_ = osdButton(area, "pauseButton", "PauseButton");
  skipForwardButton_ = osdButton(area, "skipForwardButton", ">>");
  closeButton_ = osdButton(area, "closeButton", "Close");
  closeButton_->setStyleSheet(QStringLiteral("color: white;"));
  int at = 0;
  for (QPushButton* b : {headButton_, skipBackButton_, playButton_, pauseButton_, skipForwardButton_})
    panel->insertWidget(at++, b);
  panel->addWidget(closeButton_);

  seekBar_ = new RedSlider(sliderArea());
  seekBar_->setObjectName("seekBar");
  static_cast<QHBoxLayout*>(sliderArea()->layout())->insertWidget(0, seekBar_, 3);

  busyScreen_ = new QWidget(area);
  busyScreen_->setObjectName("busyScreen");
  busyScreen_->setAttribute(Qt::WA_StyledBackground);
  busyScreen_->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 160);"));
  busyScreen_->hide();

  skipForwardBackgroundView_ = skipPlate(this, "skipForwardBackgroundView", &skipForwardText_);
  skipForwardText_->setObjectName("skipForwardText");
  skipBackBackgroundView_ = skipPlate(this, "skipBackBackgroundView", &skipBackText_);
  skipBackText_->setObjectName("skipBackText");
  resetAppearance();
}

void PlayOsdView::resizeEvent(QResizeEvent* event) {
  OsdView::resizeEvent(event);
  busyScreen_->setGeometry(controlPanelArea()->rect());
  for (QWidget* plate : {skipForwardBackgroundView_, skipBackBackgroundView_})
    plate->move((width() - plate->width()) / 2, (height() - plate->height()) / 2);
}

void PlayOsdView::setEventInfo(const std::string& title, const std::string& positionTime,
                               const std::string& remainedTime) {
  titleLabel()->setText(QString::fromStdString(title));
  leftTimeLabel()->setText(QString::fromStdString(positionTime));
  rightTimeLabel()->setText(QString::fromStdString(remainedTime));
}

void PlayOsdView::setProgress(double progress, const std::string& positionTime, const std::string& remainedTime) {
  seekBar_->setNormalizedValue(progress);
  leftTimeLabel()->setText(QString::fromStdString(positionTime));
  rightTimeLabel()->setText(QString::fromStdString(remainedTime));
}

void PlayOsdView::changePauseState(bool paused) {
  playButton_->setHidden(!paused);
  pauseButton_->setHidden(paused);
  update();
}

void PlayOsdView::setOtherControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{headButton_, playButton_, pauseButton_, seekBar_, muteButton(),
                                                     unmuteButton(), volumeSlider(), searchButton(), infoButton(),
                                                     closeButton_})
    w->setEnabled(enabled);
}

void PlayOsdView::setSkipIndicator(bool forward, bool backward) {
  skipForwardBackgroundView_->setVisible(forward);
  skipBackBackgroundView_->setVisible(backward);
  if (forward) skipForwardBackgroundView_->raise();
  if (backward) skipBackBackgroundView_->raise();
}

void PlayOsdView::busy(bool busy) {
  busyScreen_->setVisible(busy);
  if (busy) busyScreen_->raise();
  setSkipIndicator(false, false);
  setOtherControlsEnabled(!busy);
  skipBackButton_->setEnabled(!busy);
  skipForwardButton_->setEnabled(!busy);
  update();
}

void PlayOsdView::parentalLock(bool locked) {
  for (QWidget* w : std::initializer_list<QWidget*>{headButton_, playButton_, pauseButton_, seekBar_, skipBackButton_,
                                                     skipForwardButton_})
    w->setEnabled(!locked);
  update();
}

void PlayOsdView::skipForward(const std::string& text) {
  skipForwardText_->setText(QString::fromStdString(text));
  setSkipIndicator(true, false);
  setOtherControlsEnabled(false);
}

void PlayOsdView::skipBackward(const std::string& text) {
  skipBackText_->setText(QString::fromStdString(text));
  setSkipIndicator(false, true);
  setOtherControlsEnabled(false);
}

void PlayOsdView::resetAppearance() {
  playButton_->hide();
  pauseButton_->show();
  busy(false);
  parentalLock(false);
}

// --- the binding ---

PlayOsdViewController::PlayOsdViewController(AudioOutputController* audio, FadeoutManager& manager,
                                             PlayOsdLogic::Sources sources, quarn::ui::Scheduler& scheduler)
    : OsdViewController(Kind::kRecordedPlayback, std::make_unique<PlayOsdView>(nullptr, manager), audio, manager,
                        scheduler) {
  PlayOsdView* v = playView();
  logic_ = std::make_unique<PlayOsdLogic>(*v, std::move(sources), scheduler);
  PlayOsdLogic* l = logic_.get();
  QObject::connect(v->closeButton(), &QPushButton::clicked, v, [l] { l->closeButtonPressed(); });
  QObject::connect(v->playButton(), &QPushButton::clicked, v, [l] { l->playButtonPressed(); });
  QObject::connect(v->pauseButton(), &QPushButton::clicked, v, [l] { l->pauseButtonPressed(); });
  QObject::connect(v->headButton(), &QPushButton::clicked, v, [l] { l->headButtonPressed(); });
  QObject::connect(v->skipForwardButton(), &QPushButton::clicked, v, [l] { l->skipForwardButtonPressed(); });
  QObject::connect(v->skipBackButton(), &QPushButton::clicked, v, [l] { l->skipBackButtonPressed(); });
  RedSlider* bar = v->seekBar();
  QObject::connect(bar, &QSlider::sliderPressed, v, [l, bar] { l->sliderValueChanged(bar->normalizedValue(), 1); });
  QObject::connect(bar, &QSlider::sliderMoved, v, [l, bar](int) { l->sliderValueChanged(bar->normalizedValue(), 0); });
  QObject::connect(bar, &QSlider::sliderReleased, v, [l, bar] { l->sliderValueChanged(bar->normalizedValue(), 2); });
  logic_->awake();
}

PlayOsdViewController::~PlayOsdViewController() { cleanup(); }

PlayOsdView* PlayOsdViewController::playView() const { return static_cast<PlayOsdView*>(view()); }

void PlayOsdViewController::cleanup() {
  if (logic_) logic_->cleanup();
  OsdViewController::cleanup();
}

void PlayOsdViewController::playButtonPressed() { logic_->playButtonPressed(); }
void PlayOsdViewController::pauseButtonPressed() { logic_->pauseButtonPressed(); }
void PlayOsdViewController::skipForwardButtonPressed() { logic_->skipForwardButtonPressed(); }
void PlayOsdViewController::skipBackButtonPressed() { logic_->skipBackButtonPressed(); }
void PlayOsdViewController::stopButtonPressed() { logic_->stopButtonPressed(); }
void PlayOsdViewController::startDraggingSeekbarWithNormalizedPos(double position) {
  logic_->sliderValueChanged(position, 1);
}
void PlayOsdViewController::seekbarValueChangeWithNormalizedPos(double position) {
  logic_->sliderValueChanged(position, 0);
}
void PlayOsdViewController::endDraggingSeekbarWithNormalizedPos(double position) { logic_->seek(position); }

void PlayOsdViewController::infoButtonPressed(QWidget* sender) {
  const MediaContentRef content = logic_ ? logic_->playingContent() : nullptr;
  if (!content) return;
  recordInfo_ = RecordInfo::initWithMediaContent(content);
  // A recording's error leads its description; a recording has no next programme.
  std::string description = recordInfo_->hasError ? recordInfo_->error : "";
  if (!recordInfo_->eventDescription.empty())
    description += (description.empty() ? "" : "\n\n") + recordInfo_->eventDescription;
  playView()->infoPopoverContent()->setContents(
      {recordInfo_->title, recordInfo_->time, recordInfo_->service, recordInfo_->genre, description, false, "", ""});
  OsdViewController::infoButtonPressed(sender);
}

void PlayOsdViewController::searchButtonPressed() {
  const MediaContentRef content = logic_ ? logic_->playingContent() : nullptr;
  WeblinkUtility::openWebForMediaContent(content.get());
  OsdViewController::searchButtonPressed();
}

}  // namespace mirsk
