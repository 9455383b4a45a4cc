// The platform layer's tuner functions: tuning, signal and status, the low-noise amplifier and
// the live preview stream. Instance 0 (pass-through) uses the Sys2 stream with system index 1,
// instance 1 the transcoded Sys1 stream with system index 0. Every function that talks to the
// driver first checks the link: -101 without a connected tuner, -100 without tuner index.
#pragma once

#include <cstdint>

#include "tuner-server/runtime/macpd/macpd_result.h"
#include "platform/records/driver_records.h"

// 1 and 2 stay, everything else becomes 0 (waves and dualMono).
int32_t MacPD_mapValue(int32_t value);

MacPDret_t MacPD_getSignalLevel(uint32_t* lockState, uint32_t* agc, uint32_t* value3, uint32_t* cn,
                                uint32_t* value5, float* value6, float* ber, float* value8);
MacPDret_t MacPD_selectChannel(int32_t wave, uint64_t freq, uint32_t tsId, uint32_t serviceId);
MacPDret_t MacPD_setServiceID(uint32_t serviceId);
MacPDret_t MacPD_stopTuner(void);
MacPDret_t MacPD_sleepTuner(void);
// A recordingState other than 0, 1 or 2 is refused as -100.
MacPDret_t MacPD_getStatus(TunerStatus_t* status);
MacPDret_t MacPD_setLNAState(int32_t wave, uint8_t enable);
// Whether the selected tuner has a low-noise amplifier (*flag 0 on failure). The driver is
// asked once per selected tuner; later queries answer what it said.
MacPDret_t MacPD_isSupportLNA(uint8_t* flag);

MacPDret_t MacPd_setupPreview(uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                              uint32_t maxBitrate, uint32_t aveBitrate, uint32_t minBitrate,
                              int32_t dualMono, int32_t screenWidth, int32_t screenHeight,
                              uint8_t forRec, uint8_t forLocalMac);
MacPDret_t MacPD_setSys1TranscodeSettings(uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                                          uint32_t maxBitrate, uint32_t aveBitrate,
                                          uint32_t minBitrate, int32_t dualMono,
                                          int32_t screenWidth, int32_t screenHeight,
                                          uint8_t forRec, uint8_t forLocalMac);
MacPDret_t MacPD_setSys2ThroughSettings(void);
MacPDret_t MacPd_startPreview(void);
MacPDret_t MacPD_startSys1Recv(void);
MacPDret_t MacPD_startSys2Recv(void);
MacPDret_t MacPd_setPreviewNullPush(void);
MacPDret_t MacPD_pushSys1Recv(void);
MacPDret_t MacPd_stopPreview(void);
MacPDret_t MacPD_stopSys1Recv(void);
MacPDret_t MacPD_stopSys2Recv(void);
// Reads this instance's preview stream into buffer (at most length bytes, at most 4 MiB):
// 0 with *count bytes (0 = no data yet), or -500 with count 0 while no preview runs.
MacPDret_t MacPD_getPreviewStream(uint8_t* buffer, uint64_t length, uint64_t* count);
MacPDret_t MacPD_getSys1Stream(uint8_t* buffer, uint64_t length, uint64_t* count, bool flag);
MacPDret_t MacPD_getSys2Stream(uint8_t* buffer, uint64_t length, uint64_t* count, bool flag);

// The time MacPD_setLNAState waits between its retries while no tuner is connected (3 s;
// tests shorten it).
void MacPD_setLNARetryIntervalMs(uint32_t ms);
