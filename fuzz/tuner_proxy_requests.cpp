// Fuzz target: the tuner-interface proxy's request decoding without a listening socket. Byte 0
// picks one of the media server's connection types; the rest is what a client sends after its
// hello: framed requests (command word, payload length, payload), read from a socket holding
// them and handed to that connection's command table, between its on_start and on_end as the
// server's loop runs them. The back end is the build's stand-in adaptors, so every command
// only decodes its fields and answers what the stand-ins answer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/proxy_conns.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/proxy/proxy_server.h"

namespace {

// The connection types whose commands stay inside this process with the stand-ins.
constexpr uint32_t kTypes[] = {
    TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER,
    TUNER_IF_PROXY_TYPE_LOG_SENDER,
    TUNER_IF_PROXY_TYPE_RECODER,
    TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL,
    TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING,
    TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION,
    TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool registered = [] {
    TunerIFProxy::RegisterMediaServerConnections();
    return true;
  }();
  (void)registered;
  TunerIFProxy::ConnectionTypeInfo info;
  if (!TunerIFProxy::FindConnectionType(kTypes[data[0] % std::size(kTypes)], &info)) return 0;
  // A socket buffer holds far more than an input; what does not fit is cut.
  if (size > 65536) size = 65536;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  if (size > 1) {
    ssize_t ignored = send(sv[1], data + 1, size - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  shutdown(sv[1], SHUT_WR);
  {
    // The connection's own descriptor is never used: the requests come through our link.
    std::unique_ptr<TunerIFProxy::ProxyThread> conn = info.create(1, info.type, -1);
    if (conn && conn->on_start()) {
      TunerIFProxy::SocketWrapper link(sv[0]);
      for (;;) {
        uint32_t command = 0;
        TunerIFProxy::DataSerializer request;  // the server's default payload limit
        if (TunerIFProxy::ReceiveRequest(link, &command, request) != 1) break;
        TunerIFProxy::DataSerializer reply;
        conn->process_command(command, request, reply);
        if (reply.fd >= 0) close(reply.fd);
      }
      conn->on_end();
    }
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
