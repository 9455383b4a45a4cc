/*
 * Opens connections to the proxy, runs commands over them and receives the callbacks that come
 * back on a separate socket. Connection::Open obtains a socket, from this process or through a
 * forked child, and accepts it only after a hello and a ping; Call then reuses it until an
 * exchange breaks. CallbackListener runs one accepting thread and one reader thread per accepted
 * connection. Its lock_ guards the messages, the answer settings and the closed count that these
 * threads share with callers, and changed_ wakes the waiting ones.
 */
#include "tuner-server/proxy/dms-client/dms_client.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/foundation/paths.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/conn_records.h"

namespace dms {

Request& Request::words(std::initializer_list<uint32_t> ws) {
  for (uint32_t w : ws) put(w);
  return *this;
}
Request& Request::text(const std::string& s) {
  ds.WriteCString(s);
  return *this;
}
Request& Request::bytes(const void* data, size_t n) {
  ds.Write(data, n);
  return *this;
}
Request& Request::zeros(size_t n) {
  std::vector<uint8_t> z(n);
  ds.Write(z.data(), n);
  return *this;
}

namespace {

// The server keys a connection by the connecting process's pid as the kernel reports it, so
// a stand-in for another media-server process connects from a child of its own: the child
// connects, hands the socket over and leaves. Only async-signal-safe calls run in the child.
int connect_as_other_process(const std::string& path) {
  sockaddr_un addr{};
  unsigned len = 0;
  // The address is built before the fork because this step works on a std::string, leaving the
  // child with plain system calls only.
  if (!TunerIFProxy::MakeUnixAddress(path, &addr, &len)) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(1);
    // A stream socket passes a descriptor only along with at least one byte of ordinary data, so
    // both ends move this one byte.
    char byte = 1;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
    // _exit skips exit handlers and stdio flushing, which would otherwise run on the child's copy
    // of the parent's state.
    _exit(sendmsg(pair[1], &msg, MSG_NOSIGNAL) == 1 ? 0 : 1);
  }
  // Without this close the parent would itself keep the sending end open, and recvmsg would block
  // forever if the child left without sending. A failed fork also comes through here and returns
  // -1.
  close(pair[1]);
  int fd = -1;
  if (child > 0) {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) == 1) {
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        memcpy(&fd, CMSG_DATA(c), sizeof(int));
    }
    // Reaps the child so that no zombie stays behind. Its status is not looked at, since fd
    // already tells whether the socket arrived.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(pair[0]);
  return fd;
}

}  // namespace

int Connection::Open(uint32_t type, int instance, uint32_t process_id) {
  std::lock_guard<std::mutex> g(lock_);
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  int err = 0;
  const std::string path = TunerIFProxy::ProxySocketPath(instance);
  const bool other = process_id != 0 && process_id != static_cast<uint32_t>(getpid());
  int fd = -1;
  if (other) {
    fd = connect_as_other_process(path);
  } else {
    TunerIFProxy::SocketWrapper own(path, err);
    fd = own.sock;
  }
  TunerIFProxy::SocketWrapper link(fd);
  if (link.sock < 0) return TunerIFProxy::kLinkNoConnection;
  if (!TunerIFProxy::PeerIsOwnUser(link.sock)) {
    close(link.sock);
    return TunerIFProxy::kLinkNoConnection;
  }
  // Hello and ping go out together, and one two-word answer is awaited. The ping counts as
  // answered when that is kUnhandledResult followed by 0, so here the "unhandled" value means
  // success.
  TunerIFProxy::Hello hello{type, process_id ? process_id : static_cast<uint32_t>(getpid())};
  const uint32_t ping[2] = {TunerIFProxy::kPingCommand, 0};
  uint32_t answer[2] = {0, 1};
  if (link.send(&hello, sizeof(hello)) != static_cast<ssize_t>(sizeof(hello)) ||
      link.send(ping, sizeof(ping)) != static_cast<ssize_t>(sizeof(ping)) ||
      link.recv(answer, sizeof(answer)) != static_cast<ssize_t>(sizeof(answer)) ||
      answer[0] != TunerIFProxy::kUnhandledResult || answer[1] != 0) {
    close(link.sock);
    return TunerIFProxy::kLinkHandshakeFailed;
  }
  sock_ = link.sock;
  return TunerIFProxy::kLinkOpen;
}

void Connection::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
}

// lock_ is held for the whole exchange, so calls from several threads take turns and a reply
// cannot reach the wrong caller. Close waits for a running call too.
uint32_t Connection::Call(uint32_t command, Request& request, DataSerializer& reply) {
  std::lock_guard<std::mutex> g(lock_);
  if (sock_ < 0) return TunerIFProxy::kUnhandledResult;
  request.ds.position = 0;
  TunerIFProxy::SocketWrapper link(sock_);
  bool delivered = false;
  uint32_t result = TunerIFProxy::CallCommand(link, command, request.ds, reply, false, &delivered);
  // The result word cannot decide this: a server that refuses a command answers 0xFFFFFFFF as
  // well, and after such a delivered answer the connection stays usable.
  if (!delivered) {
    close(sock_);
    sock_ = -1;
  }
  return result;
}
uint32_t Connection::Call(uint32_t command, DataSerializer& reply) {
  Request empty;
  return Call(command, empty, reply);
}

