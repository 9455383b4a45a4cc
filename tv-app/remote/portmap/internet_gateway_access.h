// InternetGatewayAccess: the client of the home router's Internet Gateway Device. It asks the
// device finder for WAN connection devices, keeps every WAN IP and WAN PPP connection service
// found, performs the gateway's SOAP actions on one (synchronously, on the caller's thread)
// and carries out the step-by-step sweep that deletes this program's stale port mappings,
// recognised by their description.
//
// The finder's events are queued and handled on three workers of its own (device added,
// device removed, search complete), from which the owner is called with no lock of this class
// held. The finder and the owner outlive the instance; destruction waits for the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tv-app/remote/portmap/qv_libupnp.h"
#include "tv-app/remote/portmap/qv_lock.h"

// One entry of a router's port-mapping table, every field a text (all empty when created).
struct PortMappingInfo {
  std::string remoteHost;      // empty: any remote host
  std::string externalPort;    // decimal
  std::string protocol;        // "TCP" or "UDP"
  std::string internalPort;    // decimal
  std::string internalClient;  // IPv4 address text of the host that receives the traffic
  std::string enabled;         // "1" or "0"
  std::string description;     // marks the program's own mappings
  std::string leaseDuration;   // decimal seconds; "0" permanent
};

// One mapping this program added.
struct AddPortMappingInfo {
  std::string udn;
  std::string serviceId;
  PortMappingInfo mapping;
};

struct QvUPnPDeviceInfo {
  std::string deviceType;
  std::string udn;
  std::string friendlyName;
  std::vector<std::string> serviceIds;
};

// The owner of an InternetGatewayAccess, told of the search from its workers.
class IQvUPnPSearchDeviceCallback {
 public:
  virtual ~IQvUPnPSearchDeviceCallback() = default;
  virtual void SearchCompleteCallback() = 0;
  virtual void AddDeviceCallback(const std::string& udn, const std::string& serviceId) = 0;
  virtual void DeviceRemovedCallback(const std::string& udn) = 0;
};

// The entry of a worker thread.
class IQvUPnPAsyncRoutine {
 public:
  virtual ~IQvUPnPAsyncRoutine() = default;
  virtual long AsyncRoutine() = 0;
};

// Result codes of the port mapping (besides those passed up from the finder and the router).
enum : long {
  kQvPortMapOK = 0,
  kQvPortMapNoFinder = -101,
  kQvPortMapNoMemory = -104,
  kQvPortMapWrongState = -105,
  kQvPortMapSearching = -115,
  kQvPortMapInvalid = -501,
  kQvPortMapInternal = -911,
};

