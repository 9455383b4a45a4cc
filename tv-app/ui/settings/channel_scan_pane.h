// The channel scan pane, without a toolkit: the area and broadcast-type choice, the scan through
// Control's channel scan controller with its progress, the channels found, and the two
// notifications that tell the application a scan starts and ends. It serves the setup wizard
// (with a delegate and a done button) and the settings window's channel tab (without one),
// whose host TvSettingViewController also holds the signal intensity tab.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/model/channel_scan_controller.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

inline constexpr const char* kChannelScanWillStartNotification = "ChannelScanWillStartNotification";
inline constexpr const char* kChannelScanDidEndNotification = "ChannelScanDidEndNotification";
inline constexpr const char* kChannelScanIsFinishedKey = "ChannelScanIsFinishedKey";

class ChannelScanViewController : public FinishingViewController, public ChannelScanDelegate {
 public:
  enum State { kNotScanned = 0, kScanning = 1, kFinished = 2, kCancelled = 3, kFinishedEmpty = 4 };
  enum class Result { Progress, ChannelList };

  explicit ChannelScanViewController(SettingsContext context);
  ~ChannelScanViewController() override;
  std::string className() const override { return "ChannelScanViewController"; }

  // Labels, segments, the attenuator box and the area menu, then the appearance.
  void awake();
  void toggleStartCanncel();
  void start();
  void cancel();
  // The area menu's items: tag -1 ("AreaSelection") then the codes 10 to 62.
  struct AreaItem {
    int tag;
    std::string titleKey;
  };
  static std::vector<AreaItem> areaItems();
  void selectArea(int tag);
  // The segmented control: the selected segment's tag (0 TR, 1 BS, 2 CS, other all).
  void selectBroadcastType(int segmentTag);
  void attenuatorChecked(bool on);
  void show();
  void done() override;

  // The mask of a segment tag: 1, 2, 4, or 7; always 1 for the NTX-A150.
  int64_t broadcastTypeFromIndex(int tag) const;

  // ChannelScanDelegate (the scan controller's reports, which may come on other threads).
  void scanBegan(const quarn::Dictionary& info) override;
  void scanScanning(const quarn::Dictionary& info) override;
  void scanFinished(const quarn::Dictionary& info) override;

  // What the view shows.
  int state() const { return state_; }
  double progress() const { return progress_.load(); }
  Result result() const { return result_; }
  int64_t resultBroadcastType() const { return resultMask_; }
  int selectedAreaTag() const { return areaTag_; }
  int selectedSegmentTag() const { return segmentTag_; }
  // Segment labels (localisation keys): one "TR" for the NTX-A150, else all, TR, BS, CS.
  std::vector<std::string> segmentLabels() const;
  const std::string& startButtonTitle() const { return startTitle_; }
  bool startButtonEnabled() const { return startEnabled_; }
  bool doneButtonShown() const { return doneShown_; }
  const std::string& doneButtonTitle() const { return doneTitle_; }
  bool areaEnabled() const { return areaEnabled_; }
  bool segmentsEnabled() const { return segmentsEnabled_; }
  bool messageShown() const { return messageShown_; }
  const std::string& messageKey() const { return messageKey_; }
  bool attenuatorShown() const { return attenuatorShown_; }
  bool attenuatorEnabled() const { return attenuatorEnabled_; }
  bool attenuatorChecked() const { return attenuatorOn_; }
  // The notifications' count of the result view's replacements (tests: a fresh list).
  int resultViews() const { return resultViews_; }

  void updateAppearances();

  // A start refused as busy is tried again this long after, at most this many times in all.
  static constexpr double kBusyRetrySeconds = 2;
  static constexpr int kBusyAttempts = 90;

 private:
  void postDidEnd(bool finished);
  // One start of the scan, off the main thread (the control point retries a busy start for
  // seconds). A start refused because the tuner scans for another (the launcher's first start)
  // is tried again while the pane still scans, `attemptsLeft` more times, kBusyRetrySeconds
  // apart: the page shows the scan waiting, then scanning, never that refusal.
  void attemptStart(int64_t mask, uint8_t area, int attemptsLeft);
  void startRefused();
  bool scanCapable() const;
  void replaceResult(Result r);

  SettingsContext context_;
  int state_ = kNotScanned;
  std::atomic<double> progress_{0};
  Result result_ = Result::ChannelList;
  bool resultShown_ = false;
  int resultViews_ = 0;
  int64_t resultMask_ = 7;
  int areaTag_ = -1;
  int segmentTag_ = 3;
  std::string startTitle_, doneTitle_, messageKey_;
  bool startEnabled_ = false, doneShown_ = false, areaEnabled_ = true, segmentsEnabled_ = true;
  bool messageShown_ = true, attenuatorShown_ = false, attenuatorEnabled_ = false, attenuatorOn_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
