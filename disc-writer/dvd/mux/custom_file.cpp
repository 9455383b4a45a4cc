/*
 * Puts the CFW calls behind CFSSpec paths and the multiplexer's result codes. Most functions pass
 * their arguments straight on and let layer() fold the answer to kMuxOk or kMuxFailed; opening,
 * deleting and the guarded copy map some results themselves.
 */
#include "disc-writer/dvd/mux/custom_file.h"

#include "disc-writer/dvd/mux/mux_types.h"

namespace {
// The layer's result as these functions answer it: 0, else -1.
int32_t layer(int32_t result) { return result == 0 ? kMuxOk : kMuxFailed; }
}  // namespace

// A null handle pointer and a failed open give the same kMuxInvalid; in the second case *handle
// has been set to null.
int32_t CustomCreateFileHandle(const CFSSpec& file, int32_t mode, CFWFileHandle* handle, OSType, OSType) {
  if (!handle) return kMuxInvalid;
  *handle = CFWCreateFile(file.Path(), mode);
  return *handle ? kMuxOk : kMuxInvalid;
}

int32_t CustomCloseFileHandle(CFWFileHandle handle) { return layer(CFWCloseHandle(handle)); }

int32_t CustomReadFile(CFWFileHandle handle, void* destination, uint32_t length, uint32_t* read) {
  return layer(CFWReadFile(handle, destination, length, read));
}

int32_t CustomWriteFile(CFWFileHandle handle, const void* source, uint32_t length, uint32_t* written, uint32_t) {
  return layer(CFWWriteFile(handle, source, length, written));
}

int32_t CustomSetEOF(CFWFileHandle handle) { return layer(CFWSetEOF(handle)); }

int32_t CustomGetFileSize(CFWFileHandle handle, int64_t* size) { return layer(CFWGetFileSize(handle, size)); }

int32_t CustomGetFilePointer(CFWFileHandle handle, int64_t* position) {
  return layer(CFWGetFilePointer(handle, position));
}

int32_t CustomSetFilePointer(CFWFileHandle handle, int64_t offset, int32_t origin) {
  return layer(CFWSetFilePointer(handle, offset, origin));
}

// CFWDeleteFile answers 1 for success, so layer() would turn the result round; here 0 and 255 both
// become kMuxFailed.
int32_t CustomDeleteFile(const CFSSpec& file) { return CFWDeleteFile(file.Path()) == 1 ? kMuxOk : kMuxFailed; }

int32_t CustomRenameFile(const CFSSpec& from, const CFSSpec& to) {
  return layer(CFWRenameFile(from.Path(), to.Path()));
}

// The presence test comes before the copy because CFWCopyFile truncates an existing target as it
// opens it.
int32_t CustomCopyFile(const CFSSpec& from, const CFSSpec& to, bool refuse_if_present) {
  if (refuse_if_present && CFWFileIsExist(to.Path())) return kMuxCopyRefused;
  return layer(CFWCopyFile(from.Path(), to.Path()));
}
