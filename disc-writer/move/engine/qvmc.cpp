// The move interface: each function checks its handle, then its pointers, then calls the core
// or its move filter; every result leaves through the normalisation, and no exception leaves.
#include "disc-writer/move/engine/qvmc.h"

#include <cstring>
#include <new>

#include "disc-writer/base/stream/last_error.h"
#include "disc-writer/move/engine/move_core.h"
#include "disc-writer/move/engine/qvmc_internal.h"

namespace {

// Move handles come through here as well as main handles, so both must be the address of the
// MoveCore itself: the cast from void* adjusts nothing. Null and a core that is not Valid both
// give null.
MoveCore* CoreOf(const void* handle) {
  auto* core = static_cast<MoveCore*>(const_cast<void*>(handle));
  return core && core->Valid() ? core : nullptr;
}

// Runs body on a valid handle; any exception becomes 0x8000FFFF.
template <class Body>
QVMC_Err OnCore(const void* handle, Body body) {
  // The handle is judged before the body runs, so a bad handle together with a null pointer
  // argument answers QVMC_E_HANDLE, not QVMC_E_POINTER.
  MoveCore* core = CoreOf(handle);
  if (!core) return QVMC_E_HANDLE;
  try {
    return QvmcNormalize(body(*core));
  } catch (...) {
    return QVMC_E_UNEXPECTED;
  }
}

// A query of the handle's move filter: 0x8000FFFF without one.
template <class Body>
QVMC_Err OnFilter(MoveCore& core, Body body) {
  // Used inside an OnCore body, so a filter result is normalised twice: here as a code from below,
  // then by OnCore with the interface's own codes.
  IQvMoveFilter* filter = core.Filter();
  if (!filter) return QVMC_E_UNEXPECTED;
  return QvmcNormalizeFromBelow(body(*filter));
}

}  // namespace

// Builds the core from the given parts and hands it out as the handle. *handle is written only on
// success; on failure it keeps what the caller had in it.
QVMC_Err QvmcCreateHandleWith(MoveCore::Parts parts, QVMC_HANDLE* handle) {
  if (!handle) return QVMC_E_POINTER;
  try {
    // Each created handle holds one LastErrorInit, which QVMC_DestroyHandle matches with
    // LastErrorFin. When the core reports a negative result, the matching call is made here.
    if (LastErrorInit() != 0) return QVMC_E_UNEXPECTED;
    HRESULT r = S_OK;
    auto* core = new MoveCore(std::move(parts), &r);
    if (r < 0) {
      delete core;
      LastErrorFin();
      // Caught by the QVMC_Err handler of this same function, which normalises the core's negative
      // result before it leaves.
      throw static_cast<QVMC_Err>(r);
    }
    *handle = core;
    return QVMC_S_OK;
  } catch (const std::bad_alloc&) {
    return QVMC_E_OUTOFMEMORY;
  } catch (QVMC_Err r) {
    return QvmcNormalizeFromBelow(r);
  } catch (...) {
    return QVMC_E_UNEXPECTED;
  }
}

extern "C" {

// The second argument is ignored, and the empty parts leave the choice of parts to the core.
QVMC_Err QVMC_CreateHandle(QVMC_HANDLE* handle, const void*) { return QvmcCreateHandleWith({}, handle); }

// Does not go through OnCore, because the core is gone by the time the result is made.
// LastErrorFin comes after the delete, so the core is torn down while its last-error support is
// still held.
QVMC_Err QVMC_DestroyHandle(QVMC_HANDLE handle) {
  MoveCore* core = CoreOf(handle);
  if (!core) return QVMC_E_HANDLE;
  try {
    delete core;
  } catch (...) {
  }
  LastErrorFin();
  return QVMC_S_OK;
}

// Needs no handle, so it can be called before one is created.
QVMC_Err QVMC_GetVersion(uint32_t* version) {
  if (!version) return QVMC_E_POINTER;
  *version = QVMC_VERSION;
  return QVMC_S_OK;
}

QVMC_Err QVMC_GetAvailableDrives(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t* count) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!count) return QVMC_E_POINTER;
    // Only the low byte of the type reaches the filter in the drive queries: 0x0102 is asked for
    // as 0x02.
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.GetAvailableDrives(type & 0xFF, count); });
  });
}

QVMC_Err QVMC_GetDriveName(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t index, char* buffer,
                           uint32_t bufferSize) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!buffer) return QVMC_E_POINTER;
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.GetDriveName(type & 0xFF, index, buffer, bufferSize); });
  });
}

QVMC_Err QVMC_GetDriveInformation(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t index,
                                  QVMC_DRIVE_INFO* info) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!info) return QVMC_E_POINTER;
    return OnFilter(core, [&](IQvMoveFilter& f) {
      // The filter fills a local pair, so the caller's capability bytes change only when the query
      // succeeds.
      uint8_t capability[2] = {0, 0};
      HRESULT r = f.GetDriveInformation(type & 0xFF, index, capability);
      if (r >= 0) std::memcpy(info->capability, capability, 2);
      return r;
    });
  });
}

