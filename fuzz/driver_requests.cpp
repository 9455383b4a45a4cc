// Fuzz target: the driver proxy's command loop without a listening socket or a tuner. Byte 0
// picks the connection type (even stream control, odd contents list); the rest is what a client
// sends after its hello: framed requests (command word, payload length, payload), read from a
// socket holding them and handed to that connection's command dispatcher. The device slot has
// no manager, so every command answers as without a tuner after its fields were read and
// checked, and no stream thread or segment is left behind between inputs.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/driver-protocol/protocol.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "usb-driver-proxy/driver/contents_list.h"
#include "usb-driver-proxy/driver/device.h"
#include "usb-driver-proxy/driver/stream_control.h"

namespace {

// The connection classes with their dispatcher opened up; the socket given to them is never
// used (-1), the requests come through a link of our own.
struct StreamConn : usb_driver::StreamControlThread {
  using StreamControlThread::StreamControlThread;
  using StreamControlThread::process_command;
};
struct ListConn : usb_driver::ContentsListControlThread {
  using ContentsListControlThread::ContentsListControlThread;
  using ContentsListControlThread::process_command;
};

template <class Conn>
void run(Conn& conn, TunerIFProxy::SocketWrapper& link) {
  for (;;) {
    uint32_t command = 0;
    TunerIFProxy::DataSerializer request;
    request.set_max_length(usb_driver::kMaxRequestLength);
    if (TunerIFProxy::ReceiveRequest(link, &command, request) != 1) break;
    TunerIFProxy::DataSerializer reply;
    conn.process_command(command, request, reply);
    if (reply.fd >= 0) close(reply.fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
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
    usb_driver::DeviceSlot device([](KQ730Delegate*) { return std::unique_ptr<KQ730ManagerImpl>(); },
                                  [](const std::string&, const quarn::Dictionary&) {});
    TunerIFProxy::SocketWrapper link(sv[0]);
    if ((data[0] & 1) == 0) {
      StreamConn conn(1, -1, device);
      run(conn, link);
    } else {
      ListConn conn(1, -1, device);
      run(conn, link);
    }
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
