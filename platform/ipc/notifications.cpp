/*
 * Delivers notifications between processes over Unix datagram sockets that are found through the
 * file system. add_observer binds one socket per name, shared by the centre's observers of that
 * name, and registers it with the run loop. post works out the same directory and sends one
 * datagram to each socket in it; on_datagram then checks, decodes and hands it to the observers
 * whose object matches. The endpoint map ties these steps together: it is used under a mutex,
 * which on_datagram releases before it runs callbacks.
 */
#include "platform/ipc/notifications.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/ipc.h"
#include "platform/ipc/socket_util.h"
#include "platform/ipc/value_codec.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"

namespace quarn::ipc {

namespace {

constexpr uint32_t kMagic = 0x51444E31;  // "QDN1"
// How long a post waits for room in one full observer queue.
constexpr int kSendWaitMs = 250;

// Shared by the whole process, so two centres observing the same name bind different files, such
// as "812-1" and "812-2".
std::atomic<uint64_t> g_socket_counter{0};

struct Observer {
  std::string object;
  DistributedNotificationCenter::Callback cb;
};

// One bound socket and the observers it serves. An endpoint in the map has at least one observer:
// the first arrives under the lock that inserts it, and removing the last closes it.
struct Endpoint {
  int fd = -1;
  std::string path;
  std::map<DistributedNotificationCenter::ObserverId, Observer> observers;
};

// The process id an endpoint's name begins with ("<pid>-<n>"), or 0 for another name.
pid_t endpoint_pid(const char* entry) {
  char* end = nullptr;
  // strtol reports an out-of-range number through errno, which it leaves alone on success, so it
  // is cleared first.
  errno = 0;
  const long pid = std::strtol(entry, &end, 10);
  // "812-3" gives 812 with end at the dash; "." and "abc" leave end at entry and give 0. Zero and
  // negative ids must not get through, because kill would take them for process groups.
  if (errno != 0 || end == entry || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the endpoints of every notification name whose process no longer exists: an
// observer killed outright leaves its socket behind, and a name nobody posts to would
// otherwise keep it for ever. A process that still exists keeps its endpoints (a reused
// process id keeps a stale one until a post finds it refused).
void sweep_dead_endpoints(const std::string& notify_dir) {
  DIR* names = opendir(notify_dir.c_str());
  if (!names) return;
  while (dirent* n = readdir(names)) {
    if (n->d_name[0] == '.') continue;
    const std::string dir = paths::join(notify_dir, n->d_name);
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const pid_t pid = endpoint_pid(e->d_name);
      if (pid == 0 || pid == getpid()) continue;
      // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists
      // under another user, so ESRCH alone counts as gone.
      if (kill(pid, 0) == 0 || errno != ESRCH) continue;
      const std::string path = paths::join(dir, e->d_name);
      // lstat does not follow a symbolic link, so only an entry that is itself a socket is
      // removed.
      struct stat st{};
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
  }
  closedir(names);
}

}  // namespace

struct DistributedNotificationCenter::Impl : std::enable_shared_from_this<Impl> {
  Impl(RunLoop& l, std::string dir) : loop(l), runtime_dir(std::move(dir)) {}

  RunLoop& loop;
  std::string runtime_dir;
  std::mutex mutex;  // guards endpoints and next_id
  std::map<std::string, Endpoint> endpoints;
  std::atomic<uint64_t> dropped{0};
  // Starts at 1 because add_observer returns 0 for failure.
  ObserverId next_id = 1;

  // <runtime>/notify/<name>, or "" with *error.
  std::string name_dir(const std::string& name, std::string* error) {
    // The name becomes a path component, so it is checked before it is joined.
    if (!valid_name(name)) {
      if (error) *error = "invalid notification name \"" + name + "\"";
      return "";
    }
    std::string dir = runtime_dir.empty() ? paths::runtime_dir(error) : runtime_dir;
    if (dir.empty()) return "";
    return paths::join(paths::join(dir, "notify"), name);
  }

  void on_datagram(const std::string& name, int fd);
  // Called with the mutex held; the caller erases the map entry. The loop lets go of the
  // descriptor before close, after which its number may be reused.
  void close_endpoint(Endpoint& e) {
    loop.remove_fd(e.fd);
    close(e.fd);
    unlink(e.path.c_str());
  }
};

void DistributedNotificationCenter::Impl::on_datagram(const std::string& name, int fd) {
  std::vector<uint8_t> buf(kMaxDatagram + 1);
  for (;;) {
    iovec iov{buf.data(), buf.size()};
    // Room for the credentials and four descriptors. A message with more is flagged MSG_CTRUNC and
    // skipped below.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_DONTWAIT ends the drain with EAGAIN once the queue is empty, where a blocking read would
    // stall the run loop.
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool from_us = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        from_us = cred.uid == geteuid();
      } else if (c->cmsg_type == SCM_RIGHTS) {
        // Nobody sends descriptors here; close any so they do not pile up.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int d;
          std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          close(d);
        }
      }
    }
    // Tested only after the control messages are walked, so descriptors that came with a rejected
    // datagram are closed too.
    if (!from_us || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) continue;
    TunerIFProxy::DataSerializer in;
    in.Write(buf.data(), static_cast<size_t>(n));
    uint32_t magic = 0;
    DistributedNotification note;
    // Reads the fields in the order post writes them. Leftover bytes, or a name other than this
    // socket's, reject the datagram.
    if (!in.Read(&magic, sizeof(magic)) || magic != kMagic || !in.ReadCString(note.name) ||
        !in.ReadCString(note.object) || !decode_value(in, &note.user_info) ||
        in.Remaining() != 0 || note.name != name)
      continue;
    // Callbacks are copied under the lock and run after it, since one may call add_observer or
    // remove_observer, which take the same non-recursive mutex. An observer removed by an earlier
    // callback of this batch still gets this notification.
    std::vector<Callback> targets;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = endpoints.find(name);
      if (it == endpoints.end()) return;
      for (const auto& [id, o] : it->second.observers)
        if (o.object.empty() || o.object == note.object) targets.push_back(o.cb);
    }
    for (const auto& cb : targets) cb(note);
  }
}

