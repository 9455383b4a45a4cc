// The C interface of the port-mapping service: one line of forwarding per function, around
// the process-wide registry of initialised handles and the built-in finder.
#include "tv-app/remote/portmap/qv_upnp_port_mapping.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tv-app/network-tuner/upnp_library.h"
#include "tv-app/remote/portmap/port_mapping_records.h"
#include "tv-app/remote/portmap/port_mapping_service.h"

// Layouts the callers (the tunnel agent) rely on.
static_assert(sizeof(QvUPnPPortMapping_ServiceInfo) == 32, "service record layout");
static_assert(sizeof(QvUPnPPortMapping_PortInfo) == 64, "mapping record layout");
static_assert(sizeof(QvUPnPPortMapping_NAT_ExternalIP) == 16, "address record layout");
static_assert(sizeof(QvUPnPPortMapping_Protocol) == 4 && sizeof(QvUPnPPortMapping_NAT) == 4 &&
                  sizeof(QvUPnPPortMapping_ConnectionStatus) == 4 &&
                  sizeof(QvUPnPPortMapping_RemoteHost_Flag) == 4,
              "32-bit enumerations");

namespace {

// Handles that have been passed to QvUPnPPortMapping_Initialize, the built-in finder and the
// handle bound to it. Empty again once every handle is closed.
std::mutex g_lock;
std::vector<QvUPnPPortMapping*> g_registry;
std::unique_ptr<QvLibUPnP> g_finder;
QvUPnPPortMapping* g_bound = nullptr;

QvUPnPPortMapping* object(QvUPnPPortMapping_Handle h) { return reinterpret_cast<QvUPnPPortMapping*>(h); }

std::string text(const char* t) { return t ? t : ""; }

void free_service(QvUPnPPortMapping_ServiceInfo* s) {
  if (!s) return;
  std::free(s->UDN);
  std::free(s->ServiceID);
  std::free(s);
}

// The size fields of a request's texts are 16-bit: longer texts do not fit a record.
constexpr size_t kMaxRecordText = 65534;

}  // namespace

