#include "platform/ipc/server.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/socket_util.h"
#include "platform/ipc/value_codec.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"

namespace quarn::ipc {

namespace {

// A client that takes none of its reply within this time is dropped, so one stuck client
// holds its own connection's memory no longer than this.
constexpr int kSendTimeoutMs = 5000;
constexpr size_t kHeaderSize = 8;  // command id (or hello word) and payload length
// What all connections together may hold of requests not yet whole.
constexpr size_t kDefaultTotalBuffered = 128u << 20;
// Bytes read from one connection before the loop turns to the others.
constexpr size_t kReadSlice = 1u << 20;
// Pause of accepting after the process ran out of descriptors.
constexpr int kAcceptBackoffMs = 100;

struct Conn {
  int fd = -1;
  Peer peer;
  bool hello = false;
  // The request being read: its header, then its payload once the payload has room.
  std::vector<uint8_t> in;
  size_t want = kHeaderSize;  // bytes of `in` that make the piece being read whole
  size_t reserved = 0;        // payload bytes counted against the server's total
  bool waiting_room = false;  // header read, payload waits for room in the total
  // The reply not yet taken by the peer; while it is pending no further request is read.
  std::vector<uint8_t> out;
  size_t out_sent = 0;
  RunLoop::TimerId stall_timer = 0;
  uint32_t watching = 0;  // epoll events watched now
  bool added = false;     // registered with the run loop
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(RunLoop& l) : loop(l) {}

  RunLoop& loop;
  std::mutex mutex;  // guards methods and disconnect
  std::map<std::string, Method> methods;
  DisconnectCallback disconnect;

  // Loop-thread state.
  int listen_fd = -1;
  int lock_fd = -1;
  std::string socket_path;
  std::map<int, std::shared_ptr<Conn>> conns;
  uint64_t next_connection = 1;
  Server* owner = nullptr;
  size_t max_request = TunerIFProxy::DataSerializer::kDefaultMaxLength;
  size_t max_total = kDefaultTotalBuffered;
  size_t total_reserved = 0;
  std::vector<std::weak_ptr<Conn>> waiting;  // connections waiting for room, oldest first
  RunLoop::TimerId accept_timer = 0;         // accepting resumes when it fires

  bool open(const std::shared_ptr<Conn>& c) const {
    auto it = conns.find(c->fd);
    return it != conns.end() && it->second == c;
  }
  void on_accept();
  void watch_listener();
  void pause_accepting();
  void on_event(const std::shared_ptr<Conn>& c, uint32_t events);
  // Reads and answers requests until the socket is drained, a reply is pending or the
  // connection waits for room; false when the connection must close.
  bool read_requests(const std::shared_ptr<Conn>& c);
  // Counts the payload of the request whose header is in c->in against the total.
  bool reserve(const std::shared_ptr<Conn>& c);
  void release(const std::shared_ptr<Conn>& c);
  void wake_waiting();
  bool answer(const std::shared_ptr<Conn>& c);
  // Sends what the peer takes without blocking; false on a broken link.
  bool flush(const std::shared_ptr<Conn>& c);
  void arm_stall_timer(const std::shared_ptr<Conn>& c);
  void update_watch(const std::shared_ptr<Conn>& c);
  uint32_t handle_call(const Peer& peer, TunerIFProxy::DataSerializer& req,
                       TunerIFProxy::DataSerializer& reply);
  void close_conn(const std::shared_ptr<Conn>& c, bool notify);
  void stop();
};

void Server::Impl::on_accept() {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the listening socket stays readable, so the loop
        // would call us again at once. Stop watching it for a moment and go on serving.
        pause_accepting();
      }
      return;  // EAGAIN, or a transient error: the next readiness retries
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    // Only processes of our own user may call us.
    if (!TunerIFProxy::PeerCredentials(fd, &c->peer.pid, &c->peer.uid) || c->peer.uid != geteuid()) {
      close(fd);
      continue;
    }
    c->peer.connection = next_connection++;
    conns[fd] = c;
    update_watch(c);
  }
}

void Server::Impl::watch_listener() {
  std::weak_ptr<Impl> weak = weak_from_this();
  loop.add_fd(listen_fd, EPOLLIN, [weak](uint32_t) {
    if (auto self = weak.lock()) self->on_accept();
  });
}

