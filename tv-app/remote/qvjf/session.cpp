#include "tv-app/remote/qvjf/session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <nice/agent.h>
#include <nice/pseudotcp.h>
#include <poll.h>
#include <stun/usages/bind.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tv-app/remote/qvjf/tunnel.h"
#include "tv-app/remote/qvjf/xmpp.h"

namespace qvjf {

namespace {
constexpr int kMsgClock = 1;
constexpr int kMsgDeadline = 2;
constexpr int kMsgLinger = 3;
constexpr int kMsgStun = 4;
// The binding request to the STUN server is sent again after these delays, then given up.
constexpr int kStunRetryMs[] = {100, 200, 400, 800};
constexpr int kConnectDeadlineMs = 30000;
constexpr int kLingerMs = 5000;
constexpr int kIqTimeoutMs = 15000;

std::string RandomText(size_t n) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  while (s.size() < n) {
    const uint32_t r = CreateRandomId();
    s += kChars[r % (sizeof kChars - 1)];
  }
  return s;
}

std::string Resolve(const std::string& host) {
  in_addr a;
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return "";
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  return text;
}

int KindOfNice(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return QVJF_CONNECTION_HOST;
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return QVJF_CONNECTION_SRFLX;
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return QVJF_CONNECTION_PRFLX;
    case NICE_CANDIDATE_TYPE_RELAYED: return QVJF_CONNECTION_RELAY;
  }
  return 0;
}

const char* TypeText(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return "local";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "stun";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "local";
}

// "ip:port" of an address.
std::string AddressText(const NiceAddress& a) {
  char text[NICE_ADDRESS_STRING_LEN] = "";
  nice_address_to_string(&a, text);
  return std::string(text) + ":" + std::to_string(nice_address_get_port(&a));
}

NiceCandidateType NiceTypeOf(const std::string& t) {
  if (t == "stun") return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  if (t == "prflx") return NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
  if (t == "relay") return NICE_CANDIDATE_TYPE_RELAYED;
  return NICE_CANDIDATE_TYPE_HOST;
}
}  // namespace

const char* ConnectionKindName(int kind) {
  switch (kind) {
    case QVJF_CONNECTION_HOST: return "host";
    case QVJF_CONNECTION_SRFLX: return "srflx";
    case QVJF_CONNECTION_PRFLX: return "prflx";
    case QVJF_CONNECTION_TCP: return "tcp";
    case QVJF_CONNECTION_RELAY: return "relay";
    case QVJF_CONNECTION_MAPPING: return "mapping";
  }
  return "none";
}

std::vector<std::string> LocalAddresses(const std::vector<std::string>& white, const std::vector<std::string>& black) {
  std::vector<std::string> out, loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  auto listed = [](const std::vector<std::string>& l, const std::string& ip) {
    return std::find(l.begin(), l.end(), ip) != l.end();
  };
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    const std::string ip = text;
    if (!white.empty() && !listed(white, ip)) continue;
    if (listed(black, ip)) continue;
    if (std::find(out.begin(), out.end(), ip) != out.end()) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) && !listed(white, ip))
      loopback.push_back(ip);
    else
      out.push_back(ip);
  }
  ::freeifaddrs(list);
  if (out.empty()) out = loopback;
  return out;
}

// One Jingle tunnel session.
class Session : public MessageHandler, public std::enable_shared_from_this<Session> {
 public:
  Session(TunnelSessionClient* client, std::string id, std::string initiator, std::string remote, bool outgoing)
      : MessageHandler(nullptr),
        client_(client),
        id_(std::move(id)),
        initiator_(std::move(initiator)),
        remote_(std::move(remote)),
        outgoing_(outgoing) {}
  ~Session() override { Release(); }

  const std::string& id() const { return id_; }
  const std::string& initiator() const { return initiator_; }
  const std::string& remote() const { return remote_; }
  std::string key() const { return id_ + " " + initiator_; }
  bool ended() const { return ended_; }
  std::string description;

  CarrierStream* Start(int receive_buffer, int mtu);
  void OnRemoteCandidates(const std::vector<Candidate>& candidates);
  void OnAccepted() { accepted_ = true; }
  // The session ends: the carrier hears its close; with `notify` the peer is sent terminate.
  void End(bool notify, const char* type = "terminate");
  void SendSession(const char* type, xmpp_stanza_t* payload_or_null, bool with_description);

  // The carrier's operations.
  StreamState CarrierState() const;
  StreamResult CarrierRead(void* buffer, size_t length, size_t* read);
  StreamResult CarrierWrite(const void* data, size_t length, size_t* written);
  void CarrierClosed();  // the carrier was closed locally (or is going)
  void DetachCarrier() { carrier_ = nullptr; }

  void OnMessage(int id, std::unique_ptr<MessageData> data) override;

 private:
  enum Path { kNone, kIce, kMapIn, kMapOut };
  void Release();
  void StartIce();
  bool StartStun(const std::string& server_ip, int server_port);
  void SendStun();
  void OnStunReadable();
  void EndStun();
  void CreateAgent(int port);
  void SendCandidates(const std::vector<Candidate>& candidates);
  void OnGatheringDone();
  void OnSelectedPair(NiceCandidate* local, NiceCandidate* remote);
  void OnIceState(guint state);
  void ConnectMapping(const Candidate& c);
  void UseMapping(std::unique_ptr<FramedConnection> conn, bool inbound);
  void PathReady();
  void ChoosePath();
  // The carrier hears the kinds of the path that carries it.
  void ReportPath();
  void Feed(const uint8_t* data, size_t length);
  void Clock();
  void PostCarrier(int events);
  void Opened();
  void ClosedByTcp();

