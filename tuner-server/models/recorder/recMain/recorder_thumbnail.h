// The recorder model's side of the recording-thumbnail builder: its thumbnail store and the
// pass-throughs to the builder that the other subsystems call.
#pragma once

#include <cstdint>

// The thumbnail store of a title; the device keeps the thumbnails of this host itself, so
// nothing is kept here and both answer 0.
uint32_t DRTPF_Model_Record_SetThumbnailData(uint32_t uid, const uint8_t* data, uint32_t size);
uint32_t DRTPF_Model_Recorder_ChangeThumbErrState(uint32_t uid);

// The device's thumbnail of a title from `offset`, up to `size` bytes; the device's result
// (logged on failure). The size form is a size query.
uint32_t DRTPF_Model_Record_GetThumbnailData(uint32_t uid, uint32_t offset, uint8_t* buffer, uint32_t size);
uint32_t DRTPF_Model_Record_GetThumbnailDataSize(uint32_t uid, uint32_t* size);
uint32_t DRTPF_Model_Record_ThumbnailLock();
uint32_t DRTPF_Model_Record_ThumbnailUnlock();
uint32_t DRTPF_Model_Record_ThumbnailWait(int32_t timeout_ms);
int32_t DRTPF_Model_Record_ThumbnailIsCancel();
uint32_t DRTPF_Model_Record_ThumbnailStartAll();
// Cancels a running build, waits for it, then builds the title's thumbnail.
uint32_t DRTPF_Model_Record_CreateThumbnail_SyncDebug(uint32_t uid, int32_t offset_sec);
