#include "platform/media-server/upnp_gate.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::media_server {

namespace {

constexpr int kRelayTimeoutMs = 10000;  // libupnp's answer to a complete request

// The listening TCP socket of this process on the port, of the family.
int listening_socket(int family, uint16_t port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (!end || *end || fd < 0 || fd == ::dirfd(dir)) continue;
    int listening = 0, domain = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 ||
        !listening)
      continue;
    len = sizeof domain;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
        domain != family)
      continue;
    sockaddr_storage sa{};
    len = sizeof sa;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) continue;
    const uint16_t p = family == AF_INET ? reinterpret_cast<sockaddr_in*>(&sa)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port;
    if (ntohs(p) == port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string header_value(const std::string& head, const char* lower_name) {
  size_t at = head.find("\r\n");
  const size_t n = std::strlen(lower_name);
  while (at != std::string::npos) {
    const size_t next = head.find("\r\n", at + 2);
    if (next == std::string::npos || next == at + 2) break;
    const std::string line = head.substr(at + 2, next - at - 2);
    if (line.size() > n && line[n] == ':') {
      bool same = true;
      for (size_t i = 0; i < n && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == lower_name[i];
      if (same) {
        std::string v = line.substr(n + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
        return v;
      }
    }
    at = next;
  }
  return "";
}

std::string address_text(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, text, sizeof text);
  else if (sa.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

bool UpnpGate::Start(const std::string& address, uint16_t port4, uint16_t port6,
                     const GateLimits& limits, std::string* error) {
  limits_ = limits;
  stopping_ = false;
  const int upnp4 = listening_socket(AF_INET, port4);
  if (upnp4 < 0) {
    if (error) *error = "libupnp's listening socket on port " + std::to_string(port4) + " is not found";
    return false;
  }
  // libupnp's IPv4 descriptor becomes a listener on a loopback port of its own, which only
  // the gate is meant to reach (libupnp serves a device only to peers of the device's address
  // family, so it must be TCP over IPv4).
  std::string inner_error;
  const int inner = ListenTcp4("127.0.0.1", 0, &inner_error);
  if (inner < 0 || ::dup3(inner, upnp4, O_CLOEXEC) < 0) {
    if (error) *error = "inner listener: " + (inner < 0 ? inner_error : std::strerror(errno));
    if (inner >= 0) ::close(inner);
    return false;
  }
  ::close(inner);
  // Non-blocking: libupnp's loop accepts only when its wait says a connection is there.
  ::fcntl(upnp4, F_SETFL, ::fcntl(upnp4, F_GETFL) | O_NONBLOCK);
  sockaddr_in in{};
  socklen_t in_len = sizeof in;
  ::getsockname(upnp4, reinterpret_cast<sockaddr*>(&in), &in_len);
  inner_ = in;
  if (port6 != 0) {
    // The IPv6 descriptor becomes one end of a pair that never carries a byte.
    const int upnp6 = listening_socket(AF_INET6, port6);
    if (upnp6 >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, idle_) == 0) {
      ::dup3(idle_[0], upnp6, O_CLOEXEC);
      ::close(idle_[0]);
      idle_[0] = -1;
    }
  }
  // libupnp's loop still waits on the sockets it had, which keeps them open (and the port
  // taken) until its wait ends. A connection to the old socket wakes it, but it then looks at
  // the descriptors again and waits on unless one of them is ready: so a connection to the new
  // listener comes first (libupnp reads nothing from it and drops it), then one to the old.
  const int poke = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (poke >= 0) (void)::connect(poke, reinterpret_cast<sockaddr*>(&inner_), sizeof inner_);
  const int wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in old{};
  old.sin_family = AF_INET;
  old.sin_port = htons(port4);
  ::inet_pton(AF_INET, address.c_str(), &old.sin_addr);
  if (wake >= 0) (void)::connect(wake, reinterpret_cast<sockaddr*>(&old), sizeof old);
  int outer = -1;
  for (int i = 0; i < 100 && outer < 0; ++i) {
    outer = ListenTcp4(address, port4, i == 99 ? error : nullptr);
    if (outer < 0) ::usleep(20000);
  }
  if (poke >= 0) ::close(poke);
  if (wake >= 0) ::close(wake);
  if (outer < 0) return false;
  if (!intake_.Start(outer, limits_.intake, [this](IntakeRequest r) { admit(std::move(r)); }, error)) {
    ::close(outer);
    return false;
  }
  running_ = true;
  return true;
}

void UpnpGate::Stop() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  answered_changed_.notify_all();
  intake_.Stop();
  std::vector<std::unique_ptr<Relay>> relays;
  {
    std::lock_guard<std::mutex> lock(lock_);
    relays.swap(relays_);
  }
  for (auto& r : relays) r->thread.join();
  if (idle_[1] >= 0) ::close(idle_[1]);
  idle_[1] = -1;
  running_ = false;
}

bool UpnpGate::RealPeer(const sockaddr_storage& seen, sockaddr_storage* peer,
                        sockaddr_storage* local) {
  if (seen.ss_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&seen);
  if (in->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  std::lock_guard<std::mutex> lock(lock_);
  auto it = connections_.find(ntohs(in->sin_port));
  if (it == connections_.end()) return false;
  *peer = it->second.peer;
  *local = it->second.local;
  return true;
}

bool UpnpGate::AwaitSubscribeAnswer(const std::string& sid, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(lock_);
  const bool answered = answered_changed_.wait_for(lock, limit, [&] {
    return stopping_ || answered_.count(sid) != 0;
  });
  const bool relayed = answered_.erase(sid) != 0;
  return answered && relayed;
}

bool UpnpGate::subscription_allowed(const IntakeRequest& request) {
  // A renewal (SID) or an end of a subscription takes nothing new.
  const std::string key = address_text(request.peer);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(lock_);
  auto& times = subscriptions_[key];
  while (!times.empty() && now - times.front() > limits_.subscription_window) times.pop_front();
  if (request.method == "UNSUBSCRIBE") {
    if (!times.empty()) times.pop_front();
    return true;
  }
  if (request.method != "SUBSCRIBE" || header_value(request.head, "callback").empty()) return true;
  if (static_cast<int>(times.size()) >= limits_.subscriptions_per_peer) return false;
  times.push_back(now);
  return true;
}

void UpnpGate::admit(IntakeRequest request) {
  if (!subscription_allowed(request)) {
    RequestIntake::Answer(request.fd, 503, "Service Unavailable");
    ::close(request.fd);
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  std::erase_if(relays_, [](const std::unique_ptr<Relay>& r) {
    if (!r->done) return false;
    r->thread.join();
    return true;
  });
  if (relaying_ >= limits_.max_relays) {
    RequestIntake::Answer(request.fd, 503, "Service Unavailable");
    ::close(request.fd);
    return;
  }
  ++relaying_;
  auto relay = std::make_unique<Relay>();
  Relay* r = relay.get();
  relay->thread = std::thread([this, r, req = std::move(request)]() mutable {
    this->relay(std::move(req));
    r->done = true;
  });
  relays_.push_back(std::move(relay));
}

void UpnpGate::relay(IntakeRequest request) {
  // The relayed connection is known by its own port, from before it connects until it ends.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t own_len = sizeof own;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) == 0) {
    port = ntohs(own.sin_port);
    std::lock_guard<std::mutex> lock(lock_);
    connections_[port] = {request.peer, request.local};
  }
  timeval tv{kRelayTimeoutMs / 1000, 0};
  bool sent = false;
  if (port != 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&inner_), sizeof inner_) == 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sent = RequestIntake::SendAll(fd, request.head.data(), request.head.size()) &&
           RequestIntake::SendAll(fd, request.body.data(), request.body.size());
  }
  ::setsockopt(request.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!sent) {
    RequestIntake::Answer(request.fd, 503, "Service Unavailable");
  } else {
    // The answer to a new subscription carries its SID; once its head has been passed on,
    // the owner may let the initial event go.
    const bool new_subscription = request.method == "SUBSCRIBE" &&
                                  !header_value(request.head, "callback").empty();
    std::string answer_head;
    bool head_seen = !new_subscription;
    char buf[8192];
    for (ssize_t n; !stopping_ && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      if (!RequestIntake::SendAll(request.fd, buf, static_cast<size_t>(n))) break;
      if (head_seen) continue;
      answer_head.append(buf, static_cast<size_t>(n));
      if (answer_head.find("\r\n\r\n") == std::string::npos && answer_head.size() < 16384) continue;
      head_seen = true;
      const std::string sid = header_value(answer_head, "sid");
      if (sid.empty()) continue;
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> lock(lock_);
      // An answer that no one awaits (the owner gave up waiting) is forgotten after a while.
      std::erase_if(answered_, [&](const auto& a) { return now - a.second > std::chrono::seconds(60); });
      answered_[sid] = now;
      answered_changed_.notify_all();
    }
  }
  if (fd >= 0) ::close(fd);
  {
    // The place is free once the answer is relayed: a control point that has read to the end
    // of its answer (the connection's close) and asks again at once must not find it taken.
    std::lock_guard<std::mutex> lock(lock_);
    connections_.erase(port);
    --relaying_;
  }
  ::close(request.fd);
}

}  // namespace quarn::media_server
