#include "tv-app/remote/portmap/port_mapping_service.h"

#include <chrono>
#include <new>

#include "tv-app/remote/portmap/port_mapping_records.h"

namespace {

// A service record over two texts, valid while they are.
struct ServiceRecord {
  QvUPnPPortMapping_ServiceInfo info{};
  ServiceRecord(const std::string& udn, const std::string* serviceId) {
    info.UDN = const_cast<char*>(udn.c_str());
    info.UDNSize = static_cast<int32_t>(udn.size() + 1);
    info.ServiceID = serviceId ? const_cast<char*>(serviceId->c_str()) : nullptr;
    info.ServiceIDSize = serviceId ? static_cast<int32_t>(serviceId->size() + 1) : 1;
  }
};

}  // namespace

QvUPnPPortMapping::~QvUPnPPortMapping() {
  StopSearch();
  StopWorker();
  if (initialised_ && deleteAtClose_) DeletePortMapping();
  gateway_.reset();
  CQvScopedLock l(apiLock_);
  search_.reset();
  jobs_.clear();
  added_.clear();
}

long QvUPnPPortMapping::InitializeforAsync(QvLibUPnP* finder, bool deleteAtClose) {
  CQvScopedLock l(apiLock_);
  if (!finder) return kQvPortMapNoFinder;
  if (initialised_) return kQvPortMapWrongState;
  try {
    gateway_ = std::make_unique<InternetGatewayAccess>();
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
  if (gateway_->Initialize(finder, this) != 0) return kQvPortMapWrongState;
  if (KickAsyncRoutine() != 0) return kQvPortMapWrongState;
  deleteAtClose_ = deleteAtClose;
  initialised_ = true;
  return 0;
}

long QvUPnPPortMapping::KickAsyncRoutine() {
  if (thread_.joinable()) return kQvPortMapInvalid;
  try {
    thread_ = std::thread([this] { AsyncRoutine(); });
  } catch (...) {
    return kQvPortMapInvalid;
  }
  return 0;
}

long QvUPnPPortMapping::AsyncRoutineSendSignal() {
  std::lock_guard<std::mutex> g(workerLock_);
  workerWake_.notify_all();
  return 0;
}

void QvUPnPPortMapping::StopWorker() {
  {
    std::lock_guard<std::mutex> g(workerLock_);
    terminate_ = true;
    stop_ = true;
    workerWake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

// ---- requests -------------------------------------------------------------------------------

long QvUPnPPortMapping::StartSearch(const std::vector<std::string>& addresses,
                                    const std::vector<std::string>& descriptions) {
  {
    CQvScopedLock l(apiLock_);
    if (!initialised_) return kQvPortMapWrongState;
    if (searchRunning_) return kQvPortMapSearching;
    searchRunning_ = true;
  }
  const long rc = gateway_->StartAsyncFind(&addresses, &descriptions);
  if (rc != 0) {
    CQvScopedLock l(apiLock_);
    searchRunning_ = false;
  }
  return rc;
}

long QvUPnPPortMapping::StopSearch() {
  {
    CQvScopedLock l(apiLock_);
    if (!initialised_) return kQvPortMapWrongState;
    if (!searchRunning_) return 0;
  }
  const long rc = gateway_->StopAsyncFind();
  if (rc == 0) {
    CQvScopedLock l(apiLock_);
    searchRunning_ = false;
    search_.reset();
  }
  return rc;
}

long QvUPnPPortMapping::GetPortMappingService(std::vector<PortMappingService>* services) {
  {
    CQvScopedLock l(apiLock_);
    if (!initialised_) return kQvPortMapWrongState;
  }
  if (!services) return kQvPortMapInvalid;
  std::vector<QvUPnPDeviceInfo> devices;
  const long rc = gateway_->GetDeviceInfo(&devices);
  if (rc != 0) return rc;
  try {
    for (bool ip : {true, false})
      for (const QvUPnPDeviceInfo& d : devices)
        for (const std::string& id : d.serviceIds)
          if (ip ? InternetGatewayAccess::IsWanIpService(id) : InternetGatewayAccess::IsWanPppService(id))
            services->push_back({d.udn, id});
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
  return 0;
}

#define QV_REQUIRE_INITIALISED()                        \
  do {                                                  \
    CQvScopedLock l_(apiLock_);                         \
    if (!initialised_) return kQvPortMapWrongState;     \
  } while (0)

long QvUPnPPortMapping::GetStatusInfo(const std::string& udn, const std::string& serviceId,
                                      std::string* status, std::string* lastError,
                                      std::string* uptime) {
  if (!status || !lastError || !uptime || udn.empty() || serviceId.empty()) return kQvPortMapInvalid;
  QV_REQUIRE_INITIALISED();
  return gateway_->GetStatusInfo(udn, serviceId, status, lastError, uptime);
}

long QvUPnPPortMapping::GetNATRSIPStatus(const std::string& udn, const std::string& serviceId,
                                         std::string* rsipAvailable, std::string* natEnabled) {
  if (!rsipAvailable || !natEnabled || udn.empty() || serviceId.empty()) return kQvPortMapInvalid;
  QV_REQUIRE_INITIALISED();
  return gateway_->GetNATRSIPStatus(udn, serviceId, rsipAvailable, natEnabled);
}

long QvUPnPPortMapping::GetExternalIPAddress(const std::string& udn, const std::string& serviceId,
                                             std::string* address) {
  if (!address || udn.empty() || serviceId.empty()) return kQvPortMapInvalid;
  QV_REQUIRE_INITIALISED();
  return gateway_->GetExternalIPAddress(udn, serviceId, address);
}

long QvUPnPPortMapping::GetPortMappingList(const std::string& udn, const std::string& serviceId,
                                           std::vector<PortMappingInfo>* entries) {
  if (!entries || udn.empty() || serviceId.empty()) return kQvPortMapInvalid;
  QV_REQUIRE_INITIALISED();
  return gateway_->GetGenericPortMappingEntry(udn, serviceId, entries);
}

long QvUPnPPortMapping::AddPortMapping(const std::string& udn, const std::string& serviceId,
                                       const PortMappingInfo& m) {
  if (udn.empty() || serviceId.empty() || m.externalPort.empty() || m.protocol.empty() ||
      m.internalPort.empty() || m.internalClient.empty() || m.enabled.empty() ||
      m.description.empty() || m.leaseDuration.empty())
    return kQvPortMapInvalid;
  QV_REQUIRE_INITIALISED();
  const long rc = gateway_->AddPortMapping(udn, serviceId, m);
  if (rc != 0) return rc;
  for (const AddPortMappingInfo& a : added_) {
    const PortMappingInfo& o = a.mapping;
    if (a.udn == udn && a.serviceId == serviceId && o.remoteHost == m.remoteHost &&
        o.externalPort == m.externalPort && o.protocol == m.protocol &&
        o.internalPort == m.internalPort && o.internalClient == m.internalClient &&
        o.enabled == m.enabled && o.description == m.description)
      return 0;  // listed already (the lease is not compared)
  }
  try {
    added_.push_back({udn, serviceId, m});
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
  return 0;
}

long QvUPnPPortMapping::DeletePortMapping(const std::string& udn, const std::string& serviceId,
                                          const std::string& remoteHost,
                                          const std::string& externalPort,
                                          const std::string& protocol) {
  if (udn.empty() || serviceId.empty() || externalPort.empty() || protocol.empty())
    return kQvPortMapInvalid;
  QV_REQUIRE_INITIALISED();
  const long rc = gateway_->DeletePortMapping(udn, serviceId, remoteHost, externalPort, protocol);
  constexpr long kNoSuchEntryInArray = 714;
  if (rc != 0 && rc != kNoSuchEntryInArray) return rc;
  // Gone from the router (or never there): no longer ours to keep or to delete at close.
  for (auto it = added_.begin(); it != added_.end();) {
    const PortMappingInfo& m = it->mapping;
    const bool same = it->udn == udn && it->serviceId == serviceId && m.protocol == protocol &&
                      m.externalPort == externalPort &&
                      (remoteHost.empty() || m.remoteHost == remoteHost);
    it = same ? added_.erase(it) : std::next(it);
  }
  return 0;
}

long QvUPnPPortMapping::DeletePortMapping() {
  if (!gateway_) return 0;
  for (const AddPortMappingInfo& a : added_)
    gateway_->DeletePortMapping(a.udn, a.serviceId, a.mapping.remoteHost, a.mapping.externalPort,
                                a.mapping.protocol);
  return 0;
}

// ---- the owner's callbacks -------------------------------------------------------------------

void QvUPnPPortMapping::SearchCompleteCallback() {
  QvUPnPPortMapping_SearchCompleteCallback callback = nullptr;
  void* user = nullptr;
  {
    CQvScopedLock l(apiLock_);
    if (search_ && search_->searchComplete && searchRunning_) {
      callback = search_->searchComplete;
      user = search_->user;
    }
  }
  if (callback) callback(0, user);
  CQvScopedLock l(apiLock_);
  searchRunning_ = false;
  search_.reset();
}

void QvUPnPPortMapping::AddDeviceCallback(const std::string& udn, const std::string& serviceId) {
  QvUPnPPortMapping_DeviceCallback callback = nullptr;
  void* user = nullptr;
  {
    CQvScopedLock l(apiLock_);
    if (search_ && search_->deviceAdded && InternetGatewayAccess::IsWanService(serviceId) &&
        searchRunning_) {
      callback = search_->deviceAdded;
      user = search_->user;
    }
  }
  if (callback) {
    ServiceRecord record(udn, &serviceId);
    callback(0, &record.info, user);
  }
  AsyncRoutineSendSignal();  // the idle sweep takes up the new services
}

void QvUPnPPortMapping::DeviceRemovedCallback(const std::string& udn) {
  QvUPnPPortMapping_DeviceCallback callback = nullptr;
  void* user = nullptr;
  {
    CQvScopedLock l(apiLock_);
    if (search_ && search_->deviceRemoved && searchRunning_) {
      callback = search_->deviceRemoved;
      user = search_->user;
    }
  }
  if (callback) {
    ServiceRecord record(udn, nullptr);
    callback(0, &record.info, user);
  }
}

// ---- queueing ----------------------------------------------------------------------------------

long QvUPnPPortMapping::Enqueue(QvUPnPPortMapping_AsyncMethod code,
                                const std::function<long()>& push) {
  {
    CQvScopedLock l(apiLock_);
    if (!initialised_) return kQvPortMapWrongState;
    try {
      if (const long refused = push()) return refused;
      jobs_.push_back(code);
    } catch (const std::bad_alloc&) {
      return kQvPortMapNoMemory;
    }
  }
  return AsyncRoutineSendSignal();
}

long QvUPnPPortMapping::AsyncStartSearch(const std::vector<std::string>* addresses,
                                         const std::vector<std::string>* descriptions,
                                         QvUPnPPortMapping_SearchCompleteCallback searchComplete,
                                         QvUPnPPortMapping_DeviceCallback deviceAdded,
                                         QvUPnPPortMapping_DeviceCallback deviceRemoved, void* user) {
  return Enqueue(kStartSearch, [&]() -> long {
    if (search_) return kQvPortMapSearching;
    auto record = std::make_unique<MethodArg_6>();
    if (addresses) record->addresses = *addresses;
    if (descriptions) record->descriptions = *descriptions;
    record->searchComplete = searchComplete;
    record->deviceAdded = deviceAdded;
    record->deviceRemoved = deviceRemoved;
    record->user = user;
    search_ = std::move(record);
    return 0;
  });
}

long QvUPnPPortMapping::AsyncGetStatusInfo(const std::string& udn, const std::string& serviceId,
                                           QvUPnPPortMapping_ConnectionStatusCallback callback,
                                           void* user) {
  return Enqueue(kStatusInfo, [&]() -> long {
    status_.push_back({udn, serviceId, reinterpret_cast<void*>(callback), user});
    return 0;
  });
}

long QvUPnPPortMapping::AsyncGetNATRSIPStatus(const std::string& udn, const std::string& serviceId,
                                              QvUPnPPortMapping_NATCallback callback, void* user) {
  return Enqueue(kNATRSIPStatus, [&]() -> long {
    nat_.push_back({udn, serviceId, reinterpret_cast<void*>(callback), user});
    return 0;
  });
}

long QvUPnPPortMapping::AsyncGetExternalIPAddress(const std::string& udn,
                                                  const std::string& serviceId,
                                                  QvUPnPPortMapping_ExternalIPCallback callback,
                                                  void* user) {
  return Enqueue(kExternalIPAddress, [&]() -> long {
    external_.push_back({udn, serviceId, reinterpret_cast<void*>(callback), user});
    return 0;
  });
}

long QvUPnPPortMapping::AsyncGetPortMappingList(const std::string& udn, const std::string& serviceId,
                                                QvUPnPPortMapping_PortMappingListCallback callback,
                                                void* user) {
  return Enqueue(kPortMappingList, [&]() -> long {
    list_.push_back({udn, serviceId, reinterpret_cast<void*>(callback), user});
    return 0;
  });
}

long QvUPnPPortMapping::AsyncAddPortMapping(const std::string& udn, const std::string& serviceId,
                                            const PortMappingInfo& mapping,
                                            QvUPnPPortMapping_PortMappingAddedCallback callback,
                                            void* user) {
  return Enqueue(kAddPortMapping, [&]() -> long {
    adds_.push_back({udn, serviceId, mapping, reinterpret_cast<void*>(callback), user});
    return 0;
  });
}

long QvUPnPPortMapping::AsyncDeletePortMapping(const std::string& udn, const std::string& serviceId,
                                               const std::string& remoteHost,
                                               const std::string& externalPort,
                                               const std::string& protocol,
                                               QvUPnPPortMapping_PortMappingDeletedCallback callback,
                                               void* user) {
  return Enqueue(kDeletePortMapping, [&]() -> long {
    MethodArg_5 record{udn, serviceId, {}, reinterpret_cast<void*>(callback), user};
    record.mapping.remoteHost = remoteHost;
    record.mapping.externalPort = externalPort;
    record.mapping.protocol = protocol;
    deletes_.push_back(std::move(record));
    return 0;
  });
}

long QvUPnPPortMapping::AsyncDeletePortMapping(
    QvUPnPPortMapping_AddedPortMappingsDeletedCallback callback, void* user) {
  return Enqueue(kDeleteAddedPortMappings, [&]() -> long {
    deleteAll_.push_back({callback, user});
    return 0;
  });
}

// ---- the worker --------------------------------------------------------------------------------

bool QvUPnPPortMapping::JobQueued() {
  CQvScopedLock l(apiLock_);
  return !jobs_.empty();
}

bool QvUPnPPortMapping::Stopped() {
  std::lock_guard<std::mutex> g(workerLock_);
  return stop_ || terminate_;
}

bool QvUPnPPortMapping::SweepStep() {
  // Under the API lock: requests queued meanwhile wait for this one step.
  CQvScopedLock l(apiLock_);
  bool finished = true;
  gateway_->OneCheckAndDeletePortMapping(added_, finished);
  return finished;
}

long QvUPnPPortMapping::AsyncRoutine() {
  {
    std::lock_guard<std::mutex> g(workerLock_);
    if (terminate_) return 0;
    stop_ = false;
  }
  for (;;) {
    if (Stopped()) return 0;
    QvUPnPPortMapping_AsyncMethod code{};
    bool job = false;
    {
      CQvScopedLock l(apiLock_);
      if (!jobs_.empty()) {
        code = jobs_.front();
        jobs_.pop_front();
        job = true;
      }
    }
    if (job) {
      PerformJob(code);
      continue;
    }
    // Idle: one sweep step a second until the sweep has been through every service.
    for (;;) {
      std::unique_lock<std::mutex> g(workerLock_);
      if (terminate_ || stop_ || JobQueued()) break;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
      const std::cv_status woke = workerWake_.wait_until(g, deadline);
      if (woke != std::cv_status::timeout || stop_ || terminate_ || JobQueued()) continue;
      g.unlock();
      if (SweepStep()) break;
    }
    if (JobQueued()) continue;
    // Blocked: until a request, a newly found service or the end.
    std::unique_lock<std::mutex> g(workerLock_);
    if (terminate_ || stop_) return 0;
    if (!JobQueued()) workerWake_.wait(g);
    if (stop_ || terminate_) return 0;
  }
}

void QvUPnPPortMapping::PerformJob(QvUPnPPortMapping_AsyncMethod code) {
  using namespace port_mapping_records;
  switch (code) {
    case kStartSearch: {
      std::vector<std::string> addresses, descriptions;
      QvUPnPPortMapping_SearchCompleteCallback complete = nullptr;
      void* user = nullptr;
      {
        CQvScopedLock l(apiLock_);
        if (!search_) return;
        addresses = search_->addresses;
        descriptions = search_->descriptions;
        complete = search_->searchComplete;
        user = search_->user;
      }
      const long rc = StartSearch(addresses, descriptions);
      if (rc != 0 && complete) complete(rc, user);
      return;
    }
    case kStatusInfo:
    case kNATRSIPStatus:
    case kExternalIPAddress:
    case kPortMappingList: {
      MethodArg_4 job;
      {
        CQvScopedLock l(apiLock_);
        auto& queue = code == kStatusInfo ? status_ : code == kNATRSIPStatus ? nat_
                      : code == kExternalIPAddress ? external_ : list_;
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      ServiceRecord service(job.udn, &job.serviceId);
      if (code == kStatusInfo) {
        std::string status, error, uptime;
        long rc = initialised_ ? gateway_->GetStatusInfo(job.udn, job.serviceId, &status, &error, &uptime)
                               : kQvPortMapWrongState;
        const QvUPnPPortMapping_ConnectionStatus s = ConnectionStatusOf(rc, status);
        if (job.callback && !Stopped())
          reinterpret_cast<QvUPnPPortMapping_ConnectionStatusCallback>(job.callback)(rc, &service.info, s, job.user);
      } else if (code == kNATRSIPStatus) {
        std::string rsip, nat;
        long rc = initialised_ ? gateway_->GetNATRSIPStatus(job.udn, job.serviceId, &rsip, &nat)
                               : kQvPortMapWrongState;
        const QvUPnPPortMapping_NAT n = NatOf(rc, nat);
        if (job.callback && !Stopped())
          reinterpret_cast<QvUPnPPortMapping_NATCallback>(job.callback)(rc, &service.info, n, job.user);
      } else if (code == kExternalIPAddress) {
        std::string address;
        const long rc = GetExternalIPAddress(job.udn, job.serviceId, &address);
        if (rc != 0) address.clear();
        QvUPnPPortMapping_NAT_ExternalIP record{const_cast<char*>(address.c_str()),
                                                static_cast<int32_t>(address.size() + 1)};
        if (job.callback && !Stopped())
          reinterpret_cast<QvUPnPPortMapping_ExternalIPCallback>(job.callback)(rc, &service.info, &record, job.user);
      } else {
        std::vector<PortMappingInfo> entries;
        long rc = GetPortMappingList(job.udn, job.serviceId, &entries);
        QvUPnPPortMapping_PortInfo** array = nullptr;
        uint32_t count = 0;
        if (!ListedArray(entries, kMaxListedText, &array, &count)) rc = kQvPortMapNoMemory;
        if (job.callback && !Stopped())
          reinterpret_cast<QvUPnPPortMapping_PortMappingListCallback>(job.callback)(
              rc, &service.info, array, count, job.user);
        FreeArray(&array, count);
      }
      return;
    }
    case kAddPortMapping:
    case kDeletePortMapping: {
      MethodArg_5 job;
      {
        CQvScopedLock l(apiLock_);
        auto& queue = code == kAddPortMapping ? adds_ : deletes_;
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      ServiceRecord service(job.udn, &job.serviceId);
      const PortMappingInfo& m = job.mapping;
      if (code == kAddPortMapping) {
        const long rc = AddPortMapping(job.udn, job.serviceId, m);
        QvUPnPPortMapping_PortInfo request = RequestRecord(m);
        if (job.callback && !Stopped())
          reinterpret_cast<QvUPnPPortMapping_PortMappingAddedCallback>(job.callback)(rc, &service.info, &request, job.user);
      } else {
        const long rc = DeletePortMapping(job.udn, job.serviceId, m.remoteHost, m.externalPort, m.protocol);
        uint32_t port = 0;
        if (!ConvertStr2Num(m.externalPort, &port) || port > 65535) port = 0;
        if (job.callback && !Stopped())
          reinterpret_cast<QvUPnPPortMapping_PortMappingDeletedCallback>(job.callback)(
              rc, &service.info,
              m.remoteHost.empty() ? QvUPnPPortMapping_RemoteHost_None : QvUPnPPortMapping_RemoteHost_Given,
              m.remoteHost.c_str(), static_cast<uint16_t>(m.remoteHost.size() + 1),
              static_cast<uint16_t>(port),
              m.protocol == "TCP" ? QvUPnPPortMapping_Protocol_TCP : QvUPnPPortMapping_Protocol_UDP,
              job.user);
      }
      return;
    }
    case kDeleteAddedPortMappings: {
      MethodArg_2 job;
      {
        CQvScopedLock l(apiLock_);
        if (deleteAll_.empty()) return;
        job = deleteAll_.front();
        deleteAll_.pop_front();
      }
      DeletePortMapping();
      if (job.callback && !Stopped()) job.callback(0, job.user);
      return;
    }
  }
}
