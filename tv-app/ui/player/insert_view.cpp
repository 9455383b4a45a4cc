/*
 * Turns selection notifications and screen errors into calls on an InsertDisplay, and implements
 * that display as a black Qt panel. A handler reads the notification where it arrives, then
 * onMain() posts a closure that shows or hides the panel on the scheduler's thread. InsertOverlay
 * ties the two together: it makes the view, gives it to the controller and calls awake().
 * cleanup() ends the observation and disarms the closures still queued.
 */
#include "tv-app/ui/player/insert_view.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/ui/canvas_qt.h"
#include "platform/ui/strings.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/screen_error_controller.h"
#include "tv-app/shell/scalable_text_field.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/player/af_loader.h"
#include "tv-app/ui/player/av_player_view_controller.h"

namespace mirsk {

namespace {

// Each empty member is filled on its own. The two error-observer members belong together: an id
// from one source means nothing to the remover of another, so replace both or neither.
InsertViewController::Sources withDefaults(InsertViewController::Sources s) {
  if (!s.currentEpgItem)
    s.currentEpgItem = [](const Channel& k) {
      return guideCurrentItemWithOriginalNetworkId(k.originalNetworkId(), k.serviceId());
    };
  if (!s.logoImage)
    s.logoImage = [](uint16_t sid, uint16_t onid) { return Control::sharedInstance().logoImageWithServiceId(sid, onid); };
  if (!s.observeCurrentError)
    s.observeCurrentError = [](std::function<void(bool)> fn) {
      ScreenErrorController* errors = Control::sharedInstance().screenErrorController();
      // The id 0 stands for no observation, and cleanup() then has nothing to remove.
      if (!errors) return 0;
      return errors->observeCurrentError(
          [fn](const std::optional<ScreenError>&, const std::optional<ScreenError>& now) { fn(now.has_value()); });
    };
  if (!s.removeErrorObserver)
    s.removeErrorObserver = [](int id) {
      if (ScreenErrorController* errors = Control::sharedInstance().screenErrorController())
        errors->removeCurrentErrorObserver(id);
    };
  if (!s.localized) s.localized = [](const std::string& key) { return quarn::ui::localized_string(key); };
  return s;
}

// A notification without "err" counts as 0, which the handlers treat as a successful selection.
int64_t errOf(const quarn::Notification& n) {
  const quarn::Value* v = n.user_info.find("err");
  return v ? v->to_integer() : 0;
}

}  // namespace

InsertViewController::InsertViewController(InsertDisplay& display, Sources sources, quarn::ui::Scheduler& scheduler)
    : display_(display),
      sources_(withDefaults(std::move(sources))),
      scheduler_(scheduler),
      self_(std::make_shared<InsertViewController*>(this)) {}

InsertViewController::~InsertViewController() { cleanup(); }

// The closure gets the controller only if it is still active when the task runs. After cleanup()
// the weak reference is empty or points to null, and the task does nothing.
void InsertViewController::onMain(std::function<void(InsertViewController&)> fn) {
  std::weak_ptr<InsertViewController*> weak = self_;
  scheduler_.post([weak, fn = std::move(fn)] {
    const auto self = weak.lock();
    if (self && *self) fn(**self);
  });
}

// Call it once: the handlers are added without looking for earlier ones. They capture this
// directly, so they must be removed before the controller goes.
void InsertViewController::awake() {
  display_.setShown(false);
  auto& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kWillSelectChannelNotification, nullptr, [this](const quarn::Notification& n) {
    if (errOf(n) != 0) return onMain([](InsertViewController& c) { c.hide(); });
    const quarn::Value* archive = n.user_info.find("Channel");
    // Decoded before posting, so the task carries a channel of its own and not the notification.
    // With a missing or undecodable channel the panel stays as it is, neither shown nor hidden.
    ChannelRef channel = archive ? Channel::initWithCoder(*archive) : nullptr;
    onMain([channel](InsertViewController& c) {
      if (channel) c.showForChannel(*channel);
    });
  }));
  observers_.push_back(center.add_observer(kWillSelectMediaContentNotification, nullptr, [this](const quarn::Notification& n) {
    // Tested before the trick-play flag: a trick-play selection with err 5 hides the panel, while
    // one with err 0 leaves it alone.
    if (errOf(n) != 0) return onMain([](InsertViewController& c) { c.hide(); });
    const quarn::Value* trick = n.user_info.find("forTrickPlay");
    if (trick && trick->to_bool()) return;  // trick play leaves the insert as it is
    const quarn::Value* archive = n.user_info.find("MediaContent");
    MediaContentRef content = archive ? MediaContent::initWithCoder(*archive) : nullptr;
    onMain([content](InsertViewController& c) {
      if (content) c.showForContent(*content);
    });
  }));
  for (const char* name : {kFirstFrameDisplayedNotification, kCaAlternativeNotification, kParentalLockNotification})
    observers_.push_back(center.add_observer(name, nullptr, [this](const quarn::Notification&) {
      onMain([](InsertViewController& c) { c.hide(); });
    }));
  errorObserver_ = sources_.observeCurrentError([this](bool hasError) {
    // Only the arrival of an error acts; when the error clears, the panel is not brought back.
    if (hasError) onMain([](InsertViewController& c) { c.hide(); });
  });
}

