// The settings window's tuner pane (TunerSettingViewController) without a toolkit, and its
// maintenance tab (TunerInitializeViewController): the tuner reset, the disk format, the
// deletion of every recording, the storage figures in hours of recording and, for the local
// tuner, the choice of the volume that receives recordings. Which boxes show depends on the
// paired model. A reset and the deletion end with the application quitting.
//
// Main thread. Storage figures arrive on the main queue; the storage notification may come
// from any thread and is handled on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/geometry.h"
#include "platform/ui/scheduler.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

inline constexpr const char* kServerWillDeleteAllContentsNotification = "ServerWillDeleteAllContentsNotification";
inline constexpr const char* kRecVolumeDisplayNameKey = "RecVolumeDisplayName";
inline constexpr double kGigabytesPerRecordingHour = 10.5;

// One storage line: "<label> :<about><hours as %5.1f> <hour>" with the label's, "ABOUT"'s and
// "HOUR"'s texts.
std::string storageLine(const std::string& labelKey, double hours);
// Gigabytes one hour of recording takes at the assumed bit rate (megabits per second; 0 for
// the standard 10.5).
double gigabytesPerHour(double assumedBitrate);

// The settings window as the pane sees it: its frame in bottom-left measures.
class SettingWindowFrame {
 public:
  virtual ~SettingWindowFrame() = default;
  virtual quarn::ui::Rect frame() const = 0;
  virtual void setFrame(const quarn::ui::Rect& frame) = 0;
};

class TunerInitializeViewController : public FinishingViewController {
 public:
  // The layout's heights: the disk boxes and the inner tab view as loaded.
  static constexpr double kHddInitializeBoxHeight = 96;
  static constexpr double kHddInformationBoxHeight = 150;
  static constexpr quarn::ui::Rect kTabViewDefault{20, 16, 500, 300};

  explicit TunerInitializeViewController(SettingsContext context);
  ~TunerInitializeViewController() override;
  std::string className() const override { return "TunerInitializeViewController"; }

  // Loads the tab: the inner tab's frame is saved, the storage notification observed, then
  // updateSubviews.
  void awake();
  void updateSubviews();
  // The tab is about to show: the storage figures are read.
  void viewWillAppear() { getHddInformation(); }

  // Actions.
  void tunerInitClicked();
  void hddInitButtonClicked();
  void deleteAllContentsButtonClicked();
  // The recording-volume pop-up's item of that index was chosen.
  void selectVolume(size_t index);

  // Steps with their own names.
  void resetTuner();
  void formatDrive();
  void getHddInformation();
  void updateRecVolume();
  void workspaceDidMount() { updateRecVolume(); }
  void workspaceDidUnmount() { updateRecVolume(); }

  // What the view shows.
  struct Box {
    bool hidden = false;
    std::string titleKey;
  };
  const Box& tunerInitializeBox() const { return tunerBox_; }
  const std::string& tunerInitializeFieldKey() const { return tunerFieldKey_; }
  const std::string& briscaInitializeButtonTitle() const { return tunerButtonTitle_; }
  bool briscaInitializeButtonEnabled() const { return tunerButtonEnabled_; }
  const Box& hddInitializeBox() const { return hddInitBox_; }
  const std::string& hddInitializeLabelKey() const { return hddInitLabelKey_; }
  const std::string& hddInitializeButtonTitle() const { return hddButtonTitle_; }
  bool hddInitializeButtonEnabled() const { return hddButtonEnabled_; }
  const Box& hddInformationBox() const { return hddInfoBox_; }
  const Box& hddInformationBoxUsb() const { return hddInfoBoxUsb_; }
  // Texts (already looked up).
  const std::string& hddInformationField() const { return hddInformation_; }
  const std::string& storageUsedTimeField() const { return used_; }
  const std::string& storageFreeTimeField() const { return free_; }
  const std::string& storageReservedTimeField() const { return reserved_; }
  const std::string& storageFreeTimeFieldUsb() const { return freeUsb_; }
  int innerTab() const { return innerTab_; }
  // The inner tab view's frame (bottom-left measures within the tab).
  const quarn::ui::Rect& tabViewFrame() const { return tabFrame_; }

