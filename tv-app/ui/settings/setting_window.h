// The settings window without a toolkit (SettingWindowLogic): which panes it holds, which
// toolbar items it offers (worked out again each time the toolbar is built), the pane it opens
// on, the window height per pane with the top edge kept, the toolbar rebuilt on the tuner's
// connection and disconnection, and the close button taken away while a channel scan runs.
// The remote connection pane is offered for models that can be viewed remotely, the
// cloud-recording pane for models that record to the cloud (and in cloud-recording playback),
// shown only when a storage account user id is set.
//
// Main thread. The scan notifications come from the channel-scan pane on the main thread; the
// device notifications may come from Control's worker and are handled on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/geometry.h"
#include "tv-app/ui/settings/remote_setting_panes.h"
#include "tv-app/ui/settings/settings_context.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"

namespace mirsk {

inline constexpr const char* kTvSettingIdentifier = "ChannelSetting";
inline constexpr const char* kProgramSettingIdentifier = "ProgramSetting";
inline constexpr const char* kViewSettingIdentifier = "ViewSetting";
inline constexpr const char* kRecordSettingIdentifier = "RecordSetting";
inline constexpr const char* kDiscBurnSettingIdentifier = "DiscBurnSetting";
inline constexpr const char* kHomeNetworkSettingIdentifier = "HomeNetworkSetting";
inline constexpr const char* kMessageSettingIdentifier = "MessageSetting";
inline constexpr const char* kAgreementSettingIdentifier = "AgreementSetting";
inline constexpr const char* kCloudRecSettingIdentifier = "CloudRecSetting";
// (kTunerSettingIdentifier "HontaiSetting" and kInfoSettingIdentifier "InfoSetting" are the
// shell's, tv-app/shell/app_delegate.h.)

// Device notification types the window acts on besides kControlDeviceConnected.
inline constexpr const char* kControlDeviceDisconnected = "ControlDeviceNotification_DeviceDisconnected";
inline constexpr const char* kControlDeviceNotFound = "ControlDeviceNotification_DeviceNotFound";

// One pane the window knows: its identifier (also its toolbar label's localisation key), its
// toolbar image and its window height (0: the pane sizes the window itself).
struct SettingPane {
  const char* identifier;
  const char* image;
  double height;
};
// In the window's tab order.
const std::vector<SettingPane>& settingPanes();
// The window height for a pane; 540 for one not listed.
double settingWindowHeight(const std::string& identifier);

// The toolbar items for the tuner and setup state the context reports.
std::vector<std::string> settingToolbarItems(const SettingsContext& context);
// The panes made when the window loads, in tab order.
std::vector<std::string> settingWindowPanes(const SettingsContext& context);
// The pane the window opens on.
std::string initialSettingPane(const SettingsContext& context);

class SettingWindowLogic {
 public:
  // window: the frame that is resized (not owned, may be null).
  SettingWindowLogic(SettingsContext context, SettingWindowFrame* window);
  ~SettingWindowLogic();
  SettingWindowLogic(const SettingWindowLogic&) = delete;
  SettingWindowLogic& operator=(const SettingWindowLogic&) = delete;

  // The pane set is fixed when the logic is made. load observes the scan and device
  // notifications, builds the toolbar and selects the initial pane.
  void load();

  const std::vector<std::string>& toolbarItems() const { return toolbar_; }
  const std::vector<std::string>& panes() const { return panes_; }
  bool hasPane(const std::string& identifier) const;
  // The toolbar's selected item and the tab shown.
  const std::string& selectedItem() const { return selectedItem_; }
  const std::string& selectedTab() const { return selectedTab_; }
  // The window's close button (off while a channel scan runs).
  bool closable() const { return closable_; }
  int toolbarBuilds() const { return toolbarBuilds_; }

  // showTab: of a toolbar item; a pane that was not made selects nothing.
  void showTab(const std::string& identifier);
  // Selects the pane (the sub-identifier names a part of the guide pane, which is not built
  // here) and asks for the window to come up.
  void showWindowWithIdentifier(const std::string& identifier, const std::optional<std::string>& sub);
  void remakeToolBar(const std::string& identifier);
  // Fits the window to the pane: the tuner and guide panes size it themselves (paneResize),
  // the others take the table's height keeping the top edge.
  void resizeWindow(const std::string& identifier);

  // Set by the view.
  std::function<void()> on_toolbar;                         // the toolbar was rebuilt
  std::function<void(const std::string&)> on_tab;           // a tab was selected
  std::function<void(bool)> on_closable;                    // the close button changes
  std::function<void()> on_show;                            // the window is to be shown
  std::function<void(const std::string&)> paneResize;       // a pane sizes the window
  std::function<void(const std::string&)> paneShow;         // the pane is told to show

 private:
  void selectTab(const std::string& identifier);
  void deviceNotification(const quarn::Notification& n);
  void setClosable(bool closable);
  bool easySettingIsDone() const;

  SettingsContext context_;
  SettingWindowFrame* window_;
  std::vector<std::string> toolbar_, panes_;
  std::string selectedItem_, selectedTab_;
  bool closable_ = true;
  int toolbarBuilds_ = 0;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