class InternetGatewayAccess : public IQvUPnPDeviceFinderCallback,
                              public IQvUPnPServiceCallback,
                              public IQvUPnPAsyncRoutine {
 public:
  static constexpr const char* kSearchTypeURI = "urn:schemas-upnp-org:device:WANConnectionDevice:1";
  static constexpr const char* kWanIpPrefix = "urn:upnp-org:serviceId:WANIPConn";
  static constexpr const char* kWanPppPrefix = "urn:upnp-org:serviceId:WANPPPConn";
  static constexpr unsigned kDeviceLimit = 20;
  static constexpr unsigned kSearchSeconds = 30;
  // A mapping table is read at most this far: a router that never ends its table ends here.
  static constexpr int kMaxTableEntries = 256;

  enum CallbackType { kDeviceAdded = 0, kDeviceRemoved = 1, kSearchComplete = 2 };

  struct PortMappingServiceUDNInfo {
    std::string udn;
    IQvUPnPService* service = nullptr;  // owned by the finder
    std::shared_ptr<IQvUPnPDevice> device;  // keeps the service alive
  };

  InternetGatewayAccess() = default;
  ~InternetGatewayAccess() override;
  InternetGatewayAccess(const InternetGatewayAccess&) = delete;
  InternetGatewayAccess& operator=(const InternetGatewayAccess&) = delete;

  // Whether a service id begins with one of the WAN prefixes.
  static bool IsWanIpService(const std::string& serviceId);
  static bool IsWanPppService(const std::string& serviceId);
  static bool IsWanService(const std::string& serviceId) {
    return IsWanIpService(serviceId) || IsWanPppService(serviceId);
  }

  long Initialize(QvLibUPnP* finder, IQvUPnPSearchDeviceCallback* owner);
  long StartAsyncFind(const std::vector<std::string>* addresses,
                      const std::vector<std::string>* descriptions);
  long StopAsyncFind();
  long GetDeviceInfo(std::vector<QvUPnPDeviceInfo>* devices);
  long GetUDN(const std::string& serviceId, std::vector<std::string>* udns);
  long InvokeAction(const std::string& udn, const std::string& serviceId, const std::string& action,
                    QvUPnPArguments& in, QvUPnPArguments& out);

  long GetStatusInfo(const std::string& udn, const std::string& serviceId, std::string* status,
                     std::string* lastError, std::string* uptime);
  long GetNATRSIPStatus(const std::string& udn, const std::string& serviceId,
                        std::string* rsipAvailable, std::string* natEnabled);
  long GetExternalIPAddress(const std::string& udn, const std::string& serviceId,
                            std::string* address);
  long GetGenericPortMappingEntry(const std::string& udn, const std::string& serviceId,
                                  std::vector<PortMappingInfo>* entries);
  long DeletePortMapping(const std::string& udn, const std::string& serviceId,
                         const std::string& remoteHost, const std::string& externalPort,
                         const std::string& protocol);
  long AddPortMapping(const std::string& udn, const std::string& serviceId,
                      const PortMappingInfo& mapping);
  // Deletes every mapping with a listed description on the device's WAN connection services.
  long DeletePortMapping(IQvUPnPDevice* device);
  // One step of the stale-mapping sweep: at most one table read and one deletion.
  long OneCheckAndDeletePortMapping(const std::vector<AddPortMappingInfo>& added, bool& finished);

  long DeviceAdded(long searchId, IQvUPnPDevice* device) override;
  long DeviceRemoved(long searchId, const std::string& udn) override;
  long SearchComplete(long searchId) override;
  long ServiceInstanceDied(IQvUPnPService*) override { return 0; }
  long StateVariableChanged(IQvUPnPService*, const std::string&, const std::string&) override {
    return 0;
  }
  long AsyncRoutine() override;

 private:
  struct Worker {
    std::mutex lock;
    std::condition_variable wake;
  };
  // A service of a device, found under the API lock, with its device held.
  struct Target {
    std::shared_ptr<IQvUPnPDevice> device;
    IQvUPnPService* service = nullptr;
  };

  // The service of that UDN and id, as InvokeAction looks it up (its result codes).
  long FindTarget(const std::string& udn, const std::string& serviceId, const std::string& action,
                  Target* target);
  long Invoke(const Target& target, const std::string& action, QvUPnPArguments& in,
              QvUPnPArguments& out);
  long ReadTable(const Target& target, std::vector<PortMappingInfo>* entries);
  long Queue(CallbackType type, const std::function<void()>& push);
  bool TakeEvent(CallbackType role);
  void HandleAdded(std::shared_ptr<IQvUPnPDevice> device);
  void HandleRemoved(long searchId, const std::string& udn);
  void HandleComplete(long searchId);
  void StopWorkers();
  bool IsDescription_locked(const std::string& description) const;
  void Mark(int which, int delta);

  bool initialised_ = false;
  CQvLockObject apiLock_;  // devices, services, descriptions, search ids
  CQvLockObject stateLock_;  // running, stop, the queues, the roles
  QvLibUPnP* finder_ = nullptr;
  std::vector<std::shared_ptr<IQvUPnPDevice>> devices_;
  long currentSearch_ = -1;
  long searchRecord_ = -1;
  IQvUPnPSearchDeviceCallback* owner_ = nullptr;
  std::vector<std::string> descriptions_;
  std::vector<std::pair<PortMappingServiceUDNInfo, int>> services_;
  bool stop_ = false;
  bool running_ = false;
  int rolesTaken_ = 0;
  Worker workers_[3];
  std::vector<std::thread> threads_;
  std::deque<std::pair<long, std::shared_ptr<IQvUPnPDevice>>> added_;
  std::deque<std::pair<long, std::string>> removed_;
  std::deque<long> complete_;
  // Finder and service callbacks running now (added, removed, complete, died, changed).
  std::mutex markLock_;
  std::condition_variable markDone_;
  int inProgress_[5] = {0, 0, 0, 0, 0};
};
