#include "tv-app/remote/portmap/qv_libupnp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <upnp/upnptools.h>

#include "tv-app/network-tuner/upnp_library.h"
#include "tv-app/network-tuner/xml_text.h"
#include "tv-app/remote/portmap/qv_upnp_description.h"

namespace {

// The live finders by the cookies the library hands back (the finder itself and its search
// records): an event that the library delivers after a finder is gone finds nothing here.
std::mutex g_cookiesLock;
std::map<const void*, QvLibUPnP*> g_cookies;

void add_cookie(const void* cookie, QvLibUPnP* finder) {
  std::lock_guard<std::mutex> g(g_cookiesLock);
  g_cookies[cookie] = finder;
}

// The description at url, at most QvLibUPnP::kMaxDescriptionBytes long, parsed; the
// library's result (UPNP_E_OUTOF_BOUNDS for a longer one, UPNP_E_INVALID_DESC for one that
// does not parse). The library refuses a longer announced length itself (its largest content
// length is set to the same bound); a chunked body is measured once read.
int download_description(const std::string& url, IXML_Document** doc) {
  *doc = nullptr;
  char* body = nullptr;
  char type[LINE_SIZE] = "";
  int rc = UpnpDownloadUrlItem(url.c_str(), &body, type);
  if (rc == UPNP_E_SUCCESS && body && std::strlen(body) > QvLibUPnP::kMaxDescriptionBytes)
    rc = UPNP_E_OUTOF_BOUNDS;
  if (rc == UPNP_E_SUCCESS) {
    *doc = body ? ixmlParseBuffer(body) : nullptr;
    if (!*doc) rc = UPNP_E_INVALID_DESC;
  }
  std::free(body);
  return rc;
}

// The dotted text of an IPv4 address (false for any other family).
bool ipv4_text(const sockaddr_storage& address, std::string& text) {
  if (address.ss_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  char buf[INET_ADDRSTRLEN];
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  if (!inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf)) return false;
  text = buf;
  return true;
}

// The text of an IPv4 or IPv6 address (lower case), empty for another family.
std::string address_text(const sockaddr_storage& address) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buf, sizeof buf);
  else if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

// ---- ServiceInfo ------------------------------------------------------------------------------

long ServiceInfo::AddCallback(IQvUPnPServiceCallback* callback) {
  if (!callback) return UPNP_E_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> g(callbackLock_);
  callbacks_.push_back(callback);
  return 0;
}

long ServiceInfo::RemoveCallback(IQvUPnPServiceCallback* callback) {
  if (!callback) return UPNP_E_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> g(callbackLock_);
  const auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
  if (it != callbacks_.end()) callbacks_.erase(it);
  return 0;
}

void ServiceInfo::Dispatch(const std::string& name, const std::string& value) {
  std::vector<IQvUPnPServiceCallback*> callbacks;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    callbacks = callbacks_;
  }
  for (IQvUPnPServiceCallback* c : callbacks) c->StateVariableChanged(this, name, value);
}

long ServiceInfo::InvokeAction(const std::string& action, QvUPnPArguments& in,
                               QvUPnPArguments& out, QvUPnPArguments&) {
  if (trace) trace(action, in);
  IXML_Document* request = nullptr;
  for (const auto& [name, value] : in)
    UpnpAddToAction(&request, action.c_str(), serviceType.c_str(), name.c_str(), value.c_str());
  if (!request) request = UpnpMakeAction(action.c_str(), serviceType.c_str(), 0, nullptr);
  IXML_Document* answer = nullptr;
  // The library's device-UDN argument is reserved and must be null; the service's UDN plays
  // no part on the wire.
  const int rc = UpnpSendAction(clientHandle_, controlURL.c_str(), serviceType.c_str(), nullptr,
                                request, &answer);
  if (answer) {
    QvReadActionAnswer(answer, out);
    ixmlDocument_free(answer);
  } else {
    std::fprintf(stderr, "ResponseXML = NULL, ret = %ld\r\n", static_cast<long>(rc));
  }
  if (request) ixmlDocument_free(request);
  return rc;
}

