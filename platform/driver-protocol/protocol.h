// The USB tuner driver proxy as its clients (the tuner servers) see it: the distributed-objects
// service and its methods, the device notifications, and the driver socket with its
// connection types, command numbers and request/reply layouts. Both sides code against this
// header; records are those of platform/records/driver_records.h.
//
// Distributed objects (platform/ipc): the service registers under kServiceName. Every method
// takes its arguments as one Array of values and answers one Array:
//   - integers (indexes, ids, lengths, frequencies) travel as Integer values, flags as Bool,
//     strings as String, records as Data holding exactly the record's bytes;
//   - results[0] is the method's result (signed 32-bit unless the table says otherwise),
//     followed by the method's outputs in argument order. An output the method did not write
//     (no manager, or the failures named below) is Null.
// Arguments that do not fit (wrong count, kind or range, a record of the wrong size) make the
// call fail with Status::BadArguments.
//
// Driver socket: a UNIX stream socket at DriverSocketPath(), framed as the proxy framing
// (platform/framing/proxy_link.h). The client sends the hello {type, pid} and the
// ping, then requests. Only processes of our own uid are served. Every reply is the result
// word and a payload (empty on errors unless the table says otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/framing/data_serializer.h"
#include "platform/framing/socket_wrapper.h"
#include "platform/records/driver_records.h"

