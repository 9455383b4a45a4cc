/*
 * Keeps the scheduled power events in a JSON file, earliest first, that several processes may
 * share. A change takes the lock file, loads the list, edits it, and passes it to update, which
 * replaces the file and then hands the whole list to the backend, all under the one lock. Nothing
 * is cached between calls, so each one sees what other processes have stored. Bad kinds are
 * refused before the disk is touched.
 */
#include "platform/power/wakeward.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"
#include "platform/power/power_backend.h"

namespace quarn::power {

namespace {

// An event counts as the one named when it lies this close to the date: callers find events
// by a date they computed, which may differ from the stored one by less than a minute.
constexpr double kRemoveMargin = 60;

struct KindName {
  uint32_t kind;
  const char* name;
};
constexpr KindName kKinds[] = {{kPowerOn, "poweron"},
                               {kShutdown, "shutdown"},
                               {kSleep, "sleep"},
                               {kWake, "wake"},
                               {kWakePowerOn, "wakepoweron"}};

// Holds the events file's flock for one read-modify-write.
class FileLock {
 public:
  // Blocks until the lock is free. Callers lock a separate ".lock" file because write_atomically
  // puts a new file in the place of the events file, and a lock on the old one would not keep out
  // a process that opens the new one.
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    // Closing the descriptor also drops the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "a/b.json" gives "a", and a bare "b.json" gives ".".
std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Readers find either the old text or the new, never a part, because rename swaps the files in one
// step. The temporary file lies in the same directory since rename cannot cross file systems, and
// its fixed name relies on update's callers holding the lock.
bool write_atomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the name on an empty or
  // partial file.
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Looks at the low four bits only, so callers check the remaining bits themselves. An unknown kind
// gives an empty string.
std::string event_type_name(uint32_t kind) {
  for (const KindName& k : kKinds)
    if (k.kind == (kind & 0x0F)) return k.name;
  return "";
}

uint32_t event_kind(const std::string& type_name) {
  for (const KindName& k : kKinds)
    if (type_name == k.name) return k.kind;
  return 0;
}

Wakeward::Wakeward(std::string app_id, std::string events_file,
                   std::unique_ptr<PowerBackend> backend)
    : app_id_(std::move(app_id)),
      events_file_(events_file.empty() ? paths::join(paths::join(paths::data_dir(), "power"),
                                                     "events.json")
                                       : std::move(events_file)),
      backend_(backend ? std::move(backend) : make_default_backend()) {}

Wakeward::~Wakeward() = default;

const char* Wakeward::backend_name() const { return backend_->name(); }

int64_t Wakeward::setPasswordFromKeychain() { return kOk; }

int64_t Wakeward::setUsernameAndPassword(const std::string& username, const std::string&,
                                         bool) {
  // Nothing here acts with administrator rights, so the password is not needed and is
  // deliberately not kept anywhere.
  return username.empty() ? kBadCredentials : kOk;
}

// A missing or empty file is an empty schedule, while text that doesn't parse or has no "events"
// array is a failure. Adding and removing then stop with kStoreFailed and leave the file as it
// was, rather than overwrite it.
bool Wakeward::load(std::vector<ScheduledEvent>* events) const {
  events->clear();
  std::ifstream in(events_file_);
  if (!in) return true;  // no file yet: nothing scheduled
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return true;
  Value root;
  if (!from_json(text.str(), &root)) return false;
  const Value* list = root.find("events");
  if (!list || !list->array()) return false;
  const Value* app = root.find("application");
  // Entries without a scheduler belong to the application named in the file, or else to this one.
  // The next update writes that name into each entry, since it also replaces "application" with
  // our own id.
  std::string owner = app && app->string() ? *app->string() : app_id_;
  for (const Value& v : *list->array()) {
    const Value* time = v.find("time");
    const Value* type = v.find("eventtype");
    // Skipped entries are not in the list, so the next change drops them from the file too.
    if (!time || !time->date() || !type || !type->string() || !event_kind(*type->string()))
      continue;
    const Value* scheduler = v.find("scheduler");
    events->push_back({*time->date(), *type->string(),
                       scheduler && scheduler->string() ? *scheduler->string() : owner});
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const ScheduledEvent& a, const ScheduledEvent& b) {
                     return a.time.seconds < b.time.seconds;
                   });
  return true;
}

std::vector<ScheduledEvent> Wakeward::scheduled() const {
  std::vector<ScheduledEvent> events;
  FileLock lock(events_file_ + ".lock");
  // The results of the lock and the load are not checked: before the first event the directory may
  // not exist, and a file that cannot be parsed also gives an empty list.
  load(&events);
  return events;
}

Array Wakeward::scheduledEvents() const {
  Array out;
  for (const ScheduledEvent& e : scheduled())
    out.push_back(Dictionary{{"time", e.time}, {"eventtype", e.type}});
  return out;
}

// Expects the lock to be held and the events sorted, since backends rely on the earliest coming
// first. The file is written before the backend runs, so after kBackendFailed the change is still
// stored, and the next successful change programs it along with the rest.
int64_t Wakeward::update(const std::vector<ScheduledEvent>& events) {
  Array list;
  for (const ScheduledEvent& e : events)
    list.push_back(
        Dictionary{{"time", e.time}, {"eventtype", e.type}, {"scheduler", e.scheduler}});
  Dictionary root{{"application", app_id_}, {"events", list}};
  if (!write_atomically(events_file_, to_json(Value(root), true) + "\n")) return kStoreFailed;
  std::string error;
  if (!backend_->apply(events, Date::now().seconds, &error)) {
    std::fprintf(stderr, "power backend %s: %s\n", backend_->name(), error.c_str());
    return kBackendFailed;
  }
  return kOk;
}

int64_t Wakeward::addEventWithDate(Date date, uint32_t kind) {
  return addEventWithDate(date, kind, app_id_);
}

int64_t Wakeward::addEventWithDate(Date date, uint32_t kind, const std::string& scheduler) {
  std::string type = event_type_name(kind);
  // Any bit above the low four is refused here, while removal also accepts kCancel.
  if (type.empty() || (kind & ~0x0Fu) != 0) return kBadKind;
  if (!paths::make_dirs(dir_of(events_file_))) return kStoreFailed;
  FileLock lock(events_file_ + ".lock");
  if (!lock.held()) return kStoreFailed;
  std::vector<ScheduledEvent> events;
  if (!load(&events)) return kStoreFailed;
  events.push_back({date, type, scheduler});
  // Events of equal time stay in the order they were added. Duplicates are kept as separate
  // entries.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScheduledEvent& a, const ScheduledEvent& b) {
                     return a.time.seconds < b.time.seconds;
                   });
  return update(events);
}

