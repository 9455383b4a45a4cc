// The recorded-stream output: streams one recorded title from the tuner device's playback
// into the device player's TS output. A stream thread pulls the driver's playback stream into
// the player's free TS buffers on each data request and reports the title's end, once the
// buffers have drained, or a read failure through the end callback. One title at a time.
#pragma once

#include <cstdint>

#include "tuner-server/device/live/transcode_quality.h"

inline constexpr uint32_t kPlayTsOutWrongState = 0x80000002u;
inline constexpr uint32_t kPlayTsOutNoThread = 0x80000004u;
inline constexpr uint32_t kPlayTsOutTitleEnd = 0x80000009u;
inline constexpr uint32_t kPlayTsOutDriverRefused = 0x8000000Au;

// Status record of the status callback: 0 playing, 1 stopped.
struct hdd_play_ts_out_status_t {
  uint32_t status;
  uint8_t zero[20];
};
static_assert(sizeof(hdd_play_ts_out_status_t) == 24, "the status record the recorder reads");

// Intervals of the title without stream data (45 kHz ticks from the title start).
inline constexpr uint32_t kPlayTsOutNoneTsMax = 8;
struct hdd_play_ts_out_none_ts_list_t {
  uint32_t count;
  struct {
    uint32_t start;
    uint32_t end;
  } intervals[kPlayTsOutNoneTsMax];
};

struct hdd_play_ts_out_callbacks_t {
  void (*end)(uint32_t code);
  void (*status)(const hdd_play_ts_out_status_t* status);
  void (*errorChange)(uint32_t flags);
};

void DRTPF_Model_HddPlayTsOut_Initialize();
uint32_t DRTPF_Model_HddPlayTsOut_Finalize();
uint32_t DRTPF_Model_HddPlayTsOut_SetTranscodeSetting(const trascode_setting_t_* setting);
uint32_t DRTPF_Model_HddPlayTsOut_Open(uint32_t unique_id);
uint32_t DRTPF_Model_HddPlayTsOut_Seek(const uint32_t* position45k);
uint32_t DRTPF_Model_HddPlayTsOut_Play(const hdd_play_ts_out_callbacks_t* callbacks);
uint32_t DRTPF_Model_HddPlayTsOut_Stop();
uint32_t DRTPF_Model_HddPlayTsOut_Close();
uint32_t DRTPF_Model_HddPlayTsOut_GetUniqueId(uint32_t* out);
uint32_t DRTPF_Model_HddPlayTsOut_isPlaying();
// Position out 0 (not tracked); the length of the open title in 45 kHz ticks when a length
// out is given (0x8000000A when the driver cannot read the title's record).
uint32_t DRTPF_Model_HddPlayTsOut_GetPlayTime(uint32_t* position45k, uint32_t* length45k);
// The 33-bit PCR while playing (high bit and low 32 bits), else 0x80000002.
uint32_t DRTPF_Model_HddPlayTsOut_GetPCR(uint32_t* high_bit, uint32_t* low32);
// The intervals without stream data: this output keeps none (0 entries), 0.
uint32_t DRTPF_Model_HddPlayTsOut_GetNoneTsList(hdd_play_ts_out_none_ts_list_t* list);
// While playing with a transcoding output format: stops reading and lets the output run dry,
// then waits for the stop; after 10 s the driver's playback is stopped and it returns.
void DRTPF_Model_HddPlayTsOut_FinishAndWait();
// 0 for a state the caller can read (tests): 0 closed, 1 open, 2 playing, 3 end reached.
int32_t DRTPF_Model_HddPlayTsOut_State();
