// The application delegate's notification handling: engine cautions about the tuner link,
// channel changes (the menus' check marks), a lost recording disk, channel scans, deletion of
// every recording on the server, a recording that starts on another channel while the user
// watches, system sleep and wake (logind's PrepareForSleep, or the injected notices), and the
// disc writer starting a move.
#include <cstdio>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/ipc/notifications.h"
#include "platform/power/power_notices.h"
#include "platform/ui/application.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/app_menus.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/quit.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/shell/wd_alert.h"

namespace mirsk {

namespace {

constexpr const char* kTolvaStartMoveNotification = "tavrel.Tolva.startMoveNotification";
// How long serverWillDeleteAllContents holds the posting thread, so that viewing has time to stop
// before the poster goes on to delete.
constexpr auto kDeleteAllWait = std::chrono::seconds(5);
constexpr auto kReselectWait = std::chrono::seconds(2);

bool onMainThread() { return quarn::DispatchQueue::main().is_current(); }

}  // namespace

// Fills observers_, distributed_ and powerNotices_, which stopObserveNotifications empties again.
// The callbacks hold a plain this, so they must be removed before the delegate goes. A second call
// without a stop in between would register the table's handlers twice.
void AppDelegate::startObserveNotifications() {
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  using Handler = void (AppDelegate::*)(const quarn::Notification&);
  const std::pair<const char*, Handler> table[] = {
      {"VelmoraInformation::CAUTION", &AppDelegate::VelmoraInformationCautionNotification},
      {"DidSelectChannelNotification", &AppDelegate::didSelectChannel},
      {"HddDisconnectedNotification", &AppDelegate::hddDisconnected},
      {"ChannelScanWillStartNotification", &AppDelegate::scanWillStart},
      {"ChannelScanDidEndNotification", &AppDelegate::scanDidEnd},
      {"ServerWillDeleteAllContentsNotification", &AppDelegate::serverWillDeleteAllContents},
      {"RecordingReservationItemIncreasedNotification", &AppDelegate::recordingReservationItemIncreased},
  };
  // The init-capture copies the member pointer into each closure, because the table is a local
  // that is gone by the time a notification arrives.
  for (const auto& [name, handler] : table)
    observers_.push_back(center.add_observer(name, nullptr, [this, handler = handler](const quarn::Notification& n) {
      (this->*handler)(n);
    }));
  // The windows' closing reaches the delegate through each controller's will-close callback.

  distributed_ = std::make_unique<quarn::ipc::DistributedNotificationCenter>(quarn::RunLoop::main());
  std::string error;
  // A failure here is only logged: the in-process observers above stay registered and the power
  // notices below are still started.
  if (!distributed_->add_observer(kTolvaStartMoveNotification, "",
                                  [this](const quarn::ipc::DistributedNotification&) { tolvaStartMove(); }, &error))
    fprintf(stderr, "app: no disc-writer notifications: %s\n", error.c_str());
  // For WillSleep the order matters: stop() runs first and done() reports the notice as handled
  // only afterwards. DidWake restarts without calling done(), and any other notice is answered
  // with done() alone, so that its sender isn't left waiting for work that doesn't exist.
  powerNotices_ = std::make_unique<quarn::power::PowerNotices>(quarn::RunLoop::main(), [this](quarn::power::PowerNotice n) {
    if (n == quarn::power::PowerNotice::WillSleep) {
      systemWillSleep();
      powerNotices_->done();
    } else if (n == quarn::power::PowerNotice::DidWake) {
      systemDidAwake();
    } else {
      powerNotices_->done();
    }
  });
  if (!powerNotices_->start_logind(&error)) fprintf(stderr, "app: no sleep notices from logind: %s\n", error.c_str());
  // Injected notices arrive over distributed_, so that object must be created before this call and
  // must outlive powerNotices_.
  powerNotices_->start_injected(*distributed_);
}

void AppDelegate::stopObserveNotifications() {
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
  observers_.clear();
  // Reset before distributed_, the reverse of the order of creation, since powerNotices_ was
  // started with a reference to it.
  powerNotices_.reset();
  distributed_.reset();
}

// Sorts a caution by its code and the tuner model. Code 32 from a tuner that is neither Brisca nor
// KQ730 ends viewing and shows an alert, but the application keeps running. Codes 33 and 34, and
// 32 from those two models, count as a disconnected device and lead to a restart of the link or to
// quitting. Other codes do nothing.
void AppDelegate::VelmoraInformationCautionNotification(const quarn::Notification& n) {
  // The values are read out here, on the posting thread, and the blocks below capture only plain
  // copies: n is a reference that a block run later on the main thread must not rely on.
  const quarn::Value* code = n.user_info.find("MainCode");
  const quarn::Value* server = n.user_info.find("IsServerError");
  // A caution without "MainCode" becomes code 0, which matches neither branch below and is
  // dropped.
  const uint32_t mainCode = code ? static_cast<uint32_t>(code->to_integer()) : 0;
  const bool serverError = server && server->to_bool();
  ProductNameManager& models = ProductNameManager::sharedInstance();
  if (!models.connectedTunerIsBrisca() && !models.isKQ730() && mainCode == 32) {
    performBlockOnMainThread([this, serverError] {
      if (mainWindowController_) mainWindowController_->selectChannel(nullptr, false);
      const std::string info = localizedString(serverError ? "PCBRISCA_SERVER_INTERNAL_ERROR_START"
                                                           : "PCBRISCA_SERVER_INTERNAL_ERROR_CONTINUE");
      if (hooks_.alert)
        hooks_.alert(info);
      else
        AlertDialog("", AlertText::localized(info), "OK");
    });
    return;
  }
  if (mainCode != 32 && mainCode != 33 && mainCode != 34) return;
  fprintf(stderr, "app: the tuner reports caution %u: the device is disconnected\n", mainCode);
  performBlockOnMainThread([this] {
    stop();
    // Without a pairing to a local tuner, stop() followed by start() is the whole reaction and no
    // alert appears. With one, the user is told and the application quits once the alert returns.
    if (!Control::sharedInstance().isPairedInLocalTuner()) {
      start();
      return;
    }
    const std::string message = localizedString("ERR_DEVICE_DISCONNECTED");
    const std::string info = localizedString(daemon_.isExistKelvaneServer() ? "ERR_DEVICE_DISCONNECTED_INFO2"
                                                                            : "ERR_DEVICE_DISCONNECTED_INFO");
    if (hooks_.abortingAlert)
      hooks_.abortingAlert(message, info, 10);
    else
      runAlertMainWithAbortTimer(message, info, localizedString("OK"), "", "", 10);
    quitApplication();
  });
}

void AppDelegate::didSelectChannel(const quarn::Notification&) {
  performBlockOnMainThread([this] {
    // menus_ is tested inside the block, when it runs, because the notification can come before
    // the menus exist or after they are gone.
    if (!menus_) return;
    if (quarn::ui::Menu* channels = menus_->channelMenu()) menus_->updateCheckmarkOnMenu(*channels);
  });
}

void AppDelegate::hddDisconnected(const quarn::Notification&) {
  performBlockOnMainThread([this] {
    if (hooks_.errorAlert)
      hooks_.errorAlert("HDD-Connection-1-W-A");
    else
      ErrorAlert(AlertText::localized(localizedString("HDD-Connection-1-W-A")), "");  // the default table's text
  });
}

void AppDelegate::scanWillStart(const quarn::Notification&) {
  performBlockOnMainThread([this] {
    if (mainWindowController_) mainWindowController_->selectChannel(nullptr, false);
  });
}

void AppDelegate::scanDidEnd(const quarn::Notification& n) {
  // A missing key counts as a scan that did not finish, so the last channel is chosen below
  // instead of the first one.
  const quarn::Value* finished = n.user_info.find("ChannelScanIsFinishedKey");
  const bool isFinished = finished && finished->to_bool();
  performBlockOnMainThread([this, isFinished] {
    ChannelList& store = ChannelList::sharedInstance();
    // The ticks are saved and the menu rebuilt even when the easy setup is not done; the return
    // below skips only the channel selection.
    store.saveChannelCheckedInfo();
    if (menus_) menus_->setupChannelMenu();
    if (!quarn::UserDefaults::standard().boolean("EasySettingIsDone")) return;
    ChannelRef channel;
    if (isFinished) {
      // The list may be absent or empty. The channel then stays null, and selectChannel is still
      // called with it.
      const auto all = store.channels();
      if (all && !all->empty()) channel = all->front();
    } else {
      channel = Control::sharedInstance().lastChannel();
    }
    if (mainWindowController_) mainWindowController_->selectChannel(channel, true);
  });
}

void AppDelegate::serverWillDeleteAllContents(const quarn::Notification&) {
  // Viewing must stop before the deletion the poster makes once this returns: on the main
  // thread at once (a block queued there would run only after the deletion), from another
  // thread handed to the main thread, which the wait below gives time to run it.
  auto stopViewing = [this] {
    if (mainWindowController_) mainWindowController_->selectChannel(nullptr, false);
  };
  if (onMainThread())
    stopViewing();
  else
    performBlockOnMainThread(stopViewing);
  // The wait blocks whichever thread posted the notification, the main thread included; the hook
  // replaces it with another wait.
  if (hooks_.sleep)
    hooks_.sleep(kDeleteAllWait);
  else
    std::this_thread::sleep_for(kDeleteAllWait);
}

// Decides whether a new recording affects the channel being watched, and if so selects that
// channel again with a message. With current channel 5, a single recording on 7 goes on and one on
// 5 returns; of two recordings, 5 and 7 go on while 6 and 7 return. No recordings, or more than
// two, return.
void AppDelegate::recordingReservationItemIncreased(const quarn::Notification& n) {
  if (hooks_.playingContent && hooks_.playingContent()) return;
  const ChannelRef current = ChannelList::sharedInstance().currentChannel();
  if (!current) return;
  const quarn::Value* items = n.user_info.find("recordingReservationItems");
  const quarn::Value* started = n.user_info.find("increasedRecordingReservationItem");
  // An item names its channel's reference id (under "channel", or at its top).
  auto channelOf = [](const quarn::Value* item) -> uint32_t {
    // 0 stands for "no id". An item that has a "channel" entry is looked up only there: its own
    // top-level id is not tried when the entry lacks one.
    if (!item) return 0;
    const quarn::Value* channel = item->find("channel");
    const quarn::Value* id = channel ? channel->find("channelRefId") : item->find("channelRefId");
    return id ? static_cast<uint32_t>(id->to_integer()) : 0;
  };
  // A missing value or one that is not an array gives 0 and ends in the last branch, so the loop
  // below can use array() without a test.
  const size_t count = items && items->array() ? items->array()->size() : 0;
  if (count == 1) {
    if (channelOf(started) == current->channelRefId()) return;
  } else if (count == 2) {
    bool onCurrent = false;
    for (const quarn::Value& item : *items->array()) onCurrent = onCurrent || channelOf(&item) == current->channelRefId();
    if (!onCurrent) return;
  } else {
    return;
  }
  const auto model = ProductNameManager::sharedInstance().connectedTunerModelName();
  // These models get no reselection. When the model name is not known, the handling goes on.
  if (model && (*model == "NTX-D602" || *model == "NTX-D603" || *model == "NTX-M100")) return;
  // current is captured by value, so the channel held is the one watched when the recording was
  // added. The delay runs on a global queue, and the inner async brings the work back to the main
  // thread, where the window and the alert belong.
  auto reselect = [this, current] {
    quarn::DispatchQueue::main().async([this, current] {
      if (mainWindowController_) mainWindowController_->selectChannel(current, false, true);
      const std::string message = localizedString("SAME_CHANNEL_SELECTED_FOR_DR_RESERVE_RECORDING", "Errors");
      if (hooks_.abortingAlert)
        hooks_.abortingAlert(message, "", 10);
      else
        runAlertMainWithAbortTimer(message, "", localizedString("OK"), "", "", 10);
    });
  };
  if (hooks_.afterOnGlobal)
    hooks_.afterOnGlobal(kReselectWait, reselect);
  else
    quarn::DispatchQueue::global().after(kReselectWait, reselect);
}

void AppDelegate::systemWillSleep() { stop(); }
void AppDelegate::systemDidAwake() { start(); }

void AppDelegate::tolvaStartMove() {
  performBlockOnMainThread([this] {
    // Stops before the alert, so nothing is still running while the message waits for an answer.
    // Quitting follows whatever the answer is.
    stop();
    const std::string message = localizedString("ERR_START_MOVE", "Errors");
    const std::string info = localizedString("ERR_START_MOVE_INFO", "Errors");
    if (hooks_.abortingAlert)
      hooks_.abortingAlert(message, info, 10);
    else
      runAlertMainWithAbortTimer(message, info, localizedString("OK"), "", "", 10);
    quitApplication();
  });
}

}  // namespace mirsk
