/*
 * Serves the calls that another tuner-server instance sends over a peer connection. The table
 * kCommands maps each command number to a method of P2PBriscaThread, which reads its arguments
 * from the request in wire order, calls the model or device function behind the command and writes
 * the answer. The return value of a method is the result code of the call and travels apart from
 * the payload. The field order here must match build_request and decode_reply on the calling side.
 * All connections share s_registered_count, the one piece of state kept here; the rest lives
 * behind the model functions.
 */
#include "tuner-server/proxy/p2p_connection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/models/core/model_event.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/proxy/proxy_connection_types.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/proxy_trace.h"

namespace TunerIFProxy {
namespace {

// Has the same value as the client's kFailed, so a caller cannot tell a refused request from a
// broken exchange by the result alone.
constexpr uint32_t kRefused = 0xFFFFFFFFu;
// Answer of a reservation create or delete that failed without an error code of its own.
constexpr uint32_t kReservationFailed = 0x800200F0u;
// Largest buffer a peer may ask API 11 to fill.
constexpr uint32_t kMaxFsRevRead = DataSerializer::kDefaultMaxLength;

// Preference positions of the last channel.
constexpr uint32_t kPrefLastWave = 274;
// The service positions hold two bytes each and the wave position one; the set_pref rows in
// kCommands fix these widths.
constexpr uint32_t kPrefLastTrService = 261;
constexpr uint32_t kPrefLastBsService = 265;
constexpr uint32_t kPrefLastCsService = 269;

// Shared by all connections, hence atomic. Registration can only raise it; the reset function is
// what brings it back to 0.
std::atomic<int32_t> s_registered_count{0};

// Copies raw bytes, so the size of T is the width on the wire. T must be trivially copyable, and
// both sides must use the same byte order.
template <typename T>
bool read_value(DataSerializer& in, T& v) {
  return in.Read(&v, sizeof(v));
}

// A u32 length and that many bytes, into a malloc'd buffer the caller frees. false when the
// request is short; *data is then null.
bool read_sized_bytes(DataSerializer& in, uint32_t& length, void** data, bool* no_memory) {
  *data = nullptr;
  *no_memory = false;
  // The length is compared with what is left before anything is allocated: a request that claims
  // 4000 bytes but carries 10 fails here without a malloc.
  if (!read_value(in, length) || in.Remaining() < length) return false;
  *data = std::malloc(length ? length : 1);
  // An empty payload still asked for one byte, so null here means lack of memory and never an
  // empty payload.
  if (!*data) {
    *no_memory = true;
    return false;
  }
  // Cannot run short, because Remaining() was checked against length above.
  in.Read(*data, length);
  return true;
}

// Reservation records travel as raw bytes; these buffers give them the alignment of the
// records they stand for.
struct alignas(8) ReservationBytes {
  uint8_t bytes[kReservationInfoSize];
  RESERVATION_INFO_T* record() { return reinterpret_cast<RESERVATION_INFO_T*>(bytes); }
};
struct alignas(8) ItemBytes {
  uint8_t bytes[kScheduledRecordingItemSize];
  X_ScheduledRecordingItem* item() { return reinterpret_cast<X_ScheduledRecordingItem*>(bytes); }
};

// Merges the two error channels of the adaptor into one result code. With op_result 0 and error 5
// the answer is 5; with op_result 1 and error 5 it is also 5; with op_result 1 and error 0 it is
// kReservationFailed, so a failure never goes out as 0.
uint32_t reservation_answer(uint32_t op_result, uint32_t error) {
  if (op_result == 0) return error;
  return error != 0 ? error : kReservationFailed;
}

// The entry that a user-data table request carries (the recorder copies this many bytes).
constexpr uint32_t kUsrDataTblEntrySize = 16;

// Gate for the commands that only instance 0 answers; on other instances they are refused before
// their arguments are read.
bool serving_instance_zero() { return TunerIFProxy_OwnInstance() == 0; }

// Adds no data members to its base, so a handler works only from the request and from process-wide
// state. A handler that returns kRefused may already have consumed part of the request.
class P2PBriscaThread : public CommandTableThread<P2PBriscaThread> {
 public:
  using CommandTableThread::CommandTableThread;
  static const Command kCommands[];

