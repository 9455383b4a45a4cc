// The settings window's information pane (InfoSettingViewController) without a toolkit: the
// paired tuner's model, identifier, firmware version and MAC addresses, and the application's
// initialisation behind a question. Rows are read again whenever the tuner reports an error
// state (that notification may come from any thread; the refresh runs on the main queue).
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/notification_center.h"
#include "tv-app/model/screen_error_controller.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

// Shown for an address the tuner does not have.
inline constexpr const char* kNoMacAddressText = "----------------";

class InfoSettingViewController : public FinishingViewController {
 public:
  explicit InfoSettingViewController(SettingsContext context);
  ~InfoSettingViewController() override;
  std::string className() const override { return "InfoSettingViewController"; }

  // Labels, the observation, then updateAppearances.
  void awake();
  void updateAppearances();
  // appInitButton's action: "ERR_TUNER_RESET" with "OK" and "Cancel" (the default); "OK"
  // initialises the application.
  void initialize();

  struct Row {
    std::string labelKey, value;
    bool grey = false;
  };
  const Row& name() const { return name_; }
  const Row& guid() const { return guid_; }
  const Row& fwVersion() const { return fwVersion_; }
  const Row& macAddress() const { return mac_; }
  const Row& macAddress2GHz() const { return mac2_; }
  const Row& macAddress5GHz() const { return mac5_; }
  const std::string& messageKey() const { return messageKey_; }
  bool appInitButtonEnabled() const { return initEnabled_; }

 private:
  SettingsContext context_;
  Row name_, guid_, fwVersion_, mac_, mac2_, mac5_;
  std::string messageKey_ = "AppInitializeMessage";
  bool initEnabled_ = true;
  quarn::NotificationCenter::ObserverId observer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