void InsertViewController::cleanup() {
  // The overlay calls this explicitly and the destructor calls it again. Without the guard the
  // second call would dereference self_ after its reset.
  if (isFinished_) return;
  isFinished_ = true;
  auto& center = quarn::NotificationCenter::default_center();
  for (auto id : observers_) center.remove_observer(id);
  observers_.clear();
  if (errorObserver_) sources_.removeErrorObserver(errorObserver_);
  errorObserver_ = 0;
  *self_ = nullptr;
  self_.reset();
}

std::string InsertViewController::broadcastNameFromBroadcastWave(unsigned wave) const {
  switch (wave) {
    case 0: return sources_.localized("TR");
    case 1: return sources_.localized("BS");
    case 2: return sources_.localized("CS");
    default: return "";
  }
}

void InsertViewController::showForChannel(const Channel& k) {
  std::string time, title;
  // Without a current guide item the time and title are empty, but the panel still shows the
  // channel.
  if (EPGItemRef item = sources_.currentEpgItem(k)) {
    std::optional<double> start, end;
    if (item->startTime()) start = item->startTime()->seconds;
    if (auto e = item->endTime()) end = e->seconds;
    time = dateString(start, end, false, false, false);
    title = item->eventName().value_or("");
  }
  display_.setTexts(time, title, k.displayChannel(), k.displayBroadcastTypeName().value_or(""),
                    k.displayServiceName().value_or(""));
  display_.setShown(true);
}

void InsertViewController::showForContent(const MediaContent& m) {
  display_.setShown(true);
  const MediaContent::Values& v = m.values();
  // The recordings list's date text: with the weekday, the end only once the recording is done.
  std::optional<double> start, end;
  if (v.startDate) start = v.startDate->seconds;
  if (v.endDate && !v.isRecording) end = v.endDate->seconds;
  // Without a start date the text is empty, even if an end is known.
  const std::string time = start ? dateString(start, end, true, true, false) : std::string();
  // Large enough for the longest result: two 20-digit numbers, the hyphen and the terminator take
  // 42 bytes.
  char digits[48];
  // Channel 11 with branch 2 gives "011-2", and with branch 0 just "011". Numbers above 999 are
  // printed in full, since 03 is only a minimum width.
  if (v.channelBranch != 0)
    std::snprintf(digits, sizeof digits, "%03llu-%llu", static_cast<unsigned long long>(v.channelNumber),
                  static_cast<unsigned long long>(v.channelBranch));
  else
    std::snprintf(digits, sizeof digits, "%03llu", static_cast<unsigned long long>(v.channelNumber));
  display_.setTexts(time, v.eventName.value_or(""), digits, broadcastNameFromBroadcastWave(static_cast<unsigned>(v.broadcastType)),
                    v.serviceName.value_or(""));
  // The service id comes first, then the network id. Both are 16-bit parameters, so the compiler
  // would not notice a swap.
  display_.setLogoImage(sources_.logoImage(v.serviceId, v.originalNetworkId));
}

void InsertViewController::hide() { display_.setShown(false); }

// --- the view ---