  bool on_start() override { return true; }
  void on_end() override {}

  uint32_t save_list(DataSerializer& in, DataSerializer&) {
    uint32_t length = 0, extra = 0;
    void* data = nullptr;
    bool no_memory = false;
    // The trailing word comes after the sized bytes, so the buffer may already exist when this
    // fails. If the sized read itself failed, data is null and free does nothing.
    if (!read_sized_bytes(in, length, &data, &no_memory) || !read_value(in, extra)) {
      std::free(data);
      return kRefused;
    }
    DRTPF_Model_DtvScanner_SaveList(data, length, extra);
    std::free(data);
    return 0;
  }

  // Answers with a length word followed by the raw list, for the service list and the channel list
  // alike. Get and Release must belong to the same list, since Release gives back what Get handed
  // out.
  template <uint32_t (*Get)(const uint8_t**, uint8_t), void (*Release)(void)>
  uint32_t get_list(DataSerializer& in, DataSerializer& out) {
    uint32_t wave = 0;
    if (!read_value(in, wave)) return kRefused;
    const uint8_t* list = nullptr;
    Get(&list, static_cast<uint8_t>(wave));
    // No list is answered as length 0 with result 0, so the caller sees an empty list and not an
    // error. Nothing was handed out, so Release is not called.
    if (!list) {
      uint32_t n = 0;
      out.Write(&n, sizeof(n));
      return 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, list, sizeof(count));
    // The size is the 4-byte count plus the entries, so a count of 3 gives 4 + 3 *
    // kScannerListEntrySize. It is computed in 64 bits because a large count would wrap in 32. A
    // total above kDefaultMaxLength is answered as length 0.
    uint64_t n64 = 4 + static_cast<uint64_t>(kScannerListEntrySize) * count;
    uint32_t n = n64 > DataSerializer::kDefaultMaxLength ? 0 : static_cast<uint32_t>(n64);
    out.Write(&n, sizeof(n));
    out.Write(list, n);
    // Comes after the last use of list, which belongs to the scanner until then.
    Release();
    return 0;
  }

  // Turns the forwarded record into an event for the programme guide. The record's address travels
  // as an integer in params[1], next to the wave in params[0], and the guide's own result becomes
  // the answer.
  uint32_t eit_update(DataSerializer& in, DataSerializer&) {
    uint8_t wave = 0;
    _eit_t* eit = TunerIFProxy_ReadEitRecord(in, &wave);
    if (!eit) return kRefused;
    _event_t event{};
    event.header.type = kForwardedEitEventType;
    event.params[0] = wave;
    event.params[1] = reinterpret_cast<uintptr_t>(eit);
    // The programme guide owns the record from here on.
    return DRTPF_Model_EPG_SendEvent(&event);
  }

  // The descriptor goes out beside the payload, in out.fd. The result must be 0 with it, because
  // the client only expects a descriptor when the call succeeded.
  template <int32_t (*GetFd)(void)>
  uint32_t shared_memory_fd(DataSerializer&, DataSerializer& out) {
    int32_t fd = GetFd();
    if (fd < 0) return kRefused;
    out.fd = fd;
    return 0;
  }

  // Drops the return value of Op: result 0 tells the caller that the command ran, not how it
  // ended.
  template <uint32_t (*Op)(void)>
  uint32_t plain(DataSerializer&, DataSerializer&) {
    Op();
    return 0;
  }

  uint32_t add_usr_data_play(DataSerializer& in, DataSerializer&) {
    uint32_t a = 0, length = 0;
    void* data = nullptr;
    bool no_memory = false;
    // Nothing to free on refusal: the sized read is the last one, and it leaves data null when it
    // fails.
    if (!read_value(in, a) || !read_sized_bytes(in, length, &data, &no_memory)) return kRefused;
    DRTPF_Model_Recorder_AddUsrDataPlay(a, length, data);
    std::free(data);
    return 0;
  }

