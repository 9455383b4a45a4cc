// What the device layer's common services, network and board I/O call of modules that are
// not part of them: the other device modules' initialisers, the watchdog, the
// sub-microcontroller's revision and the built-in quit. Each is defined by the module that owns
// it; a module not written yet is stood in for by its file in tuner-server/standins/. The model
// core's initial-setting block is declared by its owner.
#pragma once

#include <stdint.h>

#include "tuner-server/events/init_setting.h"

extern "C" {
// Device modules started and stopped by DRTPF_PD_Initialize / DRTPF_PD_Finalize.
int32_t DRTPF_PD_Demux_Initialize(void);
int32_t DRTPF_PD_Demux_Finalize(void);
int32_t DRTPF_PD_Player_Initialize(void);
int32_t DRTPF_PD_Player_Finalize(void);
int32_t DRTPF_PD_USB_Initialize(void);
int32_t DRTPF_PD_USB_Finalize(void);
int32_t DRTPF_PD_JPEG_Initialize(void);
int32_t DRTPF_PD_Recorder_Initialize(void);
int32_t DRTPF_PD_Recorder_Finalize(void);

// Hardware watchdog of the small device modules.
int32_t PD_WatchDog_Initialize(void);
int32_t PD_WatchDog_Start(void);
int32_t PD_WatchDog_Reset(void);
int32_t PD_WatchDog_Stop(void);

// Stops the watchdog and raises SIGTERM in the own process.
int32_t bltin_quit(void);
}

// The model core's initial-setting block (4,096 bytes; tuner-server/events/init_setting.h).
#define PD_INITSET_SIZE 4096
#define PD_INITSET_PFINFO_SIZE 2048

// The sub-microcontroller's four revision bytes.
uint32_t DRTPF_Model_Subm_GetRev(uint8_t out[4]);

// A 32-bit little-endian word of the initial-setting block (0 without a block).
uint32_t pd_initset_word(uint32_t offset);
