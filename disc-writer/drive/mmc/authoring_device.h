// The optical authoring drives of the machine: one AuthoringDevice record per drive ever seen,
// kept in order of appearance by the process's one DeviceData (the index is the drive number
// everywhere above), opened as task devices over the platform's SCSI transports. A drive that
// goes away stays in the list with its GUID cleared, so the numbers of the other drives never
// shift. Exclusive use of a drive and the unmounting of its volumes are here too.
//
// Discovery runs on the platform's drive catalog: the drives present are listed while DeviceData
// is set up (on that thread), later arrivals and removals come from the catalog's monitor thread.
// Each change posts ODFSLib_UpdateDeviceListNotification on the default notification centre from
// the main loop. The list lock (recursive) guards the list and every record in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc-writer/base/odfs/my_lock.h"
#include "platform/scsi/drive_catalog.h"
#include "platform/scsi/scsi_transport.h"

inline constexpr const char* kODFSLib_UpdateDeviceListNotification = "ODFSLib_UpdateDeviceListNotification";

// A drive's service: its transport, or null when the drive is not present.
using ServiceObject = std::shared_ptr<quarn::scsi::IScsiTransport>;

// The drive's MMC device interface (a service of null leaves it empty).
class MMCDeviceObject {
 public:
  explicit MMCDeviceObject(ServiceObject service) : service_(std::move(service)) {}
  quarn::scsi::IScsiTransport* interface() const { return service_.get(); }

 private:
  ServiceObject service_;
};

// The drive's SCSI task device, behind its MMC device interface. Throws the text "ERROR" when the
// service gives no task device.
class SCSITaskDeviceObject {
 public:
  explicit SCSITaskDeviceObject(ServiceObject service);
  SCSITaskDeviceObject(const SCSITaskDeviceObject&) = delete;
  SCSITaskDeviceObject& operator=(const SCSITaskDeviceObject&) = delete;
  quarn::scsi::IScsiTransport* taskDevice() const { return mmc_.interface(); }
  bool IsExclusiveAccessAvailable() const;

 private:
  MMCDeviceObject mmc_;
};

// The icon of a drive: a base image by its feature bits and the badge of its interconnect, both
// named (nothing here draws them): the base scaled to 128 x 128 at (0, 0), the badge 48 x 48 at
// (80, 0), source-over.
struct DeviceIcon {
  std::string base_image;  // "DVD-RW.icns" ... or empty
  std::string badge;       // the interconnect's image name, or empty
  static constexpr int kSize = 128, kBadgeSize = 48, kBadgeX = 80, kBadgeY = 0;
  bool operator==(const DeviceIcon&) const = default;
};

class DeviceData;

class AuthoringDevice {
 public:
  // A new, empty record ("No Vendor Name", "No Product Name", no task device); its services are
  // looked up in the catalog given.
  static std::shared_ptr<AuthoringDevice> device(quarn::scsi::DriveCatalog* catalog);

  const std::string& theVendorName() const { return vendor_; }
  void setTheVendorName(std::string name) { vendor_ = std::move(name); }
  const std::string& theProductName() const { return product_; }
  void setTheProductName(std::string name) { product_ = std::move(name); }
  const std::string& theProductRevisionLevel() const { return revision_; }
  void setTheProductRevisionLevel(std::string level) { revision_ = std::move(level); }
  const std::string& thePhysicalInterconnect() const { return interconnect_; }
  void setThePhysicalInterconnect(std::string interconnect) { interconnect_ = std::move(interconnect); }
  // The drive's identity bytes; none once the drive was removed (the record is then invalid).
  const std::optional<std::string>& theGUID() const { return guid_; }
  // Stores the GUID, looks the drive's service up again by it and replaces the task device
  // (none when there is no service or it cannot be opened).
  void setTheGUID(std::string guid);
  void setCDFeatures(uint32_t features) { cdFeatures_ = features; }
  void setDVDFeatures(uint32_t features) { dvdFeatures_ = features; }
  uint32_t cdFeatures() const { return cdFeatures_; }
  uint32_t dvdFeatures() const { return dvdFeatures_; }
  SCSITaskDeviceObject* theTaskDeviceObj() const { return taskDeviceObj_.get(); }
  void invalidate() { guid_.reset(); }
  // Equal when the GUIDs are (two removed drives are not).
  bool isEqual(const AuthoringDevice& other) const { return guid_ && other.guid_ && *guid_ == *other.guid_; }
  DeviceIcon theDeviceType();
  std::string physicalInterconnectBadge() const { return interconnect_; }
  quarn::scsi::DriveCatalog* catalog() const { return catalog_; }