  uint32_t add_usr_data_tbl_play(DataSerializer& in, DataSerializer&) {
    uint32_t length = 0;
    void* data = nullptr;
    bool no_memory = false;
    if (!read_sized_bytes(in, length, &data, &no_memory)) return kRefused;
    // The recorder copies one whole table entry from the payload: a shorter one is refused.
    if (length < kUsrDataTblEntrySize) {
      std::free(data);
      return kRefused;
    }
    DRTPF_Model_Recorder_AddUsrDataTblPlay(data);
    std::free(data);
    return 0;
  }

  uint32_t read_fs_rev_data(DataSerializer& in, DataSerializer& out) {
    if (!serving_instance_zero()) return kRefused;
    uint32_t size = 0, a = 0, b = 0;
    if (!read_value(in, size) || !read_value(in, a) || !read_value(in, b)) return kRefused;
    if (size > kMaxFsRevRead) return kRefused;
    // Zero-filled, so bytes that the recorder leaves untouched go out as zeros and not as old heap
    // content.
    void* buffer = std::calloc(1, size ? size : 1);
    if (!buffer) return kRefused;
    uint32_t result = DRTPF_Model_Recorder_ReadFsRevData(buffer, a, b);
    // The recorder's result is sent as the last field while the method returns 0. Returned
    // directly, a nonzero value would make the client skip decode_reply and lose the bytes.
    out.Write(&size, sizeof(size));
    out.Write(buffer, size);
    out.Write(&result, sizeof(result));
    std::free(buffer);
    return 0;
  }

  uint32_t write_fs_rev_data(DataSerializer& in, DataSerializer&) {
    if (!serving_instance_zero()) return kRefused;
    uint32_t length = 0, a = 0, b = 0, c = 0;
    void* data = nullptr;
    bool no_memory = false;
    if (!read_sized_bytes(in, length, &data, &no_memory) || !read_value(in, a) ||
        !read_value(in, b) || !read_value(in, c)) {
      std::free(data);
      return kRefused;
    }
    DRTPF_Model_Recorder_WriteFsRevData(data, a, b, c);
    std::free(data);
    return 0;
  }

  uint32_t save_uid_last(DataSerializer& in, DataSerializer&) {
    if (!serving_instance_zero()) return kRefused;
    uint32_t v = 0;
    if (!read_value(in, v)) return kRefused;
    DRTPF_Model_Recorder_SaveUidLast(v);
    return 0;
  }

  uint32_t register_instance(DataSerializer& in, DataSerializer&) {
    uint32_t n = 0;
    // The largest value is refused because n + 1 must still fit in an int32_t.
    if (!read_value(in, n) || n >= 0x7FFFFFFFu) return kRefused;
    int32_t want = static_cast<int32_t>(n) + 1;
    int32_t cur = s_registered_count.load();
    // Keeps the maximum under concurrent registrations. Instance 2 raises 0 to 3; instance 0
    // registering later wants 1 and leaves 3 alone. A failed exchange reloads cur, so the loop
    // also ends when another thread has stored a larger value.
    while (cur < want && !s_registered_count.compare_exchange_weak(cur, want)) {
    }
    return 0;
  }

  // Gives the highest registered number plus one, so gaps count too: with only instance 2
  // registered the answer is 3.
  uint32_t brisca_num(DataSerializer&, DataSerializer& out) {
    uint32_t count = static_cast<uint32_t>(s_registered_count.load());
    out.Write(&count, sizeof(count));
    return 0;
  }

  uint32_t server_unique_id(DataSerializer&, DataSerializer& out) {
    if (!serving_instance_zero()) return kRefused;
    TunerIFProxyServerIdReply reply{};
    reply.result = DRTPF_PD_GetServerUniqueId(reply.id);
    // The client reads this reply with read_sized, which needs the length word in front. The
    // outcome of the lookup travels inside the reply.
    uint32_t n = sizeof(reply);
    out.Write(&n, sizeof(n));
    out.Write(&reply, sizeof(reply));
    return 0;
  }

