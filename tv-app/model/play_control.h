// PlayControl: the viewer's control of one playing recording (pause and resume, seeks), keeping
// the playback times in a TimeInfo and reporting a seek under way until the player's first
// frame. The player side is a PlayInterface, implemented by the recorded-playback controller,
// which creates the control and calls firstFrameDisplayed(); it must call dispose() before the
// interface goes. Main thread.
#pragma once

#include <memory>

#include "tv-app/model/time_info.h"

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

class PlayControl {
 public:
  PlayControl(TimeInfoRef timeInfo, PlayInterface* playIf);
  ~PlayControl();
  PlayControl(const PlayControl&) = delete;
  PlayControl& operator=(const PlayControl&) = delete;

  // Forgets the interface and the times.
  void dispose();

  int pause();
  int resume();
  // Apparent position; the interface's result.
  int seek(double position);
  void firstFrameDisplayed();

  // 0 playing, 1 paused.
  int state() const { return state_; }
  bool isBusy() const { return isBusy_; }
  const TimeInfoRef& timeInfo() const { return timeInfo_; }

 private:
  PlayInterface* playIf_;
  TimeInfoRef timeInfo_;
  int state_ = 0;
  bool isBusy_ = false;
};

}  // namespace mirsk
