// The vendor control adaptor's run flags: set while a reset of all settings, a channel scan,
// an EPG scan, a board scan, a firmware update or a tuning of its own runs. The busy gates
// read them from any thread; the adaptor writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

extern std::atomic<uint8_t> X_BriscaControl_isResetting;
extern std::atomic<uint8_t> X_BriscaControl_isChScanning;
extern std::atomic<uint8_t> X_BriscaControl_isEpgScanning;
extern std::atomic<uint8_t> X_BriscaControl_isBoardScanning;
extern std::atomic<uint8_t> X_BriscaControl_isUpdatingFirmware;
extern std::atomic<uint8_t> X_BriscaControl_isSetTuning;

// Clear one flag when live viewing takes the tuner from the activity.
void X_BriscaControl_SetTuningFlagCancel();
void X_BriscaControl_SetEpgScanFlagCancel();
void X_BriscaControl_SetChScanFlagCancel();

// Held by a live-viewing start from its busy gate until its play request is posted, and by the
// DMS task from its check that an EPG scan still runs until the guide update has started: a
// live start either cancels the scan before the update starts (which is then not started) or
// posts its play request after it (the system model then stops the update and plays).
std::mutex& X_BriscaControl_TunerHandOverLock();
