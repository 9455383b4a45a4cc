// Candidate allocation of the engine's Jingle tunnels: AutoPortAllocator learns the service's
// STUN and relay servers and the public address it sees (the Jingle information query
// "google:jingleinfo"), carries the tunnel type that chooses the candidate kinds, and holds the
// router mapping handed over (global address, fixed port, reserved listening socket).
// TcpMappingPort offers the mapping as a TCP candidate of the global address; the peer's
// connection to it arrives on the reserved socket and carries pseudo-TCP segments with a 2-byte
// length before each (RFC 4571 framing), after a first frame naming the candidate's user name.
#pragma once

#include <strophe.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tv-app/remote/qvjf/message_thread.h"
#include "tv-app/remote/qvjf/qvjf.h"
#include "tv-app/remote/qvjf/stream.h"

namespace qvjf {

class XmppClient;

struct SocketAddress {
  std::string ip;
  int port = 0;
  bool IsNil() const { return ip.empty(); }
};

struct ServerAddress {
  std::string host;
  int port = 0;
};

// The service's Jingle information: <query xmlns="google:jingleinfo"> with <stun><server host
// udp/></stun>, <relay><token/><server host udp/></relay> and <publicip ip/>.
struct JingleInfo {
  std::string relay_token;
  std::vector<ServerAddress> relay_hosts, stun_hosts;
  std::string public_ip;
};
void ParseJingleInfo(xmpp_stanza_t* query, JingleInfo* info);
inline constexpr const char* kNsJingleInfo = "google:jingleinfo";

// A candidate as the session signalling carries it.
struct Candidate {
  std::string name = "tunnel";
  std::string ip;
  int port = 0;
  std::string protocol = "udp";  // udp or tcp
  std::string type = "local";    // local (host), stun (server-reflexive), prflx, relay
  double preference = 1.0;
  std::string username, password;
  std::string network = "0";
  int generation = 0;
  std::string foundation;
  unsigned priority = 0;
};

// A TCP connection of the mapping path: frames of a 2-byte big-endian length and a body.
class FramedConnection {
 public:
  static constexpr size_t kMaxFrame = 4096;
  static constexpr size_t kMaxBacklog = 262144;
  explicit FramedConnection(TcpSocket* socket);  // owns the socket
  ~FramedConnection();
  FramedConnection(const FramedConnection&) = delete;
  FramedConnection& operator=(const FramedConnection&) = delete;
  // Queues one frame; a frame that does not fit the backlog is dropped (the segments it carries
  // are retransmitted as a lost datagram would be).
  void Send(const uint8_t* data, size_t length);
  bool connected() const { return socket_->connected(); }
  TcpSocket* socket() const { return socket_; }
  std::function<void(const uint8_t*, size_t)> on_frame;
  std::function<void()> on_connect;
  std::function<void()> on_close;

 private:
  void Flush();
  void Drain();
  void Closed();
  TcpSocket* socket_;
  std::vector<uint8_t> in_;
  std::deque<uint8_t> out_;
  bool closed_ = false;
};

class TcpMappingPort;

// The listening socket of a router mapping (the engine owns it). Accepted connections are held
// until their first frame names the user name of a live mapping port, which then takes the
// connection; others are closed.
class ReservedSocket {
 public:
  explicit ReservedSocket(TcpSocket* listener);
  ~ReservedSocket();
  ReservedSocket(const ReservedSocket&) = delete;
  ReservedSocket& operator=(const ReservedSocket&) = delete;
  bool listening() const { return listener_ && listener_->fd() >= 0; }
  int port() const { return listener_ ? listener_->local_port() : -1; }
  void Register(TcpMappingPort* port);
  void Unregister(TcpMappingPort* port);
  void Close();

  static constexpr size_t kMaxPending = 8;
  static constexpr int kHelloTimeoutMs = 10000;

 private:
  struct Waiting;
  void OnAccept();
  void OnHello(Waiting* w, const uint8_t* data, size_t length);
  void Drop(Waiting* w);
  TcpSocket* listener_;
  std::set<TcpMappingPort*> ports_;
  std::vector<std::unique_ptr<Waiting>> waiting_;
};

class TcpMappingPort {
 public:
  // None without a listening reserved socket.
  static std::unique_ptr<TcpMappingPort> Create(ReservedSocket* reserved, const SocketAddress& global, int fixed_port,
                                                const std::string& ice_user, const std::string& ice_password);
  ~TcpMappingPort();  // releases the reserved socket first; never deletes it
  TcpMappingPort(const TcpMappingPort&) = delete;
  TcpMappingPort& operator=(const TcpMappingPort&) = delete;
  // The single candidate: the global address, tcp, type local, preference 90 (0.90).
  Candidate PrepareAddress() const;
  // An accepted connection named this port: the port stops taking the reserved socket's
  // connections and hands the connection on.
  void Connected(std::unique_ptr<FramedConnection> connection);
  bool attached() const { return reserved_ != nullptr; }
  const std::string& username() const { return user_; }
  int fixed_port() const { return fixed_port_; }
  std::function<void(std::unique_ptr<FramedConnection>)> on_connection;

 private:
  friend class ReservedSocket;
  TcpMappingPort() = default;
  ReservedSocket* reserved_ = nullptr;
  SocketAddress global_;
  int fixed_port_ = 0;
  std::string user_, password_;
};

inline constexpr const char* kMappingHello = "QVJF-MAP ";
inline constexpr const char* kMappingWelcome = "QVJF-MAP-OK";

class AutoPortAllocator {
 public:
  AutoPortAllocator(std::string user_agent, QVJF_TunnelType type);
  ~AutoPortAllocator();
  AutoPortAllocator(const AutoPortAllocator&) = delete;
  AutoPortAllocator& operator=(const AutoPortAllocator&) = delete;

  // Asks the service for its Jingle information now (and takes its later pushes through
  // HandleIq); an error or no answer counts as a report without news.
  void SetXmppClient(XmppClient* client);
  bool HandleIq(xmpp_stanza_t* iq);
  void OnJingleInfo(const JingleInfo& info);
  Signal<> SignalRelayInfo;

  const SocketAddress& globaladdress() const { return global_; }
  int fixedport() const { return fixed_port_; }
  ReservedSocket* reservedsocket() const { return reserved_; }
  QVJF_TunnelType tunneltype() const { return type_; }
  void releaseReservedsocket();
  void SetGlobaladdress(const SocketAddress& a) { global_ = a; }
  void SetFixedport(int port) { fixed_port_ = port; }
  void SetReservedsocket(ReservedSocket* s) { reserved_ = s; }

  const std::string& relay_token() const { return relay_token_; }
  const std::vector<ServerAddress>& stun_hosts() const { return stun_hosts_; }
  const std::vector<ServerAddress>& relay_hosts() const { return relay_hosts_; }
  const std::string& user_agent() const { return user_agent_; }

  // The candidate kinds of the tunnel type (0 counts as every bit); relay candidates never.
  bool GathersUdp() const;
  bool AsksTcp() const;
  bool AsksSslTcp() const;
  // A mapping port can be built now (the global address is known and a reserved socket exists).
  bool OffersMapping() const;

 private:
  std::string user_agent_;
  QVJF_TunnelType type_;
  SocketAddress global_;
  int fixed_port_ = 0;
  ReservedSocket* reserved_ = nullptr;
  std::string relay_token_;
  std::vector<ServerAddress> stun_hosts_, relay_hosts_;
  XmppClient* client_ = nullptr;
};

}  // namespace qvjf
