// The one object through which the disc writer's windows and move driver use the move engine's
// C interface. It owns the engine handle and the handle of the running move, turns engine
// events into local notifications posted on the main run loop, keeps a cached copy of the
// current medium's information and runs drive selection on a thread of its own. Every other
// operation forwards to the QVMC_ function of the same meaning and returns its code unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "disc-writer/move/engine/qvmc.h"
#include "platform/foundation/value.h"

namespace quarn {
class NotificationCenter;
class RunLoop;
}  // namespace quarn

namespace tolva {

// The engine functions the manager calls; tests hand it a scripted table.
struct QvmcApi {
  decltype(&QVMC_CreateHandle) CreateHandle;
  decltype(&QVMC_DestroyHandle) DestroyHandle;
  decltype(&QVMC_GetVersion) GetVersion;
  decltype(&QVMC_GetAvailableDrives) GetAvailableDrives;
  decltype(&QVMC_GetDriveName) GetDriveName;
  decltype(&QVMC_GetDriveInformation) GetDriveInformation;
  decltype(&QVMC_SetEventSink) SetEventSink;
  decltype(&QVMC_SetDVDRTempPath) SetDVDRTempPath;
  decltype(&QVMC_GetDVDRTempPath) GetDVDRTempPath;
  decltype(&QVMC_SetDrivePollingInterval) SetDrivePollingInterval;
  decltype(&QVMC_GetDrivePollingInterval) GetDrivePollingInterval;
  decltype(&QVMC_SetDiscCloseType) SetDiscCloseType;
  decltype(&QVMC_LoadEjectDisc) LoadEjectDisc;
  decltype(&QVMC_CloseDisc) CloseDisc;
  decltype(&QVMC_GetAVFormatInformation) GetAVFormatInformation;
  decltype(&QVMC_GetExtendedFileEntry) GetExtendedFileEntry;
  decltype(&QVMC_GetMediaInformation) GetMediaInformation;
  decltype(&QVMC_SelectDrive) SelectDrive;
  decltype(&QVMC_StartMove) StartMove;
  decltype(&QVMC_MoveStream) MoveStream;
  decltype(&QVMC_PauseMove) PauseMove;
  decltype(&QVMC_ResumeMove) ResumeMove;
  decltype(&QVMC_EndMove) EndMove;
};

// The engine's own functions.
const QvmcApi& qvmcEngineApi();

// Local notifications of the manager (object: the manager).
inline constexpr const char* kSelectDriveWillStartNotification = "SelectDriveWillStartNotification";
inline constexpr const char* kSelectDriveDidEndNotification = "SelectDriveDidEndNotification";

// The notification name of an engine event, or null for an event the manager does not post.
const char* qvmcEventNotificationName(uint32_t event);

class QvMoveCoreManager {
 public:
  // Told on the selection thread when an asynchronous selection ends (code, result value).
  using SelectDriveFinished = std::function<void(QVMC_Err code, QVMC_SELECT_RESULT_TYPE result)>;

  // The process's manager over the engine; made on first use, never destroyed.
  static QvMoveCoreManager& sharedInstance();

  // A manager over `api`, posting into `center` on `main_loop` (null: the process's default
  // centre and main loop, looked up at each use).
  explicit QvMoveCoreManager(const QvmcApi& api, quarn::NotificationCenter* center = nullptr,
                             quarn::RunLoop* main_loop = nullptr);
  ~QvMoveCoreManager();
  QvMoveCoreManager(const QvMoveCoreManager&) = delete;
  QvMoveCoreManager& operator=(const QvMoveCoreManager&) = delete;

  QVMC_Err start();
  bool started() const { return started_.load(); }
  QVMC_Err stop();

  QVMC_Err getVersion(uint32_t* version);
  QVMC_Err getAvailableDrives(QVMC_MOVE_FORMAT_TYPE type, uint32_t* count);
  QVMC_Err getDriveName(QVMC_MOVE_FORMAT_TYPE type, uint32_t drive, std::string* name);
  QVMC_Err getDriveInformation(QVMC_MOVE_FORMAT_TYPE type, uint32_t drive, QVMC_DRIVE_INFO* info);
  QVMC_Err setDVDRTempPath(const std::string& path);
  QVMC_Err getDVDRTempPath(std::string* path);
  QVMC_Err setDrivePollingInterval(uint32_t milliseconds);
  QVMC_Err getDrivePollingInterval(int32_t* milliseconds);
  QVMC_Err loadDisc();
  QVMC_Err ejectDisc();
  QVMC_Err closeDisc();
  QVMC_Err getExtendedFileEntry(const std::string& path, int32_t* extended);
  QVMC_Err startMove(int32_t formatFlag, const QVMC_STREAM_CONFIG* config, QVMC_MOVE_FORMAT_TYPE type);
  QVMC_Err moveStream(const void* data, uint32_t size, QVMC_EVENT* event, int64_t* param1, int64_t* param2);
  QVMC_Err endMove(int32_t flag);
  QVMC_Err pauseMove(int32_t flag);
  QVMC_Err resumeMove(int32_t formatFlag);

  // The cached records: the AV-format record (always 0), the media record with the code of
  // its last refresh.
  QVMC_Err getAVFormatInformation(QVMC_AVFORMAT_INFO* info);
  QVMC_Err getMediaInformation(QVMC_MEDIA_INFO* info);
  void updateMediaInfo(bool clear);

  // Synchronous selection (a negative drive deselects).
  QVMC_Err selectDrive(QVMC_MOVE_FORMAT_TYPE type, int32_t drive, QVMC_SELECT_RESULT_TYPE* result);
  // Asynchronous selection on the selection thread; QVMC_E_FAIL while one runs.
  QVMC_Err selectDrive(QVMC_MOVE_FORMAT_TYPE type, int32_t drive, SelectDriveFinished handler);

  // An engine event (the event thread): re-selects on 103, clears the cache on 104, then
  // posts its notification on the main loop without waiting.
  void eventProc(uint32_t event, int64_t param1, int64_t param2);

 private:
  static void EventProc(uint32_t event, int64_t param1, int64_t param2, void* user);
  void eventProcMain(const quarn::Dictionary& info);
  void clearCacheLocked();
  void joinSelection();
  quarn::NotificationCenter& center();
  quarn::RunLoop& mainLoop();

  const QvmcApi& api_;
  quarn::NotificationCenter* center_;
  quarn::RunLoop* main_loop_;
  QVMC_HANDLE handle_ = nullptr;
  _QVMC_MoveHandle_tag* moveHandle_ = nullptr;
  std::atomic<bool> started_{false};
  std::mutex mediaInfoLock_;
  QVMC_AVFORMAT_INFO avFormatInfo_{};
  QVMC_MEDIA_INFO mediaInfo_{};
  QVMC_Err mediaInfoCode_ = QVMC_E_FAIL;
  std::mutex threadLock_;  // over the selection thread's handle
  std::thread selectDriveThread_;
  std::atomic<bool> selecting_{false};
  std::atomic<int32_t> selectDriveFormat_{0};
  std::atomic<int32_t> selectDriveNumber_{-1};
};

}  // namespace tolva