  static void CbGatheringDone(NiceAgent*, guint, gpointer data) { static_cast<Session*>(data)->OnGatheringDone(); }
  static void CbSelectedPair(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r, gpointer data) {
    static_cast<Session*>(data)->OnSelectedPair(l, r);
  }
  static void CbState(NiceAgent*, guint, guint, guint state, gpointer data) { static_cast<Session*>(data)->OnIceState(state); }
  static void CbRecv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* self = static_cast<Session*>(data);
    // A packet of the peer's means the agent has a working pair, even before it says so.
    if (!self->ice_ready_) {
      self->ice_ready_ = true;
      self->PathReady();
    }
    self->Feed(reinterpret_cast<const uint8_t*>(buf), len);
  }
  static void CbOpened(PseudoTcpSocket*, gpointer data) { static_cast<Session*>(data)->Opened(); }
  static void CbReadable(PseudoTcpSocket*, gpointer data) { static_cast<Session*>(data)->PostCarrier(SE_READ); }
  static void CbWritable(PseudoTcpSocket*, gpointer data) { static_cast<Session*>(data)->PostCarrier(SE_WRITE); }
  static void CbClosed(PseudoTcpSocket*, guint32, gpointer data) { static_cast<Session*>(data)->ClosedByTcp(); }
  static PseudoTcpWriteResult CbWrite(PseudoTcpSocket*, const gchar* buf, guint32 len, gpointer data);

  TunnelSessionClient* client_;
  std::string id_, initiator_, remote_;
  bool outgoing_;
  bool accepted_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool tcp_open_ = false;
  bool connect_sent_ = false;
  bool remote_closed_ = false;
  bool local_closed_ = false;
  CarrierStream* carrier_ = nullptr;

  NiceAgent* agent_ = nullptr;
  guint stream_ = 0;
  bool gathered_ = false;
  bool ice_ready_ = false;
  bool remote_credentials_ = false;
  int ice_local_kind_ = 0, ice_remote_kind_ = 0;
  std::map<std::string, int> signalled_;  // the kind of each UDP address the peer signalled
  // This end's server-reflexive address, learnt by a binding of our own (Google dialect).
  int stun_fd_ = -1;
  int stun_watch_ = 0;
  int stun_tries_ = 0;
  StunAgent stun_agent_{};
  std::string base_ip_, srflx_ip_;
  int base_port_ = 0, srflx_port_ = 0;
  std::vector<Candidate> pending_remote_;
  std::vector<std::string> connected_to_;

  std::unique_ptr<TcpMappingPort> mapping_port_;
  std::unique_ptr<FramedConnection> map_in_;
  std::vector<std::unique_ptr<FramedConnection>> map_out_trying_;
  std::unique_ptr<FramedConnection> map_out_;

  PseudoTcpSocket* tcp_ = nullptr;
  Path path_ = kNone;
};

CarrierStream::CarrierStream(std::weak_ptr<Session> session) : StreamInterface(nullptr), session_(std::move(session)) {}

CarrierStream::~CarrierStream() {
  if (auto s = session_.lock()) {
    s->DetachCarrier();
    if (!closed_) s->CarrierClosed();
  }
}

StreamState CarrierStream::GetState() const {
  auto s = session_.lock();
  if (closed_ || !s) return SS_CLOSED;
  return s->CarrierState();
}

StreamResult CarrierStream::Read(void* buffer, size_t length, size_t* read, int*) {
  if (read) *read = 0;
  auto s = session_.lock();
  if (closed_ || !s) return SR_EOS;
  return s->CarrierRead(buffer, length, read);
}

StreamResult CarrierStream::Write(const void* data, size_t length, size_t* written, int*) {
  if (written) *written = 0;
  auto s = session_.lock();
  if (closed_ || !s) return SR_EOS;
  return s->CarrierWrite(data, length, written);
}

void CarrierStream::Close() {
  if (closed_) return;
  closed_ = true;
  if (auto s = session_.lock()) s->CarrierClosed();
}

CarrierStream* Session::Start(int receive_buffer, int mtu) {
  started_ = true;
  PseudoTcpCallbacks cbs = {this, CbOpened, CbReadable, CbWritable, CbClosed, CbWrite};
  // No FIN exchange, as in the peers' pseudo-TCP (a property of construction): a graceful close
  // ends once everything sent was acknowledged, and the Jingle terminate tells the peer.
  tcp_ = static_cast<PseudoTcpSocket*>(g_object_new(PSEUDO_TCP_SOCKET_TYPE, "conversation", 0u, "callbacks", &cbs,
                                                    "support-fin-ack", FALSE, nullptr));
  // The receive buffer as given; the send buffer 512 bytes more, as libjingle's client gives it.
  g_object_set(tcp_, "rcv-buf", static_cast<guint>(receive_buffer), "snd-buf", static_cast<guint>(receive_buffer + 512),
               "no-delay", TRUE, "ack-delay", 0u, nullptr);
  pseudo_tcp_socket_notify_mtu(tcp_, static_cast<guint16>(mtu));
  carrier_ = new CarrierStream(weak_from_this());
  AutoPortAllocator* alloc = client_->allocator_;
  if (alloc->AsksTcp() && !client_->tcp_logged_) {
    client_->tcp_logged_ = true;
    std::fprintf(stderr, "qvjf: TCP candidates are not offered in the Google dialect of ICE; left out\n");
  }
  if (alloc->AsksSslTcp() && !client_->ssltcp_logged_) {
    client_->ssltcp_logged_ = true;
    std::fprintf(stderr, "qvjf: SSL-TCP candidates are not offered; left out\n");
  }
  if (alloc->GathersUdp() || client_->relay_.set()) StartIce();
  if (alloc->OffersMapping()) {
    mapping_port_ = TcpMappingPort::Create(alloc->reservedsocket(), alloc->globaladdress(), alloc->fixedport(),
                                           RandomText(16), RandomText(16));
    if (mapping_port_) {
      mapping_port_->on_connection = [this](std::unique_ptr<FramedConnection> c) { UseMapping(std::move(c), true); };
      SendCandidates({mapping_port_->PrepareAddress()});
    }
  }
  thread_->Post(this, kMsgDeadline, nullptr, kConnectDeadlineMs);
  if (!pending_remote_.empty()) {
    auto pending = std::move(pending_remote_);
    pending_remote_.clear();
    OnRemoteCandidates(pending);
  }
  return carrier_;
}

