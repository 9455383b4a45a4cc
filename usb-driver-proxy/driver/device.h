// The driver proxy's device object: it owns the device library's manager, hears of tuners
// arriving and leaving as the manager's delegate, remembers the one tuner it serves and
// announces arrival and removal through the poster (distributed notifications in the
// program). Only the first tuner to arrive is served; another one is ignored until the first
// has gone and it arrives again.
//
// DeviceSlot holds the process's device object, created on first use; every forwarding
// operation reaches the manager through it. The slot must outlive every thread that uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/value.h"
#include "platform/tuner-device/kq730_manager.h"

namespace usb_driver {

// Makes the manager for a delegate; may answer null (then every forwarder answers as without
// manager).
using ManagerFactory = std::function<std::unique_ptr<KQ730ManagerImpl>(KQ730Delegate*)>;
// Sends one notification; called from the library's threads.
using NotificationPoster = std::function<void(const std::string& name, const quarn::Dictionary& info)>;

class UsbOstraDriver : public KQ730Delegate {
 public:
  // Creates the manager with this object as delegate and starts it.
  UsbOstraDriver(ManagerFactory factory, NotificationPoster poster);
  // Deletes the manager (no delegate call follows).
  ~UsbOstraDriver() override;
  UsbOstraDriver(const UsbOstraDriver&) = delete;
  UsbOstraDriver& operator=(const UsbOstraDriver&) = delete;

  KQ730ManagerImpl* GetManager() const { return manager_.get(); }
  // The selected tuner's index, -1 for none.
  int32_t GetSelectedIndex() const;
  std::string GetSelectedSerial() const;

  void OnDeviceDisconnected(const char* serial, uint32_t idx) override;
  void OnDeviceConnected(const char* serial, uint32_t idx, uint16_t vendorId,
                         uint16_t productId) override;

 private:
  NotificationPoster poster_;
  // Guards the selection: the library's threads write it while the service and the socket
  // threads read it.
  mutable std::mutex mutex_;
  std::string selected_serial_;
  int32_t selected_index_ = -1;
  std::unique_ptr<KQ730ManagerImpl> manager_;  // last: destroyed first, while the rest lives
};

class DeviceSlot {
 public:
  DeviceSlot(ManagerFactory factory, NotificationPoster poster)
      : factory_(std::move(factory)), poster_(std::move(poster)) {}
  DeviceSlot(const DeviceSlot&) = delete;
  DeviceSlot& operator=(const DeviceSlot&) = delete;

  // The device object, created by the first caller (concurrent first callers wait for it).
  UsbOstraDriver& Get();
  // The manager, or null when it is missing.
  KQ730ManagerImpl* Manager() { return Get().GetManager(); }

 private:
  ManagerFactory factory_;
  NotificationPoster poster_;
  std::once_flag once_;
  std::unique_ptr<UsbOstraDriver> device_;
};

// The simulated tuner's manager (the default factory).
std::unique_ptr<KQ730ManagerImpl> MakeDefaultManager(KQ730Delegate* delegate);

}  // namespace usb_driver
