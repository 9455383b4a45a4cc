// stands in for: tuner-server/models/recorder/recMain/recorder_playout.cpp
// The recorder's recorded-stream output: no title can be opened yet, every request answers as
// with the recording volume not mounted.
#include "tuner-server/models/recorder/recMain/recorder_playout.h"

namespace {
constexpr uint32_t kNotMounted = 0x80000002u;
}

uint32_t DRTPF_Model_Recorder_OpenPlayTsOut(uint32_t, uint32_t, rec_play_ts_out_cb_t) { return kNotMounted; }
uint32_t DRTPF_Model_Recorder_SeekPlayTsOut(const uint32_t* position) {
  return position == nullptr ? 0x80000001u : kNotMounted;
}
uint32_t DRTPF_Model_Recorder_StartPlayTsOut() { return kNotMounted; }
uint32_t DRTPF_Model_Recorder_StopPlayTsOut() { return 0; }
uint32_t DRTPF_Model_Recorder_ClosePlayTsOut() { return kNotMounted; }
uint32_t DRTPF_Model_Recorder_GetStatusPlayTsOut(uint32_t* status) {
  if (status == nullptr) return 0x80000001u;
  *status = 0;
  return 0;
}
