// Trace lines of the proxy: printed on the runtime console while the proxy's entry of the
// models' log levels (entry 147) is not 0.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

// g_model_log belongs to the model core; a zeroed stand-in is linked while it is absent.

inline constexpr uint32_t kProxyTraceModule = 147;

#define TUNER_IF_PROXY_TRACE(fmt, ...)                                                 \
  do {                                                                                 \
    if (g_model_log[kProxyTraceModule] != 0)                                           \
      pmo_printf("%s[%4d]: " fmt, "TunerIFProxyServer", __LINE__, ##__VA_ARGS__);     \
  } while (0)
