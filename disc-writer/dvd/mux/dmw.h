// The DVD multiplexer handle's C interface: MPEG-2 video and MPEG audio, AC-3 or linear PCM
// elementary streams in, chunk by chunk, and a DVD-VR program stream of 2048-byte packs out.
// Calling order: DMW_createHdl; DMW_setConfigure item 1 (format 20) and item 100 per stream;
// DMW_detectConfigure; per chunk DMW_inputData then DMW_doMultiplex until it gives no bytes;
// per stream an end mark (null data, end 1) and the same loop; DMW_deleteHandle. Time stamps
// are in units of 100 ns, negative for none. Results are 0 or a negative code:
// -30000 no memory, -30001 a configuration that cannot be multiplexed, -30002 a refused format,
// stream type or pin, -30003 a call before DMW_detectConfigure, -31000 a failed pass.
#pragma once

#include <stdint.h>

#include "disc-writer/base/export.h"
#include "disc-writer/dvd/mux/dmw_es_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DMW_HANDLE_* DMW_HANDLE;

enum { DMW_ITEM_FORMAT = 1, DMW_ITEM_ADD_STREAM = 100, DMW_FORMAT_DVDVR = 20 };

TOLVA_API int64_t DMW_getLibraryVersion(void);
TOLVA_API int64_t DMW_createHdl(DMW_HANDLE* handle);
// Item 1: value is the format (20). Item 100: value points to a _DMW_ES_INFO and the new pin id
// is written to out (uint32_t). Ignored once the handle is locked.
TOLVA_API int64_t DMW_setConfigure(DMW_HANDLE handle, uint32_t item, uintptr_t value, void* out);
TOLVA_API int64_t DMW_detectConfigure(DMW_HANDLE handle);
TOLVA_API int64_t DMW_inputData(DMW_HANDLE handle, uint8_t pin, const uint8_t* data, uint32_t length,
                                uint64_t time_stamp, uint8_t end);
// The bytes produced since the last call, a whole number of packs; valid until the next call
// on the handle.
TOLVA_API int64_t DMW_doMultiplex(DMW_HANDLE handle, const uint8_t** data, uint32_t* length);
TOLVA_API int64_t DMW_releaseHandle(DMW_HANDLE handle);
TOLVA_API int64_t DMW_deleteHandle(DMW_HANDLE handle);

#ifdef __cplusplus
}
#endif
