// Weak stand-ins for the neighbours of the common services; see pd_neighbours.h.
#include "tuner-server/device/services/pd_neighbours.h"

#include <signal.h>

#include <cstring>
#include <mutex>

#include "tuner-server/device/services/io_main.h"

#define PD_WEAK __attribute__((weak))

namespace {
// Until the model core is linked, an all-zero block of the right size stands in.
std::mutex g_initset_lock;
uint8_t g_initset[PD_INITSET_SIZE];
}  // namespace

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

PD_WEAK uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out) {
    if (out) *out = g_initset;
    return 0;
}
PD_WEAK void DRTPF_PD_InitSet_GetPfInfo(uint8_t* dst) {
    std::lock_guard<std::mutex> lock(g_initset_lock);
    if (dst) std::memcpy(dst, g_initset, PD_INITSET_PFINFO_SIZE);
}
PD_WEAK void DRTPF_PD_InitSet_GetInitialSetting(uint8_t* buf) {
    std::lock_guard<std::mutex> lock(g_initset_lock);
    if (buf) std::memcpy(buf, g_initset, PD_INITSET_SIZE);
}
PD_WEAK void DRTPF_PD_InitSet_SetInitialSetting(const uint8_t* buf) {
    std::lock_guard<std::mutex> lock(g_initset_lock);
    if (buf) std::memcpy(g_initset, buf, PD_INITSET_SIZE);
}
PD_WEAK uint32_t DRTPF_PD_InitSet_Save(void) { return 0; }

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
