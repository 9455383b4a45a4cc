// Shared pieces of the distributed objects and notifications: call results, the identity of a
// peer, and where a registered name or a notification lives in the runtime directory.
//
// Layout below the runtime directory (0700, ours):
//   <name>            listening socket of the distributed-objects server registered as name
//   locks/<name>      the file whose flock claims the name
//   notify/<name>/    one datagram socket per observing process and notification name
// Every socket is mode 0600; every server checks that its peer runs as our own uid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quarn::ipc {

enum class Status {
  Ok,
  NoSuchMethod,   // the server has no method of that name
  BadArguments,   // the method refused its arguments
  BadRequest,     // the server could not read the request
  Timeout,        // no whole reply within the time-out; the connection is closed
  Disconnected,   // the connection died (before or during the call)
  NotFound,       // no server is registered under the name
  Refused,        // the server closed the new connection (wrong uid, bad handshake)
  BadReply,       // the reply could not be decoded; the connection is closed
  InvalidName,    // the name cannot become a socket path
};
const char* status_name(Status s);

// Who is on the other end of a server's connection.
struct Peer {
  uint64_t connection = 0;  // unique within the server, never reused
  pid_t pid = 0;
  uid_t uid = 0;
};

// Local notification posted (on NotificationCenter::default_center()) when a distributed-objects
// connection dies: by a client connection with sender = the Connection, by a server with
// sender = the Server and user_info {"connection", "pid"}.
inline constexpr const char* kConnectionDidDieNotification = "IpcConnectionDidDie";

// A name usable as one path component: not empty, at most 200 bytes, no '/', no NUL, not "."
// or "..".
bool valid_name(const std::string& name);

// Path of the server socket of a registered name, in runtime_dir (paths::runtime_dir() when
// empty). "" with *error set when the runtime directory is unusable, the name invalid or the
// path longer than a socket address holds.
std::string endpoint_path(const std::string& name, std::string* error = nullptr,
                          const std::string& runtime_dir = "");

}  // namespace quarn::ipc
