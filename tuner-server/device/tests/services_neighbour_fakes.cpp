// The device modules outside the common services, as the common services' tests see them:
// DRTPF_PD_Initialize and DRTPF_PD_Finalize call them, and here they start nothing (no demux
// or recorder tasks outlive a test). Linked with --allow-multiple-definition, so these
// definitions replace the modules' own in the test executable.
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/services/pd_neighbours.h"

extern "C" {
int32_t DRTPF_PD_Demux_Initialize(void) { return 0; }
int32_t DRTPF_PD_Demux_Finalize(void) { return 0; }
int32_t DRTPF_PD_Player_Initialize(void) { return 0; }
int32_t DRTPF_PD_Player_Finalize(void) { return 0; }
int32_t DRTPF_PD_USB_Initialize(void) { return 0; }
int32_t DRTPF_PD_USB_Finalize(void) { return 0; }
int32_t DRTPF_PD_JPEG_Initialize(void) { return 0; }
int32_t DRTPF_PD_Recorder_Initialize(void) { return 0; }
int32_t DRTPF_PD_Recorder_Finalize(void) { return 0; }
int32_t PD_WatchDog_Initialize(void) { return 0; }
int32_t PD_WatchDog_Start(void) { return 0; }
int32_t PD_WatchDog_Reset(void) { return 0; }
int32_t PD_WatchDog_Stop(void) { return 0; }
}
