// Weak stand-ins for the neighbours of the common services; see pd_neighbours.h.
#include "tuner-server/device/services/pd_neighbours.h"

#include <signal.h>

#include <cstring>
#include <mutex>

#include "tuner-server/device/services/io_main.h"

#define PD_WEAK __attribute__((weak))

extern "C" {
PD_WEAK int32_t DRTPF_PD_Demux_Initialize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_Demux_Finalize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_Player_Initialize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_Player_Finalize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_USB_Initialize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_USB_Finalize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_JPEG_Initialize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_Recorder_Initialize(void) { return 0; }
PD_WEAK int32_t DRTPF_PD_Recorder_Finalize(void) { return 0; }

PD_WEAK int32_t PD_WatchDog_Initialize(void) { return 0; }
PD_WEAK int32_t PD_WatchDog_Start(void) { return 0; }
PD_WEAK int32_t PD_WatchDog_Reset(void) { return 0; }
PD_WEAK int32_t PD_WatchDog_Stop(void) { return 0; }

PD_WEAK int32_t bltin_quit(void) {
    DRTPF_PD_IO_WatchDog_Stop();
    return raise(SIGTERM);
}
}

PD_WEAK uint32_t DRTPF_Model_Subm_GetRev(uint8_t out[4]) {
    if (out) std::memset(out, 0, 4);
    return 0;
}

uint32_t pd_initset_word(uint32_t offset) {
    const uint8_t* block = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&block);
    if (!block || offset + 4 > PD_INITSET_SIZE) return 0;
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}
