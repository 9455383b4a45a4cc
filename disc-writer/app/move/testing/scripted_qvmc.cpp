/*
 * Stands in for the move engine with a table of plain functions that all work on one static State.
 * A test calls reset, sets answer codes and hooks in state(), hands api() to the code under test
 * and then reads back the recorded arguments and the call log. Engine events are sent by fire
 * through the sink that SetEventSink stored. A held drive selection is a handshake of two flags:
 * SelectDrive sets gEntered and waits for gReleased, while the test waits for the first and sets
 * the second.
 */
#include "disc-writer/app/move/testing/scripted_qvmc.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tolva {

namespace {

std::mutex gLock;  // over the state's counters touched from the engine's threads
// One condition variable serves both flags, so wake-ups use notify_all and each waiter tests its
// own flag.
std::condition_variable gChanged;
// Both flags stay set until reset. A second held selection in the same test would therefore pass
// straight through, and waiting for its entry would return at once.
bool gEntered = false;
bool gReleased = false;

// The state is built on first use and reset assigns into the same object, so references from
// state() stay valid across tests.
ScriptedQvmc::State& S() {
  static ScriptedQvmc::State state;
  return state;
}

// A made-up non-null value that serves only as a token; the functions here never dereference it.
QVMC_HANDLE fakeHandle() { return reinterpret_cast<QVMC_HANDLE>(uintptr_t{0x1000}); }

QVMC_Err CreateHandle(QVMC_HANDLE* h, const void*) {
  // Negative codes are failures and leave the caller's handle untouched.
  if (S().createCode >= 0) *h = fakeHandle();
  return S().createCode;
}
QVMC_Err DestroyHandle(QVMC_HANDLE) {
  std::lock_guard<std::mutex> lock(gLock);
  ++S().destroyed;
  return QVMC_S_OK;
}
QVMC_Err GetVersion(uint32_t* v) {
  *v = QVMC_VERSION;
  return QVMC_S_OK;
}
QVMC_Err GetAvailableDrives(QVMC_HANDLE, QVMC_MOVE_FORMAT_TYPE, uint32_t* count) {
  // The hook is copied under the lock but runs after it is released, so it may itself call
  // functions that take gLock, such as fire. It also runs for calls that fail.
  std::function<void()> hook;
  QVMC_Err r;
  {
    std::lock_guard<std::mutex> lock(gLock);
    ++S().drivesCalls;
    hook = S().onGetDrives;
    // The counter has already been raised: with drivesFailures at 2, calls 1 and 2 fail and call 3
    // answers drivesCode.
    r = S().drivesCalls <= S().drivesFailures ? QVMC_E_FAIL : S().drivesCode;
    if (r >= 0) *count = S().driveCount;
  }
  if (hook) hook();
  return r;
}
QVMC_Err GetDriveName(QVMC_HANDLE, QVMC_MOVE_FORMAT_TYPE, uint32_t index, char* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(gLock);
  S().lastBufferSize = size;
  if (S().driveNameCode < 0) return S().driveNameCode;
  // Index 0 gives the bare name and later ones add their number: "Drive", "Drive 1", "Drive 2".
  std::string name = S().driveName + (index ? " " + std::to_string(index) : "");
  std::strncpy(buffer, name.c_str(), size);
  return QVMC_S_OK;
}
QVMC_Err GetDriveInformation(QVMC_HANDLE, QVMC_MOVE_FORMAT_TYPE type, uint32_t index, QVMC_DRIVE_INFO* info) {
  if (S().driveInfo) return S().driveInfo(type, index, info);
  info->capability[0] = info->capability[1] = 1;
  return QVMC_S_OK;
}
QVMC_Err SetEventSink(QVMC_HANDLE, QVMC_EVENT_CALLBACK cb, void* user) {
  // A scripted failure returns before storing anything, so a sink registered earlier stays in
  // place.
  if (S().sinkCode < 0) return S().sinkCode;
  std::lock_guard<std::mutex> lock(gLock);
  S().sink = cb;
  S().sinkUser = user;
  return QVMC_S_OK;
}
QVMC_Err SetDVDRTempPath(QVMC_HANDLE, const char* path) {
  S().tempPath = path;
  return QVMC_S_OK;
}
QVMC_Err GetDVDRTempPath(QVMC_HANDLE, char* buffer, uint32_t size, uint32_t* length) {
  std::strncpy(buffer, S().tempPath.c_str(), size);
  *length = static_cast<uint32_t>(S().tempPath.size());
  return QVMC_S_OK;
}
QVMC_Err SetDrivePollingInterval(QVMC_HANDLE, uint32_t) { return QVMC_S_OK; }
QVMC_Err GetDrivePollingInterval(QVMC_HANDLE, int32_t* ms) {
  *ms = 1000;
  return QVMC_S_OK;
}
QVMC_Err SetDiscCloseType(QVMC_HANDLE, int32_t type) {
  S().closeType = type;
  return QVMC_S_OK;
}
// gLock is not recursive, so a function must not hold it when it calls this.
void logCall(const std::string& call) {
  std::lock_guard<std::mutex> lock(gLock);
  S().calls.push_back(call);
}
QVMC_Err LoadEjectDisc(QVMC_HANDLE, int32_t eject) {
  S().lastEject = eject;
  // Only a nonzero argument is logged; a load shows up in lastEject alone.
  if (eject) logCall("eject");
  return QVMC_S_OK;
}
QVMC_Err CloseDisc(QVMC_HANDLE) {
  logCall("closeDisc");
  // The hook runs with gLock free, so it can fire the close result before this call returns.
  if (S().closeCode == QVMC_S_OK && S().onCloseDisc) S().onCloseDisc();
  return S().closeCode;
}
QVMC_Err GetAVFormatInformation(QVMC_HANDLE, QVMC_AVFORMAT_INFO* info) {
  std::lock_guard<std::mutex> lock(gLock);
  *info = S().av;
  return S().avCode;
}
QVMC_Err GetExtendedFileEntry(QVMC_HANDLE, const char*, int32_t* extended) {
  *extended = 0;
  return QVMC_S_OK;
}
QVMC_Err GetMediaInformation(QVMC_HANDLE, QVMC_MEDIA_INFO* info) {
  std::lock_guard<std::mutex> lock(gLock);
  *info = S().media;
  return S().mediaCode;
}
QVMC_Err SelectDrive(QVMC_HANDLE, QVMC_MOVE_FORMAT_TYPE type, uint32_t index, uint32_t,
                     QVMC_SELECT_RESULT_TYPE* result) {
  // The wait below needs a unique_lock, because it gives gLock up while blocked. Other engine
  // calls and releaseSelection can then proceed.
  std::unique_lock<std::mutex> lock(gLock);
  ++S().selectCalls;
  S().lastType = type;
  S().lastDrive = index;
  if (S().holdSelection) {
    gEntered = true;
    gChanged.notify_all();
    gChanged.wait(lock, [] { return gReleased; });
  }
  *result = S().selectResult;
  return S().selectCode;
}
_QVMC_MoveHandle_tag* theMove() { return reinterpret_cast<_QVMC_MoveHandle_tag*>(uintptr_t{0x2000}); }
QVMC_Err StartMove(QVMC_HANDLE, int32_t flag, const QVMC_STREAM_CONFIG* config, QVMC_MOVE_FORMAT_TYPE,
                   _QVMC_MoveHandle_tag** move) {
  // The pointer is useful only for identity, as the caller's config may be gone later. The copy in
  // startedConfig is what a test can still read; a null config leaves the previous copy.
  S().lastConfig = config;
  if (config) S().startedConfig = *config;
  *move = theMove();
  logCall("startMove " + std::to_string(flag));
  return S().startMoveCode;
}
QVMC_Err MoveStream(_QVMC_MoveHandle_tag* move, const void*, uint32_t size, QVMC_EVENT* event, int64_t* p1,
                    int64_t* p2) {
  S().lastMove = move;
  logCall("moveStream " + std::to_string(size));
  // Every call counts in full, whatever the hook answers. Without a hook, the event and both
  // parameters stay unwritten and the answer is QVMC_S_SUSPENDED.
  S().streamedBytes += size;
  if (S().moveStream) return S().moveStream(size, event, p1, p2);
  return QVMC_S_SUSPENDED;
}
QVMC_Err PauseMove(_QVMC_MoveHandle_tag* move, int32_t flag) {
  S().lastMove = move;
  S().lastFlag = flag;
  logCall("pauseMove");
  return S().pauseCode;
}
QVMC_Err ResumeMove(_QVMC_MoveHandle_tag* move, int32_t flag) {
  S().lastMove = move;
  S().lastFlag = flag;
  // The resume flag is part of the log entry, while pauseMove and endMove leave theirs only in
  // lastFlag.
  logCall("resumeMove " + std::to_string(flag));
  return S().resumeCode;
}
QVMC_Err EndMove(_QVMC_MoveHandle_tag* move, int32_t flag) {
  S().lastMove = move;
  S().lastFlag = flag;
  logCall("endMove");
  return S().endCode;
}

}  // namespace

