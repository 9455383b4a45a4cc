/*
 * Runs a channel scan through the callbacks in the settings context and works out what the pane
 * shows from it. start() enters kScanning and attemptStart() asks for the scan, trying again while
 * the tuner is busy; cancel(), a refusal or scanFinished() then sets the closing state. Whenever
 * state_ changes, updateAppearances() derives the buttons, texts and result view from it, the
 * chosen area and the context's flags. Work that comes back later checks alive_ before it touches
 * the pane.
 */
#include "tv-app/ui/settings/channel_scan_pane.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace mirsk {

namespace {

bool isA150(const SettingsContext& c) {
  const auto model = c.connectedTunerModelName ? c.connectedTunerModelName() : std::nullopt;
  return model && *model == "NTX-A150";
}

}  // namespace

ChannelScanViewController::ChannelScanViewController(SettingsContext context) : context_(std::move(context)) {}

// The flag is cleared before the cancel, so an answer to a start that arrives during it returns
// without using the pane.
ChannelScanViewController::~ChannelScanViewController() {
  *alive_ = false;
  // A scan still running must not report to a freed pane.
  if (state_ == kScanning && context_.cancelScan) context_.cancelScan();
}

// The first entry, -1, stands for no area chosen; codes 10 to 62 follow, 54 entries in all.
std::vector<ChannelScanViewController::AreaItem> ChannelScanViewController::areaItems() {
  std::vector<AreaItem> items{{-1, "AreaSelection"}};
  for (int code = 10; code <= 62; ++code) items.push_back({code, "Areacode_" + std::to_string(code)});
  return items;
}

std::vector<std::string> ChannelScanViewController::segmentLabels() const {
  if (isA150(context_)) return {"TR"};
  return {"BroadcastTypeAll", "TR", "BS", "CS"};
}

// The result is a bit mask with 1 for TR; 7 is 1+2+4, all the bits together. An NTX-A150 gets 1
// whatever the tag.
int64_t ChannelScanViewController::broadcastTypeFromIndex(int tag) const {
  if (isA150(context_)) return 1;
  switch (tag) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return 7;
  }
}

bool ChannelScanViewController::scanCapable() const {
  return flag(context_.connectedTunerIsBrisca) || flag(context_.isKQ730);
}

void ChannelScanViewController::awake() {
  doneTitle_ = flag(context_.isCloudRecSupported) ? "GoToNext" : "GoToView";
  if (isA150(context_)) segmentTag_ = 0;
  attenuatorShown_ = flag(context_.connectedTunerHasAttenuator);
  attenuatorEnabled_ = attenuatorShown_ && !flag(context_.viaTunnel);
  if (attenuatorShown_) show();
  const int stored = context_.areaCode ? context_.areaCode() : 23;
  // A stored code outside 10 to 62, such as 5, becomes -1, and the start button then stays off
  // until an area is chosen.
  areaTag_ = stored >= 10 && stored <= 62 ? stored : -1;
  resultMask_ = broadcastTypeFromIndex(segmentTag_);
  updateAppearances();
}

void ChannelScanViewController::show() {
  bool on = false;
  // A missing callback or a non-zero return shows the attenuator as off.
  attenuatorOn_ = context_.getAttenuator && context_.getAttenuator(&on) == 0 && on;
  changed();
}

void ChannelScanViewController::toggleStartCanncel() {
  if (state_ == kScanning) {
    cancel();
  } else {
    start();
  }
}

void ChannelScanViewController::start() {
  // This check comes before any change of state, so a blocked start posts neither the start nor
  // the end notification.
  if (flag(context_.isRecordingReservation)) {
    if (context_.alertSheet) context_.alertSheet("RFG-WA-001");
    return;
  }
  progress_ = 0;
  state_ = kScanning;
  updateAppearances();
  quarn::NotificationCenter::default_center().post(kChannelScanWillStartNotification, this);
  attemptStart(broadcastTypeFromIndex(segmentTag_), uint8_t(areaTag_), kBusyAttempts);
}

