// The recorded-playback on-screen display: title, position and remaining-time labels, the seek
// bar, play, pause, head, skip and close buttons, a busy screen and the skip indicator that
// shows how far a run of skip presses will jump.
//
// PlayOsdLogic is the toolkit-free controller over the recording's PlayControl: it follows the
// control's observable state and the recorded-playback notifications and drives a
// PlayOsdDisplay, on the scheduler's thread only (changes reported on other threads are posted
// there). Work posted after cleanup() does nothing. PlayOsdView and PlayOsdViewController are
// the thin Qt view and its binding in the OSD panel.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/play_control.h"
#include "tv-app/model/record_info.h"
#include "tv-app/ui/player/osd_panel.h"

class QLabel;
class QPushButton;

namespace mirsk {

class RedSlider;

inline constexpr const char* kSecondSkipForwardKey = "Second_SkipForward";
inline constexpr const char* kSecondSkipBackwardKey = "Second_SkipBackward";

class PlayOsdDisplay {
 public:
  virtual ~PlayOsdDisplay() = default;
  virtual void setEventInfo(const std::string& title, const std::string& positionTime,
                            const std::string& remainedTime) = 0;
  virtual void setProgress(double progress, const std::string& positionTime, const std::string& remainedTime) = 0;
  // The play button shows only while paused, the pause button only while playing.
  virtual void changePauseState(bool paused) = 0;
  virtual void busy(bool busy) = 0;
  virtual void parentalLock(bool locked) = 0;
  virtual void skipForward(const std::string& text) = 0;
  virtual void skipBackward(const std::string& text) = 0;
  virtual void resetAppearance() = 0;
};

class PlayOsdLogic {
 public:
  // An empty member takes the product's (the recorded-playback controller, Control, the main
  // window, the string table).
  struct Sources {
    std::function<PlayControl*()> createPlayControl;
    std::function<MediaContentRef()> playingContent;
    std::function<void()> stopStreamTransfer;
    std::function<void()> deselectMediaContent;
    std::function<void()> goToRecList;
    std::function<std::string(const std::string& key)> localized;
  };

  PlayOsdLogic(PlayOsdDisplay& display, Sources sources,
               quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~PlayOsdLogic();
  PlayOsdLogic(const PlayOsdLogic&) = delete;
  PlayOsdLogic& operator=(const PlayOsdLogic&) = delete;

  // The load: initAppearances and the four notifications.
  void awake();
  void cleanup();
  void initAppearances();
  void disposePlayControl();
  // The seek bar and both time labels from the control's times.
  void updateProgress();

  // "%02u:%02u:%02u" of the interval rounded to whole seconds.
  static std::string stringFromTimeInterval(double seconds);

  // Actions of the buttons and of the HTML bridge.
  void closeButtonPressed();
  void stopButtonPressed();
  void playButtonPressed();
  void pauseButtonPressed();
  void headButtonPressed();
  void skipForwardButtonPressed();
  void skipBackButtonPressed();
  // The seek bar: 1 button down, 2 button up, anything else a drag.
  void sliderValueChanged(double value, int eventType);
  void seek(double normalizedPosition);

  PlayControl* playControl() const { return playControl_; }
  // Also from the bridge's queue (its search).
  MediaContentRef playingContent() const;

 private:
  void onMain(std::function<void(PlayOsdLogic&)> fn);
  void observed(int key);

  PlayOsdDisplay& display_;
  Sources sources_;
  quarn::ui::Scheduler& scheduler_;
  PlayControl* playControl_ = nullptr;  // the recorded-playback controller's, until disposed
  mutable std::mutex contentLock_;
  MediaContentRef playingContent_;  // under contentLock_
  int positionObserver_ = 0, busyObserver_ = 0, skipObserver_ = 0, stateObserver_ = 0;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  bool cleanedUp_ = false;
  std::shared_ptr<PlayOsdLogic*> self_;
};

class PlayOsdView : public OsdView, public PlayOsdDisplay {
 public:
  PlayOsdView(QWidget* parent, FadeoutManager& manager);

  void setEventInfo(const std::string& title, const std::string& positionTime,
                    const std::string& remainedTime) override;
  void setProgress(double progress, const std::string& positionTime, const std::string& remainedTime) override;
  void changePauseState(bool paused) override;
  void busy(bool busy) override;
  void parentalLock(bool locked) override;
  void skipForward(const std::string& text) override;
  void skipBackward(const std::string& text) override;
  void resetAppearance() override;

  QPushButton* headButton() const { return headButton_; }
  QPushButton* playButton() const { return playButton_; }
  QPushButton* pauseButton() const { return pauseButton_; }
  QPushButton* closeButton() const { return closeButton_; }
  QPushButton* skipBackButton() const { return skipBackButton_; }
  QPushButton* skipForwardButton() const { return skipForwardButton_; }
  RedSlider* seekBar() const { return seekBar_; }
  QWidget* busyScreen() const { return busyScreen_; }
  QLabel* skipForwardText() const { return skipForwardText_; }
  QLabel* skipBackText() const { return skipBackText_; }
  QWidget* skipForwardBackgroundView() const { return skipForwardBackgroundView_; }
  QWidget* skipBackBackgroundView() const { return skipBackBackgroundView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setSkipIndicator(bool forward, bool backward);
  // Every control but the two skip buttons.
  void setOtherControlsEnabled(bool enabled);

  QPushButton* headButton_;
  QPushButton* playButton_;
  QPushButton* pauseButton_;
  QPushButton* closeButton_;
  QPushButton* skipBackButton_;
  QPushButton* skipForwardButton_;
  RedSlider* seekBar_;
  QWidget* busyScreen_;
  QWidget* skipForwardBackgroundView_;
  QWidget* skipBackBackgroundView_;
  QLabel* skipForwardText_;
  QLabel* skipBackText_;
};

class PlayOsdViewController : public OsdViewController {
 public:
  PlayOsdViewController(AudioOutputController* audio, FadeoutManager& manager, PlayOsdLogic::Sources sources = {},
                        quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~PlayOsdViewController() override;

  PlayOsdView* playView() const;
  PlayOsdLogic& logic() { return *logic_; }
  void searchButtonPressed() override;
  // With a recording shown: its information made anew, then the popover presents it (title,
  // date and length, service, genre, the recording error when there is one, description).
  // Without one, nothing.
  void infoButtonPressed(QWidget* sender) override;
  // The information the popover presents, made when it opened last; none before.
  const std::optional<RecordInfo>& recordInfo() const { return recordInfo_; }
  void cleanup() override;
  // The bridge's playback operations, as the buttons and the seek bar do them.
  void playButtonPressed() override;
  void pauseButtonPressed() override;
  void skipForwardButtonPressed() override;
  void skipBackButtonPressed() override;
  void stopButtonPressed() override;
  void startDraggingSeekbarWithNormalizedPos(double position) override;
  void seekbarValueChangeWithNormalizedPos(double position) override;
  void endDraggingSeekbarWithNormalizedPos(double position) override;

 private:
  std::unique_ptr<PlayOsdLogic> logic_;
  std::optional<RecordInfo> recordInfo_;
};

}  // namespace mirsk