void Session::StartIce() {
  const auto& stun = client_->allocator_->stun_hosts();
  const std::string ip = stun.empty() ? "" : Resolve(stun.front().host);
  // In the Google dialect libnice pairs a server-reflexive candidate of its own gathering with
  // the peer's, and a check from the host candidate whose answer maps to that address then
  // leaves the existing pair unmarked valid: between two NATs no pair ever becomes valid. So the
  // address is learnt here, from the port the agent then binds, and only signalled (with the
  // credentials of its host candidate, as libjingle's ports give both); the agent's own checks
  // learn it as peer-reflexive. The developer's relay mode (RFC 5245) prunes such pairs and
  // lets libnice gather.
  if (!client_->relay_.set() && !ip.empty() && StartStun(ip, stun.front().port)) return;
  CreateAgent(0);
}

bool Session::StartStun(const std::string& server_ip, int server_port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(server_port));
  if (server_port <= 0 || server_port > 65535 || ::inet_pton(AF_INET, server_ip.c_str(), &server.sin_addr) != 1)
    return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connected, so the kernel picks the address of the route to the server: the base.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = "";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
    ::close(fd);
    return false;
  }
  const auto usable = LocalAddresses(client_->white_, client_->black_);
  if (std::find(usable.begin(), usable.end(), std::string(text)) == usable.end()) {
    ::close(fd);
    return false;
  }
  stun_fd_ = fd;
  base_ip_ = text;
  base_port_ = ntohs(local.sin_port);
  stun_agent_init(&stun_agent_, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
  stun_watch_ = thread_->Watch(fd, POLLIN, [this](short) { OnStunReadable(); });
  SendStun();
  return true;
}

void Session::SendStun() {
  StunMessage request;
  uint8_t buffer[512];
  const size_t n = stun_usage_bind_create(&stun_agent_, &request, buffer, sizeof buffer);
  if (n > 0) (void)!::send(stun_fd_, buffer, n, MSG_NOSIGNAL);
  const int tries = static_cast<int>(sizeof kStunRetryMs / sizeof kStunRetryMs[0]);
  thread_->Post(this, kMsgStun, nullptr, kStunRetryMs[std::min(stun_tries_, tries - 1)]);
}

void Session::OnStunReadable() {
  uint8_t buffer[1500];
  for (;;) {
    const ssize_t n = ::recv(stun_fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    StunMessage answer;
    if (stun_agent_validate(&stun_agent_, &answer, buffer, static_cast<size_t>(n), nullptr, nullptr) !=
        STUN_VALIDATION_SUCCESS)
      continue;
    sockaddr_storage mapped{}, alternate{};
    socklen_t mapped_len = sizeof mapped, alternate_len = sizeof alternate;
    if (stun_usage_bind_process(&answer, reinterpret_cast<sockaddr*>(&mapped), &mapped_len,
                                reinterpret_cast<sockaddr*>(&alternate), &alternate_len) !=
            STUN_USAGE_BIND_RETURN_SUCCESS ||
        mapped.ss_family != AF_INET)
      continue;
    const auto* m = reinterpret_cast<const sockaddr_in*>(&mapped);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &m->sin_addr, text, sizeof text);
    // An address equal to the base is no candidate of its own (no NAT on the way).
    if (text != base_ip_ || ntohs(m->sin_port) != base_port_) {
      srflx_ip_ = text;
      srflx_port_ = ntohs(m->sin_port);
    }
    EndStun();
    return;
  }
}

void Session::EndStun() {
  if (stun_fd_ < 0) return;
  thread_->Clear(this, kMsgStun);
  thread_->Unwatch(stun_watch_);
  stun_watch_ = 0;
  ::close(stun_fd_);
  stun_fd_ = -1;
  // The agent binds the port the binding went out from, which keeps the NAT's mapping.
  if (!ended_) CreateAgent(base_port_);
}

