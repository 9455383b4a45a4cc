#include "tv-app/network-tuner/dmc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>


#include <upnp/upnptools.h>

#include "tv-app/network-tuner/upnp_library.h"
#include "tv-app/network-tuner/xml_text.h"

namespace {

constexpr const char* kMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr const char* kDefaultModel = "NTX-C530";
constexpr int kSearchMx = 5;
constexpr size_t kMaxContentLength = 409600;
// Requested subscription durations: the tunnel's and the minimum the control point asks for.
constexpr int kTunnelSeconds = 1000;
constexpr int kMinimumSeconds = 65;
// Subscriptions are renewed this long before they expire.
constexpr int kRenewAheadSeconds = 60;
constexpr int kTickMs = 100;

uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The base URL of a description reached at location: the location's own host and port when it
// is on 127.0.0.1 (the remote tunnel rewrites the address), else the description's URLBase;
// without URLBase it stays as it was.
void base_url_of(const std::string& location, IXML_Document* doc, std::string& base) {
  static const std::string loopback = "http://127.0.0.1";
  const size_t at = location.find(loopback);
  if (at != std::string::npos) {
    std::string port;
    size_t p = at + loopback.size();
    if (p < location.size() && location[p] == ':') {
      const size_t end = location.find('/', p + 1);
      port = location.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    }
    base = "http://127.0.0.1:" + port + "/";
    return;
  }
  bool found = false;
  const std::string text = xml_text::first_text(doc, "URLBase", &found);
  if (found) base = text;
}

}  // namespace

ActionArguments readChangedVariables(IXML_Document* changed) {
  ActionArguments out;
  if (!changed) return out;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(changed, "e:property");
  IXML_Node* node = list ? ixmlNodeList_item(list, 0) : nullptr;
  for (; node; node = ixmlNode_getNextSibling(node)) {
    if (ixmlNode_getNodeType(node) != eELEMENT_NODE) continue;
    IXML_Node* child = ixmlNode_getFirstChild(node);
    while (child && ixmlNode_getNodeType(child) != eELEMENT_NODE)
      child = ixmlNode_getNextSibling(child);
    if (!child) continue;
    const char* name = ixmlNode_getNodeName(child);
    out.emplace_back(name ? name : "", xml_text::node_text(child));
  }
  if (list) ixmlNodeList_free(list);
  return out;
}

// ---- DevManager ------------------------------------------------------------------------------

DevManager::DevManager(Downloader download, Clock clock)
    : download_(download ? std::move(download)
                         : Downloader([](const char* url, IXML_Document** doc) {
                             return UpnpDownloadXmlDoc(url, doc);
                           })),
      clock_(clock ? std::move(clock) : Clock(monotonic_ms)) {
  run(kPriorityDefault);
}

DevManager::~DevManager() { term(); }

int DevManager::init() {
  if (isRunning()) return -1;
  {
    Lock l(lock_);
    canceled_ = false;
  }
  wake_.reset();
  return run(kPriorityDefault) ? 0 : -1;
}

void DevManager::term() {
  {
    Lock l(lock_);
    canceled_ = true;
  }
  wake_.set();
  terminate(0);
}

unsigned DevManager::task() {
  for (;;) {
    {
      Lock l(lock_);
      if (canceled_) break;
    }
    updateDevice();
    wake_.wait(kTickMs);
  }
  return 0;
}

bool DevManager::makeRoom() {
  if (table_.size() < kMaxEntries) return true;
  // Full: a rejected entry gives way; pending and accepted ones stay.
  for (auto it = table_.begin(); it != table_.end(); ++it)
    if (it->second.state == kRejected) {
      table_.erase(it);
      return true;
    }
  return false;
}

int DevManager::addDevice(const char* id, const char* location) {
  if (!id || !location) return -1;
  Lock l(lock_);
  if (table_.count(id)) return 0;
  if (!makeRoom()) return -1;
  Device entry;
  entry.location = location;
  table_.emplace(id, std::move(entry));
  return 0;
}

int DevManager::addDevice(const Device& device) {
  Lock l(lock_);
  if (table_.count(device.device.UDN)) return 0;
  if (!makeRoom()) return -1;
  table_.emplace(device.device.UDN, device);
  return 0;
}

int DevManager::removeDevice(const char* id) {
  if (!id) return -1;
  Lock l(lock_);
  table_.erase(id);
  return 0;
}

