/* The stream-analysis library's C interface: a handle per clip, configured by item 1, fed the
 * clip chunk by chunk, and asked for its result record. Exported by TolvaMain.
 *
 *   BDAVS_createSeekHdl(&h); BDAVS_setConfigure(h, 1, &config, 0); BDAVS_detectConfigure(h);
 *   BDAVS_seekStream(h, chunk, length, 0) ...; BDAVS_seekStream(h, NULL, 0, 1);
 *   BDAVS_getProperty(h, &info); BDAVS_deleteHandle(h);
 *
 * All return 0 on success: -20000 memory exhausted, -20001 null handle, -20003 result asked
 * for before the closing call, -20200 a clip whose first sync byte is at neither offset 0 nor
 * 4 (or, in stream mode 3, a PMT without the HDMV registration). A handle is used by one
 * thread at a time; the result belongs to the handle until its next BDAVS_detectConfigure or
 * BDAVS_deleteHandle. */
#pragma once

#include <stdint.h>

#include "disc-writer/base/export.h"
#include "disc-writer/bdav/seek/bdavs_records.h"

#define BDAVS_LIBRARY_VERSION 0x4000000

extern "C" {

typedef void* BDAVS_HANDLE;

TOLVA_API int32_t BDAVS_getLibraryVersion(void);
TOLVA_API int32_t BDAVS_createSeekHdl(BDAVS_HANDLE* handle);
TOLVA_API int32_t BDAVS_setConfigure(BDAVS_HANDLE handle, uint32_t item, void* record, uint32_t unused);
TOLVA_API int32_t BDAVS_detectConfigure(BDAVS_HANDLE handle);
TOLVA_API int32_t BDAVS_seekStream(BDAVS_HANDLE handle, const uint8_t* data, uint32_t length, uint8_t last);
TOLVA_API int32_t BDAVS_getProperty(BDAVS_HANDLE handle, _BDAVS_ATC_STREAM_INFO** info);
TOLVA_API int32_t BDAVS_deleteHandle(BDAVS_HANDLE handle);

}
