// Small device modules: transcoder LSI accessors, player controller settings, JPEG viewer,
// resource path generator, watchdog and USB storage. On this host most have nothing to do and
// keep their interfaces so that the models link and run unchanged.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Preference byte of the watch-TV-with-the-recording-tuner flag (0xA1 = yes).
#define DRTPF_PREF_OFFSET_WATCH_TV_WITH_REC_TUNER 3317
#define PD_WATCHDOG_MARKER "setting/watchdog_disable.txt"

// Transcoder LSI accessors.
int32_t DRTPF_PD_Ostra_read_lsi_register(uint32_t address, uint16_t *value);
int32_t DRTPF_PD_Ostra_write_lsi_register(uint32_t address, uint16_t value);
void DRTPF_PD_Ostra_api_lock(void);
void DRTPF_PD_Ostra_api_unlock(void);
void DRTPF_PD_Ostra_DEBUG_print_pid_param(void);
int32_t DRTPF_PD_Ostra_IsTranscoding(void);
int32_t DRTPF_PD_Ostra_HasTranscoder(void);

// Player controller.
int32_t DRTPF_PD_Player_Initialize(void);
int32_t DRTPF_PD_Player_Finalize(void);
int32_t DRTPF_PD_Player_SetSTCControl(uint32_t mode);
int32_t DRTPF_PD_Player_SetClockFrequency(uint32_t hz);
int32_t DRTPF_PD_Player_GetClockFrequency(uint32_t *hz);
int32_t DRTPF_PD_Player_SetPlaybackMode(uint32_t mode);
int32_t DRTPF_PD_Player_isWatchTvWithRecTunerUnit(void);
int32_t DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(int32_t flag);
uint8_t DRTPF_PD_Player_GetDebugFlag(void);

// JPEG viewer: every operation returns 0 and writes nothing.
int32_t DRTPF_PD_JPEG_Initialize(void);
int32_t DRTPF_PD_JPEG_SetConfig(void *config);
int32_t DRTPF_PD_JPEG_GetConfig(void *config);
int32_t DRTPF_PD_JPEG_LockFileList(void);
int32_t DRTPF_PD_JPEG_UnlockFileList(void);
#define PD_JPEG_UNSUPPORTED(X)                                                              \
    X(GetPageNum) X(CreateFileList) X(DestroyFileList) X(CancelFilelist)                    \
    X(WaitForFilelistCompletion) X(InitIndex) X(CreateIndex) X(DestroyIndex)                \
    X(SortIndexTimeModified) X(SortIndexDateTimeOriginal) X(SortIndexFileName) X(InvertIndex) \
    X(CancelSort) X(StartFadeEffect) X(CancelEffect) X(WaitForEffectCompletion)             \
    X(UpdateHeaderInfo) X(ClearThumbNail) X(ShowThumbNail) X(ShowDecodedImage) X(DecodeImage) \
    X(CancelDecode) X(WaitForDecodeCompletion)
#define PD_JPEG_DECLARE(name) int32_t DRTPF_PD_JPEG_##name(void *a, void *b, void *c);
PD_JPEG_UNSUPPORTED(PD_JPEG_DECLARE)
#undef PD_JPEG_DECLARE

// Resource path generator: a zero-filled buffer of the data path's length plus 256 bytes
// holding "<data path>bin/resources/<product firmware id>/<name>", or the "default" folder's
// path when that file is missing and the product does not use the default folder anyway.
// Null when the path does not fit. The caller frees it with DRTPF_PD_PathGenerator_Free.
char *DRTPF_PD_PathGenerator_Create(const char *name);
void DRTPF_PD_PathGenerator_Free(char *path);
// The same with the product firmware id given (the cached id of the process is not used).
char *PD_PathGenerator_CreateFor(const char *fwid, int32_t use_default, const char *name);

// Watchdog.
int32_t PD_WatchDog_Initialize(void);
int32_t PD_WatchDog_Start(void);
int32_t PD_WatchDog_Stop(void);
int32_t PD_WatchDog_Reset(void);
void WatchDog_Enable_debug(void);
void WatchDog_Disable_debug(void);
void WatchDog_Debug(int32_t command);

// USB storage: nothing to do on this host.
int32_t DRTPF_PD_USB_Initialize(void);
int32_t DRTPF_PD_USB_Finalize(void);
int32_t DRTPF_PD_USB_GetFileNum(void);
int32_t DRTPF_PD_USB_SelectDevice(uint32_t device);
int32_t DRTPF_PD_USB_OpenDir(const char *path);
int32_t DRTPF_PD_USB_OpenFile(const char *path);
int32_t DRTPF_PD_USB_DetectUpdater(void);
int32_t DRTPF_PD_USB_GetDetectUpdaterFinished(void);
int32_t DRTPF_PD_USB_WriteToUSB(void);
int32_t DRTPF_PD_USB_ReadFromUSB(void);
int32_t DRTPF_PD_USB_ReadFile(void *buf, uint32_t size);
int32_t DRTPF_PD_USB_GetCapacityForRec(void);
int32_t DRTPF_PD_USB_ReadDir(void *entry);
int32_t DRTPF_PD_USB_ReadSectorForRec(uint64_t sector, void *buf, uint32_t count);
int32_t DRTPF_PD_USB_WriteSectorForRec(uint64_t sector, const void *buf, uint32_t count);
int32_t DRTPF_PD_USB_GetRecPortHddInfo(void *info);
void DRTPF_PD_USB_GetVolumeLabel(uint32_t device, char *label);
void DRTPF_PD_USB_GetOverCurrentDetect(uint8_t *over_current);
void DRTPF_PD_USB_StartDetect(void);
void DRTPF_PD_USB_SetNotifyDetecting(void *callback);
void DRTPF_PD_USB_SetNotify(void *callback);
void DRTPF_PD_USB_SetNotifyError(void *callback);
void DRTPF_PD_USB_CloseDir(void);
void DRTPF_PD_USB_CloseFile(void);
void DRTPF_PD_USB_SetNotifyDetectingForRec(void *callback);
void DRTPF_PD_USB_SetNotifyForRec(void *callback);
void DRTPF_PD_USB_SetDeviceForRec(uint32_t device);
void DRTPF_PD_USB_SetFunctionIsNeedHddReadyForRec(void *callback);
void DRTPF_PD_USB_GetConnect(void *out);
void DRTPF_PD_USB_SetHighSpeedTestMode(uint32_t mode);
void DRTPF_PD_USB_DBG_PrintConectedDevices(void);
void DRTPF_PD_USB_DBG_Dump(void);

#ifdef __cplusplus
}
#endif