int DevManager::getDevice(const char* id, UpnpRoot& root) {
  if (!id) return -1;
  Lock l(lock_);
  auto it = table_.find(id);
  if (it == table_.end()) {
    for (it = table_.begin(); it != table_.end(); ++it)
      if (it->second.device.UDN == id) break;
  }
  if (it == table_.end()) return -1;
  root.device = it->second.device;
  root.baseURL = it->second.baseURL;
  return 0;
}

int DevManager::addValidModelName(const char* name) {
  if (!name) return -1;
  Lock l(lock_);
  for (const std::string& n : validNames_)
    if (n == name) return 0;
  validNames_.emplace_back(name);
  return 0;
}

bool DevManager::accepts(const std::string& modelName) const {
  if (validNames_.empty()) return modelName == kDefaultModel;
  for (const std::string& n : validNames_)
    if (n == modelName) return true;
  return false;
}

int DevManager::downloadDeviceXml(Device& entry) {
  IXML_Document* doc = nullptr;
  const int rc = download_(entry.location.c_str(), &doc);
  if (rc != 0) {
    if (doc) ixmlDocument_free(doc);
    return rc;
  }
  if (!doc) return -1;

  Lock l(lock_);  // the valid-name list
  base_url_of(entry.location, doc, entry.baseURL);
  UpnpDevice& d = entry.device;
  const std::pair<const char*, std::string*> fields[] = {
      {"deviceType", &d.deviceType},     {"friendlyName", &d.friendlyName},
      {"manufacturer", &d.manufacturer}, {"manufacturerURL", &d.manufacturerURL},
      {"modelName", &d.modelName},       {"modelNumber", &d.modelNumber},
      {"serialNumber", &d.serialNumber}, {"UDN", &d.UDN},
      {"dlna:X_DLNADOC", &d.dlnaDoc}};
  for (const auto& [tag, field] : fields) {
    bool found = false;
    std::string text = xml_text::first_text(doc, tag, &found);
    if (found) *field = std::move(text);
  }

  IXML_NodeList* lists = ixmlDocument_getElementsByTagName(doc, "serviceList");
  IXML_Node* serviceList = lists ? ixmlNodeList_item(lists, 0) : nullptr;
  for (IXML_Node* s = serviceList ? ixmlNode_getFirstChild(serviceList) : nullptr; s;
       s = ixmlNode_getNextSibling(s)) {
    if (ixmlNode_getNodeType(s) != eELEMENT_NODE) continue;
    UpnpService service;
    const std::pair<const char*, std::string*> parts[] = {
        {"serviceType", &service.serviceType}, {"serviceId", &service.serviceId},
        {"controlURL", &service.controlURL},   {"eventSubURL", &service.eventSubURL},
        {"SCPDURL", &service.SCPDURL}};
    for (IXML_Node* f = ixmlNode_getFirstChild(s); f; f = ixmlNode_getNextSibling(f)) {
      if (ixmlNode_getNodeType(f) != eELEMENT_NODE) continue;
      IXML_Node* value = ixmlNode_getFirstChild(f);
      if (!value) break;  // an element without content ends this service's fields
      const char* name = ixmlNode_getNodeName(f);
      for (const auto& [tag, field] : parts)
        if (name && strcmp(name, tag) == 0) *field = xml_text::node_text(f);
    }
    d.services.push_back(std::move(service));
  }
  if (lists) ixmlNodeList_free(lists);
  ixmlDocument_free(doc);
  entry.state = accepts(d.modelName) ? kAccepted : kRejected;
  return 0;
}

void DevManager::updateDevice() {
  Lock l(lock_);
  const uint64_t now = clock_();
  for (auto& [key, entry] : table_) {
    if (entry.state != kPending || entry.retryAtMs > now) continue;
    if (downloadDeviceXml(entry) != 0) {
      entry.backoffMs = entry.backoffMs ? std::min(entry.backoffMs * 2, kMaxBackoffMs)
                                        : kFirstBackoffMs;
      entry.retryAtMs = now + entry.backoffMs;
    } else {
      entry.backoffMs = 0;
      entry.retryAtMs = 0;
    }
    break;
  }
}

std::map<std::string, DevManager::Device> DevManager::copyTable() {
  Lock l(lock_);
  return table_;
}

// ---- Dmc -------------------------------------------------------------------------------------

