/*
 * Checks the arguments of a C call, casts the opaque handle back to its C++ object and forwards
 * the call, mostly inside Guard so that no exception reaches a C caller. Authoring is stateful:
 * the time stamp and text stored by the setters go into VOBs added afterwards, and an image is
 * built from the model only when it is asked for. The analysis and playlist groups keep no state
 * here; it sits in the analyser or playlist object behind the handle.
 */
#include "disc-writer/dvd/vrlib/dvdvr_lib.h"

#include <cstring>
#include <memory>
#include <new>

#include "disc-writer/dvd/vrlib/rtr_vmg.h"
#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "disc-writer/dvd/vrlib/vro_analyzer.h"

namespace {

// An authoring handle: the model (a new file until one is loaded), its modifier, the time
// stamp and text information last set, and the image last handed out.
class CDVDVRAuthoring {
 public:
  // Zeroing both records means that a VOB added before any setter call gets an all-zero time stamp
  // and text, not stray memory.
  CDVDVRAuthoring() : modifier_(&model_) {
    model_.InitRTR_VMG();
    std::memset(&time_, 0, sizeof time_);
    std::memset(&text_, 0, sizeof text_);
  }

  // Declared before modifier_, because members are constructed in declaration order and the
  // modifier is given this object's address.
  RTR_VMG model_;
  RTR_VMG_Modifier modifier_;
  _stTimeStamp time_;
  _stTextInfo text_;
  // The next successful DVDVR_A_getVRMANGR replaces this buffer, which ends the life of the
  // pointer handed out before.
  std::unique_ptr<uint8_t[]> image_;
  // Set only once a load has succeeded, so a refused image does not block another attempt.
  bool loaded_ = false;
};

// These casts check nothing: a void* carries no kind, so a handle passed to another group's
// function is undefined behaviour.
CDVDVRAuthoring* A(DVDVR_A_HANDLE h) { return static_cast<CDVDVRAuthoring*>(h); }
CVROAnalyzer* S(DVDVR_S_HANDLE h) { return static_cast<CVROAnalyzer*>(h); }
CDVDVRPlayList* P(DVDVR_P_HANDLE h) { return static_cast<CDVDVRPlayList*>(h); }

// Runs `f` so that nothing is thrown out of the interface: an allocation failure (thrown by
// the model as an integer or by the standard library) answers `failure`.
template <typename F>
int32_t Guard(int32_t failure, F&& f) {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

// Common body of both add functions. It writes start_sector into the caller's info, so that field
// changes even when the modifier then refuses the VOB.
int32_t AddVob(DVDVR_A_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti, stVOB_Info* info, bool last_pgn) {
  if (!handle) return kDvdvrA;
  if (!entries || !sti || !info) return kDvdvrANull;
  return Guard(kDvdvrAFailure, [&]() -> int32_t {
    CDVDVRAuthoring* a = A(handle);
    // A VOB starts where the movie data described so far ends: VOBs are added in the order
    // they were written to VR_MOVIE.VRO.
    info->start_sector = a->model_.GetVR_MOVIE_SZ();
    CDateTime when;
    when.year = a->time_.year, when.month = a->time_.month, when.day = a->time_.day;
    when.hour = a->time_.hour, when.minute = a->time_.minute, when.second = a->time_.second;
    int32_t r;
    if (last_pgn) {
      r = a->modifier_.AddVOB_Once_LastPGN(entries, sti, info, when);
    } else {
      // Only this branch passes the stored text on; the last_pgn branch hands over the time stamp
      // alone.
      stADDTXTI text{};
      text.text = a->text_;
      text.programme_flag = 0;
      r = a->modifier_.AddVOB_Once(entries, sti, info, &text, when);
    }
    if (r != 0) return kDvdvrAFailure;
    return 0;
  });
}

}  // namespace

extern "C" {

// ---- authoring ----

int32_t DVDVR_A_createHandle(DVDVR_A_HANDLE* handle) {
  if (!handle) return kDvdvrA;
  *handle = nullptr;
  return Guard(kDvdvrA, [&]() -> int32_t {
    *handle = new CDVDVRAuthoring();
    return 0;
  });
}

int32_t DVDVR_A_deleteHandle(DVDVR_A_HANDLE handle) {
  if (!handle) return kDvdvrA;
  // Also frees the last image, so a caller must finish with the buffer from DVDVR_A_getVRMANGR
  // first.
  delete A(handle);
  return 0;
}

int32_t DVDVR_A_loadVRMANGR(DVDVR_A_HANDLE handle, const uint8_t* buffer, uint32_t length) {
  if (!handle) return kDvdvrA;
  CDVDVRAuthoring* a = A(handle);
  // A null buffer and a second load share the load code here, unlike the other calls, which answer
  // kDvdvrANull for a null argument.
  if (!buffer || a->loaded_) return kDvdvrALoad;
  return Guard(kDvdvrALoad, [&]() -> int32_t {
    if (a->model_.SetRTR_VMG(buffer, length) != 0) return kDvdvrALoad;
    a->loaded_ = true;
    return 0;
  });
}

int32_t DVDVR_A_getVRMANGR(DVDVR_A_HANDLE handle, const uint8_t** buffer, uint32_t* length) {
  if (!handle) return kDvdvrA;
  if (!buffer || !length) return kDvdvrANull;
  return Guard(kDvdvrAFailure, [&]() -> int32_t {
    CDVDVRAuthoring* a = A(handle);
    // The new image is completed before it replaces the old one. On a failure the previous image
    // stays valid and the caller's buffer and length are left untouched.
    const uint32_t size = a->model_.GetSaveDataSize();
    if (size == 0) return kDvdvrAFailure;
    auto image = std::make_unique<uint8_t[]>(size);
    if (a->model_.SetBfr_fromThis(image.get()) != 0) return kDvdvrAFailure;
    a->image_ = std::move(image);
    *buffer = a->image_.get();
    *length = size;
    return 0;
  });
}

int32_t DVDVR_A_releaseMemory(DVDVR_A_HANDLE handle) {
  // Drops only the serialised copy. The model is kept, so more VOBs can be added and a new image
  // requested.
  if (!handle) return kDvdvrA;
  A(handle)->image_.reset();
  return 0;
}

int32_t DVDVR_A_setTimeStamp(DVDVR_A_HANDLE handle, const _stTimeStamp* time) {
  if (!handle) return kDvdvrA;
  if (!time) return kDvdvrANull;
  // Kept by value until the next call, so one stamp can serve several VOBs.
  A(handle)->time_ = *time;
  return 0;
}

int32_t DVDVR_A_setTextInfo(DVDVR_A_HANDLE handle, const _stTextInfo* text) {
  if (!handle) return kDvdvrA;
  if (!text) return kDvdvrANull;
  A(handle)->text_ = *text;
  return 0;
}

int32_t DVDVR_A_addVOB_Once(DVDVR_A_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti, stVOB_Info* info) {
  return AddVob(handle, entries, sti, info, false);
}

int32_t DVDVR_A_addVOB_Once_LastPGN(DVDVR_A_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti, stVOB_Info* info) {
  return AddVob(handle, entries, sti, info, true);
}

int32_t DVDVR_A_getProgramTitle(DVDVR_A_HANDLE handle, uint32_t n, char* buffer) {
  if (!handle) return kDvdvrA;
  if (!buffer) return kDvdvrANull;
  const RTR_VMG& m = A(handle)->model_;
  // Programme numbers start at 1. Both the stored count and the real vector size are checked,
  // because the index n - 1 must exist in the vector.
  if (n == 0 || n > m.ORG_PGCI.PG_Ns || n > m.ORG_PGCI.pgi.size()) return kDvdvrARange;
  const uint8_t* text = m.ORG_PGCI.pgi[n - 1].PRM_TXTI;
  // The text area holds two 64-byte fields. The second one is returned only if CHRS is 18 and it
  // has a non-zero byte; with CHRS 18 and 64 zero bytes there, the first is returned. Neither
  // field needs its own terminator, since byte 64 of the buffer supplies it.
  const uint8_t* second = text + 64;
  bool second_empty = true;
  for (int i = 0; i < 64; ++i) second_empty = second_empty && second[i] == 0;
  std::memcpy(buffer, m.CHRS == 18 && !second_empty ? second : text, 64);
  buffer[64] = 0;
  return 0;
}

int32_t DVDVR_A_getProgramCount(DVDVR_A_HANDLE handle, uint32_t* count, uint32_t* tv_system) {
  if (!handle) return kDvdvrA;
  if (!count || !tv_system) return kDvdvrANull;
  // The system is bits 4 and 5 of the first entry's first byte: 0x50 gives 5 & 3 = 1. Real values
  // run from 0 to 3, so 16 cannot be mistaken for one; it is also the answer when entries exist
  // but there are no programmes.
  const RTR_VMG& m = A(handle)->model_;
  *count = m.ORG_PGCI.PG_Ns;
  *tv_system = m.ORG_PGCI.PG_Ns > 0 && !m.m_vob_sti.empty() ? (m.m_vob_sti[0][0] >> 4) & 3u : 16u;
  return 0;
}

// ---- stream analysis ----

int32_t DVDVR_S_createHandle(DVDVR_S_HANDLE* handle) {
  if (!handle) return kDvdvrS;
  *handle = nullptr;
  return Guard(kDvdvrS, [&]() -> int32_t {
    *handle = NewVROAnalyzer();
    // The factory may also answer null without throwing, which counts as a failed creation.
    return *handle ? 0 : kDvdvrS;
  });
}

int32_t DVDVR_S_deleteHandle(DVDVR_S_HANDLE handle) {
  if (!handle) return kDvdvrS;
  delete S(handle);
  return 0;
}

int32_t DVDVD_S_AnalyzerParams(DVDVR_S_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti) {
  if (!handle) return kDvdvrS;
  if (!entries || !sti) return kDvdvrSNull;
  return S(handle)->AnalyzeParams(entries, sti);
}

int32_t DVDVD_S_SeekStream(DVDVR_S_HANDLE handle, uint8_t* buffer, uint32_t length) {
  if (!handle) return kDvdvrS;
  // A null buffer is accepted with length 0 and passed on to the analyser.
  if (!buffer && length > 0) return kDvdvrSNull;
  return Guard(kDvdvrS - 2, [&]() -> int32_t { return S(handle)->AnalyzeVOB(buffer, length); });
}

int32_t DVDVD_S_setLastEntry(DVDVR_S_HANDLE handle) {
  if (!handle) return kDvdvrS;
  return Guard(kDvdvrS - 2, [&]() -> int32_t { return S(handle)->SetLastEntry(); });
}

int32_t DVDVD_S_getVobInfo(DVDVR_S_HANDLE handle, stVOB_Info* info) {
  if (!handle) return kDvdvrS;
  if (!info) return kDvdvrSNull;
  // Only the two times are written; the other fields of info keep the caller's values, and
  // start_sector is filled later by AddVob.
  info->start = S(handle)->StartTime();
  info->end = S(handle)->EndTime();
  return 0;
}

// ---- playlist editing ----

int32_t DVDVR_P_createHandle(DVDVR_P_HANDLE* handle) {
  if (!handle) return kPlstHandle;
  *handle = nullptr;
  return Guard(kPlstHandle, [&]() -> int32_t {
    *handle = new CDVDVRPlayList();
    return 0;
  });
}

int32_t DVDVR_P_deleteHandle(DVDVR_P_HANDLE handle) {
  if (!handle) return kPlstHandle;
  delete P(handle);
  return 0;
}

int32_t DVDVR_P_loadVRMANGR(DVDVR_P_HANDLE handle, const uint8_t* buffer, uint32_t length) {
  if (!handle) return kPlstHandle;
  return Guard(kPlstFailure, [&]() -> int32_t { return P(handle)->loadVRMANGR(buffer, length); });
}

int32_t DVDVR_P_getVRMANGR(DVDVR_P_HANDLE handle, const uint8_t** buffer, uint32_t* length) {
  if (!handle) return kPlstHandle;
  if (!buffer || !length) return kPlstShort;
  // Before a load this yields a null buffer and length 0, still with result 0. Narrowing the
  // length loses nothing, because the load takes a 32-bit length and the edits refuse to grow past
  // UINT32_MAX. The pointer is the live image, not a copy, so a playlist or chapter added later
  // invalidates it.
  size_t n = 0;
  P(handle)->getVRMANGR(buffer, &n);
  *length = static_cast<uint32_t>(n);
  return 0;
}

int32_t DVDVR_P_releaseMemory(DVDVR_P_HANDLE handle) {
  if (!handle) return kPlstHandle;
  // Frees the arrays handed out by the info calls, not the image.
  P(handle)->releaseMemory();
  return 0;
}

int32_t DVDVR_P_setDiskTitle(DVDVR_P_HANDLE handle, const _stDiskTitleInfo* title) {
  if (!handle) return kPlstHandle;
  if (!title) return kPlstShort;
  return P(handle)->setDiskTitle(*title);
}

int32_t DVDVR_P_getDiskTitle(DVDVR_P_HANDLE handle, _stDiskTitleInfo* title) {
  if (!handle) return kPlstHandle;
  if (!title) return kPlstShort;
  return P(handle)->getDiskTitle(*title);
}

int32_t DVDVR_P_getORGPGCIInfo(DVDVR_P_HANDLE handle, _stPGCIInfo* info) {
  if (!handle) return kPlstHandle;
  if (!info) return kPlstShort;
  return Guard(kPlstFailure, [&]() -> int32_t { return P(handle)->getORGPGCIInfo(*info); });
}

int32_t DVDVR_P_getPlayListInfo(DVDVR_P_HANDLE handle, _stPLSTInfo* info) {
  if (!handle) return kPlstHandle;
  if (!info) return kPlstShort;
  return Guard(kPlstFailure, [&]() -> int32_t { return P(handle)->getPlayListInfo(*info); });
}

int32_t DVDVR_P_getUDPGCIInfo(DVDVR_P_HANDLE handle, uint32_t n, _stPGCIInfo* info) {
  if (!handle) return kPlstHandle;
  if (!info) return kPlstShort;
  return Guard(kPlstFailure, [&]() -> int32_t { return P(handle)->getUDPGCIInfo(n, *info); });
}

int32_t DVDVR_P_addPlayList(DVDVR_P_HANDLE handle, const _stPLSTCfg* config) {
  if (!handle) return kPlstHandle;
  if (!config) return kPlstShort;
  return Guard(kPlstFailure, [&]() -> int32_t { return P(handle)->addPlayList(*config); });
}

int32_t DVDVR_P_addEPI2ORGPGCI(DVDVR_P_HANDLE handle, uint32_t cell, uint32_t count, const _stPTM_FMT* times) {
  if (!handle) return kPlstHandle;
  // A null times is not refused here; checkEPI does that, and only when count is above 0.
  return Guard(kPlstFailure, [&]() -> int32_t { return P(handle)->addEPI2ORGPGCI(cell, count, times); });
}

int32_t DVDVR_P_setVernInfo(DVDVR_P_HANDLE handle, uint32_t version) {
  if (!handle) return kPlstHandle;
  return P(handle)->setVernInfo(version);
}

}  // extern "C"