QVMC_Err QVMC_SetEventSink(QVMC_HANDLE handle, QVMC_EVENT_CALLBACK callback, void* user) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    // The callback is kept by the core, not the filter, so setting it does not depend on a filter
    // being there. A null callback is passed on as it is.
    core.SetCallback(callback, user);
    return QVMC_S_OK;
  });
}

QVMC_Err QVMC_SetDVDRTempPath(QVMC_HANDLE handle, const char* path) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!path) return QVMC_E_POINTER;
    // Tested by hand instead of through OnFilter: here a missing filter answers QVMC_E_FAIL, where
    // the functions using OnFilter answer QVMC_E_UNEXPECTED.
    if (!core.Filter()) return QVMC_E_FAIL;
    return QvmcNormalizeFromBelow(core.Filter()->SetDVDRTempPath(path));
  });
}

QVMC_Err QVMC_GetDVDRTempPath(QVMC_HANDLE handle, char* buffer, uint32_t bufferSize, uint32_t* length) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!buffer || !length) return QVMC_E_POINTER;
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.GetDVDRTempPath(buffer, bufferSize, length); });
  });
}

QVMC_Err QVMC_SetDrivePollingInterval(QVMC_HANDLE handle, uint32_t milliseconds) {
  return OnCore(handle, [&](MoveCore& core) {
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.SetDrivePollingInterval(milliseconds); });
  });
}

QVMC_Err QVMC_GetDrivePollingInterval(QVMC_HANDLE handle, int32_t* milliseconds) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!milliseconds) return QVMC_E_POINTER;
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.GetDrivePollingInterval(milliseconds); });
  });
}

QVMC_Err QVMC_SetDiscCloseType(QVMC_HANDLE handle, int32_t closeType) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    // Tested before the filter is looked up, so a close type of 0 answers QVMC_E_INVALIDARG even
    // on a core without a filter.
    if (closeType != 2 && closeType != 3) return QVMC_E_INVALIDARG;
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.SetDiscCloseType(closeType); });
  });
}

QVMC_Err QVMC_LoadEjectDisc(QVMC_HANDLE handle, int32_t eject) {
  return OnCore(handle, [&](MoveCore& core) {
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.LoadEjectDisc(eject); });
  });
}

QVMC_Err QVMC_CloseDisc(QVMC_HANDLE handle) {
  return OnCore(handle, [&](MoveCore& core) {
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.CloseDisc(); });
  });
}

QVMC_Err QVMC_GetAVFormatInformation(QVMC_HANDLE handle, QVMC_AVFORMAT_INFO* info) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!info) return QVMC_E_POINTER;
    return OnFilter(core, [&](IQvMoveFilter& f) {
      // The one read that must succeed. If it fails, the call ends with its error before the title
      // and counts are touched; after it the answer is success whatever the later reads return.
      HRESULT r = f.GetAVFormatType(&info->avFormatType);
      if (r < 0) return r;
      // Failures of the title, count and limit reads leave what the reads left.
      info->titleAsciiLength = sizeof info->titleAscii;
      // Both lengths go in as the capacity of their buffers and are passed by address, so the
      // title read can replace them with the lengths it found.
      info->titleTextLength = sizeof info->titleText;
      f.GetDiscTitle(info->titleAscii, &info->titleAsciiLength, &info->titleCharSet, info->titleText,
                     &info->titleTextLength);
      f.GetNumPlaylists(0, &info->originalPlaylistCount);
      f.GetNumPlayitems(0, &info->originalPlayItemCount);
      f.GetNumChapters(0, &info->originalChapterCount);
      f.GetNumPlaylists(1, &info->userPlaylistCount);
      f.GetNumPlayitems(1, &info->userPlayItemCount);
      f.GetNumChapters(1, &info->userChapterCount);
      // Starts as out of limit, so if the check fails without writing its answer, canAppendTitle
      // becomes 0 and no room for a title is promised.
      int32_t outOfLimit = 1;
      f.CheckIsTitleOutOfLimit(&outOfLimit);
      info->canAppendTitle = outOfLimit ? 0 : 1;
      return S_OK;
    });
  });
}

QVMC_Err QVMC_GetExtendedFileEntry(QVMC_HANDLE handle, const char* path, int32_t* extended) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!path || !extended) return QVMC_E_POINTER;
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.GetExtendedFileEntry(path, extended); });
  });
}

