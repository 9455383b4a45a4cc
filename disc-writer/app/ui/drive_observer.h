// The disc writer's list of usable drives for the move format type being observed. It re-reads
// the list through the move-engine bridge when observing starts or the type changes, and again
// whenever the drive layer announces a change of its device list; when the number of drives
// has changed it posts the new list on the main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"

namespace quarn {
class RunLoop;
}

namespace tolva {

class QvMoveCoreManager;

// Posted on the re-read thread (object: the observer).
inline constexpr const char* kDriveObserverUpdateWillStartNotification = "DriveObserverUpdateWillStartNotification";
inline constexpr const char* kDriveObserverUpdateDidEndNotification = "DriveObserverUpdateDidEndNotification";
// Posted on the main loop with "MOVE_FORMAT_TYPE" and "DRIVE_INFORMATIONS" (entries with
// "DriveNumber" and "DriveName").
inline constexpr const char* kAvailableDrivesChanged = "AVAILABLE_DRIVES_CHANGED";

class DriveObserver {
 public:
  static DriveObserver& sharedInstance();

  // An observer over `bridge`, posting into `center` on `main_loop` (null: the process's
  // default centre and main loop, looked up at each use).
  explicit DriveObserver(QvMoveCoreManager& bridge, quarn::NotificationCenter* center = nullptr,
                         quarn::RunLoop* main_loop = nullptr);
  ~DriveObserver();
  DriveObserver(const DriveObserver&) = delete;
  DriveObserver& operator=(const DriveObserver&) = delete;

  // Waits for a running re-read; with a new type, re-reads and follows the device list.
  void startObserving(int32_t type);
  // Stops following the device list, waits for a running re-read and forgets the type.
  void stopObserving();
  // Starts a re-read unless one runs.
  void updateNotify();

  int32_t driveCount() const { return driveCount_.load(); }
  int32_t formatType() const { return formatType_.load(); }

  // The usable drives among the first driveCount() of the bridge's list for `type`.
  quarn::Array driveInformations(int32_t type);

 private:
  void update();
  void join();
  quarn::NotificationCenter& center();
  quarn::RunLoop& mainLoop();

  QvMoveCoreManager& bridge_;
  quarn::NotificationCenter* center_;
  quarn::RunLoop* main_loop_;
  std::atomic<int32_t> driveCount_{-1};
  std::atomic<int32_t> formatType_{0};
  std::mutex threadLock_;  // over the re-read thread's handle
  std::thread updateThread_;
  std::atomic<bool> updating_{false};
  std::atomic<quarn::NotificationCenter::ObserverId> observer_{0};
};

}  // namespace tolva
