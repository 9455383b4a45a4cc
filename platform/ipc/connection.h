// Client side of the distributed objects: a connection to the server registered under a name,
// through which methods are called by name. Calls are synchronous: arguments are copied out,
// results copied back, and the caller waits at most the time-out. One call at a time per
// connection (calls from several threads queue on its lock).
//
// The connection dies when the server goes away, a call times out (a late reply would leave
// the stream out of step) or a reply cannot be read. A call made with kNoTimeout waits for its
// reply as long as the server's end stays open: a late reply is taken, a server that goes away
// still ends the call at once. Death is reported once: by the
// on_invalidated callback and by kConnectionDidDieNotification (sender = this connection) on
// the default notification centre. Every later call answers Disconnected.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ipc/ipc.h"

namespace quarn {
class RunLoop;
}

namespace quarn::ipc {

class Connection {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
  // For call(): no time-out (any negative value says the same).
  static constexpr std::chrono::milliseconds kNoTimeout{-1};

  // Connects to the server registered as name (in runtime_dir, default paths::runtime_dir()),
  // with the hello and ping handshake bounded by timeout. Null with *status set on failure:
  // NotFound (no live server), Refused (handshake failed), Timeout, InvalidName.
  static std::unique_ptr<Connection> connect(const std::string& name, Status* status = nullptr,
                                             std::chrono::milliseconds timeout = kDefaultTimeout,
                                             const std::string& runtime_dir = "");

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Calls method with args; on Ok *results (when given) holds the method's results.
  Status call(const std::string& method, const Array& args, Array* results = nullptr,
              std::chrono::milliseconds timeout = kDefaultTimeout);

  bool valid() const;
  // Closes the connection and reports its death (once).
  void invalidate();
  // Called once when the connection dies, on the thread that noticed it.
  void on_invalidated(std::function<void()> cb);
  // Also notices a server that goes away between calls: watches the socket on loop, whose
  // thread then reports the death. The loop must outlive the connection or the watch.
  bool watch(RunLoop& loop);

  pid_t server_pid() const;

 private:
  struct State;
  explicit Connection(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

}  // namespace quarn::ipc