uint32_t RegisterEventCallback(Connection& conn, const std::string& path) {
  Request r;
  r.text(path);
  DataSerializer reply;
  return conn.Call(TunerIFProxy::kSrRegisterCallback, r, reply);
}
uint32_t UnregisterEventCallback(Connection& conn) {
  DataSerializer reply;
  return conn.Call(TunerIFProxy::kSrUnregisterCallback, reply);
}
uint32_t SetContainerUpdateCallback(Connection& conn, const std::string& path) {
  Request r;
  r.text(path);
  DataSerializer reply;
  return conn.Call(TunerIFProxy::kCdsSetCallback, r, reply);
}

CallbackListener::CallbackListener(Kind kind, const std::string& name)
    : kind_(kind), path_(quarn::paths::join(quarn::paths::runtime_dir(), name)) {}

bool CallbackListener::Start() {
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_un addr{};
  unsigned len = 0;
  // A socket file left at this path would make bind fail with "address in use".
  unlink(path_.c_str());
  if (!TunerIFProxy::MakeUnixAddress(path_, &addr, &len) ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 5) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  accept_thread_ = std::thread(&CallbackListener::accept_loop, this);
  return true;
}

// The order matters. stopping_ is set under lock_, so accept_loop adds no connection after the
// loop over fds_. The accepting thread is joined before the readers because it appends to
// readers_. The joins run without lock_, which serve needs in order to finish, and descriptors are
// closed only once no reader uses them. A second call, such as the destructor's, returns at once.
void CallbackListener::Stop() {
  if (listen_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  for (std::thread& t : readers_) t.join();
  readers_.clear();
  for (int fd : fds_) close(fd);
  fds_.clear();
  close(listen_fd_);
  listen_fd_ = -1;
  unlink(path_.c_str());
}

void CallbackListener::set_answer(bool answer, uint32_t value) {
  std::lock_guard<std::mutex> g(lock_);
  answer_ = answer;
  answer_value_ = value;
}

std::vector<CallbackListener::Message> CallbackListener::WaitFor(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> g(lock_);
  // count is a total since construction, as messages_ is never emptied: after two messages,
  // WaitFor(3) waits for one more. On a time-out the shorter list is returned. With a sink set
  // nothing is kept, so a count above 0 runs into the time-out.
  changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                    [&] { return messages_.size() >= count; });
  return messages_;
}

std::vector<CallbackListener::Message> CallbackListener::messages() {
  std::lock_guard<std::mutex> g(lock_);
  return messages_;
}

bool CallbackListener::WaitForClosed(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [&] { return closed_ >= count; });
}

void CallbackListener::accept_loop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> g(lock_);
    // Checked after accept4 returns and under the lock, so a connection that arrives while Stop
    // runs is closed here instead of getting a reader.
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    // fds_ owns the descriptor from here on. serve never closes it, so the number cannot be reused
    // while Stop may still shut it down.
    fds_.push_back(fd);
    readers_.emplace_back(&CallbackListener::serve, this, fd);
  }
}

void CallbackListener::serve(int fd) {
  TunerIFProxy::SocketWrapper w(fd);
  for (;;) {
    DataSerializer message;
    if (message.Deserialize(w, false) != 0) break;
    Message m;
    // Events start with a type word; container updates carry only the text, so their type stays 0.
    if (kind_ == kEvents && !message.Read(&m.type, sizeof(m.type))) break;
    message.ReadCString(m.text);
    bool answer;
    uint32_t value;
    {
      // The answer is copied under the lock, but sending and the sink run outside it, so a sink
      // may call set_answer without a deadlock.
      std::lock_guard<std::mutex> g(lock_);
      if (!sink_) messages_.push_back(m);
      answer = answer_;
      value = answer_value_;
    }
    changed_.notify_all();
    // With answer off nothing is sent and the reader goes on to the next message. A failed send
    // ends the connection before the sink sees the message.
    if (kind_ == kContainerUpdates && answer && w.send(&value, sizeof(value)) != sizeof(value))
      break;
    // Each connection has its own reader, so with several connections the sink can run on more
    // than one thread at a time.
    if (sink_) sink_(m);
  }
  std::lock_guard<std::mutex> g(lock_);
  // Counts every reader that ends, whether the peer closed, a message could not be read, an answer
  // failed or Stop shut the socket down.
  ++closed_;
  changed_.notify_all();
}

}  // namespace dms
