/*
 * Connects UNIX stream sockets within a bounded time and moves single messages over them, with or
 * without a descriptor. The path constructor builds the address, connects in non-blocking mode and
 * publishes the descriptor only once it is connected. Sending and receiving repeat a call only
 * when a signal interrupted it, and hand short counts back to the caller.
 */
#include "platform/framing/socket_wrapper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TunerIFProxy {

namespace {

constexpr int kConnectWaitMs = 100;
constexpr int kConnectWaits = 10;

}  // namespace

bool MakeUnixAddress(const std::string& path, void* addr, unsigned* addr_len) {
  auto* un = static_cast<sockaddr_un*>(addr);
  std::memset(un, 0, sizeof(*un));
  un->sun_family = AF_UNIX;
  // Linux addresses carry no length byte: the path and its NUL must fit sun_path.
  if (path.empty() || path.size() + 1 > sizeof(un->sun_path)) return false;
  // The zero fill above supplies the NUL, so only the characters are copied. The length counts
  // that NUL: "/l.sock" gives the offset of sun_path plus 7 plus 1.
  std::memcpy(un->sun_path, path.data(), path.size());
  *addr_len = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int ConnectUnixStream(int fd, const std::string& path) {
  sockaddr_un addr;
  unsigned len = 0;
  if (!MakeUnixAddress(path, &addr, &len)) return ENAMETOOLONG;
  // Kept so that the caller gets its original blocking mode back after a successful connect; the
  // failure returns leave O_NONBLOCK set.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  for (int wait = 0;; ++wait) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) break;
    err = errno;
    // An earlier attempt finished in the meantime, which is success.
    if (err == EISCONN) { err = 0; break; }
    if (err == EINTR) continue;
    if (err == EINPROGRESS || err == EALREADY) {
      pollfd p{fd, POLLOUT, 0};
      int r = poll(&p, 1, kConnectWaitMs);
      if (r < 0) return errno;
      // Readiness only says that the attempt has ended; SO_ERROR tells whether it ended in a
      // connection.
      if (r > 0) {
        int so = 0;
        socklen_t sl = sizeof(so);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &sl) < 0) return errno;
        if (so != 0) return so;
        err = 0;
        break;
      }
    } else if (err == EAGAIN) {
      // A UNIX listener with a full backlog refuses a non-blocking connect with EAGAIN and
      // never signals writability, so wait out the step and issue the connect again.
      poll(nullptr, 0, kConnectWaitMs);
    } else {
      return err;
    }
    // Rounds 0 to 9 make ten waits of 100 ms, about one second. An interrupted connect uses up a
    // round too, without waiting.
    if (wait + 1 >= kConnectWaits) return ETIMEDOUT;
  }
  if (fcntl(fd, F_SETFL, flags) < 0) return errno;
  // err may still hold EAGAIN from an earlier round, so success is a literal 0.
  return 0;
}

SocketWrapper::SocketWrapper(const std::string& path, int& error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return;
  }
  error = ConnectUnixStream(fd, path);
  if (error != 0) {
    close(fd);
    return;
  }
  sock = fd;
}

ssize_t SocketWrapper::send(const void* data, size_t length, int fd) {
  if (sock < 0) return -1;
  iovec iov{const_cast<void*>(data), length};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Aligned because the CMSG macros access this buffer as a cmsghdr.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof(control));
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and by default end the
    // process.
    n = sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SocketWrapper::recv(void* buffer, size_t length, int* fd_out) {
  if (fd_out) *fd_out = -1;
  if (sock < 0) return -1;
  iovec iov{buffer, length};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for more than one descriptor, so that a peer sending several is seen (and all of
  // them closed) instead of the extra ones being silently truncated.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 4)];
  if (fd_out) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
  }
  ssize_t n;
  do {
    n = recvmsg(sock, &msg, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (!fd_out || n <= 0) return n;
  int got = -1;
  bool bad = (msg.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The header part is subtracted before dividing: three descriptors leave 12 bytes, so count is
    // 3.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int d;
      std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      // The first descriptor is held back and a second one spoils the message. With three, the
      // second and third are closed here and the first after the loop; after truncation all are
      // closed here.
      if (got < 0 && !bad) {
        got = d;
      } else {
        close(d);
        bad = true;
      }
    }
  }
  // By now the data bytes have been consumed, so after this -1 the caller cannot simply receive
  // the same message again.
  if (bad || got < 0) {
    if (got >= 0) close(got);
    return -1;
  }
  *fd_out = got;
  return n;
}

bool PeerCredentials(int fd, pid_t* pid, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    return false;
  *pid = cred.pid;
  *uid = cred.uid;
  return true;
}

bool PeerIsOwnUser(int fd) {
  pid_t pid;
  uid_t uid;
  // The order matters: uid is set only when PeerCredentials succeeds.
  return PeerCredentials(fd, &pid, &uid) && uid == geteuid();
}

}  // namespace TunerIFProxy
