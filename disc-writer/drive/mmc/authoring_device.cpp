/*
 * Keeps a list of the optical drives that come and go and gives access to each one's SCSI service.
 * DeviceData starts the drive catalog, whose handlers add a record for each drive that appears and
 * invalidate the record of one that disappears. Both change the list under listLock_ and then
 * announce it on the main run loop. Setting a record's GUID opens the drive through the catalog,
 * so a record needs its catalog first. The free functions below work on such a record or on an
 * opened service.
 */
#include "disc-writer/drive/mmc/authoring_device.h"

#include <cstdarg>
#include <cstdio>

#include "disc-writer/drive/mmc/drive_print.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace DevCtrl {
void DrivePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Flushed at once, so the message is out even if the process stops right afterwards.
  std::fflush(stdout);
}
}  // namespace DevCtrl

using DevCtrl::DrivePrint;

SCSITaskDeviceObject::SCSITaskDeviceObject(ServiceObject service) : mmc_(std::move(service)) {
  // The thrown type matters: setTheGUID catches const char* and nothing else.
  if (!mmc_.interface()) throw "ERROR";
}

bool SCSITaskDeviceObject::IsExclusiveAccessAvailable() const { return taskDevice()->exclusive_available(); }

std::shared_ptr<AuthoringDevice> AuthoringDevice::device(quarn::scsi::DriveCatalog* catalog) {
  auto record = std::make_shared<AuthoringDevice>();
  record->catalog_ = catalog;
  return record;
}

void AuthoringDevice::setTheGUID(std::string guid) {
  guid_ = std::move(guid);
  const ServiceObject service = GetServiceObject(this);
  // Dropped before the new attempt, so a failure leaves no task device rather than one for the
  // former GUID.
  taskDeviceObj_.reset();
  if (!service) return;
  try {
    taskDeviceObj_ = std::make_unique<SCSITaskDeviceObject>(service);
  } catch (const char*) {
    // The record keeps no task device; GetSCSITaskDeviceObject says so when it is asked for one.
  }
}

DeviceIcon DeviceIconFor(uint32_t cdFeatures, uint32_t dvdFeatures, const std::string& interconnect) {
  DeviceIcon icon;
  // The first match wins, from the most capable kind down: DVD features 0x14 give the DVD-RW icon,
  // and CD features count only when none of the three DVD bits is set.
  if (dvdFeatures & 0x10) icon.base_image = "DVD-RW.icns";
  else if (dvdFeatures & 0x08) icon.base_image = "DVD-RAM.icns";
  else if (dvdFeatures & 0x04) icon.base_image = "DVD-R.icns";
  else if (cdFeatures & 0x08) icon.base_image = "CD-RW.icns";
  else if (cdFeatures & 0x04) icon.base_image = "CD-R.icns";
  icon.badge = interconnect;
  return icon;
}

DeviceIcon AuthoringDevice::theDeviceType() {
  // Computed on the first call and then kept, so the features and the interconnect must be set
  // before it.
  if (!image_) image_ = DeviceIconFor(cdFeatures_, dvdFeatures_, physicalInterconnectBadge());
  return *image_;
}

ServiceObject GetServiceObject(AuthoringDevice* device) {
  // A record without a GUID is an ordinary case and gives null without a message, unlike a missing
  // catalog.
  if (!device || !device->theGUID()) return nullptr;
  if (!device->catalog()) {
    DrivePrint("ODFileSystem: GetServiceObject() failed, no drive catalog to ask.\n");
    return nullptr;
  }
  return device->catalog()->open(*device->theGUID());
}

bool GetSCSITaskDeviceObject(AuthoringDevice* device, SCSITaskDeviceObject** out) {
  if (!out) return false;
  *out = device ? device->theTaskDeviceObj() : nullptr;
  if (*out) return true;
  DrivePrint("ODFileSystem: GetSCSITaskDeviceObject() failed, theTaskDeviceObj is null.\n");
  return false;
}

