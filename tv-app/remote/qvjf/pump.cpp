#include "tv-app/remote/qvjf/pump.h"

#include <algorithm>
#include <cstring>

namespace qvjf {

namespace {
constexpr int kMsgPing = 1;
constexpr int kMsgDisposeRelay = 2;
constexpr int kParamsTimeoutMs = 15000;

int ShowOf(xmpp_stanza_t* presence) {
  const std::string type = Attribute(presence, "type");
  if (type == "unavailable") return QVJF_PRESENCE_UNAVAILABLE;
  if (!type.empty()) return -1;  // subscriptions, probes and errors are not statuses
  const std::string show = ChildText(xmpp_stanza_get_child_by_name(presence, "show"));
  if (show.empty()) return QVJF_PRESENCE_AVAILABLE;
  if (show == "away") return QVJF_PRESENCE_AWAY;
  if (show == "xa") return QVJF_PRESENCE_XA;
  if (show == "dnd") return QVJF_PRESENCE_DND;
  if (show == "chat") return QVJF_PRESENCE_CHAT;
  return QVJF_PRESENCE_AVAILABLE;
}

xmpp_stanza_t* Presence(xmpp_ctx_t* ctx, const char* show, const char* priority) {
  xmpp_stanza_t* p = NewElement(ctx, "presence");
  if (show) {
    xmpp_stanza_t* s = NewElement(ctx, "show");
    AddText(s, show);
    AddChild(p, s);
  }
  xmpp_stanza_t* pr = NewElement(ctx, "priority");
  AddText(pr, priority);
  AddChild(p, pr);
  return p;
}
}  // namespace

Params ParseParams(xmpp_stanza_t* command) {
  Params out;
  xmpp_stanza_t* form = command ? xmpp_stanza_get_child_by_name_and_ns(command, "x", kNsData) : nullptr;
  if (!form) return out;
  for (xmpp_stanza_t* f = xmpp_stanza_get_children(form); f; f = xmpp_stanza_get_next(f)) {
    const char* name = xmpp_stanza_get_name(f);
    if (!name || !xmpp_stanza_is_tag(f) || std::strcmp(name, "field") != 0) continue;
    const std::string var = Attribute(f, "var");
    if (var.empty()) continue;
    xmpp_stanza_t* value = xmpp_stanza_get_children(f);
    while (value && !xmpp_stanza_is_tag(value)) value = xmpp_stanza_get_next(value);
    if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == var; }))
      out.emplace_back(var, ChildText(value));
  }
  return out;
}

bool TakeConnectionKind(QvjfTunnel* tunnel, int local_kind, int remote_kind) {
  const int kind = tunnel->role() == QvjfTunnel::kInitiator ? local_kind : remote_kind;
  if (kind <= 0 || kind > 256 || (kind & (kind - 1))) return false;
  const int before = tunnel->type();
  tunnel->SetType(kind);
  return before != 0;
}

CustomXmppPump::CustomXmppPump(int keep_alive_ms) : MessageHandler(nullptr), client_(thread_), keep_alive_(keep_alive_ms) {
  client_.on_state = [this](XmppClient::State s) { OnStateChange(s); };
  client_.on_presence = [this](xmpp_stanza_t* p) { OnStatusUpdate(p); };
  client_.on_iq = [this](xmpp_stanza_t* iq) { return more_iq && more_iq(iq); };
}

CustomXmppPump::~CustomXmppPump() {
  for (QvjfTunnel* t : waiting_) tunnels_.erase(t), delete t;
  waiting_.clear();
  for (Relay* r : relays_) delete r;
  relays_.clear();
  for (QvjfTunnel* t : tunnels_) delete t;
  tunnels_.clear();
  listen_.clear();
  carriers_.clear();
}

void CustomXmppPump::DoLogin(const XmppSettings& settings) {
  domain_ = settings.host;
  if (!client_.Connect(settings)) {
    // The closed state was reported by the client.
  }
}

void CustomXmppPump::DoDisconnect() { client_.Disconnect(); }

