// The network tuner's viewing lock and per-content lock.
//
// BriscaLockActions performs the vendor actions of the tuner's X_BriscaControl service as the
// tuner search manager does: a lock request retries five times a second apart, a box that
// does not know the action (UPnP 401) counts as granting it for the rest of the connection,
// and the content lock is also granted on 501 at the first request.
//
// LockBriscaManager keeps this application's locks alive: it renews the viewing lock and the
// lock of the content being played every 30 seconds through a LockTarget (the current
// connection manager) and records whether the last renewal succeeded. Timers live on the main
// run loop; renewals and unlocks run in order on one serial queue, so an unlock always follows
// a renewal in flight and no renewal starts after its stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/network-tuner/dmc.h"

namespace mirsk {

inline constexpr const char* kUDKeyForLockBriscaUniqueID = "UDKeyForLockBriscaUniqueID";

// The receiver model's lock operations, forwarded to the current connection manager.
class LockTarget {
 public:
  virtual ~LockTarget() = default;
  virtual bool lockBrisca(const std::string& uniqueID) = 0;
  virtual void unlockBrisca(const std::string& uniqueID) = 0;
  virtual bool checkLockBrisca() = 0;
  virtual bool lockBriscaForContent(const std::string& uniqueID, const std::string& contentRes) = 0;
  virtual void unlockBriscaForContent(const std::string& uniqueID, const std::string& contentRes) = 0;
  virtual bool checkLockBriscaForContent(const std::string& contentRes) = 0;
};

class BriscaLockActions : public LockTarget {
 public:
  // One UPnP action on the X_BriscaControl service: 0 or the UPnP error code.
  using Invoke = std::function<int(const char* serviceId, const char* action,
                                   const ActionArguments& in, ActionArguments& out)>;
  // The pause before a retry (default: sleeps for it).
  using Pause = std::function<void(std::chrono::milliseconds)>;
  static constexpr int kRetries = 5;

  BriscaLockActions(std::string serviceId, Invoke invoke, Pause pause = {});

  bool lockBrisca(const std::string& uniqueID) override;
  void unlockBrisca(const std::string& uniqueID) override;
  bool checkLockBrisca() override;
  bool lockBriscaForContent(const std::string& uniqueID, const std::string& contentRes) override;
  void unlockBriscaForContent(const std::string& uniqueID, const std::string& contentRes) override;
  bool checkLockBriscaForContent(const std::string& contentRes) override;
  // At the end of the connection: forgets both "action unknown" memories.
  void forgetUnsupported();

 private:
  bool lockWithRetries(const char* action, const ActionArguments& in, std::atomic<bool>& unknown,
                       bool grantOn501);
  bool check(const char* action, const ActionArguments& in);

  std::string serviceId_;
  Invoke invoke_;
  Pause pause_;
  std::atomic<bool> lockUnknown_{false};
  std::atomic<bool> contentLockUnknown_{false};
};

class LockBriscaManager {
 public:
  struct Options {
    std::chrono::milliseconds interval{30000};
    // The loop that holds the timers (default: the main run loop).
    quarn::RunLoop* loop = nullptr;
  };

  static LockBriscaManager& sharedInstance();
  // Drops the shared instance (tests; nothing may be using it).
  static void resetSharedInstance();

  explicit LockBriscaManager(Options options);
  ~LockBriscaManager();
  LockBriscaManager(const LockBriscaManager&) = delete;
  LockBriscaManager& operator=(const LockBriscaManager&) = delete;

  // The connection manager the locks go to (none: every request answers no).
  void setTarget(std::shared_ptr<LockTarget> target);

  // 0 none yet, 1 held, 2 refused.
  int lockMode() const;
  int lockModeForContent() const;
  // The user default kUDKeyForLockBriscaUniqueID, created (an upper-case UUID) when absent.
  static std::string lockBriscaUniqueID();

  // Called off the timers' loop, each re-dispatches itself there and returns.
  void startLockBriscaTimer();
  void stopLockBriscaTimer();
  void startLockBriscaForContentTimer(const std::string& contentRes);
  void stopLockBriscaForContentTimer(const std::string& contentRes);

  // One renewal, queued on the serial queue.
  void updateTimer();
  void updateTimerForContent(const std::string& contentRes);

  bool lockBrisca();
  bool checkLockBrisca();
  bool lockBriscaForContent(const std::string& contentRes);
  bool checkLockBriscaForContent(const std::string& contentRes);

  // Waits until every queued renewal and unlock has run (tests).
  void drain();

 private:
  std::shared_ptr<LockTarget> target() const;

  Options options_;
  quarn::RunLoop& loop_;
  mutable std::mutex lock_;
  std::shared_ptr<LockTarget> target_;
  int lockMode_ = 0;
  int lockModeForContent_ = 0;
  // Timer ids, touched only on the loop's thread.
  quarn::RunLoop::TimerId timer_ = 0;
  quarn::RunLoop::TimerId timerForContent_ = 0;
  // Bumped by each start and stop; a queued renewal of an older generation does nothing.
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> contentGeneration_{0};
  std::unique_ptr<quarn::DispatchQueue> serial_;
};

}  // namespace mirsk