// attemptsLeft includes the current attempt: at 1, a busy answer is treated as a refusal.
void ChannelScanViewController::attemptStart(int64_t mask, uint8_t area, int attemptsLeft) {
  if (!context_.startScan) {
    startRefused();
    return;
  }
  // The weak pointer does not keep the flag alive, so the answer can tell that the pane has gone
  // before it reads a member.
  auto answered = [this, alive = std::weak_ptr<bool>(alive_), mask, area, attemptsLeft](int32_t rc) {
    const auto a = alive.lock();
    if (!a || !*a) return;
    if (state_ != kScanning) {
      // Cancelled while it was starting: a start that went through is cancelled too.
      if (rc == 0 && context_.cancelScan) context_.cancelScan();
      return;
    }
    if (rc == 0) return;
    if (attemptsLeft > 1 && context_.scanStartWasBusy && context_.scanStartWasBusy(rc)) {
      context_.scheduler().after(kBusyRetrySeconds, [this, alive, mask, area, attemptsLeft] {
        const auto still = alive.lock();
        // The scan may have been cancelled during the wait, so the state is checked again before
        // another attempt.
        if (still && *still && state_ == kScanning) attemptStart(mask, area, attemptsLeft - 1);
      });
      return;
    }
    startRefused();
  };
  // The callback is copied and the scheduler's address taken here, so the background block reads
  // no member of the pane.
  const auto start = context_.startScan;
  if (!context_.background) {
    // Without a background runner the start blocks, and its answer is handled before this method
    // returns.
    answered(start(this, mask, area));
    return;
  }
  quarn::ui::Scheduler* main = &context_.scheduler();
  context_.background([this, start, main, answered, mask, area] {
    const int32_t rc = start(this, mask, area);
    // The answer changes the pane's state, so it is handed back to the main scheduler.
    main->post([answered, rc] { answered(rc); });
  });
}

void ChannelScanViewController::startRefused() {
  if (context_.alertSheet) context_.alertSheet("TunerInUseAlert");
  state_ = kNotScanned;
  updateAppearances();
  postDidEnd(true);
}

void ChannelScanViewController::cancel() {
  // The state changes before the cancel call: a start still under way then cancels itself when it
  // succeeds, and a waiting retry gives up.
  state_ = kCancelled;
  updateAppearances();
  if (context_.cancelScan) context_.cancelScan();
  postDidEnd(false);
}

void ChannelScanViewController::postDidEnd(bool finished) {
  quarn::NotificationCenter::default_center().post(kChannelScanDidEndNotification, this,
                                                    quarn::Dictionary{{kChannelScanIsFinishedKey, finished}});
}

void ChannelScanViewController::selectArea(int tag) {
  if (tag == -1) {
    if (context_.clearAreaCode) context_.clearAreaCode();
  } else if (context_.setAreaCode) {
    context_.setAreaCode(uint8_t(tag & 0xFF));
  }
  areaTag_ = tag;
  updateAppearances();
}

void ChannelScanViewController::selectBroadcastType(int tag) {
  segmentTag_ = tag;
  // While the progress view is up the mask stays as it is; replaceResult() takes the new choice
  // when the list returns.
  if (result_ == Result::ChannelList && resultShown_) {
    resultMask_ = broadcastTypeFromIndex(tag);
    if (scanCapable() && !flag(context_.viaTunnel)) areaEnabled_ = (resultMask_ & 1) != 0;
  }
  changed();
}

void ChannelScanViewController::attenuatorChecked(bool on) {
  attenuatorOn_ = on;
  const int rc = context_.setAttenuator ? context_.setAttenuator(on) : -1;
  // The box is set first and put back if the tuner did not accept the value; a missing callback
  // counts as a failure.
  if (rc != 0) attenuatorOn_ = !on;
  changed();
}

void ChannelScanViewController::done() {
  if (flag(context_.isCloudRecSupported) &&
      (!context_.baiduStorageAccountUserId || context_.baiduStorageAccountUserId().empty()))
    setRepresentedObject("CloudRecGuideViewController");
  FinishingViewController::done();
}