Dmc::Dmc(DevManager::Downloader download, DevManager::Clock clock)
    : devices_(std::move(download), std::move(clock)), renewer_(*this) {
  signal(SIGPIPE, SIG_IGN);
  renewer_.run(CLThread::kPriorityDefault);
}

Dmc::~Dmc() {
  renewer_.requestStop();
  renewer_.terminate(0);
  term();
  devices_.term();
}

unsigned Dmc::Renewer::task() {
  while (!stop_) {
    owner_.renewDue();
    wake_.wait(kTickMs);
  }
  return 0;
}

bool Dmc::boundToLoopback() const {
  return binding_.address[0] == 127 && binding_.address[1] == 0 && binding_.address[2] == 0 &&
         binding_.address[3] == 1;
}

int Dmc::init(const PortInfo& port) {
  binding_ = port;
  char address[16];
  snprintf(address, sizeof address, "%u.%u.%u.%u", port.address[0], port.address[1],
           port.address[2], port.address[3]);
  int rc = upnp_library::init_on_free_port(address, port.port);
  if (rc == UPNP_E_INIT) {
    if (registered_) {
      UpnpUnRegisterClient(handle_);
      upnp_library::release_client();
    }
    registered_ = false;
    UpnpFinish();
    rc = upnp_library::init_on_free_port(address, port.port);
  }
  if (rc != UPNP_E_SUCCESS) return rc;
  // The process's one client registration (the router's port mapping then finds it held).
  if (!upnp_library::claim_client()) return UPNP_E_ALREADY_REGISTERED;
  rc = UpnpRegisterClient(&Dmc::callback, this, &handle_);
  if (rc != UPNP_E_SUCCESS) {
    upnp_library::release_client();
    return rc;
  }
  registered_ = true;
  UpnpSetMaxContentLength(kMaxContentLength);
  return 0;
}

int Dmc::term() {
  {
    Lock l(subscriptionLock_);
    renewals_.clear();
  }
  if (registered_) {
    UpnpUnRegisterClient(handle_);
    upnp_library::release_client();
  }
  registered_ = false;
  return UpnpFinish();
}

int Dmc::startSearch() {
  {
    Lock l(searchLock_);
    if (searching_) return 0;
    searching_ = true;
  }
  const int rc = UpnpSearchAsync(handle_, kSearchMx, kMediaServer, this);
  if (rc != UPNP_E_SUCCESS) setSearching(false);  // no time-out will come to repeat it
  return rc;
}

int Dmc::stopSearch() {
  setSearching(false);
  return 0;
}

bool Dmc::isSearching() {
  Lock l(searchLock_);
  return searching_;
}

void Dmc::setSearching(bool searching) {
  Lock l(searchLock_);
  searching_ = searching;
}

void Dmc::repeatSearch() {
  if (!isSearching()) return;
  setSearching(false);
  startSearch();
}

int Dmc::setDeviceLocaton(const char* id, const char* location) {
  return devices_.addDevice(id, location);
}

int Dmc::setDevice(const DevManager::Device& device) { return devices_.addDevice(device); }

int Dmc::callback(Upnp_EventType type, const void* event, void* cookie) {
  return static_cast<Dmc*>(cookie)->upnpCallback(type, event);
}

int Dmc::upnpCallback(Upnp_EventType type, const void* event) {
  switch (type) {
    case UPNP_DISCOVERY_ADVERTISEMENT_ALIVE:
    case UPNP_DISCOVERY_SEARCH_RESULT: {
      const auto* d = static_cast<const UpnpDiscovery*>(event);
      devices_.addDevice(UpnpDiscovery_get_DeviceID_cstr(d), UpnpDiscovery_get_Location_cstr(d));
      bool pending;
      {
        Lock l(subscriptionLock_);
        pending = resubscribePending_;
      }
      if (pending) subscribe();
      break;
    }
    case UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE:
      devices_.removeDevice(
          UpnpDiscovery_get_DeviceID_cstr(static_cast<const UpnpDiscovery*>(event)));
      break;
    case UPNP_DISCOVERY_SEARCH_TIMEOUT:
      repeatSearch();
      break;
    case UPNP_EVENT_RECEIVED: {
      const auto* e = static_cast<const UpnpEvent*>(event);
      receiveEvent(UpnpEvent_get_SID_cstr(e), UpnpEvent_get_ChangedVariables(e));
      break;
    }
    case UPNP_EVENT_AUTORENEWAL_FAILED:
    case UPNP_EVENT_SUBSCRIPTION_EXPIRED:
      expiredSubscription(
          UpnpEventSubscribe_get_SID_cstr(static_cast<const UpnpEventSubscribe*>(event)));
      break;
    default:
      break;
  }
  return 0;
}

