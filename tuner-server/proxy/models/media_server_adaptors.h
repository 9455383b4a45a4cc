// The adaptors of the media-server back end that the media server's connections of the
// tuner-interface proxy call: system manager (type 0), log sender (1), recorder (3), vendor
// tuner control (4), scheduled recording (5) and virtual directory (9). The back end defines
// them; until they are written, their stand-ins (tuner-server/standins) answer "not available":
// a null interface, or a table whose operations are all null, which the connections answer
// with kModelNotAvailable.
#pragma once

#include <cstdint>

#include "tuner-server/proxy/models/model_services.h"

// The longest board text that X_StopBoardScan answers (the bulletin board's 50 entries, cut
// before the entry that would pass it).
inline constexpr uint32_t kBriscaBoardTextBytes = 62250;

extern "C" {

// ---- System manager (type 0); context first, always null ----
struct SystemManagerAdaptorInterface {
  uint32_t (*StartDtvPlayWithSelectChannel)(void* context, uint32_t source, uint32_t service_id,
                                            uint32_t frequency, uint32_t transport_stream_id,
                                            uint32_t no_trace, uint32_t parental_age_limit,
                                            uint32_t extra);
  uint32_t (*StopDtvPlay)(void* context);
  uint32_t (*LockThumbnail)(void* context);
  uint32_t (*UnlockThumbnail)(void* context);
  uint32_t (*IsLiveAvailable)(void* context, uint32_t a, uint32_t b);
  // Fills buffer (size bytes) with the NUL-terminated share name.
  uint32_t (*GetShareName)(void* context, char* buffer, uint32_t size);
};
const SystemManagerAdaptorInterface* SystemManagerAdaptor_GetInterface(void);

// ---- Log sender (type 1) ----
struct LogSenderAdaptorInterface {
  uint32_t (*SendSyslogEvent)(void* context, uint32_t a, uint32_t b, uint32_t c,
                              const char* text1, uint32_t d, const char* text2, uint32_t e);
  uint32_t (*SetLiveStartStateFlag)(void* context, uint32_t flag);
  uint32_t (*SetTimer)(void* context);
  uint32_t (*CanselTimer)(void* context);
  uint32_t (*SetSeekFlag)(void* context, uint32_t flag);
  uint32_t (*GetSeekFlag)(void* context);
};
const LogSenderAdaptorInterface* LogSenderAdaptor_GetInterface(void);

// ---- Recorder (type 3); no context ----
struct RecoderAdaptorInterface {
  // 0 found, 1 no such title, 2 above the age limit.
  uint32_t (*GetTitleInfo)(uint32_t title_uid, uint32_t* out1, uint32_t* out2, uint32_t* out3,
                           uint8_t* out4, uint32_t* out5, uint32_t parental_age_limit,
                           uint8_t* out6);
  uint32_t (*OpenPlayTsOut)(uint32_t a, uint32_t b);
  uint32_t (*ClosePlayTsOut)(void);
  uint32_t (*GetStatusPlayTsOut)(uint8_t status[8]);
  uint32_t (*GetPlaytimePlayTsOut)(uint32_t* play_time);
  uint32_t (*SeekPlayTsOut)(uint32_t words[2]);
  uint32_t (*StartPlayTsOut)(void);
  uint32_t (*StopPlayTsOut)(void);
};
const RecoderAdaptorInterface* RecoderAdaptor_GetInterface(void);

// ---- Vendor tuner control (type 4); context first, always null ----
// Text outputs are zero-filled buffers of the size named in the comment (128 unless said).
struct X_BriscaControlAdaptorTable {
  // The firmware URL is only stored and passed on by the tuner server (see the connection).
  uint32_t (*X_UpdateFirmware)(void* context, const char* update_mode, const char* url);
  uint32_t (*X_UpdateFirmwareRemote)(void* context, const char* update_mode, const char* url,
                                     char* out);
  uint32_t (*X_TriggerUpdate)(void* context, const char* update_id);
  uint32_t (*X_StartChannelScan)(void* context, const char* wave, const char* range,
                                 const char* freq_list, const char* tsid_list,
                                 const char* scan_type, const char* area_code,
                                 char* report_container_id, char* scan_id);
  uint32_t (*X_CancelChannelScan)(void* context, const char* scan_id);
  uint32_t (*X_StopChannelScan)(void* context, const char* scan_id);
  uint32_t (*X_StartEpgScan)(void* context, const char* wave, const char* range,
                             const char* tsid_list, char* report_container_id, char* scan_id);
  uint32_t (*X_StopEpgScan)(void* context, const char* scan_id);
  uint32_t (*X_StartBoardScan)(void* context, char* report_container_id, char* scan_id);
  // result: room for kBriscaBoardTextBytes bytes of board text and its NUL; count: 128 bytes.
  uint32_t (*X_StopBoardScan)(void* context, const char* scan_id, char* result, char* count);
  uint32_t (*X_GetLastChannel)(void* context, const char* text, uint8_t* wave, uint16_t* sid1,
                               uint16_t* sid2, uint16_t* sid3);
  uint32_t (*X_GetLastContent)(void* context, uint32_t* uid);
  // Three 16-byte outputs: product information, version "major.minor.subminor", unique id.
  uint32_t (*GetDeviceInfo)(void* context, char* product, char* version, char* unique_id);
  uint32_t (*X_SetNetworkSetting)(void* context, const char* t1, const char* t2, const char* t3,
                                  const char* t4, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                                  uint32_t* w4, const char* t5, const char* t6, const char* t7,
                                  const char* t8);
  uint32_t (*X_SetTranscodeSetting)(void* context, const char* mode, const char* resolution,
                                    const char* bit_rate, const char* dual_mono,
                                    const char* other);
  uint32_t (*X_GetTranscodeSetting)(void* context, char* mode, char* resolution, char* bit_rate,
                                    char* dual_mono, char* other);
  uint32_t (*X_SetUserSetting)(void* context, const char* setting);
  uint32_t (*X_FormatDrive)(void* context);
  uint32_t (*X_ResetAll)(void* context, const char* clear_type);
  uint32_t (*X_SetTunerSetting)(void* context, const char* attenuator, const char* power_supply);
  uint32_t (*X_Test)(void* context, const char* test_type, char* response);
  uint32_t (*X_GetOfdmTunerInfo)(void* context, char* f1, char* f2, char* f3, char* f4,
                                 char* f5);
  uint32_t (*X_SetTuning)(void* context, const char* wave, const char* frequency);
  uint32_t (*X_SetLoggingLevel)(void* context, const char* level);
  uint32_t (*X_GetLoggingLevel)(void* context, char* level);
  uint32_t (*X_UpgradeDevice)(void* context, const char* text);
  uint32_t (*X_GetStateVersatile)(void* context, uint8_t* b, uint16_t* v1, uint16_t* v2,
                                  uint16_t* v3, char* f1, char* f2, char* f3, char* f4,
                                  char* f5);
  uint32_t (*X_GetSystemTime)(void* context, char* time);
  uint32_t (*X_SetStreamingChannel)(void* context, const char* wave, const char* frequency,
                                    const char* tsid, const char* service_id);
  uint32_t (*X_GetSimpleVersion)(void* context, char* version);
  uint32_t (*X_GetUDN)(void* context, char* udn);
  uint32_t (*X_GetDataDirPath)(void* context, char* path);  // 257 bytes
  uint32_t (*X_SetRecordingParameter)(void* context, uint8_t detachable);
  uint32_t (*X_GetRecordingParameter)(void* context, uint8_t* detachable);
};
// Fills *table (initialising the adaptor once); 0.
uint32_t X_BriscaControlAdaptor_Initialize(X_BriscaControlAdaptorTable* table);

// ---- Scheduled recording (type 5) ----
// The browser over the reservation list, the failed-reservation list and the one-touch
// recording; items are the adaptor's 480-byte records.
struct X_ScheduledRecordingBrowserInterface {
  uint32_t (*AcquireOtrInfo)(const X_ScheduledRecordingItem** item);
  void (*ReleaseOtrInfo)(void);
  uint32_t (*List_Acquire)(void);
  void (*List_Release)(void);
  void* (*List_Begin)(void);
  void* (*List_End)(void);
  void* (*List_Next)(void* iterator);
  const X_ScheduledRecordingItem* (*List_Dereference)(void* iterator);
  uint32_t (*ErrList_Acquire)(void);
  void (*ErrList_Release)(void);
  void* (*ErrList_Begin)(void);
  void* (*ErrList_End)(void);
  void* (*ErrList_Next)(void* iterator);
  const X_ScheduledRecordingItem* (*ErrList_Dereference)(void* iterator);
};
struct X_ScheduledRecordingAdaptorTable {
  uint32_t (*GetStateUpdateID)(uint32_t* id);
  // 0 and the browser when browsing is allowed now, else the media-server state code.
  uint32_t (*GetBrowser)(const X_ScheduledRecordingBrowserInterface** browser);
  uint32_t (*CreateRecordSchedule)(void* request /* 488 bytes */, uint32_t* id);
  uint32_t (*DeleteRecordSchedule)(uint32_t id);
  uint32_t (*GetUDN)(char* udn);
  uint32_t (*GetRecordState)(uint32_t* s1, uint32_t* s2, uint32_t* s3, uint32_t* s4);
};
// Called by the adaptor's eventing task: type 256 and the new state-update id in decimal
// after each change of the reservation list.
typedef void (*X_ScheduledRecordingEventCallback)(uint32_t type, const char* info);
uint32_t X_ScheduledRecordingAdaptor_Initialize(X_ScheduledRecordingAdaptorTable* table,
                                                X_ScheduledRecordingEventCallback event,
                                                X_ScheduledRecordingEventCallback second);

// ---- Virtual directory (type 9) ----
struct VirtualDirectoryAdaptorTable {
  int (*IsValid)(const char* name);  // 1 valid, 0 not
  void* (*Open)(const char* name);   // null when the file cannot be produced
  uint32_t (*Read)(void* handle, void* buffer, uint32_t size);  // 0 at the end
  void (*Close)(void* handle);
};
uint32_t VirtualDirectoryAdaptor_Initialize(VirtualDirectoryAdaptorTable* table);

}  // extern "C"
