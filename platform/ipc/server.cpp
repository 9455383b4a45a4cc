#include "platform/ipc/server.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <fcntl.h>
#include <unistd.h>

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

// A client that does not take its reply within this time is dropped, so one stuck client
// cannot hold the run loop.
constexpr int kSendTimeoutMs = 5000;
constexpr size_t kHeaderSize = 8;  // command id (or hello word) and payload length

struct Conn {
  int fd = -1;
  Peer peer;
  bool hello = false;
  std::vector<uint8_t> in;
  size_t used = 0;  // bytes of `in` already handled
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

  bool open(const std::shared_ptr<Conn>& c) const {
    auto it = conns.find(c->fd);
    return it != conns.end() && it->second == c;
  }
  void on_accept();
  void on_readable(const std::shared_ptr<Conn>& c);
  // Handles every whole message in c->in; false when the connection must close.
  bool process(const std::shared_ptr<Conn>& c);
  uint32_t handle_call(const Peer& peer, TunerIFProxy::DataSerializer& req,
                       TunerIFProxy::DataSerializer& reply);
  void close_conn(const std::shared_ptr<Conn>& c, bool notify);
  void stop();
};

void Server::Impl::on_accept() {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or a transient error: the next readiness retries
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    // Only processes of our own user may call us.
    if (!TunerIFProxy::PeerCredentials(fd, &c->peer.pid, &c->peer.uid) || c->peer.uid != geteuid()) {
      close(fd);
      continue;
    }
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    c->peer.connection = next_connection++;
    std::weak_ptr<Impl> weak = weak_from_this();
    std::weak_ptr<Conn> wc = c;
    conns[fd] = c;
    loop.add_fd(fd, EPOLLIN | EPOLLRDHUP, [weak, wc](uint32_t) {
      auto self = weak.lock();
      auto conn = wc.lock();
      if (self && conn) self->on_readable(conn);
    });
  }
}

void Server::Impl::on_readable(const std::shared_ptr<Conn>& c) {
  bool eof = false;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      c->in.insert(c->in.end(), buf, buf + n);
      if (static_cast<size_t>(n) < sizeof(buf)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    eof = true;
    break;
  }
  // Requests that arrived whole before the peer closed are still answered (the replies may
  // fail to go out, which closes the connection all the same).
  if (!process(c) || eof) close_conn(c, true);
}

bool Server::Impl::process(const std::shared_ptr<Conn>& c) {
  TunerIFProxy::SocketWrapper link(c->fd);
  for (;;) {
    if (!open(c)) return true;  // closed meanwhile (by a method, or unregister)
    size_t avail = c->in.size() - c->used;
    const uint8_t* p = c->in.data() + c->used;
    if (avail < kHeaderSize) break;
    uint32_t w[2];
    std::memcpy(w, p, sizeof(w));
    if (!c->hello) {
      if (w[0] != kRpcConnectionType) return false;
      c->hello = true;
      c->used += kHeaderSize;
      continue;
    }
    // A length word is trusted only as far as the limit; the payload must then arrive whole.
    if (w[1] > TunerIFProxy::DataSerializer::kDefaultMaxLength) return false;
    if (avail < kHeaderSize + w[1]) break;
    TunerIFProxy::DataSerializer req, reply;
    req.Write(p + kHeaderSize, w[1]);
    c->used += kHeaderSize + w[1];
    uint32_t result = kRpcUnhandled;
    if (w[0] == kRpcCall) result = handle_call(c->peer, req, reply);
    if (!open(c)) return true;
    if (TunerIFProxy::SendReply(link, result, reply) != 0) return false;
  }
  if (c->used > 0) {
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(c->used));
    c->used = 0;
  }
  return true;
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

}  // namespace quarn::ipc