bool SetAuthoringDevice(AuthoringDevice** device, const quarn::scsi::DriveIdentity* service) {
  if (!device || !*device || !service) return false;
  AuthoringDevice& d = **device;
  // This step also opens the drive's service; the others only store values. A failed opening
  // doesn't stop the record from being filled.
  d.setTheGUID(service->guid);
  d.setThePhysicalInterconnect(service->interconnect);
  d.setTheVendorName(service->vendor);
  d.setTheProductName(service->product);
  d.setTheProductRevisionLevel(service->revision);
  d.setCDFeatures(service->cd_features);
  d.setDVDFeatures(service->dvd_features);
  return true;
}

uint32_t SCSIExclusiveAccessLock(const SCSITaskDeviceObject& device, bool lock) {
  return lock ? device.taskDevice()->obtain_exclusive() : device.taskDevice()->release_exclusive();
}

int UnmountMedia(const ServiceObject& service, DiskUnmountCallbackFunction callback, void* context) {
  DrivePrint("UnmountMedia\n");
  if (!service) {
    DrivePrint("%s %s\n", "UnmountMedia", "service NULL");
    return -2;
  }
  const std::string bsdName = service->node();
  if (bsdName.empty()) {
    DrivePrint("%s %s\n", "UnmountMedia", "bsdName NULL");
    // No node name counts as success, while a missing service gives -2.
    return 0;  // nothing is mounted
  }
  return UnmountAllPartitions(service, bsdName, callback, context);
}

int UnmountAllPartitions(const ServiceObject& service, const std::string& bsdName, DiskUnmountCallbackFunction callback,
                         void* context) {
  DrivePrint("UnmountAllPartitions\n");
  UnmountContext ctx;
  ctx.callerContext = context;
  // The callback decides the outcome: it receives this context, with the caller's own inside, and
  // must set the result to 0 for success.
  ctx.result = -2;
  const quarn::scsi::UnmountOutcome outcome = service->unmount();
  const std::string disk = outcome.mount_point.empty() ? bsdName : outcome.mount_point;
  if (callback) callback(disk.c_str(), outcome.status, &ctx);
  if (ctx.result == 0) return 0;
  DrivePrint("ODFileSystem: UnmountAllPartitions() failed, returnValue=%d, context.result=%d, mount point %s\n", -2,
             ctx.result, outcome.mount_point.c_str());
  return -2;
}

DeviceData::DeviceData() = default;

// The handlers hold a bare pointer to this object, so the catalog is stopped before the members
// they use are destroyed.
DeviceData::~DeviceData() { catalog_.stop(); }

bool DeviceData::init() { return registerDeviceCallbackHandler(); }

bool DeviceData::registerDeviceCallbackHandler() {
  quarn::scsi::DriveCatalog::Handlers handlers;
  handlers.appeared = [this](const std::vector<quarn::scsi::DriveIdentity>& drives) { AppearedNotificationHandler(drives); };
  handlers.disappeared = [this](const std::vector<std::string>& guids) { DisappearedNotificationHandler(guids); };
  return catalog_.start(std::move(handlers));
}

void DeviceData::postListNotification() {
  // Observers run from the main run loop, whichever thread the catalog calls its handlers on.
  quarn::RunLoop::main().post([] { quarn::NotificationCenter::default_center().post(kODFSLib_UpdateDeviceListNotification); });
}

void DeviceData::AppearedNotificationHandler(const std::vector<quarn::scsi::DriveIdentity>& drives) {
  DrivePrint("AppearedNotificationHandler\n");
  {
    // The inner block ends the lock before the notification is posted, so observers can take it
    // themselves.
    ODFS::CAutoLock hold(listLock_);
    for (const quarn::scsi::DriveIdentity& drive : drives) {
      std::shared_ptr<AuthoringDevice> record = AuthoringDevice::device(&catalog_);
      AuthoringDevice* raw = record.get();
      if (SetAuthoringDevice(&raw, &drive)) theDeviceList_.push_back(record);
    }
  }
  postListNotification();
}

void DeviceData::DisappearedNotificationHandler(const std::vector<std::string>& guids) {
  {
    ODFS::CAutoLock hold(listLock_);
    for (const std::string& guid : guids) {
      for (const auto& record : theDeviceList_) {
        // The first valid record with that GUID; a drive not in the list changes nothing.
        if (record->theGUID() && *record->theGUID() == guid) {
          // The record stays in the list, so its index and other holders' pointers remain good.
          record->invalidate();
          break;
        }
      }
    }
  }
  postListNotification();
}