void Session::CreateAgent(int port) {
  const RelayOption& relay = client_->relay_;
  agent_ = nice_agent_new(thread_->context(), relay.set() ? NICE_COMPATIBILITY_RFC5245 : NICE_COMPATIBILITY_GOOGLE);
  g_object_set(agent_, "controlling-mode", outgoing_ ? TRUE : FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "upnp", FALSE,
               nullptr);
  const auto& stun = client_->allocator_->stun_hosts();
  if (relay.set() && !stun.empty()) {
    const std::string ip = Resolve(stun.front().host);
    if (!ip.empty())
      g_object_set(agent_, "stun-server", ip.c_str(), "stun-server-port", static_cast<guint>(stun.front().port), nullptr);
  }
  for (const std::string& ip : LocalAddresses(client_->white_, client_->black_)) {
    NiceAddress a;
    nice_address_init(&a);
    if (nice_address_set_from_string(&a, ip.c_str())) nice_agent_add_local_address(agent_, &a);
  }
  stream_ = nice_agent_add_stream(agent_, 1);
  if (relay.set()) {
    const std::string ip = Resolve(relay.host);
    if (!ip.empty())
      nice_agent_set_relay_info(agent_, stream_, 1, ip.c_str(), static_cast<guint>(relay.port), relay.user.c_str(),
                                relay.password.c_str(), NICE_RELAY_TYPE_TURN_UDP);
  }
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(CbGatheringDone), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(CbSelectedPair), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(CbState), this);
  nice_agent_attach_recv(agent_, stream_, 1, thread_->context(), CbRecv, this);
  if (port > 0) nice_agent_set_port_range(agent_, stream_, 1, static_cast<guint>(port), static_cast<guint>(port));
  if (!nice_agent_gather_candidates(agent_, stream_) && port > 0) {
    // The port was taken meanwhile: any port, without the learnt address.
    srflx_ip_.clear();
    nice_agent_set_port_range(agent_, stream_, 1, 0, 0);
    nice_agent_gather_candidates(agent_, stream_);
  }
  if (!pending_remote_.empty()) {
    auto pending = std::move(pending_remote_);
    pending_remote_.clear();
    OnRemoteCandidates(pending);
  }
}

void Session::OnGatheringDone() {
  if (gathered_ || !agent_) return;
  gathered_ = true;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
  std::vector<Candidate> out;
  GSList* list = nice_agent_get_local_candidates(agent_, stream_, 1);
  for (GSList* i = list; i; i = i->next) {
    auto* nc = static_cast<NiceCandidate*>(i->data);
    Candidate c;
    char text[NICE_ADDRESS_STRING_LEN] = "";
    nice_address_to_string(&nc->addr, text);
    c.ip = text;
    c.port = static_cast<int>(nice_address_get_port(&nc->addr));
    c.type = TypeText(nc->type);
    c.username = nc->username ? nc->username : (ufrag ? ufrag : "");
    c.password = nc->password ? nc->password : (pwd ? pwd : "");
    c.foundation = nc->foundation;
    c.priority = nc->priority;
    c.preference = nc->type == NICE_CANDIDATE_TYPE_HOST ? 1.0 : nc->type == NICE_CANDIDATE_TYPE_RELAYED ? 0.5 : 0.9;
    out.push_back(c);
    nice_candidate_free(nc);
  }
  g_slist_free(list);
  g_free(ufrag);
  g_free(pwd);
  if (!srflx_ip_.empty())
    for (const Candidate& host : std::vector<Candidate>(out))
      if (host.type == "local" && host.ip == base_ip_ && host.port == base_port_) {
        Candidate c = host;
        c.ip = srflx_ip_;
        c.port = srflx_port_;
        c.type = "stun";
        c.preference = 0.9;
        c.priority = 0;
        c.foundation.clear();
        out.push_back(c);
      }
  SendCandidates(out);
}

void Session::SendCandidates(const std::vector<Candidate>& candidates) {
  if (candidates.empty()) return;
  xmpp_ctx_t* ctx = client_->xmpp_->ctx();
  xmpp_stanza_t* list = NewElement(ctx, "list");
  for (const Candidate& c : candidates) {
    xmpp_stanza_t* e = NewElement(ctx, "candidate");
    char pref[16];
    std::snprintf(pref, sizeof pref, "%.2f", c.preference);
    xmpp_stanza_set_attribute(e, "name", c.name.c_str());
    xmpp_stanza_set_attribute(e, "address", c.ip.c_str());
    xmpp_stanza_set_attribute(e, "port", std::to_string(c.port).c_str());
    xmpp_stanza_set_attribute(e, "preference", pref);
    xmpp_stanza_set_attribute(e, "username", c.username.c_str());
    xmpp_stanza_set_attribute(e, "password", c.password.c_str());
    xmpp_stanza_set_attribute(e, "protocol", c.protocol.c_str());
    xmpp_stanza_set_attribute(e, "type", c.type.c_str());
    xmpp_stanza_set_attribute(e, "network", c.network.c_str());
    xmpp_stanza_set_attribute(e, "generation", std::to_string(c.generation).c_str());
    if (!c.foundation.empty()) xmpp_stanza_set_attribute(e, "foundation", c.foundation.c_str());
    if (c.priority) xmpp_stanza_set_attribute(e, "priority", std::to_string(c.priority).c_str());
    AddChild(list, e);
  }
  SendSession("candidates", list, false);
  xmpp_stanza_release(list);
}

