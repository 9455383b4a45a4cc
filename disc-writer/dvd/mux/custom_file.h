// The multiplexer's own file functions over the C file layer (cfw.h): 0 on success, 0xFFFF when
// no handle results, -1 for any other failure of the layer.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/fs_spec.h"

// Four-character creator and type codes; the file functions ignore them.
typedef uint32_t OSType;
inline constexpr OSType kUnknownOSType = 0x3F3F3F3F;  // "????"

// Opens the file with mode 1 read, 2 write, 3 update (2 and 3 create a missing file).
int32_t CustomCreateFileHandle(const CFSSpec& file, int32_t mode, CFWFileHandle* handle, OSType creator = kUnknownOSType,
                               OSType type = kUnknownOSType);
int32_t CustomCloseFileHandle(CFWFileHandle handle);
int32_t CustomReadFile(CFWFileHandle handle, void* destination, uint32_t length, uint32_t* read);
int32_t CustomWriteFile(CFWFileHandle handle, const void* source, uint32_t length, uint32_t* written,
                        uint32_t reserved = 0);
// Truncates the file at the current position.
int32_t CustomSetEOF(CFWFileHandle handle);
int32_t CustomGetFileSize(CFWFileHandle handle, int64_t* size);
int32_t CustomGetFilePointer(CFWFileHandle handle, int64_t* position);
// origin 1 from the start, 2 from the end, 3 from the current position.
int32_t CustomSetFilePointer(CFWFileHandle handle, int64_t offset, int32_t origin);
// 0 when the file was removed, else -1.
int32_t CustomDeleteFile(const CFSSpec& file);
int32_t CustomRenameFile(const CFSSpec& from, const CFSSpec& to);
// With refuse_if_present set and the target present: -1301, nothing copied.
int32_t CustomCopyFile(const CFSSpec& from, const CFSSpec& to, bool refuse_if_present);
