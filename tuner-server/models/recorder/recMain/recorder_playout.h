// The recorder model's recorded-stream output: open, seek, start, stop and a delayed close of
// a title played out through the TS output, its status, reason and moving flag.
#pragma once

#include <cstdint>

#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"

// Output status: 0 stopped, 1 open, 2 playing, 3 paused; 10 title end, 11 error.
inline constexpr uint32_t kRecPlayStatusEnd = 10;
inline constexpr uint32_t kRecPlayStatusError = 11;
inline constexpr uint32_t kRecPlayCloseDelayMs = 5000;

using rec_play_ts_out_cb_t = void (*)();

uint32_t DRTPF_Model_Recorder_OpenPlayTsOut(uint32_t uid, uint32_t moving, rec_play_ts_out_cb_t cb);
// Start position in 45 kHz ticks.
uint32_t DRTPF_Model_Recorder_SeekPlayTsOut(const uint32_t* position);
uint32_t DRTPF_Model_Recorder_StartPlayTsOut();
uint32_t DRTPF_Model_Recorder_StopPlayTsOut();
uint32_t DRTPF_Model_Recorder_ClosePlayTsOut();
// 1 while a title is open for output and no close of it is pending: a client streams it.
uint32_t DRTPF_Model_Recorder_IsPlayingTsOut();
uint32_t DRTPF_Model_Recorder_GetStatusPlayTsOut(uint32_t* status);
// Why the stream has no data: 0 data, 1 no signal, 2 broadcast suspended, 6 still picture,
// 7 data lost.
uint32_t DRTPF_Model_Recorder_GetReasonPlayTsOut(uint32_t* reason);
uint32_t DRTPF_Model_Recorder_IsMovingPlayTsOut();
// The output's play time (position 0, not tracked; the open title's length when asked for);
// null position → 0x80000001.
uint32_t DRTPF_Model_Recorder_GetPlaytimePlayTsOut(uint32_t* position, uint32_t* length);
// The output's intervals without stream data; their count, or -1 when no title is open.
int32_t DRTPF_Model_Recorder_GetNoneTsListPlayTsOut(hdd_play_ts_out_none_ts_list_t* list);
// Not supported on this host: 0x80000001 for a null record, else 0x80000002.
uint32_t DRTPF_Model_Recorder_GetLatestTitleInfo(rec_event_t* out);
// The record of the title open for output; null → 0x80000001, none open → 0x80000002.
uint32_t DRTPF_Model_Recorder_GetPlayingTitleInfo(rec_event_t* out);
