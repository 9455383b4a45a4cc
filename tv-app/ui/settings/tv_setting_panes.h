// The settings window's channel pane (TvSettingViewController) without a toolkit: two tabs,
// the channel scan pane without a delegate ("ChannelScan") and the signal intensity view
// ("AntennaLevel", WaveIntensityViewController), whose reading runs every 5 s only while its
// tab is selected. Main thread; the intensity arrives on the main queue.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/scheduler.h"
#include "tv-app/ui/settings/channel_scan_pane.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

// The intensity as the view shows it: "%u" up to 100, the text of "NoIntensity" ("ー") above.
std::string intensityText(uint32_t intensity);
std::string noIntensityText();

class WaveIntensityViewController : public FinishingViewController {
 public:
  static constexpr double kInterval = 5.0;

  explicit WaveIntensityViewController(SettingsContext context);
  ~WaveIntensityViewController() override;
  std::string className() const override { return "WaveIntensityViewController"; }

  // The texts, the attenuator box by the tuner model, "ー" as the intensity.
  void awake();
  // Reads the attenuator into the check box.
  void show();
  void startIntensityUpdate();
  void stopIntensityUpdate();
  void updateWaveIntensity();
  void attenuatorChecked(bool on);

  const std::string& intensity() const { return intensity_; }
  // Localisation keys of aboutWaveIntensity0 to 3.
  const std::array<std::string, 4>& aboutKeys() const { return about_; }
  bool attenuatorShown() const { return attenuatorShown_; }
  bool attenuatorEnabled() const { return attenuatorEnabled_; }
  bool attenuatorOn() const { return attenuatorOn_; }
  bool updating() const { return timer_.active(); }

 private:
  SettingsContext context_;
  std::string intensity_;
  std::array<std::string, 4> about_;
  bool attenuatorShown_ = false, attenuatorEnabled_ = false, attenuatorOn_ = false;
  quarn::ui::TimerHandle timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TvSettingViewController {
 public:
  struct Tab {
    std::string identifier, labelKey;
  };

  explicit TvSettingViewController(SettingsContext context);
  ~TvSettingViewController();
  TvSettingViewController(const TvSettingViewController&) = delete;
  TvSettingViewController& operator=(const TvSettingViewController&) = delete;

  // Loads both panes and selects the first tab.
  void awake();
  // "ChannelScan": shows the scan pane and stops the intensity reads; "AntennaLevel": starts
  // them and shows the intensity view.
  void selectTab(const std::string& identifier);
  const std::string& selectedTab() const { return selected_; }
  // "ChannelScan" ("ChannelScan") and "AntennaLevel" ("WaveIntensity").
  static std::vector<Tab> tabs();

  ChannelScanViewController& scanPane() { return scan_; }
  WaveIntensityViewController& intensityPane() { return intensity_; }

 private:
  ChannelScanViewController scan_;
  WaveIntensityViewController intensity_;
  std::string selected_;
};

}  // namespace mirsk
