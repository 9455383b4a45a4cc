// stands in for: tuner-server/models/core/pref_block.cpp
// The preference block of the model core: reads answer zeros, writes "not available".
#include <cstring>

#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/runtime/core/pmo_printf.h"

uint32_t DRTPF_Model_Pref_GetData(uint32_t offset, void* buf, uint32_t len) {
    if (buf == nullptr || uint64_t(offset) + len >= 8187) {
        pmo_printf("Arg error\n");
        return 0x80000001u;
    }
    std::memset(buf, 0, len);
    return 0;
}

extern "C" uint32_t DRTPF_Model_Pref_SetData(uint32_t, const void*, uint32_t) {
    return kModelNotAvailable;
}
