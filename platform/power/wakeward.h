// The power-management framework the tuner server schedules its power events with: a small
// object created with an application identifier that keeps the scheduled events (power-on,
// shutdown, sleep, wake, wake-or-power-on) and hands them to a backend that makes the
// operating system act on them (see power_backend.h).
//
// Credentials: this stand-in needs no administrator password, so it is ready at once. A user
// name handed to it is accepted; the password is never stored, logged or kept in memory.
//
// Events are kept in a JSON file, <data_dir>/power/events.json by default, written atomically
// under a flock so several processes may share it. Every operation is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/power/power_backend.h"

namespace quarn::power {

// Event kinds: the low four bits choose the event, 0x80 asks to cancel it.
enum Kind : uint32_t {
  kPowerOn = 1,
  kShutdown = 2,
  kSleep = 4,
  kWake = 8,
  kWakePowerOn = 9,
  kCancel = 0x80,
};

// Result codes. 0 is success.
enum Code : int64_t {
  kOk = 0,
  kBadKind = 1,         // not one of the kinds above
  kNotFound = 2,        // no such event to remove
  kStoreFailed = 3,     // the events file could not be read or written
  kBackendFailed = 4,   // the events were kept but the backend could not program them
  kBadCredentials = 5,  // an empty user name
};

// "poweron", "shutdown", "sleep", "wake", "wakepoweron" for the low four bits of kind; "" for
// any other value.
std::string event_type_name(uint32_t kind);
// The kind of a type name, 0 for an unknown name.
uint32_t event_kind(const std::string& type_name);

struct ScheduledEvent {
  Date time;
  std::string type;  // one of the names above
  // The scheduler identifier stored with the event. Events of files written before events
  // carried one belong to the file's application.
  std::string scheduler;
  bool operator==(const ScheduledEvent&) const = default;
};

class Wakeward {
 public:
  // events_file "" = <data_dir>/power/events.json; backend null = make_default_backend().
  explicit Wakeward(std::string app_id, std::string events_file = "",
                    std::unique_ptr<PowerBackend> backend = nullptr);
  ~Wakeward();
  Wakeward(const Wakeward&) = delete;
  Wakeward& operator=(const Wakeward&) = delete;

  const std::string& app_id() const { return app_id_; }
  const std::string& events_file() const { return events_file_; }
  const char* backend_name() const;

  // 0: the stand-in needs no stored credentials.
  int64_t setPasswordFromKeychain();
  // Accepts any non-empty user name (kBadCredentials otherwise); the password is not kept.
  int64_t setUsernameAndPassword(const std::string& username, const std::string& password,
                                 bool save_to_keychain);

  // The scheduled events, earliest first. As dictionaries {"time": date, "eventtype": name}.
  std::vector<ScheduledEvent> scheduled() const;
  Array scheduledEvents() const;

  // Adds an event of a plain kind (1, 2, 4, 8 or 9), kept with this object's application
  // identifier.
  int64_t addEventWithDate(Date date, uint32_t kind);
  // Removes the events of that kind's type (with or without 0x80) less than 60 s from date,
  // whoever scheduled them; kNotFound when there is none.
  int64_t removeEventWithDate(Date date, uint32_t kind);

  // The same with an explicit scheduler identifier. The remove takes only the events of that
  // identifier and type whose time lies in the same minute as date.
  int64_t addEventWithDate(Date date, uint32_t kind, const std::string& scheduler);
  int64_t removeEventWithDate(Date date, uint32_t kind, const std::string& scheduler);

 private:
  int64_t remove_matching(uint32_t kind, const std::function<bool(const ScheduledEvent&)>& match);
  int64_t update(const std::vector<ScheduledEvent>& events);
  bool load(std::vector<ScheduledEvent>* events) const;

  std::string app_id_;
  std::string events_file_;
  std::unique_ptr<PowerBackend> backend_;
};

}  // namespace quarn::power
