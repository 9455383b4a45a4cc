#include "usb-driver-proxy/driver/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "usb-driver-proxy/driver/contents_list.h"
#include "platform/driver-protocol/protocol.h"
#include "usb-driver-proxy/driver/stream_control.h"

namespace usb_driver {

namespace {
// How long a connection may take to send its hello before it is closed.
constexpr int kHelloTimeoutMs = 5000;
// Connections whose hello is still awaited; beyond this the oldest is closed.
constexpr size_t kMaxPendingHellos = 32;
// Pause of accepting after the process ran out of descriptors.
constexpr int kAcceptBackoffMs = 100;
}  // namespace

// ---- ProxyThread --------------------------------------------------------------------------

ProxyThread::ProxyThread(uint64_t key, int32_t type, int sock, DeviceSlot& device)
    : device_(device), key_(key), type_(type), sock_(sock) {}

ProxyThread::~ProxyThread() {
  StopAndJoin();
  close(sock_);
}

void ProxyThread::StopAndJoin() {
  RequestStop();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool ProxyThread::Start(DriverSocketServer* owner) {
  try {
    thread_ = std::thread([this, owner] { thread_main(owner); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ProxyThread::RequestStop() {
  stop_ = true;
  shutdown(sock_, SHUT_RDWR);
}

void ProxyThread::thread_main(DriverSocketServer* owner) {
  thread_proc();
  // The peer sees the end now; the descriptor itself goes when the object is reaped.
  shutdown(sock_, SHUT_RDWR);
  owner->finished(this);
}

void ProxyThread::thread_proc() {
  if (!on_start()) return;
  TunerIFProxy::SocketWrapper link(sock_);
  while (!stop_) {
    uint32_t command = TunerIFProxy::kPingCommand;
    TunerIFProxy::DataSerializer request;
    request.set_max_length(kMaxRequestLength);
    // A closed peer, a broken stream or a payload above the limit ends the connection: after
    // a payload that was not read whole the stream is out of step.
    if (TunerIFProxy::ReceiveRequest(link, &command, request) != 1 || stop_) break;
    TunerIFProxy::DataSerializer reply;
    const int32_t result = process_command(command, request, reply);
    TunerIFProxy::SendReply(link, static_cast<uint32_t>(result), reply);
  }
  on_end();
}

std::shared_ptr<ProxyThread> CreateProxyThread(uint32_t type, uint64_t key, int sock,
                                               DeviceSlot& device) {
  switch (type) {
    case kStreamControl:
      return std::make_shared<StreamControlThread>(key, sock, device);
    case kContentsList:
      return std::make_shared<ContentsListControlThread>(key, sock, device);
    default:
      return nullptr;
  }
}

// ---- DriverSocketServer -------------------------------------------------------------------

DriverSocketServer::~DriverSocketServer() {
  StopDaemon();
  StopConnections();
}

int DriverSocketServer::StartDaemon(const std::string& path) {
  if (listen_fd_ >= 0) return 0;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 1;
  sockaddr_un addr{};
  unsigned len = 0;
  auto fail = [&] {
    close(fd);
    return 2;
  };
  if (!TunerIFProxy::MakeUnixAddress(path, &addr, &len)) return fail();
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail();
  // Only our own user may connect; the peer check below is the second guard.
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 5) != 0) return fail();
  {
    // finished() writes to the pipe from connection threads, under the map lock.
    std::lock_guard<std::mutex> lock(map_mutex_);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail();
  }
  listen_fd_ = fd;
  stop_ = false;
  try {
    accept_thread_ = std::thread([this] { daemon_proc(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(map_mutex_);
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    listen_fd_ = -1;
    return fail();
  }
  return 0;
}

int DriverSocketServer::StopDaemon() {
  if (listen_fd_ < 0) return 0;
  stop_ = true;
  const char b = 1;
  if (write(wake_[1], &b, 1) < 0) {
    // The pipe cannot be full (one byte per stop); the accept thread also checks the flag.
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  stop_ = false;
  close(listen_fd_);
  listen_fd_ = -1;
  std::lock_guard<std::mutex> lock(map_mutex_);
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  return 0;
}

void DriverSocketServer::StopConnections() {
  std::map<uint64_t, std::shared_ptr<ProxyThread>> live;
  std::vector<std::shared_ptr<ProxyThread>> done;
  {
    std::lock_guard<std::mutex> lock(map_mutex_);
    live.swap(connections_);
    done.swap(finished_);
  }
  for (auto& [key, conn] : live) conn->RequestStop();
  // The destructors join, outside the map lock that a leaving thread takes.
  live.clear();
  done.clear();
}

size_t DriverSocketServer::connection_count() const {
  std::lock_guard<std::mutex> lock(map_mutex_);
  return connections_.size();
}

namespace {

// A connection whose hello has not come in whole yet. Hellos are read by the accept thread's
// poll together with the listening socket, so a silent peer delays no other.
struct PendingHello {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  uint32_t words[2];
  size_t got;
};

// Accept failures that are a shortage of descriptors or memory: the listening socket stays
// readable, so retrying at once would spin.
bool is_shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

void DriverSocketServer::daemon_proc() {
  using Clock = std::chrono::steady_clock;
  std::vector<PendingHello> pending;
  Clock::time_point accept_again{};  // accepting pauses until then after a shortage
  while (!stop_) {
    const auto now = Clock::now();
    std::vector<pollfd> p;
    p.push_back({wake_[0], POLLIN, 0});
    p.push_back({now >= accept_again ? listen_fd_ : -1, POLLIN, 0});
    auto wake_at = now >= accept_again ? Clock::time_point::max() : accept_again;
    for (const PendingHello& h : pending) {
      p.push_back({h.fd, POLLIN, 0});
      wake_at = std::min(wake_at, h.deadline);
    }
    int timeout = -1;
    if (wake_at != Clock::time_point::max())
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count()));
    if (poll(p.data(), p.size(), timeout) < 0 && errno != EINTR) continue;
    if (stop_) break;
    if (p[0].revents) {
      char b[64];
      while (read(wake_[0], b, sizeof(b)) == static_cast<ssize_t>(sizeof(b))) {
      }
      if (stop_) break;
      reap();
    }
    // Hellos, in the order their connections came.
    const auto at = Clock::now();
    std::vector<PendingHello> still;
    for (size_t i = 0; i < pending.size(); ++i) {
      PendingHello h = pending[i];
      bool done = false, dead = false;
      if (p[2 + i].revents) {
        auto* bytes = reinterpret_cast<uint8_t*>(h.words);
        ssize_t n = recv(h.fd, bytes + h.got, sizeof(h.words) - h.got, MSG_DONTWAIT);
        if (n > 0) {
          h.got += static_cast<size_t>(n);
          done = h.got == sizeof(h.words);
        } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
          dead = true;
        }
      }
      if (!done && !dead && at >= h.deadline) dead = true;
      if (dead) {
        close(h.fd);
      } else if (done) {
        accept_one(h.fd, h.words[0]);
      } else {
        still.push_back(h);
      }
    }
    pending.swap(still);
    if (p[1].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (pending.size() >= kMaxPendingHellos) {
          close(pending.front().fd);  // the oldest silent peer gives way
          pending.erase(pending.begin());
        }
        pending.push_back({fd, Clock::now() + std::chrono::milliseconds(kHelloTimeoutMs), {0, 0}, 0});
      } else if (is_shortage(errno)) {
        // Out of descriptors: go on serving hellos and connections, try again shortly.
        accept_again = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
      }
    }
  }
  for (const PendingHello& h : pending) close(h.fd);
}

void DriverSocketServer::accept_one(int fd, uint32_t type) {
  // The hello's pid is the peer's own word; the kernel's credentials decide who it is.
  pid_t peer_pid = 0;
  uid_t peer_uid = 0;
  if (!TunerIFProxy::PeerIsOwnUser(fd) || !TunerIFProxy::PeerCredentials(fd, &peer_pid, &peer_uid) ||
      type >= 2) {
    close(fd);
    return;
  }
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(peer_pid)) << 32) | type;
  std::lock_guard<std::mutex> lock(map_mutex_);
  if (connections_.count(key)) {  // one connection of each type per process
    close(fd);
    return;
  }
  std::shared_ptr<ProxyThread> conn = CreateProxyThread(type, key, fd, device_);
  if (!conn) {
    close(fd);
    return;
  }
  if (!conn->Start(this)) return;  // the object's destruction closes the socket
  connections_[key] = std::move(conn);
}

void DriverSocketServer::finished(ProxyThread* conn) {
  std::lock_guard<std::mutex> lock(map_mutex_);
  auto it = connections_.find(conn->key());
  if (it == connections_.end() || it->second.get() != conn) return;  // a stopper holds it
  finished_.push_back(std::move(it->second));
  connections_.erase(it);
  // The accept thread joins it and closes its socket now, not at the next accept.
  const char b = 'r';
  if (wake_[1] >= 0 && write(wake_[1], &b, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
}

void DriverSocketServer::reap() {
  std::vector<std::shared_ptr<ProxyThread>> done;
  {
    std::lock_guard<std::mutex> lock(map_mutex_);
    done.swap(finished_);
  }
}

}  // namespace usb_driver
