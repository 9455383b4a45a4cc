// The recorded-contents index ("RecContents"): the recorder's view of the titles the USB tuner
// device keeps (listed, read, changed and deleted through the device layer's title cache), and
// the recording in progress: it tunes the recording unit, creates the title with its recording
// information, starts and stops the device's recording, follows the recording's TOT and EIT
// and writes the programme information into the title, detects the end of a programme whose
// end moved, and collects the recording's errors.
//
// One recording at a time. The recorder model's task drives prepare, tuner answer, start and
// stop; the task "RecContents" follows the device recorder's reports. One model mutex guards
// the state and serialises title operations with the recording steps; the recording-error
// callback is always called with it released.
//
// Status: 0 idle, 2 tuning, 3 tuned, 4 recording. A stop in status 2 or 3 ends the tuner
// transfer and the device recorder and sends NOTIFY_REC_FINALIZED like a stop in status 4, so
// a preparation that never reached the recording cannot hold the recording unit.
#pragma once

#include <cstdint>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/services/mac_contents.h"

inline constexpr uint32_t kRecContentsMaxTitles = 15000;
inline constexpr uint32_t kRecContentsEventTitleEitUpdated = 0x20210049;  // M_NOTIFY_REC_TITLE_EIT_UPDATED
inline constexpr uint32_t kRecContentsEventTitleInfoUpdated = 0x2021004A;  // M_NOTIFY_REC_TITLE_INFO_UPDATED

// Recording-error callback: (error code, fatal flag, 0).
using RecContentsErrorCallback = void (*)(uint32_t code, uint32_t fatal, uint32_t zero);

// ---- life cycle ----
void DRTPF_Model_RecContents_Initialize();
void DRTPF_Model_RecContents_Finalize();
// Starts the section follower (held until the runtime releases its tasks).
uint32_t DRTPF_Model_RecContents_Spawn();
// Ends the section follower and waits for it.
void DRTPF_Model_RecContents_Stop_Task();
// The driver keeps recording when the tuner server dies: a recording that a previous run of
// this process left running on the device is stopped, so its title is finished before anything
// else records. 1 when one was stopped.
uint32_t DRTPF_Model_RecContents_StopLeftoverRecording();

// ---- title index ----
uint32_t DRTPF_Model_RecContents_GetTitleCount();
uint32_t DRTPF_Model_RecContents_GetRecDateCount();
uint32_t DRTPF_Model_RecContents_GetRecDateFromIndex(uint32_t index, uint32_t* a, uint32_t* b,
                                                     uint32_t* c);
uint32_t DRTPF_Model_RecContents_GetContentIdFromIndex(uint32_t index, uint32_t* id);
uint32_t DRTPF_Model_RecContents_GetIndexFromContentId(uint32_t id, uint32_t* unused);
uint32_t DRTPF_Model_RecContents_IsExistContentWithContentId(uint32_t id);
uint32_t DRTPF_Model_RecContents_IsExistContent();
uint32_t DRTPF_Model_RecContents_IsMaxOrMoreContentsCount();
uint32_t DRTPF_Model_RecContents_GetTitle(uint32_t id, rec_event_t* out);
uint32_t DRTPF_Model_RecContents_GetTitleNoLock(uint32_t id, rec_event_t* out);
// date: 8 ASCII digits YYYYMMDD or null; the title's start is broken down in Japan time.
uint32_t DRTPF_Model_RecContents_GetTitleNoLock_withDate(uint32_t id, rec_event_t* out,
                                                         const char* date);
uint32_t DRTPF_Model_RecContents_ModifyTitle(uint32_t id, rec_event_t title);
uint32_t DRTPF_Model_RecContents_DeleteTitle(uint32_t id);
uint32_t DRTPF_Model_RecContents_GetRecordingTitle(rec_event_t* out);
uint32_t DRTPF_Model_RecContents_GetRecordingTitleId(uint32_t* id);
uint32_t DRTPF_Model_RecContents_IsRecording();
uint32_t DRTPF_Model_RecContents_IsRecordingWithContentId(uint32_t id);
uint32_t DRTPF_Model_RecContents_TitleInfoSyncWithDB(uint32_t id);
// Reads a title with the model mutex taken; on success the mutex stays held until
// DRTPF_Model_RecContents_ReleaseTitle, on failure it is released and 0x80000001 returned.
uint32_t DRTPF_Model_RecContents_GetTitleAndContinue(uint32_t id, rec_event_t* out);
void DRTPF_Model_RecContents_ReleaseTitle();
// Take and release the model mutex.
void DRTPF_Model_RecContents_Lock();
void DRTPF_Model_RecContents_Unlock();
// 1 when the recording volume of that storage id exists.
uint32_t DRTPF_Model_RecContents_IsMounted(uint32_t storage_id);
// Nothing is played by this model: 0, and 1 only for id 0 (its playing-title id stays 0).
uint32_t DRTPF_Model_RecContents_IsPlaying();
uint32_t DRTPF_Model_RecContents_IsPlayingWithContentId(uint32_t id);
// Stores a thumbnail with a title: null data or size 0 → 0x80000001, the device's refusal →
// 0x80000002; on success M_NOTIFY_REC_TITLE_INFO_UPDATED goes to the model dispatcher.
uint32_t DRTPF_Model_RecContents_SetThumbnailData(uint32_t id, const uint8_t* data, uint32_t size);
// Where a title's stream data lies on the recording volume: first sector, sector count and
// the bytes used in the last sector. The device keeps each title's stream in files of its own,
// so there is no sector position to give: 0x8000003F, nothing written.
uint32_t DRTPF_Model_RecContents_GetTtsDataSectorAddrOnHdd(uint32_t id, uint32_t* first_sector,
                                                           uint32_t* sector_count, uint32_t* last_bytes);