void Dmc::receiveEvent(const char* sid, IXML_Document* changed) {
  if (!sid) return;
  std::string serviceId;
  IServiceEventObserver* observer = nullptr;
  {
    Lock l(subscriptionLock_);
    for (const UpnpService& s : chosen_.device.services)
      if (!s.SID.empty() && s.SID == sid) {
        serviceId = s.serviceId;
        break;
      }
    observer = observer_;
  }
  if (serviceId.empty() || !observer) return;
  for (const auto& [name, value] : readChangedVariables(changed))
    observer->changedStateVariable(serviceId.c_str(), name, value);
}

void Dmc::expiredSubscription(const char* sid) {
  if (!sid) return;
  Lock l(subscriptionLock_);
  for (UpnpService& s : chosen_.device.services) {
    if (s.SID.empty() || s.SID != sid) continue;
    renewals_.erase(s.SID);
    s.SID.clear();
    resubscribePending_ = true;
    if (observer_) observer_->registerResubscribe();
    return;
  }
}

int Dmc::subscribeService(const std::string& baseURL, UpnpService& service, int duration,
                          bool keep) {
  const std::string url = upnp_library::resolve(baseURL, service.eventSubURL);
  if (url.empty()) return UPNP_E_INVALID_URL;
  Upnp_SID sid{};
  int granted = duration;
  const int rc = UpnpSubscribe(handle_, url.c_str(), &granted, sid);
  if (rc != UPNP_E_SUCCESS || !keep) return rc;
  service.SID = sid;
  const int ahead = granted > kRenewAheadSeconds ? granted - kRenewAheadSeconds : granted / 2;
  renewals_[service.SID] = {monotonic_ms() + static_cast<uint64_t>(ahead) * 1000u, granted};
  return rc;
}

int Dmc::subscribe(IServiceEventObserver* observer, const char* udn, const char* serviceId) {
  Lock l(subscriptionLock_);
  observer_ = observer;
  UpnpRoot other;
  UpnpRoot* target = &chosen_;
  if (udn && chosen_.device.UDN != udn) {
    devices_.getDevice(udn, other);
    target = &other;
  }
  if (target->baseURL.empty()) return -1;
  const int duration = boundToLoopback() ? kTunnelSeconds : kMinimumSeconds;
  int rc = -1;  // no matching service
  for (UpnpService& s : target->device.services) {
    if (serviceId && s.serviceId != serviceId) continue;
    rc = subscribeService(target->baseURL, s, duration, target == &chosen_);
  }
  return rc;
}

int Dmc::subscribe() {
  Lock l(subscriptionLock_);
  if (chosen_.device.services.empty()) {
    resubscribePending_ = false;
    return 0;
  }
  int failure = 0;
  for (UpnpService& s : chosen_.device.services) {
    if (!chosenSet_) break;
    if (!s.SID.empty()) continue;
    const int rc = subscribeService(chosen_.baseURL, s, kMinimumSeconds, true);
    if (rc != UPNP_E_SUCCESS) failure = rc;
  }
  if (failure != 0) {
    resubscribePending_ = true;
    if (observer_) observer_->registerResubscribe();
    return failure;
  }
  resubscribePending_ = false;
  return 0;
}

int Dmc::resubscribe() {
  bool pending;
  {
    Lock l(subscriptionLock_);
    pending = resubscribePending_;
  }
  return pending ? subscribe() : 0;
}

void Dmc::renewDue() {
  Lock l(subscriptionLock_);
  const uint64_t now = monotonic_ms();
  for (UpnpService& s : chosen_.device.services) {
    if (s.SID.empty()) continue;
    auto it = renewals_.find(s.SID);
    if (it == renewals_.end() || it->second.first > now) continue;
    int granted = it->second.second;
    Upnp_SID sid{};
    snprintf(sid, sizeof sid, "%s", s.SID.c_str());
    if (UpnpRenewSubscription(handle_, &granted, sid) == UPNP_E_SUCCESS) {
      const int ahead = granted > kRenewAheadSeconds ? granted - kRenewAheadSeconds : granted / 2;
      it->second = {now + static_cast<uint64_t>(ahead) * 1000u, granted};
    } else {
      expiredSubscription(s.SID.c_str());
      return;  // the service list is unchanged, but the next tick continues the walk
    }
  }
}

