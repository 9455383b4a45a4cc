// A thin view of a connected UNIX-domain stream socket: one send or one receive per call, with
// an optional descriptor attached as SCM_RIGHTS ancillary data. The wrapper never owns the
// descriptor: whoever opened the link closes it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace TunerIFProxy {

class SocketWrapper {
 public:
  // Connects a new stream socket to path. *error is 0 on success, else the system error code
  // (ENAMETOOLONG when the path does not fit a socket address, ETIMEDOUT when the listener's
  // backlog stayed full for one second); sock is -1 on failure.
  SocketWrapper(const std::string& path, int& error);
  // A view of an already connected descriptor (the accepting side).
  explicit SocketWrapper(int fd) : sock(fd) {}

  // One send call with MSG_NOSIGNAL; fd (unless -1) travels as ancillary data. Returns the byte
  // count the call reported, or -1. A short send is not continued.
  ssize_t send(const void* data, size_t length, int fd = -1);

  // One receive call that waits for all length bytes. Returns the byte count, 0 when the peer
  // has closed, or -1. With fd_out given, the message must carry exactly one descriptor (stored
  // in *fd_out, close-on-exec), else -1 and *fd_out is -1.
  ssize_t recv(void* buffer, size_t length, int* fd_out = nullptr);

  int sock = -1;
};

// Connects the descriptor to a UNIX socket path with the framing's rule: non-blocking connect,
// up to ten waits of 100 ms while the listener is busy. Returns 0 or the system error code.
int ConnectUnixStream(int fd, const std::string& path);

// Fills a sockaddr_un for path; false when the path (with its NUL) does not fit the 108 bytes
// of the Linux address. addr must point at a struct sockaddr_un.
bool MakeUnixAddress(const std::string& path, void* addr, unsigned* addr_len);

// Credentials of a connected stream peer, as the kernel recorded them at connect time
// (SO_PEERCRED); false when they cannot be read.
bool PeerCredentials(int fd, pid_t* pid, uid_t* uid);
// Every accepting side of the framing calls this first: only processes running as our own
// effective uid may talk to us.
bool PeerIsOwnUser(int fd);

}  // namespace TunerIFProxy