// 1 when the recording title's length is negative.
uint32_t DRTPF_Model_RecContents_IsOverrunRecording();
// Always 0: this model keeps no last-played title.
uint32_t DRTPF_Model_RecContents_GetLastPlayTitleNum();
// The device's thumbnail of a title into buffer (its length in *length); without a buffer, a
// size query. The device layer's result.
uint32_t DRTPF_Model_RecContents_ReadThumbnailData(uint32_t id, uint8_t* buffer, uint32_t* length,
                                                   uint32_t buffer_size);
// Not supported on this host: 0x8000003F.
uint32_t DRTPF_Model_RecContents_GetTitleList();
uint32_t DRTPF_Model_RecContents_Write();
uint32_t DRTPF_Model_RecContents_Read();
// Nothing to do on this host (the device keeps titles, thumbnails and sections itself): 0.
uint32_t DRTPF_Model_RecContents_ReleaseTitleList();
uint32_t DRTPF_Model_RecContents_ModifyTitleList();
uint32_t DRTPF_Model_RecContents_CloseRecTitle();
uint32_t DRTPF_Model_RecContents_SyncRecTitle();
uint32_t DRTPF_Model_RecContents_WriteThumbnailData();
uint32_t DRTPF_Model_RecContents_ChangeThumbErrState();
// The recording tuner's TOT filter (the recorder task's internal requests 13 and 14): the
// device recorder's own follows the recording's TOT, so there is nothing to start or stop.
uint32_t DRTPF_Model_RecContents_StartTotFilter(uint8_t source, uint16_t service_id);
void DRTPF_Model_RecContents_StopTotFilter();

// ---- recording ----
uint32_t DRTPF_Model_RecContents_Prepare(uint8_t source, uint16_t service_id, uint16_t event_id,
                                         uint32_t start_on_lock, int32_t scheduled_start,
                                         uint32_t protect, const char* label, uint8_t label_length,
                                         uint32_t unused, uint8_t rec_option);
uint32_t DRTPF_Model_RecContents_Start(uint32_t unused, RecContentsErrorCallback callback);
void DRTPF_Model_RecContents_Stop();
uint32_t DRTPF_Model_RecContents_RcvTunerLocked(uint32_t locked);
void DRTPF_Model_RecContents_ChgTunerLocked(uint32_t locked);
void DRTPF_Model_RecContents_ChgTunerHierarchyLow(uint32_t low);
void DRTPF_Model_RecContents_RcvHddMounted();
uint32_t DRTPF_Model_RecContents_CacheError(uint32_t code);
uint32_t DRTPF_Model_RecContents_GetRecStatus();
uint32_t DRTPF_Model_RecContents_GetRecordingServiceInfo(uint8_t* source, uint16_t* service_id);
uint32_t DRTPF_Model_RecContents_GetRecStatusWithServiceInfo(uint8_t* source, uint16_t* service_id,
                                                             uint32_t* quality);
uint32_t DRTPF_Model_RecContents_GetTotInfo(psi_analyze_tot_t* out);
void DRTPF_Model_RecContents_SetTotInfo(const psi_analyze_tot_t* in);
uint32_t DRTPF_Model_RecContents_GetEitInfo(psi_analyze_eit_t* title, psi_analyze_eit_t* present);
uint32_t DRTPF_Model_RecContents_GetLatestEitPfInfo(psi_analyze_eit_t* present,
                                                    psi_analyze_eit_t* following);
// The recording's last EIT following record: null → 0x80000001; not recording or none →
// 0x80000002.
uint32_t DRTPF_Model_RecContents_GetEitFollowingInfo(psi_analyze_eit_t* following);
void DRTPF_Model_RecContents_SetEndTimeDetection(uint32_t on);
uint32_t DRTPF_Model_RecContents_GetTitleRecTime(uint32_t id, uint32_t* position, uint32_t* flag);

// Runtime seconds of a broadcast MJD + BCD time (5 bytes); -1 when all bytes are 0xFF.
int64_t RecContents_MjdBcdToTime(const uint8_t t[5]);
// Seconds of a BCD duration (3 bytes); -1 when undefined (0xFFFFFF).
int64_t RecContents_BcdDuration(const uint8_t d[3]);

// The recording state's version of the present EIT (-1 none), for tests.
int32_t rec_contents_present_version();
