// The settings window's disc-burn pane (DiscBurnSettingViewController) without a toolkit: the
// volume on which the disc writer keeps its temporary files, chosen among the mounted local
// volumes with the recording volume's checks, stored under "MoveTempVolumePath" (and its
// display name) and sent to the disc writer as a distributed notification. A stored volume
// that is not mounted stays listed last, struck through. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tv-app/shell/disc_writer.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

inline constexpr const char* kMoveTempVolumeDisplayNameKey = "MoveTempVolumeDisplayName";
inline constexpr const char* kMoveTempVolumePathChangedNotification = "tavrel.Kelvane.moveTempVolumePathChangedNotification";
inline constexpr const char* kTempVolumePathKey = "TempVolumePath";

// Posts the change to the disc writer through the suite's distributed notifications; the
// number of observers reached, -1 when it could not be sent.
int postMoveTempVolumePathChanged(const std::string& path);

class DiscBurnSettingViewController : public FinishingViewController {
 public:
  explicit DiscBurnSettingViewController(SettingsContext context) : context_(std::move(context)) {}
  std::string className() const override { return "DiscBurnSettingViewController"; }

  void awake() { updateMoveTempVolume(); }
  void updateMoveTempVolume();
  // The pop-up's item of that index was chosen.
  void selectMoveTempVolume(size_t index);

  struct Item {
    std::string title, path;
    bool struckThrough = false;
    bool operator==(const Item&) const = default;
  };
  const std::vector<Item>& items() const { return items_; }
  std::optional<size_t> selectedIndex() const { return selected_; }

 private:
  void refuse(const std::string& message, const std::string& informative);

  SettingsContext context_;
  std::vector<Item> items_;
  std::optional<size_t> selected_;
};

}  // namespace mirsk
