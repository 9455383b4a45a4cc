// The request/reply procedures every link built on the proxy framing shares: the hello and
// ping that open a client link, one command call, and the accepting side's handshake and
// reply. All integers are u32 in host byte order.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"

namespace TunerIFProxy {

// Command id of the ping and the result of its answer; also the answer to any command a
// connection does not handle and to a request too short for its fields.
constexpr uint32_t kPingCommand = 0xFFFFFFFFu;
constexpr uint32_t kUnhandledResult = 0xFFFFFFFFu;

// Sent once by the client right after connecting.
struct Hello {
  uint32_t connection_type;
  uint32_t process_id;
};
static_assert(sizeof(Hello) == 8, "hello is two u32 words on the wire");

// Results of OpenClientLink.
enum OpenLinkResult : int { kLinkOpen = 0, kLinkNoConnection = 1, kLinkHandshakeFailed = 2 };

// Connects to path, sends the hello and the ping and checks the ping answer. On kLinkOpen
// *sock is the new descriptor (the caller closes it); otherwise nothing stays open.
// *connect_error (when given) receives the connect's system error.
int OpenClientLink(const std::string& path, uint32_t connection_type, int* sock,
                   int* connect_error = nullptr);
// The handshake half of OpenClientLink over a connected link: hello, ping, and the check of the
// ping answer. false when any step fails (the caller closes the link).
bool SendHelloAndPing(SocketWrapper& link, uint32_t connection_type);

// One call over an open link: command id, request payload, result word, reply payload
// (asking for a descriptor when want_fd). Returns the result word, or 0xFFFFFFFF when any
// step failed; the caller then treats the link as out of step. *delivered (when given) tells a
// failed step apart from a peer that answered 0xFFFFFFFF. Callers hold the link's lock.
uint32_t CallCommand(SocketWrapper& link, uint32_t command, DataSerializer& request,
                     DataSerializer& reply, bool want_fd = false, bool* delivered = nullptr);

// Accepting side: receives the 8-byte hello; false when fewer bytes arrive.
bool ReceiveHello(SocketWrapper& link, Hello* hello);

// Accepting side: receives one request (command id and payload, no descriptor). Returns 1 for
// a request, 0 when the peer closed cleanly before a new request, -1 on a broken stream.
int ReceiveRequest(SocketWrapper& link, uint32_t* command, DataSerializer& request);

// Accepting side: sends the result word and the reply payload (always, also when empty).
// 0, or -1 when any piece went out short.
int SendReply(SocketWrapper& link, uint32_t result, DataSerializer& reply);

}  // namespace TunerIFProxy
