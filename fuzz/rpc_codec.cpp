// Fuzz target: the RPC value codec and the framing's receive side. Byte 0 picks: even, the
// value decoder on the rest; odd, one framed request read from a socket holding the rest.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/foundation/value.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "platform/ipc/value_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    TunerIFProxy::DataSerializer in;
    in.Write(data + 1, size - 1);
    quarn::Value v;
    if (quarn::ipc::decode_value(in, &v)) {
      TunerIFProxy::DataSerializer again;
      quarn::ipc::encode_value(v, again);
    }
    return 0;
  }
  // A socket buffer holds far more than an input; what does not fit is cut.
  if (size > 65536) size = 65536;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  if (size > 1) {
    ssize_t ignored = send(sv[1], data + 1, size - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  shutdown(sv[1], SHUT_WR);
  TunerIFProxy::SocketWrapper link(sv[0]);
  uint32_t command = 0;
  TunerIFProxy::DataSerializer request;
  request.set_max_length(1 << 20);
  while (TunerIFProxy::ReceiveRequest(link, &command, request) == 1) {
    std::string name;
    request.ReadCString(name);
    quarn::Value v;
    quarn::ipc::decode_value(request, &v);
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
