// The settings window's programme-guide pane (EpgSettingViewController) and its guide update
// tab (EpgUpdateViewController) without a toolkit: the collection of the guide of all three
// broadcast types on demand, its progress from "EpgProgressNotification" (posted on the
// receiver's threads, handled on the main queue) and the window sized to the tab.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/notification_center.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"

namespace mirsk {

inline constexpr const char* kEpgProgressNotification = "EpgProgressNotification";
inline constexpr const char* kEpgUpdateCautionKey = "EpgUpdateCaution";  // "更新には時間がかかります"

class EpgUpdateViewController : public FinishingViewController {
 public:
  explicit EpgUpdateViewController(SettingsContext context);
  ~EpgUpdateViewController() override;
  std::string className() const override { return "EpgUpdateViewController"; }

  void awake();
  void buttonCliclked();
  // One progress report's user info, on the main thread.
  void epgProgressNotificationOnMainThread(const quarn::Value& info);
  void update();

  bool active() const { return active_; }
  float progress() const { return progress_; }
  // The label: "%3.0f %%" of the indicator's value (progress × 100).
  std::string progressLabel() const;
  double indicatorValue() const { return indicator_; }
  const std::string& buttonTitleKey() const { return buttonKey_; }
  bool buttonEnabled() const { return buttonEnabled_; }
  // The indicator, the label and the caution show while collecting.
  bool progressShown() const { return progressShown_; }
  // How the last collection ended: kEnded (the tuner reported it finished), kStopped (stopped
  // by the user, by the tuner, or ended by any report other than finished), or none yet. Both
  // ends look alike on the pane (1.0, then idle), so this is what tells them apart.
  static constexpr const char* kEnded = "finished";
  static constexpr const char* kStopped = "stopped";
  const std::string& lastEnd() const { return lastEnd_; }

 private:
  void idle();

  SettingsContext context_;
  bool active_ = false;
  float progress_ = 0;
  double indicator_ = 0;
  int64_t waveCount_ = 0, waveTotal_ = 3, waveIndex_ = -1;
  std::string buttonKey_ = "START_UPDATE";
  bool buttonEnabled_ = true, progressShown_ = false;
  std::string lastEnd_;
  quarn::NotificationCenter::ObserverId observer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class EpgSettingViewController {
 public:
  explicit EpgSettingViewController(SettingsContext context) : update_(std::move(context)) {}
  // Not owned; set by the settings window.
  void setSettingWindow(SettingWindowFrame* window) { settingWindow_ = window; }
  void awake() { update_.awake(); }
  // The tabs: "EpgUpdate" ("EpgUpdateTitle") and the genre colours, "EpgGenre" ("EpgGenreTitle").
  static constexpr const char* kEpgUpdateTab = "EpgUpdate";
  static constexpr const char* kEpgGenreTab = "EpgGenre";
  void tabViewDidSelectTabViewItem(const std::string& identifier);
  // 300 points high for the update tab, else 540, keeping the top edge.
  void resizeWindow();
  const std::string& selectedTab() const { return selected_; }
  EpgUpdateViewController& updateViewController() { return update_; }

 private:
  EpgUpdateViewController update_;
  std::string selected_ = kEpgUpdateTab;
  SettingWindowFrame* settingWindow_ = nullptr;
};

}  // namespace mirsk
