// stands in for: tuner-server/models/core/initset_block.cpp
// The initial-setting block of the model core: an all-zero block of the right size.
#include <cstring>
#include <mutex>

#include "tuner-server/device/services/pd_neighbours.h"

namespace {
std::mutex g_initset_lock;
uint8_t g_initset[PD_INITSET_SIZE];
}  // namespace

uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out) {
    if (out) *out = g_initset;
    return 0;
}
void DRTPF_PD_InitSet_GetPfInfo(uint8_t* dst) {
    std::lock_guard<std::mutex> lock(g_initset_lock);
    if (dst) std::memcpy(dst, g_initset, PD_INITSET_PFINFO_SIZE);
}
void DRTPF_PD_InitSet_GetInitialSetting(uint8_t* buf) {
    std::lock_guard<std::mutex> lock(g_initset_lock);
    if (buf) std::memcpy(buf, g_initset, PD_INITSET_SIZE);
}
void DRTPF_PD_InitSet_SetInitialSetting(const uint8_t* buf) {
    std::lock_guard<std::mutex> lock(g_initset_lock);
    if (buf) std::memcpy(g_initset, buf, PD_INITSET_SIZE);
}
uint32_t DRTPF_PD_InitSet_Save(void) { return 0; }
