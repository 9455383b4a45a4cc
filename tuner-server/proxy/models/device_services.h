// What the tuner-interface proxy calls in the device layer: the server's identity and the
// online-storage path. The proxy stands below the device layer, so it only declares these;
// the device layer defines them (services/pd_common.cpp, services/online_storage.cpp) and its
// own headers take the declarations from here.
#pragma once

#include <cstdint>

#include "tuner-server/proxy/proxy_records.h"

extern "C" {

int32_t DRTPF_PD_GetServerUniqueId(uint8_t id[kServerUniqueIdSize]);
void DRTPF_PD_OnlineStorage_SetStoragePath(const char* path);
// Copies the path with its NUL within size bytes (callers give 1024).
void DRTPF_PD_OnlineStorage_GetStoragePath(char* path, uint32_t size);

}  // extern "C"
