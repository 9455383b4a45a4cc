/*
 * Re-reads the drive list on a worker thread and announces the outcome through a notification
 * center. Both startObserving and the device-list notification lead to updateNotify, which runs at
 * most one update at a time. The worker counts the drives, compares the count with the last one
 * and, on a difference, gathers the usable drives and hands them to the main loop. The mutex
 * guards the thread handle, while the type, count and running flag are atomics shared between
 * threads.
 */
#include "disc-writer/app/ui/drive_observer.h"

#include <chrono>
#include <string>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/mmc/authoring_device.h"
#include "platform/foundation/run_loop.h"

namespace tolva {

namespace {

constexpr int kCountAttempts = 50;
constexpr auto kCountRetryDelay = std::chrono::milliseconds(500);

}  // namespace

DriveObserver& DriveObserver::sharedInstance() {
  // Allocated once and not deleted, so no destructor waits for a re-read at process exit.
  static DriveObserver* observer = new DriveObserver(QvMoveCoreManager::sharedInstance());
  return *observer;
}

DriveObserver::DriveObserver(QvMoveCoreManager& bridge, quarn::NotificationCenter* center, quarn::RunLoop* main_loop)
    : bridge_(bridge), center_(center), main_loop_(main_loop) {}

DriveObserver::~DriveObserver() { stopObserving(); }

quarn::NotificationCenter& DriveObserver::center() {
  return center_ ? *center_ : quarn::NotificationCenter::default_center();
}

quarn::RunLoop& DriveObserver::mainLoop() { return main_loop_ ? *main_loop_ : quarn::RunLoop::main(); }

// Joins outside the lock: the re-read may itself ask for another (updateNotify), which then
// finds it running and drops the request.
void DriveObserver::join() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(threadLock_);
    running = std::move(updateThread_);
  }
  if (running.joinable()) running.join();
}

void DriveObserver::startObserving(int32_t type) {
  join();
  // Type 0 is the idle value, set at construction and by stopObserving, so asking for type 0 while
  // idle does nothing.
  if (type == formatType_.load()) return;
  formatType_ = type;
  // -1 differs from a count of 0, so the first re-read for a new type announces even an empty
  // list.
  driveCount_ = -1;
  updateNotify();
  // One registration, however often the type changes.
  if (observer_.load() == 0)
    observer_ = center().add_observer(kODFSLib_UpdateDeviceListNotification, nullptr,
                                      [this](const quarn::Notification&) { updateNotify(); });
}

void DriveObserver::stopObserving() {
  // Unregistering comes before the wait; the other way round, an announcement in between could
  // start a new re-read. The count and type are reset last because a running update writes the
  // count.
  if (const auto id = observer_.exchange(0)) center().remove_observer(id);
  join();
  driveCount_ = -1;
  formatType_ = 0;
}

void DriveObserver::updateNotify() {
  std::lock_guard<std::mutex> lock(threadLock_);
  if (updating_.load()) return;
  // A finished thread stays joinable until joined, and assigning over a joinable std::thread ends
  // the process. The flag is already false here, so this wait is short.
  if (updateThread_.joinable()) updateThread_.join();
  updating_ = true;
  updateThread_ = std::thread([this] {
    update();
    updating_ = false;
  });
}

void DriveObserver::update() {
  center().post(kDriveObserverUpdateWillStartNotification, this);
  const int32_t type = formatType_.load();
  uint32_t count = 0;
  bool listed = false;
  // A failing bridge is asked 50 times with a 500 ms pause after each failure, about 25 seconds in
  // all, and join waits through it. If no attempt succeeds, the count is taken as 0.
  for (int attempt = 0; attempt < kCountAttempts; ++attempt) {
    if (bridge_.getAvailableDrives(static_cast<uint32_t>(type), &count) >= 0) {
      listed = true;
      break;
    }
    sleep_for(kCountRetryDelay);
  }
  if (!listed) count = 0;
  if (static_cast<int32_t>(count) == driveCount_.load()) {
    center().post(kDriveObserverUpdateDidEndNotification, this);
    return;
  }
  // Must be stored before driveInformations runs, because that method loops up to driveCount_.
  driveCount_ = static_cast<int32_t>(count);
  quarn::Dictionary information{{"MOVE_FORMAT_TYPE", int64_t{type}}, {"DRIVE_INFORMATIONS", driveInformations(type)}};
  center().post(kDriveObserverUpdateDidEndNotification, this);
  mainLoop().post([this, information = std::move(information)] {
    center().post(kAvailableDrivesChanged, this, information);
  });
}

quarn::Array DriveObserver::driveInformations(int32_t type) {
  quarn::Array drives;
  const int32_t count = driveCount_.load();
  for (int32_t i = 0; i < count; ++i) {
    QVMC_DRIVE_INFO info{};
    if (bridge_.getDriveInformation(static_cast<uint32_t>(type), static_cast<uint32_t>(i), &info) < 0) continue;
    bool usable = false;
    if (type == static_cast<int32_t>(QVMC_FORMAT_BDAV_BD))
      usable = info.capability[1] != 0;
    else if (type == static_cast<int32_t>(QVMC_FORMAT_DVDVR) || type == static_cast<int32_t>(QVMC_FORMAT_BDAV_DVD))
      usable = info.capability[0] != 0 || info.capability[1] != 0;
    if (!usable) continue;
    std::string name;
    if (bridge_.getDriveName(static_cast<uint32_t>(type), static_cast<uint32_t>(i), &name) < 0) continue;
    // DriveNumber is the bridge's index, not the position in this array: if drive 1 of 0 to 2 is
    // unusable, the entries carry 0 and 2.
    drives.push_back(quarn::Dictionary{{"DriveNumber", int64_t{i}}, {"DriveName", name}});
  }
  return drives;
}

}  // namespace tolva
