// The DLNA download controllers: per mode (move: whole recordings, the mode the disc writer
// uses; play: downloads that start, and restart, at a byte offset or a time position) the
// current transfer, one HTTP client at a time, and its events turned into numbered statuses
// for the download client's callback (dmp_download.h). Process-wide state per mode; the
// controller operations run on the caller's thread under the mode's lock, the event handler on
// the HTTP client's I/O thread without it (a stop joins that thread with the lock held).
// Results: 0, or -1.
#pragma once

#include <cstdint>

// The download callback: (user value, data, length, flag (always false), status, consumed
// count or none); its result is ignored. Statuses: 0 data, 1 clear, 2 end of the source data,
// 4 reception started, 7 cancelled, 8 the server answered 503, 12 the transfer failed, 13 the
// server answered 404.
typedef int32_t (*DmpDownloadCallback)(void* user, const uint8_t* data, uint32_t length, bool flag, uint32_t status,
                                       int32_t* consumed);

enum : uint32_t {
  DMP_STATUS_DATA = 0,
  DMP_STATUS_CLEAR = 1,
  DMP_STATUS_END_OF_SRC_DATA = 2,
  DMP_STATUS_START_RECEIVE = 4,
  DMP_STATUS_END_RECEIVE = 5,
  DMP_STATUS_HTTP_END_RECEIVE = 6,
  DMP_STATUS_USER_CANCELED = 7,
  DMP_STATUS_SERVICE_UNAVAILABLE = 8,
  DMP_STATUS_REQUEST_STOP = 9,
  DMP_STATUS_FAILED = 12,
  DMP_STATUS_NOT_FOUND = 13,
};

// Move controller.
int32_t DmpDownloadMoveCtrl_Initialize(void* ignored, uint8_t* buffer, uint32_t size);
int32_t DmpDownloadMoveCtrl_Finalize();
int32_t DmpDownloadMoveCtrl_StartDownloadContent(const char* url, int32_t seekType, uint64_t startPosition);
int32_t DmpDownloadMoveCtrl_StartDownloadContent_OneShot();
int32_t DmpDownloadMoveCtrl_RestartDownloadContent();
int32_t DmpDownloadMoveCtrl_StopDownloadContent();
int32_t DmpDownloadMoveCtrl_FinalizeDownloadContent();
int32_t DmpDownloadMoveCtrl_PrepareSeekDownload();
int32_t DmpDownloadMoveCtrl_SeekDownload();
int32_t DmpDownloadMoveCtrl_GetReturnedTimeSeekValue();
int32_t DmpDownloadMoveCtrl_IgnoreError();
int32_t DmpDownloadMove_IsNeededToGetAvInfoForMPEG2PS();
void* DmpDownloadMove_DetectAvInfoForMPEG2PS();

// Play controller.
int32_t DmpDownloadPlayCtrl_Initialize(void* ignored, uint8_t* buffer, uint32_t size);
int32_t DmpDownloadPlayCtrl_Finalize();
int32_t DmpDownloadPlayCtrl_StartDownloadContent(const char* url, int32_t seekType, uint64_t startPosition);
int32_t DmpDownloadPlayCtrl_StartDownloadContent_OneShot();
int32_t DmpDownloadPlayCtrl_RestartDownloadContent();
int32_t DmpDownloadPlayCtrl_StopDownloadContent();
int32_t DmpDownloadPlayCtrl_PrepareSeekDownload();
int32_t DmpDownloadPlayCtrl_SeekDownload(uint64_t start, uint64_t end, bool bytes);
// Seconds.
int32_t DmpDownloadPlayCtrl_GetReturnedTimeSeekValue();
int32_t DmpDownloadPlayCtrl_IgnoreError();
int32_t DmpDownloadPlay_IsNeededToGetAvInfoForMPEG2PS();
void* DmpDownloadPlay_DetectAvInfoForMPEG2PS();

