// The elementary-stream descriptor of the DVD multiplexer handle's configure item 100.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace DMW_LIB {
#endif

// es_type 1 MPEG-2 video, 10 AC-3, 11 MPEG-1 audio Layer I/II, 12 linear PCM (48 kHz, 16-bit
// big-endian; param's low byte is the channel code). reserved is carried, never read.
typedef struct _DMW_ES_INFO {
  uint32_t es_type;
  uint32_t reserved;
  uint32_t param;
} _DMW_ES_INFO;

#ifdef __cplusplus
static_assert(sizeof(_DMW_ES_INFO) == 12);
}  // namespace DMW_LIB
#endif