DistributedNotificationCenter::DistributedNotificationCenter(RunLoop& loop,
                                                             std::string runtime_dir)
    : impl_(std::make_shared<Impl>(loop, std::move(runtime_dir))) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& [name, e] : impl_->endpoints) impl_->close_endpoint(e);
  impl_->endpoints.clear();
}

DistributedNotificationCenter::ObserverId DistributedNotificationCenter::add_observer(
    const std::string& name, const std::string& object, Callback cb, std::string* error) {
  std::string dir = impl_->name_dir(name, error);
  if (dir.empty()) return 0;
  // Held from the lookup to the insertion, so two threads adding the first observer of a name
  // cannot both bind a socket.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->endpoints.find(name);
  if (it == impl_->endpoints.end()) {
    // Cuts the last component: "/run/q/notify/arrival" becomes "/run/q/notify", so the sweep
    // covers all names. It runs only when this centre has no endpoint for the name yet.
    sweep_dead_endpoints(dir.substr(0, dir.rfind('/')));
    if (!paths::make_dirs(dir, 0700)) {
      if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
      return 0;
    }
    std::string path = paths::join(dir, std::to_string(getpid()) + "-" +
                                            std::to_string(++g_socket_counter));
    int fd = detail::bind_unix(SOCK_DGRAM, path, error);
    if (fd < 0) return 0;
    int on = 1;
    // Makes the kernel attach the sender's credentials; without them on_datagram discards the
    // datagram.
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    // The handler holds a weak reference, so the loop does not keep Impl alive after the centre is
    // destroyed.
    std::weak_ptr<Impl> weak = impl_;
    if (!impl_->loop.add_fd(fd, EPOLLIN, [weak, name, fd](uint32_t) {
          if (auto self = weak.lock()) self->on_datagram(name, fd);
        })) {
      if (error) *error = "run loop refused the observer socket";
      close(fd);
      unlink(path.c_str());
      return 0;
    }
    Endpoint e;
    e.fd = fd;
    e.path = path;
    it = impl_->endpoints.emplace(name, std::move(e)).first;
  }
  ObserverId id = impl_->next_id++;
  it->second.observers[id] = Observer{object, std::move(cb)};
  return id;
}

void DistributedNotificationCenter::remove_observer(ObserverId id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto it = impl_->endpoints.begin(); it != impl_->endpoints.end(); ++it) {
    // Ids are unique across the centre's names, so the search stops at the first hit. An unknown
    // id changes nothing.
    if (it->second.observers.erase(id) == 0) continue;
    if (it->second.observers.empty()) {
      // Closing comes before erasing because it uses the entry's descriptor and path; the return
      // below then avoids advancing an invalid iterator.
      impl_->close_endpoint(it->second);
      impl_->endpoints.erase(it);
    }
    return;
  }
}

// Works from the directory and not from the endpoint map, so it takes no mutex. Observers in this
// process are reached through their sockets too, and their callbacks run later from the loop, not
// inside this call.
int DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                        const Value& user_info, std::string* error) {
  std::string dir = impl_->name_dir(name, error);
  if (dir.empty()) return -1;
  TunerIFProxy::DataSerializer out;
  out.Write(&kMagic, sizeof(kMagic));
  out.WriteCString(name);
  out.WriteCString(object);
  encode_value(user_info, out);
  if (out.length > kMaxDatagram) {
    if (error) *error = "notification too large";
    return -1;
  }
  std::vector<uint8_t> bytes = out.Bytes();
  DIR* d = opendir(dir.c_str());
  // A missing directory means nobody has observed this name, which counts as zero observers
  // reached, not as a failure.
  if (!d) return errno == ENOENT ? 0 : -1;
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    closedir(d);
    return -1;
  }
  // A full observer queue is waited for, for a bounded time: device arrival and removal
  // must not vanish in a burst, and a hung observer must not hold the poster for long.
  timeval tv{0, kSendWaitMs * 1000};
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  int reached = 0;
  while (dirent* ent = readdir(d)) {
    std::string path = paths::join(dir, ent->d_name);
    struct stat st{};
    // Also passes over "." and "..", which are directories.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_un addr;
    unsigned len = 0;
    if (!TunerIFProxy::MakeUnixAddress(path, &addr, &len)) continue;
    ssize_t n;
    do {
      n = sendto(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&addr), len);
    } while (n < 0 && errno == EINTR);
    // Counts datagrams queued at an observer's socket; the receiver may still reject one, and its
    // callbacks may not have run yet.
    if (n == static_cast<ssize_t>(bytes.size())) {
      ++reached;
    } else if (n < 0 && errno == ECONNREFUSED) {
      // No socket is bound there any more: its observer ended without removing it.
      unlink(path.c_str());
    } else {
      // Still full after the wait (or refused otherwise): the sender learns it from the count
      // it gets back, and the drop is counted and logged.
      impl_->dropped.fetch_add(1);
      std::fprintf(stderr, "notification \"%s\" to %s dropped: %s\n", name.c_str(),
                   ent->d_name, n < 0 ? std::strerror(errno) : "short send");
    }
  }
  close(sock);
  closedir(d);
  return reached;
}

uint64_t DistributedNotificationCenter::dropped() const { return impl_->dropped.load(); }

}  // namespace quarn::ipc
