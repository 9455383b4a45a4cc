// The USB tuner's device library: the manager that the driver proxy drives and the delegate
// that hears of tuners arriving and leaving. Results are 0 on success or one of the kq730
// codes below. Every operation may be called from several threads at once; the delegate is
// called on the library's own thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/records/driver_records.h"

namespace quarn::tuner_device {
class TunerBackend;
}

namespace kq730 {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kErrNoDevice = -201;     // no tuner at that index (unplugged)
inline constexpr int32_t kErrArgument = -202;     // missing output, bad index or value
inline constexpr int32_t kErrBufferSmall = -203;  // the caller's buffer cannot hold the data
inline constexpr int32_t kErrState = -300;        // not started, not set up, already running
inline constexpr int32_t kErrNotFound = -404;     // no title has that unique id
inline constexpr int32_t kErrInUse = -405;        // the unique id names a title or the other system's recording
inline constexpr int32_t kErrIo = -600;           // a title file could not be written or read
inline constexpr int32_t kEndOfTitle = -501;      // a played title has no more data (bytes may come with it)
inline constexpr uint64_t kSegmentSize = 4u * 1024 * 1024;  // one stream read at most
inline constexpr uint32_t kSerialSize = 100;                // getSerialStr writes less than this
}  // namespace kq730

class KQ730Delegate {
 public:
  virtual void OnDeviceDisconnected(const char* serial, uint32_t idx) = 0;
  virtual void OnDeviceConnected(const char* serial, uint32_t idx, uint16_t vendorId,
                                 uint16_t productId) = 0;
  virtual ~KQ730Delegate() = default;
};

class KQ730ManagerImpl {
 public:
  // Served by the simulated tuner (platform/tuner-device/sim_tuner.h).
  explicit KQ730ManagerImpl(KQ730Delegate* delegate);
  KQ730ManagerImpl(KQ730Delegate* delegate, std::unique_ptr<quarn::tuner_device::TunerBackend> backend);
  // Stops every stream, recording and library thread; no delegate call follows.
  ~KQ730ManagerImpl();
  KQ730ManagerImpl(const KQ730ManagerImpl&) = delete;
  KQ730ManagerImpl& operator=(const KQ730ManagerImpl&) = delete;

  int32_t start(bool olderSystem);

  // Tuner
  uint32_t getCountOfTuner();
  int32_t getSerialStr(uint32_t idx, char* buffer);  // buffer of kSerialSize bytes
  int32_t getVendorAndProductId(uint32_t idx, uint16_t* vendorId, uint16_t* productId);
  int32_t getTunerStatus(uint32_t idx, int32_t sys, TunerStatus_t* status);
  int32_t getSignalLevel(uint32_t idx, int32_t sys, uint32_t* lockState, uint32_t* agc,
                         uint32_t* value3, uint32_t* cn, uint32_t* value5, float* value6,
                         float* ber, float* value8, void* reserved1, void* reserved2,
                         void* reserved3);
  int32_t selectChannel(uint32_t idx, int32_t sys, int32_t wave, uint64_t frequency, uint16_t tsId,
                        uint16_t serviceId);
  int32_t setServiceID(uint32_t idx, int32_t sys, uint16_t serviceId);
  int32_t sleepTuner(uint32_t idx);
  int32_t setLNAState(uint32_t idx, int32_t sys, int32_t wave, bool on);
  bool isSupportLNA(uint32_t idx);

  // Streams. The reads copy at most length bytes (and never more than kSegmentSize) of whole
  // 192-byte timestamped packets to the start of segment; *count 0 means nothing was ready.
  int32_t setSys2ThroughSettings(uint32_t idx, int32_t sys);
  int32_t setSys1TranscodeSettings(uint32_t idx, int32_t sys, bool isTranscode, bool isCABAC,
                                   uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                                   uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                                   int32_t screenHeight, bool forRec, bool forLocalMac);
  int32_t startSys1Recv(uint32_t idx);
  int32_t startSys2Recv(uint32_t idx, int32_t sys);
  int32_t startPlay(uint32_t idx, uint64_t offset90k);
  int32_t stopSys1Recv(uint32_t idx);
  int32_t stopSys2Recv(uint32_t idx);
  int32_t stopPlay(uint32_t idx);
  int32_t getSys1Stream(uint32_t idx, void* segment, uint64_t length, uint64_t* count, uint8_t flag);
  int32_t getSys2Stream(uint32_t idx, void* segment, uint64_t length, uint64_t* count, uint8_t flag);
  int32_t getPlayStream(uint32_t idx, void* segment, uint64_t length, uint64_t* count, uint8_t flag);
  int32_t pushSys1Stream(uint32_t idx);

  // Titles
  int32_t setRecContentSavePath(const char* path, uint64_t length);
  int32_t setRecInfo(uint32_t idx, int32_t sys, uint32_t uniqueId, uint8_t flag, bool isTranscode,
                     bool isCABAC, uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                     uint32_t minBitrate, int32_t dualMono, int32_t screenWidth, int32_t screenHeight);
  int32_t startRecord(uint32_t idx, int32_t sys);
  int32_t stopRecord(uint32_t idx, int32_t sys);
  int32_t setPlayInfo(uint32_t idx, uint32_t uniqueId, bool isTranscode, bool isCABAC,
                      uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                      uint32_t minBitrate, int32_t dualMono, int32_t screenWidth, int32_t screenHeight);
  int32_t getRecDateListCount(uint32_t* count);
  // *count holds the capacity of dates on entry (0: none) and the number written on return.
  int32_t getRecDateList(KQ730_RecDateInfo_t* dates, uint32_t* count);
  // The number of titles of the date (all titles for a zero date).
  int32_t getRecInfoCount(KQ730_RecDateInfo_t date);
  int32_t getRecInfoList(KQ730_ContentInfo_t* titles, uint32_t maximum, uint32_t* count,
                         KQ730_RecDateInfo_t date);
  int32_t getContentInfo(uint32_t uniqueId, KQ730_ContentInfo_t* record);  // record may be null
  int32_t updateContentInfo(uint32_t idx, uint32_t uniqueId, KQ730_ContentInfo_t record);
  int32_t deleteContent(uint32_t idx, uint32_t uniqueId);
  int32_t deleteAllContent(uint32_t idx);
  int32_t setThumbnailData(uint32_t idx, uint32_t uniqueId, const uint8_t* bytes, uint32_t length);
  // *outLength receives the thumbnail's length, also with -203.
  int32_t getThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer, uint64_t length,
                                   uint64_t* outLength);
  int32_t adjustPcrOffset(uint32_t uniqueId, uint64_t offset, uint64_t* adjusted);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