void Session::SendSession(const char* type, xmpp_stanza_t* payload, bool with_description) {
  XmppClient* xmpp = client_->xmpp_;
  xmpp_ctx_t* ctx = xmpp->ctx();
  xmpp_stanza_t* iq = NewElement(ctx, "iq");
  xmpp_stanza_set_type(iq, "set");
  xmpp_stanza_set_to(iq, remote_.c_str());
  xmpp_stanza_t* s = NewElement(ctx, "session", kNsSession);
  xmpp_stanza_set_attribute(s, "type", type);
  xmpp_stanza_set_id(s, id_.c_str());
  xmpp_stanza_set_attribute(s, "initiator", initiator_.c_str());
  if (with_description) {
    xmpp_stanza_t* d = NewElement(ctx, "description", kNsTunnel);
    xmpp_stanza_t* t = NewElement(ctx, "type");
    AddText(t, description);
    AddChild(d, t);
    AddChild(s, d);
    AddChild(s, NewElement(ctx, "transport", kNsP2p));
  }
  // The payload's children go in as copies: a stanza keeps its sibling link when it is added
  // elsewhere, so adding the children themselves would chain the second to the first's old list
  // (a cycle as soon as there are two candidates).
  if (payload)
    for (xmpp_stanza_t* c = xmpp_stanza_get_children(payload); c; c = xmpp_stanza_get_next(c)) {
      xmpp_stanza_t* copy = xmpp_stanza_copy(c);
      xmpp_stanza_add_child(s, copy);
      xmpp_stanza_release(copy);
    }
  AddChild(iq, s);
  std::weak_ptr<Session> weak = weak_from_this();
  const bool initiate = std::strcmp(type, "initiate") == 0;
  xmpp->SendIq(iq, kIqTimeoutMs, [weak, initiate](xmpp_stanza_t* result, bool) {
    // A request the peer (or the server for it) refuses ends the session.
    if (!result && initiate)
      if (auto s = weak.lock()) s->End(false);
  });
  xmpp_stanza_release(iq);
}