void CustomXmppPump::OnStateChange(XmppClient::State state) {
  if (state == XmppClient::kOpen) {
    xmpp_stanza_t* p = Presence(client_.ctx(), nullptr, "-1");
    client_.Send(p);
    xmpp_stanza_release(p);
    allowed_.insert(Jid::Parse(client_.jid()).bare());
    SignalLogin(QVJF_LOGIN_EVENT_CONNECTED, client_.jid());
  } else {
    thread_->Clear(this, kMsgPing);
    pinging_ = false;
    SignalLogin(QVJF_LOGIN_EVENT_DISCONNECTED, client_.jid());
  }
}

void CustomXmppPump::OnStatusUpdate(xmpp_stanza_t* presence) {
  if (!subscribed_) return;
  const int show = ShowOf(presence);
  const std::string from = Attribute(presence, "from");
  if (show < 0 || show > 6 || from.empty()) return;
  SignalPresence(show, from);
}

void CustomXmppPump::PresenceOut() {
  if (presence_out_ || !client_.open()) return;
  presence_out_ = true;
  xmpp_stanza_t* p = Presence(client_.ctx(), "chat", "0");
  client_.Send(p);
  xmpp_stanza_release(p);
  SignalLogin(QVJF_LOGIN_EVENT_PRESENCE, client_.jid());
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (QvjfTunnel* t : waiting) OpenTunnel(t);
}

void CustomXmppPump::GetParams() {
  xmpp_ctx_t* ctx = client_.ctx();
  xmpp_stanza_t* iq = NewElement(ctx, "iq");
  xmpp_stanza_set_type(iq, "set");
  xmpp_stanza_set_to(iq, domain_.c_str());
  xmpp_stanza_t* cmd = NewElement(ctx, "command", kNsCommands);
  const std::string node = "http://" + (service_domain.empty() ? domain_ : service_domain) + "/protocol/qvjf#get-params";
  xmpp_stanza_set_attribute(cmd, "node", node.c_str());
  xmpp_stanza_set_attribute(cmd, "action", "execute");
  AddChild(iq, cmd);
  client_.SendIq(iq, kParamsTimeoutMs, [this](xmpp_stanza_t* result, bool) {
    xmpp_stanza_t* command = result ? xmpp_stanza_get_child_by_name_and_ns(result, "command", kNsCommands) : nullptr;
    OnGetParamsResult(command);
  });
  xmpp_stanza_release(iq);
}

void CustomXmppPump::OnGetParamsResult(xmpp_stanza_t* command) {
  const Params params = ParseParams(command);
  for (const auto& [name, value] : params)
    if (name == "keep_alive") keep_alive_ = std::atoi(value.c_str());
  // A failed request (no command) leaves the keep-alive as it was.
  if (keep_alive_ > 0 && !pinging_) {
    pinging_ = true;
    thread_->Post(this, kMsgPing, nullptr, keep_alive_);
  }
  SignalParams(params);
}

void CustomXmppPump::SendPing() {
  if (!client_.open() || !pinging_) return;
  xmpp_ctx_t* ctx = client_.ctx();
  xmpp_stanza_t* iq = NewElement(ctx, "iq");
  xmpp_stanza_set_type(iq, "get");
  xmpp_stanza_set_to(iq, domain_.c_str());
  AddChild(iq, NewElement(ctx, "ping", kNsPing));
  client_.SendIq(iq, keep_alive_, [this](xmpp_stanza_t*, bool timed_out) {
    if (!timed_out || !pinging_) return;
    // An unanswered ping ends the keep-alive and is reported; the session stays.
    pinging_ = false;
    thread_->Clear(this, kMsgPing);
    SignalPing();
  });
  xmpp_stanza_release(iq);
  thread_->Post(this, kMsgPing, nullptr, keep_alive_);
}

void CustomXmppPump::OnMessage(int id, std::unique_ptr<MessageData> data) {
  if (id == kMsgPing) {
    SendPing();
  } else if (id == kMsgDisposeRelay && data) {
    delete static_cast<TypedData<Relay*>*>(data.get())->value;
  }
}

