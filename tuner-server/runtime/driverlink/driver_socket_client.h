// The tuner server's end of the driver socket: two tables of operations, stream control
// (connection type 0) and contents control (type 1), each with its own connection. Every
// operation packs its request, makes one exchange with the proxy framing under the
// connection's mutex and unpacks the reply. A table whose connection is missing or broken
// answers -1 (-100 for getRecDateListCount); an exchange that fails closes the connection,
// since the stream is then out of step.
//
// The context outlives every exchange that holds a reference to it; the table's owner swaps
// contexts (reconnection) under a lock of its own. Each send and receive of an exchange is
// bounded by the driver link's call time-out, and closing a table first wakes an exchange in
// progress, so a peer that stops answering holds up neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"
#include "platform/records/driver_records.h"

namespace TunerIFProxy {

// Opens a client link (connect, hello, ping) to the driver proxy's socket in the runtime
// directory. 0 open, 1 the socket could not be connected, 2 hello or ping failed (socket
// closed). On 0 *wrapper owns nothing: the caller closes wrapper->sock.
int OpenUsbDriverSocket(uint32_t connection_type, std::shared_ptr<SocketWrapper>* wrapper);

// One call over an open link, holding mutex throughout: -1 at once with an empty wrapper,
// -1 on any failure (the socket is then closed and the wrapper emptied), else the peer's
// result. With descriptor_on_success a successful reply must carry a descriptor, which is
// stored in reply.fd (the caller owns it).
int32_t InvokeAPI(std::shared_ptr<SocketWrapper>& wrapper, std::mutex& mutex, uint32_t command,
                  DataSerializer& request, DataSerializer& reply, bool descriptor_on_success);

}  // namespace TunerIFProxy

struct USBDriverIFProxy_Context {
  std::shared_ptr<TunerIFProxy::SocketWrapper> socket;  // empty while closed
  std::mutex mutex;                                      // one whole exchange at a time
  std::mutex socket_mutex;  // held briefly wherever socket is closed or changed, and by wake()
  // Makes an exchange in progress fail at once (its socket is shut down, not closed): a close
  // must not wait for a peer that no longer answers. Takes only socket_mutex.
  void wake();
  // False once the socket is gone: closed after a failed exchange, or hung up or shut down,
  // which an idle table only learns at its next exchange. Looks without reading, so an
  // exchange in progress is not disturbed. Takes only socket_mutex.
  bool linked();
  ~USBDriverIFProxy_Context();
};
using USBDriverIFProxy_ContextRef = std::shared_ptr<USBDriverIFProxy_Context>;

// A started stream's segment, as the start reply gives it: its name (NUL-terminated within
// name_size bytes) and, when the proxy hands the segment over the socket, its descriptor
// (owned by the caller; -1 otherwise).
struct USBDriverIFProxy_Segment {
  char* name;
  size_t name_size;
  int fd;
};

// The read operations ask the proxy to read ahead: the *count bytes start at *offset in the
// stream's segment (0 from a proxy that answers the plain way). The client copies them out
// before its next read of the stream, which tells the proxy that they are free again.
struct USBDriverIFProxy_StreamControl_t {
  int32_t (*startSys1Recv)(USBDriverIFProxy_Context*, uint32_t tuner_index,
                           USBDriverIFProxy_Segment* segment);
  int32_t (*stopSys1Recv)(USBDriverIFProxy_Context*, uint32_t tuner_index);
  int32_t (*getSys1Stream)(USBDriverIFProxy_Context*, uint32_t tuner_index, uint64_t buffer_length,
                           uint8_t flag, uint64_t* count, uint64_t* offset);
  int32_t (*startSys2Recv)(USBDriverIFProxy_Context*, uint32_t tuner_index, int32_t system_index,
                           USBDriverIFProxy_Segment* segment);
  int32_t (*stopSys2Recv)(USBDriverIFProxy_Context*, uint32_t tuner_index);
  int32_t (*getSys2Stream)(USBDriverIFProxy_Context*, uint32_t tuner_index, uint64_t buffer_length,
                           uint8_t flag, uint64_t* count, uint64_t* offset);
  int32_t (*startPlay)(USBDriverIFProxy_Context*, uint32_t tuner_index, uint64_t offset90k,
                       USBDriverIFProxy_Segment* segment);
  int32_t (*stopPlay)(USBDriverIFProxy_Context*, uint32_t tuner_index);
  int32_t (*getPlayStream)(USBDriverIFProxy_Context*, uint32_t tuner_index, uint64_t buffer_length,
                           uint8_t flag, uint64_t* count, uint64_t* offset);
  USBDriverIFProxy_ContextRef context;
};

struct USBDriverIFProxy_ContentsControl_t {
  // Copies at most `maximum` titles (the count the peer reports is clamped to it).
  int32_t (*getRecList)(USBDriverIFProxy_Context*, KQ730_ContentInfo_t* titles, uint32_t maximum,
                        uint32_t* count, KQ730_RecDateInfo_t date);
  int32_t (*getRecDateListCount)(USBDriverIFProxy_Context*, uint32_t* count);
  // Copies at most `maximum` dates (the count the peer reports is clamped to it).
  int32_t (*getRecDateList)(USBDriverIFProxy_Context*, uint32_t maximum, KQ730_RecDateInfo_t* dates,
                            uint32_t* count);
  int32_t (*setThumbnailData)(USBDriverIFProxy_Context*, uint32_t tuner_index, uint32_t unique_id,
                              const uint8_t* bytes, uint32_t length);
  // buffer null: a size query. The thumbnail is copied only when buffer_length holds it.
  int32_t (*getThumbnailOfRecContent)(USBDriverIFProxy_Context*, uint32_t unique_id,
                                      uint8_t* buffer, uint64_t buffer_length, uint64_t* length);
  USBDriverIFProxy_ContextRef context;
};

// Fill the table and open its connection; the result is OpenUsbDriverSocket's (or -1 when the
// table already has a context). On failure the table keeps an empty context.
int USBDriverIFProxy_StreamControl_InitializeInterface(USBDriverIFProxy_StreamControl_t* table);
int USBDriverIFProxy_ContentsControl_InitializeInterface(USBDriverIFProxy_ContentsControl_t* table);
// Close the connection and empty the context; 0.
int USBDriverIFProxy_StreamControl_UnInitializeInterface(USBDriverIFProxy_StreamControl_t* table);
int USBDriverIFProxy_ContentsControl_UnInitializeInterface(USBDriverIFProxy_ContentsControl_t* table);
