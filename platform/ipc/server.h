// Distributed-objects server: vends named methods under a registered name. A client's call
// carries a method name and an argument list (an Array of property-list values; raw bytes
// travel as Data); the method fills the result list. Requests are served one at a time on the
// server's run loop, in arrival order per connection. Replies go out without blocking the
// loop: a connection whose reply the peer has not taken reads no further request, and one
// that takes none of it for 5 s is dropped.
//
// Wire: the proxy framing. A client connects, sends the hello {kRpcConnectionType, pid} and
// the ping; each call is a request with command kRpcCall and the payload {method name, NUL,
// encoded Array}, answered with a result word (RpcResult) and the encoded result Array.
//
// The Server must outlive nothing it registered with: its destructor removes its sources from
// the run loop and must run on the loop's thread or while the loop is not running.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ipc/ipc.h"

namespace quarn {
class RunLoop;
}

namespace quarn::ipc {

constexpr uint32_t kRpcConnectionType = 0x51444F31;  // "QDO1"
constexpr uint32_t kRpcCall = 1;

// Result words of a call reply.
enum RpcResult : uint32_t {
  kRpcOk = 0,
  kRpcNoSuchMethod = 1,
  kRpcBadArguments = 2,
  kRpcUnhandled = 0xFFFFFFFF,  // unknown command or a request too short for its fields
};

class Server {
 public:
  // Returns false when the arguments do not fit the method (the caller sees BadArguments).
  using Method = std::function<bool(const Peer& peer, const Array& args, Array& results)>;
  using DisconnectCallback = std::function<void(const Peer& peer)>;

  explicit Server(RunLoop& loop);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds or replaces a method. Thread-safe; calls already queued see the new table.
  void add_method(const std::string& name, Method method);
  // Called on the loop thread when a client's connection ends (closed, broken, or dropped by
  // the server); also posted as kConnectionDidDieNotification.
  void on_disconnect(DisconnectCallback cb);

  // Claims name in the runtime directory (runtime_dir overrides it, for tests) and starts
  // listening. false with *error when the name is taken by a live server, invalid, or the
  // socket cannot be made. A name is claimed by at most one server at a time.
  bool register_name(const std::string& name, std::string* error = nullptr,
                     const std::string& runtime_dir = "");
  // Stops listening, drops every connection and releases the name.
  void unregister();

  bool registered() const;
  size_t connection_count() const;

  // Caps the payload of one request (at most the framing's limit; a longer one ends its
  // connection) and what all connections together may hold of requests still arriving (a
  // request waits, unread, until it has room). Loop thread, or before the loop runs.
  void set_buffer_limits(size_t per_request, size_t total);
  // Payload bytes of requests being read, counted against the total.
  size_t buffered() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quarn::ipc