void Server::Impl::pause_accepting() {
  if (accept_timer) return;
  loop.remove_fd(listen_fd);
  std::weak_ptr<Impl> weak = weak_from_this();
  accept_timer = loop.add_timer(std::chrono::milliseconds(kAcceptBackoffMs),
                                std::chrono::milliseconds(0), [weak] {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->accept_timer = 0;
                                  if (self->listen_fd >= 0) {
                                    self->watch_listener();
                                    self->on_accept();
                                  }
                                });
}

void Server::Impl::update_watch(const std::shared_ptr<Conn>& c) {
  uint32_t want = 0;
  if (c->out_sent < c->out.size()) {
    want = EPOLLOUT;
  } else if (!c->waiting_room) {
    want = EPOLLIN | EPOLLRDHUP;
  }
  // A connection that waits for room watches nothing but hang-up and errors, which epoll
  // always reports.
  if (c->added && want == c->watching) return;
  if (c->added) loop.remove_fd(c->fd);
  c->watching = want;
  std::weak_ptr<Impl> weak = weak_from_this();
  std::weak_ptr<Conn> wc = c;
  c->added = loop.add_fd(c->fd, want, [weak, wc](uint32_t events) {
    auto self = weak.lock();
    auto conn = wc.lock();
    if (self && conn && self->open(conn)) self->on_event(conn, events);
  });
}

void Server::Impl::on_event(const std::shared_ptr<Conn>& c, uint32_t events) {
  bool ok = true;
  if (c->out_sent < c->out.size()) {
    ok = flush(c);
  }
  if (ok && c->out_sent >= c->out.size() && !c->waiting_room) {
    ok = read_requests(c);
  } else if (ok && (events & (EPOLLHUP | EPOLLERR)) && c->out_sent >= c->out.size()) {
    ok = false;  // gone while its request waited for room
  }
  if (!open(c)) return;
  if (!ok) {
    close_conn(c, true);
    return;
  }
  update_watch(c);
}

bool Server::Impl::reserve(const std::shared_ptr<Conn>& c) {
  uint32_t w[2];
  std::memcpy(w, c->in.data(), sizeof(w));
  if (total_reserved + w[1] > max_total) return false;
  total_reserved += w[1];
  c->reserved = w[1];
  c->want = kHeaderSize + w[1];
  return true;
}

void Server::Impl::release(const std::shared_ptr<Conn>& c) {
  if (c->reserved == 0) return;
  total_reserved -= c->reserved;
  c->reserved = 0;
  wake_waiting();
}

void Server::Impl::wake_waiting() {
  // Oldest first, and only while the oldest fits, so a large request is not starved by
  // smaller ones arriving after it.
  while (!waiting.empty()) {
    auto c = waiting.front().lock();
    if (!c || !open(c) || !c->waiting_room) {
      waiting.erase(waiting.begin());
      continue;
    }
    if (!reserve(c)) return;
    waiting.erase(waiting.begin());
    c->waiting_room = false;
    std::weak_ptr<Impl> weak = weak_from_this();
    std::weak_ptr<Conn> wc = c;
    loop.post([weak, wc] {
      auto self = weak.lock();
      auto conn = wc.lock();
      if (self && conn && self->open(conn)) self->on_event(conn, EPOLLIN);
    });
  }
}

