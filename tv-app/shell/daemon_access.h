// DaemonAccess: the TV application's one link to tuner server 0, the distributed-objects
// server registered as "tavrel.Quarn-Server" (its administration calls of the protocol
// SMServer). A lost link runs the link-loss reaction once for that link: by default
// terminateApp, the self-closing alert and then the end of the application. The link is lost
// when the server's socket closes on a call, or when the server application is gone
// (isDaemonExist) after its connection died or a call timed out.
//
// Each call waits for the server's reply at most the call bound (30 s unless the options give
// another). A server that is alive but slow or stalled (a loaded machine, a stopped process)
// only makes that call time out: the call answers its fallback and the link stays; the next
// call links again (a new connection and registerClient:). The death of the link's connection
// between calls, while the server application still runs, changes nothing at once: the link is
// looked at again every second, and is lost once the application is gone. removeClient: at the
// end is bounded too, so that a stalled server cannot hold up the application's quit.
// startDaemon's minute of retries runs on a monotonic clock (the test clock when
// QUARN_TEST_CLOCK is set). Thread-safe; the reaction is always scheduled on the main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace quarn::ipc {
class Connection;
}

namespace mirsk {

inline constexpr const char* kQuarnServerName = "tavrel.Quarn-Server";
inline constexpr const char* kQuarnServerBundleId = "tavrel.Quarn-Server";
inline constexpr const char* kKelvaneServerBundleId = "tavrel.Kelvane-Server";

// The helper launcher: <libexec>/quarn-helper, or "" when it is not there.
std::string GetHelperPath();
// The same as a file URL ("file:///..."), or "".
std::string GetHelperUrl();
// Schedules the link-loss reaction (self-closing alert, then quit) on the main queue.
void terminateApp();

class DaemonAccess {
 public:
  struct Options {
    std::string name = kQuarnServerName;
    // Monotonic milliseconds and the pause between two lookups; defaults: the process clock.
    std::function<int64_t()> steady_ms;
    std::function<void(int ms)> sleep_ms;
    // The calls' reply bound.
    std::chrono::milliseconds call_timeout{30000};
    // The pause between two looks at a link whose connection died while the server runs.
    std::chrono::milliseconds recheck_interval{1000};
    // Run on the main queue once per lost link; default terminateApp's body.
    std::function<void()> on_link_lost;
    // The server application is running (isDaemonExist); default: a process query.
    std::function<bool(const std::string& bundle_id)> application_running;
  };

  static DaemonAccess& sharedInstance();

  explicit DaemonAccess(Options options);
  ~DaemonAccess();
  DaemonAccess(const DaemonAccess&) = delete;
  DaemonAccess& operator=(const DaemonAccess&) = delete;

  // Links to the server, retrying for 60 s with 0.1 s pauses; YES at once when linked.
  bool startDaemon();
  // When linked: stops watching, sends removeClient: and drops the link. Always YES.
  bool endDaemon();
  bool isStarted() const;
  bool isDaemonExist() const;
  bool isExistKelvaneServer() const;
  // getTunerConnectionState is 0, or Control reports isPairedInLocalTuner.
  bool isServerReady();

  // 2 when not linked (or on failure), else the server's answer.
  int64_t getTunerConnectionState();
  bool wakewardIsReady();
  // 0 when the credentials were accepted; -1 on failure. The password is never logged.
  int64_t setPassword(const std::string& password, const std::string& username);
  std::optional<std::string> serialNumber();
  std::optional<std::string> shareName();
  std::optional<std::string> recVolumePath();
  bool setRecVolumePath(const std::string& path);
  void setIfName(const std::string& name);
  std::optional<std::string> ifName();
  bool deleteAllContent();

  // The helper launcher's version (CFBundleShortVersionString of its bundle) as bytes
  // major, minor, patch, 0, most significant first; 0 when unknown.
  uint32_t getExpectedHelperVersion() const;

 private:
  struct Link;
  struct Core;
  // The call's first result, or nothing when unlinked or when the call failed (*failed).
  std::optional<quarn::Value> call(const std::string& method, quarn::Array args, bool* failed);

  // What the calls, the death observer and the delayed looks share; the looks hold it weakly,
  // so that they do nothing once the object has gone.
  std::shared_ptr<Core> core_;
  uint64_t observer_ = 0;
};

// Parses "1.2.3" into 0x01020300; 0 for no text.
uint32_t helperVersionFromString(const std::string& version);

}  // namespace mirsk
