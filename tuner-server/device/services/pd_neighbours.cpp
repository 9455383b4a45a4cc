// Helpers over the neighbours of the common services; see pd_neighbours.h.
#include "tuner-server/device/services/pd_neighbours.h"

#include <cstring>

uint32_t pd_initset_word(uint32_t offset) {
    const uint8_t* block = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&block);
    if (!block || offset + 4 > PD_INITSET_SIZE) return 0;
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}
