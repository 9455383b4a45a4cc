// The settings window's home-network pane (HomeNetworkSettingViewController) without a
// toolkit: the interface of this computer the tuner server offers its media server on, or the
// off entry (the loopback interface named by "LocalHost"), and the share name. A change asks
// first, is refused while a reservation records, stops viewing, hands the name to the tuner
// server (which restarts on it) and ends the application. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

class HomeNetworkSettingViewController : public FinishingViewController {
 public:
  explicit HomeNetworkSettingViewController(SettingsContext context) : context_(std::move(context)) {}
  std::string className() const override { return "HomeNetworkSettingViewController"; }

  void awake() {
    updateInterfaces();
    updateShareName();
  }
  // Rebuilds the menu and selects the server's interface (the last item with its name; the
  // first when none matches).
  void updateInterfaces();
  void updateShareName();
  // The pop-up's item of that index was chosen.
  void selectInterface(size_t index);

  struct Item {
    std::string title, bsdName;
    bool off = false;
  };
  const std::vector<Item>& items() const { return items_; }
  std::optional<size_t> selectedIndex() const { return selected_; }
  const std::string& shareName() const { return shareName_; }
  // The off entry is selected: the explanation "HomeNetworkStopInformation" shows.
  bool stopInformationShown() const { return stopInformation_; }

 private:
  void changeInterface(const std::string& bsdName);

  SettingsContext context_;
  std::vector<Item> items_;
  std::optional<size_t> selected_;
  std::string shareName_;
  bool stopInformation_ = false;
};

}  // namespace mirsk
