#include "tuner-server/proxy/proxy_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/callback_socket.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_trace.h"

namespace TunerIFProxy {
namespace {

// A hello that does not arrive within this time closes the connection.
constexpr int kHelloTimeoutSeconds = 5;
// Connections whose hello is still awaited; beyond this the oldest is closed.
constexpr size_t kMaxPendingHellos = 32;
// Pause of accepting after the process ran out of descriptors.
constexpr int kAcceptBackoffMs = 100;
constexpr size_t kMaxConnectionTypes = 32;

// What the connection map holds: stopping the thread comes before destroying the object.
struct Connection {
  std::unique_ptr<ProxyThread> obj;
  ~Connection() {
    obj->stop = true;
    shutdown(obj->sock, SHUT_RDWR);
    if (obj->thread.joinable()) {
      if (obj->thread.get_id() == std::this_thread::get_id())
        obj->thread.detach();
      else
        obj->thread.join();
    }
  }
};

struct TypeTable {
  std::mutex lock;
  std::vector<ConnectionTypeInfo> types;
};

TypeTable& type_table() {
  static TypeTable table;
  return table;
}

struct ServerState {
  // Declared first, so destroyed last: connections stopped by the destructor below still
  // unregister from them.
  CallbackRegistry event_callbacks;
  CallbackRegistry container_update_callbacks;

  std::mutex daemon_lock;  // start and stop one at a time
  int listen_fd = -1;
  std::thread accept_thread;
  std::atomic<bool> terminate{false};
  std::string path;
  ino_t inode = 0;  // of the socket file this server bound, removed again at the stop

  std::mutex s_proxy_threads_lock;  // guards threads
  std::map<uint64_t, std::shared_ptr<Connection>> threads;

  ~ServerState() {
    TunerIFProxyServer_StopDaemon();
    StopAllConnections();
  }
};

ServerState& server() {
  static ServerState state;
  return state;
}

void thread_proc_main(ProxyThread* self) {
  TUNER_IF_PROXY_TRACE("%s: enter:type=%d\n", "thread_proc_main", self->type);
  if (self->on_start()) {
    SocketWrapper link(self->sock);
    while (!self->stop) {
      uint32_t command = 0;
      DataSerializer in;
      if (ReceiveRequest(link, &command, in) != 1) break;
      if (self->stop) break;
      bool traced = self->traced(command);
      if (traced)
        TUNER_IF_PROXY_TRACE("%s: receive call:type=%d, api=%u\n", "thread_proc_main",
                             self->type, command);
      DataSerializer out;
      uint32_t result = self->process_command(command, in, out);
      int sent = SendReply(link, result, out);
      if (traced)
        TUNER_IF_PROXY_TRACE("%s: leave call:type=%d, api=%u, retval=%d, out_ds.size=%u\n",
                             "thread_proc_main", self->type, command,
                             static_cast<int>(result), out.length);
      // A reply that did not go out whole leaves the stream out of step: end the connection.
      if (sent != 0) break;
    }
    self->on_end();
    TUNER_IF_PROXY_TRACE("%s: leave:type=%d\n", "thread_proc_main", self->type);
  }
  std::shared_ptr<Connection> mine;
  {
    ServerState& s = server();
    std::lock_guard<std::mutex> g(s.s_proxy_threads_lock);
    auto it = s.threads.find(self->key);
    if (it != s.threads.end() && it->second->obj.get() == self) {
      mine = std::move(it->second);
      s.threads.erase(it);
    }
  }
  // Dropping the last reference here destroys the connection on its own thread (detached).
  mine.reset();
}

// Starts the connection of a peer whose hello has come in whole.
void serve_accepted(ServerState& s, int fd, const Hello& hello) {
  // The hello's pid is the peer's own word; the kernel's credentials decide who it is, so one
  // process cannot take another's slot.
  pid_t peer_pid = 0;
  uid_t peer_uid = 0;
  if (!PeerIsOwnUser(fd) || !PeerCredentials(fd, &peer_pid, &peer_uid)) {
    close(fd);
    return;
  }
  TUNER_IF_PROXY_TRACE("%s: proxy_type=%d, pid=%u\n", "daemon_proc", hello.connection_type,
                       static_cast<unsigned>(peer_pid));
  ConnectionTypeInfo info{};
  if (!FindConnectionType(hello.connection_type, &info)) {
    close(fd);
    return;
  }
  uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(peer_pid)) << 32) |
                 hello.connection_type;
  std::lock_guard<std::mutex> g(s.s_proxy_threads_lock);
  if (s.threads.count(key)) {
    close(fd);
    return;
  }
  auto conn = std::make_shared<Connection>();
  conn->obj = info.create(key, hello.connection_type, fd);
  if (!conn->obj) {
    close(fd);
    return;
  }
  try {
    conn->obj->thread = std::thread(thread_proc_main, conn->obj.get());
  } catch (const std::system_error&) {
    return;  // the connection object closes the descriptor
  }
  s.threads.emplace(key, std::move(conn));
}

