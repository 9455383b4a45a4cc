// The tuner server's power events: a wake-up before the system sleeps, a power-on before it
// shuts down, and sleep or shutdown again after a recording on a machine the server itself
// woke or switched on. Reads the recording-schedule list "list" of the server's preferences
// and places events through the power-management framework (instance 0 only; without it
// every request with a valid date answers -1).
//
// Runs on the main run loop; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace quarn {
class UserDefaults;
namespace power {
class Wakeward;
}
}  // namespace quarn

namespace brisca {

inline constexpr int64_t kRegistInvalid = 65280;
inline constexpr int64_t kNotReady = -1;
inline constexpr const char* kNextAwakeDate = "NEXT_AWAKE_DATE";
inline constexpr const char* kNextBootDate = "NEXT_BOOT_DATE";

class PowerEvents {
 public:
  // wakeward may be null (instance 1). defaults holds the markers and the schedule list.
  PowerEvents(quarn::power::Wakeward* wakeward, quarn::UserDefaults& defaults);

  // Clock in seconds since the epoch (tests inject one).
  void set_clock(std::function<double()> now) { now_ = std::move(now); }
  double now() const { return now_(); }

  bool wakewardIsReady = false;
  bool needsSleep = false;
  bool needsShutdown = false;
  bool isRecording = false;

  // Launch: sets needsSleep / needsShutdown from the markers (uptime in seconds).
  void read_launch_markers(double uptime);

  int64_t registEventWithDate(const std::optional<quarn::Date>& date, uint32_t kind);
  std::optional<quarn::Date> nextFireDate();
  bool isFired();
  bool runningOrIndefiniteEnd();
  bool registNextBootEvent();
  void didFinishRecording();
  // Schedules the wake-up; the caller then terminates the process.
  void systemWillSleep();
  void systemDidAwake();
  void systemWillShutdown();
  void scheduleChanged();
  // A TV application registered: no sleep or shutdown after recordings.
  void clientRegistered();

 private:
  quarn::Array schedules();
  void remove_all(uint32_t type_kind, uint32_t cancel_kind);

  quarn::power::Wakeward* wakeward_;
  quarn::UserDefaults& defaults_;
  std::function<double()> now_;
};

}  // namespace brisca
