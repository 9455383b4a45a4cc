// Console lines of the model dispatcher, gated by its level byte (g_model_log[0x71]):
// mask 0x0F error lines, 0x0E information lines, bit 6 key lines.
#pragma once

#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

#define DISP_ERR(fmt, ...)                                                       \
    do {                                                                         \
        if (model_log_on(kModelLogDispatcher, 0x0F))                             \
            pmo_printf("[%4d] Dispatcher: " fmt, __LINE__, ##__VA_ARGS__);       \
    } while (0)
#define DISP_INFO(fmt, ...)                                                      \
    do {                                                                         \
        if (model_log_on(kModelLogDispatcher, 0x0E))                             \
            pmo_printf("[%4d] Dispatcher: " fmt, __LINE__, ##__VA_ARGS__);       \
    } while (0)
#define DISP_KEY_LOG(fmt, ...)                                                   \
    do {                                                                         \
        if (model_log_on(kModelLogDispatcher, 0x40))                             \
            pmo_printf("[%4d] Dispatcher KEY: " fmt, __LINE__, ##__VA_ARGS__);   \
    } while (0)
