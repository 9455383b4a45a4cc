// The multiplexer's C file layer (CFW functions) for its file inputs and outputs, over POSIX
// descriptors. A URL is a path text: null is no URL, "" a URL without a path. A failed or short
// read or write answers -1 with the count done, so a full disc never reads as success.
#pragma once

#include <stdint.h>

#include "disc-writer/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CFWFile* CFWFileHandle;

// Opens url for reading (mode 1), writing (2) or updating (3); a missing file is created empty
// for modes 2 and 3. Null after logging "CFWCreateFile file url or path not found." and
// "CFWCreateFile failed!!" (no URL or no path), or "CFWCreateFile failed!!" alone (another
// mode, a missing file in mode 1, a failed create or open), to the suite's log.
TOLVA_API CFWFileHandle CFWCreateFile(const char* url, int32_t mode);
// Synchronises and closes the file: 0; -1 for null or when the sync or close fails.
TOLVA_API int32_t CFWCloseHandle(CFWFileHandle handle);
// Reads up to length bytes at the current offset (fewer only at the end of the file): 0, or -1
// for null or a failed read, *read the count done.
TOLVA_API int32_t CFWReadFile(CFWFileHandle handle, void* buffer, uint32_t length, uint32_t* read);
// Writes length bytes at the current offset: 0, or -1 for null or when not all were written.
TOLVA_API int32_t CFWWriteFile(CFWFileHandle handle, const void* data, uint32_t length, uint32_t* written);
TOLVA_API int32_t CFWGetFilePointer(CFWFileHandle handle, int64_t* offset);
// origin 1 the start, 2 the end, 3 the current offset: 0; -1 for another origin, a null handle
// or an offset that cannot be taken.
TOLVA_API int32_t CFWSetFilePointer(CFWFileHandle handle, int64_t offset, int32_t origin);
// The file's size, the offset left where it was: 0 or -1.
TOLVA_API int32_t CFWGetFileSize(CFWFileHandle handle, int64_t* size);
// Truncates the file at the current offset: 0 or -1.
TOLVA_API int32_t CFWSetEOF(CFWFileHandle handle);
// 1 when the path names an existing file, else 0.
TOLVA_API int32_t CFWFileIsExist(const char* path);
// Copies source to target (replacing it): 0; -1 when a URL is null or the copy fails.
TOLVA_API int32_t CFWCopyFile(const char* source, const char* target);
// Moves source to target: 0; -1 when a URL is null or the move fails.
TOLVA_API int32_t CFWRenameFile(const char* source, const char* target);
// Removes the file: 1 when removed, 0 when not (no path, missing, failed), 255 for a null URL.
TOLVA_API int32_t CFWDeleteFile(const char* url);

#ifdef __cplusplus
}
#endif
