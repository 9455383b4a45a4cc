// Recording storage; see mac_storage.h.
#include "tuner-server/device/services/mac_storage.h"

#include <memory>
#include <new>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

struct StorageState {
    pd_mac_storage_notify_t notify = nullptr;
    uint64_t notify_word = 0;
    pd_mac_storage_detect_t detect = nullptr;
    uint32_t detecting = 0;
};
std::unique_ptr<StorageState> g_storage;

}  // namespace

uint32_t pd_mac_result_from_platform(MacPDret_t ret) {
    switch (ret) {
        case 0: return 0;
        case -100: return 1;
        case -200: return 2;
        case -101: return 3;
        case -300: return 4;
        case -500: return 5;
        case -404: return 6;
        case -202: return 7;
        case -599: return 8;
        case -598: return 9;
        case -597: return 10;
        case -596: return 11;
        case -595: return 12;
        default: return 13;
    }
}

uint32_t DRTPF_PD_MACSTORAGE_Initialize(void) {
    if (!g_storage) {
        g_storage.reset(new (std::nothrow) StorageState);
        if (!g_storage) {
            pmo_printf("%s[%4d]: " PMO_TAG_ERR, "mac_storage", 37);
            pmo_printf("can't malloc\n");
            return 0;
        }
    }
    *g_storage = StorageState{};
    g_storage->detecting = 1;
    g_storage->notify_word = 0x100000000ull;
    // The platform answers the number of volumes listed; a list, even an empty one, is a
    // success (only a negative answer is a platform failure).
    int loaded = MacPD_initVolumesInfo();
    return loaded >= 0 ? 0 : pd_mac_result_from_platform(loaded);
}

uint32_t DRTPF_PD_MACSTORAGE_Finalize(void) {
    g_storage.reset();
    return 0;
}

uint32_t DRTPF_PD_MACSTORAGE_GetSelectedStorageId(void) { return MacPD_getSelectedVolumeId(); }

uint32_t DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(uint32_t id) {
    return pd_mac_result_from_platform(MacPD_selectVolume(id));
}

uint32_t DRTPF_PD_MACSTORAGE_SearchStorageId(uint32_t id) { return MacPD_searchVolumeId(id) ? 1 : 0; }

uint32_t DRTPF_PD_MACSTORAGE_GetCapacityForRec(uint32_t id, DRTPF_PD_MacStorageCapacity_t* out) {
    uint64_t total = 0, free = 0;
    MacPDret_t ret = MacPD_getVolumeSpace(id, &total, &free);
    if (ret != 0) return pd_mac_result_from_platform(ret);
    if (out) {
        out->total = total;
        out->free = free;
    }
    return 0;
}

uint32_t DRTPF_PD_MACSTORAGE_GetStoragesCount(void) {
    int n = MacPD_getVolumesCount();
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

// Registration before the initialisation is kept nowhere: there is no state to keep it in.
uint32_t DRTPF_PD_MACSTORAGE_SetNotifyDetectingForRec(pd_mac_storage_detect_t callback, uint32_t* detecting) {
    if (!g_storage) return 1;
    g_storage->detect = callback;
    if (detecting) *detecting = g_storage->detecting ? 1 : 0;
    return 0;
}

uint32_t DRTPF_PD_MACSTORAGE_SetNotifyForRec(pd_mac_storage_notify_t callback, uint64_t* word) {
    if (!g_storage) return 1;
    g_storage->notify = callback;
    if (word) *word = g_storage->notify_word;
    return 0;
}
