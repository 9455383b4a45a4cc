// Backends that make the operating system act on the scheduled power events. Each gets the
// whole list after every change and programs what it can; the list itself is kept by
// Wakeward. Chosen by QUARN_POWER_BACKEND ("file", "rtc", "systemd"); without it the file
// backend is used when QUARN_HOME is set (tests, CI), else the RTC when its wake alarm is
// writable, else the file backend.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quarn::power {

struct ScheduledEvent;

class PowerBackend {
 public:
  virtual ~PowerBackend() = default;
  virtual const char* name() const = 0;
  // Programs the events (earliest first); false with *error when that failed.
  virtual bool apply(const std::vector<ScheduledEvent>& events, double now,
                     std::string* error) = 0;
};

// Keeps the events file only: nothing is programmed (tests, CI, machines without a wake alarm).
std::unique_ptr<PowerBackend> make_file_backend();
// Programs <root>/sys/class/rtc/rtc0/wakealarm with the earliest future wake-up ("wake",
// "wakepoweron" and "poweron" events), clearing it when there is none. root "" = "/".
std::unique_ptr<PowerBackend> make_rtc_backend(std::string root = "");
// Writes one timer unit with WakeSystem=true and its service per future event into unit_dir
// (default ~/.config/systemd/user), removing the units of events no longer scheduled. Never
// runs systemctl: the units take effect when systemd reloads them.
std::unique_ptr<PowerBackend> make_systemd_backend(std::string unit_dir = "");
std::unique_ptr<PowerBackend> make_default_backend();

}  // namespace quarn::power
