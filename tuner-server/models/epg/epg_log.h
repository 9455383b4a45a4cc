// Log lines of the programme-guide model: "M_EPG <function>[<line>]: ", printed only while
// the model's entry (module 0x09) of the models' log-level table is at least 1. Logging never
// changes behaviour.
#pragma once

#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

inline constexpr uint32_t kEpgLogModule = 0x09;

#define EPG_LOG(fmt, ...)                                                             \
    do {                                                                              \
        if (model_log_level(kEpgLogModule) >= 1)                                      \
            pmo_printf("M_EPG %s[%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__);     \
    } while (0)
