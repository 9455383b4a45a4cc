#include "tv-app/ui/settings/tuner_setting_panes.h"

#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/settings/network_mode_panes.h"

namespace mirsk {

namespace {

constexpr const char* kOK = "OK";
constexpr const char* kCancel = "Cancel";

}  // namespace

std::string storageLine(const std::string& labelKey, double hours) {
  char number[32];
  std::snprintf(number, sizeof number, "%5.1f", hours);
  return localizedString(labelKey) + " :" + localizedString("ABOUT") + number + " " + localizedString("HOUR");
}

double gigabytesPerHour(double bitrate) {
  return bitrate != 0 ? bitrate * 3600 * (1.0 / 1024) * 0.125 : kGigabytesPerRecordingHour;
}

// --- TunerInitializeViewController ---------------------------------------------------------------

TunerInitializeViewController::TunerInitializeViewController(SettingsContext context) : context_(std::move(context)) {}

TunerInitializeViewController::~TunerInitializeViewController() {
  *alive_ = false;
  if (storageObserver_) quarn::NotificationCenter::default_center().remove_observer(storageObserver_);
  mountWatch_.reset();
}

int TunerInitializeViewController::alert(const std::string& message, const std::string& informative,
                                         const std::string& first, const std::string& second, bool defaultCancel) {
  return context_.alert ? context_.alert(message, informative, first, second, defaultCancel) : -1001;
}

void TunerInitializeViewController::onMain(std::function<void()> work) {
  std::weak_ptr<bool> alive = alive_;
  context_.scheduler().post([alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void TunerInitializeViewController::awake() {
  tabViewDefault_ = kTabViewDefault;
  std::weak_ptr<bool> alive = alive_;
  storageObserver_ = quarn::NotificationCenter::default_center().add_observer(
      kStorageStateMediaContentListUpdatedNotification, nullptr, [this, alive](const quarn::Notification&) {
        // From any thread: handled on the main thread, without waiting.
        if (!alive.lock()) return;
        context_.scheduler().post([this, alive] {
          if (alive.lock()) storageStateMediaContentListUpdatedOnMainThread();
        });
      });
  updateSubviews();
}

void TunerInitializeViewController::storageStateMediaContentListUpdatedOnMainThread() { getHddInformation(); }

void TunerInitializeViewController::updateSubviews() {
  updateTunerInitalizeBox();
  const double height =
      flag(context_.isPairedInLocalTuner) ? updateRecInformationTab() : updateHddInformationTab();
  if (tunerBox_.hidden) {
    tabFrame_ = tabViewDefault_;
    tabFrame_.height = height;
  } else {
    tabFrame_ = tabViewDefault_;
  }
  changed();
}

void TunerInitializeViewController::updateTunerInitalizeBox() {
  if (flag(context_.isB900T)) {
    tunerBox_.hidden = true;
    return;
  }
  tunerBox_.hidden = false;
  tunerButtonTitle_ = localizedString("BriscaInitializeButton");
  tunerButtonEnabled_ =
      !flag(context_.viaTunnel) && (flag(context_.connectedTunerIsBrisca) || flag(context_.isKQ730));
  tunerFieldKey_ = flag(context_.connectedTunerRemotable) ? "BriscaInitializeMessage_510X" : "BriscaInitializeMessage";
}

double TunerInitializeViewController::updateHddInformationTab() {
  innerTab_ = 0;
  updateHddInformationBox();
  updateHddInitializeBox();
  return kHddInitializeBoxHeight + (hddInitBox_.hidden ? kHddInformationBoxHeight : 0);
}

void TunerInitializeViewController::updateHddInformationBox() {
  hddInfoBox_.hidden = false;
  hddInfoBox_.titleKey = "HddInfo";
  hddInformation_ = localizedString("HddInfo");
}

void TunerInitializeViewController::updateHddInitializeBox() {
  if (flag(context_.isB900T)) {
    hddInitBox_.hidden = true;
    return;
  }
  hddInitBox_.hidden = false;
  hddButtonTitle_ = localizedString("HddInitializeButton");
  hddInitLabelKey_ = "HddInitializeMessage";
  hddButtonEnabled_ = true;
  if (flag(context_.isKQ730)) {
    if (!flag(context_.isPairedInLocalTuner)) hddInitBox_.hidden = true;
  } else if (!flag(context_.connectedTunerIsBrisca)) {
    hddButtonEnabled_ = false;
  }
}

double TunerInitializeViewController::updateRecInformationTab() {
  hddInfoBoxUsb_.hidden = false;
  hddInfoBoxUsb_.titleKey = "HddInfo";
  innerTab_ = 1;
  updateRecVolume();
  if (!mountWatch_ && context_.watchMounts) {
    std::weak_ptr<bool> alive = alive_;
    mountWatch_ = context_.watchMounts([this, alive] {
      if (alive.lock()) workspaceDidMount();
    });
  }
  return tabViewDefault_.height;
}

// --- Actions -------------------------------------------------------------------------------------

void TunerInitializeViewController::tunerInitClicked() {
  if (flag(context_.isRecordingReservation)) {
    if (context_.alertSheet) context_.alertSheet("RFG-WA-001");
    return;
  }
  if (alert("BriscaInitializeConfirmation", "", kOK, kCancel, true) == 1000) resetTuner();
}

void TunerInitializeViewController::resetTuner() {
  if (context_.stopViewing) context_.stopViewing();
  const int rc = context_.resetTuner ? context_.resetTuner() : -1;
  if (rc == 0) {
    onMain([this] {
      const char* key = flag(context_.connectedTunerHasWiFi) ? "PleaseRebootAfterReset" : "PleaseRebootAfterReset_510X";
      if (alert(key, "", kOK, "", false) != 1000) return;
      quarn::NotificationCenter::default_center().post(kBriscaInitializedNotification, this);
      if (context_.terminate) context_.terminate();
    });
    return;
  }
  onMain([this] {
    const char* key = flag(context_.isKQ730)                 ? "DmsResetFailed_K730"
                      : flag(context_.connectedTunerHasWiFi) ? "DmsResetFailed"
                                                             : "DmsResetFailed_510X";
    if (context_.alertSheet) context_.alertSheet(key);
  });
}

void TunerInitializeViewController::hddInitButtonClicked() {
  if (flag(context_.isRecordingReservation)) {
    if (context_.alertSheet) context_.alertSheet("RFG-WA-001");
    return;
  }
  if (alert("HddInitializeConfirmation", "", kOK, kCancel, true) != 1000) return;
  formatDrive();
  std::weak_ptr<bool> alive = alive_;
  quarn::ui::Scheduler& timers = context_.scheduler();
  refreshTimer_ = quarn::ui::TimerHandle(timers, timers.after(5.0, [this, alive] {
    if (!alive.lock()) return;
    refreshTimer_.release();
    getHddInformation();
  }));
}

void TunerInitializeViewController::formatDrive() {
  const uint32_t rc = context_.formatDrive ? context_.formatDrive() : 1;
  if (rc == 0) return;
  onMain([this, rc] {
    const char* key = rc == 815   ? "HddInitializeFailedForPlaying"
                      : rc == 811 ? "HddInitializeFailedForRecording"
                                  : "HddInitializeFailed";
    if (context_.alertSheet) context_.alertSheet(key);
  });
}

void TunerInitializeViewController::deleteAllContentsButtonClicked() {
  if (context_.recordingContentCount && context_.recordingContentCount() > 0) {
    alert("ERR_TUNER_RESET_NOW_RECORDING", "", kOK, "", false);
    return;
  }
  if (flag(context_.isPlayingContent)) {
    alert("ERR_TUNER_RESET_NOW_LIBRARY_MODE", "", kOK, "", false);
    return;
  }
  if (alert("ERR_TUNER_RESET_1ST", "ERR_TUNER_RESET_1ST_INFO", kOK, "Cancel", true) != 1000) return;
  if (flag(context_.anyContentProtected) &&
      alert("ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED", "ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED_INFO", kOK, "Cancel",
            true) != 1000)
    return;
  if (alert("ERR_TUNER_RESET_2ND", "ERR_TUNER_RESET_2ND_INFO", kOK, "Cancel", true) != 1000) return;
  quarn::NotificationCenter::default_center().post(kServerWillDeleteAllContentsNotification, this);
  const bool deleted = context_.deleteAllContent && context_.deleteAllContent();
  onMain([this, deleted] {
    if (deleted) {
      alert("ERR_TUNER_RESET_FINISHED", "ERR_TUNER_RESET_FINISHED_INFO", kOK, "", false);
      if (context_.terminate) context_.terminate();
    } else {
      alert("ERR_TUNER_RESET_FAILED", "", kOK, "", false);
    }
  });
}

// --- Storage -------------------------------------------------------------------------------------

void TunerInitializeViewController::getHddInformation() {
  if (!context_.getStorageCapacityAsync) return;
  std::weak_ptr<bool> alive = alive_;
  context_.getStorageCapacityAsync([this, alive](int result, int64_t total, int64_t used, int64_t free, double bitrate) {
    if (alive.lock()) storageFigures(result, total, used, free, bitrate);
  });
}

void TunerInitializeViewController::storageFigures(int result, int64_t total, int64_t used, int64_t free,
                                                   double bitrate) {
  const bool usable = result == 0 && total > 0;
  if (flag(context_.connectedTunerIsBrisca)) {
    if (!usable) {
      hddInformation_ = localizedString("NoHdd");
      used_.clear();
      free_.clear();
      reserved_.clear();
    } else {
      const uint64_t reservedBytes = context_.reservedHddBytes ? context_.reservedHddBytes() : 0;
      hddInformation_ = storageLine("StorageTotalTime", double(total / 1024) / kGigabytesPerRecordingHour);
      used_ = storageLine("StorageUsedTime", double(used / 1024) / kGigabytesPerRecordingHour);
      free_ = storageLine("StorageFreeTime", double(free / 1024) / kGigabytesPerRecordingHour);
      reserved_ = storageLine("StorageReservedTime", double(reservedBytes >> 30) / kGigabytesPerRecordingHour);
    }
  } else {
    std::string& field = flag(context_.isKQ730) ? freeUsb_ : hddInformation_;
    field = usable ? storageLine("StorageFreeTime", double(free / 1024) / gigabytesPerHour(bitrate))
                   : localizedString("NoHdd");
  }
  changed();
}

// --- Recording volume ----------------------------------------------------------------------------

void TunerInitializeViewController::updateRecVolume() {
  const std::string current = context_.recVolumePath ? context_.recVolumePath().value_or("") : "";
  std::vector<VolumeItem> items;
  std::optional<size_t> remembered;
  const std::vector<std::string> paths = context_.mountedVolumePaths ? context_.mountedVolumePaths() : std::vector<std::string>{};
  for (const std::string& path : paths) {
    if (path == current && !remembered) remembered = items.size();
    items.push_back(VolumeItem{lastPathComponent(path), path, false});
  }
  if (!remembered) {
    // The recording volume is not mounted: its stored name, struck through.
    std::string title = quarn::UserDefaults::standard().string(kRecVolumeDisplayNameKey).value_or("");
    if (title.empty()) title = lastPathComponent(current);
    remembered = items.size();
    items.push_back(VolumeItem{title, current, true});
  }
  volumes_ = std::move(items);
  selectedVolume_ = remembered;
  changed();
  getHddInformation();
}

void TunerInitializeViewController::selectVolume(size_t index) {
  if (index >= volumes_.size()) return;
  const std::string path = volumes_[index].path;
  const bool recording = context_.recordingContentCount && context_.recordingContentCount() > 0;
  if (const std::optional<VolumeRefusal> refusal = checkRecordingVolume(path, recording, context_.volumeQueries)) {
    // The pop-up shows the volume in use again before the alert.
    updateRecVolume();
    alert(refusal->message, refusalInformativeText(*refusal), kOK, "", false);
    return;
  }
  if (context_.setRecVolumePath && context_.setRecVolumePath(path)) {
    quarn::UserDefaults& d = quarn::UserDefaults::standard();
    d.set(kRecVolumeDisplayNameKey, quarn::Value(lastPathComponent(path)));
    d.synchronize();
  }
  updateRecVolume();
}

// --- TunerSettingViewController ------------------------------------------------------------------

TunerSettingViewController::TunerSettingViewController(SettingsContext context)
    : context_(context), tunerInitialize_(std::move(context)) {}

TunerSettingViewController::~TunerSettingViewController() = default;

void TunerSettingViewController::awake() {
  tabs_.clear();
  // A tuner with Wi-Fi gets the connection-mode tab, given the settings window first.
  if (flag(context_.connectedTunerHasWiFi)) {
    connection_ = std::make_unique<ConnectionSettingViewController>(context_);
    connection_->setSettingWindow(settingWindow_);
    connection_->awake();
    tabs_.push_back(Tab{kConnectionSettingTab, "Setting_Brisca_Connection"});
  }
  tabs_.push_back(Tab{kTunerInitializeTab, "Setting_Brisca_Hontai"});
  selected_ = tabs_.front().identifier;
  tunerInitialize_.awake();
}

void TunerSettingViewController::tabViewDidSelectTabViewItem(const std::string& identifier) {
  selected_ = identifier;
  resizeWindow();
}

void TunerSettingViewController::resizeWindow() {
  if (selected_ == kConnectionSettingTab && connection_) {
    connection_->show();
    connection_->resizeWindow();
    return;
  }
  if (selected_ != kTunerInitializeTab) return;
  const double height = windowHeight(flag(context_.isB900T));
  if (settingWindow_) {
    const quarn::ui::Rect f = settingWindow_->frame();
    settingWindow_->setFrame(quarn::ui::keepTopEdge(f, f.width, height));
  }
  tunerInitialize_.updateSubviews();
}

}  // namespace mirsk