// Answers in full or in part. OnFilter is not used, since several filter calls are combined and
// the partial answer has a success code of its own, so each failure is normalised where it occurs.
QVMC_Err QVMC_GetMediaInformation(QVMC_HANDLE handle, QVMC_MEDIA_INFO* info) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!info) return QVMC_E_POINTER;
    IQvMoveFilter* f = core.Filter();
    if (!f) return QVMC_E_UNEXPECTED;
    uint32_t needs = 0, can = 0;
    // A failed format check does not end the call: the shorter disc query is tried instead, and
    // only its failure is returned as an error. The layer flag it yields is dropped, and the other
    // fields of info stay as the caller left them.
    if (f->CheckFormatStatus(&needs, &can) < 0) {
      uint32_t type = 0, status = 0;
      int32_t layers = 0;
      HRESULT r = f->GetCurrentDiscInfo3(&type, &status, &layers);
      if (r < 0) return QvmcNormalizeFromBelow(r);
      info->discType = type;
      info->discStatus = status;
      return QVMC_S_SUSPENDED;  // partial: disc type and status only
    }
    info->needsFormat = needs;
    info->canFormat = can;
    uint32_t type = 0, status = 0, revision = 0;
    int32_t layers = 0;
    uint8_t size = 0;
    HRESULT r = f->GetCurrentDiscInfo(&type, &status, &revision, &layers, &size);
    if (r < 0) return QvmcNormalizeFromBelow(r);
    info->discType = type;
    info->discStatus = status;
    info->udfRevision = revision;
    // The filter gives a flag, not a count: any nonzero value becomes 2 layers, and 0 becomes 1.
    info->layerCount = layers ? 2 : 1;
    info->physicalSize = size;
    // The sizes and speeds are read straight into info, and the first failure ends the call. The
    // fields filled before it keep their new values, so on an error info may be partly updated.
    if ((r = f->GetFreeSize(&info->freeBytes)) < 0) return QvmcNormalizeFromBelow(r);
    if ((r = f->GetTotalSize(&info->totalBytes)) < 0) return QvmcNormalizeFromBelow(r);
    if ((r = f->GetAvailableWriteSpeeds(&info->writeSpeeds)) < 0) return QvmcNormalizeFromBelow(r);
    return QVMC_S_OK;
  });
}

QVMC_Err QVMC_SelectDrive(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t index, uint32_t flags,
                          QVMC_SELECT_RESULT_TYPE* result) {
  return OnCore(handle, [&](MoveCore& core) -> QVMC_Err {
    if (!result) return QVMC_E_POINTER;
    // The filter takes the flags before the index, the reverse of this function's own order. Both
    // are plain 32-bit numbers, so a swap would compile unnoticed. The type goes down whole here,
    // without the low-byte mask of the drive queries.
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.SelectDrive(type, flags, index, result); });
  });
}

QVMC_Err QVMC_SetSplitPoint(QVMC_HANDLE handle, uint32_t milliseconds) {
  return OnCore(handle, [&](MoveCore& core) {
    return OnFilter(core, [&](IQvMoveFilter& f) { return f.SetSplitPoint(milliseconds); });
  });
}

QVMC_Err QVMC_StartMove(QVMC_HANDLE handle, int32_t formatFlag, const QVMC_STREAM_CONFIG* config,
                        QVMC_MOVE_FORMAT_TYPE type, _QVMC_MoveHandle_tag** move) {
  // The move calls go to the core, not straight to the filter, so their results are normalised
  // once, by OnCore.
  return OnCore(handle, [&](MoveCore& core) { return core.StartMove(formatFlag, config, type, move); });
}

QVMC_Err QVMC_MoveStream(_QVMC_MoveHandle_tag* move, const void* data, uint32_t length, QVMC_EVENT* event,
                         int64_t* param1, int64_t* param2) {
  // From here to QVMC_EndMove the functions take the move handle, which passes the same CoreOf
  // check as the main one; an invalid move handle answers QVMC_E_HANDLE.
  return OnCore(move, [&](MoveCore& core) { return core.MoveStream(data, length, event, param1, param2); });
}

QVMC_Err QVMC_PauseMove(_QVMC_MoveHandle_tag* move, int32_t flag) {
  return OnCore(move, [&](MoveCore& core) { return core.PauseMove(flag); });
}

QVMC_Err QVMC_ResumeMove(_QVMC_MoveHandle_tag* move, int32_t formatFlag) {
  return OnCore(move, [&](MoveCore& core) { return core.ResumeMove(formatFlag); });
}

QVMC_Err QVMC_EndMove(_QVMC_MoveHandle_tag* move, int32_t flag) {
  return OnCore(move, [&](MoveCore& core) { return core.EndMove(flag); });
}

QVMC_Err QVMC_PullMoveStream(QVMC_HANDLE handle, const wchar_t* path) {
  return OnCore(handle, [&](MoveCore& core) { return core.PullMoveStream(path); });
}

QVMC_Err QVMC_AbortMove(QVMC_HANDLE handle) {
  // Takes the main handle, so a move can be aborted by a caller that does not hold its move
  // handle.
  return OnCore(handle, [&](MoveCore& core) { return core.AbortMove(); });
}

}  // extern "C"
