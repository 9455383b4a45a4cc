// The time-list filter: a one-service transport stream cut, GOP by GOP, to a list of time
// ranges in milliseconds from the first GOP start. Every output segment after the first
// starts with a DIT block, and every segment with the PCR, PAT and PMT packets seen before its
// first GOP. It reports the spans it kept and the spans it removed. A plain C interface on an
// opaque handle; one handle is used by one thread at a time.
#pragma once

#include <cstdint>

namespace TLF_LIB {

constexpr int64_t TLF_TIME_NONE = 0x7FFFFFFFFFFFFLL;

struct _TLF_TIME_LIST_UNIT {
  int64_t start;
  int64_t end;
};
struct _TLF_TIME_LIST {
  uint32_t count;
  _TLF_TIME_LIST_UNIT* items;
};
enum TLF_GET_TIMELIST_TYPE : uint32_t { TLF_TIMELIST_KEPT = 0, TLF_TIMELIST_REMOVED = 1 };

enum : uint32_t {
  TLF_SET_DROP_END_GOP = 1,
  TLF_SET_ALIGN_32_PACKETS = 2,
  TLF_SET_REPEAT_SIT = 3,
  TLF_SET_TIME_LIST = 4,
  TLF_SET_SKIP_PIDS = 5,
};
enum : uint32_t { TLF_STATUS_NONE = 0, TLF_STATUS_IN_RANGE = 1, TLF_STATUS_OUT_OF_RANGE = 2, TLF_STATUS_FINISHED = 3 };

constexpr int32_t TLF_ERR_NO_MEMORY = -30000;
constexpr int32_t TLF_ERR_PARAM = -30001;
constexpr int32_t TLF_ERR_NOT_READY = -30003;
constexpr int32_t TLF_ERR_BAD_PACKET = -31000;

}  // namespace TLF_LIB

extern "C" {
uint32_t TLF_getLibraryVersion();
int32_t TLF_createHandle(void** handle);
int32_t TLF_setConfigure(void* handle, uint32_t item, uint64_t value, uint64_t ignored);
int32_t TLF_detectConfigure(void* handle);
int32_t TLF_filter(void* handle, const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* output_length,
                   int64_t* input_position, int64_t* output_position, bool final);
uint32_t TLF_getStatus(void* handle);
int32_t TLF_getTimeList(void* handle, uint32_t type, TLF_LIB::_TLF_TIME_LIST** list);
int32_t TLF_getFirstSkipOutputTime(void* handle, uint32_t* ms);
int32_t TLF_deleteHandle(void* handle);
}