extern "C" {

long QvUPnPPortMapping_CreateHandle(QvUPnPPortMapping_Handle* handle) {
  if (!handle) return kQvPortMapInvalid;
  auto* h = new (std::nothrow) QvUPnPPortMapping();
  if (!h) return kQvPortMapNoMemory;
  *handle = reinterpret_cast<QvUPnPPortMapping_Handle>(h);
  return 0;
}

long QvUPnPPortMapping_Initialize(QvUPnPPortMapping_Handle handle, QvLibUPnP* finder,
                                  int deleteAtClose) {
  if (!handle) return kQvPortMapInvalid;
  QvUPnPPortMapping* h = object(handle);
  std::lock_guard<std::mutex> g(g_lock);
  if (std::find(g_registry.begin(), g_registry.end(), h) != g_registry.end()) return kQvPortMapInvalid;
  if (!finder && g_finder) return kQvPortMapInvalid;  // bound to another handle
  try {
    g_registry.push_back(h);  // stays registered even if the rest fails
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
  std::unique_ptr<QvLibUPnP> created;
  if (!finder) {
    // libupnp takes one client registration a process; where the control point holds it,
    // this process has no finder of its own.
    if (upnp_library::client_claimed()) {
      static std::atomic<bool> told{false};  // said once a process
      if (!told.exchange(true))
        std::fprintf(stderr, "port mapping: this process's UPnP client registration is held "
                             "elsewhere (the control point's); no device finder of its own\n");
      return kQvPortMapWrongState;
    }
    created.reset(new (std::nothrow) QvLibUPnP());
    if (!created) return kQvPortMapNoMemory;
  }
  const long rc = h->InitializeforAsync(created ? created.get() : finder, deleteAtClose == 1);
  if (rc != 0) return rc;  // a finder made here goes with `created`
  if (created) {
    g_finder = std::move(created);
    g_bound = h;
  }
  return 0;
}

long QvUPnPPortMapping_AsyncStartSearch(QvUPnPPortMapping_Handle handle, const char* routerAddress,
                                        uint32_t, const char* description, uint32_t,
                                        QvUPnPPortMapping_SearchCompleteCallback searchComplete,
                                        QvUPnPPortMapping_DeviceCallback deviceAdded,
                                        QvUPnPPortMapping_DeviceCallback deviceRemoved, void* user) {
  if (!handle) return kQvPortMapInvalid;
  try {
    std::vector<std::string> addresses, descriptions;
    if (routerAddress) addresses.push_back(routerAddress);
    if (description) descriptions.push_back(description);
    return object(handle)->AsyncStartSearch(routerAddress ? &addresses : nullptr,
                                            description ? &descriptions : nullptr, searchComplete,
                                            deviceAdded, deviceRemoved, user);
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
}

long QvUPnPPortMapping_StopSearch(QvUPnPPortMapping_Handle handle) {
  if (!handle) return kQvPortMapInvalid;
  return object(handle)->StopSearch();
}

long QvUPnPPortMapping_GetPortMappingService(QvUPnPPortMapping_Handle handle,
                                             QvUPnPPortMapping_ServiceInfo*** services, int* count) {
  if (!handle || !services || !count) return kQvPortMapInvalid;
  *services = nullptr;
  *count = 0;
  std::vector<QvUPnPPortMapping::PortMappingService> list;
  const long rc = object(handle)->GetPortMappingService(&list);
  if (rc != 0 || list.empty()) return rc;
  auto** array = static_cast<QvUPnPPortMapping_ServiceInfo**>(std::calloc(list.size(), sizeof(QvUPnPPortMapping_ServiceInfo*)));
  if (!array) return kQvPortMapNoMemory;
  for (size_t i = 0; i < list.size(); ++i) {
    auto* r = static_cast<QvUPnPPortMapping_ServiceInfo*>(std::calloc(1, sizeof(QvUPnPPortMapping_ServiceInfo)));
    if (r) {
      r->UDN = port_mapping_records::CopyText(list[i].udn);
      r->ServiceID = port_mapping_records::CopyText(list[i].serviceId);
    }
    if (!r || !r->UDN || !r->ServiceID) {
      free_service(r);
      QvUPnPPortMapping_FreePortMappingServiceArray(&array, static_cast<int>(i));
      return kQvPortMapNoMemory;
    }
    r->UDNSize = static_cast<int32_t>(list[i].udn.size() + 1);
    r->ServiceIDSize = static_cast<int32_t>(list[i].serviceId.size() + 1);
    array[i] = r;
  }
  *services = array;
  *count = static_cast<int>(list.size());
  return 0;
}

long QvUPnPPortMapping_FreePortMappingServiceArray(QvUPnPPortMapping_ServiceInfo*** services,
                                                   int count) {
  if (!services || (count > 0 && !*services)) return kQvPortMapInvalid;
  if (*services)
    for (int i = 0; i < count; ++i) free_service((*services)[i]);
  std::free(*services);
  *services = nullptr;
  return 0;
}

long QvUPnPPortMapping_FreePortMappingService(QvUPnPPortMapping_ServiceInfo** service) {
  if (!service || !*service) return kQvPortMapInvalid;
  free_service(*service);
  *service = nullptr;
  return 0;
}

long QvUPnPPortMapping_AsyncIsNATEnable(QvUPnPPortMapping_Handle handle,
                                        const QvUPnPPortMapping_ServiceInfo* service,
                                        QvUPnPPortMapping_NATCallback callback, void* user) {
  if (!handle || !service) return kQvPortMapInvalid;
  return object(handle)->AsyncGetNATRSIPStatus(text(service->UDN), text(service->ServiceID), callback, user);
}

long QvUPnPPortMapping_AsyncGetConnectionStatus(QvUPnPPortMapping_Handle handle,
                                                const QvUPnPPortMapping_ServiceInfo* service,
                                                QvUPnPPortMapping_ConnectionStatusCallback callback,
                                                void* user) {
  if (!handle || !service) return kQvPortMapInvalid;
  return object(handle)->AsyncGetStatusInfo(text(service->UDN), text(service->ServiceID), callback, user);
}

long QvUPnPPortMapping_AsyncGetExternalIPAddress(QvUPnPPortMapping_Handle handle,
                                                 const QvUPnPPortMapping_ServiceInfo* service,
                                                 QvUPnPPortMapping_ExternalIPCallback callback,
                                                 void* user) {
  if (!handle || !service) return kQvPortMapInvalid;
  return object(handle)->AsyncGetExternalIPAddress(text(service->UDN), text(service->ServiceID), callback, user);
}

long QvUPnPPortMapping_AsyncGetPortMappingList(QvUPnPPortMapping_Handle handle,
                                               const QvUPnPPortMapping_ServiceInfo* service,
                                               QvUPnPPortMapping_PortMappingListCallback callback,
                                               void* user) {
  if (!handle || !service) return kQvPortMapInvalid;
  return object(handle)->AsyncGetPortMappingList(text(service->UDN), text(service->ServiceID), callback, user);
}

long QvUPnPPortMapping_FreePortMapInfoArray(QvUPnPPortMapping_PortInfo*** entries, int count) {
  if (!entries || (count > 0 && !*entries)) return kQvPortMapInvalid;
  port_mapping_records::FreeArray(entries, count > 0 ? static_cast<uint32_t>(count) : 0);
  return 0;
}

long QvUPnPPortMapping_AsyncAddPortMapping(QvUPnPPortMapping_Handle handle,
                                           const QvUPnPPortMapping_ServiceInfo* service,
                                           const QvUPnPPortMapping_PortInfo* request,
                                           QvUPnPPortMapping_PortMappingAddedCallback callback,
                                           void* user) {
  if (!handle || !service || !request) return kQvPortMapInvalid;
  try {
    PortMappingInfo mapping;
    if (!port_mapping_records::MappingOf(*request, &mapping)) return kQvPortMapInternal;
    if (mapping.remoteHost.size() > kMaxRecordText || mapping.internalClient.size() > kMaxRecordText)
      return kQvPortMapInvalid;
    return object(handle)->AsyncAddPortMapping(text(service->UDN), text(service->ServiceID), mapping,
                                               callback, user);
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
}

long QvUPnPPortMapping_AsyncDeletePortMapping(QvUPnPPortMapping_Handle handle,
                                              const QvUPnPPortMapping_ServiceInfo* service,
                                              QvUPnPPortMapping_RemoteHost_Flag flag,
                                              const char* remoteHost, uint16_t, uint16_t externalPort,
                                              QvUPnPPortMapping_Protocol protocol,
                                              QvUPnPPortMapping_PortMappingDeletedCallback callback,
                                              void* user) {
  if (!handle || !service) return kQvPortMapInvalid;
  try {
    const std::string host = flag != 0 ? text(remoteHost) : std::string();
    if (host.size() > kMaxRecordText) return kQvPortMapInvalid;
    return object(handle)->AsyncDeletePortMapping(text(service->UDN), text(service->ServiceID), host,
                                                  std::to_string(externalPort),
                                                  protocol != 0 ? "TCP" : "UDP", callback, user);
  } catch (const std::bad_alloc&) {
    return kQvPortMapNoMemory;
  }
}

long QvUPnPPortMapping_AsyncDeleteAddedPortMapping(
    QvUPnPPortMapping_Handle handle, QvUPnPPortMapping_AddedPortMappingsDeletedCallback callback,
    void* user) {
  if (!handle) return kQvPortMapInvalid;
  return object(handle)->AsyncDeletePortMapping(callback, user);
}

long QvUPnPPortMapping_CloseHandle(QvUPnPPortMapping_Handle* handle) {
  if (!handle || !*handle) return kQvPortMapInvalid;
  QvUPnPPortMapping* h = object(*handle);
  delete h;
  *handle = nullptr;
  std::unique_ptr<QvLibUPnP> finder;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), h), g_registry.end());
    if (g_bound == h) {
      g_bound = nullptr;
      finder = std::move(g_finder);
    }
  }
  return 0;  // the built-in finder, if it was this handle's, goes here
}

}  // extern "C"
