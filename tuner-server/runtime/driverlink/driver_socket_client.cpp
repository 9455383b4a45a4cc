#include "tuner-server/runtime/driverlink/driver_socket_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/driver-protocol/protocol.h"
#include "platform/framing/proxy_link.h"
#include "platform/ipc/connection.h"

using TunerIFProxy::DataSerializer;
using TunerIFProxy::SocketWrapper;
using namespace usb_driver;  // command numbers and request layouts

namespace TunerIFProxy {

namespace {

// A proxy that stops answering must not hold an exchange (and its connection's mutex) for
// ever: each send and receive on the link gives up after the time-out the driver link's
// other calls use, and the exchange then fails like any broken one.
void BoundExchanges(int sock) {
  const auto ms = std::chrono::milliseconds(quarn::ipc::Connection::kDefaultTimeout).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

int OpenLinkAt(const std::string& path, uint32_t connection_type,
               std::shared_ptr<SocketWrapper>* wrapper) {
  wrapper->reset();
  int err = 0;
  SocketWrapper link(path, err);
  if (link.sock < 0) return kLinkNoConnection;
  // Bounded from the hello on: a proxy that accepts but never serves the link fails the
  // handshake instead of holding the opener.
  BoundExchanges(link.sock);
  if (!SendHelloAndPing(link, connection_type)) {
    ::close(link.sock);
    return kLinkHandshakeFailed;
  }
  *wrapper = std::make_shared<SocketWrapper>(link.sock);
  return kLinkOpen;
}

void CloseLink(std::shared_ptr<SocketWrapper>& wrapper) {
  if (wrapper && wrapper->sock >= 0) ::close(wrapper->sock);
  wrapper.reset();
}

}  // namespace

int OpenUsbDriverSocket(uint32_t connection_type, std::shared_ptr<SocketWrapper>* wrapper) {
  std::string path = usb_driver::DriverSocketPath();
  if (path.empty()) {
    wrapper->reset();
    return kLinkNoConnection;
  }
  return OpenLinkAt(path, connection_type, wrapper);
}

namespace {

// One exchange under the caller's lock. false when it failed: the stream is then out of step
// and nothing that follows on it could be trusted, so the caller closes the link.
bool ExchangeLocked(const std::shared_ptr<SocketWrapper>& wrapper, uint32_t command,
                    DataSerializer& request, DataSerializer& reply, bool descriptor_on_success,
                    int32_t* result) {
  reply.Clear();
  *result = -1;
  if (!wrapper || wrapper->sock < 0) return true;
  bool delivered = false;
  uint32_t r = usb_driver::CallDriverCommand(*wrapper, command, request, reply,
                                             descriptor_on_success, &delivered);
  if (!delivered) return false;
  *result = static_cast<int32_t>(r);
  return true;
}

// The context's socket changes only under both of its locks; wake() reads it under the
// socket lock alone, so that it never reaches a descriptor number already closed and reused.
void CloseContextLink(USBDriverIFProxy_Context& ctx) {
  std::lock_guard<std::mutex> lock(ctx.socket_mutex);
  CloseLink(ctx.socket);
}

}  // namespace

int32_t InvokeAPI(std::shared_ptr<SocketWrapper>& wrapper, std::mutex& mutex, uint32_t command,
                  DataSerializer& request, DataSerializer& reply, bool descriptor_on_success) {
  std::lock_guard<std::mutex> lock(mutex);
  int32_t result = -1;
  if (!ExchangeLocked(wrapper, command, request, reply, descriptor_on_success, &result))
    CloseLink(wrapper);
  return result;
}

}  // namespace TunerIFProxy

USBDriverIFProxy_Context::~USBDriverIFProxy_Context() {
  if (socket && socket->sock >= 0) ::close(socket->sock);
}

void USBDriverIFProxy_Context::wake() {
  std::lock_guard<std::mutex> lock(socket_mutex);
  // shutdown, not close: the exchange in progress still holds the descriptor number; its
  // blocked send or receive returns an error and it closes the link itself.
  if (socket && socket->sock >= 0) ::shutdown(socket->sock, SHUT_RDWR);
}

bool USBDriverIFProxy_Context::linked() {
  std::lock_guard<std::mutex> lock(socket_mutex);
  if (!socket || socket->sock < 0) return false;
  pollfd p{socket->sock, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return true;  // nothing learnt; the next exchange will tell
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

namespace {

int32_t Exchange(USBDriverIFProxy_Context* ctx, uint32_t command, DataSerializer& request,
                 DataSerializer& reply, bool accept_fd = false) {
  if (!ctx) return -1;
  std::lock_guard<std::mutex> lock(ctx->mutex);
  int32_t result = -1;
  if (!TunerIFProxy::ExchangeLocked(ctx->socket, command, request, reply, accept_fd, &result))
    TunerIFProxy::CloseContextLink(*ctx);
  return result;
}

template <typename T>
DataSerializer RequestOf(const T& fields) {
  DataSerializer request;
  request.Write(&fields, sizeof(fields));
  return request;
}

// Start commands: the reply is always a 100-byte name field; a descriptor may ride on it.
int32_t StartStream(USBDriverIFProxy_Context* ctx, uint32_t command, DataSerializer& request,
                    USBDriverIFProxy_Segment* segment) {
  DataSerializer reply;
  int32_t r = Exchange(ctx, command, request, reply, true);
  char name[kSegmentNameSize + 1] = {};
  reply.Read(name, std::min<size_t>(reply.Remaining(), kSegmentNameSize));
  if (segment) {
    if (segment->name && segment->name_size > 0) {
      size_t n = std::min(std::strlen(name), segment->name_size - 1);
      std::memcpy(segment->name, name, n);
      segment->name[n] = '\0';
    }
    segment->fd = reply.fd;
  } else if (reply.fd >= 0) {
    ::close(reply.fd);
  }
  return r;
}

int32_t ReadStream(USBDriverIFProxy_Context* ctx, uint32_t command, uint32_t tuner_index,
                   uint64_t buffer_length, uint8_t flag, uint64_t* count, uint64_t* offset) {
  ReadAheadRequest fields{};
  fields.read.tunerIndex = tuner_index;
  fields.read.bufferLength = buffer_length;
  fields.read.readFlag = flag;
  fields.options = kReadAheadOption;
  DataSerializer request = RequestOf(fields);
  DataSerializer reply;
  int32_t r = Exchange(ctx, command, request, reply);
  // A proxy that answers the plain way sends the count alone: its bytes are at offset 0.
  ReadAheadReply a{0, 0};
  if (reply.Read(&a.count, sizeof(a.count))) reply.Read(&a.offset, sizeof(a.offset));
  if (count) *count = a.count;
  if (offset) *offset = a.offset;
  return r;
}

int32_t Stop(USBDriverIFProxy_Context* ctx, uint32_t command, uint32_t tuner_index) {
  DataSerializer request = RequestOf(TunerRequest{tuner_index});
  DataSerializer reply;
  return Exchange(ctx, command, request, reply);
}

int32_t StartSys1(USBDriverIFProxy_Context* ctx, uint32_t tuner_index,
                  USBDriverIFProxy_Segment* segment) {
  DataSerializer request = RequestOf(TunerRequest{tuner_index});
  return StartStream(ctx, kStartSys1, request, segment);
}
int32_t StopSys1(USBDriverIFProxy_Context* ctx, uint32_t tuner_index) {
  return Stop(ctx, kStopSys1, tuner_index);
}
int32_t GetSys1(USBDriverIFProxy_Context* ctx, uint32_t tuner_index, uint64_t length, uint8_t flag,
                uint64_t* count, uint64_t* offset) {
  return ReadStream(ctx, kReadSys1, tuner_index, length, flag, count, offset);
}
int32_t StartSys2(USBDriverIFProxy_Context* ctx, uint32_t tuner_index, int32_t system_index,
                  USBDriverIFProxy_Segment* segment) {
  DataSerializer request = RequestOf(StartSys2Request{tuner_index, system_index});
  return StartStream(ctx, kStartSys2, request, segment);
}
int32_t StopSys2(USBDriverIFProxy_Context* ctx, uint32_t tuner_index) {
  return Stop(ctx, kStopSys2, tuner_index);
}
int32_t GetSys2(USBDriverIFProxy_Context* ctx, uint32_t tuner_index, uint64_t length, uint8_t flag,
                uint64_t* count, uint64_t* offset) {
  return ReadStream(ctx, kReadSys2, tuner_index, length, flag, count, offset);
}
int32_t StartPlay(USBDriverIFProxy_Context* ctx, uint32_t tuner_index, uint64_t offset90k,
                  USBDriverIFProxy_Segment* segment) {
  DataSerializer request = RequestOf(StartPlayRequest{tuner_index, 0, offset90k});
  return StartStream(ctx, kStartPlay, request, segment);
}
int32_t StopPlay(USBDriverIFProxy_Context* ctx, uint32_t tuner_index) {
  return Stop(ctx, kStopPlay, tuner_index);
}
int32_t GetPlay(USBDriverIFProxy_Context* ctx, uint32_t tuner_index, uint64_t length, uint8_t flag,
                uint64_t* count, uint64_t* offset) {
  return ReadStream(ctx, kReadPlay, tuner_index, length, flag, count, offset);
}

int32_t GetRecList(USBDriverIFProxy_Context* ctx, KQ730_ContentInfo_t* titles, uint32_t maximum,
                   uint32_t* count, KQ730_RecDateInfo_t date) {
  if (count) *count = 0;
  DataSerializer request = RequestOf(RecListRequest{maximum, date});
  DataSerializer reply;
  int32_t r = Exchange(ctx, kGetRecList, request, reply);
  if (r != 0) return r;
  uint32_t filled = 0;
  uint32_t padding = 0;
  if (!reply.Read(&filled, sizeof(filled)) || !reply.Read(&padding, sizeof(padding))) return r;
  // The peer's count never makes us write past the caller's array or read past the reply.
  filled = std::min<uint32_t>(filled, maximum);
  filled = std::min<uint32_t>(filled, reply.Remaining() / sizeof(KQ730_ContentInfo_t));
  if (!titles) filled = 0;
  for (uint32_t i = 0; i < filled; ++i) reply.Read(&titles[i], sizeof(KQ730_ContentInfo_t));
  if (count) *count = filled;
  return r;
}

int32_t GetRecDateListCount(USBDriverIFProxy_Context* ctx, uint32_t* count) {
  if (!ctx) return -100;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (!ctx->socket) return -100;
  }
  DataSerializer request;
  DataSerializer reply;
  int32_t r = Exchange(ctx, kGetRecDateListCount, request, reply);
  if (r == 0 && count) {
    uint32_t n = 0;
    reply.Read(&n, sizeof(n));
    *count = n;
  }
  return r;
}

int32_t GetRecDateList(USBDriverIFProxy_Context* ctx, uint32_t maximum, KQ730_RecDateInfo_t* dates,
                       uint32_t* count) {
  if (count) *count = 0;
  DataSerializer request = RequestOf(DateListRequest{maximum});
  DataSerializer reply;
  int32_t r = Exchange(ctx, kGetRecDateList, request, reply);
  if (r != 0) return r;
  uint32_t filled = 0;
  if (!reply.Read(&filled, sizeof(filled))) return r;
  filled = std::min<uint32_t>(filled, maximum);
  filled = std::min<uint32_t>(filled, reply.Remaining() / sizeof(KQ730_RecDateInfo_t));
  if (!dates) filled = 0;
  for (uint32_t i = 0; i < filled; ++i) reply.Read(&dates[i], sizeof(KQ730_RecDateInfo_t));
  if (count) *count = filled;
  return r;
}

int32_t SetThumbnailData(USBDriverIFProxy_Context* ctx, uint32_t tuner_index, uint32_t unique_id,
                         const uint8_t* bytes, uint32_t length) {
  if (!bytes) length = 0;
  DataSerializer request = RequestOf(SetThumbnailRequest{tuner_index, unique_id, length});
  if (length) request.Write(bytes, length);
  DataSerializer reply;
  return Exchange(ctx, kSetThumbnail, request, reply);
}

int32_t GetThumbnailOfRecContent(USBDriverIFProxy_Context* ctx, uint32_t unique_id, uint8_t* buffer,
                                 uint64_t buffer_length, uint64_t* length) {
  if (!buffer) buffer_length = 0;
  DataSerializer request = RequestOf(GetThumbnailRequest{unique_id, 0, buffer_length});
  DataSerializer reply;
  int32_t r = Exchange(ctx, kGetThumbnail, request, reply);
  if (r != 0) return r;
  uint64_t n = 0;
  reply.Read(&n, sizeof(n));
  if (length) *length = n;
  if (buffer && buffer_length >= n && n <= reply.Remaining()) reply.Read(buffer, n);
  return r;
}

template <typename Table>
int OpenTable(Table* table, uint32_t type) {
  if (!table || table->context) return -1;
  auto ctx = std::make_shared<USBDriverIFProxy_Context>();
  int r;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    r = TunerIFProxy::OpenUsbDriverSocket(type, &ctx->socket);
  }
  if (r == 0) table->context = std::move(ctx);
  return r;
}

template <typename Table>
int CloseTable(Table* table) {
  if (!table || !table->context) return 0;
  // An exchange in progress may be waiting on a peer that will never answer: end it first
  // rather than wait for its mutex.
  table->context->wake();
  {
    std::lock_guard<std::mutex> lock(table->context->mutex);
    TunerIFProxy::CloseContextLink(*table->context);
  }
  table->context.reset();
  return 0;
}

}  // namespace

int USBDriverIFProxy_StreamControl_InitializeInterface(USBDriverIFProxy_StreamControl_t* table) {
  if (!table) return -1;
  table->startSys1Recv = StartSys1;
  table->stopSys1Recv = StopSys1;
  table->getSys1Stream = GetSys1;
  table->startSys2Recv = StartSys2;
  table->stopSys2Recv = StopSys2;
  table->getSys2Stream = GetSys2;
  table->startPlay = StartPlay;
  table->stopPlay = StopPlay;
  table->getPlayStream = GetPlay;
  return OpenTable(table, kStreamControl);
}

int USBDriverIFProxy_ContentsControl_InitializeInterface(USBDriverIFProxy_ContentsControl_t* table) {
  if (!table) return -1;
  table->getRecList = GetRecList;
  table->getRecDateListCount = GetRecDateListCount;
  table->getRecDateList = GetRecDateList;
  table->setThumbnailData = SetThumbnailData;
  table->getThumbnailOfRecContent = GetThumbnailOfRecContent;
  return OpenTable(table, kContentsList);
}

int USBDriverIFProxy_StreamControl_UnInitializeInterface(USBDriverIFProxy_StreamControl_t* table) {
  return CloseTable(table);
}

int USBDriverIFProxy_ContentsControl_UnInitializeInterface(
    USBDriverIFProxy_ContentsControl_t* table) {
  return CloseTable(table);
}
