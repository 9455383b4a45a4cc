/*
 * Carries calls from this process to other tuner-server instances over Unix sockets.
 * TunerIFProxyClient_InvokeAPI takes the process-wide lock, opens the link to the target if there
 * is none, packs the argument with build_request, runs one exchange and unpacks a successful
 * answer with decode_reply. Links stay open between calls; one whose exchange broke off is closed,
 * and the next call opens another. ProxyClientLink runs the same kind of exchange on a single link
 * with its own lock, and its owner must open it first.
 */
#include "tuner-server/proxy/proxy_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/framing/proxy_link.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/p2p_connection.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/proxy/proxy_server.h"

namespace TunerIFProxy {
namespace {

// Valid targets are 0 to 11. InvokeAPI checks this range before it uses a target as an index into
// links.
constexpr int kLinkTargets = 12;
constexpr uint32_t kFailed = 0xFFFFFFFFu;

// How long one call to another instance may wait for each step (the handshake's ping answer,
// each send, each receive), so that a hung instance holds the call lock, and with it every
// other call of this process, no longer than that.
constexpr int kDefaultCallTimeoutMs = 10000;

// The lock guards links as well as the streams behind them. An entry with opened set always has a
// socket, which InvokeAPI relies on when it dereferences it.
struct ClientState {
  std::mutex s_proxy_send_main_lock;  // one call at a time for the whole process
  ProxyLinkEntry links[kLinkTargets];
  std::atomic<int> call_timeout_ms{kDefaultCallTimeoutMs};
  ~ClientState() { reset_locked(); }
  // The caller holds the lock, except in the destructor. The descriptor is closed by hand because
  // SocketWrapper does not own it: OpenCheckedLink hands out the number after its wrapper is gone.
  void reset_locked() {
    for (ProxyLinkEntry& e : links) {
      if (e.socket && e.socket->sock >= 0) close(e.socket->sock);
      e.socket.reset();
      e.opened = false;
    }
  }
};

// Built on first use, and the language makes that first construction safe between threads.
ClientState& client() {
  static ClientState state;
  return state;
}

// The number is the pointer value itself and is never dereferenced: a pointer with value 3 gives
// 3. Null is therefore the valid argument 0, and the APIs that use this have no null check.
uint32_t small_int(const void* arg) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
}

// A u32 length and its bytes; false (nothing written) when the bytes are missing.
bool write_sized(DataSerializer& ds, const void* data, uint32_t length) {
  // Null data with length 0 is accepted and goes out as an empty block.
  if (!data && length != 0) return false;
  ds.Write(&length, 4);
  ds.Write(data, length);
  return true;
}

// Builds the request payload of an API from its argument; false when the argument is missing.
bool build_request(int32_t api, const void* arg, DataSerializer& ds) {
  // The order of the writes is the wire format and must match the reads of the handler for the
  // same API on the serving side.
  switch (api) {
    case TUNER_IF_PROXY_P2P_BRISCA_SAVE_LIST: {
      auto* a = static_cast<const TunerIFProxySaveListArg*>(arg);
      if (!a || !write_sized(ds, a->data, a->length)) return false;
      ds.Write(&a->extra, 4);
      return true;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST:
    case TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST:
    case TUNER_IF_PROXY_P2P_BRISCA_REGISTER: {
      uint32_t v = small_int(arg);
      ds.Write(&v, 4);
      return true;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_EIT_UPDATE: {
      auto* a = static_cast<const TunerIFProxyEitArg*>(arg);
      return a && WriteDataSerializeByEitUpdate(a->eit, a->wave, &ds) == 0;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_PLAY: {
      auto* a = static_cast<const TunerIFProxyUsrDataArg*>(arg);
      // Checked before the first write, so that a refused argument leaves the request empty.
      if (!a || (!a->data && a->length)) return false;
      ds.Write(&a->a, 4);
      return write_sized(ds, a->data, a->length);
    }
    case TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_TBL_PLAY: {
      auto* a = static_cast<const TunerIFProxyUsrDataTblArg*>(arg);
      return a && write_sized(ds, a->data, a->length);
    }
    case TUNER_IF_PROXY_P2P_BRISCA_READ_FS_REV_DATA:
      if (!arg) return false;
      // The struct goes out as it lies in memory. The serving side reads three 32-bit words from
      // it, the size first, so its layout is part of the protocol.
      ds.Write(arg, sizeof(TunerIFProxyReadFsRevArg));
      return true;
    case TUNER_IF_PROXY_P2P_BRISCA_WRITE_FS_REV_DATA: {
      auto* a = static_cast<const TunerIFProxyWriteFsRevArg*>(arg);
      if (!a || !write_sized(ds, a->data, a->length)) return false;
      // Written one by one because the struct also holds a pointer, which means nothing in another
      // process.
      ds.Write(&a->a, 4);
      ds.Write(&a->b, 4);
      ds.Write(&a->c, 4);
      return true;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_SAVE_UID_LAST:
    case TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS:
    case TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION:
    case TUNER_IF_PROXY_P2P_BRISCA_SYNC_TITLE_INFO:
      if (!arg) return false;
      ds.Write(arg, 4);
      return true;
    case TUNER_IF_PROXY_P2P_BRISCA_SET_STORAGE_PATH:
      if (!arg) return false;
      // Always reads the full field from arg, so the caller must pass a buffer of
      // kStoragePathFieldSize bytes and not just a shorter string.
      ds.Write(arg, kStoragePathFieldSize);
      return true;
    case TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION:
    case TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_ERR_RESULT:
      if (!arg) return false;
      ds.Write(arg, kReservationInfoSize);
      return true;
    case TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT:
      if (!arg) return false;
      ds.Write(arg, sizeof(TunerIFProxyReservationResultArg));
      return true;
    case TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_WAVE:
      if (!arg) return false;
      // One byte here and two for the services below, the widths that set_pref reads.
      ds.Write(arg, 1);
      return true;
    case TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_TR_SERVICE:
    case TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_BS_SERVICE:
    case TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_CS_SERVICE:
      if (!arg) return false;
      ds.Write(arg, 2);
      return true;
    default:
      return true;  // empty request
  }
}

// Reads a u32 length and that many bytes into a buffer of size bytes; false (nothing copied)
// when the reply is short or the bytes do not fit.
bool read_sized(DataSerializer& in, void* buffer, uint32_t size, uint32_t* length) {
  uint32_t n = 0;
  if (!in.Read(&n, 4) || in.Remaining() < n) return false;
  // Set before the size check, so a caller whose buffer is too small learns the needed size: with
  // 260 bytes for a buffer of 100, the result is false and *length is 260.
  if (length) *length = n;
  if (n > size || (n && !buffer)) return false;
  in.Read(buffer, n);
  return true;
}

// Decodes a reply of result 0 into out; returns the call's result (0xFFFFFFFF when the reply
// does not fit the caller's buffer).
uint32_t decode_reply(int32_t api, const void* arg, DataSerializer& in, void* out) {
  // A caller that passes no output still gets success; the payload is dropped unread.
  if (!out) return 0;
  switch (api) {
    case TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST:
    case TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST: {
      auto* o = static_cast<TunerIFProxyListOut*>(out);
      o->length = 0;
      return read_sized(in, o->buffer, o->size, &o->length) ? 0 : kFailed;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_READ_FS_REV_DATA: {
      auto* o = static_cast<TunerIFProxyReadFsRevOut*>(out);
      // The capacity comes from the request argument, so o->buffer must hold at least the size
      // that was asked for. arg is not null here, because build_request refuses a null one for
      // this API.
      uint32_t size = static_cast<const TunerIFProxyReadFsRevArg*>(arg)->size;
      if (!read_sized(in, o->buffer, size, nullptr)) return kFailed;
      if (o->value) in.Read(o->value, 4);
      return 0;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION:
      std::memset(out, 0, 4);  // reservation id 0 when the reply is short
      in.Read(out, 4);
      return 0;
    case TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM:
      in.Read(out, 4);
      return 0;
    case TUNER_IF_PROXY_P2P_BRISCA_GET_SERVER_UNIQUE_ID:
      return read_sized(in, out, sizeof(TunerIFProxyServerIdReply), nullptr) ? 0 : kFailed;
    case TUNER_IF_PROXY_P2P_BRISCA_GET_STORAGE_PATH: {
      char* path = static_cast<char*>(out);
      // Accepts a reply shorter than the field: the rest stays zero, and the last byte is always a
      // terminator.
      std::memset(path, 0, kStoragePathFieldSize);
      in.Read(path, std::min<uint32_t>(in.Remaining(), kStoragePathFieldSize));
      path[kStoragePathFieldSize - 1] = '\0';
      return 0;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS: {
      std::memset(out, 0, sizeof(TunerIFProxyStatusReply));
      // A short reply fills only the leading fields; the others keep the zeros from above.
      in.Read(out, std::min<uint32_t>(in.Remaining(), sizeof(TunerIFProxyStatusReply)));
      return 0;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT:
      in.Read(out, kReservationInfoSize);
      return 0;
    case TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST: {
      auto* o = static_cast<TunerIFProxyReservationListOut*>(out);
      uint32_t count = 0;
      if (!in.Read(&count, 4)) return 0;
      // Only as many records as the reply carries; a larger count is not believed.
      if (static_cast<uint64_t>(count) * kReservationInfoSize > in.Remaining()) return kFailed;
      size_t bytes = static_cast<size_t>(count) * kReservationInfoSize;
      auto* records = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
      if (!records) return 0;
      in.Read(records, bytes);
      // The caller now owns the buffer and releases it with free, even when count is 0, since one
      // byte was allocated then. Only these two lines write to o.
      o->records = records;
      o->count = count;
      return 0;
    }
    case TUNER_IF_PROXY_P2P_BRISCA_GET_NEAREST_RESERVATION:
      in.Read(out, 8);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// One exchange is the command word, the request, the result word and the reply, in that order.
// Since 0xFFFFFFFF can also be a result sent by the peer, *delivered tells the cases apart: it is
// true only when the whole reply was read, and the stream is then ready for another command.
uint32_t CallCommandFdOnSuccess(SocketWrapper& link, uint32_t command, DataSerializer& request,
                                DataSerializer& reply, bool* delivered) {
  *delivered = false;
  if (link.send(&command, sizeof(command)) != static_cast<ssize_t>(sizeof(command)))
    return kFailed;
  if (request.Serialize(link) != 0) return kFailed;
  uint32_t result = kFailed;
  if (link.recv(&result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) return kFailed;
  // A descriptor is expected only with result 0, as the serving side attaches one only on success.
  if (reply.Deserialize(link, result == 0) != 0) return kFailed;
  *delivered = true;
  return result;
}

// Gives an open, handshaken socket that the caller must close. On every failure *sock is -1 and
// nothing stays open.
int OpenCheckedLink(const std::string& path, uint32_t connection_type, int* sock,
                    int timeout_ms) {
  *sock = -1;
  if (path.empty()) return kClientNoConnection;
  int err = 0;
  SocketWrapper link(path, err);
  if (link.sock < 0) return kClientNoConnection;
  // Comes before the handshake, so a process of another user receives no data from this one.
  if (!PeerIsOwnUser(link.sock)) {
    close(link.sock);
    return kClientNoConnection;
  }
  // Set before the handshake so that the wait for the ping answer is bounded as well. A timeout of
  // 1500 becomes 1 second and 500000 microseconds; 0 or less sets no limit.
  if (timeout_ms > 0) {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(link.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(link.sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  if (!SendHelloAndPing(link, connection_type)) {
    close(link.sock);
    return kClientHandshakeFailed;
  }
  *sock = link.sock;
  return kClientLinkOpen;
}

// Fills only entry.socket; setting opened is left to the caller. Any earlier descriptor must
// already be closed, because replacing the wrapper does not close it.
int InitSocket(uint32_t connection_type, ProxyLinkEntry& entry, int target) {
  int sock = -1;
  int r = OpenCheckedLink(ProxySocketPath(target), connection_type, &sock,
                          client().call_timeout_ms.load());
  if (r != kClientLinkOpen) {
    entry.socket.reset();
    return r;
  }
  entry.socket = std::make_shared<SocketWrapper>(sock);
  return kClientLinkOpen;
}

int ProxyClientLink::Open(int instance, uint32_t connection_type) {
  std::lock_guard<std::mutex> g(lock_);
  // The old number does not survive in sock_: OpenCheckedLink sets it to -1 first, so a failed
  // reopen leaves the link closed.
  if (sock_ >= 0) close(sock_);
  return OpenCheckedLink(ProxySocketPath(instance), connection_type, &sock_);
}

uint32_t ProxyClientLink::Call(uint32_t command, DataSerializer& request, DataSerializer& reply,
                               bool want_fd) {
  std::lock_guard<std::mutex> g(lock_);
  if (sock_ < 0) return kFailed;
  // A temporary wrapper around sock_; the descriptor outlives it and serves the next call.
  SocketWrapper link(sock_);
  bool delivered = false;
  uint32_t result = want_fd ? CallCommandFdOnSuccess(link, command, request, reply, &delivered)
                            : CallCommand(link, command, request, reply, false, &delivered);
  // After a broken exchange the next bytes could belong to the old answer, so the link is closed.
  // It stays closed, and calls fail, until Open is called again.
  if (!delivered) {
    close(sock_);
    sock_ = -1;
  }
  return result;
}

void ProxyClientLink::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
}

}  // namespace TunerIFProxy

using namespace TunerIFProxy;

extern "C" uint32_t TunerIFProxyClient_InvokeAPI(int32_t api, int32_t target, const void* arg,
                                                 void* out) {
  const bool wants_fd = api == TUNER_IF_PROXY_P2P_BRISCA_GET_TITLE_DATA_SM_FD ||
                        api == TUNER_IF_PROXY_P2P_BRISCA_GET_MAP_REC_DATA_SM_FD;
  // Calls to this instance itself or outside the table succeed without being sent, so result 0 is
  // no proof that a peer did anything. Only the instance count is answered, from the local counter
  // on instance 0.
  if (target < 0 || target >= kLinkTargets || target == TunerIFProxy_OwnInstance()) {
    if (api == TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM && TunerIFProxy_OwnInstance() == 0 &&
        out) {
      uint32_t count = static_cast<uint32_t>(TunerIFProxy_RegisteredInstanceCount());
      std::memcpy(out, &count, 4);
    }
    return 0;
  }
  // Set before anything can fail, so the caller finds this value and not leftover memory after a
  // failed call.
  if (api == TUNER_IF_PROXY_P2P_BRISCA_GET_NEAREST_RESERVATION && out) {
    uint64_t preset = 0xFFFF;
    std::memcpy(out, &preset, 8);
  }
  if (wants_fd && out) *static_cast<int*>(out) = -1;

  ClientState& c = client();
  // Held from opening the link to decoding the reply: answers carry no call number, so two calls
  // mixed on one stream could not be told apart.
  std::lock_guard<std::mutex> g(c.s_proxy_send_main_lock);
  ProxyLinkEntry& entry = c.links[target];
  if (!entry.opened) {
    int r = InitSocket(TUNER_IF_PROXY_TYPE_P2P_BRISCA, entry, target);
    // Passes on the open error as the result. opened stays false, so the next call tries again.
    if (r != kClientLinkOpen) return static_cast<uint32_t>(r);
    entry.opened = true;
  }
  DataSerializer request;
  // Nothing has been sent yet, so the link stays usable after a bad argument.
  if (!build_request(api, arg, request)) return kFailed;
  DataSerializer reply;
  bool delivered = false;
  uint32_t result =
      wants_fd ? CallCommandFdOnSuccess(*entry.socket, static_cast<uint32_t>(api), request,
                                        reply, &delivered)
               : CallCommand(*entry.socket, static_cast<uint32_t>(api), request, reply, false,
                             &delivered);
  // Copied before the delivery check, while reply still holds it.
  if (wants_fd && out) *static_cast<int*>(out) = reply.fd;
  if (!delivered) {
    // The stream is out of step or the peer went away (it may be restarting): drop the link so
    // that the next call opens a fresh one.
    close(entry.socket->sock);
    entry.socket.reset();
    entry.opened = false;
    return kFailed;
  }
  // An error from the peer is returned as it came. The exchange was complete, so the link stays
  // open.
  if (result != 0) return result;
  return decode_reply(api, arg, reply, out);
}

extern "C" uint32_t TunerIFProxyClient_GetBriscaNum(void) {
  uint32_t count = 0;
  // Returns 0 on failure as well, so a caller cannot tell that from a count of 0.
  if (TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 0, nullptr,
                                   &count) != 0)
    return 0;
  return count;
}

// Makes one non-blocking connect attempt and closes the socket at once, whatever came of it. It
// neither waits nor reports an outcome.
extern "C" void TunerIFProxyClient_WaitReadyInvokeAPI(int32_t instance) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("socket() failed: errno=%d\n", errno);
    return;
  }
  sockaddr_un addr{};
  unsigned len = 0;
  // Only the remainder is used, so instance 103 leads to the path of instance 3.
  std::string path = ProxySocketPath(instance % 100);
  if (!path.empty() && MakeUnixAddress(path, &addr, &len))
    connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  close(fd);
}

extern "C" void debugInvokeGetStatus(int32_t target) {
  std::printf("debugInvokeGetStatus\n");
  uint32_t value = 300;
  TunerIFProxyStatusReply reply{};
  // The result is not checked; after a failed call the zeroed reply prints as status 0.
  TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS, target, &value, &reply);
  std::printf("status=%u\n", reply.status);
}

extern "C" void TunerIFProxyClient_Reset(void) {
  ClientState& c = client();
  // Waits for a running call to end, so no link is closed in the middle of an exchange.
  std::lock_guard<std::mutex> g(c.s_proxy_send_main_lock);
  c.reset_locked();
  c.call_timeout_ms = kDefaultCallTimeoutMs;
}

void TunerIFProxyClient_SetCallTimeoutMs(int timeout_ms) {
  ClientState& c = client();
  std::lock_guard<std::mutex> g(c.s_proxy_send_main_lock);
  c.call_timeout_ms = timeout_ms > 0 ? timeout_ms : kDefaultCallTimeoutMs;
  c.reset_locked();  // links take their bound when they open
}

// Tries to register until instance 0 accepts or *stop becomes true; with a null stop only
// acceptance ends the loop. Run on instance 0 itself, the call returns 0 without being sent and
// counts as accepted.
bool TunerIFProxyClient_RegisterWithInstance0(int32_t instance, const std::atomic<bool>* stop) {
  TunerIFProxyClient_WaitReadyInvokeAPI(0);
  bool accepted = false;
  while (!(stop && *stop)) {
    if (TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_REGISTER, 0,
                                     reinterpret_cast<const void*>(
                                         static_cast<uintptr_t>(instance)),
                                     nullptr) == 0) {
      accepted = true;
      break;
    }
    // Waits 20 * 50 ms, about one second, between attempts. The short steps let a stop request end
    // the wait after about 50 ms.
    for (int i = 0; i < 20 && !(stop && *stop); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Also runs after a stop. Instance 3 contacts instance 2 here; instance 0 has no lower neighbour
  // and skips it.
  if (instance > 0) TunerIFProxyClient_WaitReadyInvokeAPI(instance - 1);
  return accepted;
}
