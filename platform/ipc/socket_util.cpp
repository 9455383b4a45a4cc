#include "platform/ipc/socket_util.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/framing/socket_wrapper.h"

namespace quarn::ipc::detail {

int bind_unix(int type, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what, int fd) {
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  };
  sockaddr_un addr;
  unsigned len = 0;
  if (!TunerIFProxy::MakeUnixAddress(path, &addr, &len)) {
    errno = ENAMETOOLONG;
    return fail("socket path", -1);
  }
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return fail("not a socket:", -1);
    }
    unlink(path.c_str());  // left by a process that ended; the caller holds the claim
  }
  int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", -1);
  // On Linux the socket file takes the socket inode's mode (less the umask) at bind time, so
  // narrowing it first leaves no moment at which the file is wider than 0600.
  fchmod(fd, 0600);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("bind", fd);
  if (chmod(path.c_str(), 0600) != 0) {
    unlink(path.c_str());
    return fail("chmod", fd);
  }
  return fd;
}

}  // namespace quarn::ipc::detail
