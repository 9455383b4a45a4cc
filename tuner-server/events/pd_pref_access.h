// How the device layer reaches the model core's preference block (the recording quality lives
// there). The model core installs its functions at start-up; until it does, an in-process
// stand-in block of the same size with the same bounds answers, so the device layer works (and
// is tested) on its own.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRTPF_PREF_BLOCK_SIZE 8180
#define DRTPF_PREF_OFFSET_DEFAULT_REC_QUALITY 3355

typedef struct _pd_pref_access_t {
    int32_t (*get_data)(uint32_t offset, void *buffer, uint32_t length);
    int32_t (*set_data)(uint32_t offset, const void *data, uint32_t length);
    int32_t (*flush)(void);
} pd_pref_access_t;

// Null restores the stand-in (and clears its block).
void DRTPF_PD_SetPrefAccess(const pd_pref_access_t *access);

int32_t DRTPF_PD_Pref_GetData(uint32_t offset, void *buffer, uint32_t length);
int32_t DRTPF_PD_Pref_SetData(uint32_t offset, const void *data, uint32_t length);
int32_t DRTPF_PD_Pref_Flush(void);

#ifdef __cplusplus
}
#endif