// A connection whose hello has not come in whole yet. The accept thread polls these beside
// the listening socket, so a silent client delays no other.
struct PendingHello {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  Hello hello;
  size_t got;
};

void daemon_proc(ServerState* s, int listen_fd) {
  using Clock = std::chrono::steady_clock;
  std::vector<PendingHello> pending;
  Clock::time_point accept_again{};  // accepting pauses until then after a shortage
  while (!s->terminate) {
    const auto now = Clock::now();
    std::vector<pollfd> p;
    p.push_back({now >= accept_again ? listen_fd : -1, POLLIN, 0});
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
    if (s->terminate) break;
    const auto at = Clock::now();
    std::vector<PendingHello> still;
    for (size_t i = 0; i < pending.size(); ++i) {
      PendingHello h = pending[i];
      bool done = false, dead = false;
      if (p[1 + i].revents) {
        auto* bytes = reinterpret_cast<uint8_t*>(&h.hello);
        ssize_t n = recv(h.fd, bytes + h.got, sizeof(h.hello) - h.got, MSG_DONTWAIT);
        if (n > 0) {
          h.got += static_cast<size_t>(n);
          done = h.got == sizeof(h.hello);
        } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
          dead = true;
        }
      }
      if (!done && !dead && at >= h.deadline) dead = true;
      if (dead) {
        close(h.fd);
      } else if (done) {
        serve_accepted(*s, h.fd, h.hello);
      } else {
        still.push_back(h);
      }
    }
    pending.swap(still);
    if (!(p[0].revents & POLLIN)) continue;
    TUNER_IF_PROXY_TRACE("%s: start to accept()\n", "daemon_proc");
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    TUNER_IF_PROXY_TRACE("%s: accept() return:client=%d\n", "daemon_proc", fd);
    if (fd < 0) {
      // Out of descriptors or memory: the listening socket stays readable, so retrying at
      // once would spin. Go on serving, and try again shortly.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        accept_again = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
      continue;
    }
    if (s->terminate) {
      close(fd);
      break;
    }
    if (pending.size() >= kMaxPendingHellos) {
      close(pending.front().fd);  // the oldest silent client gives way
      pending.erase(pending.begin());
    }
    pending.push_back({fd, Clock::now() + std::chrono::seconds(kHelloTimeoutSeconds), {}, 0});
  }
  for (const PendingHello& h : pending) close(h.fd);
}

}  // namespace

ProxyThread::~ProxyThread() {
  if (sock >= 0) close(sock);
}

bool RegisterConnectionType(const ConnectionTypeInfo& info) {
  TypeTable& t = type_table();
  std::lock_guard<std::mutex> g(t.lock);
  for (const ConnectionTypeInfo& e : t.types)
    if (e.type == info.type) return e.create == info.create;
  if (t.types.size() >= kMaxConnectionTypes || !info.create) return false;
  t.types.push_back(info);
  return true;
}