void ChannelScanViewController::scanBegan(const quarn::Dictionary&) {}

void ChannelScanViewController::scanScanning(const quarn::Dictionary& info) {
  // A report without a progress value keeps the last one.
  if (info.count("progress")) progress_ = info.at("progress").to_real();
  std::weak_ptr<bool> alive = alive_;
  quarn::DispatchQueue::main().async([this, alive] {
    if (alive.lock() && result_ == Result::Progress) changed();
  });
}

void ChannelScanViewController::scanFinished(const quarn::Dictionary& info) {
  const bool cancelled = info.count("Cancelled") && info.at("Cancelled").to_bool();
  std::weak_ptr<bool> alive = alive_;
  quarn::DispatchQueue::main().async([this, alive, cancelled] {
    if (!alive.lock()) return;
    bool finished = false;
    if (cancelled) {
      state_ = kCancelled;
    } else {
      // No channels, or no way to count them, gives kFinishedEmpty, but the scan still counts as
      // finished.
      state_ = context_.channelCount && context_.channelCount() > 0 ? kFinished : kFinishedEmpty;
      finished = true;
    }
    updateAppearances();
    postDidEnd(finished);
  });
}

void ChannelScanViewController::replaceResult(Result r) {
  result_ = r;
  resultShown_ = true;
  ++resultViews_;
  resultMask_ = broadcastTypeFromIndex(segmentTag_);
}

void ChannelScanViewController::updateAppearances() {
  const bool hasDelegate = delegate() != nullptr;
  messageShown_ = !flag(context_.isRemoteReservation);
  // Through a tunnel no scan can be started, so this branch settles everything and leaves before
  // the state is looked at.
  if (flag(context_.viaTunnel)) {
    startTitle_ = "START_SCAN";
    startEnabled_ = false;
    doneShown_ = false;
    areaEnabled_ = false;
    replaceResult(Result::ChannelList);
    changed();
    return;
  }
  const bool scanning = state_ == kScanning;
  // The same button stops a running scan, so it stays enabled then even without an area.
  startEnabled_ = scanning || areaTag_ != -1;
  segmentsEnabled_ = !scanning;
  areaEnabled_ = !scanning;
  if (scanning) {
    // The view is replaced only when another kind is needed, so repeated updates keep the one on
    // display.
    if (!(resultShown_ && result_ == Result::Progress)) replaceResult(Result::Progress);
  } else if (!(resultShown_ && result_ == Result::ChannelList)) {
    replaceResult(Result::ChannelList);
    // The area matters only when TR is in the mask: 7 & 1 enables the choice, 2 & 1 does not.
    areaEnabled_ = (resultMask_ & 1) != 0;
  }
  // This has to follow the assignments above, since it overrides them for a tuner that cannot
  // scan.
  if (!scanCapable()) {
    areaEnabled_ = false;
    startEnabled_ = false;
  }
  doneShown_ = hasDelegate && !scanning;
  if (hasDelegate) {
    attenuatorEnabled_ = attenuatorShown_ && !scanning && !flag(context_.viaTunnel);
  } else {
    attenuatorShown_ = false;
  }
  switch (state_) {
    case kNotScanned:
      startTitle_ = "START_SCAN";
      messageKey_ = "MESSAGE_SCAN";
      break;
    case kScanning:
      startTitle_ = "STOP_SCAN";
      messageKey_ = "SCANNING_SCAN";
      break;
    case kFinished:
      startTitle_ = "RE_SCAN";
      messageKey_ = hasDelegate ? "MESSAGE_SCAN_DONE_CLOSE" : "MESSAGE_SCAN_DONE";
      break;
    case kCancelled:
      startTitle_ = "RE_SCAN";
      messageKey_ = "CSS-IM-004";
      break;
    default:
      startTitle_ = "RE_SCAN";
      messageKey_ = hasDelegate ? "MESSAGE_SCAN_DONE_NO_LIST" : "MESSAGE_SCAN_DONE";
      break;
  }
  changed();
}

}  // namespace mirsk
