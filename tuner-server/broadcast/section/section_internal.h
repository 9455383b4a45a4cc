// What the section manager's framework and its table receivers share.
#pragma once

#include <stdint.h>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace section {

// Result record of a receiver: result, filter id, PID, user data, key.
struct result_t {
    uint64_t words[5];
};

// receiver(arrival, section copy, length, result): -1 nothing to post, 0 stored, 1 rejected.
// The receiver owns the copy: it keeps it or frees it.
using receive_fn = int32_t (*)(const _event_t &arrival, uint8_t *section, uint32_t length, result_t *result);
// clear(current table, auxiliary store), under the filter id's write lock.
using clear_fn = void (*)(void *current, void *auxiliary);

// Zone blocks, zero-filled; none when the zone is exhausted.
void *memory_alloc(uint32_t size);
void memory_free(void *block);

// The filter id's current table, for receivers running under its write lock.
void *current_table(uint8_t filter_id);
void set_current_table(uint8_t filter_id, void *table);

// Fills the result record {result, filter id, PID, user data, key} and returns the result.
int32_t finish(const _event_t &arrival, int32_t result, result_t *out, uint64_t key = 0);

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Receivers and clears of the table kinds.
int32_t ReceiveSectionPAT(const _event_t &arrival, uint8_t *section, uint32_t length, result_t *result);
int32_t ReceiveSectionPMT(const _event_t &arrival, uint8_t *section, uint32_t length, result_t *result);
int32_t ReceiveSectionTOT(const _event_t &arrival, uint8_t *section, uint32_t length, result_t *result);
void ClearSectionPAT(void *record);
void ClearSectionPMT(void *record);
void ClearSectionTOT(void *record);

bool log_at(uint8_t level);

}  // namespace section

// Console lines; the number is the reporting place in the code.
#define SECTION_ERR(...)                              \
    do {                                              \
        pmo_printf("SECTION [%4d] ERROR ", __LINE__); \
        pmo_printf(__VA_ARGS__);                      \
    } while (0)
#define SECTION_WARN(...)                                \
    do {                                                 \
        if (section::log_at(1)) {                        \
            pmo_printf("SECTION [%4d] WARN ", __LINE__); \
            pmo_printf(__VA_ARGS__);                     \
        }                                                \
    } while (0)
#define SECTION_LOG(level, ...)                     \
    do {                                            \
        if (section::log_at(level)) {               \
            pmo_printf("SECTION [%4d] ", __LINE__); \
            pmo_printf(__VA_ARGS__);                \
        }                                           \
    } while (0)