void UnregisterConnectionType(uint32_t type) {
  TypeTable& t = type_table();
  std::lock_guard<std::mutex> g(t.lock);
  for (auto it = t.types.begin(); it != t.types.end(); ++it)
    if (it->type == type) {
      t.types.erase(it);
      return;
    }
}

bool FindConnectionType(uint32_t type, ConnectionTypeInfo* out) {
  TypeTable& t = type_table();
  std::lock_guard<std::mutex> g(t.lock);
  for (const ConnectionTypeInfo& e : t.types)
    if (e.type == type) {
      *out = e;
      return true;
    }
  return false;
}

std::string ProxySocketPath(int instance) {
  std::string dir = quarn::paths::runtime_dir();
  if (dir.empty()) return "";
  char name[96];
  if (instance != 0)
    std::snprintf(name, sizeof(name), "tuner_if_proxy_private_socket_%u_%d",
                  static_cast<unsigned>(geteuid()), instance);
  else
    std::snprintf(name, sizeof(name), "tuner_if_proxy_private_socket_%u",
                  static_cast<unsigned>(geteuid()));
  return quarn::paths::join(dir, name);
}

void StopAllConnections() {
  ServerState& s = server();
  std::map<uint64_t, std::shared_ptr<Connection>> taken;
  {
    std::lock_guard<std::mutex> g(s.s_proxy_threads_lock);
    taken.swap(s.threads);
  }
  taken.clear();
}

CallbackRegistry& EventCallbackRegistry() { return server().event_callbacks; }
CallbackRegistry& ContainerUpdateCallbackRegistry() { return server().container_update_callbacks; }

size_t ConnectionCount() {
  ServerState& s = server();
  std::lock_guard<std::mutex> g(s.s_proxy_threads_lock);
  return s.threads.size();
}

}  // namespace TunerIFProxy

using namespace TunerIFProxy;

extern "C" int TunerIFProxyServer_StartDaemon(void) {
  RegisterBuiltinConnectionTypes();
  ServerState& s = server();
  std::lock_guard<std::mutex> g(s.daemon_lock);
  if (s.listen_fd >= 0) return 0;  // already running: a second accept thread would leak
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  std::string path = ProxySocketPath(TunerIFProxy_OwnInstance());
  sockaddr_un addr{};
  unsigned len = 0;
  if (path.empty() || !MakeUnixAddress(path, &addr, &len)) {
    close(fd);
    return 2;
  }
  unlink(path.c_str());
  // The runtime directory is 0700 already; the socket itself is narrowed to its owner too.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 5) != 0) {
    close(fd);
    return 2;
  }
  s.listen_fd = fd;
  s.path = path;
  struct stat st{};
  s.inode = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  s.terminate = false;
  try {
    s.accept_thread = std::thread(daemon_proc, &s, fd);
  } catch (const std::system_error&) {
    close(fd);
    s.listen_fd = -1;
    return 2;
  }
  return 0;
}

extern "C" int TunerIFProxyServer_StopDaemon(void) {
  ServerState& s = server();
  std::lock_guard<std::mutex> g(s.daemon_lock);
  if (s.listen_fd < 0) return 0;
  s.terminate = true;
  // Wake the blocked accept with a connection of our own.
  bool woken = false;
  int wake = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wake >= 0) {
    woken = ConnectUnixStream(wake, s.path) == 0;
    close(wake);
  }
  // Should the self-connection fail, shutting the listening socket down wakes accept too.
  if (!woken) shutdown(s.listen_fd, SHUT_RDWR);
  if (s.accept_thread.joinable()) s.accept_thread.join();
  s.terminate = false;
  close(s.listen_fd);
  s.listen_fd = -1;
  // The socket file goes with the server, unless another server has bound the name since.
  struct stat st{};
  if (s.inode != 0 && lstat(s.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == s.inode)
    unlink(s.path.c_str());
  s.inode = 0;
  return 0;
}
