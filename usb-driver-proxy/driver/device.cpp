/*
 * Turns the library's connect and disconnect callbacks into one remembered tuner and the
 * notifications about it. The manager is created and started in the constructor, and DeviceSlot
 * delays that until the first Get. Callbacks change the selection under the mutex, which the
 * getters take as well.
 */
#include "usb-driver-proxy/driver/device.h"

#include "platform/driver-protocol/protocol.h"

namespace usb_driver {

UsbOstraDriver::UsbOstraDriver(ManagerFactory factory, NotificationPoster poster)
    : poster_(std::move(poster)) {
  if (factory) manager_ = factory(this);
  // The library on this host serves no older system; the flag only matters to the
  // vendor's own library.
  if (manager_) manager_->start(false);
}

UsbOstraDriver::~UsbOstraDriver() { manager_.reset(); }

int32_t UsbOstraDriver::GetSelectedIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_index_;
}

std::string UsbOstraDriver::GetSelectedSerial() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_serial_;
}

void UsbOstraDriver::OnDeviceConnected(const char* serial, uint32_t idx, uint16_t vendorId,
                                       uint16_t productId) {
  const std::string s = serial ? serial : "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (selected_index_ >= 0) return;  // one tuner at a time
    selected_index_ = static_cast<int32_t>(idx);
    selected_serial_ = s;
  }
  // Posted after the lock is released, so a poster that asks for the selection does not deadlock
  // on the mutex.
  if (poster_)
    poster_(kDeviceConnectedNotification,
            {{kKeySerial, s}, {kKeyIndex, idx}, {kKeyVendorId, unsigned{vendorId}},
             {kKeyProductId, unsigned{productId}}});
}

void UsbOstraDriver::OnDeviceDisconnected(const char* serial, uint32_t idx) {
  const std::string s = serial ? serial : "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no tuner selected the test lets any removal through, and it is announced too.
    if (selected_index_ >= 0 && selected_serial_ != s) return;  // not the tuner we serve
    selected_index_ = -1;
    selected_serial_.clear();
  }
  if (poster_) poster_(kDeviceDisconnectedNotification, {{kKeySerial, s}, {kKeyIndex, idx}});
}

UsbOstraDriver& DeviceSlot::Get() {
  // If the constructor throws, the flag stays unset and the next caller tries again.
  std::call_once(once_, [this] { device_ = std::make_unique<UsbOstraDriver>(factory_, poster_); });
  return *device_;
}

std::unique_ptr<KQ730ManagerImpl> MakeDefaultManager(KQ730Delegate* delegate) {
  return std::make_unique<KQ730ManagerImpl>(delegate);
}

}  // namespace usb_driver