long ServiceInfo::QueryStateVariable(const std::string& name, std::string& value) {
  DOMString answer = nullptr;
  const int rc = UpnpGetServiceVarStatus(clientHandle_, controlURL.c_str(), name.c_str(), &answer);
  if (answer) {
    value = answer;
    ixmlFreeDOMString(answer);
  }
  return rc;
}

// ---- DeviceInfo -------------------------------------------------------------------------------

long DeviceInfo::IconURL(const std::string& mimetype, long width, long height, long depth,
                         std::string& url) {
  for (const IconInfo& icon : icons)
    if (icon.mimetype == mimetype && icon.width == width && icon.height == height &&
        icon.depth == depth) {
      url = icon.url;
      break;
    }
  return 0;
}

void DeviceInfo::GetServiceList(std::vector<IQvUPnPService*>& out) {
  for (const auto& s : services) out.push_back(s.get());
}

long DeviceInfo::GetURL(sockaddr_in* out) {
  if (!out) return UPNP_E_INVALID_ARGUMENT;
  *out = address;
  return 0;
}

// ---- QvLibUPnP --------------------------------------------------------------------------------

QvLibUPnP::QvLibUPnP() {
  // The library is shared with the process's other finders; it picks the interface, and the
  // port is a free one.
  bool started = false;
  const int rc = upnp_library::acquire(&started);
  if (rc != UPNP_E_SUCCESS)
    std::fprintf(stderr, "[%s:%d ERROR]libupnp初期化失敗 result = %d\r\n", "QvLibUPnP", __LINE__, rc);
  // The bound is the process's: a library another user started keeps that user's (the
  // description reader measures against this one all the same).
  if (started) UpnpSetMaxContentLength(kMaxDescriptionBytes);
  add_cookie(this, this);
}

QvLibUPnP::~QvLibUPnP() {
  if (registered_) {
    UpnpUnRegisterClient(clientHandle_);
    upnp_library::release_client();
    registered_ = false;
    clientHandle_ = 0;
  }
  {
    // Events that come after this find no finder; those being handled are waited for.
    std::lock_guard<std::mutex> g(g_cookiesLock);
    for (auto it = g_cookies.begin(); it != g_cookies.end();)
      it = it->second == this ? g_cookies.erase(it) : std::next(it);
  }
  {
    std::unique_lock<std::mutex> g(inFlightLock_);
    inFlightDone_.wait(g, [this] { return inFlight_ == 0; });
  }
  upnp_library::release();
  CQvScopedLock l(lock_);
  searches_.clear();
  devices_.clear();
}

long QvLibUPnP::CreateAsyncFind(const std::string& target, unsigned long,
                                IQvUPnPDeviceFinderCallback* callback,
                                std::vector<std::string>& addresses, long* id, unsigned limit,
                                unsigned searchTime) {
  if (!id || !callback) return UPNP_E_INVALID_ARGUMENT;
  CQvScopedLock l(lock_);
  if (!registered_) {
    // One client registration a process: another holder (a control point) keeps it.
    if (!upnp_library::claim_client()) return UPNP_E_ALREADY_REGISTERED;
    int handle = 0;
    const int rc = UpnpRegisterClient(&QvLibUPnP::EventHandler, this, &handle);
    if (rc != UPNP_E_SUCCESS) {
      upnp_library::release_client();
      return rc;
    }
    clientHandle_ = handle;
    registered_ = true;
  }
  const long next = static_cast<long>(searches_.size());
  *id = next;
  SearchDeviceInfo& record = searches_[next];
  record.target = target;
  record.callback = callback;
  record.id = next;
  record.stopped = false;
  record.owner = this;
  record.searchTime = searchTime;
  record.searchesSent = 0;
  record.addresses = addresses;
  deviceLimit_ = limit;
  add_cookie(&record, this);
  return 0;
}

long QvLibUPnP::StartAsyncFind(long id) {
  std::lock_guard<std::mutex> completion(completionLock_);
  IQvUPnPDeviceFinderCallback* callback = nullptr;
  {
    CQvScopedLock l(lock_);
    const auto it = searches_.find(id);
    if (it == searches_.end()) return UPNP_E_INVALID_ARGUMENT;
    SearchDeviceInfo& record = it->second;
    if (record.searchTime > 5u * record.searchesSent) {
      record.stopped = false;
      ++record.searchesSent;
      return UpnpSearchAsync(clientHandle_, kSearchMx, record.target.c_str(), &record);
    }
    record.stopped = true;
    record.searchesSent = 0;
    callback = record.callback;
  }
  // Told without the finder lock (the user may look at its devices); cancellation waits.
  return callback ? callback->SearchComplete(id) : 0;
}

