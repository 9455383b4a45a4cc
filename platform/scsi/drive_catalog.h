// The optical drives of the machine: real ones found through libudev (block devices with
// ID_CDROM=1), followed by the simulated drives that QUARN_SIM_DRIVES declares
// ("kind:PATH[,kind:PATH...]", kinds dvd-r, dvd-rw, dvd+r, dvd+rw, dvd-ram, bd-r, bd-re);
// QUARN_SIM_DRIVES_ONLY=1 leaves udev out. start() reports the drives present on the calling
// thread, then a monitor thread reports drives that appear and disappear (udev events, simulated
// drives detached or attached) and applies the simulated drives' control files as they grow.
// Handlers run without the catalog's lock held, so they may call open().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scsi/scsi_transport.h"
#include "platform/scsi/sim_drive.h"

namespace quarn::scsi {

class UdevDrives;

// CD and DVD feature bits of a drive, from the profiles it lists.
inline constexpr uint32_t kCdFeatureR = 0x04, kCdFeatureRw = 0x08;
inline constexpr uint32_t kDvdFeatureR = 0x04, kDvdFeatureRam = 0x08, kDvdFeatureRw = 0x10;

struct DriveIdentity {
  std::string guid;  // the drive's identity: ID_SERIAL (else ID_PATH), the simulated drive's serial
  std::string vendor, product, revision;
  std::string interconnect;  // the bus ("ATA", "USB", "SCSI", "SIM")
  uint32_t cd_features = 0, dvd_features = 0;
  std::string node;  // /dev/srN, or the simulated drive's image
};

// The feature bits of a GET CONFIGURATION answer whose first feature is the profile list.
void features_from_configuration(const uint8_t* data, size_t length, uint32_t* cd_features, uint32_t* dvd_features);
// Asks the drive for its profile list; both 0 when it does not answer.
void read_features(IScsiTransport& transport, uint32_t* cd_features, uint32_t* dvd_features);

struct SimDeclaration {
  SimKind kind;
  std::string path;
  uint32_t blank_mib = 0;  // the capacity of its blank discs in MiB; 0: the kind's
};
// QUARN_SIM_DRIVES text (kind:PATH or kind:PATH:MiB, comma-separated); false with *error for a
// malformed entry.
bool parse_sim_declaration(const std::string& text, std::vector<SimDeclaration>* out, std::string* error);

class DriveCatalog {
 public:
  struct Handlers {
    std::function<void(const std::vector<DriveIdentity>&)> appeared;
    std::function<void(const std::vector<std::string>& guids)> disappeared;
  };

  DriveCatalog();
  ~DriveCatalog();
  DriveCatalog(const DriveCatalog&) = delete;
  DriveCatalog& operator=(const DriveCatalog&) = delete;

  // Finds the drives (reporting them all in one appeared call, also when there are none) and
  // starts the monitor thread. False when it runs already or the monitor cannot be set up.
  bool start(Handlers handlers);
  // Stops and joins the monitor thread; no handler runs once it returns. Not from a handler.
  void stop();

  // The transport of the present drive with this identity; null when no such drive is present.
  std::shared_ptr<IScsiTransport> open(const std::string& guid);
  // The simulated drives, in declaration order (present or not).
  std::vector<std::shared_ptr<SimDrive>> sim_drives();

 private:
  struct Drive;
  void run();
  void handle_udev();
  void handle_control_files(const std::vector<std::string>& names);
  void handle_presence();
  DriveIdentity sim_identity(SimDrive& sim);

  std::mutex lock_;
  std::vector<std::shared_ptr<Drive>> drives_;
  std::unique_ptr<UdevDrives> udev_;
  Handlers handlers_;
  std::thread monitor_;
  int stop_fd_ = -1, wake_fd_ = -1, inotify_fd_ = -1, epoll_fd_ = -1;
  std::vector<std::pair<int, std::string>> watches_;  // inotify watch, folder
};

}  // namespace quarn::scsi