namespace usb_driver {

// ---- Names --------------------------------------------------------------------------------

inline constexpr const char* kServiceName = "tavrel.UsbOstraDriver";
inline constexpr const char* kProtocolName = "USBOstraDriverServer";
// Posted by the launcher (any sender); the proxy quits on it.
inline constexpr const char* kTerminateNotification = "tavrel.OstraUSBDriver.terminateNotification";
// Posted with no object. userInfo: serial (String), index, vendorId, productId (Integer).
inline constexpr const char* kDeviceConnectedNotification =
    "tavrel.UsbOstraDriver.deviceConnectedNotification";
// userInfo: serial (String), index (Integer).
inline constexpr const char* kDeviceDisconnectedNotification =
    "tavrel.UsbOstraDriver.deviceDisConnectedNotification";
inline constexpr const char* kKeySerial = "serial";
inline constexpr const char* kKeyIndex = "index";
inline constexpr const char* kKeyVendorId = "vendorId";
inline constexpr const char* kKeyProductId = "productId";

// ---- Results the proxy adds to the device library's own -----------------------------------

inline constexpr int32_t kResultNoManager = -100;  // also: a stream without a segment behind it
inline constexpr int32_t kResultNoTunerSelected = -700;
inline constexpr int32_t kResultUnhandled = -1;  // unknown command, or a request too short

// ---- Distributed-objects methods ----------------------------------------------------------
// Arguments -> results (after results[0], the result). idx = tuner index, sys = system index
// (1 pass-through, 0 transcoded), id = unique id of a title.
namespace method {
// [] -> [count]; result unsigned, 0 without manager.
inline constexpr const char* kGetCountOfTuner = "getCountOfTuner";
// [idx] -> [result, serial]; serial only on 0.
inline constexpr const char* kGetSerialStr = "getSerialStr:andSerialStr:";
// [idx, sys] -> [result, Data SignalLevel_t]
inline constexpr const char* kGetSignalLevel = "getSignalLevel:andSystemIndex:andSignalLevel:";
// [idx, sys, wave, frequency (u64), tsId (u16), serviceId (u16)] -> [result]
inline constexpr const char* kSelectChannel =
    "selectChannel:andSystemIndex:andWave:andFreq:andTsId:andServiceId:";
// [idx, sys] -> [result, Data TunerStatus_t]
inline constexpr const char* kGetTunerStatus = "getTunerStatus:andSystemIndex:andStatus:";
// [idx] -> [result]
inline constexpr const char* kSleepTuner = "sleepTuner:";
// [idx, sys, serviceId (u32, passed on as 16 bits)] -> [result]
inline constexpr const char* kSetServiceID = "setServiceID:andSystemIndex:andServiceId:";
// [idx, sys] -> [result]
inline constexpr const char* kSetSys2ThroughSettings = "setSys2ThroughSettings:andSystemIndex:";
// [idx, sys, Data TranscodeSettings_t] -> [result]
inline constexpr const char* kSetSys1TranscodeSettings =
    "setSys1TranscodeSettings:andSystemIndex:andTranscodeSettings:";
// [idx] -> [result]
inline constexpr const char* kPushSys1Stream = "pushSys1Stream:";
// [Data KQ730_RecDateInfo_t] -> [count]; -1 without manager.
inline constexpr const char* kGetRecInfoCount = "getRecInfoCount:";
// [path, length (u64)] -> [result]; a length beyond the path's bytes is cut to them.
inline constexpr const char* kSetRecContentSavePath =
    "setRecContentSavePath:andRecContentPathLength:";
// [start (u32)] -> [id]; the first id above start that no title uses (result unsigned).
// Without manager start + 1; 0 when none is found within kUniqueIdSearchLimit ids.
inline constexpr const char* kSearchContentInfoUniqueId = "searchContentInfoUniqueId:";
// [idx, sys, Data RecInfo_t] -> [result]
inline constexpr const char* kSetRecInfo = "setRecInfo:andSystemIndex:andRecInto:";
// [idx, sys] -> [result]
inline constexpr const char* kStartRecord = "startRecord:andSystemIndex:";
inline constexpr const char* kStopRecord = "stopRecord:andSystemIndex:";
// [idx, Data RecInfo_t] -> [result]; the flag byte is not passed on.
inline constexpr const char* kSetPlayInfo = "setPlayInfo:andRecInfo:";
// [id] -> [result, Data KQ730_ContentInfo_t]
inline constexpr const char* kGetContentInfo = "getContentInfo:andContentInfo:";
// [idx, id, Data KQ730_ContentInfo_t] -> [result]
inline constexpr const char* kUpdateContentInfo = "updateContentInfo:andUniqueId:andContentInfo:";
// [idx, id] -> [result]
inline constexpr const char* kDeleteContent = "deleteContent:andUniqueId:";
// [idx] -> [result]
inline constexpr const char* kDeleteAllContent = "deleteAllContent:";
// [id, offset (u64, 90 kHz)] -> [result, adjusted offset]
inline constexpr const char* kAdjustPcrOffset =
    "adjustPcrOffset:andOriginalPcrOffset:andAdujustedPcrOffset:";
// [idx, id, Data bytes, length (u32)] -> [result]; a length beyond the Data's bytes is cut.
inline constexpr const char* kSetThumbnailData = "setThumbnailData:andUniqueId:andBuffer:andBufLen:";
// [id, buffer length (u64)] -> [result, Data buffer, length]; the buffer (of the requested
// length, at most kMaxThumbnailBuffer) only on 0, its first `length` bytes the thumbnail.
inline constexpr const char* kGetThumbnailOfRecContent =
    "getThumbnailOfRecContent:andBuffer:andBufLen:andOutLen:";
// [] -> [result, index, serial, vendorId, productId]; -700 (index -1) when no tuner is
// selected, -100 without manager: then only index is set.
inline constexpr const char* kGetSelectedTunerInfo = "getSelectedTunerInfo:andSerialStr:andVID:andPID:";
// [idx, sys, wave, on (Bool)] -> [result]
inline constexpr const char* kSetLNAState = "setLNAState:andSystemIndex:andWave:andLNASetting:";
// [idx] -> [result, flag (Bool)]; result 0 whatever the flag, -100 (flag false) without manager.
inline constexpr const char* kIsSupportLNA = "isSupportLNA:andSupportFlag:";
}  // namespace method

inline constexpr uint32_t kUniqueIdSearchLimit = 65536;

// ---- Driver socket ------------------------------------------------------------------------

inline constexpr const char* kSocketBaseName = "usbdriver_if_proxy_private_socket";
// "<runtime dir>/usbdriver_if_proxy_private_socket_<euid>"; "" with *error when the runtime
// directory is unusable. runtime_dir overrides paths::runtime_dir().
std::string DriverSocketPath(std::string* error = nullptr, const std::string& runtime_dir = "");

// Connection types of the hello. One process holds at most one connection of each type.
enum ConnectionType : uint32_t { kStreamControl = 0, kContentsList = 1 };

// Command numbers.
enum Command : uint32_t {
  // Stream control (type 0).
  kStartSys1 = 10,
  kStopSys1 = 11,
  kReadSys1 = 12,
  kStartSys2 = 20,
  kStopSys2 = 21,
  kReadSys2 = 22,
  kStartPlay = 30,
  kStopPlay = 31,
  kReadPlay = 32,
  // Contents list (type 1).
  kGetRecList = 40,
  kGetRecDateListCount = 41,
  kGetRecDateList = 42,
  kSetThumbnail = 44,
  kGetThumbnail = 45,
};

// Limits. A read's buffer length and a thumbnail buffer are cut to 4 MiB, list counts to the
// maxima below; a request payload above kMaxRequestLength ends the connection.
inline constexpr uint64_t kSegmentSize = 4u << 20;
inline constexpr uint64_t kMaxReadLength = kSegmentSize;
inline constexpr uint32_t kMaxListTitles = 2048;   // 2048 × 21,552 + 8 bytes, about 42 MiB
inline constexpr uint32_t kMaxListDates = 65536;
inline constexpr uint64_t kMaxThumbnailBuffer = 4u << 20;
inline constexpr uint32_t kMaxRequestLength = 12 + (4u << 20);
inline constexpr size_t kSegmentNameSize = 100;

// Requests of the stream-control connection. Bytes beyond a layout are ignored; a shorter
// request answers -1 with no reply data.
struct TunerRequest {  // 10, 11, 21, 31
  uint32_t tunerIndex;
};
static_assert(sizeof(TunerRequest) == 4);
struct StartSys2Request {  // 20
  uint32_t tunerIndex;
  int32_t systemIndex;
};
static_assert(sizeof(StartSys2Request) == 8);
struct StartPlayRequest {  // 30
  uint32_t tunerIndex;
  uint32_t padding;
  uint64_t offset90k;
};
static_assert(sizeof(StartPlayRequest) == 16);
struct ReadRequest {  // 12, 22, 32
  uint32_t tunerIndex;
  uint32_t padding;
  uint64_t bufferLength;  // cut to kMaxReadLength
  uint8_t readFlag;       // passed to the library unchanged; the tuner servers send 1
  uint8_t padding2[7];
};
static_assert(sizeof(ReadRequest) == 24);
// A read that asks for read-ahead (12, 22, 32): the 24-byte request followed by the options.
// With kReadAheadOption the proxy splits the segment into two halves of kReadAheadHalfSize:
// while the client copies the part the last reply named, the proxy already fills the other
// half, and the next read request is the client's word that the part it was given is free
// again. Such reads are cut to kReadAheadHalfSize and answered with a ReadAheadReply. A
// 24-byte request keeps the plain behaviour (bytes at offset 0, an 8-byte ReadReply), and a
// proxy that does not know the options ignores them and answers the plain way: a client takes
// an 8-byte reply as offset 0.
inline constexpr uint32_t kReadAheadOption = 1;
inline constexpr uint64_t kReadAheadHalfSize = kSegmentSize / 2;
struct ReadAheadRequest {
  ReadRequest read;
  uint32_t options;  // kReadAheadOption; other bits are ignored
  uint32_t padding;
};
static_assert(sizeof(ReadAheadRequest) == 32);

// Start replies (10, 20, 30), whatever the result: the segment's name, NUL-padded (all zero
// when the start failed). On result 0 the 4 MiB segment's descriptor rides on the reply
// payload (SCM_RIGHTS) and the name has already been unlinked: map the descriptor
// (SharedMemoryClient::InitializeSharedMemory(name, fd)). Read the result word first and ask
// for the descriptor only when it is 0 (CallDriverCommand does).
struct StartReply {
  char name[kSegmentNameSize];
};
static_assert(sizeof(StartReply) == 100);
// Read replies (12, 22, 32), whatever the result: the bytes the library placed at the start of
// the segment (whole 192-byte packets; 0 when nothing was ready or the read failed).
struct ReadReply {
  uint64_t count;
};
static_assert(sizeof(ReadReply) == 8);
// Reply to a read-ahead request, whatever the result: the plain reply's count, then where in
// the segment those bytes start (offset + count never passes the segment's end).
struct ReadAheadReply {
  uint64_t count;
  uint64_t offset;
};
static_assert(sizeof(ReadAheadReply) == 16);
// Stop replies (11, 21, 31): no data. A read or stop of a stream never started on the
// connection, or whose segment could not be made, answers -100 without calling the library.

// Requests and replies of the contents-list connection. Replies carry data only on result 0.
struct RecListRequest {  // 40
  uint32_t maxCount;  // n, cut to kMaxListTitles
  KQ730_RecDateInfo_t date;  // all zero: every title
};
static_assert(sizeof(RecListRequest) == 16);
// Reply 40: this header, then n slots of KQ730_ContentInfo_t, the `filled` first.
struct RecListReplyHeader {
  uint32_t filled;
  uint32_t padding;
};
static_assert(sizeof(RecListReplyHeader) == 8);
// Request 41: none. Reply: u32 number of recording dates.
struct DateListRequest {  // 42
  uint32_t maxCount;  // n, cut to kMaxListDates; 0 answers -1
};
static_assert(sizeof(DateListRequest) == 4);
// Reply 42: u32 filled, then n slots of KQ730_RecDateInfo_t, the filled first.
struct SetThumbnailRequest {  // 44, followed by `length` bytes of image data
  uint32_t tunerIndex;
  uint32_t uniqueId;
  uint32_t length;
};
static_assert(sizeof(SetThumbnailRequest) == 12);
// Reply 44: none.
struct GetThumbnailRequest {  // 45
  uint32_t uniqueId;
  uint32_t padding;
  uint64_t bufferLength;  // b, cut to kMaxThumbnailBuffer; 0 asks for the length alone
};
static_assert(sizeof(GetThumbnailRequest) == 16);
// Reply 45: u64 thumbnail length, then b buffer bytes whose first bytes hold the thumbnail.

// One call over an open driver link, reading the result word before the reply payload so
// that a start reply's descriptor is asked for exactly when the result is 0 and
// descriptor_on_success is set; reply.fd then holds it (else -1). Returns the result word, or
// 0xFFFFFFFF when a step failed (the link is then out of step).
uint32_t CallDriverCommand(TunerIFProxy::SocketWrapper& link, uint32_t command,
                           TunerIFProxy::DataSerializer& request,
                           TunerIFProxy::DataSerializer& reply, bool descriptor_on_success = false,
                           bool* delivered = nullptr);

}  // namespace usb_driver
