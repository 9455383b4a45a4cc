// The channel scanner model (module 0x02): builds and maintains the channel lists of
// channel_lists.h. It tunes frequency after frequency through the tuner manager, collects the
// NIT and SDT of each transport stream through the demux and the section store, and on
// completion removes duplicate streams, assigns terrestrial branch numbers, writes and saves
// the lists and has the live player rebuild its key lists. While idle it refines the watched
// wave's lists from the NIT, SDT and BIT sections the demux delivers anyway.
//
// One task ("DtvScanner", queue "DtvScanner") runs the state machine from DtvScanner_Spawn
// until DtvScanner_Stop, which must come before the runtime is reset; DtvScanner_SendEvent
// only copies events into the queue.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kDtvScannerQueueSlots = 20;
inline constexpr const char* kDtvScannerQueueName = "DtvScanner";
inline constexpr int32_t kDtvScannerReceiveMs = 5000;
// A BS/CS frequency whose SDTs of other streams do not all arrive ends after this long.
inline constexpr uint32_t kDtvScannerWatchdogMs = 50000;

// Results of the scanner's replies and of M_NOTIFY_DTV_SCAN_COMPLETED.
enum dtv_scan_result_t : uint32_t {
    c_noErr = 0,
    c_cancel = 1,
    c_stopPlayingErr = 2,
    c_stopTunerErr = 4,
    c_stopFilterErr = 5,
    c_branchNumOverErr = 6,
    c_stateErr = 7,
    c_argsErr = 8,
};

enum dtv_scan_state_t : uint32_t {
    DTVSCAN_IDLE = 0,
    DTVSCAN_WAIT_REPLY_STOP_PLAYING = 1,
    DTVSCAN_WAIT_REPLY_TUNER_START = 2,
    DTVSCAN_WAIT_NOTIFY_UPDATE_SECTION = 3,
    DTVSCAN_WAIT_REPLY_TUNER_STOP = 4,
    DTVSCAN_STOP_SCANNING = 5,
    DTVSCAN_WAIT_REPLY_SELECT_INPUT_SOURCE = 6,
};

// Preference items read by the scanner.
inline constexpr uint32_t kPrefAutoChannelSwitcher = 2565;       // 1 byte, 1 = allowed
inline constexpr uint32_t kPrefFrequencyListUpdateTime = 132;    // 4 bytes, runtime seconds
inline constexpr uint32_t kPrefCanClearAutoScanOn = 129;         // 1 byte

uint32_t DtvScanner_Initialize();
uint32_t DtvScanner_Spawn();
uint32_t DtvScanner_Finalize();
uint32_t DtvScanner_Clear();
// A start or re-scan request with a mode above 3 is answered c_argsErr here (0x80000001);
// every other event is copied into the queue (0).
uint32_t DtvScanner_SendEvent(const _event_t* event);
// 1 while a scan runs, else 0; result 0.
uint32_t DtvScanner_GetStatus(int32_t* status);
// Ends the task and waits for it.
void DtvScanner_Stop();

// The live player's key lists, rebuilt after a scan. The live player installs them; until
// then nothing is rebuilt.
struct dtv_scanner_player_hooks_t {
    void (*set_remocon)();
    void (*init_bscs_remocon_list)(uint8_t wave);
    uint32_t (*set_up_down_channel_list)(uint8_t wave);
};
void DtvScanner_SetPlayerHooks(const dtv_scanner_player_hooks_t& hooks);

// ---- For tests --------------------------------------------------------------------------
uint32_t dtv_scanner_state();
// Runs one event through the state machine as the task does (the task must not run).
void dtv_scanner_handle_event(const _event_t& event);
