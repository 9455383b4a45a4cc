// What the device layer's common services, network and board I/O call of modules that are
// not in the tree yet: the initial-setting block and the console's built-in quit. Each has a
// weak default (pd_neighbours.cpp) answering this host's value; the module that owns the call
// replaces it with its own definition at link time.
#pragma once

#include <stdint.h>

extern "C" {
// Stops the watchdog and raises SIGTERM in the own process.
int32_t bltin_quit(void);
}

// The model core's initial-setting block (4,096 bytes).
#define PD_INITSET_SIZE 4096
#define PD_INITSET_PFINFO_SIZE 2048
uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out);
void DRTPF_PD_InitSet_GetPfInfo(uint8_t* dst);
void DRTPF_PD_InitSet_GetInitialSetting(uint8_t* buf);
void DRTPF_PD_InitSet_SetInitialSetting(const uint8_t* buf);
uint32_t DRTPF_PD_InitSet_Save(void);

// A 32-bit little-endian word of the initial-setting block (0 without a block).
uint32_t pd_initset_word(uint32_t offset);
