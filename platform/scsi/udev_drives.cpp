#include "platform/scsi/udev_drives.h"

#include <libudev.h>

#include <cstring>

namespace quarn::scsi {

namespace {

std::string text(const char* value) { return value ? value : ""; }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

UdevDrive describe(struct udev_device* dev) {
  UdevDrive d;
  d.syspath = text(udev_device_get_syspath(dev));
  d.devnode = text(udev_device_get_devnode(dev));
  d.guid = text(udev_device_get_property_value(dev, "ID_SERIAL"));
  if (d.guid.empty()) d.guid = text(udev_device_get_property_value(dev, "ID_PATH"));
  if (d.guid.empty()) d.guid = d.syspath;
  // The inquiry strings as the SCSI layer keeps them, else udev's.
  if (struct udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(dev, "scsi", "scsi_device")) {
    d.vendor = text(udev_device_get_sysattr_value(scsi, "vendor"));
    d.product = text(udev_device_get_sysattr_value(scsi, "model"));
    d.revision = text(udev_device_get_sysattr_value(scsi, "rev"));
  }
  if (d.vendor.empty()) d.vendor = text(udev_device_get_property_value(dev, "ID_VENDOR"));
  if (d.product.empty()) d.product = text(udev_device_get_property_value(dev, "ID_MODEL"));
  if (d.revision.empty()) d.revision = text(udev_device_get_property_value(dev, "ID_REVISION"));
  d.bus = upper(text(udev_device_get_property_value(dev, "ID_BUS")));
  return d;
}

bool is_optical(struct udev_device* dev) {
  const char* cdrom = udev_device_get_property_value(dev, "ID_CDROM");
  return cdrom && std::strcmp(cdrom, "1") == 0;
}

}  // namespace

std::unique_ptr<UdevDrives> UdevDrives::create() {
  std::unique_ptr<UdevDrives> u(new UdevDrives);
  u->udev_ = udev_new();
  if (!u->udev_) return nullptr;
  u->monitor_ = udev_monitor_new_from_netlink(u->udev_, "udev");
  if (u->monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(u->monitor_, "block", "disk") < 0 ||
                      udev_monitor_enable_receiving(u->monitor_) < 0)) {
    udev_monitor_unref(u->monitor_);
    u->monitor_ = nullptr;
  }
  return u;
}

UdevDrives::~UdevDrives() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

std::vector<UdevDrive> UdevDrives::enumerate() {
  std::vector<UdevDrive> out;
  struct udev_enumerate* e = udev_enumerate_new(udev_);
  if (!e) return out;
  udev_enumerate_add_match_subsystem(e, "block");
  udev_enumerate_add_match_property(e, "ID_CDROM", "1");
  udev_enumerate_scan_devices(e);
  struct udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
    struct udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
    if (!dev) continue;
    const char* type = udev_device_get_devtype(dev);
    if (is_optical(dev) && type && std::strcmp(type, "disk") == 0 && udev_device_get_devnode(dev))
      out.push_back(describe(dev));
    udev_device_unref(dev);
  }
  udev_enumerate_unref(e);
  return out;
}

int UdevDrives::monitor_fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

std::optional<UdevEvent> UdevDrives::receive() {
  if (!monitor_) return std::nullopt;
  struct udev_device* dev = udev_monitor_receive_device(monitor_);
  if (!dev) return std::nullopt;
  std::optional<UdevEvent> out;
  const std::string action = text(udev_device_get_action(dev));
  if (action == "add" && is_optical(dev) && udev_device_get_devnode(dev)) {
    out = UdevEvent{true, describe(dev)};
  } else if (action == "remove") {
    out = UdevEvent{false, describe(dev)};
  }
  udev_device_unref(dev);
  return out;
}

}  // namespace quarn::scsi
