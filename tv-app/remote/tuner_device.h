// TunerDevice: one tuner found on the network (model code, serial number, UDN, the interface it
// was found through and its friendly name). Two records are the same device when model name,
// serial number and UDN are equal; the interface and the friendly name are not compared.
#pragma once

#include <string>

namespace mirsk {

class TunerDevice {
 public:
  TunerDevice() = default;
  TunerDevice(std::string modelName, std::string serialNumber, std::string udn,
              std::string networkInterface, std::string friendlyName)
      : modelName_(std::move(modelName)),
        serialNumber_(std::move(serialNumber)),
        udn_(std::move(udn)),
        networkInterface_(std::move(networkInterface)),
        friendlyName_(std::move(friendlyName)) {}

  const std::string& modelName() const { return modelName_; }
  const std::string& serialNumber() const { return serialNumber_; }
  const std::string& udn() const { return udn_; }
  const std::string& networkInterface() const { return networkInterface_; }
  const std::string& friendlyName() const { return friendlyName_; }

  bool isEqualTo(const TunerDevice& other) const {
    return this == &other || (modelName_ == other.modelName_ &&
                              serialNumber_ == other.serialNumber_ && udn_ == other.udn_);
  }
  bool operator==(const TunerDevice& other) const { return isEqualTo(other); }

 private:
  std::string modelName_, serialNumber_, udn_, networkInterface_, friendlyName_;
};

}  // namespace mirsk
