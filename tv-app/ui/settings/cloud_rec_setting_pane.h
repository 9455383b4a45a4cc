// The settings window's cloud-recording pane (CloudRecSettingViewController) without a toolkit:
// each time it is about to appear it reads the storage account's figures from the receiver model
// and shows the storage used of the total (GiB), its percentage and the playing time left in the
// download allowance at the paired model's playing rate.
#pragma once

#include <cstdint>
#include <string>

#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

class CloudRecSettingViewController : public FinishingViewController {
 public:
  explicit CloudRecSettingViewController(SettingsContext context);
  std::string className() const override { return "CloudRecSettingViewController"; }

  // Reads both quotas and works the texts out again.
  void viewWillAppear();

  const std::string& storageText() const { return storage_; }
  int storagePercent() const { return percent_; }
  const std::string& storagePercentText() const { return percentText_; }
  const std::string& storageRemainTimeText() const { return remain_; }

  // The texts of these figures (bytes) on that model: storage, percent, percent text, time left.
  struct Texts {
    std::string storage;
    int percent = 0;
    std::string percentText;
    std::string remain;
  };
  static Texts textsOf(uint64_t usedBytes, uint64_t totalBytes, uint64_t downloadedBytes, uint64_t allowedBytes,
                       const std::string& modelName);

 private:
  SettingsContext context_;
  std::string storage_, percentText_, remain_;
  int percent_ = 0;
};

}  // namespace mirsk
