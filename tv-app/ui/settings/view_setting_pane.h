// The settings window's viewing pane (ViewSettingViewController) without a toolkit: the
// picture quality asked of the tuner (four steps, kept apart for a direct connection and for
// one over the tunnel, titled by the connection), the local decoder's full-HD rendering (for
// the tuner built into this computer), and the parental control through the passcode window.
// A quality change restarts the playing programme. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

class ViewSettingViewController : public FinishingViewController {
 public:
  explicit ViewSettingViewController(SettingsContext context) : context_(std::move(context)) {}
  std::string className() const override { return "ViewSettingViewController"; }

  // The stored quality of the connection selected, the cells titled, the rest shown.
  void awake();
  void updateAppearances();
  // The picture-quality cell of that tag (0 to 3) was chosen.
  void selectedViewQuality(int tag);
  // The viewing-quality row: 0 full-HD rendering on, 1 off.
  void selectedViewingQuality(int row);
  // The check box was clicked: a new passcode without one, else switching the control off.
  void changeLimitSetting();
  // The age pop-up's item of that tag was chosen.
  void selectAge(int age);

  // The localisation key of the picture-quality cell of that tag for the connection.
  static std::string qualityTitleKey(int tag, bool viaTunnel);

  // What the view shows.
  int selectedQualityTag() const { return qualityTag_; }  // -1: no cell
  std::string qualityTitle(int tag) const { return qualityTitleKey(tag, viaTunnel()); }
  int viewingQualityRow() const { return viewingRow_; }
  bool limitChecked() const { return limitChecked_; }
  bool agePopupShown() const { return agePopupShown_; }
  int64_t selectedAge() const { return age_; }
  bool videoQualityBoxShown() const { return videoQualityBoxShown_; }
  bool videoQualityEnabled() const { return videoQualityEnabled_; }
  bool viewingQualityBoxShown() const { return viewingQualityBoxShown_; }
  bool parentalBoxShown() const { return parentalBoxShown_; }
  static constexpr const char* kLimitTitleKey = "EnableParentalControl";

 private:
  bool viaTunnel() const { return context_.viaTunnel && context_.viaTunnel(); }
  void reloadViewingQualitySetting();
  bool updateDeinterlaceSetting(bool on);
  // Restarts the player outside remote-reservation mode.
  void updatePlayer();
  int passcode(int mode) { return context_.runPasscodeWindow ? context_.runPasscodeWindow(mode) : 0; }
  int16_t pin() const { return context_.parentalPin ? context_.parentalPin() : -1; }

  SettingsContext context_;
  int qualityTag_ = -1;
  int viewingRow_ = 1;
  bool limitChecked_ = false, agePopupShown_ = false;
  int64_t age_ = -1;
  bool videoQualityBoxShown_ = true, videoQualityEnabled_ = true, viewingQualityBoxShown_ = false;
  bool parentalBoxShown_ = true;
};

}  // namespace mirsk
