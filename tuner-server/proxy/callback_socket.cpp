#include "tuner-server/proxy/callback_socket.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/foundation/paths.h"
#include "platform/framing/socket_wrapper.h"

namespace TunerIFProxy {
namespace {

std::atomic<int> g_timeout_ms{kDefaultCallbackTimeoutMs};

bool real_path(const std::string& path, std::string* out) {
  char* p = realpath(path.c_str(), nullptr);
  if (!p) return false;
  *out = p;
  std::free(p);
  return true;
}

void set_timeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

void SetCallbackTimeoutMs(int ms) { g_timeout_ms = ms > 0 ? ms : kDefaultCallbackTimeoutMs; }
int CallbackTimeoutMs() { return g_timeout_ms; }

int CheckCallbackPath(const std::string& path) {
  std::string dir = quarn::paths::runtime_dir();
  std::string real_dir, real_parent;
  if (dir.empty() || !real_path(dir, &real_dir)) return EACCES;
  size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return EACCES;
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EACCES;
  // The directory holding the socket, with every link resolved, must be the runtime directory
  // or lie below it.
  if (!real_path(slash == 0 ? "/" : path.substr(0, slash), &real_parent)) return errno;
  if (real_parent != real_dir && real_parent.compare(0, real_dir.size() + 1, real_dir + "/") != 0)
    return EACCES;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return EACCES;
  return 0;
}

int ConnectCallbackSocket(const std::string& path, int* error) {
  *error = CheckCallbackPath(path);
  if (*error != 0) return -1;
  SocketWrapper w(path, *error);
  if (w.sock < 0) return -1;
  // The socket may have been swapped after the check: the peer itself must be one of ours.
  if (!PeerIsOwnUser(w.sock)) {
    close(w.sock);
    *error = EACCES;
    return -1;
  }
  set_timeouts(w.sock, g_timeout_ms);
  return w.sock;
}

int CallbackRegistry::Register(CallbackSlot& slot, const std::string& path) {
  int error = 0;
  // Connecting may take up to a second; the slot's mutex is only taken to swap the socket.
  int fd = ConnectCallbackSocket(path, &error);
  {
    std::lock_guard<std::mutex> g(slot.mutex);
    if (slot.sock >= 0) close(slot.sock);
    slot.sock = fd;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (fd < 0) {
    remove_locked(&slot);
    return error;
  }
  if (std::find(list_.begin(), list_.end(), &slot) == list_.end()) list_.push_back(&slot);
  return 0;
}

void CallbackRegistry::Unregister(CallbackSlot& slot) {
  {
    std::lock_guard<std::mutex> g(lock_);
    remove_locked(&slot);
  }
  std::lock_guard<std::mutex> g(slot.mutex);
  if (slot.sock >= 0) close(slot.sock);
  slot.sock = -1;
}

void CallbackRegistry::ForEach(const std::function<bool(CallbackSlot&)>& fn) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = list_.begin(); it != list_.end();) {
    CallbackSlot& slot = **it;
    std::lock_guard<std::mutex> s(slot.mutex);
    if (fn(slot)) {
      ++it;
      continue;
    }
    if (slot.sock >= 0) close(slot.sock);
    slot.sock = -1;
    it = list_.erase(it);
  }
}

size_t CallbackRegistry::size() {
  std::lock_guard<std::mutex> g(lock_);
  return list_.size();
}

void CallbackRegistry::remove_locked(CallbackSlot* slot) {
  list_.erase(std::remove(list_.begin(), list_.end(), slot), list_.end());
}

}  // namespace TunerIFProxy
