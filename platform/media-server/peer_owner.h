// Who owns the other end of a TCP connection on this host: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) are asked for the one socket whose own address and port are the peer's
// and whose far end is ours, and answer with its owner's user id. A peer on another host (or
// in another network namespace) has no such socket here.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace quarn::media_server {

// The owner of the peer's socket of the connection peer -> local (both IPv4 or both IPv6,
// with their ports): true with *uid when the socket was found.
bool PeerSocketOwner(const sockaddr_storage& peer, const sockaddr_storage& local, uid_t* uid);

}  // namespace quarn::media_server
