// The settings window's recording pane for the local tuner (RecordSettingViewController)
// without a toolkit: the recording quality (0 to 4) and the detachable-recording parameter,
// both kept in the tuner and read again on load and after a refused change. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

class RecordSettingViewController : public FinishingViewController {
 public:
  explicit RecordSettingViewController(SettingsContext context) : context_(std::move(context)) {}
  ~RecordSettingViewController() override { *alive_ = false; }
  std::string className() const override { return "RecordSettingViewController"; }

  void awake() { updateAppearances(); }
  void updateAppearances();
  // The quality matrix's cell of that tag was chosen; refused while anything records.
  void selectVideoQuality(int tag);
  // Sends the quality to the tuner: tags 0 to 4 as they are, any other as 1.
  void setVideoQualityToTuner(int tag);
  // The detachable pop-up's item: tag 0 sets the parameter, tag 1 clears it.
  void selectDetachableRecSetting(int tag);

  int selectedQuality() const { return quality_; }
  int selectedDetachableTag() const { return detachableTag_; }
  static constexpr const char* kExplainKey = "DETACHABLE_REC_EXPLAIN_TEXT";

 private:
  SettingsContext context_;
  int quality_ = 1;
  int detachableTag_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
