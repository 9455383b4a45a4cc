// Console lines of the media-server back end: "M_DMS <function>[<line>]: ..." printed when the
// back end's entry of the model log-level table is at least the line's level. Logging never
// changes behaviour.
#pragma once

#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

// The back end's module number in the log-level table.
inline constexpr uint32_t kModelLogDms = 0x86;

#define DMS_LOG(level, fmt, ...)                                              \
  do {                                                                        \
    if (model_log_level(kModelLogDms) >= static_cast<uint32_t>(level))        \
      pmo_printf("M_DMS %s[%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__);   \
  } while (0)