  uint32_t set_storage_path(DataSerializer& in, DataSerializer&) {
    char path[kStoragePathFieldSize];
    if (!in.Read(path, sizeof(path))) return kRefused;
    // The field has a fixed size and may arrive without a terminator. A text that fills it
    // completely loses its last byte here.
    path[sizeof(path) - 1] = '\0';
    DRTPF_PD_OnlineStorage_SetStoragePath(path);
    return 0;
  }

  uint32_t get_storage_path(DataSerializer&, DataSerializer& out) {
    // Zeroed first because the whole field is sent, including the bytes behind the end of the
    // string.
    char path[kStoragePathFieldSize] = {};
    DRTPF_PD_OnlineStorage_GetStoragePath(path, sizeof(path));
    path[sizeof(path) - 1] = '\0';
    out.Write(path, sizeof(path));
    return 0;
  }

  uint32_t get_status(DataSerializer& in, DataSerializer& out) {
    uint32_t word = 0;
    if (!read_value(in, word)) return kRefused;
    TunerIFProxyStatusReply reply{};
    // Only status is passed on; what the call leaves in inout is not part of the answer. The ret
    // below is only traced.
    uint32_t inout = 0xFFFF;
    DRTPF_Model_Recorder_NearestStatus(&inout, &reply.status);
    uint32_t ret = DRTPF_Model_Recorder_HasNearestReservation(word, &reply.has_value);
    reply.has_tuner = static_cast<uint32_t>(TunerIFProxy_HasTuner());
    TUNER_IF_PROXY_TRACE("%s status=%u hasValue=%u ret=0x%08x\n", "process_command",
                         reply.status, reply.has_value, ret);
    out.Write(&reply, sizeof(reply));
    return 0;
  }

  uint32_t add_reservation(DataSerializer& in, DataSerializer& out) {
    ReservationBytes rec;
    if (!in.Read(rec.bytes, sizeof(rec.bytes))) return kRefused;
    uint32_t event_id = 0;
    // The offsets into the raw record serve the trace only. The service id is put together low
    // byte first: bytes 0x10 and 0x04 print as 0x0410.
    std::memcpy(&event_id, rec.bytes + 16, sizeof(event_id));
    TUNER_IF_PROXY_TRACE("inputSource=%d, serviceId=0x%04x, eventId=0x%04x\n", rec.bytes[12],
                         rec.bytes[14] | (rec.bytes[15] << 8), event_id);
    ItemBytes item{};
    RESERVATION_INFO_T2X_ScheduledRecordingItem(rec.record(), item.item());
    uint32_t created = 0, error = 0;
    uint32_t op =
        X_ScheduledRecordingAdaptor_CreateRecordScheduleInternal(item.item(), &created, &error);
    uint32_t id = 0;
    // The new reservation id is the first word of the item, and it is taken only if the create
    // call succeeded. Otherwise id stays 0.
    if (op == 0) std::memcpy(&id, item.bytes, sizeof(id));
    uint32_t ret = reservation_answer(op, error);
    TUNER_IF_PROXY_TRACE("%s resId=0x%08x, ret=0x%08x\n", "process_command", id, ret);
    out.Write(&id, sizeof(id));
    return ret;
  }

  uint32_t delete_reservation(DataSerializer& in, DataSerializer&) {
    uint32_t id = 0;
    if (!read_value(in, id)) return kRefused;
    TUNER_IF_PROXY_TRACE("resId=0x%08x\n", id);
    uint32_t error = 0;
    uint32_t op = X_ScheduledRecordingAdaptor_DeleteRecordScheduleInternal(id, &error);
    uint32_t ret = reservation_answer(op, error);
    TUNER_IF_PROXY_TRACE("%s ret=0x%08x\n", "process_command", ret);
    return ret;
  }

