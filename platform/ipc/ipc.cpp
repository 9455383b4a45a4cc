/*
 * Turns call results into text and registered names into socket paths, checking each name before
 * it is joined to the runtime directory.
 */
#include "platform/ipc/ipc.h"

#include <sys/un.h>

#include "platform/foundation/paths.h"

namespace quarn::ipc {

const char* status_name(Status s) {
  switch (s) {
    case Status::Ok: return "ok";
    case Status::NoSuchMethod: return "no such method";
    case Status::BadArguments: return "bad arguments";
    case Status::BadRequest: return "bad request";
    case Status::Timeout: return "timed out";
    case Status::Disconnected: return "disconnected";
    case Status::NotFound: return "not found";
    case Status::Refused: return "refused";
    case Status::BadReply: return "bad reply";
    case Status::InvalidName: return "invalid name";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new Status lacks a text.
  return "?";
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string endpoint_path(const std::string& name, std::string* error,
                          const std::string& runtime_dir) {
  if (!valid_name(name)) {
    if (error) *error = "invalid name \"" + name + "\"";
    return "";
  }
  std::string dir = runtime_dir.empty() ? paths::runtime_dir(error) : runtime_dir;
  if (dir.empty()) return "";
  std::string path = paths::join(dir, name);
  // The extra byte is the terminating NUL: with Linux's 108-byte sun_path, a path of 107 bytes
  // fits and one of 108 is refused.
  if (path.size() + 1 > sizeof(sockaddr_un::sun_path)) {
    if (error) *error = "socket path too long: " + path;
    return "";
  }
  return path;
}

}  // namespace quarn::ipc