InsertView::InsertView(QWidget* parent) : QWidget(parent) {
  setObjectName("InsertView");
  // Promises Qt that paintEvent() covers every pixel, so Qt does not clear the background first. A
  // partial fill there would leave old content visible.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The child widgets inherit this palette, which makes the label texts white on the black panel.
  QPalette light = palette();
  light.setColor(QPalette::WindowText, Qt::white);
  light.setColor(QPalette::Text, Qt::white);
  // The spinner is drawn light on the dark panel.
  light.setColor(QPalette::Highlight, QColor(230, 230, 230));
  light.setColor(QPalette::Base, QColor(40, 40, 40));
  setPalette(light);
  auto* column = new QVBoxLayout(this);
  // This stretch and the equal one at the end keep the grid and the spinner vertically centred.
  column->addStretch(1);
  auto* grid = new QGridLayout;
  const auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    return l;
  };
  logoView_ = label("logoView");
  channelLabel_ = label("channelLabel");
  broadcastLabel_ = label("broadcastLabel");
  stationLabel_ = label("stationLabel");
  durationLabel_ = label("durationLabel");
  titleLabel_ = new ScalableTextField(this);
  titleLabel_->setObjectName("titleLabel");
  titleLabel_->setLineNum(3);
  titleLabel_->setLineLength(20);
  indicator_ = new QProgressBar(this);
  indicator_->setObjectName("indicator");
  indicator_->setRange(0, 0);  // indeterminate: spins while shown
  indicator_->setTextVisible(false);
  indicator_->setMaximumWidth(120);
  grid->addWidget(logoView_, 0, 0);
  grid->addWidget(broadcastLabel_, 0, 1);
  grid->addWidget(channelLabel_, 0, 2);
  grid->addWidget(stationLabel_, 0, 3);
  grid->addWidget(durationLabel_, 1, 0, 1, 4);
  grid->addWidget(titleLabel_, 2, 0, 1, 4);
  column->addLayout(grid);
  column->addWidget(indicator_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  setLabelFont(AFLoader::sharedLoader().aribFontWithSize(10));
  // Explicitly hidden, because a child widget would otherwise appear together with its parent.
  // setShown() brings it up later.
  hide();
}

void InsertView::setLabelFont(const QFont& font) {
  // The list type is spelled out because the pointers are of different classes and would not
  // deduce to one element type.
  for (QWidget* w : std::initializer_list<QWidget*>{durationLabel_, titleLabel_, channelLabel_, broadcastLabel_, stationLabel_})
    w->setFont(font);
}

void InsertView::setTexts(const std::string& time, const std::string& title, const std::string& threeDigits,
                          const std::string& broadcastType, const std::string& stationName) {
  durationLabel_->setText(QString::fromStdString(time));
  titleLabel_->setText(QString::fromStdString(title));
  channelLabel_->setText(QString::fromStdString(threeDigits));
  broadcastLabel_->setText(QString::fromStdString(broadcastType));
  stationLabel_->setText(QString::fromStdString(stationName));
}

void InsertView::setLogoImage(const std::optional<Image>& logo) {
  // RGBA takes four bytes a pixel, so a 64 x 36 logo needs 9216. A shorter buffer is treated like
  // a missing logo, since QImage would read past its end. Starting with size_t makes the whole
  // product a size_t calculation.
  if (!logo || logo->rgba.size() < size_t{logo->width} * logo->height * 4) {
    logoView_->clear();
    return;
  }
  const QImage image(logo->rgba.data(), static_cast<int>(logo->width), static_cast<int>(logo->height),
                     static_cast<int>(logo->width * 4), QImage::Format_RGBA8888);
  // The QImage above only borrows the logo's bytes. copy() makes an image with its own pixels, so
  // the label does not depend on the logo after the return.
  logoView_->setPixmap(QPixmap::fromImage(image.copy()));
}

void InsertView::setShown(bool shown) {
  setVisible(shown);
  // Siblings created later are stacked above this widget, so it is raised at each showing to cover
  // them.
  if (shown) raise();
}

void InsertView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  // Fills the whole widget, as the opaque attribute requires. Copy replaces the old pixels instead
  // of blending with them.
  canvas.fill({0, 0, static_cast<double>(width()), static_cast<double>(height())}, quarn::ui::Color::rgb(0, 0, 0),
              quarn::ui::Composite::Copy);
}

// view_ is declared before controller_ and so is built first; the controller's initialiser already
// dereferences it.
InsertOverlay::InsertOverlay(QWidget* parent, InsertViewController::Sources sources, quarn::ui::Scheduler& scheduler)
    : view_(new InsertView(parent)),
      controller_(std::make_unique<InsertViewController>(*view_, std::move(sources), scheduler)) {
  if (parent) view_->setGeometry(parent->rect());
  controller_->awake();
}

InsertOverlay::~InsertOverlay() {
  // Only the observation ends here, without touching the view; as a child widget the view is
  // deleted by its Qt parent.
  controller_->cleanup();
}

}  // namespace mirsk
