#include "tuner-server/models/recorder/recMain/recorder_thumbnail.h"

#include "tuner-server/models/recorder/recThumbnail/rec_thumbnail.h"

uint32_t DRTPF_Model_Record_SetThumbnailData(uint32_t, const uint8_t*, uint32_t) { return 0; }
uint32_t DRTPF_Model_Recorder_ChangeThumbErrState(uint32_t) { return 0; }

uint32_t DRTPF_Model_Record_ThumbnailLock() { return DRTPF_Model_RecThumbnail_Lock(); }
uint32_t DRTPF_Model_Record_ThumbnailUnlock() { return DRTPF_Model_RecThumbnail_Unlock(); }
uint32_t DRTPF_Model_Record_ThumbnailWait(int32_t timeout_ms) {
  return DRTPF_Model_RecThumbnail_WaitForCompletion(timeout_ms);
}
int32_t DRTPF_Model_Record_ThumbnailIsCancel() { return DRTPF_Model_RecThumbnailThumbnailIsCancel(); }
uint32_t DRTPF_Model_Record_ThumbnailStartAll() { return DRTPF_Model_RecThumbnail_Start(0, -1); }
uint32_t DRTPF_Model_Record_CreateThumbnail_SyncDebug(uint32_t uid, int32_t offset_sec) {
  DRTPF_Model_RecThumbnail_Cancel();
  DRTPF_Model_RecThumbnail_WaitForCompletion(-1);
  return DRTPF_Model_RecThumbnail_Start(uid, offset_sec);
}
