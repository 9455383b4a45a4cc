#include "tv-app/remote/portmap/internet_gateway_access.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr long kInvalidArgs = 402;
constexpr long kArrayIndexInvalid = 713;

// The out-arguments of one port-mapping entry, in the order of PortMappingInfo.
const char* const kEntryNames[] = {"NewRemoteHost",     "NewExternalPort",   "NewProtocol",
                                   "NewInternalPort",   "NewInternalClient", "NewEnabled",
                                   "NewPortMappingDescription", "NewLeaseDuration"};

QvUPnPArguments entry_out() {
  QvUPnPArguments out;
  for (const char* n : kEntryNames) out.emplace_back(n, "");
  return out;
}

PortMappingInfo entry_of(const QvUPnPArguments& out) {
  PortMappingInfo m;
  std::string* fields[] = {&m.remoteHost,     &m.externalPort, &m.protocol,    &m.internalPort,
                           &m.internalClient, &m.enabled,      &m.description, &m.leaseDuration};
  for (size_t i = 0; i < 8 && i < out.size(); ++i) *fields[i] = out[i].second;
  return m;
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool InternetGatewayAccess::IsWanIpService(const std::string& id) { return starts_with(id, kWanIpPrefix); }
bool InternetGatewayAccess::IsWanPppService(const std::string& id) { return starts_with(id, kWanPppPrefix); }

InternetGatewayAccess::~InternetGatewayAccess() {
  {
    CQvScopedLock s(stateLock_);
    running_ = false;
    stop_ = true;
  }
  std::vector<std::shared_ptr<IQvUPnPDevice>> devices;
  {
    CQvScopedLock l(apiLock_);
    devices = devices_;
  }
  for (const auto& d : devices) {
    std::vector<IQvUPnPService*> services;
    d->GetServiceList(services);
    for (IQvUPnPService* s : services) s->RemoveCallback(this);
  }
  {
    CQvScopedLock l(apiLock_);
    if (finder_ && currentSearch_ >= 0) finder_->CancelAsyncFind(currentSearch_);
    currentSearch_ = -1;
  }
  {
    std::unique_lock<std::mutex> g(markLock_);
    markDone_.wait(g, [this] {
      return std::all_of(std::begin(inProgress_), std::end(inProgress_), [](int n) { return n == 0; });
    });
  }
  searchRecord_ = -1;
  StopWorkers();
  CQvScopedLock l(apiLock_);
  services_.clear();
  devices_.clear();
  finder_ = nullptr;
  owner_ = nullptr;
}

void InternetGatewayAccess::StopWorkers() {
  for (Worker& w : workers_) {
    std::lock_guard<std::mutex> g(w.lock);
    w.wake.notify_all();
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void InternetGatewayAccess::Mark(int which, int delta) {
  std::lock_guard<std::mutex> g(markLock_);
  inProgress_[which] += delta;
  if (delta < 0 && inProgress_[which] == 0) markDone_.notify_all();
}

long InternetGatewayAccess::Initialize(QvLibUPnP* finder, IQvUPnPSearchDeviceCallback* owner) {
  CQvScopedLock l(apiLock_);
  if (!finder) return kQvPortMapNoFinder;
  if (initialised_) return kQvPortMapWrongState;
  finder_ = finder;
  owner_ = owner;
  {
    CQvScopedLock s(stateLock_);
    running_ = true;
    stop_ = false;
    rolesTaken_ = 0;
  }
  initialised_ = true;
  try {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { AsyncRoutine(); });
  } catch (...) {
    {
      CQvScopedLock s(stateLock_);
      running_ = false;
      stop_ = true;
    }
    StopWorkers();
    initialised_ = false;
    return kQvPortMapWrongState;
  }
  return 0;
}

long InternetGatewayAccess::AsyncRoutine() {
  int role = 0;
  {
    CQvScopedLock s(stateLock_);
    if (stop_ || rolesTaken_ >= 3) return 0;
    role = rolesTaken_++;
  }
  while (TakeEvent(static_cast<CallbackType>(role))) {
  }
  return 0;
}

bool InternetGatewayAccess::TakeEvent(CallbackType role) {
  Worker& w = workers_[role];
  auto empty = [&] {
    switch (role) {
      case kDeviceAdded: return added_.empty();
      case kDeviceRemoved: return removed_.empty();
      default: return complete_.empty();
    }
  };
  {
    // The emptiness test and the wait under the worker's lock, under which producers signal:
    // no event waits for a later one.
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
      {
        CQvScopedLock s(stateLock_);
        if (!running_ || stop_) return false;
        if (!empty()) break;
      }
      w.wake.wait(g);
    }
  }
  std::shared_ptr<IQvUPnPDevice> device;
  long searchId = -1;
  std::string udn;
  {
    CQvScopedLock s(stateLock_);
    if (!running_ || stop_) return false;
    switch (role) {
      case kDeviceAdded:
        searchId = added_.front().first;
        device = std::move(added_.front().second);
        added_.pop_front();
        break;
      case kDeviceRemoved:
        searchId = removed_.front().first;
        udn = std::move(removed_.front().second);
        removed_.pop_front();
        break;
      default:
        searchId = complete_.front();
        complete_.pop_front();
        break;
    }
  }
  switch (role) {
    case kDeviceAdded: HandleAdded(std::move(device)); break;
    case kDeviceRemoved: HandleRemoved(searchId, udn); break;
    default: HandleComplete(searchId); break;
  }
  return true;
}

long InternetGatewayAccess::Queue(CallbackType type, const std::function<void()>& push) {
  try {
    CQvScopedLock s(stateLock_);
    push();
  } catch (const std::bad_alloc&) {
    return 0;  // an event that cannot be queued is not handled
  }
  Worker& w = workers_[type];
  std::lock_guard<std::mutex> g(w.lock);
  w.wake.notify_one();
  return 0;
}

long InternetGatewayAccess::DeviceAdded(long searchId, IQvUPnPDevice* device) {
  if (!device) return 0;
  Mark(kDeviceAdded, 1);
  std::shared_ptr<IQvUPnPDevice> held = device->Share();
  Queue(kDeviceAdded, [&] { added_.emplace_back(searchId, std::move(held)); });
  Mark(kDeviceAdded, -1);
  return 0;
}

long InternetGatewayAccess::DeviceRemoved(long searchId, const std::string& udn) {
  Mark(kDeviceRemoved, 1);
  Queue(kDeviceRemoved, [&] { removed_.emplace_back(searchId, udn); });
  Mark(kDeviceRemoved, -1);
  return 0;
}

long InternetGatewayAccess::SearchComplete(long searchId) {
  Mark(kSearchComplete, 1);
  Queue(kSearchComplete, [&] { complete_.push_back(searchId); });
  Mark(kSearchComplete, -1);
  return 0;
}

void InternetGatewayAccess::HandleAdded(std::shared_ptr<IQvUPnPDevice> device) {
  std::vector<IQvUPnPService*> services;
  device->GetServiceList(services);
  try {
    CQvScopedLock l(apiLock_);
    devices_.push_back(device);
    for (IQvUPnPService* s : services)
      if (IsWanService(s->serviceId)) services_.push_back({{device->UDN, s, device}, 0});
  } catch (const std::bad_alloc&) {
    return;
  }
  for (IQvUPnPService* s : services) {
    if (owner_) owner_->AddDeviceCallback(device->UDN, s->serviceId);
    s->AddCallback(this);
  }
}

void InternetGatewayAccess::HandleRemoved(long searchId, const std::string& udn) {
  {
    CQvScopedLock l(apiLock_);
    if (searchId != currentSearch_) return;
  }
  if (owner_) owner_->DeviceRemovedCallback(udn);
  std::vector<std::shared_ptr<IQvUPnPDevice>> gone;
  {
    CQvScopedLock l(apiLock_);
    for (auto it = devices_.begin(); it != devices_.end();) {
      if ((*it)->UDN == udn) {
        gone.push_back(*it);
        it = devices_.erase(it);
      } else {
        ++it;
      }
    }
    services_.erase(std::remove_if(services_.begin(), services_.end(),
                                   [&](const auto& e) { return e.first.udn == udn; }),
                    services_.end());
  }
  // The records go when the last share does, here unless the finder keeps them.
  for (const auto& d : gone) {
    std::vector<IQvUPnPService*> services;
    d->GetServiceList(services);
    for (IQvUPnPService* s : services) s->RemoveCallback(this);
  }
}

void InternetGatewayAccess::HandleComplete(long searchId) {
  {
    CQvScopedLock l(apiLock_);
    if (searchId != currentSearch_) return;
  }
  if (owner_) owner_->SearchCompleteCallback();
}

long InternetGatewayAccess::StartAsyncFind(const std::vector<std::string>* addresses,
                                           const std::vector<std::string>* descriptions) {
  CQvScopedLock l(apiLock_);
  if (!initialised_) return kQvPortMapWrongState;
  if (currentSearch_ != -1) return kQvPortMapSearching;
  try {
    if (descriptions && !descriptions->empty()) descriptions_ = *descriptions;
    if (searchRecord_ < 0) {
      std::vector<std::string> list = addresses ? *addresses : std::vector<std::string>();
      long id = -1;
      const long rc = finder_->CreateAsyncFind(kSearchTypeURI, 0, this, list, &id, kDeviceLimit,
                                               kSearchSeconds);
      if (rc != 0) return rc;
      searchRecord_ = id;
    }
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
  currentSearch_ = searchRecord_;
  return finder_->StartAsyncFind(currentSearch_);
}

long InternetGatewayAccess::StopAsyncFind() {
  CQvScopedLock l(apiLock_);
  if (!initialised_ || currentSearch_ == -1) return kQvPortMapWrongState;
  const long rc = finder_->CancelAsyncFind(currentSearch_);
  if (rc != 0) return rc;
  currentSearch_ = -1;
  descriptions_.clear();
  CQvScopedLock s(stateLock_);
  running_ = false;
  return 0;
}

long InternetGatewayAccess::GetDeviceInfo(std::vector<QvUPnPDeviceInfo>* out) {
  if (!out) return kQvPortMapInvalid;
  CQvScopedLock l(apiLock_);
  if (!initialised_) return kQvPortMapWrongState;
  out->clear();
  try {
    for (const auto& d : devices_) {
      QvUPnPDeviceInfo info{d->deviceType, d->UDN, d->friendlyName, {}};
      std::vector<IQvUPnPService*> services;
      d->GetServiceList(services);
      for (IQvUPnPService* s : services) info.serviceIds.push_back(s->serviceId);
      out->push_back(std::move(info));
    }
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
  return 0;
}

long InternetGatewayAccess::GetUDN(const std::string& serviceId, std::vector<std::string>* udns) {
  if (serviceId.empty() || !udns) return kQvPortMapInvalid;
  CQvScopedLock l(apiLock_);
  if (!initialised_) return kQvPortMapWrongState;
  udns->clear();
  for (const auto& d : devices_) {
    std::vector<IQvUPnPService*> services;
    d->GetServiceList(services);
    for (IQvUPnPService* s : services)
      if (s->serviceId == serviceId) {
        udns->push_back(d->UDN);
        break;
      }
  }
  return 0;
}

long InternetGatewayAccess::Invoke(const Target& target, const std::string& action,
                                   QvUPnPArguments& in, QvUPnPArguments& out) {
  QvUPnPArguments ignored;
  return target.service->InvokeAction(action, in, out, ignored);
}

long InternetGatewayAccess::FindTarget(const std::string& udn, const std::string& serviceId,
                                       const std::string& action, Target* target) {
  CQvScopedLock l(apiLock_);
  if (!initialised_) return kQvPortMapWrongState;
  if (udn.empty() || serviceId.empty() || action.empty()) return kQvPortMapInvalid;
  if (devices_.empty()) return kQvPortMapInternal;
  for (const auto& d : devices_) {
    if (d->UDN != udn) continue;
    std::vector<IQvUPnPService*> services;
    d->GetServiceList(services);
    for (IQvUPnPService* s : services)
      if (s->serviceId == serviceId) {
        *target = {d, s};
        return 0;
      }
    break;  // the first device of that UDN
  }
  return kQvPortMapInvalid;
}

long InternetGatewayAccess::InvokeAction(const std::string& udn, const std::string& serviceId,
                                         const std::string& action, QvUPnPArguments& in,
                                         QvUPnPArguments& out) {
  Target target;
  if (const long rc = FindTarget(udn, serviceId, action, &target)) return rc;
  // No lock during the SOAP exchange; the share keeps the service alive.
  return Invoke(target, action, in, out);
}

long InternetGatewayAccess::GetStatusInfo(const std::string& udn, const std::string& serviceId,
                                          std::string* status, std::string* lastError,
                                          std::string* uptime) {
  if (udn.empty() || serviceId.empty() || !status || !lastError || !uptime) return kQvPortMapInvalid;
  QvUPnPArguments in;
  QvUPnPArguments out{{"NewConnectionStatus", ""}, {"NewLastConnectionError", ""}, {"NewUptime", ""}};
  const long rc = InvokeAction(udn, serviceId, "GetStatusInfo", in, out);
  if (rc != 0) return rc;
  *status = out[0].second;
  *lastError = out[1].second;
  *uptime = out[2].second;
  return 0;
}

long InternetGatewayAccess::GetNATRSIPStatus(const std::string& udn, const std::string& serviceId,
                                             std::string* rsipAvailable, std::string* natEnabled) {
  if (udn.empty() || serviceId.empty() || !rsipAvailable || !natEnabled) return kQvPortMapInvalid;
  QvUPnPArguments in;
  QvUPnPArguments out{{"NewRSIPAvailable", ""}, {"NewNATEnabled", ""}};
  const long rc = InvokeAction(udn, serviceId, "GetNATRSIPStatus", in, out);
  if (rc != 0) return rc;
  *rsipAvailable = out[0].second;
  *natEnabled = out[1].second;
  return 0;
}

long InternetGatewayAccess::GetExternalIPAddress(const std::string& udn, const std::string& serviceId,
                                                 std::string* address) {
  if (udn.empty() || serviceId.empty() || !address) return kQvPortMapInvalid;
  QvUPnPArguments in;
  QvUPnPArguments out{{"NewExternalIPAddress", ""}};
  const long rc = InvokeAction(udn, serviceId, "GetExternalIPAddress", in, out);
  if (rc != 0) return rc;
  *address = out[0].second;
  return 0;
}

long InternetGatewayAccess::GetGenericPortMappingEntry(const std::string& udn,
                                                       const std::string& serviceId,
                                                       std::vector<PortMappingInfo>* entries) {
  if (udn.empty() || serviceId.empty() || !entries) return kQvPortMapInvalid;
  Target target;
  if (const long rc = FindTarget(udn, serviceId, "GetGenericPortMappingEntry", &target)) return rc;
  return ReadTable(target, entries);
}

long InternetGatewayAccess::DeletePortMapping(const std::string& udn, const std::string& serviceId,
                                              const std::string& remoteHost,
                                              const std::string& externalPort,
                                              const std::string& protocol) {
  if (udn.empty() || serviceId.empty() || externalPort.empty() || protocol.empty())
    return kQvPortMapInvalid;
  QvUPnPArguments in{{"NewRemoteHost", remoteHost}, {"NewExternalPort", externalPort},
                     {"NewProtocol", protocol}};
  QvUPnPArguments out;
  return InvokeAction(udn, serviceId, "DeletePortMapping", in, out);
}

long InternetGatewayAccess::AddPortMapping(const std::string& udn, const std::string& serviceId,
                                           const PortMappingInfo& m) {
  if (udn.empty() || serviceId.empty() || m.externalPort.empty() || m.protocol.empty() ||
      m.internalPort.empty() || m.internalClient.empty() || m.enabled.empty() ||
      m.description.empty() || m.leaseDuration.empty())
    return kQvPortMapInvalid;
  QvUPnPArguments in{{"NewRemoteHost", m.remoteHost},
                     {"NewExternalPort", m.externalPort},
                     {"NewProtocol", m.protocol},
                     {"NewInternalPort", m.internalPort},
                     {"NewInternalClient", m.internalClient},
                     {"NewEnabled", m.enabled},
                     {"NewPortMappingDescription", m.description},
                     {"NewLeaseDuration", m.leaseDuration}};
  QvUPnPArguments out;
  return InvokeAction(udn, serviceId, "AddPortMapping", in, out);
}

long InternetGatewayAccess::ReadTable(const Target& target, std::vector<PortMappingInfo>* entries) {
  for (int index = 0; index < kMaxTableEntries; ++index) {
    QvUPnPArguments in{{"NewPortMappingIndex", std::to_string(index)}};
    QvUPnPArguments out = entry_out();
    const long rc = Invoke(target, "GetGenericPortMappingEntry", in, out);
    if (rc == kInvalidArgs || rc == kArrayIndexInvalid) return 0;
    if (rc != 0) return rc;
    entries->push_back(entry_of(out));
  }
  return 0;  // a table that never ends is taken as ending here
}

bool InternetGatewayAccess::IsDescription_locked(const std::string& description) const {
  return std::find(descriptions_.begin(), descriptions_.end(), description) != descriptions_.end();
}

long InternetGatewayAccess::DeletePortMapping(IQvUPnPDevice* device) {
  if (!device) return kQvPortMapInvalid;
  std::vector<IQvUPnPService*> services;
  device->GetServiceList(services);
  const std::shared_ptr<IQvUPnPDevice> held = device->Share();
  long rc = 0;
  for (IQvUPnPService* s : services) {
    if (!IsWanService(s->serviceId)) continue;
    const Target target{held, s};
    std::vector<PortMappingInfo> table;
    const long read = ReadTable(target, &table);
    if (read != 0) return read;
    std::vector<PortMappingInfo> ours;
    {
      CQvScopedLock l(apiLock_);
      for (const PortMappingInfo& e : table)
        if (IsDescription_locked(e.description)) ours.push_back(e);
    }
    for (const PortMappingInfo& e : ours) {
      QvUPnPArguments in{{"NewRemoteHost", e.remoteHost}, {"NewExternalPort", e.externalPort},
                         {"NewProtocol", e.protocol}};
      QvUPnPArguments out;
      rc = Invoke(target, "DeletePortMapping", in, out);
      if (rc != 0) return rc;
    }
  }
  return rc;
}

long InternetGatewayAccess::OneCheckAndDeletePortMapping(const std::vector<AddPortMappingInfo>& added,
                                                         bool& finished) {
  finished = false;
  Target target;
  int index = 0;
  auto entry_of_service = [this](IQvUPnPService* s) -> std::pair<PortMappingServiceUDNInfo, int>* {
    for (auto& e : services_)
      if (e.first.service == s) return &e;
    return nullptr;
  };
  {
    CQvScopedLock l(apiLock_);
    if (descriptions_.empty()) {
      finished = true;
      return 0;
    }
    std::pair<PortMappingServiceUDNInfo, int>* next = nullptr;
    for (auto& e : services_)
      if (e.second != -1) {
        next = &e;
        break;
      }
    if (!next) {
      finished = true;
      return 0;
    }
    if (next->second >= kMaxTableEntries) {  // a table that never ends: that service is done
      next->second = -1;
      return 0;
    }
    index = next->second;
    next->second = index + 1;
    target = {next->first.device, next->first.service};
  }
  QvUPnPArguments in{{"NewPortMappingIndex", std::to_string(index)}};
  QvUPnPArguments out = entry_out();
  long rc = Invoke(target, "GetGenericPortMappingEntry", in, out);
  if (rc != 0) {
    CQvScopedLock l(apiLock_);
    if (auto* e = entry_of_service(target.service)) e->second = -1;
    return rc == kInvalidArgs || rc == kArrayIndexInvalid ? 0 : rc;
  }
  const PortMappingInfo entry = entry_of(out);
  for (const AddPortMappingInfo& a : added) {
    const PortMappingInfo& m = a.mapping;
    if (m.remoteHost == entry.remoteHost && m.externalPort == entry.externalPort &&
        m.protocol == entry.protocol && m.internalPort == entry.internalPort &&
        m.internalClient == entry.internalClient)
      return 0;  // current: ours and still wanted
  }
  {
    CQvScopedLock l(apiLock_);
    if (!IsDescription_locked(entry.description)) return 0;  // someone else's
  }
  QvUPnPArguments del{{"NewRemoteHost", entry.remoteHost}, {"NewExternalPort", entry.externalPort},
                      {"NewProtocol", entry.protocol}};
  QvUPnPArguments none;
  rc = Invoke(target, "DeletePortMapping", del, none);
  CQvScopedLock l(apiLock_);
  if (auto* e = entry_of_service(target.service)) {
    // The table closes up: the same index is read again next time.
    if (rc == 0) e->second = e->second > 0 ? e->second - 1 : 0;
    else e->second = -1;
  }
  return rc;
}
