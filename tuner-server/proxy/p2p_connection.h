// The instance-to-instance connection (type 10): the serving side of the calls one
// tuner-server instance makes to another with TunerIFProxyClient_InvokeAPI.
#pragma once

#include <cstdint>

extern "C" {
// The highest instance number registered with this instance (API 15) plus one; 0 at start.
int32_t TunerIFProxy_RegisteredInstanceCount(void);
// Back to 0 (tests).
void TunerIFProxy_ResetRegisteredInstanceCount(void);
}