void Session::OnRemoteCandidates(const std::vector<Candidate>& candidates) {
  if (!started_) {
    pending_remote_.insert(pending_remote_.end(), candidates.begin(), candidates.end());
    return;
  }
  if (stun_fd_ >= 0) {
    // The agent comes after the binding: its candidates wait, a mapping candidate does not.
    for (const Candidate& c : candidates)
      if (c.protocol == "tcp")
        ConnectMapping(c);
      else
        pending_remote_.push_back(c);
    return;
  }
  // The peer's credentials go to the stream with its first candidates, whatever is added: the
  // agent replays the checks it held back once it has them, and checks a learnt candidate with
  // them.
  if (agent_ && !remote_credentials_)
    for (const Candidate& c : candidates)
      if (c.protocol == "udp" && !c.username.empty()) {
        remote_credentials_ = true;
        nice_agent_set_remote_credentials(agent_, stream_, c.username.c_str(), c.password.c_str());
        break;
      }
  // An address the agent knows already is not added again: the peer signalled it before, or the
  // agent learnt it from the peer's checks (peer-reflexive, when they came before the candidates
  // did). libnice asserts on an update of a candidate whose pair it nominated, and the learnt one
  // works as it is; the signalled type still names its kind (OnSelectedPair).
  std::vector<std::string> skip;
  if (agent_) {
    GSList* have = nice_agent_get_remote_candidates(agent_, stream_, 1);
    for (GSList* i = have; i; i = i->next) {
      auto* nc = static_cast<NiceCandidate*>(i->data);
      skip.push_back(AddressText(nc->addr));
      nice_candidate_free(nc);
    }
    g_slist_free(have);
  }
  GSList* list = nullptr;
  for (const Candidate& c : candidates) {
    if (c.protocol == "tcp") {
      ConnectMapping(c);
      continue;
    }
    if (c.protocol != "udp" || !agent_) continue;
    const std::string where = c.ip + ":" + std::to_string(c.port);
    signalled_.emplace(where, KindOfNice(NiceTypeOf(c.type)));
    if (std::find(skip.begin(), skip.end(), where) != skip.end()) continue;
    skip.push_back(where);
    NiceCandidate* nc = nice_candidate_new(NiceTypeOf(c.type));
    nc->stream_id = stream_;
    nc->component_id = 1;
    nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    if (!nice_address_set_from_string(&nc->addr, c.ip.c_str())) {
      nice_candidate_free(nc);
      continue;
    }
    nice_address_set_port(&nc->addr, static_cast<guint>(c.port));
    nc->priority = c.priority ? c.priority : static_cast<guint32>(c.preference * 1000);
    std::snprintf(nc->foundation, NICE_CANDIDATE_MAX_FOUNDATION, "%s",
                  c.foundation.empty() ? std::to_string(list ? g_slist_length(list) + 1 : 1).c_str() : c.foundation.c_str());
    nc->username = g_strdup(c.username.c_str());
    nc->password = g_strdup(c.password.c_str());
    list = g_slist_append(list, nc);
  }
  if (list) {
    nice_agent_set_remote_candidates(agent_, stream_, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
}

void Session::ConnectMapping(const Candidate& c) {
  const std::string where = c.ip + ":" + std::to_string(c.port);
  if (std::find(connected_to_.begin(), connected_to_.end(), where) != connected_to_.end() || c.port <= 0) return;
  connected_to_.push_back(where);
  auto* socket = new TcpSocket(thread_);
  if (!socket->Connect(c.ip, c.port)) {
    delete socket;
    return;
  }
  auto conn = std::make_unique<FramedConnection>(socket);
  FramedConnection* raw = conn.get();
  const std::string hello = std::string(kMappingHello) + c.username;
  raw->on_connect = [raw, hello] { raw->Send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()); };
  raw->on_frame = [this, raw](const uint8_t* d, size_t n) {
    if (std::string(reinterpret_cast<const char*>(d), n) != kMappingWelcome) return;
    auto it = std::find_if(map_out_trying_.begin(), map_out_trying_.end(), [raw](const auto& p) { return p.get() == raw; });
    if (it == map_out_trying_.end()) return;
    std::unique_ptr<FramedConnection> mine = std::move(*it);
    map_out_trying_.erase(it);
    thread_->Dispose(new std::unique_ptr<FramedConnection>(std::move(map_out_)));
    UseMapping(std::move(mine), false);
  };
  raw->on_close = [this, raw] {
    auto it = std::find_if(map_out_trying_.begin(), map_out_trying_.end(), [raw](const auto& p) { return p.get() == raw; });
    if (it != map_out_trying_.end()) {
      thread_->Dispose(new std::unique_ptr<FramedConnection>(std::move(*it)));
      map_out_trying_.erase(it);
    }
  };
  map_out_trying_.push_back(std::move(conn));
}

void Session::UseMapping(std::unique_ptr<FramedConnection> conn, bool inbound) {
  FramedConnection* raw = conn.get();
  raw->on_frame = [this](const uint8_t* d, size_t n) { Feed(d, n); };
  raw->on_close = [this, inbound] {
    if (inbound && map_in_) thread_->Dispose(new std::unique_ptr<FramedConnection>(std::move(map_in_)));
    if (!inbound && map_out_) thread_->Dispose(new std::unique_ptr<FramedConnection>(std::move(map_out_)));
    if (path_ == (inbound ? kMapIn : kMapOut)) {
      path_ = kNone;
      ChoosePath();
    }
  };
  raw->on_connect = nullptr;
  if (inbound) {
    if (map_in_) thread_->Dispose(new std::unique_ptr<FramedConnection>(std::move(map_in_)));
    map_in_ = std::move(conn);
  } else {
    map_out_ = std::move(conn);
  }
  PathReady();
}

void Session::OnSelectedPair(NiceCandidate* local, NiceCandidate* remote) {
  ice_local_kind_ = KindOfNice(local->type);
  ice_remote_kind_ = KindOfNice(remote->type);
  // The address this end learnt from the STUN server comes back from the checks as a
  // peer-reflexive local candidate.
  if (local->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE && !srflx_ip_.empty() &&
      AddressText(local->addr) == srflx_ip_ + ":" + std::to_string(srflx_port_))
    ice_local_kind_ = QVJF_CONNECTION_SRFLX;
  if (remote->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) {
    // Learnt from the peer's checks before its candidates came: the kind the peer signalled.
    auto it = signalled_.find(AddressText(remote->addr));
    if (it != signalled_.end()) ice_remote_kind_ = it->second;
  }
  if (path_ == kIce && carrier_ && tcp_open_ &&
      (carrier_->local_kind_ != ice_local_kind_ || carrier_->remote_kind_ != ice_remote_kind_)) {
    carrier_->local_kind_ = ice_local_kind_;
    carrier_->remote_kind_ = ice_remote_kind_;
    carrier_->SignalOpenConnection(carrier_, ice_local_kind_, ice_remote_kind_);
  }
}

void Session::OnIceState(guint state) {
  if (state == NICE_COMPONENT_STATE_READY && !ice_ready_) {
    ice_ready_ = true;
    PathReady();
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    ice_ready_ = false;
    if (path_ == kIce) {
      path_ = kNone;
      ChoosePath();
    }
  }
}

void Session::PathReady() {
  ChoosePath();
  // The initiator opens the pseudo-TCP connection on the first path that is ready.
  if (outgoing_ && tcp_ && path_ != kNone && !connect_sent_) {
    connect_sent_ = true;
    pseudo_tcp_socket_connect(tcp_);
    Clock();
  }
}

void Session::ChoosePath() {
  Path best = kNone;
  if (ice_ready_) best = kIce;
  else if (map_in_ && map_in_->connected()) best = kMapIn;
  else if (map_out_ && map_out_->connected()) best = kMapOut;
  if (best == path_) return;
  path_ = best;
  if (!carrier_ || !tcp_open_ || best == kNone || (best == kIce && !ice_local_kind_)) return;
  ReportPath();
}

void Session::ReportPath() {
  int l = 0, r = 0;
  if (path_ == kIce) {
    l = ice_local_kind_;
    r = ice_remote_kind_;
  } else if (path_ == kMapIn) {
    l = QVJF_CONNECTION_MAPPING;
    r = QVJF_CONNECTION_TCP;
  } else if (path_ == kMapOut) {
    l = QVJF_CONNECTION_TCP;
    r = QVJF_CONNECTION_MAPPING;
  }
  if (!l) return;
  carrier_->local_kind_ = l;
  carrier_->remote_kind_ = r;
  carrier_->SignalOpenConnection(carrier_, l, r);
}

PseudoTcpWriteResult Session::CbWrite(PseudoTcpSocket*, const gchar* buf, guint32 len, gpointer data) {
  auto* self = static_cast<Session*>(data);
  switch (self->path_) {
    case kIce:
      nice_agent_send(self->agent_, self->stream_, 1, len, buf);
      break;
    case kMapIn:
      self->map_in_->Send(reinterpret_cast<const uint8_t*>(buf), len);
      break;
    case kMapOut:
      self->map_out_->Send(reinterpret_cast<const uint8_t*>(buf), len);
      break;
    case kNone:
      break;  // lost, as a datagram would be: pseudo-TCP sends it again
  }
  return WR_SUCCESS;
}

void Session::Feed(const uint8_t* data, size_t length) {
  if (!tcp_ || ended_) return;
  // The first segment may come before this end saw its own path ready (the peer's checks
  // succeeded first); the path of an ICE packet is then taken as ready.
  pseudo_tcp_socket_notify_packet(tcp_, reinterpret_cast<const gchar*>(data), static_cast<guint32>(length));
  Clock();
}

void Session::Clock() {
  if (!tcp_) return;
  thread_->Clear(this, kMsgClock);
  guint64 timeout = 0;
  if (!pseudo_tcp_socket_get_next_clock(tcp_, &timeout)) {
    // Closed: after a local close once everything was sent, or by the peer.
    if (local_closed_ && !ended_) End(true);
    return;
  }
  const int64_t now = g_get_monotonic_time() / 1000;
  const int64_t delay = static_cast<int64_t>(timeout) > now ? static_cast<int64_t>(timeout) - now : 0;
  thread_->Post(this, kMsgClock, nullptr, static_cast<int>(std::min<int64_t>(delay, 60000)));
}

void Session::PostCarrier(int events) {
  if (carrier_ && !carrier_->closed_) carrier_->PostEvent(events, 0);
}

void Session::Opened() {
  tcp_open_ = true;
  thread_->Clear(this, kMsgDeadline);
  if (!carrier_) return;
  PostCarrier(SE_OPEN | SE_READ | SE_WRITE);
  ReportPath();
}

void Session::ClosedByTcp() {
  remote_closed_ = true;
  PostCarrier(SE_CLOSE);
  if (carrier_) carrier_->close_posted_ = true;
  if (!ended_) End(true);
}

StreamState Session::CarrierState() const {
  if (ended_ || remote_closed_) return SS_CLOSED;
  return tcp_open_ ? SS_OPEN : SS_OPENING;
}

StreamResult Session::CarrierRead(void* buffer, size_t length, size_t* read) {
  if (!tcp_ || ended_) return SR_EOS;
  const gint n = pseudo_tcp_socket_recv(tcp_, static_cast<char*>(buffer), length);
  Clock();
  if (n > 0) {
    *read = static_cast<size_t>(n);
    return SR_SUCCESS;
  }
  if (n == 0) {
    // The peer's end of data: the carrier closes.
    if (!remote_closed_) {
      remote_closed_ = true;
      PostCarrier(SE_CLOSE);
    }
    return SR_EOS;
  }
  const int e = pseudo_tcp_socket_get_error(tcp_);
  if (e == EWOULDBLOCK || e == EAGAIN || (e == ENOTCONN && !tcp_open_)) return SR_BLOCK;
  return SR_ERROR;
}

StreamResult Session::CarrierWrite(const void* data, size_t length, size_t* written) {
  if (!tcp_ || ended_ || remote_closed_) return SR_EOS;
  if (!tcp_open_) return SR_BLOCK;
  const gint n = pseudo_tcp_socket_send(tcp_, static_cast<const char*>(data), static_cast<guint32>(length));
  Clock();
  if (n > 0) {
    *written = static_cast<size_t>(n);
    return SR_SUCCESS;
  }
  const int e = pseudo_tcp_socket_get_error(tcp_);
  if (n == 0 || e == EWOULDBLOCK || e == EAGAIN) return SR_BLOCK;
  return SR_ERROR;
}

void Session::CarrierClosed() {
  if (local_closed_) return;
  local_closed_ = true;
  carrier_ = nullptr;
  if (ended_) return;
  if (tcp_ && tcp_open_ && !remote_closed_) {
    // What was written still goes out; the session ends when pseudo-TCP has closed, or after
    // a while.
    pseudo_tcp_socket_close(tcp_, FALSE);
    Clock();
    thread_->Post(this, kMsgLinger, nullptr, kLingerMs);
    return;
  }
  End(true);
}

void Session::OnMessage(int id, std::unique_ptr<MessageData>) {
  if (ended_) return;
  if (id == kMsgClock && tcp_) {
    pseudo_tcp_socket_notify_clock(tcp_);
    Clock();
  } else if (id == kMsgDeadline && !tcp_open_) {
    std::fprintf(stderr, "qvjf: a tunnel session found no path to %s\n", remote_.c_str());
    End(true);
  } else if (id == kMsgStun && stun_fd_ >= 0) {
    if (++stun_tries_ > static_cast<int>(sizeof kStunRetryMs / sizeof kStunRetryMs[0]))
      EndStun();  // no answer: host candidates only
    else
      SendStun();
  } else if (id == kMsgLinger) {
    End(true);
  }
}

void Session::End(bool notify, const char* type) {
  if (ended_) return;
  ended_ = true;
  if (notify && client_->xmpp_->open()) SendSession(type, nullptr, false);
  if (carrier_ && !carrier_->closed_ && !carrier_->close_posted_) {
    carrier_->close_posted_ = true;
    carrier_->PostEvent(SE_CLOSE, 0);
  }
  thread_->Clear(this);
  client_->Remove(this);
}

void Session::Release() {
  if (stun_fd_ >= 0) {
    thread_->Unwatch(stun_watch_);
    ::close(stun_fd_);
    stun_fd_ = -1;
  }
  if (carrier_) carrier_->session_.reset();
  carrier_ = nullptr;
  mapping_port_.reset();
  map_in_.reset();
  map_out_.reset();
  map_out_trying_.clear();
  if (agent_) {
    nice_agent_attach_recv(agent_, stream_, 1, thread_->context(), nullptr, nullptr);
    g_signal_handlers_disconnect_by_data(agent_, this);
    g_object_unref(agent_);
    agent_ = nullptr;
  }
  if (tcp_) {
    g_object_unref(tcp_);
    tcp_ = nullptr;
  }
}

TunnelSessionClient::TunnelSessionClient(XmppClient* xmpp, AutoPortAllocator* allocator, std::vector<std::string> white,
                                         std::vector<std::string> black, RelayOption relay)
    : xmpp_(xmpp), allocator_(allocator), white_(std::move(white)), black_(std::move(black)), relay_(std::move(relay)) {}

TunnelSessionClient::~TunnelSessionClient() {
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [key, s] : sessions) {
    if (s->ended()) continue;
    s->End(false);
  }
  sessions.clear();
}

