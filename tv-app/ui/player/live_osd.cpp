/*
 * Drives the live-TV overlay in three layers: the logic reads its sources and calls the display
 * interface, the Qt view implements that interface, and the view controller turns button clicks
 * into calls on the logic. Notification handlers store the recording start and programme details
 * under a mutex on the calling thread, then post the display work to the scheduler. Posted work
 * and the progress timer reach the logic through a weak pointer to a shared cell, which cleanup
 * empties, so late callbacks do nothing. The controller must build the view before the logic and
 * call awake last, because awake draws at once. Record and stop requests disable the buttons when
 * accepted, and the started and stopped notifications enable them again.
 */
#include "tv-app/ui/player/live_osd.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "platform/foundation/dispatch.h"
#include "platform/ui/canvas_qt.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/strings.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/app_menus.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/player/osd_bars.h"
#include "tv-app/ui/player/weblink_utility.h"

namespace mirsk {

namespace {

constexpr const char* kProgramUpdateWithServiceId = "ProgramUpdateWithServiceIdNotification";

// Only empty members are filled, so a caller can replace one source and keep the rest. The default
// lambdas look up their singletons when called, not when the logic is built.
TvOsdLogic::Sources withDefaults(TvOsdLogic::Sources s) {
  if (!s.eventInfo) s.eventInfo = [] { return Control::sharedInstance().eventInfo(); };
  if (!s.currentChannel) s.currentChannel = [] { return ChannelList::sharedInstance().currentChannel(); };
  if (!s.recordingContents) s.recordingContents = [] { return MediaContentList::sharedInstance().recordingContents(); };
  if (!s.connectedTunerModelName)
    s.connectedTunerModelName = [] { return ProductNameManager::sharedInstance().connectedTunerModelName(); };
  if (!s.isPairedInLocalTuner) s.isPairedInLocalTuner = [] { return Control::sharedInstance().isPairedInLocalTuner(); };
  if (!s.isManualRecEnabled) s.isManualRecEnabled = [] { return ProductNameManager::sharedInstance().isManualRecEnabled(); };
  if (!s.epgItem) s.epgItem = [](uint16_t onid, uint16_t sid, uint16_t eid) { return guideItemWithOriginalNetworkId(onid, sid, eid); };
  if (!s.startRecording)
    s.startRecording = [](int which) -> int64_t {
      // Without a controller the request counts as kFailed, which TvOsdLogic::startRecording
      // treats as a silent failure.
      DirectRecordController* c = Control::sharedInstance().directRecordController();
      return c ? c->startRecording(which != 0) : DirectRecordController::kFailed;
    };
  if (!s.stopRecording)
    s.stopRecording = []() -> int64_t {
      DirectRecordController* c = Control::sharedInstance().directRecordController();
      return c ? c->stopRecording(nullptr) : DirectRecordController::kFailed;
    };
  if (!s.background) s.background = [](std::function<void()> work) { quarn::DispatchQueue::global().async(std::move(work)); };
  if (!s.now) s.now = [] { return guideNow(); };
  if (!s.localized) s.localized = [](const std::string& key) { return quarn::ui::localized_string(key); };
  if (!s.contextChannelMenu)
    s.contextChannelMenu = []() -> std::shared_ptr<quarn::ui::Menu> {
      // The delegate, its menus and the channel menu may each be null; the check marks are
      // refreshed only once a menu has been found, just before it is handed out.
      AppDelegate* delegate = AppDelegate::current();
      AppMenus* menus = delegate ? delegate->menus() : nullptr;
      std::shared_ptr<quarn::ui::Menu> menu = menus ? menus->contextChannelMenu() : nullptr;
      if (menu) menus->updateCheckmarkOnMenu(*menu);
      return menu;
    };
  return s;
}

// Looks a key up without inserting it, as operator[] would. The pointer refers into the dictionary
// and holds only while that entry stays in place.
const quarn::Value* find(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

}  // namespace

// The display and scheduler are kept by reference and must outlive the logic. self_ is a shared
// cell holding this; callbacks keep weak references to the cell instead of a bare pointer.
TvOsdLogic::TvOsdLogic(TvOsdDisplay& display, Sources sources, quarn::ui::Scheduler& scheduler)
    : display_(display),
      sources_(withDefaults(std::move(sources))),
      scheduler_(scheduler),
      self_(std::make_shared<TvOsdLogic*>(this)) {}

TvOsdLogic::~TvOsdLogic() { cleanup(); }

// Call once, since a second call would register every observer again. The first progress tick
// happens inside updateAppearances, before updateRecState has found a recording's start, so the
// red share of a running recording appears with the next tick. The stored event information stays
// empty until a programme notification or the info button fills it.
void TvOsdLogic::awake() {
  updateAppearances();
  updateRecState();
  auto& center = quarn::NotificationCenter::default_center();
  // The two stores are refreshed right here on the notifying thread, which the mutex allows. They
  // come before the post so that the tick inside updateAppearances already sees the new recording
  // start.
  observers_.push_back(center.add_observer(kProgramUpdateWithServiceId, nullptr, [this](const quarn::Notification&) {
    updateRecStartDate();
    updateEventInfo();
    onMain([](TvOsdLogic& l) { l.updateAppearances(); });
  }));
  // The whole update is posted, not just part of it, because updateRecState changes the buttons
  // directly.
  observers_.push_back(center.add_observer(kMediaContentListUpdatedNotification, nullptr, [this](const quarn::Notification&) {
    onMain([](TvOsdLogic& l) { l.updateRecState(); });
  }));
  // Either notification ends the wait begun by an accepted start or stop request, during which
  // both buttons are disabled.
  for (const char* name : {kDirectRecordStartedNotification, kDirectRecordStoppedNotification})
    observers_.push_back(center.add_observer(name, nullptr, [this](const quarn::Notification&) {
      onMain([](TvOsdLogic& l) { l.display_.enableRecButtons(true); });
    }));
}

// Runs from the destructor and possibly earlier from the view controller; the flag makes later
// calls return at once. Clearing the cell as well as releasing it matters: a callback that has
// already locked the cell still keeps it alive, and then finds null in it.
void TvOsdLogic::cleanup() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  auto& center = quarn::NotificationCenter::default_center();
  for (auto id : observers_) center.remove_observer(id);
  observers_.clear();
  progressTimer_.cancel();
  *self_ = nullptr;
  self_.reset();
}

// Posts work that may run after the logic is gone. The lock fails once the cell is released, and
// the inner null check covers a cell that was emptied while something else still held it. After
// cleanup self_ is empty, so newly posted work is dropped too.
void TvOsdLogic::onMain(std::function<void(TvOsdLogic&)> fn) {
  std::weak_ptr<TvOsdLogic*> weak = self_;
  scheduler_.post([weak, fn = std::move(fn)] {
    const auto self = weak.lock();
    if (self && *self) fn(**self);
  });
}

std::string TvOsdLogic::stringFromDate(std::optional<quarn::Date> date) {
  if (!date) return "--:--";
  return japanDateFormat(date->seconds, "HH:mm");
}

std::string TvOsdLogic::errorKeyFromDirectRecordError(int64_t code) {
  static const char* const kKeys[] = {"RFM-WA-001", "RFM-WA-003", "RFM-WA-004", "RFM-WA-002",
                                      "RFM-WA-005", "RS-EA-002",  "RS-EA-007",  "RFM-WA-006"};
  // Codes count from 1 and the table from 0, and its keys are not in numerical order: code 2 gives
  // kKeys[1], "RFM-WA-003", and code 4 gives "RFM-WA-002".
  if (code < 1 || code > 8) return {};
  return kKeys[code - 1];
}

void TvOsdLogic::updateAppearances() {
  const std::optional<Event> event = sources_.eventInfo();
  const ChannelRef channel = sources_.currentChannel();
  std::optional<quarn::Date> start = event ? event->startDate : std::nullopt;
  std::optional<quarn::Date> end;
  // A start exists only when there is an event, so reading the duration here is valid. A start of
  // 1000 s with a duration of 1800 s ends at 2800 s.
  if (start) end = quarn::Date{start->seconds + event->duration};
  display_.setEventInfo(event ? event->eventName.value_or("") : "",
                        channel ? channel->displayBroadcastTypeName().value_or("") : "",
                        channel ? channel->threeDigitAndBranchString() : "",
                        channel ? channel->serviceName().value_or("") : "", stringFromDate(start), stringFromDate(end));
  // Stays empty when no start is known; the tick then shows a full bar with no red part.
  quarn::Dictionary info;
  if (start) {
    info["startDate"] = quarn::Value(*start);
    info["duration"] = quarn::Value(event->duration);
  }
  restartTimerWithUserInfo(info);
}

void TvOsdLogic::restartTimerWithUserInfo(const quarn::Dictionary& userInfo) {
  // Stored before ticking because the repeating timer reads this member at every tick rather than
  // keeping its own copy.
  progressUserInfo_ = userInfo;
  progressTimer_.cancel();
  progressTimerTicked(progressUserInfo_);
  std::weak_ptr<TvOsdLogic*> weak = self_;
  // After cleanup the immediate tick above has still run, but no repeating timer may be started
  // again.
  if (cleanedUp_) return;
  progressTimer_ = quarn::ui::TimerHandle(scheduler_, scheduler_.every(kLiveOsdProgressInterval, [weak] {
    const auto self = weak.lock();
    if (self && *self) (*self)->progressTimerTicked((*self)->progressUserInfo_);
  }));
}

void TvOsdLogic::progressTimerTicked(const quarn::Dictionary& userInfo) {
  const quarn::Value* start = find(userInfo, "startDate");
  const quarn::Value* duration = find(userInfo, "duration");
  // These values stand when the start or duration is missing or the duration is zero, which would
  // otherwise be a divisor.
  double progress = 1, red = 0;
  bool redEnabled = false;
  if (start && start->date() && duration && duration->to_real() != 0) {
    const double d = duration->to_real();
    // Both values are fractions of the programme's length. With a start of 1000, a duration of
    // 1800, now at 1900 and a recording begun at 1450, progress is 900 / 1800 = 0.5 and red is 450
    // / 1800 = 0.25. Neither is clamped here: an overrunning programme gives more than 1, and a
    // recording begun before the programme gives a negative red value.
    progress = (sources_.now() - start->date()->seconds) / d;
    if (auto rec = recStartDate()) {
      red = (rec->seconds - start->date()->seconds) / d;
      redEnabled = true;
    }
  }
  display_.setProgress(progress);
  display_.setRecProgressEnabled(redEnabled, red);
}

void TvOsdLogic::updateRecState() {
  const bool recording = !sources_.recordingContents().empty();
  const auto model = sources_.connectedTunerModelName();
  // Pairing is asked about only for these two models. Either of them hides the buttons when not
  // paired in the local tuner, even if manual recording is enabled.
  const bool hiddenByModel = model && (*model == "NTX-KQ730" || *model == "NTX-M100") && !sources_.isPairedInLocalTuner();
  if (hiddenByModel) {
    display_.hideRecButtons(true);
  } else if (sources_.isManualRecEnabled()) {
    // Order matters: this shows both buttons, and the next call then hides the one that does not
    // fit the recording state.
    display_.hideRecButtons(false);
    display_.setRecordingButtonState(recording);
  } else {
    display_.hideRecButtons(true);
  }
  updateRecStartDate();
}

// Takes the start date of the first recording on the current channel, matched by network and
// service id together. No channel or no match clears the stored date, which turns the red part off
// at the next tick.
void TvOsdLogic::updateRecStartDate() {
  const ChannelRef channel = sources_.currentChannel();
  std::optional<quarn::Date> found;
  if (channel) {
    for (const MediaContentRef& c : sources_.recordingContents()) {
      if (c && c->originalNetworkId() == channel->originalNetworkId() && c->serviceId() == channel->serviceId()) {
        found = c->values().startDate;
        break;
      }
    }
  }
  // Locked only for the assignment, so the source calls above never run while the mutex is held.
  std::lock_guard<std::mutex> g(lock_);
  recStartDate_ = found;
}

void TvOsdLogic::updateEventInfo() {
  const std::optional<Event> event = sources_.eventInfo();
  const ChannelRef channel = sources_.currentChannel();
  std::optional<std::string> nextTitle, nextTime;
  // The next programme is looked up on the current channel, since the event carries only its id.
  // If the guide has no such item, title and time stay empty and are passed on below as null
  // pointers.
  if (event && event->nextEventId && channel) {
    if (EPGItemRef next = sources_.epgItem(channel->originalNetworkId(), channel->serviceId(),
                                           static_cast<uint16_t>(*event->nextEventId))) {
      nextTitle = next->eventName();
      std::optional<double> s, e;
      if (next->startTime()) s = next->startTime()->seconds;
      if (auto end = next->endTime()) e = end->seconds;
      nextTime = dateString(s, e, false, false, true);
    }
  }
  // Stays empty unless both event and channel are known, and is stored even then, so details of an
  // earlier programme do not linger.
  std::optional<EventInfo> info;
  if (event && channel) {
    const std::string service = channel->serviceName().value_or("");
    info = EventInfo::initWithEvent(&*event, &service, nextTitle ? &*nextTitle : nullptr,
                                    nextTime ? &*nextTime : nullptr);
  }
  std::lock_guard<std::mutex> g(lock_);
  eventInfo_ = std::move(info);
}

std::optional<EventInfo> TvOsdLogic::eventInfo() const {
  std::lock_guard<std::mutex> g(lock_);
  return eventInfo_;
}

std::optional<quarn::Date> TvOsdLogic::recStartDate() const {
  std::lock_guard<std::mutex> g(lock_);
  return recStartDate_;
}

// The position of each key is the number startRecording receives, so the order here must stay in
// step with it: 0 for the current programme's end, 1 for the next one's.
std::vector<std::string> TvOsdLogic::recordMenuItems() {
  std::vector<std::string> items{kUpToCurrentProgEndKey};
  const std::optional<Event> event = sources_.eventInfo();
  if (event && event->nextEventId) items.push_back(kUpToNextProgEndKey);
  return items;
}

// Unlike the stop, this request runs on the calling thread. There are three outcomes: accepted
// disables the buttons, kFailed changes nothing, and any other code raises an alert with its
// localized text.
void TvOsdLogic::startRecording(int which) {
  const int64_t result = sources_.startRecording(which);
  if (result == DirectRecordController::kAccepted)
    display_.enableRecButtons(false);  // until "DirectRecordStarted"
  else if (result != DirectRecordController::kFailed)
    display_.showError(sources_.localized(errorKeyFromDirectRecordError(result)));
}

void TvOsdLogic::alertDidEnd(int returnCode) {
  if (returnCode == 0) return;
  // The stop may block on the engine.
  std::weak_ptr<TvOsdLogic*> weak = self_;
  // The function is copied and the scheduler taken by pointer so that the background job never
  // touches the logic, which may be destroyed while the stop is blocking. The scheduler itself
  // must outlive the job.
  auto stop = sources_.stopRecording;
  quarn::ui::Scheduler* scheduler = &scheduler_;
  sources_.background([weak, stop, scheduler] {
    const int64_t result = stop();
    // Any result but 0 leaves the buttons enabled, so the user can try again.
    if (result != 0) return;
    scheduler->post([weak] {
      const auto self = weak.lock();
      if (self && *self) (*self)->display_.enableRecButtons(false);  // until "DirectRecordStopped"
    });
  });
}

// --- the view ---

TvOsdView::TvOsdView(QWidget* parent, FadeoutManager& manager) : OsdView(parent, manager) {
  setObjectName("TvOsdView");
  QWidget* area = controlPanelArea();
  auto* column = new QVBoxLayout;
  broadcastTypeLabel_ = new QLabel(area);
  broadcastTypeLabel_->setObjectName("broadcastTypeLabel");
  // Stays hidden and is placed in no layout; setEventInfo writes the broadcast type into the
  // broadcaster label instead.
  broadcastTypeLabel_->hide();
  broadcasterNameLabel_ = new QLabel(area);
  broadcasterNameLabel_->setObjectName("broadcasterNameLabel");
  progressIndicator_ = new TvOsdProgressBar(area);
  progressIndicator_->setObjectName("progressIndicator");
  column->addWidget(broadcasterNameLabel_);
  column->addWidget(progressIndicator_);
  // The cast is unchecked, so the panel area must already have a horizontal layout. The column
  // goes in at index 2 with stretch 1 to take up the spare width.
  auto* panel = static_cast<QHBoxLayout*>(area->layout());
  panel->insertLayout(2, column, 1);
  const auto makeButton = [area](const char* name, const char* titleKey) {
    auto* b = new QPushButton(QString::fromStdString(quarn::ui::localized_string(titleKey)), area);
    b->setObjectName(name);
    // Keeps a click or the Tab key from moving keyboard focus to the button.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };
  recButton_ = makeButton("recButton", "RecordButton");
  recStopButton_ = makeButton("recStopButton", "StopRecordButton");
  chButton_ = makeButton("chButton", "ChannelButton");
  panel->addWidget(recButton_);
  panel->addWidget(recStopButton_);
  panel->addWidget(chButton_);
  recStopButton_->hide();
}

void TvOsdView::setTitleFont(const QFont& font) {
  OsdView::setTitleFont(font);
  broadcasterNameLabel_->setFont(changedFont(broadcasterNameLabel_->font(), font));
  broadcastTypeLabel_->setFont(changedFont(broadcastTypeLabel_->font(), font));
}

void TvOsdView::setEventInfo(const std::string& title, const std::string& broadcastType, const std::string& threeDigit,
                             const std::string& serviceName, const std::string& startTime, const std::string& endTime) {
  titleLabel()->setText(QString::fromStdString(title));
  broadcasterNameLabel_->setText(QString::fromStdString(broadcastType + " " + threeDigit + " " + serviceName));
  leftTimeLabel()->setText(QString::fromStdString(startTime));
  rightTimeLabel()->setText(QString::fromStdString(endTime));
}

void TvOsdView::setProgress(double progress) { progressIndicator_->setValue(progress); }

void TvOsdView::setRecProgressEnabled(bool enabled, double redValue) {
  progressIndicator_->setRed(enabled, static_cast<float>(redValue));
}

// Makes exactly one button visible, and so overrides an earlier hideRecButtons(true); call it only
// when the buttons are meant to show.
void TvOsdView::setRecordingButtonState(bool recording) {
  recButton_->setHidden(recording);
  recStopButton_->setHidden(!recording);
}

// Both buttons change together, so the state carries over when the visible one is swapped.
void TvOsdView::enableRecButtons(bool enabled) {
  recButton_->setEnabled(enabled);
  recStopButton_->setEnabled(enabled);
}

void TvOsdView::hideRecButtons(bool hidden) {
  recButton_->setHidden(hidden);
  recStopButton_->setHidden(hidden);
}

void TvOsdView::showError(const std::string& text) {
  // Kept separately because the alert deletes itself on closing.
  lastErrorText_ = text;
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, window());
  box->setObjectName("DirectRecordErrorAlert");
  box->setInformativeText(QString::fromStdString(text));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// --- the binding ---

TvOsdViewController::TvOsdViewController(AudioOutputController* audio, FadeoutManager& manager,
                                         TvOsdLogic::Sources sources, quarn::ui::Scheduler& scheduler)
    : OsdViewController(Kind::kLiveTv, std::make_unique<TvOsdView>(nullptr, manager), audio, manager, scheduler) {
  // The base class has already received the view, so the logic can bind to it here. The clicks are
  // connected with the view as context and end with it.
  TvOsdView* v = tvView();
  logic_ = std::make_unique<TvOsdLogic>(*v, std::move(sources), scheduler);
  QObject::connect(v->recButton(), &QPushButton::clicked, v, [this] { recButtonPressed(tvView()->recButton()); });
  QObject::connect(v->recStopButton(), &QPushButton::clicked, v, [this] { recStopButtonPressed(); });
  QObject::connect(v->chButton(), &QPushButton::clicked, v, [this] { chButtonPressed(); });
  logic_->awake();
}

TvOsdViewController::~TvOsdViewController() { cleanup(); }

TvOsdView* TvOsdViewController::tvView() const { return static_cast<TvOsdView*>(view()); }

// Stops the logic first, so that no timer or notification drives the display while the menus and
// the base are taken down.
void TvOsdViewController::cleanup() {
  if (logic_) logic_->cleanup();
  recordMenu_.reset();
  channelMenu_.reset();
  OsdViewController::cleanup();
}

void TvOsdViewController::searchButtonPressed() {
  if (auto event = Control::sharedInstance().eventInfo()) WeblinkUtility::openWebForEvent(*event);
  OsdViewController::searchButtonPressed();
}

void TvOsdViewController::infoButtonPressed(QWidget* sender) {
  // Runs synchronously, so the eventInfo call below returns fresh details rather than those of the
  // last notification. Without an event the popover gets default contents, replacing the previous
  // ones.
  logic_->updateEventInfo();
  InfoPopoverView::Contents c;
  if (const std::optional<EventInfo> info = logic_->eventInfo()) {
    c = {info->title, info->time, info->service, info->genre, info->eventDescription, !info->isNextProgramEmpty,
         info->nextProgramTime, info->nextProgramTitle};
  }
  tvView()->infoPopoverContent()->setContents(c);
  OsdViewController::infoButtonPressed(sender);
}

QMenu* TvOsdViewController::recordMenu() const { return recordMenu_.get(); }

void TvOsdViewController::recButtonPressed(QWidget* sender) {
  // Rebuilt on every press because the items depend on the current event. The menu is a member
  // since popup returns at once, and a local one would be destroyed while still open.
  recordMenu_ = std::make_unique<QMenu>();
  recordMenu_->setObjectName("RecordMenu");
  int which = 0;
  for (const std::string& key : logic_->recordMenuItems()) {
    QAction* action = recordMenu_->addAction(QString::fromStdString(quarn::ui::localized_string(key)));
    action->setObjectName(QString::fromStdString(key));
    // The index is captured by value, so each action keeps its own number while the loop's counter
    // moves on.
    QObject::connect(action, &QAction::triggered, recordMenu_.get(), [this, which] { logic_->startRecording(which); });
    ++which;
  }
  // Settles the menu's width before it is used for centring. For a button 80 wide and a menu 200
  // wide the offset is (80 - 200) / 2 = -60, so the menu starts 60 pixels left of the button.
  recordMenu_->adjustSize();
  // The first item centred under the sender.
  const QPoint at = sender->mapToGlobal(QPoint((sender->width() - recordMenu_->width()) / 2, 0));
  recordMenu_->popup(at);
}

void TvOsdViewController::chButtonPressed() {
  const std::shared_ptr<quarn::ui::Menu> model = logic_->channelMenu();
  if (!model) return;
  channelMenu_ = std::make_unique<QMenu>();
  channelMenu_->setObjectName("ContextChannelMenu");
  quarn::ui::fillQMenu(channelMenu_.get(), model);
  channelMenu_->popup(QCursor::pos());
}

void TvOsdViewController::recStopButtonPressed() {
  auto* box = new QMessageBox(QMessageBox::NoIcon,
                              QString::fromStdString(quarn::ui::localized_string(kDoTerminateRecConfirmationKey)),
                              QString(), QMessageBox::NoButton, view()->window());
  box->setObjectName("DoTerminateRecConfirmation");
  QPushButton* ok = box->addButton(QString::fromStdString(quarn::ui::localized_string("OK")), QMessageBox::AcceptRole);
  QPushButton* cancel =
      box->addButton(QString::fromStdString(quarn::ui::localized_string("Cancel")), QMessageBox::RejectRole);
  // Pressing Enter without choosing must not end a recording.
  box->setDefaultButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  TvOsdLogic* logic = logic_.get();
  // Compares with the OK button, so closing the box in any other way, Escape included, counts as
  // Cancel.
  QObject::connect(box, &QMessageBox::finished, view(), [logic, box, ok] {
    logic->alertDidEnd(box->clickedButton() == ok ? 1 : 0);
  });
  box->open();
}

}  // namespace mirsk
