// PlayControl: the viewer's control of one playing recording: pause and resume, jump to the
// head, skips forward (15 s) and back (10 s) that add up while the buttons are pressed again
// within 1.5 s and are carried out as one seek when the run ends, and the seek bar. It keeps the
// playback times in a TimeInfo that the on-screen display and the HTML bridge observe, polls the
// player every second, and reports a seek under way (isBusy) until the player's first frame.
//
// No skip or seek goes beyond the end guard (duration - 15 s) or below 0; a recording shorter
// than the guard seeks to 0.
//
// The player side is a PlayInterface, implemented by the recorded-playback controller, which
// creates the control and calls firstFrameDisplayed(); it must call dispose() before the
// interface goes. Main thread (the scheduler's); the skip manager locks itself.
#pragma once

#include <memory>
#include <mutex>

#include "platform/ui/observable.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/time_info.h"
#include "tv-app/model/timing_objects.h"

namespace mirsk {

// Positions are actual times of the player, in seconds.
class PlayInterface {
 public:
  virtual ~PlayInterface() = default;
  virtual int pause() = 0;
  virtual int resume() = 0;
  // 0 when the seek was started.
  virtual int seek(double actualPosition) = 0;
  virtual double currentPosition() = 0;
  virtual double duration() = 0;
};

// What the skip manager needs of its owner: apparent times.
class RepeptiveSkipObserver {
 public:
  virtual ~RepeptiveSkipObserver() = default;
  virtual double currentPosition() = 0;
  virtual double duration() = 0;
  virtual void timeoutWithPosition(double position) = 0;
};

inline constexpr double kSkipForwardStep = 15;
inline constexpr double kSkipBackwardStep = 10;
inline constexpr double kSkipEndGuard = 15;
inline constexpr double kSkipRunTimeout = 1.5;
inline constexpr double kPlayPollingInterval = 1.0;

// The last position a skip or seek may reach in a recording of apparent duration D.
double skipLimit(double duration);

class RepetitiveSkipManager {
 public:
  RepetitiveSkipManager(RepeptiveSkipObserver* owner, quarn::ui::Scheduler& scheduler);
  ~RepetitiveSkipManager();

  void skipForward();
  void skipBack();
  double skipInterval() const;
  int skipRepeatState() const;
  double skipDestination() const;

 private:
  void intervalChanged(double old_value, double new_value);

  mutable std::recursive_mutex lock_;
  RepeptiveSkipObserver* observer_;
  AutoRestoreObject cumulativeInterval_;
  double currentPos_ = 0;
  int skipRepeatState_ = 0;  // 0 none, 1 backward run, 2 forward run
  double skipDestination_ = 0;
};

class PlayControl : public RepeptiveSkipObserver {
 public:
  PlayControl(TimeInfoRef timeInfo, PlayInterface* playIf,
              quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~PlayControl() override;
  PlayControl(const PlayControl&) = delete;
  PlayControl& operator=(const PlayControl&) = delete;

  // Stops polling and forgets the interface, the skip manager and the times.
  void dispose();

  int pause();
  int resume();
  int head();
  int skipForward();
  int skipBackward();
  int startDraggingSeekbarWithNormalizedPos(double p);
  int seekbarValueChangeWithNormalizedPos(double p);
  int endDraggingSeekbarWithNormalizedPos(double p);
  // Apparent position; the interface's result.
  int seek(double position);
  void firstFrameDisplayed();

  // RepeptiveSkipObserver: apparent times of the interface.
  double currentPosition() override;
  double duration() override;
  void timeoutWithPosition(double position) override;

  // Observable state.
  quarn::ui::Observable<bool>& isBusy() { return isBusy_; }
  quarn::ui::Observable<int>& state() { return state_; }  // 0 playing, 1 paused
  quarn::ui::Observable<int>& skipRepeatState() { return skipRepeatState_; }
  double skipInterval() const { return skipInterval_; }
  bool isSeekbarDragging() const { return isSeekbarDragging_; }
  const TimeInfoRef& timeInfo() const { return timeInfo_; }

  // The polling timer's work (also for tests).
  void pollingTimerEllapsed();

 private:
  void copySkipState();

  quarn::ui::Scheduler& scheduler_;
  PlayInterface* playIf_;
  quarn::ui::Scheduler::TimerId pollingTimer_ = 0;
  std::unique_ptr<RepetitiveSkipManager> skipManager_;
  bool isSeekbarDragging_ = false;
  quarn::ui::Observable<bool> isBusy_{false};
  quarn::ui::Observable<int> state_{0};
  TimeInfoRef timeInfo_;
  quarn::ui::Observable<int> skipRepeatState_{0};
  double skipInterval_ = 0;
};

}  // namespace mirsk
