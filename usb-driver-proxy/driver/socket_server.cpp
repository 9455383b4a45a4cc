#include "usb-driver-proxy/driver/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "usb-driver-proxy/driver/contents_list.h"
#include "platform/driver-protocol/protocol.h"
#include "usb-driver-proxy/driver/stream_control.h"

namespace usb_driver {

namespace {
// How long the accept thread waits for a hello; a peer that stays silent must not hold up
// the next client for longer.
constexpr int kHelloTimeoutMs = 5000;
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
  if (pipe2(wake_, O_CLOEXEC) != 0) return fail();
  listen_fd_ = fd;
  stop_ = false;
  try {
    accept_thread_ = std::thread([this] { daemon_proc(); });
  } catch (const std::system_error&) {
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
  close(wake_[0]);
  close(wake_[1]);
  listen_fd_ = -1;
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

void DriverSocketServer::daemon_proc() {
  while (!stop_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (stop_ || p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accept_one(fd);
    reap();
  }
}

bool DriverSocketServer::read_hello(int fd, uint32_t* type, uint32_t* pid) {
  uint32_t words[2] = {0, 0};
  auto* bytes = reinterpret_cast<uint8_t*>(words);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloTimeoutMs);
  while (got < sizeof(words)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (stop_ || p[1].revents) return false;
    if (!p[0].revents) continue;
    ssize_t n = recv(fd, bytes + got, sizeof(words) - got, MSG_DONTWAIT);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  *type = words[0];
  *pid = words[1];
  return true;
}

void DriverSocketServer::accept_one(int fd) {
  // The hello is the peer's own word; the kernel's credentials decide who it is.
  pid_t peer_pid = 0;
  uid_t peer_uid = 0;
  if (!TunerIFProxy::PeerIsOwnUser(fd) || !TunerIFProxy::PeerCredentials(fd, &peer_pid, &peer_uid)) {
    close(fd);
    return;
  }
  uint32_t type = 0, hello_pid = 0;
  if (!read_hello(fd, &type, &hello_pid) || type >= 2) {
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
}

void DriverSocketServer::reap() {
  std::vector<std::shared_ptr<ProxyThread>> done;
  {
    std::lock_guard<std::mutex> lock(map_mutex_);
    done.swap(finished_);
  }
}

}  // namespace usb_driver
