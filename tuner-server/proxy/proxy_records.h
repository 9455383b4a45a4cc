// Records and numbers that both ends of the tuner-interface proxy share: the connection types,
// the command ids of the instance-to-instance link, the argument and reply records of those
// commands, the parsed EIT section record that instance 1 forwards to instance 0, and the
// read reply of the contents-controller connection. Every record that travels as raw bytes has
// its size pinned, because the two tuner-server instances and the media server rely on them.
#pragma once

#include <cstddef>
#include <cstdint>

// Connection types of the hello (the accepting side picks the connection class from it).
enum TUNER_IF_PROXY_TYPE : uint32_t {
  TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER = 0,
  TUNER_IF_PROXY_TYPE_LOG_SENDER = 1,
  TUNER_IF_PROXY_TYPE_RECODER = 3,
  TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL = 4,
  TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING = 5,
  TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER = 6,
  TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION = 7,
  TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY = 9,
  TUNER_IF_PROXY_TYPE_P2P_BRISCA = 10,
};

// Command ids of the instance-to-instance connection (type 10).
enum TUNER_IF_PROXY_P2P_BRISCA_API : int32_t {
  TUNER_IF_PROXY_P2P_BRISCA_SAVE_LIST = 0,
  TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST = 1,
  TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST = 2,
  TUNER_IF_PROXY_P2P_BRISCA_EIT_UPDATE = 3,
  TUNER_IF_PROXY_P2P_BRISCA_GET_TITLE_DATA_SM_FD = 4,
  TUNER_IF_PROXY_P2P_BRISCA_GET_MAP_REC_DATA_SM_FD = 5,
  TUNER_IF_PROXY_P2P_BRISCA_COPY_MAP_REC_BUF = 6,
  TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_PLAY = 7,
  TUNER_IF_PROXY_P2P_BRISCA_ADD_USR_DATA_TBL_PLAY = 8,
  TUNER_IF_PROXY_P2P_BRISCA_UPDATE_P_TITLE_NUM_PLAY = 9,
  TUNER_IF_PROXY_P2P_BRISCA_UPDATE_TITLE_USE_TTS_PKT_NUM = 10,
  TUNER_IF_PROXY_P2P_BRISCA_READ_FS_REV_DATA = 11,
  TUNER_IF_PROXY_P2P_BRISCA_WRITE_FS_REV_DATA = 12,
  TUNER_IF_PROXY_P2P_BRISCA_SAVE_UID_LAST = 13,
  TUNER_IF_PROXY_P2P_BRISCA_MOUNT_HDD = 14,
  TUNER_IF_PROXY_P2P_BRISCA_REGISTER = 15,
  TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM = 16,
  TUNER_IF_PROXY_P2P_BRISCA_GET_SERVER_UNIQUE_ID = 17,
  TUNER_IF_PROXY_P2P_BRISCA_SET_STORAGE_PATH = 18,
  TUNER_IF_PROXY_P2P_BRISCA_GET_STORAGE_PATH = 19,
  TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS = 20,
  TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION = 21,
  TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION = 22,
  TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT = 23,
  TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_ERR_RESULT = 24,
  TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST = 25,
  TUNER_IF_PROXY_P2P_BRISCA_RAISE_STATE_CHANGE = 26,
  TUNER_IF_PROXY_P2P_BRISCA_GET_NEAREST_RESERVATION = 27,
  TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_WAVE = 28,
  TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_TR_SERVICE = 29,
  TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_BS_SERVICE = 30,
  TUNER_IF_PROXY_P2P_BRISCA_SET_LAST_CS_SERVICE = 31,
  TUNER_IF_PROXY_P2P_BRISCA_SYNC_TITLE_INFO = 32,
};

// Sizes of records whose layout belongs to the recorder and the scheduled-recording adaptor;
// the proxy only carries their bytes.
inline constexpr size_t kReservationInfoSize = 808;       // RESERVATION_INFO_T
inline constexpr size_t kScheduledRecordingItemSize = 480;  // X_ScheduledRecordingItem
inline constexpr size_t kStoragePathFieldSize = 1024;
inline constexpr size_t kServerUniqueIdSize = 16;
inline constexpr size_t kScannerListEntrySize = 36;
inline constexpr size_t kUrlInformationSize = 180;

struct RESERVATION_INFO_T;       // 808 bytes, the recorder's reservation record
struct X_ScheduledRecordingItem;  // 480 bytes, the scheduled-recording service's item

// Argument of API 0: a list pushed to the other instance.
struct TunerIFProxySaveListArg {
  const void* data;
  uint32_t length;
  uint32_t extra;
};
static_assert(sizeof(TunerIFProxySaveListArg) == 16);

// Output of APIs 1 and 2: the caller's buffer and its size. On result 0, length is the size of
// the list the peer sent; the list is copied only when it fits (else the call fails with
// 0xFFFFFFFF and nothing is copied).
struct TunerIFProxyListOut {
  void* buffer;
  uint32_t size;
  uint32_t length;
};
static_assert(sizeof(TunerIFProxyListOut) == 16);

struct _eit_t;
// Argument of API 3.
struct TunerIFProxyEitArg {
  uint8_t wave;
  const _eit_t* eit;
};
static_assert(offsetof(TunerIFProxyEitArg, eit) == 8 && sizeof(TunerIFProxyEitArg) == 16);

// Argument of API 7.
struct TunerIFProxyUsrDataArg {
  uint32_t a;
  uint32_t length;
  const void* data;
};
static_assert(sizeof(TunerIFProxyUsrDataArg) == 16);