long QvLibUPnP::CancelAsyncFind(long id) {
  std::lock_guard<std::mutex> completion(completionLock_);
  CQvScopedLock l(lock_);
  const auto it = searches_.find(id);
  if (it == searches_.end()) return UPNP_E_INVALID_ARGUMENT;
  it->second.stopped = true;
  return 0;
}

long QvLibUPnP::CreateUDN(std::string& udn) {
  std::random_device device;
  std::mt19937_64 random(device() ^ (static_cast<uint64_t>(device()) << 32));
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes + i, &v, 8);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  udn = std::string("uuid:") + text;
  return 0;
}

int QvLibUPnP::SubscriptionRequestEventHandler(Upnp_EventType, const void*, void*) {
  return UPNP_E_SUBSCRIBE_UNACCEPTED;
}

void QvLibUPnP::SetActionTrace(QvUPnPActionTrace trace) {
  CQvScopedLock l(lock_);
  trace_ = std::move(trace);
}

size_t QvLibUPnP::DeviceCount() {
  CQvScopedLock l(lock_);
  return devices_.size();
}

int QvLibUPnP::EventHandler(Upnp_EventType type, const void* event, void* cookie) {
  QvLibUPnP* finder = nullptr;
  {
    std::lock_guard<std::mutex> g(g_cookiesLock);
    const auto it = g_cookies.find(cookie);
    if (it == g_cookies.end()) return 0;
    finder = it->second;
    std::lock_guard<std::mutex> f(finder->inFlightLock_);
    ++finder->inFlight_;
  }
  finder->Handle(type, event, cookie);
  finder->Leave();
  return 0;
}

void QvLibUPnP::Leave() {
  std::lock_guard<std::mutex> g(inFlightLock_);
  if (--inFlight_ == 0) inFlightDone_.notify_all();
}

void QvLibUPnP::Handle(Upnp_EventType type, const void* event, void* cookie) {
  switch (type) {
    case UPNP_DISCOVERY_SEARCH_RESULT: {
      if (cookie == this || !event) return;
      CQvScopedLock l(lock_);
      AddDevice_locked(*static_cast<SearchDeviceInfo*>(cookie),
                       static_cast<const UpnpDiscovery*>(event));
      return;
    }
    case UPNP_DISCOVERY_SEARCH_TIMEOUT: {
      if (cookie == this) return;
      long id = 0;
      {
        CQvScopedLock l(lock_);
        const auto* record = static_cast<SearchDeviceInfo*>(cookie);
        if (record->stopped) return;
        id = record->id;
      }
      StartAsyncFind(id);
      return;
    }
    case UPNP_DISCOVERY_ADVERTISEMENT_ALIVE: {
      if (cookie != this || !event) return;
      const auto* discovery = static_cast<const UpnpDiscovery*>(event);
      const std::string type = UpnpDiscovery_get_DeviceType_cstr(discovery);
      CQvScopedLock l(lock_);
      for (auto& [id, record] : searches_)
        if (record.target == type && !record.stopped) AddDevice_locked(record, discovery);
      return;
    }
    case UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE: {
      if (cookie != this || !event) return;
      RemoveDevices(UpnpDiscovery_get_DeviceID_cstr(static_cast<const UpnpDiscovery*>(event)));
      return;
    }
    case UPNP_EVENT_RECEIVED: {
      if (cookie != this || !event) return;
      const auto* e = static_cast<const UpnpEvent*>(event);
      DispatchEvent(UpnpEvent_get_SID_cstr(e), UpnpEvent_get_ChangedVariables(e));
      return;
    }
    default:
      return;
  }
}

