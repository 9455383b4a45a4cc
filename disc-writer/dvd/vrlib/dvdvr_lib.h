/* The DVD-VR library's C interface, exported by TolvaMain, over three kinds of handle:
 *   authoring (DVDVR_A_): add the VOBs of a move to a management file through the model and
 *     its modifier, and hand out the new image;
 *   stream analysis (DVDVR_S_, DVDVD_S_): one VRO analyser per VOB;
 *   playlist editing (DVDVR_P_): a management image edited in place (disc title, chapters,
 *     user-defined playlists) and asked about its programmes, cells and playlists.
 * Every function returns 0 or a negative code; per kind the base code (-10000, -20000, -30000)
 * for a null handle or a failed creation (with a null handle), base - 2 to base - 5 for
 * failures, base - 6 for a value out of range. The analyser's own results pass through
 * unchanged. Images handed out belong to their handle until released or deleted. A handle is
 * used by one thread at a time; nothing is thrown out of these functions. */
#pragma once

#include <stdint.h>

#include "disc-writer/base/export.h"
#include "disc-writer/dvd/vrlib/dvdvr_playlist.h"
#include "disc-writer/dvd/vrlib/vr_records.h"

enum : int32_t {
  kDvdvrA = -10000,
  kDvdvrALoad = -10002,
  kDvdvrANull = -10003,   // a null argument
  kDvdvrAFailure = -10005,
  kDvdvrARange = -10006,
  kDvdvrS = -20000,
  kDvdvrSNull = -20003,
};

extern "C" {

typedef void* DVDVR_A_HANDLE;
typedef void* DVDVR_S_HANDLE;
typedef void* DVDVR_P_HANDLE;

TOLVA_API int32_t DVDVR_A_createHandle(DVDVR_A_HANDLE* handle);
TOLVA_API int32_t DVDVR_A_deleteHandle(DVDVR_A_HANDLE handle);
TOLVA_API int32_t DVDVR_A_loadVRMANGR(DVDVR_A_HANDLE handle, const uint8_t* buffer, uint32_t length);
TOLVA_API int32_t DVDVR_A_getVRMANGR(DVDVR_A_HANDLE handle, const uint8_t** buffer, uint32_t* length);
TOLVA_API int32_t DVDVR_A_releaseMemory(DVDVR_A_HANDLE handle);
TOLVA_API int32_t DVDVR_A_setTimeStamp(DVDVR_A_HANDLE handle, const _stTimeStamp* time);
TOLVA_API int32_t DVDVR_A_setTextInfo(DVDVR_A_HANDLE handle, const _stTextInfo* text);
TOLVA_API int32_t DVDVR_A_addVOB_Once(DVDVR_A_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti, stVOB_Info* info);
TOLVA_API int32_t DVDVR_A_addVOB_Once_LastPGN(DVDVR_A_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti,
                                              stVOB_Info* info);
// Programme n's title (1 <= n <= PG_Ns) into 65 bytes, byte 64 set to 0.
TOLVA_API int32_t DVDVR_A_getProgramTitle(DVDVR_A_HANDLE handle, uint32_t n, char* buffer);
// The number of programmes and the TV-system bits of the first stream entry (16 when none).
TOLVA_API int32_t DVDVR_A_getProgramCount(DVDVR_A_HANDLE handle, uint32_t* count, uint32_t* tv_system);

TOLVA_API int32_t DVDVR_S_createHandle(DVDVR_S_HANDLE* handle);
TOLVA_API int32_t DVDVR_S_deleteHandle(DVDVR_S_HANDLE handle);
TOLVA_API int32_t DVDVD_S_AnalyzerParams(DVDVR_S_HANDLE handle, VOBU_ENT_mg* entries, stVOB_STI* sti);
TOLVA_API int32_t DVDVD_S_SeekStream(DVDVR_S_HANDLE handle, uint8_t* buffer, uint32_t length);
TOLVA_API int32_t DVDVD_S_setLastEntry(DVDVR_S_HANDLE handle);
TOLVA_API int32_t DVDVD_S_getVobInfo(DVDVR_S_HANDLE handle, stVOB_Info* info);

TOLVA_API int32_t DVDVR_P_createHandle(DVDVR_P_HANDLE* handle);
TOLVA_API int32_t DVDVR_P_deleteHandle(DVDVR_P_HANDLE handle);
TOLVA_API int32_t DVDVR_P_loadVRMANGR(DVDVR_P_HANDLE handle, const uint8_t* buffer, uint32_t length);
TOLVA_API int32_t DVDVR_P_getVRMANGR(DVDVR_P_HANDLE handle, const uint8_t** buffer, uint32_t* length);
TOLVA_API int32_t DVDVR_P_releaseMemory(DVDVR_P_HANDLE handle);
TOLVA_API int32_t DVDVR_P_setDiskTitle(DVDVR_P_HANDLE handle, const _stDiskTitleInfo* title);
TOLVA_API int32_t DVDVR_P_getDiskTitle(DVDVR_P_HANDLE handle, _stDiskTitleInfo* title);
TOLVA_API int32_t DVDVR_P_getORGPGCIInfo(DVDVR_P_HANDLE handle, _stPGCIInfo* info);
TOLVA_API int32_t DVDVR_P_getPlayListInfo(DVDVR_P_HANDLE handle, _stPLSTInfo* info);
TOLVA_API int32_t DVDVR_P_getUDPGCIInfo(DVDVR_P_HANDLE handle, uint32_t n, _stPGCIInfo* info);
TOLVA_API int32_t DVDVR_P_addPlayList(DVDVR_P_HANDLE handle, const _stPLSTCfg* config);
TOLVA_API int32_t DVDVR_P_addEPI2ORGPGCI(DVDVR_P_HANDLE handle, uint32_t cell, uint32_t count,
                                         const _stPTM_FMT* times);
TOLVA_API int32_t DVDVR_P_setVernInfo(DVDVR_P_HANDLE handle, uint32_t version);

}
