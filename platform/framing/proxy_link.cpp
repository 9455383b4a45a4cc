/*
 * Opens client links and carries command calls over them, using the same order of words at both
 * ends. A client connects, sends a hello and a ping, and then makes calls; the accepting side
 * takes the hello once and then alternates between receiving a request and sending its reply. The
 * stream has no marker to resynchronise on, so a short piece ends the step with a failure value.
 */
#include "platform/framing/proxy_link.h"

#include <unistd.h>

#include <cstring>

namespace TunerIFProxy {

int OpenClientLink(const std::string& path, uint32_t connection_type, int* sock,
                   int* connect_error) {
  *sock = -1;
  int err = 0;
  SocketWrapper link(path, err);
  if (connect_error) *connect_error = err;
  if (link.sock < 0) return kLinkNoConnection;
  if (!SendHelloAndPing(link, connection_type)) {
    // SocketWrapper has no destructor that closes, so a failed handshake must release the
    // descriptor here.
    close(link.sock);
    return kLinkHandshakeFailed;
  }
  *sock = link.sock;
  return kLinkOpen;
}

bool SendHelloAndPing(SocketWrapper& link, uint32_t connection_type) {
  Hello hello{connection_type, static_cast<uint32_t>(getpid())};
  if (link.send(&hello, sizeof(hello)) != static_cast<ssize_t>(sizeof(hello))) return false;
  // Has the shape of an ordinary call: a command word, then a payload length of 0. The answer is
  // likewise a result word and a zero reply length.
  const uint32_t ping[2] = {kPingCommand, 0};
  if (link.send(ping, sizeof(ping)) != static_cast<ssize_t>(sizeof(ping))) return false;
  uint32_t answer[2] = {0, 1};
  if (link.recv(answer, sizeof(answer)) != static_cast<ssize_t>(sizeof(answer))) return false;
  return answer[0] == kUnhandledResult && answer[1] == 0;
}

uint32_t CallCommand(SocketWrapper& link, uint32_t command, DataSerializer& request,
                     DataSerializer& reply, bool want_fd, bool* delivered) {
  if (delivered) *delivered = false;
  if (link.send(&command, sizeof(command)) != static_cast<ssize_t>(sizeof(command)))
    return kUnhandledResult;
  if (request.Serialize(link) != 0) return kUnhandledResult;
  // Preset, so that a peer that closed leaves the failure value.
  uint32_t result = kUnhandledResult;
  if (link.recv(&result, sizeof(result)) != static_cast<ssize_t>(sizeof(result)))
    return kUnhandledResult;
  if (reply.Deserialize(link, want_fd) != 0) return kUnhandledResult;
  // Set only once the whole reply is in, so a returned 0xFFFFFFFF with this flag true came from
  // the peer.
  if (delivered) *delivered = true;
  return result;
}

bool ReceiveHello(SocketWrapper& link, Hello* hello) {
  return link.recv(hello, sizeof(*hello)) == static_cast<ssize_t>(sizeof(*hello));
}

int ReceiveRequest(SocketWrapper& link, uint32_t* command, DataSerializer& request) {
  ssize_t n = link.recv(command, sizeof(*command));
  // Only a close exactly between requests counts as clean; one to three bytes of a command word
  // give -1.
  if (n == 0) return 0;
  if (n != static_cast<ssize_t>(sizeof(*command))) return -1;
  return request.Deserialize(link, false) == 0 ? 1 : -1;
}

int SendReply(SocketWrapper& link, uint32_t result, DataSerializer& reply) {
  if (link.send(&result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) return -1;
  return reply.Serialize(link);
}

}  // namespace TunerIFProxy
