// What the tuner server and the USB driver proxy agree on across the driver link: the
// distributed-objects name, method names and argument conventions, the device notifications,
// the driver socket's name, connection types, command numbers and request layouts.
//
// Distributed-objects calls (platform/ipc): arguments travel in the order of the selector's
// parts; integers as integers, flags as booleans, texts as strings and records as Data holding
// the record's raw bytes (driver_records.h). The results list starts with the method's result
// (an integer), followed by its outputs in the order of the selector.
//
// Socket payloads are host byte order with natural alignment (little-endian on every target).
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb-driver-proxy/records/driver_records.h"

namespace UsbDriverLink {

inline constexpr const char kServiceName[] = "tavrel.UsbOstraDriver";
inline constexpr const char kDeviceConnectedNotification[] =
    "tavrel.UsbOstraDriver.deviceConnectedNotification";
inline constexpr const char kDeviceDisConnectedNotification[] =
    "tavrel.UsbOstraDriver.deviceDisConnectedNotification";
inline constexpr const char kTerminateNotification[] =
    "tavrel.OstraUSBDriver.terminateNotification";

// The driver socket: "<runtime dir>/<kSocketBaseName>_<euid>".
inline constexpr const char kSocketBaseName[] = "usbdriver_if_proxy_private_socket";

enum ConnectionType : uint32_t { kStreamControl = 0, kContentsControl = 1 };

enum Command : uint32_t {
  kStartSys1Recv = 10,
  kStopSys1Recv = 11,
  kGetSys1Stream = 12,
  kStartSys2Recv = 20,
  kStopSys2Recv = 21,
  kGetSys2Stream = 22,
  kStartPlay = 30,
  kStopPlay = 31,
  kGetPlayStream = 32,
  kGetRecList = 40,
  kGetRecDateListCount = 41,
  kGetRecDateList = 42,
  kSetThumbnailData = 44,
  kGetThumbnailOfRecContent = 45,
};

// Start replies carry the segment name in a field of this size, NUL-padded.
inline constexpr size_t kSegmentNameSize = 100;

struct TunerIndexRequest {  // 10, 11, 21, 31
  uint32_t tunerIndex;
};
static_assert(sizeof(TunerIndexRequest) == 4);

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

struct StreamReadRequest {  // 12, 22, 32; the reply is a u64 count
  uint32_t tunerIndex;
  uint32_t padding;
  uint64_t bufferLength;
  uint8_t readFlag;
  uint8_t padding2[7];
};
static_assert(sizeof(StreamReadRequest) == 24);

struct RecListRequest {  // 40; reply: u32 count, 4 bytes padding, maximum × title
  uint32_t maximum;
  KQ730_RecDateInfo_t date;
};
static_assert(sizeof(RecListRequest) == 16);
inline constexpr size_t kRecListHeaderSize = 8;

struct RecDateListRequest {  // 42; reply: u32 count, maximum × date
  uint32_t maximum;
};
static_assert(sizeof(RecDateListRequest) == 4);
inline constexpr size_t kRecDateListHeaderSize = 4;

struct SetThumbnailRequest {  // 44, followed by length bytes of image data
  uint32_t tunerIndex;
  uint32_t uniqueId;
  uint32_t length;
};
static_assert(sizeof(SetThumbnailRequest) == 12);

struct GetThumbnailRequest {  // 45; reply: u64 thumbnail length, then bufferLength bytes
  uint32_t uniqueId;
  uint32_t padding;
  uint64_t bufferLength;
};
static_assert(sizeof(GetThumbnailRequest) == 16);

// Distributed-objects methods of the driver proxy (protocol USBOstraDriverServer).
namespace method {
inline constexpr const char kGetCountOfTuner[] = "getCountOfTuner";
inline constexpr const char kGetSerialStr[] = "getSerialStr:andSerialStr:";
inline constexpr const char kGetSignalLevel[] = "getSignalLevel:andSystemIndex:andSignalLevel:";
inline constexpr const char kSelectChannel[] =
    "selectChannel:andSystemIndex:andWave:andFreq:andTsId:andServiceId:";
inline constexpr const char kGetTunerStatus[] = "getTunerStatus:andSystemIndex:andStatus:";
inline constexpr const char kSleepTuner[] = "sleepTuner:";
inline constexpr const char kSetServiceID[] = "setServiceID:andSystemIndex:andServiceId:";
inline constexpr const char kSetSys2ThroughSettings[] = "setSys2ThroughSettings:andSystemIndex:";
inline constexpr const char kSetSys1TranscodeSettings[] =
    "setSys1TranscodeSettings:andSystemIndex:andTranscodeSettings:";
inline constexpr const char kPushSys1Stream[] = "pushSys1Stream:";
inline constexpr const char kGetRecInfoCount[] = "getRecInfoCount:";
inline constexpr const char kSetRecContentSavePath[] =
    "setRecContentSavePath:andRecContentPathLength:";
inline constexpr const char kSearchContentInfoUniqueId[] = "searchContentInfoUniqueId:";
inline constexpr const char kSetRecInfo[] = "setRecInfo:andSystemIndex:andRecInto:";
inline constexpr const char kStartRecord[] = "startRecord:andSystemIndex:";
inline constexpr const char kStopRecord[] = "stopRecord:andSystemIndex:";
inline constexpr const char kSetPlayInfo[] = "setPlayInfo:andRecInfo:";
inline constexpr const char kGetContentInfo[] = "getContentInfo:andContentInfo:";
inline constexpr const char kUpdateContentInfo[] = "updateContentInfo:andUniqueId:andContentInfo:";
inline constexpr const char kDeleteContent[] = "deleteContent:andUniqueId:";
inline constexpr const char kDeleteAllContent[] = "deleteAllContent:";
inline constexpr const char kAdjustPcrOffset[] =
    "adjustPcrOffset:andOriginalPcrOffset:andAdujustedPcrOffset:";
inline constexpr const char kGetSelectedTunerInfo[] = "getSelectedTunerInfo:andSerialStr:andVID:andPID:";
inline constexpr const char kSetLNAState[] = "setLNAState:andSystemIndex:andWave:andLNASetting:";
inline constexpr const char kIsSupportLNA[] = "isSupportLNA:andSupportFlag:";
}  // namespace method

}  // namespace UsbDriverLink