int64_t Wakeward::removeEventWithDate(Date date, uint32_t kind) {
  return remove_matching(kind, [&](const ScheduledEvent& e) {
    // For a date of 600, events after 540 and before 660 match, whoever scheduled them; 660 itself
    // does not.
    return std::fabs(e.time.seconds - date.seconds) < kRemoveMargin;
  });
}

int64_t Wakeward::removeEventWithDate(Date date, uint32_t kind, const std::string& scheduler) {
  // Compares whole minutes, not distance: 60 and 119 both fall in minute 1 and match, while 119
  // and 120 do not, though only a second apart.
  const double minute = std::floor(date.seconds / 60);
  return remove_matching(kind, [&](const ScheduledEvent& e) {
    return e.scheduler == scheduler && std::floor(e.time.seconds / 60) == minute;
  });
}

int64_t Wakeward::remove_matching(uint32_t kind,
                                  const std::function<bool(const ScheduledEvent&)>& match) {
  std::string type = event_type_name(kind);
  if (type.empty() || (kind & ~(0x0Fu | kCancel)) != 0) return kBadKind;
  if (!paths::make_dirs(dir_of(events_file_))) return kStoreFailed;
  FileLock lock(events_file_ + ".lock");
  if (!lock.held()) return kStoreFailed;
  std::vector<ScheduledEvent> events;
  if (!load(&events)) return kStoreFailed;
  size_t before = events.size();
  // Removes every event that matches, not just the nearest.
  std::erase_if(events, [&](const ScheduledEvent& e) {
    return e.type == type && match(e);
  });
  // With nothing removed, neither the file nor the backend is touched.
  if (events.size() == before) return kNotFound;
  return update(events);
}

}  // namespace quarn::power
