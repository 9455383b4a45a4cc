// QvLibUPnP: finds UPnP devices of one device type through libupnp, keeps a description
// record of each (fields, icons, services, the address its SSDP message came from) and sends
// SOAP actions to their services.
//
// Device records belong to the finder and are shared: a user that keeps a device past its
// removal (the gateway access until it has handled the removal event) holds it through
// Share(), so no service it reads is freed under it. The finder outlives every search record's
// callback user; its destruction waits for library events still being handled.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <upnp/upnp.h>

#include "tv-app/remote/portmap/qv_lock.h"

// Name/value pairs of a SOAP action's arguments.
using QvUPnPArguments = std::vector<std::pair<std::string, std::string>>;
// Told of each action a service sends (its name and in-arguments), before it goes out.
using QvUPnPActionTrace = std::function<void(const std::string& action, const QvUPnPArguments& in)>;

class IQvUPnPService;

// Told of a service's state changes. No destructor slot: users own their implementations.
class IQvUPnPServiceCallback {
 public:
  virtual long ServiceInstanceDied(IQvUPnPService* service) = 0;
  virtual long StateVariableChanged(IQvUPnPService* service, const std::string& name,
                                    const std::string& value) = 0;

 protected:
  ~IQvUPnPServiceCallback() = default;
};

class IQvUPnPService {
 public:
  virtual ~IQvUPnPService() = default;
  virtual long AddCallback(IQvUPnPServiceCallback* callback) = 0;
  virtual long RemoveCallback(IQvUPnPServiceCallback* callback) = 0;
  // Sends the action; on return each out pair holds the answer's value of its name.
  virtual long InvokeAction(const std::string& action, QvUPnPArguments& in, QvUPnPArguments& out,
                            QvUPnPArguments& ignored) = 0;
  virtual long QueryStateVariable(const std::string& name, std::string& value) = 0;

  std::string serviceId;
  std::string serviceType;
};

class IQvUPnPDevice {
 public:
  virtual ~IQvUPnPDevice() = default;
  virtual long IconURL(const std::string& mimetype, long width, long height, long depth,
                       std::string& url) = 0;
  // Appends the device's services in description order (the vector is not emptied first).
  virtual void GetServiceList(std::vector<IQvUPnPService*>& services) = 0;
  virtual long GetURL(sockaddr_in* address) = 0;
  // A share of the record, which keeps it and its services alive.
  virtual std::shared_ptr<IQvUPnPDevice> Share() = 0;

  std::string modelDescription, friendlyName, manufacturer, manufacturerURL, modelName,
      modelNumber, modelURL, presentationURL, serialNumber, deviceType, UDN, UPC;
};

struct IconInfo {
  std::string mimetype;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  std::string url;  // absolute
};

class ServiceInfo : public IQvUPnPService {
 public:
  ServiceInfo(int clientHandle, std::string deviceUDN)
      : clientHandle_(clientHandle), deviceUDN_(std::move(deviceUDN)) {}
  long AddCallback(IQvUPnPServiceCallback* callback) override;
  long RemoveCallback(IQvUPnPServiceCallback* callback) override;
  long InvokeAction(const std::string& action, QvUPnPArguments& in, QvUPnPArguments& out,
                    QvUPnPArguments& ignored) override;
  long QueryStateVariable(const std::string& name, std::string& value) override;
  // Calls StateVariableChanged on each callback, in order.
  void Dispatch(const std::string& name, const std::string& value);

  int clientHandle_;
  std::string deviceUDN_;  // the UDN the description was matched with; empty when by type
  std::string controlURL;  // absolute
  std::string eventSubURL;  // absolute
  std::string subscriptionId;  // stays empty: the finder subscribes to nothing
  QvUPnPActionTrace trace;  // the finder's, when it has one

 private:
  std::mutex callbackLock_;
  std::vector<IQvUPnPServiceCallback*> callbacks_;
};