  uint32_t set_reservation_result(DataSerializer& in, DataSerializer& out) {
    TunerIFProxyReservationResultArg arg{};
    if (!in.Read(&arg, sizeof(arg))) return kRefused;
    TUNER_IF_PROXY_TRACE("resId=0x%08x, briscaNo=%d, recErr=0x%08x\n", arg.reservation_id,
                         arg.instance, arg.rec_error);
    // Starts zeroed and is sent back whole, so the caller gets zeros for whatever the recorder
    // does not fill in.
    ReservationBytes rec{};
    DRTPF_Model_Recorder_SetReservationResult(arg.reservation_id, arg.instance, arg.rec_error,
                                              rec.record());
    out.Write(rec.bytes, sizeof(rec.bytes));
    return 0;
  }

  uint32_t set_reservation_err_result(DataSerializer& in, DataSerializer&) {
    ReservationBytes rec;
    if (!in.Read(rec.bytes, sizeof(rec.bytes))) return kRefused;
    uint32_t id = 0;
    std::memcpy(&id, rec.bytes, sizeof(id));
    TUNER_IF_PROXY_TRACE("resId=0x%08x\n", id);
    DRTPF_Model_Recorder_SetReservationErrResult(rec.record());
    return 0;
  }

  uint32_t reservation_list(DataSerializer&, DataSerializer& out) {
    RESERVATION_INFO_T* records = nullptr;
    uint32_t count = 0;
    uint32_t op = X_ScheduledRecordingAdaptor_CreateCopiedReservationList(&records, &count);
    TUNER_IF_PROXY_TRACE("%s ret=0x%08x, resInfoCount=%d\n", "process_command", op, count);
    // A nonzero count without records is treated as a failure too, since the write below would
    // read from null. The copied list belongs to this method and is freed on both paths.
    if (op != 0 || (count && !records)) {
      std::free(records);
      uint32_t none = 0;
      out.Write(&none, sizeof(none));
      return 1;
    }
    out.Write(&count, sizeof(count));
    out.Write(records, static_cast<size_t>(count) * kReservationInfoSize);
    std::free(records);
    return 0;
  }

  uint32_t raise_state_change(DataSerializer&, DataSerializer&) {
    uint32_t ret = X_ScheduledRecordingAdaptor_RaiseStateChange();
    TUNER_IF_PROXY_TRACE("%s raised\n", "process_command");
    return ret;
  }

  uint32_t nearest_reservation(DataSerializer&, DataSerializer& out) {
    // This preset is the answer if the adaptor leaves v alone; the client presets its output with
    // the same value.
    uint64_t v = 0xFFFF;
    X_ScheduledRecordingAdaptor_GetNearestReservation(&v);
    out.Write(&v, sizeof(v));
    return 0;
  }

  // T sets both the number of bytes read from the request and the number stored, so it must match
  // the width that build_request sends: 1 for the wave, 2 for the services.
  template <uint32_t Offset, typename T>
  uint32_t set_pref(DataSerializer& in, DataSerializer&) {
    T v{};
    if (!read_value(in, v)) return kRefused;
    return DRTPF_Model_Pref_SetData(Offset, &v, sizeof(v));
  }

