// Recording storage as the recorder's storage and contents models see it: a storage is a
// recording volume of the platform layer, its id the volume's 32-bit id. Platform results
// are translated into the device layer's small codes (pd_mac_result_from_platform).
#pragma once

#include <stdint.h>

#include "tuner-server/runtime/macpd/macpd_result.h"

// Platform result to the device layer's small code: 0 → 0, -100 → 1, -200 → 2, -101 → 3,
// -300 → 4, -500 → 5, -404 → 6, -202 → 7, -599 … -595 → 8 … 12, anything else → 13.
uint32_t pd_mac_result_from_platform(MacPDret_t ret);

typedef void (*pd_mac_storage_notify_t)(uint64_t word);
typedef void (*pd_mac_storage_detect_t)(uint32_t detecting);

struct DRTPF_PD_MacStorageCapacity_t {
    uint64_t total;
    uint64_t free;
};

uint32_t DRTPF_PD_MACSTORAGE_Initialize(void);
uint32_t DRTPF_PD_MACSTORAGE_Finalize(void);
uint32_t DRTPF_PD_MACSTORAGE_GetSelectedStorageId(void);
uint32_t DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(uint32_t id);
uint32_t DRTPF_PD_MACSTORAGE_SearchStorageId(uint32_t id);
uint32_t DRTPF_PD_MACSTORAGE_GetCapacityForRec(uint32_t id, DRTPF_PD_MacStorageCapacity_t* out);
uint32_t DRTPF_PD_MACSTORAGE_GetStoragesCount(void);
uint32_t DRTPF_PD_MACSTORAGE_SetNotifyDetectingForRec(pd_mac_storage_detect_t callback, uint32_t* detecting);
uint32_t DRTPF_PD_MACSTORAGE_SetNotifyForRec(pd_mac_storage_notify_t callback, uint64_t* word);