class DeviceInfo : public IQvUPnPDevice, public std::enable_shared_from_this<DeviceInfo> {
 public:
  long IconURL(const std::string& mimetype, long width, long height, long depth,
               std::string& url) override;
  void GetServiceList(std::vector<IQvUPnPService*>& services) override;
  long GetURL(sockaddr_in* address) override;
  std::shared_ptr<IQvUPnPDevice> Share() override { return shared_from_this(); }

  std::vector<std::unique_ptr<ServiceInfo>> services;
  std::vector<IconInfo> icons;
  sockaddr_in address{};
};

class IQvUPnPDeviceFinderCallback {
 public:
  virtual ~IQvUPnPDeviceFinderCallback() = default;
  virtual long DeviceAdded(long searchId, IQvUPnPDevice* device) = 0;
  virtual long DeviceRemoved(long searchId, const std::string& udn) = 0;
  virtual long SearchComplete(long searchId) = 0;
};

class IQvUPnPDeviceFinder {
 public:
  virtual ~IQvUPnPDeviceFinder() = default;
  virtual long CancelAsyncFind(long id) = 0;
  virtual long CreateAsyncFind(const std::string& target, unsigned long flags,
                               IQvUPnPDeviceFinderCallback* callback,
                               std::vector<std::string>& addresses, long* id, unsigned limit,
                               unsigned searchTime) = 0;
  virtual long StartAsyncFind(long id) = 0;
};

class QvLibUPnP;

// One search record.
struct SearchDeviceInfo {
  std::string target;
  IQvUPnPDeviceFinderCallback* callback = nullptr;
  long id = 0;
  bool stopped = false;
  QvLibUPnP* owner = nullptr;
  uint32_t searchTime = 0;
  uint32_t searchesSent = 0;
  std::vector<std::string> addresses;  // dotted IPv4; empty: any address
};

class QvLibUPnP : public IQvUPnPDeviceFinder {
 public:
  // The largest description document accepted, in bytes.
  static constexpr size_t kMaxDescriptionBytes = 204800;
  // Seconds each M-SEARCH waits for answers.
  static constexpr int kSearchMx = 5;

  QvLibUPnP();
  ~QvLibUPnP() override;
  QvLibUPnP(const QvLibUPnP&) = delete;
  QvLibUPnP& operator=(const QvLibUPnP&) = delete;

  long CancelAsyncFind(long id) override;
  long CreateAsyncFind(const std::string& target, unsigned long flags,
                       IQvUPnPDeviceFinderCallback* callback, std::vector<std::string>& addresses,
                       long* id, unsigned limit, unsigned searchTime) override;
  long StartAsyncFind(long id) override;

  // "uuid:" and a new random UUID in lower case.
  static long CreateUDN(std::string& udn);
  // Refuses every subscription request (never registered by the finder).
  static int SubscriptionRequestEventHandler(Upnp_EventType type, const void* event,
                                             void* cookie);
  // The library's event handler; the cookie is the finder or one of its search records.
  static int EventHandler(Upnp_EventType type, const void* event, void* cookie);

  // How many device records the finder holds.
  size_t DeviceCount();
  // Tells trace of every action the services of devices found from now on send.
  void SetActionTrace(QvUPnPActionTrace trace);

 private:
  void Handle(Upnp_EventType type, const void* event, void* cookie);
  void AddDevice_locked(SearchDeviceInfo& record, const UpnpDiscovery* discovery);
  void RemoveDevices(const std::string& udn);
  void DispatchEvent(const char* sid, IXML_Document* changed);
  void Leave();

  int clientHandle_ = 0;  // 0 while not registered
  bool registered_ = false;
  std::list<std::shared_ptr<DeviceInfo>> devices_;
  CQvLockObject lock_;  // the finder lock: devices, search table, limit
  std::map<long, SearchDeviceInfo> searches_;
  uint32_t deviceLimit_ = 0;
  QvUPnPActionTrace trace_;
  // Serialises search completion with cancellation, so that no SearchComplete reaches a
  // callback after CancelAsyncFind has returned.
  std::mutex completionLock_;
  // Library events being handled now; destruction waits until none is.
  std::mutex inFlightLock_;
  std::condition_variable inFlightDone_;
  int inFlight_ = 0;
};
