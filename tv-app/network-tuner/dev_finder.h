// DevFinder: the one object through which the application uses the UPnP control point. It
// binds and starts the search, lists and chooses devices, sends every SOAP action under one
// action lock (which the content loader borrows so that transfers never overlap), and turns a
// network-level failure of an action into one error callback, after which every action is
// refused (-911) until the next initialize.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "tv-app/network-tuner/dmc.h"

class DevFinder {
 public:
  struct DmsDevice {
    char udn[180];
    char friendlyName[64];
    char manufacturer[64];
    char modelName[32];
    char modelNumber[32];
    char serialNumber[64];
  };
  struct DmsService {};

  using ErrorCallback = void (*)(void* userData, int32_t code);
  static constexpr int kRefused = -911;

  explicit DevFinder(DevManager::Downloader download = {});
  virtual ~DevFinder();
  DevFinder(const DevFinder&) = delete;
  DevFinder& operator=(const DevFinder&) = delete;

  int initialize(ErrorCallback callback, void* userData, const char* address, uint16_t port,
                 bool viaTunnel);
  int init() { return 0; }
  int term() { return 0; }
  int start();
  int stop();
  int finish();

  int setDeviceLocation(const char* location);
  int setDeviceLocation(const char* udn, uint32_t udnLength, const char* location,
                        uint32_t locationLength);
  int getDeviceLocation(char* udnBuf, uint32_t udnSize, char* locationBuf, uint32_t locationSize);
  int addValidModelName(const char* modelName);
  int getDeviceList(DmsDevice* array, uint32_t capacity, uint32_t* count);
  int getDevice(const char* key, DmsDevice& device);
  int getSubscribedDevice(DmsDevice& device);
  int getServiceList(const char* udn, DmsService* services, uint32_t capacity, uint32_t* count);
  int subscribeStateVariables(IServiceEventObserver* observer, const char* udn,
                              const char* serviceId);
  int unsubscribeStateVariables(const char* udn, const char* serviceId);
  int resubscribe();

  int invoke(const char* udn, const char* serviceId, const char* actionName,
             const ActionArguments& in, ActionArguments& out);
  int browse(const char* objectId, const char* browseFlag, ActionArguments& out);
  int browseMetadata(const char* objectId, ActionArguments& out);
  int browseDirectChildren(const char* objectId, uint32_t startingIndex, uint32_t requestedCount,
                           const char* filter, ActionArguments& out);
  int browseRecordSchedules(uint32_t startingIndex, uint32_t requestedCount, ActionArguments& out);
  void notifyError(int32_t libraryCode);
  int getEventPortNum();
  bool isViaTunnel() const { return viaTunnel_; }

  std::shared_ptr<Mutex> actionLock() { return actionLock_; }
  // "urn:<vendor domain>:serviceId:<name>", the domain from the application's defaults.
  std::string vendorServiceId(const char* name) const;

  static constexpr const char* kContentDirectory = "urn:upnp-org:serviceId:ContentDirectory";

 private:
  std::shared_ptr<Dmc> dmc_;
  bool started_ = false;
  std::shared_ptr<Mutex> actionLock_;
  ErrorCallback callback_ = nullptr;
  void* userData_ = nullptr;
  bool viaTunnel_ = false;
  bool networkErrorNotified_ = false;
  std::string vendorDomain_;
};
