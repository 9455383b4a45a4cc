/* The port-mapping service's C interface: a TCP or UDP port mapping on the home router is
 * requested, kept and removed through a handle. Every request but the handle management, the
 * stop of the search, the service listing and the release functions is queued and answered
 * through the caller's callback, on the handle's worker thread; the search callbacks come on
 * the gateway's threads. Every function answers 0 or a negative code (-101 no finder, -104 out
 * of memory, -105 wrong state, -115 search in progress, -501 invalid argument, -911 internal
 * failure); callbacks may also carry the router's UPnP error code. Records handed to a
 * callback are valid only during the callback. Sizes count the terminating NUL. */
#ifndef TV_APP_REMOTE_PORTMAP_QV_UPNP_PORT_MAPPING_H
#define TV_APP_REMOTE_PORTMAP_QV_UPNP_PORT_MAPPING_H

#include <stdint.h>

#ifdef __cplusplus
class QvLibUPnP;
extern "C" {
#else
typedef struct QvLibUPnP QvLibUPnP;
#endif

typedef struct QvUPnPPortMapping_HandleRecord* QvUPnPPortMapping_Handle;

typedef enum QvUPnPPortMapping_ConnectionStatus {
  QvUPnPPortMapping_ConnectionStatus_Unconfigured = 0,
  QvUPnPPortMapping_ConnectionStatus_Connecting = 1,
  QvUPnPPortMapping_ConnectionStatus_Authenticating = 2,
  QvUPnPPortMapping_ConnectionStatus_Connected = 3,
  QvUPnPPortMapping_ConnectionStatus_PendingDisconnect = 4,
  QvUPnPPortMapping_ConnectionStatus_Disconnecting = 5,
  QvUPnPPortMapping_ConnectionStatus_Disconnected = 6
} QvUPnPPortMapping_ConnectionStatus;

typedef enum QvUPnPPortMapping_NAT {
  QvUPnPPortMapping_NAT_Disabled = 0,
  QvUPnPPortMapping_NAT_Enabled = 1
} QvUPnPPortMapping_NAT;

typedef enum QvUPnPPortMapping_RemoteHost_Flag {
  QvUPnPPortMapping_RemoteHost_None = 0,
  QvUPnPPortMapping_RemoteHost_Given = 1
} QvUPnPPortMapping_RemoteHost_Flag;

typedef enum QvUPnPPortMapping_Protocol {
  QvUPnPPortMapping_Protocol_UDP = 0,
  QvUPnPPortMapping_Protocol_TCP = 1
} QvUPnPPortMapping_Protocol;

/* One WAN connection service of one router device. */
typedef struct QvUPnPPortMapping_ServiceInfo {
  char* UDN;
  int32_t UDNSize;
  char* ServiceID; /* may be null (size 1) */
  int32_t ServiceIDSize;
} QvUPnPPortMapping_ServiceInfo;

/* One port mapping. */
typedef struct QvUPnPPortMapping_PortInfo {
  QvUPnPPortMapping_RemoteHost_Flag RemoteHostFlag;
  char* RemoteHost;
  uint16_t RemoteHostSize;
  uint16_t ExternalPort;
  QvUPnPPortMapping_Protocol Protocol;
  uint16_t InternalPort;
  char* InternalClient;
  uint16_t InternalClientSize;
  int32_t Enabled;
  char* Description; /* may be null */
  uint32_t DescriptionSize;
  uint32_t LeaseDuration; /* seconds; 0 permanent */
} QvUPnPPortMapping_PortInfo;

typedef struct QvUPnPPortMapping_NAT_ExternalIP {
  char* Address;
  int32_t AddressSize;
} QvUPnPPortMapping_NAT_ExternalIP;

typedef void (*QvUPnPPortMapping_SearchCompleteCallback)(long result, void* user);
typedef void (*QvUPnPPortMapping_DeviceCallback)(long result,
                                                 const QvUPnPPortMapping_ServiceInfo* service,
                                                 void* user);
typedef void (*QvUPnPPortMapping_NATCallback)(long result, const QvUPnPPortMapping_ServiceInfo* service,
                                              QvUPnPPortMapping_NAT nat, void* user);
typedef void (*QvUPnPPortMapping_ConnectionStatusCallback)(
    long result, const QvUPnPPortMapping_ServiceInfo* service,
    QvUPnPPortMapping_ConnectionStatus status, void* user);
typedef void (*QvUPnPPortMapping_ExternalIPCallback)(long result,
                                                     const QvUPnPPortMapping_ServiceInfo* service,
                                                     const QvUPnPPortMapping_NAT_ExternalIP* address,
                                                     void* user);
typedef void (*QvUPnPPortMapping_PortMappingListCallback)(
    long result, const QvUPnPPortMapping_ServiceInfo* service,
    const QvUPnPPortMapping_PortInfo* const* entries, uint32_t count, void* user);
typedef void (*QvUPnPPortMapping_PortMappingAddedCallback)(long result,
                                                           const QvUPnPPortMapping_ServiceInfo* service,
                                                           const QvUPnPPortMapping_PortInfo* request,
                                                           void* user);
typedef void (*QvUPnPPortMapping_PortMappingDeletedCallback)(
    long result, const QvUPnPPortMapping_ServiceInfo* service,
    QvUPnPPortMapping_RemoteHost_Flag flag, const char* remoteHost, uint16_t remoteHostSize,
    uint16_t externalPort, QvUPnPPortMapping_Protocol protocol, void* user);
typedef void (*QvUPnPPortMapping_AddedPortMappingsDeletedCallback)(long result, void* user);

long QvUPnPPortMapping_CreateHandle(QvUPnPPortMapping_Handle* handle);
/* finder null: the process's built-in finder, bound to this handle (one at a time). */
long QvUPnPPortMapping_Initialize(QvUPnPPortMapping_Handle handle, QvLibUPnP* finder,
                                  int deleteAtClose);
long QvUPnPPortMapping_AsyncStartSearch(QvUPnPPortMapping_Handle handle, const char* routerAddress,
                                        uint32_t routerAddressSize, const char* description,
                                        uint32_t descriptionSize,
                                        QvUPnPPortMapping_SearchCompleteCallback searchComplete,
                                        QvUPnPPortMapping_DeviceCallback deviceAdded,
                                        QvUPnPPortMapping_DeviceCallback deviceRemoved, void* user);
long QvUPnPPortMapping_StopSearch(QvUPnPPortMapping_Handle handle);
long QvUPnPPortMapping_GetPortMappingService(QvUPnPPortMapping_Handle handle,
                                             QvUPnPPortMapping_ServiceInfo*** services, int* count);
long QvUPnPPortMapping_FreePortMappingServiceArray(QvUPnPPortMapping_ServiceInfo*** services,
                                                   int count);
long QvUPnPPortMapping_FreePortMappingService(QvUPnPPortMapping_ServiceInfo** service);
long QvUPnPPortMapping_AsyncIsNATEnable(QvUPnPPortMapping_Handle handle,
                                        const QvUPnPPortMapping_ServiceInfo* service,
                                        QvUPnPPortMapping_NATCallback callback, void* user);
long QvUPnPPortMapping_AsyncGetConnectionStatus(QvUPnPPortMapping_Handle handle,
                                                const QvUPnPPortMapping_ServiceInfo* service,
                                                QvUPnPPortMapping_ConnectionStatusCallback callback,
                                                void* user);
long QvUPnPPortMapping_AsyncGetExternalIPAddress(QvUPnPPortMapping_Handle handle,
                                                 const QvUPnPPortMapping_ServiceInfo* service,
                                                 QvUPnPPortMapping_ExternalIPCallback callback,
                                                 void* user);
long QvUPnPPortMapping_AsyncGetPortMappingList(QvUPnPPortMapping_Handle handle,
                                               const QvUPnPPortMapping_ServiceInfo* service,
                                               QvUPnPPortMapping_PortMappingListCallback callback,
                                               void* user);
long QvUPnPPortMapping_FreePortMapInfoArray(QvUPnPPortMapping_PortInfo*** entries, int count);
long QvUPnPPortMapping_AsyncAddPortMapping(QvUPnPPortMapping_Handle handle,
                                           const QvUPnPPortMapping_ServiceInfo* service,
                                           const QvUPnPPortMapping_PortInfo* request,
                                           QvUPnPPortMapping_PortMappingAddedCallback callback,
                                           void* user);
long QvUPnPPortMapping_AsyncDeletePortMapping(QvUPnPPortMapping_Handle handle,
                                              const QvUPnPPortMapping_ServiceInfo* service,
                                              QvUPnPPortMapping_RemoteHost_Flag flag,
                                              const char* remoteHost, uint16_t remoteHostSize,
                                              uint16_t externalPort,
                                              QvUPnPPortMapping_Protocol protocol,
                                              QvUPnPPortMapping_PortMappingDeletedCallback callback,
                                              void* user);
long QvUPnPPortMapping_AsyncDeleteAddedPortMapping(
    QvUPnPPortMapping_Handle handle, QvUPnPPortMapping_AddedPortMappingsDeletedCallback callback,
    void* user);
/* Not on the handle's worker or the gateway's threads: it waits for them. */
long QvUPnPPortMapping_CloseHandle(QvUPnPPortMapping_Handle* handle);

#ifdef __cplusplus
}
#endif

#endif
