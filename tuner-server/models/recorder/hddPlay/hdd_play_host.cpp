// The playback engine's device table bound to this host's device layer.
#include <atomic>

#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/recorder/hddPlay/hdd_play_device.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// The table carries handles as void pointers so that the engine needs no device types. These two
// casts undo that, and are valid only for handles that the table's own av_handle and filter_handle
// entries returned.
pd_av_handle_t* unit(void* u) { return static_cast<pd_av_handle_t*>(u); }
pd_filter_handle_t* filter(void* f) { return static_cast<pd_filter_handle_t*>(f); }

// A filter without a ring reports zero bytes. Its offset is then not converted and null is
// returned, which the engine takes as "no ring". The size is written in both cases, so it is 0
// together with the null.
uint8_t* host_filter_buffer(uint8_t id, uint32_t* size) {
  uint64_t offset = 0, bytes = 0;
  DRTPF_PD_Filter_GetFilterBufferAddr(id, &offset, &bytes);
  if (size) *size = static_cast<uint32_t>(bytes);
  return bytes ? DRTPF_PD_Filter_ConvertAddress(offset) : nullptr;
}

// Every result but PD_AV_OK becomes kHddPlayWaitTimeout, so the engine has two outcomes to tell
// apart: a notification or none. The source is written in both cases and is null when the device
// layer set no handle.
int32_t host_notification(void** source, uint8_t* kind, uint64_t* value, uint32_t timeout_ms) {
  pd_av_handle_t* h = nullptr;
  const int32_t r = DRTPF_PD_Av_GetNotification(&h, kind, value, timeout_ms);
  if (source) *source = h;
  return r == PD_AV_OK ? 0 : kHddPlayWaitTimeout;
}

// The pair starts at zero, so a failed call does not hand out stack contents. The result still has
// to be checked, because 0 is also a possible PTS.
int32_t host_pts_stc(void* u, uint32_t* pts, uint32_t* stc) {
  uint64_t out[2] = {};
  const int32_t r = DRTPF_PD_Av_GetPtsStc(unit(u), out);
  if (pts) *pts = static_cast<uint32_t>(out[0]);
  if (stc) *stc = static_cast<uint32_t>(out[1]);
  return r;
}

// The initialisers are positional: their order must be that of the members of hdd_play_device_t.
// Several neighbours have the same signature, so two swapped entries would still compile. The
// lambdas cast the handles and fit the argument lists: starting a unit adds a third argument of 0,
// and sending drops the end-of-stream word.
const hdd_play_device_t kHost = {
    [](uint8_t i) -> void* { return DRTPF_PD_Av_GetAvHandle(i); },
    [](uint8_t id) -> void* { return DRTPF_PD_Filter_GetFilterHandle(id); },
    host_filter_buffer,
    [](void* f, const uint8_t a[16], const uint8_t b[16], const uint8_t c[16]) {
      return DRTPF_PD_Filter_SetFilterData(filter(f), a, b, c);
    },
    [](void* f, uint32_t wp, uint32_t nf) { return DRTPF_PD_Filter_SetFilterBufferPointer(filter(f), wp, nf); },
    [](void* f, uint32_t pid) { return DRTPF_PD_Filter_Start(filter(f), pid); },
    [](void* f) { return DRTPF_PD_Filter_Stop(filter(f)); },
    host_notification,
    [] { DRTPF_PD_Av_EscapeGetNotification(); },
    [](void* u, uint32_t pid) { return DRTPF_PD_Av_Start(unit(u), pid, 0); },
    [](void* u) { return DRTPF_PD_Av_Stop(unit(u)); },
    [](void* u, uint32_t m) { return DRTPF_PD_Av_SetMute(unit(u), m); },
    [](void* u, uint32_t m) { return DRTPF_PD_Av_SetDualMono(unit(u), m); },
    DRTPF_PD_Av_GetPictureInfo,
    DRTPF_PD_Av_GetAudioInfo,
    host_pts_stc,
    [](void* u, uint16_t pid) { return DRTPF_PD_Av_SetVideoPid(unit(u), pid); },
    [](void* u, int32_t s) { DRTPF_PD_Av_SetVideoPlaySpeed(unit(u), static_cast<uint32_t>(s)); },
    [](void* u, uint32_t pts) { DRTPF_PD_Av_SetVideoStartPts(unit(u), pts); },
    DRTPF_PD_Av_GetTTSDataFreeBuf,
    DRTPF_PD_Av_GetTTSDataFreeBufNum,
    [](uint8_t* a, uint32_t n, uint32_t) { return DRTPF_PD_Av_SendTTSData(a, n); },
    [](uint32_t mode) { return DRTPF_PD_Player_SetPlaybackMode(mode); },
    DRTPF_PD_Output_SetAudioFsForTs,
    DRTPF_PD_Output_SetAudioChannelNumForTs,
    DRTPF_PD_Output_SetTsSpdifAacBitstreamRunning,
    DRTPF_Model_Io_SetVideoMute,
    DRTPF_Model_Io_SetAudioMute,
    [] { return pmo_time_get_msec(); },
};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run and nobody frees it.
const hdd_play_device_t* HddPlay_HostDevice() { return &kHost; }
