// Glue between the recorder models and the live models: requests and notifications sent on
// behalf of recorded playback, and a time formatter for log lines.
#pragma once

#include <cstdint>

void DRTPF_Model_RecGlue_RequestCaptionStart();
void DRTPF_Model_RecGlue_RequestCaptionStop();
// A PES packet of the playback: handle (the filter id), PID, kind, user word.
void DRTPF_Model_RecGlue_NotifyPesUpdate(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void DRTPF_Model_RecGlue_NotifyCurrentComponentUpdate(uint32_t kind);
void DRTPF_Model_RecGlue_NotifyChangeVideoResolutionAspect(uint32_t flag);
// "%uh%2um%2us(%2u)" of a 45 kHz tick count, in the next of three rotating buffers (so up to
// three results can stand in one log line; a fourth call overwrites the first).
const char* DRTPF_Model_RecGlue_Pts2TimeStr(uint64_t ticks);
