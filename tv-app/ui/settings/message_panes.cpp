/*
 * Holds the state behind three message tables and the tab list that joins them. Each pane
 * subscribes in awake() through observeOnMain(), which moves a notification to the scheduler and
 * drops it once the pane is gone, and unsubscribes in its destructor. The mail pane mirrors a
 * shared store, the receiver pane keeps and saves its own list, and the board pane steps through a
 * scan whose start, cancel and end can cross each other, with isScanning_ and sheetShown_ keeping
 * them apart.
 */
#include "tv-app/ui/settings/message_panes.h"

#include "platform/defaults/user_defaults.h"

namespace mirsk {

namespace {

// Received less than 30 days ago (a time in the future counts as recent).
bool isRecent(const std::optional<quarn::Date>& received, double now) {
  // A message without a receive time counts as time 0, which is long past, so it is dropped on
  // loading and saving. At exactly the limit a message is no longer recent.
  const double seconds = received ? received->seconds : 0;
  return seconds - now > -kMessageKeepSeconds;
}

std::optional<double> secondsOf(const std::optional<quarn::Date>& d) {
  if (!d) return std::nullopt;
  return d->seconds;
}

// Handles a notification from any thread on the main queue, while the pane lives.
quarn::NotificationCenter::ObserverId observeOnMain(const SettingsContext& context, const char* name,
                                                    std::weak_ptr<bool> alive,
                                                    std::function<void(const quarn::Notification&)> handle) {
  // Fetched now, so the callback on the posting thread needs nothing from the pane. The scheduler
  // has to outlive the subscription.
  quarn::ui::Scheduler* scheduler = &context.scheduler();
  return quarn::NotificationCenter::default_center().add_observer(
      name, nullptr, [scheduler, alive, handle = std::move(handle)](const quarn::Notification& n) {
        // This first check only saves a useless post. The one inside the task is decisive, since
        // the pane can go while the task waits in the queue.
        if (!alive.lock()) return;
        scheduler->post([alive, handle, n] {
          if (alive.lock()) handle(n);
        });
      });
}

}  // namespace

// --- Broadcaster mail ----------------------------------------------------------------------------

BroadcastMailViewController::~BroadcastMailViewController() {
  *alive_ = false;
  if (observer_) quarn::NotificationCenter::default_center().remove_observer(observer_);
}

void BroadcastMailViewController::awake() {
  // Subscribed before the first read, so a change that falls in between still brings a reload.
  observer_ = observeOnMain(context_, BroadcastMailReceiver::kBroadcastMailsChangedNotification, alive_,
                            [this](const quarn::Notification&) { reload(); });
  reload();
}

void BroadcastMailViewController::reload() {
  mails_ = BroadcastMailReceiver::sharedInstance().broadcastMails();
  rows_.clear();
  for (const BroadcastMailRef& mail : mails_) {
    if (!mail) continue;
    rows_.push_back(MessageRow{mail->title().value_or(""), secondsOf(mail->receiveTime()),
                               mail->displayBroadcastWaveName(), mail->read()});
  }
  if (onChange_) onChange_();
}

void BroadcastMailViewController::tableViewSelectionDidChange(const std::vector<size_t>& selected) {
  if (selected.empty() || selected.back() >= mails_.size() || !mails_[selected.back()]) return;
  // rows_ holds copies of the mails' values, so the flag is set on the mail and on its row.
  mails_[selected.back()]->setRead(true);
  rows_[selected.back()].read = true;
  BroadcastMailReceiver::sharedInstance().saveBroadcastMails();
  if (onChange_) onChange_();
}

// --- Receiver messages ---------------------------------------------------------------------------

ReceiverMessageViewController::~ReceiverMessageViewController() {
  *alive_ = false;
  // Saving is tied to the subscription: a pane that was never awake has an empty list, and saving
  // that would wipe the stored messages.
  if (observer_) {
    quarn::NotificationCenter::default_center().remove_observer(observer_);
    saveReceiverMessages();
  }
}

void ReceiverMessageViewController::awake() {
  observer_ = observeOnMain(context_, kReceiverMessageNotification, alive_,
                            [this](const quarn::Notification&) { update(); });
  loadReceiverMessages();
  changed();
}

void ReceiverMessageViewController::update() {
  std::optional<std::vector<ReceiverMessageRef>> current =
      context_.receiverMessages ? context_.receiverMessages() : std::nullopt;
  // A failed read is not an empty list: the stored messages stay.
  if (!current) return;
  // Null entries are left out here and on loading, so saving, rows() and the selection can
  // dereference the list without a check.
  messages_.clear();
  for (ReceiverMessageRef& m : *current)
    if (m) messages_.push_back(std::move(m));
  saveReceiverMessages();
  changed();
}

void ReceiverMessageViewController::tableViewSelectionDidChange(const std::vector<size_t>& selected) {
  if (selected.empty() || selected.back() >= messages_.size()) return;
  messages_[selected.back()]->setRead(true);
  saveReceiverMessages();
  changed();
}

// Stored entries that are not dictionaries, do not turn into a message or are too old are skipped
// one by one; the rest still load.
void ReceiverMessageViewController::loadReceiverMessages() {
  const double now = quarn::Date::now().seconds;
  messages_.clear();
  if (auto stored = quarn::UserDefaults::standard().array(kReceiverMessagesDefaultsKey)) {
    for (const quarn::Value& v : *stored) {
      const quarn::Dictionary* d = v.dictionary();
      if (!d) continue;
      ReceiverMessageRef m = ReceiverMessage::ReceiverMessageWithInfo(*d);
      if (m && isRecent(m->receiveTime(), now)) messages_.push_back(std::move(m));
    }
  }
}

void ReceiverMessageViewController::saveReceiverMessages() {
  const double now = quarn::Date::now().seconds;
  quarn::Array stored;
  // The age limit applies to what is stored, not to messages_. A message that passes it while
  // listed stays in the table until the next load or update.
  for (const ReceiverMessageRef& m : messages_)
    if (isRecent(m->receiveTime(), now)) stored.emplace_back(m->info());
  auto& defaults = quarn::UserDefaults::standard();
  defaults.set(kReceiverMessagesDefaultsKey, std::move(stored));
  defaults.synchronize();
}

// Built anew on each call, one row per message in the same order, so a selected row number is also
// an index into messages_.
std::vector<MessageRow> ReceiverMessageViewController::rows() const {
  std::vector<MessageRow> rows;
  for (const ReceiverMessageRef& m : messages_)
    rows.push_back(MessageRow{m->title().value_or(""), secondsOf(m->receiveTime()), "", m->read()});
  return rows;
}

// --- Bulletin board ------------------------------------------------------------------------------

BoardMessageViewController::~BoardMessageViewController() {
  *alive_ = false;
  if (observer_) quarn::NotificationCenter::default_center().remove_observer(observer_);
}

void BoardMessageViewController::awake() {
  scanButtonEnabled_ = !(context_.viaTunnel && context_.viaTunnel());
  observer_ = observeOnMain(context_, kBoardStateNotification, alive_, [this](const quarn::Notification& n) {
    const quarn::Value* state = n.user_info.find("state");
    boardInformationDidRecieve(state ? state->to_integer() : 0);
  });
  changed();
}

void BoardMessageViewController::startScan() {
  // The sheet also stays up with the empty-board message, when no scan is running, so isScanning_
  // alone would not keep a second scan from starting over it.
  if (!scanButtonEnabled_ || sheetShown_) return;
  isScanning_ = true;
  sheetMessageKey_ = "BoardScanSheetMessage";
  sheetButtonKey_ = "Cancel";
  indicatorRunning_ = true;
  sheetShown_ = true;
  // The sheet's state is complete before the view hears of it, and the view hears of it before
  // viewing is stopped.
  changed();
  if (context_.stopViewing) context_.stopViewing();
  // The control point retries a busy start, a second apart, up to ten times: the start runs off
  // the main thread, which meanwhile shows the sheet, and its answer comes back to it.
  const std::function<int()> start = context_.startBoardScan;
  if (!start) {
    cancelScan();
    return;
  }
  // Judges the start's answer by what has happened meanwhile. A failure while still scanning
  // closes the sheet. A success after a cancel needs another stop, because the stop sent by
  // cancelScan() may have come before the scan was running. A failure after a cancel leaves
  // nothing to do.
  auto answered = [this, alive = std::weak_ptr<bool>(alive_)](int rc) {
    const auto a = alive.lock();
    if (!a || !*a) return;
    if (rc != 0) {
      if (isScanning_) cancelScan();
    } else if (!isScanning_ && context_.stopBoardScan) {
      context_.stopBoardScan();  // cancelled while it was starting
    }
  };
  // Without a background runner the start blocks here and its answer is handled before startScan()
  // returns.
  if (!context_.background) {
    answered(start());
    return;
  }
  quarn::ui::Scheduler* main = &context_.scheduler();
  context_.background([start, main, answered] {
    const int rc = start();
    // The answer changes the pane's state, so it is handed back to the main queue instead of being
    // handled on the background thread.
    main->post([answered, rc] { answered(rc); });
  });
}

// Serves both of the sheet's buttons. "Cancel" during a scan stops the tuner first; "OK" after the
// empty-board message finds isScanning_ false and only closes the sheet.
void BoardMessageViewController::cancelScan() {
  if (isScanning_) {
    if (context_.stopBoardScan) context_.stopBoardScan();
    isScanning_ = false;
  }
  sheetDidEnd();
}

void BoardMessageViewController::boardInformationDidRecieve(int64_t state) {
  // Every state other than 1 ends the scan in the same way, so a stopped scan also shows whatever
  // boards were collected.
  if (state == 1) return;
  if (!isScanning_) return;  // a report after a cancel, or for another pane's scan
  if (context_.stopBoardScan) context_.stopBoardScan();
  isScanning_ = false;
  update();
  if (!boards_.empty()) {
    sheetDidEnd();
    return;
  }
  // The sheet stays open with its indicator off. The last channel does not play until the button
  // leads through cancelScan() to sheetDidEnd().
  sheetMessageKey_ = "CSM-IM-002";
  sheetButtonKey_ = "OK";
  indicatorRunning_ = false;
  changed();
}

void BoardMessageViewController::update() {
  // The list is what the tuner collected in this scan, read before it is judged (emptying it
  // first would always end with the empty-board message).
  boards_ = context_.boardTitles ? context_.boardTitles() : std::vector<std::string>();
}

void BoardMessageViewController::sheetDidEnd() {
  // Keeps a second call from starting the last channel again for a sheet that has already closed.
  if (!sheetShown_) return;
  sheetShown_ = false;
  indicatorRunning_ = false;
  changed();
  if (context_.playLastChannel) context_.playLastChannel();
}

// --- The tabs ------------------------------------------------------------------------------------

MessageViewController::MessageViewController(SettingsContext context)
    : context_(context), mail_(context), board_(context), receiver_(context) {}

void MessageViewController::awake() {
  // Emptied first, so that a repeated call does not list the tabs twice.
  tabs_.clear();
  tabs_.push_back(Tab{"BroadcastMail", "Setting_Message_Mail"});
  const std::optional<std::string> model =
      context_.connectedTunerModelName ? context_.connectedTunerModelName() : std::nullopt;
  // An unknown model keeps the board tab; only a model known to be the NTX-A150 loses it. The
  // board pane is woken below in either case.
  if (!(model && *model == "NTX-A150")) tabs_.push_back(Tab{"BoardMessage", "BoardWindowTitle"});
  tabs_.push_back(Tab{"ReceiverMessage", "ReceiverMessageTitle"});
  mail_.awake();
  board_.awake();
  receiver_.awake();
}

}  // namespace mirsk
