// Online storage: asynchronous file operations on the recording folder of the HDD file
// system, through two worker tasks ("PD_ONLN_STRG_M" serves everything that writes,
// "PD_ONLN_STRG_R" the reads), each fed by a ring of 32 request records. Instance 0 keeps
// the storage path in the store file "setting/online_storage_path.txt" and hands it to the
// other instances (APIs 18 and 19). Files opened in the TTS modes are gathered in memory
// (two buffers of 32 MiB) and written with one write at their close; they can be read back
// from memory meanwhile.
//
// Nothing starts the device on this host; it is complete all the same.
#pragma once

#include <stdint.h>

#include "tuner-server/proxy/models/device_services.h"

// Results.
#define PD_ONLN_OK 0u
#define PD_ONLN_BAD_SLOT 0x80000001u
#define PD_ONLN_BAD_SEQUENCE 0x80000002u
#define PD_ONLN_NOT_AVAILABLE 0x80000004u
#define PD_ONLN_FS_ERROR 0x80000005u

// Open modes.
#define PD_ONLN_MODE_READ 0
#define PD_ONLN_MODE_WRITE 1
#define PD_ONLN_MODE_TTS_READ 2
#define PD_ONLN_MODE_TTS_WRITE 3

#define PD_ONLN_SLOTS 32
#define PD_ONLN_PATH_MAX 1024
#define PD_ONLN_TTS_BUFFER_SIZE (32u * 1024u * 1024u)

// Called on a worker task (or the writing caller's thread) with the request's result.
typedef void (*pd_onln_callback_t)(uint32_t result);
typedef void (*pd_onln_notify_t)(int32_t value);

struct DRTPF_PD_OnlineStorageCapacity_t {
    uint32_t unit;   // bytes per unit: 32,768
    uint32_t total;  // units
    uint32_t avail;  // units available to the user
    const char* path;
};

uint32_t DRTPF_PD_OnlineStorage_Initialize(void);
uint32_t DRTPF_PD_OnlineStorage_Finalize(void);
void DRTPF_PD_OnlineStorage_Start(void);
// DRTPF_PD_OnlineStorage_SetStoragePath and _GetStoragePath: tuner-server/proxy/models/device_services.h.
void DRTPF_PD_OnlineStorage_SetNotifyDetecting(pd_onln_notify_t callback, int32_t* detecting);
void DRTPF_PD_OnlineStorage_SetNotify(pd_onln_notify_t callback, int32_t* available);
uint32_t DRTPF_PD_OnlineStorage_GetCapacity(DRTPF_PD_OnlineStorageCapacity_t* out);
uint32_t DRTPF_PD_OnlineStorage_Mkdir(const char* path, pd_onln_callback_t callback);
uint32_t DRTPF_PD_OnlineStorage_Rmdir(const char* path, pd_onln_callback_t callback);
uint32_t DRTPF_PD_OnlineStorage_Delete(const char* path, pd_onln_callback_t callback);
uint32_t DRTPF_PD_OnlineStorage_ChkExist(const char* path);
int32_t DRTPF_PD_OnlineStorage_Open(const char* path, uint32_t mode, uint32_t offset,
                                    pd_onln_callback_t callback);
uint32_t DRTPF_PD_OnlineStorage_Close(int32_t slot, pd_onln_callback_t callback);
uint32_t DRTPF_PD_OnlineStorage_Read(int32_t slot, void* buffer, uint32_t ignored, uint32_t length,
                                     pd_onln_callback_t callback);
uint32_t DRTPF_PD_OnlineStorage_Write(int32_t slot, const void* data, uint32_t ignored,
                                      uint32_t length, pd_onln_callback_t callback);

// Stops and joins the two tasks and forgets every state (tests; the device itself has no
// way back).
void DRTPF_PD_OnlineStorage_StopForTests(void);
