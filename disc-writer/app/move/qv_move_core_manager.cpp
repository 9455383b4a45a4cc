#include "disc-writer/app/move/qv_move_core_manager.h"

#include <cstring>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {

const QvmcApi& qvmcEngineApi() {
  static const QvmcApi api = {
      QVMC_CreateHandle,       QVMC_DestroyHandle,         QVMC_GetVersion,
      QVMC_GetAvailableDrives, QVMC_GetDriveName,          QVMC_GetDriveInformation,
      QVMC_SetEventSink,       QVMC_SetDVDRTempPath,       QVMC_GetDVDRTempPath,
      QVMC_SetDrivePollingInterval, QVMC_GetDrivePollingInterval, QVMC_SetDiscCloseType,
      QVMC_LoadEjectDisc,      QVMC_CloseDisc,             QVMC_GetAVFormatInformation,
      QVMC_GetExtendedFileEntry, QVMC_GetMediaInformation, QVMC_SelectDrive,
      QVMC_StartMove,          QVMC_MoveStream,            QVMC_PauseMove,
      QVMC_ResumeMove,         QVMC_EndMove,
  };
  return api;
}

namespace {

// How an event's notification carries its parameters.
enum class Carry { None, ErrorParam1, ErrorParam2, ProgressParam1, ProgressParam2, Inserted };

struct EventRow {
  uint32_t event;
  const char* name;
  Carry carry;
};

constexpr EventRow kEvents[] = {
    {QVMC_EVT_TASK_FINISH, "QVMC_EVT_TASK_FINISH_NOTIFICATION", Carry::None},
    {QVMC_EVT_DISC_FULL, "QVMC_EVT_DISC_FULL_NOTIFICATION", Carry::ErrorParam2},
    {QVMC_EVT_START_BURN, "QVMC_EVT_START_BURN_NOTIFICATION", Carry::None},
    {QVMC_EVT_FINALIZED_DISC, "QVMC_EVT_FINALIZED_DISC_NOTIFICATION", Carry::None},
    {QVMC_EVT_PROGRESS_SOURCE_POS, "QVMC_EVT_PROGRESS_SOURCE_POS_NOTIFICATION", Carry::ProgressParam1},
    {QVMC_EVT_TASK_ABNORMAL_CLOSE, "QVMC_EVT_TASK_ABNORMAL_CLOSE_NOTIFICATION", Carry::None},
    {QVMC_EVT_TASK_USER_ABORT, "QVMC_EVT_TASK_USER_ABORT_NOTIFICATION", Carry::None},
    {QVMC_EVT_REACHED_SPLIT_POINT, "QVMC_EVT_REACHED_SPLIT_POINT_NOTIFICATION", Carry::ErrorParam2},
    {QVMC_EVT_FLUSH_INFORMATION, "QVMC_EVT_FLUSH_INFORMATION_NOTIFICATION", Carry::None},
    {QVMC_EVT_ORIGINAL_PLAYITEM_MAX, "QVMC_EVT_ORIGINAL_PLAYITEM_MAX_NOTIFICATION", Carry::ErrorParam2},
    {QVMC_EVT_USER_DEFINED_PLAYITEM_MAX, "QVMC_EVT_USER_DEFINED_PLAYITEM_MAX_NOTIFICATION", Carry::ErrorParam2},
    {QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC, "QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC_NOTIFICATION", Carry::ErrorParam2},
    {QVMC_EVT_TRAY_OPENED, "QVMC_EVT_TRAY_OPENED_NOTIFICATION", Carry::None},
    {QVMC_EVT_TRAY_CLOSED, "QVMC_EVT_TRAY_CLOSED_NOTIFICATION", Carry::None},
    {QVMC_EVT_MEDIUM_INSERTED, "QVMC_EVT_MEDIUM_INSERTED_NOTIFICATION", Carry::Inserted},
    {QVMC_EVT_MEDIUM_EJECTED, "QVMC_EVT_MEDIUM_EJECTED_NOTIFICATION", Carry::None},
    {QVMC_EVT_DRIVE_REMOVED, "QVMC_EVT_DRIVE_REMOVED_NOTIFICATION", Carry::None},
    {QVMC_EVT_MEDIUM_MOUNT_ERROR, "QVMC_EVT_MEDIUM_MOUNT_ERROR_NOTIFICATION", Carry::ErrorParam1},
    {QVMC_EVT_CLOSE_DISC_RESULT, "QVMC_EVT_CLOSE_DISC_RESULT_NOTIFICATION", Carry::ErrorParam1},
    {QVMC_EVT_PROGRESS_PHYSICAL_FORMAT, "QVMC_EVT_PROGRESS_PHYSICAL_FORMAT_NOTIFICATION", Carry::ProgressParam2},
    {QVMC_EVT_PROGRESS_LOGICAL_FORMAT, "QVMC_EVT_PROGRESS_LOGICAL_FORMAT_NOTIFICATION", Carry::ProgressParam2},
    {QVMC_EVT_PROGRESS_BLANK, "QVMC_EVT_PROGRESS_BLANK_NOTIFICATION", Carry::ProgressParam2},
    {QVMC_EVT_PROGRESS_CLOSE, "QVMC_EVT_PROGRESS_CLOSE_NOTIFICATION", Carry::ProgressParam2},
    {QVMC_EVT_PROGRESS_REOPEN, "QVMC_EVT_PROGRESS_REOPEN_NOTIFICATION", Carry::ProgressParam2},
};

const EventRow* findEvent(uint32_t event) {
  for (const EventRow& row : kEvents)
    if (row.event == event) return &row;
  return nullptr;
}

constexpr uint32_t kTextBufferSize = 1024;

// Every run of blanks becomes one blank.
std::string collapseBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  return out;
}

}  // namespace

