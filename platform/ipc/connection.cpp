/*
 * Connects to a named server's socket, shakes hands, then sends one encoded request at a time and
 * decodes the reply on the calling thread. Socket and status live in a State that the loop's
 * hang-up handler reaches only weakly. Failed exchanges, unreadable replies, hang-ups and
 * invalidate() all end in State::die(), where the first one reports. Closing the descriptor is
 * left to the destructor.
 */
#include "platform/ipc/connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/server.h"
#include "platform/ipc/value_codec.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"

namespace quarn::ipc {

namespace {

using Clock = std::chrono::steady_clock;

// A negative time-out: none (a zero timeval makes the socket's waits unbounded).
void set_timeouts(int fd, std::chrono::milliseconds t) {
  timeval tv{0, 0};
  if (t.count() >= 0) {
    // Zero would mean no limit, so 0 ms is raised to 1 ms; 2500 ms becomes 2 s and 500000 us.
    if (t.count() < 1) t = std::chrono::milliseconds(1);
    tv = timeval{static_cast<time_t>(t.count() / 1000),
                 static_cast<suseconds_t>((t.count() % 1000) * 1000)};
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

struct Connection::State {
  std::mutex call_mutex;  // one call at a time; taken before `mutex`
  std::mutex mutex;       // guards fd, callback, watch
  int fd = -1;
  pid_t pid = 0;
  bool dead = false;
  std::function<void()> callback;
  RunLoop* watch_loop = nullptr;
  Connection* owner = nullptr;

  // Marks the connection dead (once) and reports it.
  void die() {
    // Both are taken under the lock but used after it, so the callback may call valid() or
    // on_invalidated() without deadlock. When call() leads here, call_mutex is still held, so the
    // callback must not start another call on this connection.
    std::function<void()> cb;
    Connection* sender;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (dead) return;
      sender = owner;
      dead = true;
      if (watch_loop) watch_loop->remove_fd(fd);
      watch_loop = nullptr;
      // shutdown, not close: a call in progress on another thread still holds the number.
      shutdown(fd, SHUT_RDWR);
      cb = std::move(callback);
    }
    if (cb) cb();
    NotificationCenter::default_center().post(kConnectionDidDieNotification, sender);
  }
};

Connection::Connection(std::shared_ptr<State> s) : state_(std::move(s)) { state_->owner = this; }

Connection::~Connection() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->watch_loop) state_->watch_loop->remove_fd(state_->fd);
    state_->watch_loop = nullptr;
    state_->callback = nullptr;
    state_->owner = nullptr;
    // With dead set, a hang-up handler that already holds the State returns from die() without
    // reporting.
    state_->dead = true;
  }
  // Waits for a call in progress to finish; closing earlier would let the descriptor number be
  // reused under it.
  std::lock_guard<std::mutex> call(state_->call_mutex);
  close(state_->fd);
}

std::unique_ptr<Connection> Connection::connect(const std::string& name, Status* status,
                                                std::chrono::milliseconds timeout,
                                                const std::string& runtime_dir) {
  auto set = [&](Status s) {
    if (status) *status = s;
    return nullptr;
  };
  std::string error;
  std::string path = endpoint_path(name, &error, runtime_dir);
  if (path.empty()) return set(Status::InvalidName);
  int err = 0;
  TunerIFProxy::SocketWrapper link(path, err);
  if (link.sock < 0) return set(err == ETIMEDOUT ? Status::Timeout : Status::NotFound);
  auto start = Clock::now();
  set_timeouts(link.sock, timeout);
  if (!TunerIFProxy::SendHelloAndPing(link, kRpcConnectionType)) {
    close(link.sock);
    // A handshake that fails after 50 ms of a 10000 ms limit is Refused; one that used up the
    // limit is Timeout.
    return set(Clock::now() - start >= timeout ? Status::Timeout : Status::Refused);
  }
  auto s = std::make_shared<State>();
  s->fd = link.sock;
  uid_t uid = 0;
  TunerIFProxy::PeerCredentials(link.sock, &s->pid, &uid);
  if (status) *status = Status::Ok;
  return std::unique_ptr<Connection>(new Connection(std::move(s)));
}

Status Connection::call(const std::string& method, const Array& args, Array* results,
                        std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> call_lock(state_->call_mutex);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->dead) return Status::Disconnected;
  }
  TunerIFProxy::SocketWrapper link(state_->fd);
  TunerIFProxy::DataSerializer req, reply;
  req.WriteCString(method);
  encode_value(Value(args), req);
  auto start = Clock::now();
  set_timeouts(state_->fd, timeout);
  bool delivered = false;
  // Cleared so that an EAGAIN left by earlier work is not taken for a time-out.
  errno = 0;
  uint32_t result = TunerIFProxy::CallCommand(link, kRpcCall, req, reply, false, &delivered);
  if (!delivered) {
    // Settled before die(), whose system calls and callback may change errno.
    bool timed_out = timeout.count() >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK ||
                                              Clock::now() - start >= timeout);
    state_->die();
    return timed_out ? Status::Timeout : Status::Disconnected;
  }
  // These refusals arrive as delivered replies, so the connection stays usable after them.
  switch (result) {
    case kRpcOk: break;
    case kRpcNoSuchMethod: return Status::NoSuchMethod;
    case kRpcBadArguments: return Status::BadArguments;
    default: return Status::BadRequest;
  }
  Value out;
  // Leftover bytes also make a reply bad; *results is written only on success.
  if (!decode_value(reply, &out) || !out.is_array() || reply.Remaining() != 0) {
    state_->die();
    return Status::BadReply;
  }
  if (results) *results = std::move(*out.array());
  return Status::Ok;
}

bool Connection::valid() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->dead;
}

void Connection::invalidate() { state_->die(); }

// A later callback replaces an earlier one; one set after death never runs.
void Connection::on_invalidated(std::function<void()> cb) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callback = std::move(cb);
}

bool Connection::watch(RunLoop& loop) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->dead || state_->watch_loop) return false;
  // A weak reference, so the watch does not keep the State alive after its Connection is gone.
  std::weak_ptr<State> weak = state_;
  // Only hang-ups: reply bytes are read by the calling thread, never by the loop.
  if (!loop.add_fd(state_->fd, EPOLLRDHUP, [weak](uint32_t) {
        if (auto s = weak.lock()) s->die();
      }))
    return false;
  state_->watch_loop = &loop;
  return true;
}

// Needs no lock: connect() fills pid before the Connection exists.
pid_t Connection::server_pid() const { return state_->pid; }

}  // namespace quarn::ipc
