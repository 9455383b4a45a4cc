/*
 * Turns service information and a router mapping into what tunnel candidates need.
 * AutoPortAllocator queries the service over XMPP, merges the parsed answer into its fields and
 * raises SignalRelayInfo. On the mapping side, ReservedSocket accepts connections, wraps each in a
 * FramedConnection and waits for a first frame naming a registered TcpMappingPort, which then
 * takes the connection over. Nothing here takes a lock, so socket callbacks and calls into these
 * objects have to run on one thread.
 */
#include "tv-app/remote/qvjf/allocator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tv-app/remote/qvjf/xmpp.h"

namespace qvjf {

// Hosts are appended to the lists in info, so callers pass a fresh one. Text nodes and unknown
// tags are skipped, and a null query leaves info untouched.
void ParseJingleInfo(xmpp_stanza_t* query, JingleInfo* info) {
  if (!query) return;
  for (xmpp_stanza_t* c = xmpp_stanza_get_children(query); c; c = xmpp_stanza_get_next(c)) {
    const char* name = xmpp_stanza_get_name(c);
    if (!name || !xmpp_stanza_is_tag(c)) continue;
    if (std::strcmp(name, "stun") == 0 || std::strcmp(name, "relay") == 0) {
      // Only "stun" and "relay" reach this line, so the first letter tells them apart.
      const bool relay = name[0] == 'r';
      for (xmpp_stanza_t* s = xmpp_stanza_get_children(c); s; s = xmpp_stanza_get_next(s)) {
        const char* sn = xmpp_stanza_get_name(s);
        if (!sn || !xmpp_stanza_is_tag(s)) continue;
        if (std::strcmp(sn, "server") == 0) {
          ServerAddress a;
          a.host = Attribute(s, "host");
          a.port = std::atoi(Attribute(s, "udp").c_str());
          if (a.host.empty()) continue;
          (relay ? info->relay_hosts : info->stun_hosts).push_back(a);
        } else if (relay && std::strcmp(sn, "token") == 0) {
          info->relay_token = ChildText(s);
        }
      }
    } else if (std::strcmp(name, "publicip") == 0) {
      info->public_ip = Attribute(c, "ip");
    }
  }
}

// The callbacks capture this, so the object must stay at one address; it also deletes the socket
// with itself.
FramedConnection::FramedConnection(TcpSocket* socket) : socket_(socket) {
  socket_->on_readable = [this] { Drain(); };
  socket_->on_writable = [this] { Flush(); };
  socket_->on_connect = [this](int error) {
    if (error) {
      Closed();
      return;
    }
    if (on_connect) on_connect();
    // Sends the frames queued before the connection was up, which Flush had left in out_.
    Flush();
  };
  socket_->on_close = [this](int) { Closed(); };
}

FramedConnection::~FramedConnection() { delete socket_; }

void FramedConnection::Closed() {
  if (closed_) return;
  // Set before socket_->Close(), so a nested close report returns at once and on_close fires at
  // most once.
  closed_ = true;
  socket_->Close();
  if (on_close) on_close();
}

// The length must fit 16 bits, and its two bytes count towards the backlog. A body of 300 bytes
// (0x012C) is preceded by 01 2C. A refused frame is dropped whole, so the framing stays intact.
void FramedConnection::Send(const uint8_t* data, size_t length) {
  if (closed_ || length > 0xFFFF || out_.size() + length + 2 > kMaxBacklog) return;
  out_.push_back(static_cast<uint8_t>(length >> 8));
  out_.push_back(static_cast<uint8_t>(length));
  out_.insert(out_.end(), data, data + length);
  Flush();
}

void FramedConnection::Flush() {
  if (closed_ || !socket_->connected()) return;
  uint8_t chunk[16384];
  while (!out_.empty()) {
    const size_t n = std::min(out_.size(), sizeof chunk);
    // A deque is not contiguous, so the bytes are copied into a flat buffer for the socket.
    std::copy(out_.begin(), out_.begin() + static_cast<long>(n), chunk);
    const long w = socket_->Send(chunk, n);
    // A short write removes just the bytes taken. When the socket would block, the rest stays
    // queued until on_writable calls Flush again.
    if (w <= 0) {
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Closed();
      return;
    }
    out_.erase(out_.begin(), out_.begin() + w);
  }
}

void FramedConnection::Drain() {
  if (closed_) return;
  uint8_t buf[16384];
  for (;;) {
    const long n = socket_->Recv(buf, sizeof buf);
    if (n < 0) return;  // blocked, or closed (on_close reported)
    in_.insert(in_.end(), buf, buf + n);
    size_t off = 0;
    // TCP keeps no frame boundaries, so complete frames are cut from the front. With 00 03 61 62
    // 63 00 05 61 buffered, the first has len 3 and moves off to 5; the second needs 5 bytes but
    // has 1, so the last three bytes wait for more data.
    while (in_.size() - off >= 2) {
      const size_t len = static_cast<size_t>(in_[off]) << 8 | in_[off + 1];
      // Refusing the length as soon as it is read keeps a peer from making in_ grow towards a
      // frame of up to 65535 bytes.
      if (len > kMaxFrame) {
        Closed();
        return;
      }
      if (in_.size() - off - 2 < len) break;
      if (on_frame) on_frame(in_.data() + off + 2, len);
      // The handler may have closed the connection, for instance through a Send that failed.
      if (closed_) return;
      off += 2 + len;
    }
    // Erased once after the loop, so data handed to on_frame stays in place during the call;
    // handlers must copy what they keep.
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(off));
  }
}