void QvLibUPnP::AddDevice_locked(SearchDeviceInfo& record, const UpnpDiscovery* discovery) {
  if (devices_.size() >= deviceLimit_) {
    std::fprintf(stderr, "limit number of device\n");
    return;
  }
  const std::string udn = UpnpDiscovery_get_DeviceID_cstr(discovery);
  const std::string type = UpnpDiscovery_get_DeviceType_cstr(discovery);
  const std::string location = UpnpDiscovery_get_Location_cstr(discovery);
  for (const auto& d : devices_)
    if (d->UDN == udn && d->deviceType == type) return;
  const sockaddr_storage* source = UpnpDiscovery_get_DestAddr(discovery);
  if (!record.addresses.empty()) {
    // A source that cannot be written as IPv4 matches no listed address.
    std::string text;
    if (!source || !ipv4_text(*source, text)) {
      std::fprintf(stderr, "[%s:%d ERROR]AddDeviceInfo: Error inet_ntop failed(%d)\r\n",
                   __func__, __LINE__, errno);
      return;
    }
    if (std::find(record.addresses.begin(), record.addresses.end(), text) == record.addresses.end())
      return;
  }
  // Only the host that answered is asked for its description, and only its own control URLs
  // are kept: any host of the LAN could otherwise make this program send requests to other
  // hosts and ports, this computer's loopback services included.
  const std::string from = source ? address_text(*source) : std::string();
  if (from.empty() || QvUrlHost(location) != from) {
    std::fprintf(stderr, "device finder: %s answered from %s with LOCATION %s on another host; skipped\n",
                 udn.c_str(), from.empty() ? "an unknown address" : from.c_str(), location.c_str());
    return;
  }
  IXML_Document* doc = nullptr;
  const int rc = download_description(location, &doc);
  if (rc != UPNP_E_SUCCESS) {
    std::fprintf(stderr, "[%s:%d ERROR]AddDeviceInfo: Error %d\r\n", __func__, __LINE__, rc);
    return;
  }
  bool hasBase = false;
  std::string base = xml_text::first_text(doc, "URLBase", &hasBase);
  if (base.empty()) base = location;
  auto device = std::make_shared<DeviceInfo>();
  const bool found = QvReadDeviceElement(doc, base, udn, type, clientHandle_, *device) ||
                     QvReadDeviceElement(doc, base, "", type, clientHandle_, *device);
  ixmlDocument_free(doc);
  if (!found) return;
  for (auto it = device->services.begin(); it != device->services.end();) {
    if (QvUrlHost((*it)->controlURL) == from) {
      ++it;
      continue;
    }
    std::fprintf(stderr, "device finder: %s: service %s has its control URL %s on another host; dropped\n",
                 udn.c_str(), (*it)->serviceId.c_str(), (*it)->controlURL.c_str());
    it = device->services.erase(it);
  }
  for (auto& s : device->services) s->trace = trace_;
  device->UDN = udn;
  device->address = source->ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(*source)
                                                 : sockaddr_in{};
  devices_.push_back(device);
  if (record.callback && !record.stopped) record.callback->DeviceAdded(record.id, device.get());
}

void QvLibUPnP::RemoveDevices(const std::string& udn) {
  CQvScopedLock l(lock_);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if ((*it)->UDN != udn) {
      ++it;
      continue;
    }
    for (auto& [id, record] : searches_)
      if (!record.stopped && record.callback) record.callback->DeviceRemoved(record.id, udn);
    it = devices_.erase(it);  // a user that shares the record keeps it alive
  }
}

void QvLibUPnP::DispatchEvent(const char* sid, IXML_Document* changed) {
  CQvScopedLock l(lock_);
  ServiceInfo* target = nullptr;
  for (const auto& d : devices_)
    for (const auto& s : d->services)
      if (sid && !s->subscriptionId.empty() && s->subscriptionId == sid) target = s.get();
  if (!target || !changed) return;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(changed, "e:property");
  const unsigned long n = list ? ixmlNodeList_length(list) : 0;
  for (unsigned long i = 0; i < n; ++i) {
    IXML_Node* property = ixmlNodeList_item(list, i);
    IXML_Node* child = ixmlNode_getFirstChild(property);
    while (child && ixmlNode_getNodeType(child) != eELEMENT_NODE) child = ixmlNode_getNextSibling(child);
    if (!child) continue;
    const char* name = ixmlNode_getNodeName(child);
    target->Dispatch(name ? name : "", xml_text::node_text(child));
  }
  if (list) ixmlNodeList_free(list);
}