bool Server::Impl::read_requests(const std::shared_ptr<Conn>& c) {
  size_t budget = kReadSlice;
  uint8_t buf[65536];
  while (budget > 0) {
    if (c->in.size() == c->want) {
      if (!c->hello) {
        uint32_t w[2];
        std::memcpy(w, c->in.data(), sizeof(w));
        if (w[0] != kRpcConnectionType) return false;
        c->hello = true;
        c->in.clear();
        continue;
      }
      if (c->want == kHeaderSize && c->reserved == 0) {
        uint32_t w[2];
        std::memcpy(w, c->in.data(), sizeof(w));
        // A length word is trusted only as far as the limit; the payload must then arrive
        // whole, and is read only once the total has room for all of it.
        if (w[1] > max_request || w[1] > max_total) return false;
        if (w[1] > 0 && !reserve(c)) {
          c->waiting_room = true;
          waiting.push_back(c);
          return true;
        }
        if (w[1] > 0) continue;
      }
      if (!answer(c)) return false;
      if (!open(c)) return true;
      if (c->out_sent < c->out.size()) return true;  // the peer has not taken it yet
      continue;
    }
    const size_t need = std::min({c->want - c->in.size(), sizeof(buf), budget});
    ssize_t n = recv(c->fd, buf, need, MSG_DONTWAIT);
    if (n > 0) {
      c->in.insert(c->in.end(), buf, buf + n);
      budget -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // closed or broken: whole requests before it were answered already
  }
  // Slice used up: let the loop serve the others, then come back.
  std::weak_ptr<Impl> weak = weak_from_this();
  std::weak_ptr<Conn> wc = c;
  loop.post([weak, wc] {
    auto self = weak.lock();
    auto conn = wc.lock();
    if (self && conn && self->open(conn) && conn->out_sent >= conn->out.size() &&
        !conn->waiting_room)
      self->on_event(conn, EPOLLIN);
  });
  return true;
}

bool Server::Impl::answer(const std::shared_ptr<Conn>& c) {
  uint32_t w[2];
  std::memcpy(w, c->in.data(), sizeof(w));
  TunerIFProxy::DataSerializer req, reply;
  if (w[1]) req.Write(c->in.data() + kHeaderSize, w[1]);
  std::vector<uint8_t>().swap(c->in);
  c->want = kHeaderSize;
  release(c);
  uint32_t result = kRpcUnhandled;
  if (w[0] == kRpcCall) result = handle_call(c->peer, req, reply);
  req.Clear();
  if (!open(c)) return true;  // closed meanwhile (by a method, or unregister)
  const uint32_t head[2] = {result, reply.length};
  c->out.resize(sizeof(head) + reply.length);
  std::memcpy(c->out.data(), head, sizeof(head));
  size_t at = sizeof(head);
  for (const auto& block : reply.blocks) {
    const size_t n = std::min<size_t>(reply.length - (at - sizeof(head)),
                                      TunerIFProxy::DataSerializer::kBlockSize);
    if (n == 0) break;
    std::memcpy(c->out.data() + at, block.get(), n);
    at += n;
  }
  c->out_sent = 0;
  return flush(c);
}

bool Server::Impl::flush(const std::shared_ptr<Conn>& c) {
  bool progressed = false;
  while (c->out_sent < c->out.size()) {
    ssize_t n = send(c->fd, c->out.data() + c->out_sent, c->out.size() - c->out_sent,
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c->out_sent += static_cast<size_t>(n);
      progressed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  if (c->out_sent >= c->out.size()) {
    std::vector<uint8_t>().swap(c->out);
    c->out_sent = 0;
    if (c->stall_timer) loop.cancel_timer(c->stall_timer);
    c->stall_timer = 0;
  } else if (progressed || c->stall_timer == 0) {
    arm_stall_timer(c);
  }
  return true;
}

void Server::Impl::arm_stall_timer(const std::shared_ptr<Conn>& c) {
  if (c->stall_timer) loop.cancel_timer(c->stall_timer);
  std::weak_ptr<Impl> weak = weak_from_this();
  std::weak_ptr<Conn> wc = c;
  c->stall_timer = loop.add_timer(std::chrono::milliseconds(kSendTimeoutMs),
                                  std::chrono::milliseconds(0), [weak, wc] {
                                    auto self = weak.lock();
                                    auto conn = wc.lock();
                                    if (!self || !conn || !self->open(conn)) return;
                                    conn->stall_timer = 0;
                                    self->close_conn(conn, true);
                                  });
}

uint32_t Server::Impl::handle_call(const Peer& peer, TunerIFProxy::DataSerializer& req,
                                   TunerIFProxy::DataSerializer& reply) {
  std::string name;
  Value args;
  if (!req.ReadCString(name) || !decode_value(req, &args) || !args.is_array() ||
      req.Remaining() != 0)
    return kRpcUnhandled;
  Method method;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = methods.find(name);
    if (it == methods.end()) return kRpcNoSuchMethod;
    method = it->second;
  }
  Array results;
  if (!method(peer, *args.array(), results)) return kRpcBadArguments;
  encode_value(Value(std::move(results)), reply);
  if (reply.overflowed() || reply.length > TunerIFProxy::DataSerializer::kDefaultMaxLength) {
    reply.Clear();
    return kRpcUnhandled;
  }
  return kRpcOk;
}

void Server::Impl::close_conn(const std::shared_ptr<Conn>& c, bool notify) {
  auto it = conns.find(c->fd);
  if (it == conns.end() || it->second != c) return;
  conns.erase(it);
  loop.remove_fd(c->fd);
  close(c->fd);
  if (c->stall_timer) loop.cancel_timer(c->stall_timer);
  c->stall_timer = 0;
  c->waiting_room = false;
  std::vector<uint8_t>().swap(c->in);
  std::vector<uint8_t>().swap(c->out);
  release(c);
  if (!notify) return;
  DisconnectCallback cb;
  {
    std::lock_guard<std::mutex> lock(mutex);
    cb = disconnect;
  }
  if (cb) cb(c->peer);
  NotificationCenter::default_center().post(
      kConnectionDidDieNotification, owner,
      Value(Dictionary{{"connection", Value(c->peer.connection)},
                       {"pid", Value(static_cast<int64_t>(c->peer.pid))}}));
}

void Server::Impl::stop() {
  while (!conns.empty()) {
    // A copy: close_conn erases the map entry the reference would point into.
    std::shared_ptr<Conn> c = conns.begin()->second;
    close_conn(c, false);
  }
  if (accept_timer) loop.cancel_timer(accept_timer);
  accept_timer = 0;
  if (listen_fd >= 0) {
    loop.remove_fd(listen_fd);
    close(listen_fd);
    listen_fd = -1;
    // Unlinked while the claim is still held, so no newer server's socket is removed.
    unlink(socket_path.c_str());
  }
  if (lock_fd >= 0) {
    close(lock_fd);
    lock_fd = -1;
  }
}

Server::Server(RunLoop& loop) : impl_(std::make_shared<Impl>(loop)) { impl_->owner = this; }

Server::~Server() { impl_->stop(); }

void Server::add_method(const std::string& name, Method method) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->methods[name] = std::move(method);
}

void Server::on_disconnect(DisconnectCallback cb) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->disconnect = std::move(cb);
}

