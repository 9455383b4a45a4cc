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
// 0 for a state the caller can read (tests): 0 closed, 1 open, 2 playing, 3 end reached.
int32_t DRTPF_Model_HddPlayTsOut_State();
