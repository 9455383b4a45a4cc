// The device calls of the demux manager: the device layer's filter controller, AV controller,
// outputs and player, unless a test installed scripted ones.
#include <atomic>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/services/io_main.h"

namespace {

void connect_audio() { DRTPF_PD_Output_ConnectAudio(1); }
int32_t set_stc_control(pd_filter_handle_t *, uint32_t control) { return DRTPF_PD_Player_SetSTCControl(control); }

const demux_device_ops_t kDevice = {
    DRTPF_PD_Filter_AllocFilterHandle,
    DRTPF_PD_Filter_ConvertAddress,
    DRTPF_PD_Filter_SetUserData,
    DRTPF_PD_Filter_GetUserData,
    DRTPF_PD_Filter_SetFilterData,
    DRTPF_PD_Filter_Start,
    DRTPF_PD_Filter_Stop,
    DRTPF_PD_Filter_Modify,
    DRTPF_PD_Filter_Enabled,
    DRTPF_PD_Filter_GetResult,
    DRTPF_PD_Filter_IsCurrentResult,
    DRTPF_PD_Filter_EscapeGetResult,
    DRTPF_PD_Filter_SetFilterBufferPointer,
    DRTPF_PD_Av_AllocAvHandle,
    DRTPF_PD_Av_Start,
    DRTPF_PD_Av_Stop,
    DRTPF_PD_Av_GetNotification,
    DRTPF_PD_Av_GetStatus,
    DRTPF_PD_Av_IsDisplayVideo,
    DRTPF_PD_Av_GetPictureInfo,
    DRTPF_PD_Av_GetAudioInfo,
    DRTPF_PD_Av_SetMute,
    DRTPF_PD_Av_SetDualMono,
    DRTPF_PD_Av_AddRamAudio,
    DRTPF_PD_Av_RemoveRamAudio,
    DRTPF_PD_Av_GetFilterHandle,
    DRTPF_PD_Av_SetUserData,
    connect_audio,
    DRTPF_PD_Output_SetAudioFsForTs,
    DRTPF_PD_Output_SetAudioChannelNumForTs,
    DRTPF_PD_Output_SetTsSpdifAacBitstreamRunning,
    set_stc_control,
};

std::atomic<const demux_device_ops_t *> g_ops{&kDevice};

}  // namespace

void Demux_SetDeviceOps(const demux_device_ops_t *ops) { g_ops.store(ops != nullptr ? ops : &kDevice); }
const demux_device_ops_t *demux_device(void) { return g_ops.load(); }

namespace demux {
const demux_device_ops_t &dev() { return *g_ops.load(std::memory_order_relaxed); }
}  // namespace demux