int Dmc::choose(IServiceEventObserver* observer, const char* udn) {
  UpnpRoot root;
  const int rc = devices_.getDevice(udn, root);
  if (rc != 0) return rc;
  {
    Lock l(subscriptionLock_);
    chosen_ = root;
    chosenSet_ = true;
    renewals_.clear();
  }
  return subscribe(observer, nullptr, nullptr);
}

int Dmc::unsubscribe(const char* udn, const char* serviceId) {
  Lock l(subscriptionLock_);
  UpnpRoot other;
  UpnpRoot* target = &chosen_;
  if (udn && chosen_.device.UDN != udn) {
    devices_.getDevice(udn, other);
    target = &other;
  }
  if (target->baseURL.empty()) return -1;
  int rc = -1;  // nothing subscribed
  for (UpnpService& s : target->device.services) {
    if ((serviceId && s.serviceId != serviceId) || s.SID.empty()) continue;
    Upnp_SID sid{};
    snprintf(sid, sizeof sid, "%s", s.SID.c_str());
    rc = UpnpUnSubscribe(handle_, sid);
    renewals_.erase(s.SID);
    s.SID.clear();
  }
  return rc;
}

int Dmc::release(const char* udn) {
  Lock l(subscriptionLock_);
  chosenSet_ = false;
  const int rc = unsubscribe(udn, nullptr);
  chosen_ = UpnpRoot();
  renewals_.clear();
  return rc;
}

int Dmc::invoke(const char* udn, const char* serviceId, const char* actionName,
                const ActionArguments& in, ActionArguments& out) {
  UpnpRoot target;
  {
    Lock l(subscriptionLock_);
    if (!udn || chosen_.device.UDN == udn) target = chosen_;
  }
  if (udn && target.device.UDN != udn) devices_.getDevice(udn, target);
  if (target.baseURL.empty()) return -1;
  if (!actionName) return UPNP_E_INVALID_PARAM;

  const UpnpService* service = nullptr;
  for (const UpnpService& s : target.device.services)
    if (serviceId && s.serviceId == serviceId) {
      service = &s;
      break;
    }
  // Without the service there is no type or URL to send to; the library refuses such an action.
  if (!service) return UPNP_E_INVALID_PARAM;
  const std::string url = upnp_library::resolve(target.baseURL, service->controlURL);
  const char* type = service->serviceType.c_str();

  IXML_Document* action = nullptr;
  for (const auto& [name, value] : in)
    UpnpAddToAction(&action, actionName, type, name.c_str(), value.c_str());
  if (!action) action = UpnpMakeAction(actionName, type, 0, nullptr);
  IXML_Document* response = nullptr;
  // The library's device-UDN argument is reserved and must be null.
  const int rc = UpnpSendAction(handle_, url.c_str(), type, nullptr, action, &response);
  if (response) {
    for (auto& [name, value] : out) {
      bool found = false;
      std::string text = xml_text::first_text(response, name.c_str(), &found);
      if (found && !text.empty()) value = std::move(text);
    }
    ixmlDocument_free(response);
  }
  if (action) ixmlDocument_free(action);
  return rc;
}

int Dmc::query(const std::string&, std::string&) { return -2; }

int Dmc::getChooseDeviceLocaton(char* udnBuf, uint32_t udnSize, char* locationBuf,
                                uint32_t locationSize) {
  std::string udn;
  {
    Lock l(subscriptionLock_);
    udn = chosen_.device.UDN;
  }
  if (!udnBuf || udn.size() >= udnSize) return -1;
  memcpy(udnBuf, udn.c_str(), udn.size() + 1);
  const auto table = devices_.copyTable();
  const auto it = table.find(udn);
  if (it == table.end()) return 0;
  if (!locationBuf || it->second.location.size() >= locationSize) return -1;
  memcpy(locationBuf, it->second.location.c_str(), it->second.location.size() + 1);
  return 0;
}

UpnpDevice Dmc::getChosenDevice() {
  Lock l(subscriptionLock_);
  return chosen_.device;
}

int Dmc::getEventPortNum() { return UpnpGetServerPort(); }