// An accepted connection that has not named its port yet. Any message to it, whether the hello
// timeout or a posted close, drops the record.
struct ReservedSocket::Waiting : MessageHandler {
  Waiting(ReservedSocket* owner, TcpSocket* s) : MessageHandler(nullptr), owner(owner), conn(new FramedConnection(s)) {}
  void OnMessage(int, std::unique_ptr<MessageData>) override { owner->Drop(this); }
  ReservedSocket* owner;
  std::unique_ptr<FramedConnection> conn;
};

ReservedSocket::ReservedSocket(TcpSocket* listener) : listener_(listener) {
  if (listener_) {
    listener_->MarkListening();
    listener_->on_readable = [this] { OnAccept(); };
  }
}

ReservedSocket::~ReservedSocket() {
  // The ports are not owned and may live longer; clearing the back pointer keeps their destructors
  // from calling Unregister on a destroyed object.
  for (TcpMappingPort* p : ports_) p->reserved_ = nullptr;
  waiting_.clear();
  delete listener_;
}

void ReservedSocket::Close() {
  waiting_.clear();
  if (listener_) listener_->Close();
}

void ReservedSocket::Register(TcpMappingPort* port) { ports_.insert(port); }
void ReservedSocket::Unregister(TcpMappingPort* port) { ports_.erase(port); }

void ReservedSocket::OnAccept() {
  // One readable event can stand for several connections, so it accepts until none is left.
  for (;;) {
    TcpSocket* s = listener_->Accept(nullptr, nullptr);
    if (!s) return;
    // Connections over the limit are accepted and deleted at once, so that they do not stay in the
    // listen queue.
    if (waiting_.size() >= kMaxPending) {
      delete s;
      continue;
    }
    auto w = std::make_unique<Waiting>(this, s);
    Waiting* raw = w.get();
    // raw stays valid when waiting_ grows, because the vector moves the unique_ptr and not the
    // record.
    raw->conn->on_frame = [this, raw](const uint8_t* d, size_t n) { OnHello(raw, d, n); };
    // Posted instead of dropped directly, since Drop would destroy the connection whose callback
    // is running.
    raw->conn->on_close = [this, raw] { raw->thread()->Post(raw, 0); };
    if (raw->thread()) raw->thread()->Post(raw, 0, nullptr, kHelloTimeoutMs);
    waiting_.push_back(std::move(w));
    // Armed last, when the handlers are set and the record is in waiting_, where OnHello looks it
    // up.
    raw->conn->socket()->ArmRead();
  }
}

void ReservedSocket::Drop(Waiting* w) {
  std::erase_if(waiting_, [w](const auto& p) { return p.get() == w; });
}

// The rest of the frame after the prefix must equal a user name exactly: "QVJF-MAP abc" reaches
// the port whose username is "abc". An empty name matches no port.
void ReservedSocket::OnHello(Waiting* w, const uint8_t* data, size_t length) {
  const std::string text(reinterpret_cast<const char*>(data), length);
  const std::string prefix = kMappingHello;
  TcpMappingPort* match = nullptr;
  if (text.rfind(prefix, 0) == 0) {
    const std::string user = text.substr(prefix.size());
    for (TcpMappingPort* p : ports_)
      if (!user.empty() && p->username() == user) match = p;
  }
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [w](const auto& p) { return p.get() == w; });
  if (it == waiting_.end()) return;
  std::unique_ptr<FramedConnection> conn = std::move(w->conn);
  // The waiting record goes on a later turn: this runs inside its connection's callback.
  w->thread()->Clear(w);
  w->thread()->Post(w, 0);
  // Both handlers captured the waiting record, which is about to go, so they are removed before
  // the connection changes hands.
  conn->on_frame = nullptr;
  conn->on_close = nullptr;
  if (!match) {
    // Handed to the thread instead of deleted here, because this still runs inside the
    // connection's own callback.
    w->thread()->Dispose(conn.release());
    return;
  }
  const std::string welcome = kMappingWelcome;
  // Queued before the hand-over, so the welcome precedes whatever the new owner sends.
  conn->Send(reinterpret_cast<const uint8_t*>(welcome.data()), welcome.size());
  match->Connected(std::move(conn));
}

