#include "tv-app/ui/settings/record_setting_pane.h"

namespace mirsk {

void RecordSettingViewController::updateAppearances() {
  int32_t quality = 1;
  if (!context_.getRecordQuality || context_.getRecordQuality(&quality) != 0) quality = 1;
  quality_ = quality;
  bool detachable = false;
  if (!context_.getRecordingParameter || context_.getRecordingParameter(&detachable) != 0) detachable = false;
  detachableTag_ = detachable ? 0 : 1;
  changed();
}

void RecordSettingViewController::selectVideoQuality(int tag) {
  if (context_.recordingContentCount && context_.recordingContentCount() > 0) {
    std::weak_ptr<bool> alive = alive_;
    context_.scheduler().post([this, alive] {
      if (!alive.lock()) return;
      updateAppearances();
      if (context_.alertSheet) context_.alertSheet("REC_QUALITY_SETTING_ERROR_RECORDING");
    });
    return;
  }
  quality_ = tag;
  setVideoQualityToTuner(tag);
}

void RecordSettingViewController::setVideoQualityToTuner(int tag) {
  const int32_t sent = tag >= 0 && tag < 5 ? tag : 1;
  if (context_.setRecordQuality) context_.setRecordQuality(sent);
}

void RecordSettingViewController::selectDetachableRecSetting(int tag) {
  detachableTag_ = tag;
  if (context_.setRecordingParameter) context_.setRecordingParameter(tag == 0);
}

}  // namespace mirsk
