/*
 * Reads a title's thumbnail, or its size, from the device and passes lock, wait, cancel query and
 * start on to the thumbnail builder. It keeps no state of its own, so results come straight from
 * those two layers.
 */
#include "tuner-server/models/recorder/recMain/recorder_thumbnail.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recThumbnail/rec_thumbnail.h"

uint32_t DRTPF_Model_Record_SetThumbnailData(uint32_t, const uint8_t*, uint32_t) { return 0; }
uint32_t DRTPF_Model_Recorder_ChangeThumbErrState(uint32_t) { return 0; }

// With offset 100 and size 50 the device is asked for up to 150 bytes; if it delivers 120, the
// last 20 are copied. The number copied is not reported, and the rest of the buffer is left
// untouched. An offset at or past the end copies nothing and still returns 0.
uint32_t DRTPF_Model_Record_GetThumbnailData(uint32_t uid, uint32_t offset, uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0x80000001u;
  // The device hands a thumbnail out whole: read up to offset + size and keep the part asked for.
  std::vector<uint8_t> whole(size_t{offset} + size);
  uint32_t got = 0;
  const uint32_t r = DRTPF_PD_MACCONTENTS_GetThumbnailData(uid, whole.data(), &got, uint32_t(whole.size()));
  if (r != 0) {
    REC_ERR("DRTPF_PD_MACCONTENTS_GetThumbnailData failed 0x%08x", r);
    return r;
  }
  if (got > offset) std::memcpy(buffer, whole.data() + offset, std::min<uint32_t>(got - offset, size));
  return 0;
}

uint32_t DRTPF_Model_Record_GetThumbnailDataSize(uint32_t uid, uint32_t* size) {
  if (size == nullptr) return 0x80000001u;
  const uint32_t r = DRTPF_PD_MACCONTENTS_GetThumbnailData(uid, nullptr, size, 0);  // a size query
  if (r != 0) REC_ERR("DRTPF_PD_MACCONTENTS_GetThumbnailData failed 0x%08x", r);
  return r;
}

uint32_t DRTPF_Model_Record_ThumbnailLock() { return DRTPF_Model_RecThumbnail_Lock(); }
uint32_t DRTPF_Model_Record_ThumbnailUnlock() { return DRTPF_Model_RecThumbnail_Unlock(); }
uint32_t DRTPF_Model_Record_ThumbnailWait(int32_t timeout_ms) {
  return DRTPF_Model_RecThumbnail_WaitForCompletion(timeout_ms);
}
int32_t DRTPF_Model_Record_ThumbnailIsCancel() { return DRTPF_Model_RecThumbnailThumbnailIsCancel(); }
uint32_t DRTPF_Model_Record_ThumbnailStartAll() { return DRTPF_Model_RecThumbnail_Start(0, -1); }
// The wait must follow the cancel and precede the start, so that the new build does not meet one
// that is still winding down.
uint32_t DRTPF_Model_Record_CreateThumbnail_SyncDebug(uint32_t uid, int32_t offset_sec) {
  DRTPF_Model_RecThumbnail_Cancel();
  DRTPF_Model_RecThumbnail_WaitForCompletion(-1);
  return DRTPF_Model_RecThumbnail_Start(uid, offset_sec);
}