std::unique_ptr<TcpMappingPort> TcpMappingPort::Create(ReservedSocket* reserved, const SocketAddress& global,
                                                       int fixed_port, const std::string& ice_user,
                                                       const std::string& ice_password) {
  if (!reserved || !reserved->listening() || global.IsNil()) return nullptr;
  std::unique_ptr<TcpMappingPort> p(new TcpMappingPort());
  p->reserved_ = reserved;
  p->global_ = global;
  p->fixed_port_ = fixed_port;
  p->user_ = ice_user;
  p->password_ = ice_password;
  // From here a hello with this user name can reach the port, so its fields are filled in first.
  reserved->Register(p.get());
  return p;
}

TcpMappingPort::~TcpMappingPort() {
  if (reserved_) reserved_->Unregister(this);
  reserved_ = nullptr;
}

Candidate TcpMappingPort::PrepareAddress() const {
  Candidate c;
  c.ip = global_.ip;
  c.port = global_.port;
  c.protocol = "tcp";
  c.type = "local";
  c.preference = 0.90;
  // The preference as a whole number in the top byte: 90 * 2^24 = 1509949440.
  c.priority = 90u << 24;
  c.username = user_;
  c.password = password_;
  c.network = "mapping";
  c.foundation = "mapping";
  return c;
}

void TcpMappingPort::Connected(std::unique_ptr<FramedConnection> connection) {
  // Leaving the set first means that a later hello with the same name no longer finds this port.
  if (reserved_) reserved_->Unregister(this);
  reserved_ = nullptr;
  if (on_connection) on_connection(std::move(connection));
}

AutoPortAllocator::AutoPortAllocator(std::string user_agent, QVJF_TunnelType type)
    : user_agent_(std::move(user_agent)), type_(type) {}

AutoPortAllocator::~AutoPortAllocator() = default;

void AutoPortAllocator::SetXmppClient(XmppClient* client) {
  client_ = client;
  if (!client) return;
  xmpp_stanza_t* iq = NewElement(client->ctx(), "iq");
  xmpp_stanza_set_type(iq, "get");
  AddChild(iq, NewElement(client->ctx(), "query", kNsJingleInfo));
  // The callback captures this, so the allocator has to be alive when it runs.
  client->SendIq(iq, 15000, [this](xmpp_stanza_t* result, bool) {
    JingleInfo info;
    if (result) ParseJingleInfo(xmpp_stanza_get_child_by_ns(result, kNsJingleInfo), &info);
    OnJingleInfo(info);
  });
  xmpp_stanza_release(iq);
}

// True means the push was answered and merged. False leaves the stanza unanswered here, also when
// the sender is another account.
bool AutoPortAllocator::HandleIq(xmpp_stanza_t* iq) {
  xmpp_stanza_t* q = xmpp_stanza_get_child_by_ns(iq, kNsJingleInfo);
  if (!q || Attribute(iq, "type") != "set") return false;
  // A push comes from the account itself (no sender or the own bare JID).
  const std::string from = Attribute(iq, "from");
  if (client_ && !from.empty() && Jid::Parse(from).bare() != Jid::Parse(client_->jid()).bare()) return false;
  JingleInfo info;
  ParseJingleInfo(q, &info);
  if (client_) client_->Reply(iq);
  OnJingleInfo(info);
  return true;
}

void AutoPortAllocator::OnJingleInfo(const JingleInfo& info) {
  // The token is replaced even by an empty one, while the host lists and the public address keep
  // their last values when a report lacks them. Only global_.ip changes; the port stays as set.
  relay_token_ = info.relay_token;
  if (!info.stun_hosts.empty()) stun_hosts_ = info.stun_hosts;
  if (!info.relay_hosts.empty()) relay_hosts_ = info.relay_hosts;
  if (!info.public_ip.empty()) global_.ip = info.public_ip;
  SignalRelayInfo();
}

// Closes the listener and forgets the pointer without deleting the object, which this class does
// not own.
void AutoPortAllocator::releaseReservedsocket() {
  if (reserved_) reserved_->Close();
  reserved_ = nullptr;
}

// Either of the two low bits is enough: type 2 gives true, while type 8 gives false because 8 & 3
// is 0.
bool AutoPortAllocator::GathersUdp() const { return type_ == 0 || (type_ & 3); }
bool AutoPortAllocator::AsksTcp() const { return type_ == 0 || (type_ & 8); }
bool AutoPortAllocator::AsksSslTcp() const { return type_ == 0 || (type_ & 0x40); }

// A nonzero type needs bit 0x1000 or 0x400. Listening is checked at each call, since the reserved
// socket can be closed after it was set.
bool AutoPortAllocator::OffersMapping() const {
  if (type_ != 0 && !(type_ & 0x1400)) return false;
  return !global_.IsNil() && reserved_ && reserved_->listening();
}

}  // namespace qvjf
