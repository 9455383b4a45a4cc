// The move filter as the move core drives it: drive and disc queries, drive selection, the
// start, suspension, resumption and end of a move, and the data path's entry. The core owns
// one filter per handle; the filter reports pause codes, progress and seek or write failures
// back through its manager. Results are the filter's own (0 success, negative failure); the
// move interface normalises them.
#pragma once

#include <cstdint>
#include <memory>

#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/stages.h"
#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/base/stream/sync_queue.h"

// The owner of a move filter: pause codes (0x80080BBE, 0x80080B90 to 0x80080B93, value1 a
// newly allocated QV_WROTE_INFO), progress (0x80080BC0, value1 percent) and seek or write
// failures (3, value2 the error) arrive here.
class IMoveFilterImplMgr {
 public:
  virtual HRESULT FilterNotifyEvent(int32_t event, int64_t param1, int64_t param2) = 0;

 protected:
  ~IMoveFilterImplMgr() = default;
};

class IQvMoveFilter {
 public:
  virtual ~IQvMoveFilter() = default;

  virtual HRESULT SetEventSink(IQvBurningEvent* sink) = 0;

  // Drive queries, without a selected drive.
  virtual HRESULT GetAvailableDrives(uint32_t format, uint32_t* count) = 0;
  virtual HRESULT GetDriveName(uint32_t format, uint32_t index, char* buffer, uint32_t size) = 0;
  virtual HRESULT GetDriveInformation(uint32_t format, uint32_t index, uint8_t capability[2]) = 0;

  // Disc queries on the selected drive.
  virtual HRESULT LoadEjectDisc(int32_t eject) = 0;
  virtual HRESULT GetCurrentDiscInfo(uint32_t* discType, uint32_t* discStatus, uint32_t* udfRevision,
                                     int32_t* moreThanOneLayer, uint8_t* physicalSize) = 0;
  virtual HRESULT GetCurrentDiscInfo3(uint32_t* discType, uint32_t* discStatus, int32_t* moreThanOneLayer) = 0;
  virtual HRESULT CheckFormatStatus(uint32_t* needsFormat, uint32_t* canFormat) = 0;
  virtual HRESULT GetFreeSize(uint64_t* bytes) = 0;
  virtual HRESULT GetTotalSize(uint64_t* bytes) = 0;
  virtual HRESULT GetAvailableWriteSpeeds(uint32_t* speeds) = 0;
  virtual HRESULT GetAVFormatType(uint32_t* type) = 0;
  virtual HRESULT GetExtendedFileEntry(const char* path, int32_t* extended) = 0;

  // The disc's AV-format database. kind 0 original, 1 user-defined.
  virtual HRESULT GetDiscTitle(uint8_t* ascii, uint32_t* asciiLength, uint32_t* charSet, uint8_t* text,
                               uint32_t* textLength) = 0;
  virtual HRESULT GetNumPlaylists(int32_t kind, uint32_t* count) = 0;
  virtual HRESULT GetNumPlayitems(int32_t kind, uint32_t* count) = 0;
  virtual HRESULT GetNumChapters(int32_t kind, uint32_t* count) = 0;
  virtual HRESULT CheckIsTitleOutOfLimit(int32_t* out) = 0;

  virtual HRESULT SelectDrive(uint32_t format, uint32_t flags, uint32_t index, int32_t* selectResult) = 0;
  virtual HRESULT SetSplitPoint(uint32_t milliseconds) = 0;

  // Settings the file system receives whenever it is armed.
  virtual HRESULT SetDVDRTempPath(const char* path) = 0;
  virtual HRESULT GetDVDRTempPath(char* buffer, uint32_t size, uint32_t* length) = 0;
  virtual HRESULT SetDrivePollingInterval(uint32_t milliseconds) = 0;
  virtual HRESULT GetDrivePollingInterval(int32_t* milliseconds) = 0;
  virtual HRESULT SetDiscCloseType(int32_t type) = 0;
  virtual HRESULT CloseDisc() = 0;

  // A move. avFormat goes in as 1 for BDAV on DVD, else 0, and comes back as the disc's.
  virtual HRESULT InitializeMove(int32_t formatFlag, const QV_STREAM_CONFIG& config, uint32_t* avFormat) = 0;
  virtual HRESULT PrepareRunning() = 0;
  virtual HRESULT PutStream(const uint8_t* data, uint32_t length) = 0;
  virtual HRESULT FlushAllData() = 0;
  virtual HRESULT SuspendMove(uint32_t closeFlags, const QV_WROTE_INFO* wrote) = 0;
  virtual HRESULT ResumeMove(uint32_t flags, uint32_t* avFormat) = 0;
  virtual HRESULT FinalizeMove(uint32_t closeFlags) = 0;
  virtual HRESULT TerminateMove() = 0;
};

// What a move filter is made of: the file system of the selected drive and the stages of a
// move by the disc's format type (0 DVD-VR, 1 BDAV, other: the null stages). The product's
// are the defaults; each maker answers its objects with one reference (the format object
// owned by the caller) and a result.
class IMoveStageMaker {
 public:
  struct Chain {
    CComPtr<IQvStreamCutter> cutter;
    CComPtr<IQvStreamDecryptor> decryptor;
    CComPtr<IQvStreamTranslator> translator;
    CComPtr<IQvStreamSeeker> seeker;
  };
  virtual ~IMoveStageMaker() = default;
  virtual HRESULT NewFileSystem(IQvFileSystem** out);
  // The four stages; the translator and the seeker keep the configuration's address.
  virtual HRESULT NewChain(uint32_t formatType, QV_STREAM_CONFIG* config, Chain* out);
  virtual HRESULT NewSeeker(uint32_t formatType, QV_STREAM_CONFIG* config, CComPtr<IQvStreamSeeker>* out);
  virtual IVideoFormat* NewFormat(uint32_t formatType, IQvFileSystem* fileSystem, HRESULT* result);
  virtual HRESULT CheckMax(uint32_t formatType, QV_STREAM_CONFIG* config);
};

// The move filter of a handle, using the core's recursive lock for every disc operation; a
// negative *result means it could not be made.
std::unique_ptr<IQvMoveFilter> CreateQvMoveFilter(IMoveFilterImplMgr* manager, CCritSec* lock, HRESULT* result);
std::unique_ptr<IQvMoveFilter> CreateQvMoveFilterWith(IMoveFilterImplMgr* manager, CCritSec* lock, HRESULT* result,
                                                      std::unique_ptr<IMoveStageMaker> maker);
