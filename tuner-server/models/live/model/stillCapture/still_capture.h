// Still capture: freezes the displayed picture of live television and releases the freeze.
// A model of the model dispatcher (module 0x8A) on gStillCaptureQueue ("StillCaptureManager"),
// with two states (0 live, 1 still) guarded by one mutex. This host's device layer cannot
// freeze the output, so every start request is refused (0x80000002) and the model stays live.
//
// The task runs from Spawn until DRTPF_Model_StillCapture_Stop, before the runtime is reset.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kStillCaptureQueueSlots = 10;

uint32_t DRTPF_Model_StillCapture_Initialize();
uint32_t DRTPF_Model_StillCapture_Spawn();
uint32_t DRTPF_Model_StillCapture_Finalize();
uint32_t DRTPF_Model_StillCapture_Clear();
void DRTPF_Model_StillCapture_Stop();

// Freeze on in state 0; the freeze result (0 when already still).
uint32_t DRTPF_Model_StillCapture_StartCapture();
// Ends a running freeze for `source` (0: the system model's input source); the flag is not
// read. Nothing in state 0.
void DRTPF_Model_StillCapture_StopCapture(uint32_t source, uint32_t flag);

// Handles one event as the task does (tests).
void still_capture_handle_event(const _event_t& event);
uint32_t still_capture_state();