const char* qvmcEventNotificationName(uint32_t event) {
  const EventRow* row = findEvent(event);
  return row ? row->name : nullptr;
}

QvMoveCoreManager& QvMoveCoreManager::sharedInstance() {
  static QvMoveCoreManager* manager = new QvMoveCoreManager(qvmcEngineApi());
  return *manager;
}

QvMoveCoreManager::QvMoveCoreManager(const QvmcApi& api, quarn::NotificationCenter* center,
                                     quarn::RunLoop* main_loop)
    : api_(api), center_(center), main_loop_(main_loop) {
  updateMediaInfo(true);
}

QvMoveCoreManager::~QvMoveCoreManager() { joinSelection(); }

// Joins outside the lock, so that a handler that asks for another selection is refused
// instead of waiting for itself.
void QvMoveCoreManager::joinSelection() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(threadLock_);
    running = std::move(selectDriveThread_);
  }
  if (running.joinable()) running.join();
}

quarn::NotificationCenter& QvMoveCoreManager::center() {
  return center_ ? *center_ : quarn::NotificationCenter::default_center();
}

quarn::RunLoop& QvMoveCoreManager::mainLoop() { return main_loop_ ? *main_loop_ : quarn::RunLoop::main(); }

QVMC_Err QvMoveCoreManager::start() {
  uint32_t version = 0;
  api_.GetVersion(&version);
  QVMC_Err r = api_.CreateHandle(&handle_, nullptr);
  if (r < 0) return r;
  r = api_.SetEventSink(handle_, &QvMoveCoreManager::EventProc, this);
  if (r >= 0) started_ = true;
  return r;
}

QVMC_Err QvMoveCoreManager::stop() {
  started_ = false;
  joinSelection();
  QVMC_Err r = api_.DestroyHandle(handle_);
  handle_ = nullptr;
  return r;
}

QVMC_Err QvMoveCoreManager::getVersion(uint32_t* version) { return api_.GetVersion(version); }

QVMC_Err QvMoveCoreManager::getAvailableDrives(QVMC_MOVE_FORMAT_TYPE type, uint32_t* count) {
  return api_.GetAvailableDrives(handle_, type, count);
}

QVMC_Err QvMoveCoreManager::getDriveName(QVMC_MOVE_FORMAT_TYPE type, uint32_t drive, std::string* name) {
  std::vector<char> buffer(kTextBufferSize, 0);
  QVMC_Err r = api_.GetDriveName(handle_, type, drive, buffer.data(), kTextBufferSize - 1);
  if (r >= 0 && name) *name = collapseBlanks(std::string(buffer.data()));
  return r;
}

