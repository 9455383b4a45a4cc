// quarn-helper: keeps the suite's background processes running. Once a second it checks that
// the driver proxy runs, that the tuner server runs exactly twice and that the media server
// runs; when one is missing or surplus it stops all of them, removes the sockets they leave
// in the runtime directory and starts them again, in a fixed order.
//
// A program missing from the libexec directory is an application that is not installed: it
// is left out of the check, the stop and the start (logged once), so the rest still runs.
//
// Once the set first runs with the media server installed, the first start of a blank home
// (first_start.h) runs on a thread of its own.
//
// The watch runs on a thread of its own; stop() ends it (and the first start) and joins it. shutdown() then stops
// every process of the set, removes the temporary files and the shared-memory segments the
// processes had mapped. The processes outlive a launcher that is killed outright, and the
// next launcher finds them running and leaves them be.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/supervisor.h"

namespace launcher {

inline constexpr const char* kDriverId = "tavrel.UsbOstraDriver";
inline constexpr const char* kServerId = "tavrel.Quarn-Server";
inline constexpr const char* kDmsId = "tavrel.Quarn-DMS";

struct ManagedProcess {
  const char* name;           // the application's name, for the log
  const char* program;        // the program in the libexec directory
  const char* bundle_id;
  const char* argument;       // the single argument, or nullptr
  int expect;                 // instances expected once this one is started
  bool exactly;               // exactly `expect`, else at least
  const char* terminate_notification;
};

// In start order.
const std::vector<ManagedProcess>& managed_processes();

// Prefixes of the runtime directory's entries removed before a restart.
const std::vector<std::string>& temporary_file_prefixes();

class AppDelegate {
 public:
  explicit AppDelegate(quarn::process::Supervisor& supervisor);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Starts the watch thread.
  void applicationDidFinishLaunching();
  // Ends the watch thread (after the step in progress) and joins it.
  void stop();
  // The end of the session: stops every process (terminate order), removes the temporary
  // files and the segments of the processes that ended.
  void shutdown();

  // One pass of the watch: true when the set was complete or its restart succeeded.
  bool launchDaemon();
  bool isDaemonExist(const std::string& bundle_id) const;
  bool isDaemonExist(const std::string& bundle_id, size_t expected) const;
  bool checkExistDaemonProcesses(const std::vector<std::string>& bundle_ids) const;
  void terminateAllDaemonProcesses();
  void removeTemporaryFilesFromTempDirectory();
  bool startAllDaemonProcesses();

 private:
  // The running processes of the set by bundle id, from one look (Supervisor::running_all).
  using Found = std::map<std::string, std::vector<pid_t>>;
  bool launchDaemon(const Found& found);
  bool checkExistDaemonProcesses(const std::vector<std::string>& bundle_ids, const Found& found) const;
  bool installed(const ManagedProcess& p);
  void terminateDaemonProcess(const ManagedProcess& p);
  bool checkTerminateProcess(const std::string& bundle_id);
  bool startDaemonProcess(const ManagedProcess& p);
  bool wait_running(const ManagedProcess& p);
  // Notes the segments every running process of the set (found) has mapped.
  void record_segments(const Found& found);
  // Unlinks the segments of recorded processes that have ended.
  void remove_segments_of_dead();
  void sleep_poll();

  quarn::process::Supervisor& supervisor_;
  std::map<std::string, bool> installed_;  // program -> last seen state (for logging once)
  std::map<pid_t, std::set<std::string>> segments_;

  // Starts the first start once, when the media server is part of the set.
  void start_first_start();
  bool stopping();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watch_;
  std::thread first_start_;
};

// Removes, in dir, the entries whose names begin with one of the prefixes; never follows a
// symbolic link (the directory itself included) and never removes a directory.
void remove_specific_files(const std::string& dir, const std::vector<std::string>& prefixes);

}  // namespace launcher
