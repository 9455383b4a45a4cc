// Jingle tunnel sessions in libjingle's session dialect, as the family's tuners speak it:
// IQ sets carrying <session xmlns="http://www.google.com/session" type=initiate|accept|
// candidates|reject|terminate id initiator>, the tunnel description as the text of
// <description xmlns="http://www.google.com/talk/tunnel"><type>, and the p2p transport's
// <candidate> elements. Each session runs a non-reliable libnice agent in Google compatibility
// (RFC 5245 with the developer's relay option) and libnice's pseudo-TCP on the selected pair,
// or on a TCP connection to a router-mapped candidate (2-byte length framing); its carrier
// stream is the pseudo-TCP socket's byte stream. Everything runs on the engine thread.
#pragma once

#include <strophe.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tv-app/remote/qvjf/allocator.h"
#include "tv-app/remote/qvjf/stream.h"

namespace qvjf {

inline constexpr const char* kNsSession = "http://www.google.com/session";
inline constexpr const char* kNsTunnel = "http://www.google.com/talk/tunnel";
inline constexpr const char* kNsP2p = "http://www.google.com/transport/p2p";

class XmppClient;
class Session;
class TunnelSessionClient;

// A TURN server for relayed candidates: a developer's option of the probe only.
struct RelayOption {
  std::string host;
  int port = 0;
  std::string user, password;
  bool set() const { return !host.empty() && port > 0; }
};

// The local IPv4 addresses tunnels may use: up interfaces, loopback only when white-listed or
// when there is no other; the white list (when not empty) keeps only its addresses, the black
// list removes its own.
std::vector<std::string> LocalAddresses(const std::vector<std::string>& white, const std::vector<std::string>& black);

// The names of the connection kinds (host, srflx, prflx, tcp, relay, mapping).
const char* ConnectionKindName(int kind);

// The carrier stream of one session: pseudo-TCP over the session's path.
class CarrierStream : public StreamInterface {
 public:
  explicit CarrierStream(std::weak_ptr<Session> session);
  ~CarrierStream() override;
  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t length, size_t* written, int* error) override;
  void Close() override;
  // (stream, local kind, remote kind) whenever the path that carries the stream is set or changes.
  Signal<CarrierStream*, int, int> SignalOpenConnection;
  int local_kind() const { return local_kind_; }
  int remote_kind() const { return remote_kind_; }

 private:
  friend class Session;
  std::weak_ptr<Session> session_;
  bool closed_ = false;
  bool close_posted_ = false;
  int local_kind_ = 0, remote_kind_ = 0;
};

class TunnelSessionClient {
 public:
  TunnelSessionClient(XmppClient* xmpp, AutoPortAllocator* allocator, std::vector<std::string> white,
                      std::vector<std::string> black, RelayOption relay);
  ~TunnelSessionClient();
  TunnelSessionClient(const TunnelSessionClient&) = delete;
  TunnelSessionClient& operator=(const TunnelSessionClient&) = delete;

  // A tunnel to the peer's full JID; the carrier opens later (or reports its close).
  StreamInterface* CreateTunnel(const std::string& peer, const std::string& description, int receive_buffer,
                                int mtu);
  StreamInterface* AcceptTunnel(Session* session, int receive_buffer = 61440, int mtu = 1280);
  void DeclineTunnel(Session* session);
  // Session stanzas; true when handled.
  bool HandleIq(xmpp_stanza_t* iq);

  // (client, caller's full JID, description, session) of a tunnel request.
  Signal<TunnelSessionClient*, const std::string&, const std::string&, Session*> SignalIncomingTunnel;
  Signal<int> SignalSessionCount;
  int session_count() const { return static_cast<int>(sessions_.size()); }

 private:
  friend class Session;
  void Remove(Session* session);
  XmppClient* xmpp_;
  AutoPortAllocator* allocator_;
  std::vector<std::string> white_, black_;
  RelayOption relay_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;  // by id + initiator
  bool tcp_logged_ = false;
  bool ssltcp_logged_ = false;
};

}  // namespace qvjf
