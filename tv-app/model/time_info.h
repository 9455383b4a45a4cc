// TimeInfo: the playback times of one recording, in seconds. Actual times are the player's;
// apparent times start at the recording's start offset (apparent = actual - offset, never
// below 0 nor not-a-number), and the on-screen display shows them. While the apparent duration
// is 0 the normalised position and the remaining time keep their previous values. All reads and
// writes take the object's lock, so a copy never sees a half-updated object; observers are told
// after every update (on the updating thread, the lock released).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mirsk {

class TimeInfo {
 public:
  TimeInfo(double offset, double actualDuration, double actualPosition);
  TimeInfo(const TimeInfo&) = delete;
  TimeInfo& operator=(const TimeInfo&) = delete;

  // A new TimeInfo with the same offset, actual duration and actual position.
  std::shared_ptr<TimeInfo> copy() const;

  // Stores the actual values; the apparent ones follow.
  void updateActualPosition(double position, double duration);
  // Apparent position x: the actual position becomes x + offset.
  void updateApparentPosition(double x);

  double offset() const;
  double actualPosition() const;
  double actualDuration() const;
  double apparentPosition() const;
  double apparentDuration() const;
  double apparentRemaining() const;
  double apparentNormalizedPosition() const;
  // "apN=" and the normalised position.
  std::string debugDescription() const;

  int observe(std::function<void()> fn);
  void removeObserver(int id);

 private:
  void notify();

  mutable std::mutex lock_;
  double offset_ = 0;
  double actualPosition_ = 0, actualDuration_ = 0;
  double apparentPosition_ = 0, apparentDuration_ = 0, apparentRemaining_ = 0, apparentNormalizedPosition_ = 0;
  std::map<int, std::function<void()>> observers_;
  int lastObserver_ = 0;
};

using TimeInfoRef = std::shared_ptr<TimeInfo>;

}  // namespace mirsk