QVMC_Err QvMoveCoreManager::getDriveInformation(QVMC_MOVE_FORMAT_TYPE type, uint32_t drive, QVMC_DRIVE_INFO* info) {
  return api_.GetDriveInformation(handle_, type, drive, info);
}

QVMC_Err QvMoveCoreManager::setDVDRTempPath(const std::string& path) {
  return api_.SetDVDRTempPath(handle_, path.c_str());
}

QVMC_Err QvMoveCoreManager::getDVDRTempPath(std::string* path) {
  std::vector<char> buffer(kTextBufferSize, 0);
  uint32_t length = 0;
  QVMC_Err r = api_.GetDVDRTempPath(handle_, buffer.data(), kTextBufferSize - 1, &length);
  if (r >= 0 && path) *path = std::string(buffer.data());
  return r;
}

QVMC_Err QvMoveCoreManager::setDrivePollingInterval(uint32_t milliseconds) {
  return api_.SetDrivePollingInterval(handle_, milliseconds);
}

QVMC_Err QvMoveCoreManager::getDrivePollingInterval(int32_t* milliseconds) {
  return api_.GetDrivePollingInterval(handle_, milliseconds);
}

QVMC_Err QvMoveCoreManager::loadDisc() { return api_.LoadEjectDisc(handle_, 0); }
QVMC_Err QvMoveCoreManager::ejectDisc() { return api_.LoadEjectDisc(handle_, 1); }
QVMC_Err QvMoveCoreManager::closeDisc() { return api_.CloseDisc(handle_); }

QVMC_Err QvMoveCoreManager::getExtendedFileEntry(const std::string& path, int32_t* extended) {
  return api_.GetExtendedFileEntry(handle_, path.c_str(), extended);
}

QVMC_Err QvMoveCoreManager::startMove(int32_t formatFlag, const QVMC_STREAM_CONFIG* config,
                                      QVMC_MOVE_FORMAT_TYPE type) {
  api_.SetDiscCloseType(handle_, 2);
  return api_.StartMove(handle_, formatFlag, config, type, &moveHandle_);
}

QVMC_Err QvMoveCoreManager::moveStream(const void* data, uint32_t size, QVMC_EVENT* event, int64_t* param1,
                                       int64_t* param2) {
  return api_.MoveStream(moveHandle_, data, size, event, param1, param2);
}

QVMC_Err QvMoveCoreManager::endMove(int32_t flag) { return api_.EndMove(moveHandle_, flag); }
QVMC_Err QvMoveCoreManager::pauseMove(int32_t flag) { return api_.PauseMove(moveHandle_, flag); }
QVMC_Err QvMoveCoreManager::resumeMove(int32_t formatFlag) { return api_.ResumeMove(moveHandle_, formatFlag); }

QVMC_Err QvMoveCoreManager::getAVFormatInformation(QVMC_AVFORMAT_INFO* info) {
  std::lock_guard<std::mutex> lock(mediaInfoLock_);
  if (info) *info = avFormatInfo_;
  return QVMC_S_OK;
}

QVMC_Err QvMoveCoreManager::getMediaInformation(QVMC_MEDIA_INFO* info) {
  std::lock_guard<std::mutex> lock(mediaInfoLock_);
  if (info) *info = mediaInfo_;
  return mediaInfoCode_;
}

void QvMoveCoreManager::clearCacheLocked() {
  mediaInfo_ = {};
  mediaInfoCode_ = QVMC_E_FAIL;
  avFormatInfo_ = {};
  avFormatInfo_.avFormatType = 0xFFFF;
}

void QvMoveCoreManager::updateMediaInfo(bool clear) {
  std::lock_guard<std::mutex> lock(mediaInfoLock_);
  if (clear) {
    clearCacheLocked();
    return;
  }
  mediaInfoCode_ = api_.GetMediaInformation(handle_, &mediaInfo_);
  if (mediaInfoCode_ < 0) mediaInfo_ = {};
  if (api_.GetAVFormatInformation(handle_, &avFormatInfo_) != 0) {
    avFormatInfo_ = {};
    avFormatInfo_.avFormatType = 0xFFFF;
  }
}

