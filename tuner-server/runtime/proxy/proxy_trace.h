// Trace lines of the proxy: printed on the runtime console while the proxy's entry of the
// models' log levels (entry 147) is not 0.
#pragma once

#include <cstdint>

#include "tuner-server/runtime/core/pmo_printf.h"

// The models' per-module log levels (owned by the model core; a zeroed stand-in is linked
// while the model core is absent).
extern uint8_t g_model_log[256];

inline constexpr uint32_t kProxyTraceModule = 147;

#define TUNER_IF_PROXY_TRACE(fmt, ...)                                                 \
  do {                                                                                 \
    if (g_model_log[kProxyTraceModule] != 0)                                           \
      pmo_printf("%s[%4d]: " fmt, "TunerIFProxyServer", __LINE__, ##__VA_ARGS__);     \
  } while (0)