// Notifications to the mode's registered callback (nothing without one); each returns 0.
int32_t dlna_dmp_move_status_callback(uint32_t status);
int32_t dlna_dmp_move_clear_data();
int32_t dlna_dmp_move_notify_end_of_src_data();
int32_t dlna_dmp_move_notify_start_receive();
int32_t dlna_dmp_move_notify_end_receive();
int32_t dlna_dmp_move_notify_http_end_receive();
int32_t dlna_dmp_move_notify_user_canceled();
int32_t dlna_dmp_move_notify_http_user_cancled();
int32_t dlna_dmp_move_notify_request_stop();
int32_t dlna_dmp_move_notify_http_failure(uint32_t code);
int32_t dlna_dmp_move_push_data(const uint8_t* data, uint32_t length, int32_t* consumed, bool flag);
int32_t dlna_dmp_move_cancel_wait_to_start();
void* dlna_dmp_move_set_wait_to_store_data(void* p);
int32_t dlna_dmp_play_status_callback(uint32_t status);
int32_t dlna_dmp_play_clear_data();
int32_t dlna_dmp_play_notify_end_of_src_data();
int32_t dlna_dmp_play_notify_start_receive();
int32_t dlna_dmp_play_notify_end_receive();
int32_t dlna_dmp_play_notify_http_end_receive();
int32_t dlna_dmp_play_notify_user_canceled();
int32_t dlna_dmp_play_notify_http_user_cancled();
int32_t dlna_dmp_play_notify_request_stop();
int32_t dlna_dmp_play_notify_http_failure(uint32_t code);
int32_t dlna_dmp_play_push_data(const uint8_t* data, uint32_t length, int32_t* consumed, bool flag);
int32_t dlna_dmp_play_cancel_wait_to_start();
void* dlna_dmp_play_set_wait_to_store_data(void* p);

// Platform hooks: empty here.
void DRTPF_PD_Dlna_Dmp_Move_SetStatus(int32_t status, int32_t detail);
void DRTPF_PD_Dlna_Dmp_Play_SetStatus(int32_t status);
int32_t DRTPF_PD_Dlna_Dmp_Move_HttpSource_Download_Callback();
int32_t DRTPF_PD_Dlna_Dmp_Move_ClearBuffer();
int32_t DRTPF_PD_Dlna_Dmp_Play_HttpSource_Download_Callback();
int32_t DRTPF_PD_Dlna_Dmp_Play_ClearBuffer();
int32_t get_move_connection_stalling_flag();
void set_move_connection_stalling_flag(int32_t flag);
int32_t get_play_connection_stalling_flag();
void set_play_connection_stalling_flag(int32_t flag);
// Wall-clock milliseconds, truncated to 32 bits.
uint32_t pmo_move_time_get_msec();
uint32_t pmo_play_time_get_msec();

// Diagnostics.
int32_t DEBUG_DmpDownloadMoveCtrl_EnableMeasureBitrate(int32_t on);
uint32_t DEBUG_DmpDownloadMoveCtrl_ResetCurrentBitrateInfo();
uint32_t DEBUG_DmpDownloadMoveCtrl_PrintCurrentBitrateInfo();
void DEBUG_DmpDownloadMoveCtrl_SetDebugLevel();
void DEBUG_DmpDownloadMoveCtrl_CancelWaitToStart(uint32_t bytes);
int32_t DEBUG_DmpDownloadMoveCtrl_seek();
int32_t DEBUG_DmpDownloadPlayCtrl_EnableMeasureBitrate(int32_t on);
uint32_t DEBUG_DmpDownloadPlayCtrl_ResetCurrentBitrateInfo();
uint32_t DEBUG_DmpDownloadPlayCtrl_PrintCurrentBitrateInfo();
void DEBUG_DmpDownloadPlayCtrl_SetDebugLevel();
void DEBUG_DmpDownloadPlayCtrl_CancelWaitToStart(uint32_t bytes);
int32_t DEBUG_DmpDownloadPlayCtrl_seek(int32_t startSeconds, int32_t endSeconds);

// Read by tests and the diagnostics: whether a short first piece cancelled the wait to start,
// and the bytes counted while measuring.
bool DmpDownloadMoveCtrl_CanceledWaitToStart();
uint32_t DmpDownloadMoveCtrl_TotalDownloadSize();