  uint32_t sync_title_info(DataSerializer& in, DataSerializer&) {
    uint32_t v = 0;
    if (!read_value(in, v)) return kRefused;
    return DRTPF_Model_Recorder_SyncTitleInfoWithDB(v);
  }
};

using T = P2PBriscaThread;
// A new command needs a row here, a case in build_request unless its request is empty, and a case
// in decode_reply if it answers with a payload.
const T::Command T::kCommands[] = {
    {TUNER_IF_PROXY_P2P_BRISCA_SAVE_LIST, &T::save_list},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST,
     &T::get_list<DRTPF_Model_DtvScanner_GetServiceList, DRT_Model_DtvScanner_ReleaseServiceList>},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST,
     &T::get_list<DRTPF_Model_DtvScanner_GetChannelList, DRT_Model_DtvScanner_ReleaseChannelList>},
    {TUNER_IF_PROXY_P2P_BRISCA_EIT_UPDATE, &T::eit_update},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_TITLE_DATA_SM_FD,
     &T::shared_memory_fd<DRTPF_Model_Recorder_GetTitleDataSmFd>},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_MAP_REC_DATA_SM_FD,
     &T::shared_memory_fd<DRTPF_Model_Recorder_GetMapRecDataSmFd>},
    {TUNER_IF_PROXY_P2P_BRISCA_COPY_MAP_REC_BUF,
     &T::plain<DRTPF_Model_Recorder_CopyMapRecBuf2MapPlayBuf>},
    {TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_PLAY, &T::add_usr_data_play},
    {TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_TBL_PLAY, &T::add_usr_data_tbl_play},
    {TUNER_IF_PROXY_P2P_BRISCA_UPDATE_P_TITLE_NUM_PLAY,
     &T::plain<DRTPF_Model_Recorder_UpdatePTitleNumPlay>},
    {TUNER_IF_PROXY_P2P_BRISCA_UPDATE_TITLE_USE_TTS_PKT_NUM,
     &T::plain<DRTPF_Model_Recorder_UpdateTitleUseTtsPktNum>},
    {TUNER_IF_PROXY_P2P_BRISCA_READ_FS_REV_DATA, &T::read_fs_rev_data},
    {TUNER_IF_PROXY_P2P_BRISCA_WRITE_FS_REV_DATA, &T::write_fs_rev_data},
    {TUNER_IF_PROXY_P2P_BRISCA_SAVE_UID_LAST, &T::save_uid_last},
    {TUNER_IF_PROXY_P2P_BRISCA_MOUNT_HDD, &T::plain<DRTPF_Model_Recorder_MountHdd>},
    {TUNER_IF_PROXY_P2P_BRISCA_REGISTER, &T::register_instance},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, &T::brisca_num},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_SERVER_UNIQUE_ID, &T::server_unique_id},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_STORAGE_PATH, &T::set_storage_path},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_STORAGE_PATH, &T::get_storage_path},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS, &T::get_status},
    {TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION, &T::add_reservation},
    {TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION, &T::delete_reservation},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT, &T::set_reservation_result},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_ERR_RESULT, &T::set_reservation_err_result},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST, &T::reservation_list},
    {TUNER_IF_PROXY_P2P_BRISCA_RAISE_STATE_CHANGE, &T::raise_state_change},
    {TUNER_IF_PROXY_P2P_BRISCA_GET_NEAREST_RESERVATION, &T::nearest_reservation},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_WAVE, &T::set_pref<kPrefLastWave, uint8_t>},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_TR_SERVICE, &T::set_pref<kPrefLastTrService, uint16_t>},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_BS_SERVICE, &T::set_pref<kPrefLastBsService, uint16_t>},
    {TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_CS_SERVICE, &T::set_pref<kPrefLastCsService, uint16_t>},
    {TUNER_IF_PROXY_P2P_BRISCA_SYNC_TITLE_INFO, &T::sync_title_info},
};

std::unique_ptr<ProxyThread> create(uint64_t key, uint32_t type, int sock) {
  return std::make_unique<P2PBriscaThread>(key, type, sock);
}

}  // namespace

// Ties the connection type number to create, which builds one P2PBriscaThread for a socket.
void RegisterP2PBriscaConnection() {
  RegisterConnectionType({TUNER_IF_PROXY_TYPE_P2P_BRISCA, "P2PBriscaThread", create});
}

}  // namespace TunerIFProxy

// Reads a counter from an unnamed namespace, so it has to stay in the same source file as the
// counter.
extern "C" int32_t TunerIFProxy_RegisteredInstanceCount(void) {
  return TunerIFProxy::s_registered_count.load();
}
extern "C" void TunerIFProxy_ResetRegisteredInstanceCount(void) {
  TunerIFProxy::s_registered_count = 0;
}