void TunnelSessionClient::Remove(Session* session) {
  auto it = sessions_.find(session->key());
  if (it == sessions_.end() || it->second.get() != session) return;
  // Deleted on a later turn: this may run inside libnice's or pseudo-TCP's own call.
  auto* keep = new std::shared_ptr<Session>(std::move(it->second));
  sessions_.erase(it);
  (*keep)->thread()->Dispose(keep);
  SignalSessionCount(session_count());
}

StreamInterface* TunnelSessionClient::CreateTunnel(const std::string& peer, const std::string& description,
                                                   int receive_buffer, int mtu) {
  if (!xmpp_->open()) return nullptr;
  auto s = std::make_shared<Session>(this, std::to_string(CreateRandomId()) + std::to_string(CreateRandomId()),
                                     xmpp_->jid(), peer, true);
  s->description = description;
  sessions_[s->key()] = s;
  SignalSessionCount(session_count());
  s->SendSession("initiate", nullptr, true);
  return s->Start(receive_buffer, mtu);
}

StreamInterface* TunnelSessionClient::AcceptTunnel(Session* session, int receive_buffer, int mtu) {
  if (!session || session->ended()) return nullptr;
  session->OnAccepted();
  session->SendSession("accept", nullptr, true);
  return session->Start(receive_buffer, mtu);
}

