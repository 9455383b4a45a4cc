// Distributed notifications between the suite's processes, with no daemon: an observer binds
// a datagram socket in <runtime>/notify/<name>/, and a poster sends one datagram to every
// socket there. A socket nobody listens on any more (its process ended) is removed by the next
// poster. Receivers accept only datagrams whose sender credentials (SCM_CREDENTIALS) carry our
// own uid. Delivery is on the centre's run loop; a poster waits a bounded time for room in a
// full observer queue, and a notification still not taken is dropped for that observer only,
// counted and logged.
//
// Datagram: u32 magic, the name and the object as NUL-terminated texts, then the encoded
// user_info value; at most kMaxDatagram bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace quarn {
class RunLoop;
}

namespace quarn::ipc {

struct DistributedNotification {
  std::string name;
  std::string object;  // the sender's object string, "" for none
  Value user_info;     // a Dictionary, or null
};

class DistributedNotificationCenter {
 public:
  static constexpr size_t kMaxDatagram = 65536;
  using Callback = std::function<void(const DistributedNotification&)>;
  using ObserverId = uint64_t;

  // Observers are served on loop; runtime_dir overrides paths::runtime_dir() (tests, and
  // processes that resolved it before changing identity). The centre must be destroyed on the
  // loop's thread or while the loop is not running.
  explicit DistributedNotificationCenter(RunLoop& loop, std::string runtime_dir = "");
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // Observes name from object ("" = any). 0 with *error when the socket cannot be made.
  ObserverId add_observer(const std::string& name, const std::string& object, Callback cb,
                          std::string* error = nullptr);
  void remove_observer(ObserverId id);

  // Sends to every observer of name (this process's included). Returns the number of
  // observers reached, or -1 when the notification cannot be sent at all (bad name, too
  // large, no runtime directory).
  // An observer whose queue is full is waited for up to 250 ms; one still full then misses
  // this notification, which is counted in dropped() and logged on stderr.
  int post(const std::string& name, const std::string& object = "", const Value& user_info = {},
           std::string* error = nullptr);
  // Notifications this centre's posts could not deliver to an observer.
  uint64_t dropped() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quarn::ipc
