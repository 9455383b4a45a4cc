/*
 * Carries the viewing pane's choices to the settings context and reads its state back for display.
 * Context functions may be absent, and each use has a fallback. Quality choices are stored first
 * and then restart the player, while parental changes go through the passcode window and end by
 * reading the stored state again.
 */
#include "tv-app/ui/settings/view_setting_pane.h"

namespace mirsk {

// The same tag has a different title on each connection: tag 1 is VIDEO_QUALITY_MIDDLE over the
// tunnel and VIDEO_QUALITY_HIGH directly. Other tags give an empty key.
std::string ViewSettingViewController::qualityTitleKey(int tag, bool viaTunnel) {
  static const char* const kTunnel[] = {"VIDEO_QUALITY_HIGH", "VIDEO_QUALITY_MIDDLE", "VIDEO_QUALITY_LOW",
                                        "VIDEO_QUALITY_LOW_SPEED"};
  static const char* const kDirect[] = {"VIDEO_QUALITY_HI_SPEED", "VIDEO_QUALITY_HIGH", "VIDEO_QUALITY_MIDDLE",
                                        "VIDEO_QUALITY_LOW"};
  if (tag < 0 || tag > 3) return "";
  return viaTunnel ? kTunnel[tag] : kDirect[tag];
}

void ViewSettingViewController::awake() {
  uint8_t quality = 0xFF;
  const auto& read = viaTunnel() ? context_.getVideoQualityPeer : context_.getVideoQuality;
  // A failed read may have written to the variable, so it is reset to 0xFF, which the next line
  // turns into -1, no cell.
  if (!read || read(&quality) != 0) quality = 0xFF;
  qualityTag_ = quality <= 3 ? quality : -1;
  reloadViewingQualitySetting();
  updateAppearances();
}

void ViewSettingViewController::updateAppearances() {
  // -1 means no passcode is stored, which also hides the age pop-up and sets the age to -1.
  const int16_t stored = pin();
  limitChecked_ = stored != -1;
  agePopupShown_ = limitChecked_;
  age_ = limitChecked_ && context_.parentalAge ? context_.parentalAge() : -1;
  const bool local = context_.isPairedInLocalTuner && context_.isPairedInLocalTuner();
  videoQualityBoxShown_ = !local;
  viewingQualityBoxShown_ = local;
  // Connection mode 3 disables the quality cells unless the paired tuner is local.
  videoQualityEnabled_ = local || !(context_.connectionMode && context_.connectionMode() == 3);
  const auto model = context_.connectedTunerModelName ? context_.connectedTunerModelName() : std::nullopt;
  parentalBoxShown_ = !(model && *model == "NTX-A150");
  changed();
}

void ViewSettingViewController::selectedViewQuality(int tag) {
  if (tag < 0 || tag > 3) return;
  qualityTag_ = tag;
  const auto& store = viaTunnel() ? context_.setVideoQualityPeer : context_.setVideoQuality;
  if (store) store(tag);
  updatePlayer();
}

void ViewSettingViewController::selectedViewingQuality(int row) {
  if (row != 0 && row != 1) return;
  viewingRow_ = row;
  // The player restarts only if the setting could be stored.
  if (updateDeinterlaceSetting(row == 0)) updatePlayer();
}

bool ViewSettingViewController::updateDeinterlaceSetting(bool on) {
  if (!context_.storeFullHdRendering || !context_.storeFullHdRendering(on)) return false;
  if (context_.applyFullHdRendering) context_.applyFullHdRendering(on);
  return true;
}

void ViewSettingViewController::reloadViewingQualitySetting() {
  viewingRow_ = context_.fullHdRendering && context_.fullHdRendering() ? 0 : 1;
}

void ViewSettingViewController::updatePlayer() {
  if (context_.isRemoteReservation && context_.isRemoteReservation()) return;
  if (context_.restartPlayer) context_.restartPlayer();
}

void ViewSettingViewController::changeLimitSetting() {
  if (pin() == -1) {
    // The window stores a valid new passcode and the age 4 itself.
    passcode(0);
  } else if (passcode(1) != 0) {
    if (context_.clearParentalPin) context_.clearParentalPin();
    if (context_.clearParentalAge) context_.clearParentalAge();
  }
  // Reading the stored passcode again puts the check box right even when the window ended without
  // a change.
  updateAppearances();
}

void ViewSettingViewController::selectAge(int age) {
  // A zero result from the passcode window leaves the stored age alone, and the refresh puts the
  // pop-up back to it.
  if (passcode(2) != 0 && context_.setParentalAge) context_.setParentalAge(age);
  updateAppearances();
}

}  // namespace mirsk
