// QvjfClient: the remote-viewing client. Control creates one per tunnel connection with the
// paired tuner's enciphered account ("FdAccount": "eXmppServer", "ePort", "eUsername",
// "ePasswd", "eResourceid", each the data of a NUL-terminated hexadecimal text) and a port map;
// the client decodes the account, logs in through the tunnel agent (the TLS certificate checked
// against the CA file of QvjfClientInitialize), watches for the tuner's presence, opens the
// request, stream and eventing tunnels on start and the data tunnel on demand, and tells its
// delegate of every step on the main thread. The tuner's own tunnels towards the client are
// declined: a peer could otherwise reach any port this computer listens on.
//
// The decoded account, the password above all, is never logged.
//
// Threads: the engine's reports are copied and moved to the main queue (the scheduled work keeps
// the client alive); the data tunnel is requested on the global queue. stop() waits until the
// engine has disconnected; it must not be called on the engine's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/value.h"
#include "tv-app/remote/qvjf_agent.h"

namespace mirsk {

// The tunnel names of the port map and of qvjfClientTunnelClosed (the eventing tunnel's name
// is spelt so).
inline constexpr const char* kQvjfClientRequestTunnel = "QvjfClientRequestTunnel";
inline constexpr const char* kQvjfClientStreamTunnel = "QvjfClientStreamTunnel";
inline constexpr const char* kQvjfClientDataTunnel = "QvjfClientDataTunnel";
inline constexpr const char* kQvkfClientEventingTunnel = "QvkfClientEventingTunnel";

// Settings of the application's defaults: the CA file of the service's certificate (default the
// installed share/quarn/resources/cacert.pem) and the service domain of the parameters node
// (default the account's domain).
inline constexpr const char* kRemoteViewingCAFileSetting = "RemoteViewingCAFile";
inline constexpr const char* kRemoteViewingServiceDomainSetting = "RemoteViewingServiceDomain";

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
  // From YES on, the client's login and presence events are not delivered.
  virtual bool eventIgnore() const = 0;
  virtual void setEventIgnore(bool ignore) = 0;
};

// Once per process, at launch: 256 random bytes from the system and the CA file for the
// engine. YES once it has succeeded (later calls answer at once); NO without random bytes or
// without a CA file, and nothing is set up.
bool QvjfClientInitialize();

// The tunnel agent's functions the client calls: the QvjfAgent_ C interface unless a test gives
// its own.
struct QvjfClientAgentApi {
  decltype(&QvjfAgent_CreateWithOptions) create = QvjfAgent_CreateWithOptions;
  decltype(&QvjfAgent_Tunnel) tunnel = QvjfAgent_Tunnel;
  decltype(&QvjfAgent_Destroy) destroy = QvjfAgent_Destroy;
};

struct QvjfClientOptions {
  // How long after the login the tuner's presence is waited for.
  std::chrono::milliseconds presenceTimeout{30000};
  QvjfClientAgentApi agent;
};

// A client for the account, the port map (tunnel name -> {"Local", "Remote"}) and the local
// IPv4 addresses (numbers in network order) whose XMPP connection counts as logged in (an
// empty set allows none). The delegate is not owned and must outlive the client.
std::unique_ptr<QvjfClient> makeQvjfClient(const quarn::Dictionary& account, const quarn::Dictionary& portMap,
                                           QvjfClientDelegate* delegate, const std::set<uint32_t>& allowedLocalIp);
std::unique_ptr<QvjfClient> makeQvjfClient(const quarn::Dictionary& account, const quarn::Dictionary& portMap,
                                           QvjfClientDelegate* delegate, const std::set<uint32_t>& allowedLocalIp,
                                           const QvjfClientOptions& options);

// The application's XMPP resource for a bundle version: "klnm", the major and minor numbers in
// lowercase hexadecimal, the build as one character (0-9, a-z for 10 to 35, else "0"), and ".".
std::string qvjfClientXmppId(const std::string& bundleVersion);
// The account's five fields decoded: "XmppHost", "Port" (a number), "Name", "Password", "Id";
// none when a field is missing, is not data, or does not decode. Each value is read as a text
// that ends at its first NUL or at the data's end.
std::optional<quarn::Dictionary> qvjfClientDecodeAccount(const quarn::Dictionary& account);
// Whether a presence "chat" of that full JID is the tuner's: its bare JID is the account's
// name and its resource's part before the first "." holds the Id up to the character before its
// first "*" ("abc.*" gives "abc").
bool qvjfClientPeerConfirms(const std::string& fullJid, const std::string& name, const std::string& id);

}  // namespace mirsk