 private:
  std::string vendor_ = "No Vendor Name";
  std::string product_ = "No Product Name";
  std::string revision_;
  std::string interconnect_;
  std::optional<std::string> guid_;
  uint32_t cdFeatures_ = 0;
  uint32_t dvdFeatures_ = 0;
  std::unique_ptr<SCSITaskDeviceObject> taskDeviceObj_;
  std::optional<DeviceIcon> image_;
  quarn::scsi::DriveCatalog* catalog_ = nullptr;
};

// The icon rule: DVD bits 10h, 08h, 04h give DVD-RW, DVD-RAM, DVD-R; else CD bits 08h, 04h
// give CD-RW, CD-R; else no base image.
DeviceIcon DeviceIconFor(uint32_t cdFeatures, uint32_t dvdFeatures, const std::string& interconnect);

class DeviceData {
 public:
  DeviceData();
  // Stops the monitor thread first; must not be called with the list lock held.
  ~DeviceData();
  DeviceData(const DeviceData&) = delete;
  DeviceData& operator=(const DeviceData&) = delete;

  // Lists the drives present and arms the notifications of the drives to come.
  bool init();
  std::vector<std::shared_ptr<AuthoringDevice>>& theDeviceList() { return theDeviceList_; }
  void lockList() { listLock_.Lock(); }
  void unlockList() { listLock_.Unlock(); }
  ODFS::CMyLock& listLock() { return listLock_; }
  quarn::scsi::DriveCatalog& catalog() { return catalog_; }

  void AppearedNotificationHandler(const std::vector<quarn::scsi::DriveIdentity>& drives);
  void DisappearedNotificationHandler(const std::vector<std::string>& guids);

 private:
  bool registerDeviceCallbackHandler();
  static void postListNotification();

  std::vector<std::shared_ptr<AuthoringDevice>> theDeviceList_;
  ODFS::CMyLock listLock_;
  quarn::scsi::DriveCatalog catalog_;
};

// The service of a record's drive (by its GUID), or null when the drive is not present or the
// catalog cannot be asked (logged; the process goes on).
ServiceObject GetServiceObject(AuthoringDevice* device);
// The record's task device (still owned by the record); false when there is none.
bool GetSCSITaskDeviceObject(AuthoringDevice* device, SCSITaskDeviceObject** out);
// Fills a record from a drive's identity; false when there is nothing to fill it from.
bool SetAuthoringDevice(AuthoringDevice** device, const quarn::scsi::DriveIdentity* service);
// Takes (lock true) or gives up exclusive use: 0, or kExclusiveBusy, kExclusiveHeld,
// kExclusiveDenied, kExclusiveFailed of the transport.
uint32_t SCSIExclusiveAccessLock(const SCSITaskDeviceObject& device, bool lock);

// The completion of an unmount: the dissenter's status (0 without one) and its mount point.
using DiskUnmountCallbackFunction = void (*)(const char* disk, int dissenterStatus, void* context);
struct UnmountContext {
  void* callerContext = nullptr;
  int result = 0;
};
// Unmounts every volume of the drive: 0 on success or when it has no device, -2 on failure.
int UnmountMedia(const ServiceObject& service, DiskUnmountCallbackFunction callback, void* context);
int UnmountAllPartitions(const ServiceObject& service, const std::string& bsdName, DiskUnmountCallbackFunction callback,
                         void* context);
