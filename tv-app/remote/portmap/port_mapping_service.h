// QvUPnPPortMapping: one handle of the port-mapping C interface. It owns one
// InternetGatewayAccess, is given (or its C interface creates) a device finder, and runs one
// worker thread that performs the queued requests in order, answers each through its
// callback and, between requests, sweeps this program's stale mappings off the router at one
// request a second. It keeps the list of mappings it has added.
//
// The finder outlives the handle. Destruction stops the search and the worker, deletes the
// added mappings when asked to, then destroys the gateway; it must not run on the worker or
// on the gateway's threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/remote/portmap/internet_gateway_access.h"
#include "tv-app/remote/portmap/qv_upnp_port_mapping.h"

class QvUPnPPortMapping : public IQvUPnPSearchDeviceCallback, public IQvUPnPAsyncRoutine {
 public:
  enum QvUPnPPortMapping_AsyncMethod : int32_t {
    kStartSearch = 0,
    kStatusInfo = 1,
    kNATRSIPStatus = 2,
    kExternalIPAddress = 3,
    kPortMappingList = 4,
    kAddPortMapping = 5,
    kDeletePortMapping = 6,
    kDeleteAddedPortMappings = 7,
  };
  // A service, as the service listing gives it.
  struct PortMappingService {
    std::string udn;
    std::string serviceId;
  };
  struct MethodArg_2 {
    QvUPnPPortMapping_AddedPortMappingsDeletedCallback callback = nullptr;
    void* user = nullptr;
  };
  struct MethodArg_4 {
    std::string udn, serviceId;
    void* callback = nullptr;  // of the job's kind
    void* user = nullptr;
  };
  struct MethodArg_5 {
    std::string udn, serviceId;
    PortMappingInfo mapping;
    void* callback = nullptr;
    void* user = nullptr;
  };
  struct MethodArg_6 {
    std::vector<std::string> addresses, descriptions;
    QvUPnPPortMapping_SearchCompleteCallback searchComplete = nullptr;
    QvUPnPPortMapping_DeviceCallback deviceAdded = nullptr;
    QvUPnPPortMapping_DeviceCallback deviceRemoved = nullptr;
    void* user = nullptr;
  };

  QvUPnPPortMapping() = default;
  ~QvUPnPPortMapping() override;
  QvUPnPPortMapping(const QvUPnPPortMapping&) = delete;
  QvUPnPPortMapping& operator=(const QvUPnPPortMapping&) = delete;

  long InitializeforAsync(QvLibUPnP* finder, bool deleteAtClose);
  long StartSearch(const std::vector<std::string>& addresses,
                   const std::vector<std::string>& descriptions);
  long StopSearch();
  long GetPortMappingService(std::vector<PortMappingService>* services);
  long GetStatusInfo(const std::string& udn, const std::string& serviceId, std::string* status,
                     std::string* lastError, std::string* uptime);
  long GetNATRSIPStatus(const std::string& udn, const std::string& serviceId,
                        std::string* rsipAvailable, std::string* natEnabled);
  long GetExternalIPAddress(const std::string& udn, const std::string& serviceId,
                            std::string* address);
  long GetPortMappingList(const std::string& udn, const std::string& serviceId,
                          std::vector<PortMappingInfo>* entries);
  long AddPortMapping(const std::string& udn, const std::string& serviceId,
                      const PortMappingInfo& mapping);
  long DeletePortMapping(const std::string& udn, const std::string& serviceId,
                         const std::string& remoteHost, const std::string& externalPort,
                         const std::string& protocol);
  // Deletes every added mapping on the router (results ignored; the list stays); 0.
  long DeletePortMapping();

  // The queueing operations: 0 when queued and the worker woken.
  long AsyncStartSearch(const std::vector<std::string>* addresses,
                        const std::vector<std::string>* descriptions,
                        QvUPnPPortMapping_SearchCompleteCallback searchComplete,
                        QvUPnPPortMapping_DeviceCallback deviceAdded,
                        QvUPnPPortMapping_DeviceCallback deviceRemoved, void* user);
  long AsyncGetStatusInfo(const std::string& udn, const std::string& serviceId,
                          QvUPnPPortMapping_ConnectionStatusCallback callback, void* user);
  long AsyncGetNATRSIPStatus(const std::string& udn, const std::string& serviceId,
                             QvUPnPPortMapping_NATCallback callback, void* user);
  long AsyncGetExternalIPAddress(const std::string& udn, const std::string& serviceId,
                                 QvUPnPPortMapping_ExternalIPCallback callback, void* user);
  long AsyncGetPortMappingList(const std::string& udn, const std::string& serviceId,
                               QvUPnPPortMapping_PortMappingListCallback callback, void* user);
  long AsyncAddPortMapping(const std::string& udn, const std::string& serviceId,
                           const PortMappingInfo& mapping,
                           QvUPnPPortMapping_PortMappingAddedCallback callback, void* user);
  long AsyncDeletePortMapping(const std::string& udn, const std::string& serviceId,
                              const std::string& remoteHost, const std::string& externalPort,
                              const std::string& protocol,
                              QvUPnPPortMapping_PortMappingDeletedCallback callback, void* user);
  long AsyncDeletePortMapping(QvUPnPPortMapping_AddedPortMappingsDeletedCallback callback,
                              void* user);

  void SearchCompleteCallback() override;
  void AddDeviceCallback(const std::string& udn, const std::string& serviceId) override;
  void DeviceRemovedCallback(const std::string& udn) override;
  long AsyncRoutine() override;

  // Texts longer than this drop a listed entry, so that every size field holds its text.
  static constexpr size_t kMaxListedText = 1024;

 private:
  long KickAsyncRoutine();
  long AsyncRoutineSendSignal();
  long Enqueue(QvUPnPPortMapping_AsyncMethod code, const std::function<long()>& push);
  bool JobQueued();
  void PerformJob(QvUPnPPortMapping_AsyncMethod code);
  bool Stopped();
  bool SweepStep();
  void StopWorker();

  bool initialised_ = false;
  bool deleteAtClose_ = false;
  bool searchRunning_ = false;
  std::unique_ptr<InternetGatewayAccess> gateway_;
  CQvLockObject apiLock_;  // flags, search record, request queues
  std::vector<AddPortMappingInfo> added_;  // the worker's, then destruction's
  // The worker.
  std::thread thread_;
  std::mutex workerLock_;
  std::condition_variable workerWake_;
  bool stop_ = true;  // under workerLock_
  bool terminate_ = false;  // under workerLock_
  std::unique_ptr<MethodArg_6> search_;
  std::deque<QvUPnPPortMapping_AsyncMethod> jobs_;
  std::deque<MethodArg_4> status_, nat_, external_, list_;
  std::deque<MethodArg_5> adds_, deletes_;
  std::deque<MethodArg_2> deleteAll_;
};