void CustomXmppPump::OpenTunnel(QvjfTunnel* tunnel) {
  tunnels_.insert(tunnel);
  if (!presence_out_) {
    waiting_.push_back(tunnel);
    return;
  }
  if (tunnel->entry() == 0 && !tunnel->host().empty() && Bind(tunnel) != 0) return;
  if (!sessions_) return;
  StreamInterface* carrier = sessions_->CreateTunnel(tunnel->jid(), tunnel->description(), kTunnelReceiveBuffer, kTunnelMtu);
  if (carrier) SetupTunnel(tunnel, carrier);
}

int CustomXmppPump::Bind(QvjfTunnel* tunnel) {
  auto* socket = new TcpSocket(thread_);
  tunnel->SetSocket(socket);
  int port = tunnel->port();
  const bool search = port < 0;
  if (search) port = -port;
  for (;;) {
    tunnel->SetPort(port);
    if (socket->Bind(tunnel->host(), port)) {
      if (tunnel->hostport() == -1) tunnel->SetHostport(port);
      listen_[socket] = tunnel;
      return 0;
    }
    if (!search || port >= 65535) break;
    ++port;
  }
  listen_.erase(socket);
  tunnel->SetSocket(nullptr);
  SignalTunnel(QVJF_TUNNEL_EVENT_BIND_FAILED, tunnel);
  return 2;
}

void CustomXmppPump::SetupTunnel(QvjfTunnel* tunnel, StreamInterface* carrier) {
  tunnel->SetTunnel(carrier);
  carriers_[carrier] = tunnel;
  tunnel->SignalControlFrame.connect(this, [this](QvjfTunnel* t, int kind, unsigned short port) { OnTunnelEvent(t, kind, port); });
  carrier->SignalEvent.connect(this, [this](StreamInterface* s, int e, int err) { OnTunnelStreamEvent(s, e, err); });
  if (auto* c = dynamic_cast<CarrierStream*>(carrier))
    c->SignalOpenConnection.connect(this, [this](CarrierStream* s, int l, int r) { OnOpenConnection(s, l, r); });
  if (carrier->GetState() == SS_OPEN && !InitiatedR(tunnel)) Listen(tunnel);
}

void CustomXmppPump::OnTunnelStreamEvent(StreamInterface* carrier, int events, int error) {
  auto it = carriers_.find(carrier);
  if (it == carriers_.end()) return;
  QvjfTunnel* tunnel = it->second;
  tunnel->OnStreamEvent(events, error);
  if ((events & SE_OPEN) && !InitiatedR(tunnel)) Listen(tunnel);
  if ((events & SE_CLOSE) && carriers_.count(carrier)) SignalTunnel(QVJF_TUNNEL_EVENT_CLOSED, tunnel);
}

void CustomXmppPump::Listen(QvjfTunnel* tunnel) {
  const bool listening_side = (tunnel->entry() == 0) == (tunnel->role() == QvjfTunnel::kInitiator);
  if (!tunnel->host().empty() && listening_side) {
    TcpSocket* socket = tunnel->socket();
    if (!socket || !socket->Listen(5)) {
      SignalTunnel(QVJF_TUNNEL_EVENT_BIND_FAILED, tunnel);
      CloseTunnel(tunnel);
      return;
    }
    socket->on_readable = [this, socket] { OnAccept(socket); };
  }
  SignalTunnel(QVJF_TUNNEL_EVENT_OPENED, tunnel);
}

void CustomXmppPump::OnAccept(TcpSocket* listener) {
  for (;;) {
    int remote_port = 0;
    TcpSocket* accepted = listener->Accept(nullptr, &remote_port);
    if (!accepted) return;
    auto it = listen_.find(listener);
    if (it == listen_.end() || !it->second->tunnel()) {
      delete accepted;
      continue;
    }
    ProcessStream(new Relay(new SocketStream(accepted),
                            it->second->CreateStream(static_cast<unsigned short>(remote_port), true)));
  }
}

void CustomXmppPump::OnTunnelEvent(QvjfTunnel* tunnel, int kind, unsigned short port) {
  if (kind == kControlPort && InitiatedR(tunnel)) {
    if (tunnel->hostport() == -1) tunnel->SetHostport(tunnel->port());
    SignalTunnel(QVJF_TUNNEL_EVENT_OPENED, tunnel);
  } else if (kind == kControlOpen) {
    StreamInterface* stream = tunnel->CreateStream(port, false);
    auto* socket = new TcpSocket(thread_);
    socket->Connect("127.0.0.1", tunnel->hostport());
    ProcessStream(new Relay(new SocketStream(socket), stream));
  }
}

