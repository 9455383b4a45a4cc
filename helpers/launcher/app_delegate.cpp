/*
 * Keeps a fixed table of helper processes running. A watch thread takes one look at the running
 * processes per pass, records the shared memory segments they map, and compares the set with the
 * table. If any installed process is missing, the whole set is ended, its leftover files and
 * segments are removed, and it is started again in table order. The watch thread and its callers
 * share a stop flag under one mutex, and shutdown ends that thread before it takes the processes
 * down.
 */
#include "helpers/launcher/app_delegate.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>

#include "helpers/launcher/first_start.h"

namespace launcher {

namespace {

// Ten sleeps of 100 ms come to one second, the scale of each wait for a process to appear or to
// end.
constexpr int kPolls = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kWatchInterval = std::chrono::seconds(1);

}  // namespace

// Order matters: processes start from top to bottom and end in reverse. Rows that share a bundle
// id must stay adjacent, because launchDaemon drops repeats by comparing with the last id only.
// The expected number counts processes per bundle id, not per row, so the second server row waits
// for 2.
const std::vector<ManagedProcess>& managed_processes() {
  static const std::vector<ManagedProcess> table = {
      {"UsbOstraDriver", "UsbOstraDriver", kDriverId, nullptr, 1, false,
       "tavrel.OstraUSBDriver.terminateNotification"},
      {"Quarn Server1", "quarn-server", kServerId, "-p 0", 1, true,
       "tavrel.Kelvane-Server.terminateNotification"},
      {"Quarn Server2", "quarn-server", kServerId, "-p 1", 2, true,
       "tavrel.Kelvane-Server.terminateNotification"},
      {"Quarn DMS", "quarn-dms", kDmsId, "-p 2", 1, false,
       "tavrel.Kelvane-DMS.terminateNotification"},
  };
  return table;
}

const std::vector<std::string>& temporary_file_prefixes() {
  static const std::vector<std::string> prefixes = {
      "cdsi_event_notify", "x_sched_rec_event_notify", "tuner_if_proxy_private_socket",
      "usbdriver_if_proxy_private_socket"};
  return prefixes;
}

// Matches at the start of the name only. Names are gathered before anything is removed, so the
// directory does not change while it is being read.
void remove_specific_files(const std::string& dir, const std::vector<std::string>& prefixes) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes it, so an explicit close is
  // needed only here.
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    for (const std::string& p : prefixes)
      if (name.rfind(p, 0) == 0) {
        names.push_back(name);
        break;
      }
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    // unlinkat removes the entry itself: a symbolic link goes, never what it points to.
    ::unlinkat(fd, name.c_str(), 0);  // failures are ignored
  }
  ::closedir(d);
}

AppDelegate::AppDelegate(quarn::process::Supervisor& supervisor) : supervisor_(supervisor) {
  for (const ManagedProcess& p : managed_processes())
    supervisor_.add_application(p.bundle_id, p.program);
}

AppDelegate::~AppDelegate() { stop(); }

void AppDelegate::applicationDidFinishLaunching() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call while the thread is still held does nothing; after stop has joined it, a new
  // call starts a fresh one.
  if (watch_.joinable()) return;
  stopping_ = false;
  watch_ = std::thread([this] {
    for (;;) {
      supervisor_.reap();
      // One look at the running processes serves the pass: the segments they map and the
      // check of the set.
      const Found found = supervisor_.running_all();
      record_segments(found);
      if (launchDaemon(found)) start_first_start();
      std::unique_lock<std::mutex> lock(mutex_);
      // Returns true as soon as the stop flag is set, which ends the thread; after a second
      // without it, the next pass begins.
      if (wake_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) return;
    }
  });
}

// The lock is released before the joins because the watch thread needs the same mutex to finish.
// The watch thread is joined first, since it is the one that creates the first-start thread.
void AppDelegate::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watch_.joinable()) watch_.join();
  if (first_start_.joinable()) first_start_.join();
}

bool AppDelegate::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void AppDelegate::start_first_start() {
  // A thread that has finished stays joinable until stop joins it, so the first start runs at most
  // once per watch.
  if (first_start_.joinable()) return;
  bool dms = false;
  for (const ManagedProcess& p : managed_processes())
    if (std::string(p.bundle_id) == kDmsId) dms = installed(p);
  if (!dms) return;
  first_start_ = std::thread([this] { FirstStart([this] { return stopping(); }).run(); });
}

// The watch must stop first, or it would restart what is being ended here. Segments are recorded
// while the processes still live, since a dead one no longer has mappings to read.
void AppDelegate::shutdown() {
  stop();
  record_segments(supervisor_.running_all());
  terminateAllDaemonProcesses();
  removeTemporaryFilesFromTempDirectory();
  remove_segments_of_dead();
}

// Logs only on a change, so the pass every second does not repeat itself. A program found on the
// first look is not logged; a missing one is.
bool AppDelegate::installed(const ManagedProcess& p) {
  bool now = !supervisor_.program_path(p.program).empty();
  auto it = installed_.find(p.program);
  if (it == installed_.end() || it->second != now) {
    if (!now)
      syslog(LOG_NOTICE, "%s (%s) is not installed in %s", p.name, p.program,
             supervisor_.libexec_dir().c_str());
    else if (it != installed_.end())
      syslog(LOG_NOTICE, "%s (%s) is installed", p.name, p.program);
    installed_[p.program] = now;
  }
  return now;
}

bool AppDelegate::isDaemonExist(const std::string& bundle_id) const {
  return supervisor_.count(bundle_id) >= 1;
}

bool AppDelegate::isDaemonExist(const std::string& bundle_id, size_t expected) const {
  return supervisor_.count(bundle_id) == expected;
}