bool Server::register_name(const std::string& name, std::string* error,
                           const std::string& runtime_dir) {
  if (impl_->listen_fd >= 0) {
    if (error) *error = "already registered";
    return false;
  }
  std::string path = endpoint_path(name, error, runtime_dir);
  if (path.empty()) return false;
  std::string dir = path.substr(0, path.rfind('/'));
  std::string locks = paths::join(dir, "locks");
  if (!paths::make_dirs(locks, 0700)) {
    if (error) *error = "cannot create " + locks + ": " + std::strerror(errno);
    return false;
  }
  std::string lock_path = paths::join(locks, name);
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    if (error) *error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = "name \"" + name + "\" is registered by another server";
    close(lock_fd);
    return false;
  }
  int fd = detail::bind_unix(SOCK_STREAM, path, error);
  if (fd < 0 || listen(fd, SOMAXCONN) != 0) {
    if (fd >= 0) {
      if (error) *error = std::string("listen: ") + std::strerror(errno);
      close(fd);
      unlink(path.c_str());
    }
    close(lock_fd);
    return false;
  }
  impl_->listen_fd = fd;
  impl_->lock_fd = lock_fd;
  impl_->socket_path = path;
  std::weak_ptr<Impl> weak = impl_;
  if (!impl_->loop.add_fd(fd, EPOLLIN, [weak](uint32_t) {
        if (auto self = weak.lock()) self->on_accept();
      })) {
    if (error) *error = "run loop refused the listening socket";
    impl_->stop();
    return false;
  }
  return true;
}

void Server::unregister() { impl_->stop(); }

bool Server::registered() const { return impl_->listen_fd >= 0; }

size_t Server::connection_count() const { return impl_->conns.size(); }

void Server::set_buffer_limits(size_t per_request, size_t total) {
  impl_->max_request = std::min<size_t>(per_request, TunerIFProxy::DataSerializer::kDefaultMaxLength);
  impl_->max_total = total;
}

size_t Server::buffered() const { return impl_->total_reserved; }

}  // namespace quarn::ipc