// Argument of API 8.
struct TunerIFProxyUsrDataTblArg {
  uint32_t length;
  const void* data;
};
static_assert(offsetof(TunerIFProxyUsrDataTblArg, data) == 8);

// Argument and output of API 11. The buffer holds size bytes; a reply of more is refused.
struct TunerIFProxyReadFsRevArg {
  uint32_t size;
  uint32_t a;
  uint32_t b;
};
static_assert(sizeof(TunerIFProxyReadFsRevArg) == 12);
struct TunerIFProxyReadFsRevOut {
  void* buffer;
  uint32_t* value;
};
static_assert(sizeof(TunerIFProxyReadFsRevOut) == 16);

// Argument of API 12.
struct TunerIFProxyWriteFsRevArg {
  uint32_t length;
  const void* data;
  uint32_t a;
  uint32_t b;
  uint32_t c;
};
static_assert(offsetof(TunerIFProxyWriteFsRevArg, data) == 8 &&
              offsetof(TunerIFProxyWriteFsRevArg, a) == 16);

// Reply of API 17.
struct TunerIFProxyServerIdReply {
  int32_t result;
  uint8_t id[kServerUniqueIdSize];
};
static_assert(sizeof(TunerIFProxyServerIdReply) == 20);

// Reply of API 20.
struct TunerIFProxyStatusReply {
  uint32_t status;
  uint32_t has_value;
  uint32_t has_tuner;
};
static_assert(sizeof(TunerIFProxyStatusReply) == 12);

// Request of API 23.
struct TunerIFProxyReservationResultArg {
  uint32_t reservation_id;
  uint32_t instance;
  uint32_t rec_error;
};
static_assert(sizeof(TunerIFProxyReservationResultArg) == 12);

// Output of API 25: a new array of count 808-byte records (the caller frees it with free()).
struct TunerIFProxyReservationListOut {
  uint8_t* records;
  uint32_t count;
};
static_assert(sizeof(TunerIFProxyReservationListOut) == 16);

// ---- The parsed EIT section record (the broadcast-table layer's record) ----

inline constexpr uint32_t kEitMaxEvents = 96;
inline constexpr uint32_t kEitBlocks = 12;

// One event of the section. The twelve block references are null when absent. Blocks 2, 3, 4,
// 6, 8 and 9 are lists: an array of count references, each to one entry; the counts are
// count_c1 .. count_c6 (block 2: C1, 3: C2, 4: C3, 6: C4, 8: C6, 9: C5).
struct _eit_event_t {
  uint16_t event_id;
  uint8_t start_time[5];  // 16-bit MJD, then hours, minutes, seconds in BCD
  uint8_t duration[3];    // BCD
  uint8_t running_status;
  uint8_t free_CA_mode;
  uint8_t count_c1;
  uint8_t count_c2;
  uint8_t count_c3;
  uint8_t count_c4;
  uint8_t count_c5;
  uint8_t count_c6;
  uint16_t descriptors_loop_length;
  void* blocks[kEitBlocks];
};
static_assert(offsetof(_eit_event_t, descriptors_loop_length) == 18);
static_assert(offsetof(_eit_event_t, blocks) == 24);
static_assert(sizeof(_eit_event_t) == 120, "the event record is 120 bytes");

struct _eit_t {
  uint8_t table_id;
  uint8_t version_number;
  uint8_t section_number;
  uint8_t last_section_number;
  uint16_t service_id;
  uint8_t reserved[2];
  uint16_t transport_stream_id;
  uint16_t original_network_id;
  uint8_t segment_last_section_number;
  uint8_t last_table_id;
  uint8_t event_count;
  uint8_t reserved2;
  _eit_event_t* events[kEitMaxEvents];
};
static_assert(offsetof(_eit_t, events) == 16);
static_assert(sizeof(_eit_t) == 16 + 8 * kEitMaxEvents);

// Block 2 entries (672 bytes) carry their own 240-byte items: count at byte 2, references from
// byte 8 on; so at most 83 items fit.
inline constexpr size_t kEitBlock2EntrySize = 672;
inline constexpr size_t kEitBlock2ItemSize = 240;
inline constexpr size_t kEitBlock2CountOffset = 2;
inline constexpr size_t kEitBlock2ItemsOffset = 8;
inline constexpr size_t kEitBlock2MaxItems = (kEitBlock2EntrySize - kEitBlock2ItemsOffset) / 8;

// ---- Contents-controller connection (type 6) ----

// Reply of the stream read (command 3).
struct TunerIFProxyReadReply {
  uint32_t available;
  uint32_t length;
  uint32_t value;
  uint32_t attribute1;
  uint32_t attribute2;
};
static_assert(sizeof(TunerIFProxyReadReply) == 20);

// The chunk record that the contents controller's read hands out.
struct TunerIFProxyChunk {
  const uint8_t* data;
  uint64_t value;
  uint32_t length;
};
static_assert(sizeof(TunerIFProxyChunk) == 24);

// Command ids of the contents-controller connection.
enum TUNER_IF_PROXY_CONTENTS_CONTROLLER_API : uint32_t {
  TUNER_IF_PROXY_CC_CAN_OPEN = 0,
  TUNER_IF_PROXY_CC_OPEN = 1,
  TUNER_IF_PROXY_CC_SEEK = 2,
  TUNER_IF_PROXY_CC_READ = 3,
  TUNER_IF_PROXY_CC_CLOSE = 4,
  TUNER_IF_PROXY_CC_STALL_TS_IN = 5,
  TUNER_IF_PROXY_CC_RESUME_TS_IN = 6,
  TUNER_IF_PROXY_CC_PARSE_URL = 7,
  TUNER_IF_PROXY_CC_TRY_LOCK = 8,
};