bool AppDelegate::checkExistDaemonProcesses(const std::vector<std::string>& bundle_ids) const {
  return checkExistDaemonProcesses(bundle_ids, supervisor_.running_all());
}

bool AppDelegate::checkExistDaemonProcesses(const std::vector<std::string>& bundle_ids,
                                            const Found& found) const {
  if (bundle_ids.empty()) return false;
  for (const std::string& id : bundle_ids) {
    const auto it = found.find(id);
    const size_t n = it == found.end() ? 0 : it->second.size();
    // Both server rows share one id, so exactly two must run: one or three fails the check and
    // leads to a restart of the set.
    bool ok = id == kServerId ? n == 2 : n >= 1;
    if (!ok) {
      syslog(LOG_INFO, "%s return NO: %s", "checkExistDaemonProcesses", id.c_str());
      return false;
    }
  }
  return true;
}

bool AppDelegate::launchDaemon() { return launchDaemon(supervisor_.running_all()); }

bool AppDelegate::launchDaemon(const Found& found) {
  std::vector<std::string> ids;
  for (const ManagedProcess& p : managed_processes())
    if (installed(p) && (ids.empty() || ids.back() != p.bundle_id)) ids.push_back(p.bundle_id);
  if (checkExistDaemonProcesses(ids, found)) return true;
  terminateAllDaemonProcesses();
  removeTemporaryFilesFromTempDirectory();
  remove_segments_of_dead();
  return startAllDaemonProcesses();
}

void AppDelegate::terminateAllDaemonProcesses() {
  syslog(LOG_INFO, "terminateAllDaemonProcesses");
  // Media server, tuner servers, driver proxy: the reverse of the start order, each id once.
  const auto& table = managed_processes();
  std::set<std::string> done;
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (done.insert(it->bundle_id).second) terminateDaemonProcess(*it);
}

// The count covers the bundle id, so for the servers one call waits for both processes to go.
void AppDelegate::terminateDaemonProcess(const ManagedProcess& p) {
  // The notification first: the process then saves what it holds (guide, preferences, title
  // index) before it ends. Only one that does not end in time is killed.
  supervisor_.reap();
  if (supervisor_.count(p.bundle_id) == 0) return;
  supervisor_.post_terminate(p.terminate_notification);
  if (checkTerminateProcess(p.bundle_id)) return;
  syslog(LOG_WARNING, "%s did not end on %s; killing it", p.name, p.terminate_notification);
  supervisor_.force_terminate(p.bundle_id);
  checkTerminateProcess(p.bundle_id);  // goes on regardless
}

bool AppDelegate::checkTerminateProcess(const std::string& bundle_id) {
  return quarn::process::wait_for(
      [&] {
        supervisor_.reap();
        bool none = supervisor_.count(bundle_id) == 0;
        supervisor_.reap();  // a child that has just ended no longer counts: collect it too
        return none;
      },
      kPolls, [this] { sleep_poll(); });
}

void AppDelegate::removeTemporaryFilesFromTempDirectory() {
  remove_specific_files(supervisor_.runtime_dir(), temporary_file_prefixes());
}

bool AppDelegate::startAllDaemonProcesses() {
  syslog(LOG_INFO, "startAllDaemonProcesses");
  for (const ManagedProcess& p : managed_processes()) {
    if (!installed(p)) continue;
    {
      // The lock covers only the flag, not the start below, which can wait; a stop is thus noticed
      // between two starts.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
    }
    if (!startDaemonProcess(p)) return false;
  }
  return true;
}

bool AppDelegate::startDaemonProcess(const ManagedProcess& p) {
  syslog(LOG_INFO, "%s %s %s", "startDaemonProcess", p.bundle_id, p.name);
  std::vector<std::string> args;
  if (p.argument) args.push_back(p.argument);
  std::string error;
  pid_t pid = supervisor_.launch(p.program, args, &error);
  if (pid < 0) {
    syslog(LOG_ERR, "%s", error.c_str());
    return false;
  }
  return wait_running(p);
}

bool AppDelegate::wait_running(const ManagedProcess& p) {
  auto holds = [&] {
    return p.exactly ? isDaemonExist(p.bundle_id, p.expect) : isDaemonExist(p.bundle_id);
  };
  return quarn::process::wait_for(holds, kPolls, [this] { sleep_poll(); },
                                  [](int n) { syslog(LOG_DEBUG, "isDaemonExist: %d", n); });
}

void AppDelegate::record_segments(const Found& found) {
  for (const auto& [id, pids] : found)
    for (pid_t pid : pids)
      for (const std::string& name : quarn::process::mapped_segments(pid))
        segments_[pid].insert(name);
}

// A segment goes only when no living process has it on record. If dead process 10 mapped a and b,
// and living process 20 mapped b, a is unlinked, b stays, and the record of 10 is erased; b goes
// once 20 is dead too.
void AppDelegate::remove_segments_of_dead() {
  supervisor_.reap();
  std::set<pid_t> alive;
  for (const auto& [id, pids] : supervisor_.running_all()) alive.insert(pids.begin(), pids.end());
  std::set<std::string> in_use;
  for (const auto& [pid, names] : segments_)
    if (alive.count(pid)) in_use.insert(names.begin(), names.end());
  for (auto it = segments_.begin(); it != segments_.end();) {
    if (alive.count(it->first)) {
      ++it;
      continue;
    }
    for (const std::string& name : it->second)
      if (!in_use.count(name)) ::shm_unlink(name.c_str());
    it = segments_.erase(it);
  }
}

void AppDelegate::sleep_poll() { std::this_thread::sleep_for(kPollInterval); }

}  // namespace launcher
