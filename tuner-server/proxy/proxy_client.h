// Calling side of the tuner-interface proxy. TunerIFProxyClient_InvokeAPI sends one numbered
// call of the instance-to-instance connection (type 10) to another tuner-server instance;
// ProxyClientLink is the plain link any client of any connection type uses (the media server's
// side, the contents-controller client).
//
// Before a link is used the server's credentials are checked: a socket served by another user
// is never talked to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"

extern "C" {
// The peer's result word; 0 when no call is made (the own instance or a target above 11;
// API 16 on instance 0 then gives the local count in out); 1 or 2 when the link could not be
// opened; 0xFFFFFFFF when the exchange failed. arg and out are per API (proxy_records.h);
// APIs 1, 2 and 15 take their integer argument in place of the pointer. A failed exchange
// drops the link, so the next call opens it again (the peer may have restarted).
uint32_t TunerIFProxyClient_InvokeAPI(int32_t api, int32_t target, const void* arg, void* out);
// The number of instances registered with instance 0 (API 16), 0 when the call fails.
uint32_t TunerIFProxyClient_GetBriscaNum(void);
// One connection attempt to an instance's socket, closed again at once.
void TunerIFProxyClient_WaitReadyInvokeAPI(int32_t instance);
// Prints the nearest-reservation status of an instance (API 20 with 300).
void debugInvokeGetStatus(int32_t target);
// Closes and forgets every link (tests, and process exit).
void TunerIFProxyClient_Reset(void);
}

// Bound of each step of a call to another instance (10 s unless set; Reset restores it). A
// call whose peer does not answer within it fails with 0xFFFFFFFF and drops the link, so the
// next call opens it afresh. Drops the open links.
void TunerIFProxyClient_SetCallTimeoutMs(int timeout_ms);

// Registration of an instance above 0 with instance 0, as the start-up does it: one probe of
// instance 0, then API 15 with the own number every second until it is accepted or *stop is
// set (checked every 50 ms); then one probe of the previous instance. true when accepted.
bool TunerIFProxyClient_RegisterWithInstance0(int32_t instance, const std::atomic<bool>* stop);

namespace TunerIFProxy {

// Results of opening a link, as the framing's open procedure gives them.
inline constexpr int kClientLinkOpen = 0;
inline constexpr int kClientNoConnection = 1;  // also: the socket is served by another user
inline constexpr int kClientHandshakeFailed = 2;

// Connects to path, checks that the server runs as our own user, sends the hello and the
// ping. On kClientLinkOpen *sock is the new descriptor (the caller closes it).
// With timeout_ms above 0 every later send and receive on the link (the handshake's included)
// waits at most that long.
int OpenCheckedLink(const std::string& path, uint32_t connection_type, int* sock,
                    int timeout_ms = 0);

// One call whose successful reply carries a descriptor and whose failures carry none: the
// result word decides whether the reply payload is received with a descriptor.
uint32_t CallCommandFdOnSuccess(SocketWrapper& link, uint32_t command, DataSerializer& request,
                                DataSerializer& reply, bool* delivered);

// One entry of the instance link table.
struct ProxyLinkEntry {
  std::shared_ptr<SocketWrapper> socket;
  bool opened = false;
};
// Opens entry's link to target with the connection type: 0, 1 or 2.
int InitSocket(uint32_t connection_type, ProxyLinkEntry& entry, int target);

// A client link of one connection type; calls are serialised by the link's own lock.
class ProxyClientLink {
 public:
  ProxyClientLink() = default;
  ProxyClientLink(const ProxyClientLink&) = delete;
  ProxyClientLink& operator=(const ProxyClientLink&) = delete;
  ~ProxyClientLink() { Close(); }

  // Opens the link to an instance's proxy socket: 0, 1 or 2.
  int Open(int instance, uint32_t connection_type);
  // One command; 0xFFFFFFFF when the link is closed or the exchange failed (the link is then
  // closed, since the stream is out of step). With want_fd the reply of a successful command
  // must carry a descriptor (a failed one carries none).
  uint32_t Call(uint32_t command, DataSerializer& request, DataSerializer& reply,
                bool want_fd = false);
  void Close();
  bool is_open() const { return sock_ >= 0; }

 private:
  std::mutex lock_;
  int sock_ = -1;
};

}  // namespace TunerIFProxy