QVMC_Err QvMoveCoreManager::selectDrive(QVMC_MOVE_FORMAT_TYPE type, int32_t drive, QVMC_SELECT_RESULT_TYPE* result) {
  QVMC_SELECT_RESULT_TYPE value = 0;
  QVMC_Err r;
  if (drive >= 0) {
    center().post(kSelectDriveWillStartNotification, this);
    r = api_.SelectDrive(handle_, type, static_cast<uint32_t>(drive), 0, &value);
    center().post(kSelectDriveDidEndNotification, this);
  } else {
    r = api_.SelectDrive(handle_, type, static_cast<uint32_t>(drive), 0, &value);
  }
  if (r < 0) {
    selectDriveFormat_ = 0;
    selectDriveNumber_ = -1;
  } else {
    updateMediaInfo(drive < 0);
  }
  if (result) *result = value;
  return r;
}

QVMC_Err QvMoveCoreManager::selectDrive(QVMC_MOVE_FORMAT_TYPE type, int32_t drive, SelectDriveFinished handler) {
  std::lock_guard<std::mutex> lock(threadLock_);
  if (selecting_.load()) return QVMC_E_FAIL;
  if (selectDriveThread_.joinable()) {
    // A handler asking for another selection on its own thread is refused, as while it ran.
    if (selectDriveThread_.get_id() == std::this_thread::get_id()) return QVMC_E_FAIL;
    // The selection before has ended and handed out its answer; at most its handler returns.
    selectDriveThread_.join();
  }
  selectDriveFormat_ = static_cast<int32_t>(type);
  selectDriveNumber_ = drive;
  selecting_ = true;
  // The thread keeps its own copy of the handler, so a failed selection is reported too. The
  // selection counts as ended before its answer goes out: a caller that reads the answer (on
  // another thread) and asks for the next selection at once must not be refused because this
  // thread has not yet come back from the handler.
  selectDriveThread_ = std::thread([this, handler = std::move(handler)] {
    QVMC_SELECT_RESULT_TYPE result = 0;
    QVMC_Err r = selectDrive(static_cast<QVMC_MOVE_FORMAT_TYPE>(selectDriveFormat_.load()),
                             selectDriveNumber_.load(), &result);
    selecting_ = false;
    if (handler) handler(r, result);
  });
  return QVMC_S_OK;
}

void QvMoveCoreManager::EventProc(uint32_t event, int64_t param1, int64_t param2, void* user) {
  static_cast<QvMoveCoreManager*>(user)->eventProc(event, param1, param2);
}

void QvMoveCoreManager::eventProc(uint32_t event, int64_t param1, int64_t param2) {
  quarn::Dictionary info{{"EVT", quarn::Value(int64_t{event})}, {"PARAM1", param1}, {"PARAM2", param2}};
  if (event == QVMC_EVT_MEDIUM_INSERTED) {
    QVMC_SELECT_RESULT_TYPE result = 0;
    QVMC_Err r = selectDrive(static_cast<QVMC_MOVE_FORMAT_TYPE>(selectDriveFormat_.load()),
                             selectDriveNumber_.load(), &result);
    info["PARAM1"] = int64_t{r};
    info["PARAM2"] = int64_t{result};
  } else if (event == QVMC_EVT_MEDIUM_EJECTED) {
    updateMediaInfo(true);
  }
  mainLoop().post([this, info = std::move(info)] { eventProcMain(info); });
}

void QvMoveCoreManager::eventProcMain(const quarn::Dictionary& info) {
  const uint32_t event = static_cast<uint32_t>(info.at("EVT").to_integer());
  const EventRow* row = findEvent(event);
  if (!row) return;
  const quarn::Value p1 = info.at("PARAM1"), p2 = info.at("PARAM2");
  quarn::Value user_info;
  switch (row->carry) {
    case Carry::None: break;
    case Carry::ErrorParam1: user_info = quarn::Dictionary{{"ERROR", p1}}; break;
    case Carry::ErrorParam2: user_info = quarn::Dictionary{{"ERROR", p2}}; break;
    case Carry::ProgressParam1: user_info = quarn::Dictionary{{"PROGRESS", p1}}; break;
    case Carry::ProgressParam2: user_info = quarn::Dictionary{{"PROGRESS", p2}}; break;
    case Carry::Inserted: user_info = quarn::Dictionary{{"ERROR", p1}, {"RESULT", p2}}; break;
  }
  center().post(row->name, this, std::move(user_info));
}

}  // namespace tolva