void CustomXmppPump::OnOpenConnection(StreamInterface* carrier, int local_kind, int remote_kind) {
  auto it = carriers_.find(carrier);
  if (it == carriers_.end()) return;
  if (TakeConnectionKind(it->second, local_kind, remote_kind))
    SignalTunnel(QVJF_TUNNEL_EVENT_TYPE_CHANGED, it->second);
}

void CustomXmppPump::OnIncomingTunnel(TunnelSessionClient* client, const std::string& caller,
                                      const std::string& description, Session* session) {
  if (decline_incoming || !allowed_.count(Jid::Parse(caller).bare())) {
    client->DeclineTunnel(session);
    return;
  }
  auto* tunnel = new QvjfTunnel(caller, description);
  // A description is checked as a local one is: a peer's "R" with a LAN host or any hostport
  // would open this computer's ports to others.
  TunnelDescription d;
  d.entry = tunnel->entry();
  d.host = tunnel->host();
  d.port = tunnel->port();
  d.hostaddress = tunnel->hostaddress();
  d.hostport = tunnel->hostport();
  d.protocol = tunnel->protocol();
  d.version = tunnel->version();
  if (tunnel->role() == QvjfTunnel::kInvalid || !DescriptionAcceptable(d)) {
    client->DeclineTunnel(session);
    delete tunnel;
    return;
  }
  StreamInterface* carrier = client->AcceptTunnel(session, kTunnelReceiveBuffer, kTunnelMtu);
  if (!carrier) {
    delete tunnel;
    return;
  }
  tunnels_.insert(tunnel);
  if (tunnel->entry() == 1 && !tunnel->host().empty() && Bind(tunnel) != 0) {
    tunnels_.erase(tunnel);
    carrier->Close();
    thread_->Dispose(carrier);
    delete tunnel;
    return;
  }
  SetupTunnel(tunnel, carrier);
  SignalTunnel(QVJF_TUNNEL_EVENT_INCOMING, tunnel);
}

void CustomXmppPump::CloseTunnel(QvjfTunnel* tunnel) {
  if (!tunnels_.count(tunnel)) return;  // deleted already (after a listen failure)
  tunnels_.erase(tunnel);
  waiting_.remove(tunnel);
  if (tunnel->tunnel()) carriers_.erase(tunnel->tunnel());
  if (tunnel->socket()) listen_.erase(tunnel->socket());
  delete tunnel;
}

void CustomXmppPump::CloseTunnelsWithCarrier() {
  for (;;) {
    auto it = std::find_if(tunnels_.begin(), tunnels_.end(), [](QvjfTunnel* t) { return t->tunnel() != nullptr; });
    if (it == tunnels_.end()) return;
    CloseTunnel(*it);
  }
}

void CustomXmppPump::ProcessStream(Relay* relay) {
  for (int side = 0; side < 2; ++side)
    relay->stream(side)->SignalEvent.connect(this, [this, relay, side](StreamInterface*, int events, int) {
      OnStreamEvent(relay, side, events);
    });
  if (relay->stream(1)->GetState() == SS_CLOSED) {
    relay->stream(0)->Close();
    relay->stream(1)->Close();
    DisposeRelay(relay);
    return;
  }
  relays_.push_back(relay);
  if (relay->stream(1)->GetState() == SS_OPEN) OnStreamEvent(relay, 1, SE_OPEN | SE_READ | SE_WRITE);
}

void CustomXmppPump::DisposeRelay(Relay* relay) {
  if (relay->disposed) return;
  relay->disposed = true;
  relays_.remove(relay);
  for (int side = 0; side < 2; ++side) relay->stream(side)->SignalEvent.disconnect(this);
  thread_->Post(this, kMsgDisposeRelay, std::make_unique<TypedData<Relay*>>(relay));
}

void CustomXmppPump::OnStreamEvent(Relay* relay, int side, int events) {
  if (!relay->disposed && relay->OnEvent(side, events)) DisposeRelay(relay);
}

}  // namespace qvjf