void TunnelSessionClient::DeclineTunnel(Session* session) {
  if (session && !session->ended()) session->End(true, "reject");
}

bool TunnelSessionClient::HandleIq(xmpp_stanza_t* iq) {
  xmpp_stanza_t* s = xmpp_stanza_get_child_by_name_and_ns(iq, "session", kNsSession);
  if (!s || Attribute(iq, "type") != "set") return false;
  const std::string from = Attribute(iq, "from");
  const std::string type = Attribute(s, "type");
  const std::string id = Attribute(s, "id");
  const std::string initiator = Attribute(s, "initiator");
  if (id.empty() || initiator.empty() || from.empty()) {
    xmpp_->Reply(iq, "bad-request");
    return true;
  }
  const std::string key = id + " " + initiator;
  auto it = sessions_.find(key);
  if (type == "initiate") {
    // The initiator is the sender itself; a session is begun once.
    if (initiator != from || it != sessions_.end()) {
      xmpp_->Reply(iq, "bad-request");
      return true;
    }
    xmpp_stanza_t* d = xmpp_stanza_get_child_by_name_and_ns(s, "description", kNsTunnel);
    xmpp_stanza_t* t = d ? xmpp_stanza_get_child_by_name(d, "type") : nullptr;
    xmpp_->Reply(iq);
    auto session = std::make_shared<Session>(this, id, initiator, from, false);
    session->description = ChildText(t);
    sessions_[key] = session;
    SignalSessionCount(session_count());
    SignalIncomingTunnel(this, from, session->description, session.get());
    return true;
  }
  if (it == sessions_.end() || it->second->remote() != from) {
    xmpp_->Reply(iq, "item-not-found");
    return true;
  }
  std::shared_ptr<Session> session = it->second;
  xmpp_->Reply(iq);
  if (type == "accept") {
    session->OnAccepted();
  } else if (type == "candidates" || type == "transport-info") {
    std::vector<Candidate> list;
    for (xmpp_stanza_t* c = xmpp_stanza_get_children(s); c; c = xmpp_stanza_get_next(c)) {
      const char* name = xmpp_stanza_get_name(c);
      if (!name || !xmpp_stanza_is_tag(c) || std::strcmp(name, "candidate") != 0) continue;
      Candidate k;
      k.name = Attribute(c, "name");
      k.ip = Attribute(c, "address");
      k.port = std::atoi(Attribute(c, "port").c_str());
      k.preference = std::atof(Attribute(c, "preference").c_str());
      k.username = Attribute(c, "username");
      k.password = Attribute(c, "password");
      k.protocol = Attribute(c, "protocol");
      k.type = Attribute(c, "type");
      k.network = Attribute(c, "network");
      k.generation = std::atoi(Attribute(c, "generation").c_str());
      k.foundation = Attribute(c, "foundation");
      k.priority = static_cast<unsigned>(std::strtoul(Attribute(c, "priority").c_str(), nullptr, 10));
      if (k.ip.empty() || k.port <= 0 || k.port > 65535) continue;
      list.push_back(k);
    }
    session->OnRemoteCandidates(list);
  } else if (type == "reject" || type == "terminate") {
    session->End(false);
  }
  return true;
}

}  // namespace qvjf
