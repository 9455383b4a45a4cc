// A scripted move engine for the application's tests: a QvmcApi table whose functions answer
// from one resettable state, record their arguments, can hold a drive selection until the
// test lets it go, and fire engine events through the registered sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc-writer/app/move/qv_move_core_manager.h"

namespace tolva {

class ScriptedQvmc {
 public:
  struct State {
    QVMC_Err createCode = QVMC_S_OK;
    QVMC_Err sinkCode = QVMC_S_OK;
    QVMC_EVENT_CALLBACK sink = nullptr;
    void* sinkUser = nullptr;
    int destroyed = 0;

    // Drives: the count answer (codes per call, then `drivesCode`), names and capabilities.
    QVMC_Err drivesCode = QVMC_S_OK;
    uint32_t driveCount = 0;
    int drivesFailures = 0;  // the first this many calls fail with QVMC_E_FAIL
    int drivesCalls = 0;
    std::function<void()> onGetDrives;  // runs inside each count call
    std::string driveName = "Drive";
    QVMC_Err driveNameCode = QVMC_S_OK;
    uint32_t lastBufferSize = 0;
    std::function<QVMC_Err(uint32_t type, uint32_t index, QVMC_DRIVE_INFO*)> driveInfo;

    // Selection.
    QVMC_Err selectCode = QVMC_S_OK;
    QVMC_SELECT_RESULT_TYPE selectResult = -1;
    bool holdSelection = false;
    int selectCalls = 0;
    uint32_t lastType = 0;
    uint32_t lastDrive = 0;

    // Medium.
    QVMC_MEDIA_INFO media{};
    QVMC_Err mediaCode = QVMC_S_OK;
    QVMC_AVFORMAT_INFO av{};
    QVMC_Err avCode = QVMC_S_OK;

    // Moves and the rest.
    QVMC_Err startMoveCode = QVMC_S_OK;
    const QVMC_STREAM_CONFIG* lastConfig = nullptr;
    int32_t closeType = 0;
    _QVMC_MoveHandle_tag* lastMove = nullptr;
    int32_t lastFlag = 0;
    int32_t lastEject = -1;
    std::string tempPath;

    // The move job's calls: each answers with its code (or the hook's answer) and is logged
    // ("startMove 1", "moveStream 1925120", "pauseMove", "resumeMove 0", "endMove", "closeDisc",
    // "eject").
    std::function<QVMC_Err(uint32_t size, QVMC_EVENT* event, int64_t* param1, int64_t* param2)> moveStream;
    QVMC_Err pauseCode = QVMC_S_OK;
    QVMC_Err resumeCode = QVMC_E_FAIL;
    QVMC_Err endCode = QVMC_S_OK;
    QVMC_Err closeCode = QVMC_S_OK;
    std::function<void()> onCloseDisc;  // runs inside a successful close (fire the result here)
    std::vector<std::string> calls;
    QVMC_STREAM_CONFIG startedConfig{};
    uint64_t streamedBytes = 0;
  };

  // The calls logged so far (a copy, under the state's lock).
  static std::vector<std::string> calls();

  static const QvmcApi& api();
  // Clears the state (and lets a held selection go).
  static void reset();
  // The state; the tests change it only while no engine call runs.
  static State& state();
  static _QVMC_MoveHandle_tag* moveHandle();

  // Blocks until a held selection has entered the engine; then lets it return.
  static void waitForSelectionEntered();
  static void releaseSelection();

  // Calls the registered sink as the engine's event thread would.
  static void fire(uint32_t event, int64_t param1, int64_t param2);
};

}  // namespace tolva
