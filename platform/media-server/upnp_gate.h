// The bounded front of libupnp's HTTP port. libupnp listens on every address of both IP
// families and gives each connection a thread of its pool for as long as the peer takes to
// send its request, with no cap on header lines, body size or subscriptions per peer. The
// gate takes libupnp's listening sockets away from it (each descriptor is replaced in place:
// the IPv4 one by a listener on a loopback port of its own, the IPv6 one by an idle socket, so
// that libupnp's own loop keeps waiting on them), listens itself on the one address the owner
// gives, reads each request through RequestIntake and relays only complete requests to
// libupnp. By the port of each relayed connection the owner finds the real peer of what
// libupnp reports as the control point's address; a connection that reaches the inner port
// without the gate has no real peer.
//
// Start comes after UpnpInit and Stop before UpnpFinish, from one thread; Stop joins every
// thread the gate started.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media-server/request_intake.h"

namespace quarn::media_server {

struct GateLimits {
  IntakeLimits intake{10000, 16384, 100, 65536, 64};
  int max_relays = 16;  // requests handed to libupnp at once
  int subscriptions_per_peer = 8;
  std::chrono::seconds subscription_window{1800};  // the longest subscription libupnp grants
};

class UpnpGate {
 public:
  UpnpGate() = default;
  ~UpnpGate() { Stop(); }
  UpnpGate(const UpnpGate&) = delete;
  UpnpGate& operator=(const UpnpGate&) = delete;

  // libupnp listens on port4 (and port6 when not 0); the gate then listens on address:port4.
  bool Start(const std::string& address, uint16_t port4, uint16_t port6, const GateLimits& limits,
             std::string* error);
  void Stop();

  // The real peer and our own address of a connection that libupnp accepted from the gate;
  // false for any other address.
  bool RealPeer(const sockaddr_storage& seen, sockaddr_storage* peer, sockaddr_storage* local);

  // Waits up to `limit` until the answer to the new subscription `sid` has been relayed to its
  // control point; false when it has not. libupnp answers a SUBSCRIBE before it asks the owner
  // to accept it, but the answer reaches the control point only through a relay thread, while
  // the initial event goes out directly once accepted: a control point that gets the initial
  // event before its answer (GUPnP) drops it and, taking the next event for a gap, subscribes
  // again and drops that one too. The owner waits here before accepting.
  bool AwaitSubscribeAnswer(const std::string& sid, std::chrono::milliseconds limit);

 private:
  void admit(IntakeRequest request);
  void relay(IntakeRequest request);
  bool subscription_allowed(const IntakeRequest& request);

  struct Relay {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  struct Connection {
    sockaddr_storage peer{};
    sockaddr_storage local{};
  };

  RequestIntake intake_;
  GateLimits limits_;
  sockaddr_in inner_{};  // libupnp's listener now
  int idle_[2] = {-1, -1};  // the pair whose one end stands for libupnp's IPv6 listener
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<std::unique_ptr<Relay>> relays_;  // joined once done, by the next admit or Stop
  int relaying_ = 0;  // relays whose client connection is still open: the places taken
  std::map<uint16_t, Connection> connections_;  // by the relayed connection's own port
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> subscriptions_;
  // The subscriptions whose answer has been relayed and that no one has awaited yet, by SID.
  std::map<std::string, std::chrono::steady_clock::time_point> answered_;
  std::condition_variable answered_changed_;
};

}  // namespace quarn::media_server
