// Host services of the platform layer: named byte data kept in the tuner server's user
// defaults (saved data and saved unique ids), bundle resource paths and version, host
// identity, the share and network-interface names, the tuner's serial, the server reset,
// small conversions, and the recording volumes over MacPDStorageManager.
//
// Saved data belongs to one tuner-server instance: instance 0 keeps it in the server's own
// defaults domain, instance n in the domain of the same name with "_n" appended, so the two
// servers never overwrite each other's lists. Every write replaces the domain atomically.
// Every function that fills a caller's buffer takes its size and never writes past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tuner-server/runtime/macpd/macpd_result.h"

// Saved data and unique ids. MacPD_SaveData is true once the entry is written out; on false
// the entry is kept in memory and goes out with the next save that succeeds.
bool MacPD_SaveData(const char* name, const void* bytes, uint32_t length);
void MacPD_LoadData(const char* name, void* buffer, uint32_t buffer_length, uint32_t* out_length);
bool MacPD_isExistSavedData(const char* name, uint32_t* out_length);
void MacPD_removeSaveData(const char* name);
void MacPD_removeAllSaveData(void);
void MacPD_SaveUniqueID(const char* name, const void* bytes, uint32_t length);
void MacPD_LoadUniqueID(const char* name, void* buffer, uint32_t buffer_length,
                        uint32_t* out_length);
bool MacPD_isExistSavedUniqueID(const char* name);
// Chooses the instance whose saved data is used (start-up passes its instance number).
void MacPD_setSavedDataInstance(int instance);

// Bundle and host. Strings are copied with `size` as the limit and always NUL-terminated.
void MacPD_getSettingInfoDefaultName(char* buffer, size_t size);
void MacPD_getPLTEChunkName(char* buffer, size_t size);
void MacPD_getVersionName(char* buffer, size_t size);
// Left untouched when the resource is missing.
void MacPD_getDeviceDescFileName(char* buffer, size_t size);
// Copied only when the path and its NUL fit.
void MacPD_getFileSavePath(char* buffer, size_t size);
void MacPD_getBundleVersion(uint8_t* major, uint8_t* minor, uint8_t* subminor);
void MacPD_getPlatformSerialNumber(char* buffer, size_t size);
void MacPD_getPlatformUUID(char* buffer, size_t size);
void MacPD_getComputerName(char* buffer, size_t size);
void MacPD_setShareName(const char* name);
// Left untouched while no share name is set.
void MacPD_getShareName(char* buffer, size_t size);
void MacPD_SetIfName(const char* name);
// *out_length receives the stored name's length in bytes (0 when none); the name is copied
// with its NUL, cut to size - 1 bytes when longer (then *out_length >= size tells so).
void MacPD_GetIfName(char* buffer, size_t size, uint32_t* out_length);
// The USB tuner's serial: -101 without tuner link, -100 without a selected tuner, -203 when
// it and its NUL do not fit in the buffer, else the tuner link's translated result (the link
// of the platform layer answers the serial read when the tuner was selected, without asking
// the driver again).
MacPDret_t MacPD_getSerialStr(char* buffer, size_t size);
void MacPD_resetServer(void);
int32_t MacPD_getSystemTimeIntervalFromGMT(void);
uint32_t MacPD_getUTF8Length(const char* text);

// Recording volumes.
int MacPD_initVolumesInfo(void);
int MacPD_updateVolumesInfo(void);
int MacPD_getVolumesCount(void);
uint32_t MacPD_getSelectedVolumeId(void);
bool MacPD_searchVolumeId(uint32_t volume_id);
MacPDret_t MacPD_selectVolume(uint32_t volume_id);
MacPDret_t MacPD_setRecContentSavePath(const char* path, uint32_t length);
MacPDret_t MacPD_getVolumeSpace(uint32_t volume_id, uint64_t* total_size, uint64_t* free_size);
// A volume manager's code as a platform result.
MacPDret_t MacPD_volumeCodeToRet(uint8_t code);

// The driver link's side of the host services, installed by the platform layer's tuner
// connection once the link is up (cleared again when it goes down). Each call answers a
// platform result already translated from the driver's code.
struct MacPDHostDriverLink {
  std::function<int32_t()> selected_tuner_index;  // -1 when none
  std::function<MacPDret_t(int32_t tuner_index, std::string* serial)> get_serial_str;
  std::function<MacPDret_t(const char* path, uint32_t length)> set_rec_content_save_path;
};
void MacPD_setHostDriverLink(MacPDHostDriverLink link);

// Forgets the share name, the driver link, the instance and its saved-data domain (tests).
void MacPD_resetHostState(void);
