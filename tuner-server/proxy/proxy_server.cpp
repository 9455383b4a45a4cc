#include "tuner-server/proxy/proxy_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_trace.h"

namespace TunerIFProxy {
namespace {

// A hello that does not arrive within this time closes the connection, so that one silent
// client cannot hold the accept loop (and a stop) forever.
constexpr int kHelloTimeoutSeconds = 5;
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

void serve_accepted(ServerState& s, int fd) {
  if (!PeerIsOwnUser(fd)) {
    close(fd);
    return;
  }
  timeval tv{kHelloTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  SocketWrapper link(fd);
  Hello hello{};
  if (!ReceiveHello(link, &hello)) {
    close(fd);
    return;
  }
  tv = {0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  TUNER_IF_PROXY_TRACE("%s: proxy_type=%d, pid=%u\n", "daemon_proc", hello.connection_type,
                       hello.process_id);
  ConnectionTypeInfo info{};
  if (!FindConnectionType(hello.connection_type, &info)) {
    close(fd);
    return;
  }
  uint64_t key = (static_cast<uint64_t>(hello.process_id) << 32) | hello.connection_type;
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

void daemon_proc(ServerState* s, int listen_fd) {
  while (!s->terminate) {
    TUNER_IF_PROXY_TRACE("%s: start to accept()\n", "daemon_proc");
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    TUNER_IF_PROXY_TRACE("%s: accept() return:client=%d\n", "daemon_proc", fd);
    if (fd < 0) continue;
    if (s->terminate) {
      close(fd);
      break;
    }
    serve_accepted(*s, fd);
  }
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
