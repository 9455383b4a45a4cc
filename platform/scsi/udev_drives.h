// The real optical drives as libudev reports them: enumeration and the monitor's events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace quarn::scsi {

struct UdevDrive {
  std::string syspath, devnode;
  std::string guid;  // ID_SERIAL, else ID_PATH, else the syspath
  std::string vendor, product, revision, bus;
};

struct UdevEvent {
  bool added = false;  // else removed
  UdevDrive drive;
};

class UdevDrives {
 public:
  // Null when libudev cannot be used here.
  static std::unique_ptr<UdevDrives> create();
  ~UdevDrives();
  UdevDrives(const UdevDrives&) = delete;
  UdevDrives& operator=(const UdevDrives&) = delete;

  std::vector<UdevDrive> enumerate();
  // The monitor's descriptor (-1 when there is none); readable when an event waits.
  int monitor_fd() const;
  // The next event about an optical drive's block device, if one waits.
  std::optional<UdevEvent> receive();

 private:
  UdevDrives() = default;
  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
};

}  // namespace quarn::scsi
