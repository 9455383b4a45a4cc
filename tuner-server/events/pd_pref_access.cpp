#include "tuner-server/events/pd_pref_access.h"

#include <string.h>

#include <mutex>

namespace {

constexpr int32_t kArgError = int32_t(0x80000001u);

struct StandIn {
    std::mutex mu;
    uint8_t block[DRTPF_PREF_BLOCK_SIZE] = {};
};

StandIn &stand_in() {
    static StandIn s;
    return s;
}

bool in_block(uint32_t offset, uint32_t length) {
    return offset <= DRTPF_PREF_BLOCK_SIZE && length <= DRTPF_PREF_BLOCK_SIZE - offset;
}

int32_t stand_in_get(uint32_t offset, void *buffer, uint32_t length) {
    if (!buffer || !in_block(offset, length)) return kArgError;
    std::lock_guard<std::mutex> lk(stand_in().mu);
    memcpy(buffer, stand_in().block + offset, length);
    return 0;
}

int32_t stand_in_set(uint32_t offset, const void *data, uint32_t length) {
    if (!data || !in_block(offset, length)) return kArgError;
    std::lock_guard<std::mutex> lk(stand_in().mu);
    memcpy(stand_in().block + offset, data, length);
    return 0;
}

int32_t stand_in_flush(void) { return 0; }

const pd_pref_access_t kStandIn = {stand_in_get, stand_in_set, stand_in_flush};

std::mutex g_access_mu;
pd_pref_access_t g_access = kStandIn;

pd_pref_access_t current() {
    std::lock_guard<std::mutex> lk(g_access_mu);
    return g_access;
}

}  // namespace

extern "C" {

void DRTPF_PD_SetPrefAccess(const pd_pref_access_t *access) {
    {
        std::lock_guard<std::mutex> lk(g_access_mu);
        g_access = access ? *access : kStandIn;
    }
    if (!access) {
        std::lock_guard<std::mutex> lk(stand_in().mu);
        memset(stand_in().block, 0, sizeof stand_in().block);
    }
}

int32_t DRTPF_PD_Pref_GetData(uint32_t offset, void *buffer, uint32_t length) {
    const pd_pref_access_t a = current();
    return a.get_data ? a.get_data(offset, buffer, length) : kArgError;
}

int32_t DRTPF_PD_Pref_SetData(uint32_t offset, const void *data, uint32_t length) {
    const pd_pref_access_t a = current();
    return a.set_data ? a.set_data(offset, data, length) : kArgError;
}

int32_t DRTPF_PD_Pref_Flush(void) {
    const pd_pref_access_t a = current();
    return a.flush ? a.flush() : 0;
}

}  // extern "C"
