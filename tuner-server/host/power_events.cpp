/*
 * Turns the recording-schedule list and two date markers in the preferences into wake, power-on,
 * sleep and shutdown events. Going to sleep or shutting down places the next wake-up or power-on
 * and stores its date. After launch, read_launch_markers compares the stored dates with the clock
 * and sets the flags that didFinishRecording later acts on, so it has to run before schedule
 * changes arrive. Additions go through registEventWithDate, which replaces earlier events of the
 * same type.
 */
#include "tuner-server/host/power_events.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "logging/scrivel.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "platform/power/wakeward.h"

using quarn::Array;
using quarn::Date;
using quarn::Value;
namespace power = quarn::power;

namespace brisca {

namespace {

constexpr double kJapanOffset = 32400;   // start times are Japan wall-clock written as UTC
constexpr double kTenYears = 315360000;

std::string iso(double t) {
  time_t s = static_cast<time_t>(std::floor(t));
  struct tm tm {};
  gmtime_r(&s, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// The same instant as Japan time, for the log ("ja_JP" shows local wall-clock time).
std::string japan(double t) {
  time_t s = static_cast<time_t>(std::floor(t + kJapanOffset));
  struct tm tm {};
  gmtime_r(&s, &tm);
  char buf[48];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S JST", &tm);
  return buf;
}

}  // namespace

// Neither the framework pointer nor the preferences reference is owned, so both must outlive this
// object.
PowerEvents::PowerEvents(power::Wakeward* wakeward, quarn::UserDefaults& defaults)
    : wakeward_(wakeward), defaults_(defaults), now_([] { return Date::now().seconds; }) {}

void PowerEvents::read_launch_markers(double uptime) {
  needsSleep = false;
  needsShutdown = false;
  double t = now();
  Value awake = defaults_.object(kNextAwakeDate);
  if (const Date* d = awake.date()) {
    SMLog("awake: %@", iso(d->seconds).c_str());
    if (std::fabs(t - d->seconds) < 90) {
      SMLog("Daemon awake by daemon.");
      needsSleep = true;
    }
  }
  Value boot = defaults_.object(kNextBootDate);
  if (const Date* d = boot.date()) {
    SMLog("boot: %@", iso(d->seconds).c_str());
    SMLogChar("uptime: %f", uptime);
    SMLog("boot + uptime: %@", iso(d->seconds + uptime).c_str());
    // Marker plus uptime lands near the present only if the machine started near the marker. With
    // a marker of 12:00:00 and an uptime of 240 s, a launch at 12:05:00 is 60 s off and sets
    // needsShutdown.
    if (std::fabs(t - (d->seconds + uptime)) < 180) {
      SMLog("Daemon boot by daemon.");
      needsShutdown = true;
    }
  }
}

int64_t PowerEvents::registEventWithDate(const std::optional<Date>& date, uint32_t kind) {
  SMLog("registEventWithDate: %@", date ? iso(date->seconds).c_str() : nullptr);
  if (!date) {
    SMLog("registEventWithDate invalid args (date).");
    return kRegistInvalid;
  }
  // A date over ten years ahead answers 0 with nothing placed, even when the framework is not
  // ready.
  if (date->seconds - now() > kTenYears) return 0;
  if (!wakeward_ || !wakewardIsReady) return kNotReady;
  std::string type = power::event_type_name(kind);
  if (type.empty() || (kind & 0x0F) != power::event_kind(type)) {
    SMLog("registEventWithDate invalid args (kind).");
    return kRegistInvalid;
  }
  // The low four bits of kind name the event type; an 8 in the next four asks for removal instead
  // of addition.
  bool cancel = ((kind >> 4) & 0x0F) == 8;
  auto events = wakeward_->scheduled();
  for (const power::ScheduledEvent& e : events) {
    // Events of one type less than 60 s apart count as the same event, so repeating a request with
    // a slightly shifted date adds nothing.
    if (e.type != type || std::fabs(e.time.seconds - date->seconds) >= 60) continue;
    if (!cancel) {
      SMLog("registEventWithDate already registed.");
      return 0;
    }
    SMLogChar("removeEventWithDate: %s, 0x%x", iso(date->seconds).c_str(), kind);
    return wakeward_->removeEventWithDate(*date, kind);
  }
  if (cancel) {
    SMLog("registEventWithDate already registed (cancel).");
    return 0;
  }
  uint32_t base = power::event_kind(type);
  // No event matched, so those of this type at other times are outdated and go before the new one
  // is added.
  for (const power::ScheduledEvent& e : events) {
    if (e.type != type) continue;
    SMLogChar("removeEventWithDate: %s, 0x%x", iso(e.time.seconds).c_str(), base | power::kCancel);
    wakeward_->removeEventWithDate(e.time, base | power::kCancel);
  }
  SMLogChar("addEventWithDate: %s, 0x%x", iso(date->seconds).c_str(), kind);
  return wakeward_->addEventWithDate(*date, kind);
}

Array PowerEvents::schedules() {
  defaults_.synchronize();
  Array list = defaults_.array("list").value_or(Array{});
  SMLog("recordSchedules: %@", quarn::to_json(Value(list)).c_str());
  return list;
}

// Returns 180 s before the earliest start among entries in state 0, or nothing if there are none.
// A startTime written as 21:00 UTC means 21:00 in Japan, which is 12:00 UTC, so the result is
// 11:57 UTC. A start already past still counts, so callers clamp the result.
std::optional<Date> PowerEvents::nextFireDate() {
  double earliest = std::numeric_limits<double>::infinity();
  for (const Value& entry : schedules()) {
    const Value* state = entry.find("scheduleState");
    const Value* start = entry.find("startTime");
    if (!state || !start || !start->date() || state->to_integer() != 0) continue;
    earliest = std::min(earliest, start->date()->seconds - kJapanOffset);
  }
  SMLog("nextFireDate: %@", std::isinf(earliest) ? "distant future" : japan(earliest).c_str());
  if (std::isinf(earliest)) return std::nullopt;
  return Date{earliest - 180};
}

// State 1 counts here but not in runningOrIndefiniteEnd; an entry without a state is taken as 0.
bool PowerEvents::isFired() {
  for (const Value& entry : schedules()) {
    const Value* state = entry.find("scheduleState");
    int64_t s = state ? state->to_integer() : 0;
    if (s >= 1 && s <= 3) return true;
  }
  return false;
}

bool PowerEvents::runningOrIndefiniteEnd() {
  for (const Value& entry : schedules()) {
    const Value* state = entry.find("scheduleState");
    int64_t s = state ? state->to_integer() : 0;
    if (s == 2 || s == 3) return true;
  }
  return false;
}

void PowerEvents::remove_all(uint32_t type_kind, uint32_t cancel_kind) {
  if (!wakeward_) return;
  std::string type = power::event_type_name(type_kind);
  for (const power::ScheduledEvent& e : wakeward_->scheduled()) {
    if (e.type != type) continue;
    SMLogChar("removeEventWithDate: %s, 0x%x", iso(e.time.seconds).c_str(), cancel_kind);
    wakeward_->removeEventWithDate(e.time, cancel_kind);
  }
}

bool PowerEvents::registNextBootEvent() {
  SMLog("registNextBootEvent");
  std::optional<Date> next = nextFireDate();
  if (!next) {
    remove_all(power::kPowerOn, power::kPowerOn | power::kCancel);
    return true;
  }
  double t = now();
  // False here only changes the answer; the power-on below is still requested.
  bool result = !isFired() && next->seconds - t >= 600;
  // Normally 480 s before the recording, as next already leads by 180 s, but at least 300 s from
  // now. If next is 400 s away, next - 300 would be 100 s ahead, so t + 300 is used.
  Date boot{std::max(next->seconds - 300, t + 300)};
  int64_t r = registEventWithDate(boot, power::kPowerOn);
  SMLogChar("Daemon registNextBootEvent: %ld, next = %s", static_cast<long>(r),
            iso(boot.seconds).c_str());
  if (r == 0 || r == 65282) {
    defaults_.set(kNextBootDate, boot);
    defaults_.synchronize();
  } else {
    result = false;
  }
  return result;
}

void PowerEvents::didFinishRecording() {
  SMLogChar("didFinishRecording: (%d, %d)", needsShutdown ? 1 : 0, needsSleep ? 1 : 0);
  std::optional<Date> next = nextFireDate();
  double t = now();
  if (needsShutdown) {
    // The next recording is too close to switch off for. The flag stays set, so the end of a later
    // recording tries again.
    if (next && next->seconds - t <= 1800) return;
    int64_t r = registEventWithDate(Date{t + 120}, power::kShutdown);
    SMLogChar("Daemon appDidTerminate will shutdown: %ld", static_cast<long>(r));
    needsShutdown = false;
  } else if (needsSleep) {
    if (next && next->seconds - t <= 900) return;
    int64_t r = registEventWithDate(Date{t + 120}, power::kSleep);
    SMLogChar("Daemon appDidTerminate will sleep: %ld", static_cast<long>(r));
    needsSleep = false;
  }
}

void PowerEvents::systemWillSleep() {
  SMLog("ENTER systemWillSleep");
  double t = now();
  std::optional<Date> wake;
  const char* text = "Daemon willSleep: %ld, %s";
  if (isFired()) {
    // With a recording under way the machine is woken again 90 s from now, whatever the next start
    // is.
    wake = Date{t + 90};
    text = "Daemon willSleep 2: %ld, %s";
  } else if (std::optional<Date> next = nextFireDate()) {
    wake = Date{std::max(next->seconds - 60, t + 90)};
  }
  if (wake) {
    int64_t r = registEventWithDate(wake, power::kWake);
    SMLogChar(text, static_cast<long>(r), iso(wake->seconds).c_str());
    // The marker is written only on success, since read_launch_markers would otherwise credit the
    // server with a wake-up it did not place.
    if (r == 0) {
      defaults_.set(kNextAwakeDate, *wake);
      defaults_.synchronize();
    }
  }
  SMLog("EXIT systemWillSleep");
}

void PowerEvents::systemDidAwake() {
  SMLog("ENTER systemDidAwake");
  SMLog("EXIT systemDidAwake");
}

void PowerEvents::systemWillShutdown() {
  SMLog("ENTER systemWillShutdown");
  registNextBootEvent();
  SMLog("EXIT systemWillShutdown");
}

void PowerEvents::scheduleChanged() {
  SMLog("dmsXSrsEventingTypeStateChange");
  bool running = runningOrIndefiniteEnd();
  // isRecording still holds the state from the previous notice. Only a change from running to not
  // running reaches didFinishRecording; other notices refresh the power-on event.
  if (running || !isRecording)
    SMLogChar("registNextBootEvent: %d", registNextBootEvent() ? 1 : 0);
  else
    didFinishRecording();
  isRecording = running;
}

void PowerEvents::clientRegistered() {
  // Clearing the flags alone would leave a sleep or shutdown already placed 120 s ahead by
  // didFinishRecording, so pending events are removed too.
  remove_all(power::kSleep, power::kSleep | power::kCancel);
  remove_all(power::kShutdown, power::kShutdown | power::kCancel);
  needsSleep = false;
  needsShutdown = false;
}

}  // namespace brisca
