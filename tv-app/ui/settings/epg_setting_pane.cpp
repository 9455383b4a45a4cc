/*
 * Drives a guide collection from a single start and stop button and turns the tuner's progress
 * reports into one percentage. awake() subscribes to the reports; each one is passed from its
 * posting thread to the scheduler and handled there, after which update() either refreshes the
 * indicator or returns the pane to idle. active_ decides what the button does and whether an end
 * report still counts.
 */
#include "tv-app/ui/settings/epg_setting_pane.h"

#include <cstdio>

namespace mirsk {

namespace {

// A missing key reads as 0, so a report without "state" is handled as an end and one without
// "total" adds no fraction.
int64_t number(const quarn::Value& info, const char* key) {
  const quarn::Value* v = info.find(key);
  return v ? v->to_integer() : 0;
}

}  // namespace

EpgUpdateViewController::EpgUpdateViewController(SettingsContext context) : context_(std::move(context)) {}

EpgUpdateViewController::~EpgUpdateViewController() {
  *alive_ = false;
  if (observer_) quarn::NotificationCenter::default_center().remove_observer(observer_);
}

void EpgUpdateViewController::awake() {
  // The posted task can run after the pane has been destroyed; the lock then fails and the
  // captured this is not used.
  std::weak_ptr<bool> alive = alive_;
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      kEpgProgressNotification, nullptr, [this, alive](const quarn::Notification& n) {
        quarn::Value info = n.user_info;
        context_.scheduler().post([this, alive, info] {
          if (alive.lock()) epgProgressNotificationOnMainThread(info);
        });
      });
  active_ = false;
  indicator_ = 0;
  progress_ = 0;
  buttonKey_ = "START_UPDATE";
  progressShown_ = false;
  buttonEnabled_ = !flag(context_.viaTunnel) && (flag(context_.connectedTunerIsBrisca) || flag(context_.isKQ730));
  changed();
}

std::string EpgUpdateViewController::progressLabel() const {
  // The number is padded to three places: 7.4 gives "  7 %".
  char text[32];
  std::snprintf(text, sizeof text, "%3.0f %%", indicator_);
  return text;
}

void EpgUpdateViewController::buttonCliclked() {
  if (active_) {
    // 0 means the tuner accepted the stop. On any other answer the pane stays as it is, still
    // collecting. After an accepted stop active_ is false, so the tuner's own end report leaves
    // lastEnd_ at kStopped.
    if (!context_.stopEpgScanAll || context_.stopEpgScanAll() != 0) return;
    lastEnd_ = kStopped;
    idle();
    if (context_.playLastChannel) context_.playLastChannel();
    changed();
    return;
  }
  if (flag(context_.isRecordingReservation)) {
    if (context_.alertSheet) context_.alertSheet("RFG-WA-001");
    return;
  }
  if (context_.stopViewing) context_.stopViewing();
  if (!context_.startEpgScanAll || context_.startEpgScanAll() != 0) {
    if (context_.alertSheet) context_.alertSheet("TunerInUseAlert");
    return;
  }
  buttonKey_ = "STOP_UPDATE";
  progressShown_ = true;
  waveCount_ = 0;
  waveTotal_ = 3;
  // -1 lets the first report count as a new wave even when its wave is 0, which brings waveCount_
  // to 1 before the fraction is worked out.
  waveIndex_ = -1;
  active_ = true;
  lastEnd_.clear();
  changed();
}

void EpgUpdateViewController::epgProgressNotificationOnMainThread(const quarn::Value& info) {
  if (number(info, "state") == 1) {
    const int64_t wave = number(info, "broadcastWave");
    // A wave is compared only with the one before it, so the reports of one wave have to arrive
    // together for the count to stay within waveTotal_.
    if (wave != waveIndex_) {
      waveIndex_ = wave;
      ++waveCount_;
    }
    const int64_t total = number(info, "total");
    // A report of no items adds nothing for its type.
    const float within = total > 0 ? float(number(info, "count")) / float(total) : 0.0f;
    // Each wave fills an equal third. In the second wave with 50 of 100 items, 1/3 + 0.5/3 gives
    // 0.5, shown as 50 %.
    progress_ = float(waveCount_ - 1) / float(waveTotal_) + within / float(waveTotal_);
    active_ = true;
  } else {
    progress_ = 1.0f;
    // A report after the end (or before any start) does not change how the last one ended.
    if (active_) lastEnd_ = number(info, "state") == 2 ? kEnded : kStopped;
    active_ = false;
  }
  update();
}

void EpgUpdateViewController::update() {
  if (active_) {
    indicator_ = double(progress_) * 100;
    progressShown_ = true;
  } else {
    idle();
    if (context_.playLastChannel) context_.playLastChannel();
  }
  changed();
}

// Leaves progress_ and lastEnd_ alone, so both can still be read after the collection has ended.
void EpgUpdateViewController::idle() {
  active_ = false;
  indicator_ = 0;
  buttonKey_ = "START_UPDATE";
  progressShown_ = false;
}

void EpgSettingViewController::tabViewDidSelectTabViewItem(const std::string& identifier) {
  selected_ = identifier;
  if (identifier == kEpgUpdateTab) resizeWindow();
}

void EpgSettingViewController::resizeWindow() {
  if (!settingWindow_) return;
  const double height = selected_ == kEpgUpdateTab ? 300 : 540;
  const quarn::ui::Rect f = settingWindow_->frame();
  settingWindow_->setFrame(quarn::ui::keepTopEdge(f, f.width, height));
}

}  // namespace mirsk