  struct VolumeItem {
    std::string title, path;
    bool struckThrough = false;
    bool operator==(const VolumeItem&) const = default;
  };
  const std::vector<VolumeItem>& volumeItems() const { return volumes_; }
  std::optional<size_t> selectedVolume() const { return selectedVolume_; }
  bool observingMounts() const { return mountWatch_ != nullptr; }

 private:
  void updateTunerInitalizeBox();
  double updateHddInformationTab();
  double updateRecInformationTab();
  void updateHddInitializeBox();
  void updateHddInformationBox();
  void storageFigures(int result, int64_t total, int64_t used, int64_t free, double bitrate);
  void storageStateMediaContentListUpdatedOnMainThread();
  int alert(const std::string& message, const std::string& informative, const std::string& first,
            const std::string& second, bool defaultCancel);
  void onMain(std::function<void()> work);

  SettingsContext context_;
  Box tunerBox_, hddInitBox_, hddInfoBox_, hddInfoBoxUsb_;
  std::string tunerFieldKey_, tunerButtonTitle_, hddInitLabelKey_, hddButtonTitle_;
  bool tunerButtonEnabled_ = true, hddButtonEnabled_ = true;
  std::string hddInformation_, used_, free_, reserved_, freeUsb_;
  int innerTab_ = 0;
  quarn::ui::Rect tabViewDefault_ = kTabViewDefault;
  quarn::ui::Rect tabFrame_ = kTabViewDefault;
  std::vector<VolumeItem> volumes_;
  std::optional<size_t> selectedVolume_;
  quarn::NotificationCenter::ObserverId storageObserver_ = 0;
  std::shared_ptr<void> mountWatch_;
  quarn::ui::TimerHandle refreshTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ConnectionSettingViewController;

class TunerSettingViewController {
 public:
  static constexpr const char* kConnectionSettingTab = "ConnectionSetting";
  static constexpr const char* kTunerInitializeTab = "TunerInitialize";

  explicit TunerSettingViewController(SettingsContext context);
  ~TunerSettingViewController();

  // The tabs: "ConnectionSetting" ("Setting_Brisca_Connection") only for a tuner with Wi-Fi,
  // then "TunerInitialize" ("Setting_Brisca_Hontai"); the first is selected.
  void awake();
  struct Tab {
    std::string identifier, labelKey;
  };
  const std::vector<Tab>& tabs() const { return tabs_; }
  // Not owned; set by the settings window.
  void setSettingWindow(SettingWindowFrame* window) { settingWindow_ = window; }
  SettingWindowFrame* settingWindow() const { return settingWindow_; }
  // The tab view selected a tab: resizeWindow (the connection tab reads the mode again).
  void tabViewDidSelectTabViewItem(const std::string& identifier);
  // The connection tab: the mode pane's show and resizeWindow. The maintenance tab: the
  // window becomes 288 points tall for the NTX-B900T, else 540,
  // keeping its top edge; then the tab's refresh.
  void resizeWindow();
  const std::string& selectedTab() const { return selected_; }
  static double windowHeight(bool isB900T) { return isB900T ? 288 : 540; }

  TunerInitializeViewController& tunerInitializeViewController() { return tunerInitialize_; }
  // Null for a tuner without Wi-Fi.
  ConnectionSettingViewController* connectionSettingViewController() const { return connection_.get(); }

 private:
  SettingsContext context_;
  std::vector<Tab> tabs_;
  std::string selected_ = "TunerInitialize";
  SettingWindowFrame* settingWindow_ = nullptr;
  TunerInitializeViewController tunerInitialize_;
  std::unique_ptr<ConnectionSettingViewController> connection_;
};

}  // namespace mirsk
