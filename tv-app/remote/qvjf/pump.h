// CustomXmppPump: the part of the engine that talks XMPP and moves tunnel traffic. It turns the
// client's state and the received presence into login and presence events, announces the
// engine's presence, asks the service for its parameters (an XEP-0050 command), keeps the
// session alive with XEP-0199 pings, and owns every tunnel: it binds and listens on loopback
// sockets, creates and accepts Jingle tunnels and relays each carried connection between a local
// TCP socket and a tunnel stream through two 131,072-byte rings. Everything runs on the engine
// thread.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tv-app/remote/qvjf/relay.h"
#include "tv-app/remote/qvjf/session.h"
#include "tv-app/remote/qvjf/tunnel.h"
#include "tv-app/remote/qvjf/xmpp.h"

namespace qvjf {

inline constexpr const char* kNsCommands = "http://jabber.org/protocol/commands";
inline constexpr const char* kNsData = "jabber:x:data";
inline constexpr const char* kNsPing = "urn:xmpp:ping";
inline constexpr int kTunnelReceiveBuffer = 61440;
inline constexpr int kTunnelMtu = 1280;

using Params = std::vector<std::pair<std::string, std::string>>;
// The fields of a command result's data form, the first value of a repeated name winning.
Params ParseParams(xmpp_stanza_t* command);

// A connection report of a tunnel's carrier: the tunnel takes the local kind when this end
// initiated it, else the remote one, if that is a single bit from 1 to 256 (others change
// nothing). True when the tunnel had a kind before: the type-changed event.
bool TakeConnectionKind(QvjfTunnel* tunnel, int local_kind, int remote_kind);

class CustomXmppPump : public MessageHandler {
 public:
  explicit CustomXmppPump(int keep_alive_ms);
  ~CustomXmppPump() override;

  XmppClient* client() { return &client_; }
  void DoLogin(const XmppSettings& settings);
  void DoDisconnect();
  void OnStateChange(XmppClient::State state);
  void SubscribePresence() { subscribed_ = true; }
  void PresenceOut();
  void GetParams();
  void OpenTunnel(QvjfTunnel* tunnel);
  void CloseTunnel(QvjfTunnel* tunnel);
  // Closes every tunnel that has a carrier stream (a logout).
  void CloseTunnelsWithCarrier();
  void OnIncomingTunnel(TunnelSessionClient* client, const std::string& caller, const std::string& description,
                        Session* session);
  void SetSessionClient(TunnelSessionClient* client) { sessions_ = client; }
  bool presence_announced() const { return presence_out_; }
  int keep_alive() const { return keep_alive_; }
  bool pinging() const { return pinging_; }
  bool owns(QvjfTunnel* tunnel) const { return tunnels_.count(tunnel) > 0; }

  Signal<int, const std::string&> SignalLogin;  // (QVJF_LoginEvent, own full JID)
  Signal<const Params&> SignalParams;
  Signal<int, const std::string&> SignalPresence;  // (show, sender's full JID)
  Signal<int, QvjfTunnel*> SignalTunnel;           // (QVJF_TunnelEvent, tunnel)
  Signal<> SignalPing;

  std::string service_domain;  // of the parameters node; the JID's domain when empty
  bool decline_incoming = false;
  // Further IQ handlers (the allocator's Jingle information, the session stanzas).
  std::function<bool(xmpp_stanza_t*)> more_iq;

  void OnMessage(int id, std::unique_ptr<MessageData> data) override;

 private:
  int Bind(QvjfTunnel* tunnel);
  void SetupTunnel(QvjfTunnel* tunnel, StreamInterface* carrier);
  void Listen(QvjfTunnel* tunnel);
  void OnAccept(TcpSocket* listener);
  void OnTunnelEvent(QvjfTunnel* tunnel, int kind, unsigned short port);
  void OnTunnelStreamEvent(StreamInterface* carrier, int events, int error);
  void OnOpenConnection(StreamInterface* carrier, int local_kind, int remote_kind);
  void ProcessStream(Relay* relay);
  void OnStreamEvent(Relay* relay, int side, int events);
  void DisposeRelay(Relay* relay);
  void OnStatusUpdate(xmpp_stanza_t* presence);
  void OnGetParamsResult(xmpp_stanza_t* command);
  void SendPing();
  bool InitiatedR(QvjfTunnel* t) const { return t->role() == QvjfTunnel::kInitiator && t->entry() == 1; }

  XmppClient client_;
  TunnelSessionClient* sessions_ = nullptr;
  std::set<QvjfTunnel*> tunnels_;
  std::map<TcpSocket*, QvjfTunnel*> listen_;
  std::map<StreamInterface*, QvjfTunnel*> carriers_;
  std::list<QvjfTunnel*> waiting_;
  std::list<Relay*> relays_;
  std::set<std::string> allowed_;
  bool presence_out_ = false;
  bool subscribed_ = false;
  int keep_alive_;
  bool pinging_ = false;
  std::string domain_;
};

}  // namespace qvjf