const QvmcApi& ScriptedQvmc::api() {
  // The entries are matched by position, so their order must follow the members of QvmcApi.
  static const QvmcApi table = {
      CreateHandle,       DestroyHandle,         GetVersion,
      GetAvailableDrives, GetDriveName,          GetDriveInformation,
      SetEventSink,       SetDVDRTempPath,       GetDVDRTempPath,
      SetDrivePollingInterval, GetDrivePollingInterval, SetDiscCloseType,
      LoadEjectDisc,      CloseDisc,             GetAVFormatInformation,
      GetExtendedFileEntry, GetMediaInformation, SelectDrive,
      StartMove,          MoveStream,            PauseMove,
      ResumeMove,         EndMove,
  };
  return table;
}

void ScriptedQvmc::reset() {
  std::lock_guard<std::mutex> lock(gLock);
  S() = State{};
  gEntered = false;
  gReleased = false;
  gChanged.notify_all();
}

ScriptedQvmc::State& ScriptedQvmc::state() { return S(); }

std::vector<std::string> ScriptedQvmc::calls() {
  std::lock_guard<std::mutex> lock(gLock);
  return S().calls;
}
_QVMC_MoveHandle_tag* ScriptedQvmc::moveHandle() { return theMove(); }

void ScriptedQvmc::waitForSelectionEntered() {
  // The flag is tested before sleeping, so a selection that entered earlier is not missed.
  std::unique_lock<std::mutex> lock(gLock);
  gChanged.wait(lock, [] { return gEntered; });
}

void ScriptedQvmc::releaseSelection() {
  std::lock_guard<std::mutex> lock(gLock);
  gReleased = true;
  gChanged.notify_all();
}

void ScriptedQvmc::fire(uint32_t event, int64_t param1, int64_t param2) {
  // The sink and its user pointer are copied together under the lock, then called without it, so
  // the sink may call back into the engine. With no sink registered, the event is dropped.
  QVMC_EVENT_CALLBACK sink;
  void* user;
  {
    std::lock_guard<std::mutex> lock(gLock);
    sink = S().sink;
    user = S().sinkUser;
  }
  if (sink) sink(event, param1, param2, user);
}

}  // namespace tolva
