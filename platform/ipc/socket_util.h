// Socket helpers shared by the distributed objects and notifications (internal).
#pragma once

#include <sys/types.h>

#include <string>

namespace quarn::ipc::detail {

// Binds a new non-blocking socket of the given type at path with mode 0600 (removing a socket
// file left there; a path that holds anything else is refused). Returns the descriptor or -1
// with *error set.
int bind_unix(int type, const std::string& path, std::string* error);

}  // namespace quarn::ipc::detail
