// Per-process settings the proxy reads: the instance number of this tuner server (its -p
// start option) and its has-tuner start option. The start-up sets them before it starts the
// proxy or calls another instance; both default to instance 0 with a tuner.
#pragma once

#include <cstdint>

extern "C" {
void TunerIFProxy_SetStartOptions(int32_t procnum, int32_t hastuner);
int32_t TunerIFProxy_OwnInstance(void);
int32_t TunerIFProxy_HasTuner(void);
}
