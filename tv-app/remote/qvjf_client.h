// QvjfClient: the remote-viewing client that opens the tunnels (request, stream, eventing and
// data) to a paired tuner through its relay service. Control creates one per tunnel
// connection and receives its events through QvjfClientDelegate, on the client's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "platform/foundation/value.h"

namespace mirsk {

// The tunnel names of the port map and of qvjfClientTunnelClosed (the eventing tunnel's name
// is spelt so).
inline constexpr const char* kQvjfClientRequestTunnel = "QvjfClientRequestTunnel";
inline constexpr const char* kQvjfClientStreamTunnel = "QvjfClientStreamTunnel";
inline constexpr const char* kQvjfClientDataTunnel = "QvjfClientDataTunnel";
inline constexpr const char* kQvkfClientEventingTunnel = "QvkfClientEventingTunnel";

class QvjfClientDelegate {
 public:
  virtual ~QvjfClientDelegate() = default;
  virtual void qvjfClientLoggedIn(bool ok) = 0;
  virtual void qvjfClientDisconnected() = 0;
  virtual void qvjfClientConfirmedPeerPresence(bool ok) = 0;
  virtual void qvjfClientTunnelFailed() = 0;
  virtual void qvjfClientStartedWithHostPort(uint32_t hostPort, uint32_t port) = 0;
  virtual void qvjfClientStartedDataTunnel() = 0;
  virtual void qvjfClientTunnelClosed(const std::string& name) = 0;
};

class QvjfClient {
 public:
  virtual ~QvjfClient() = default;
  virtual void login() = 0;
  // Opens the request, stream and eventing tunnels.
  virtual void start() = 0;
  virtual void startDataTunnel() = 0;
  virtual void stop() = 0;
  // From YES on, the client's events are not delivered.
  virtual bool eventIgnore() const = 0;
  virtual void setEventIgnore(bool ignore) = 0;
};

// A client for the account ("server", "port", "userName", "password", "resourceId"), the port
// map (tunnel name -> {"Local", "Remote"}) and the local IPv4 addresses it may use. The
// delegate is not owned and must outlive the client.
std::unique_ptr<QvjfClient> makeQvjfClient(const quarn::Dictionary& account, const quarn::Dictionary& portMap,
                                           QvjfClientDelegate* delegate, const std::set<uint32_t>& allowedLocalIp);

}  // namespace mirsk
