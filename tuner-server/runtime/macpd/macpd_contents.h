// The platform layer's recorded titles, recording and playback, over the device library's own
// title database. ContentInfo_t is the platform's title record; its fields from `name` to
// `values21461` sit at the same offsets as in the device record KQ730_ContentInfo_t.
//
// Lists handed out by MacPD_getRecInfoList* are malloc'ed; the caller frees them. The date
// list of MacPD_getRecDateList belongs to the layer until MacPD_closeRecDateList (or the next
// fetch).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuner-server/runtime/macpd/macpd_result.h"
#include "platform/records/driver_records.h"

struct ContentInfo_t {
  uint32_t uniqueId;       // device offset 0
  char text4108[128];      // device offset 4108
  uint32_t value4;         // 4
  uint16_t value10;        // 10
  uint16_t value8;         // 8
  char text12[4096];       // 12
  uint64_t titleLength90k; // 4264
  int8_t value4236;
  int8_t value4237;
  uint32_t value4240;
  uint32_t value4244;
  uint32_t value4248;
  uint8_t value4252;
  int32_t wave;            // 4256
  // From here on the same offsets as the device record.
  char name[97];
  uint16_t nameLength;
  uint8_t refreshFlag;
  uint8_t value4373;
  uint8_t value4374;
  int64_t startTime;
  int32_t recordedSeconds;
  uint32_t source;
  uint32_t serviceId;
  uint32_t value4396;
  uint32_t value4400;
  uint8_t value4404;
  uint8_t value4405;
  uint8_t values4406[2];
  int32_t quality;
  uint64_t value4416;
  char text4424[161];
  uint32_t text4424Length;
  char text4592[41];
  uint32_t text4592Length;
  int64_t value4640;
  int32_t value4648;
  char text4652[321];
  uint32_t text4652Length;
  uint8_t itemCount;
  KQ730_ContentItem_t items[16];
  uint8_t values18390[6];
  uint32_t value18396;
  char text18400[161];
  uint32_t text18400Length;
  uint32_t value18568;
  uint32_t value18572;
  uint32_t value18576;
  char text18580[1025];
  uint32_t text18580Length;
  int32_t value19612;
  uint32_t value19616;
  char text19620[801];
  uint32_t text19620Length;
  char text20428[1025];
  uint32_t text20428Length;
  uint8_t value21460;
  uint8_t values21461[3];
  // Not supplied by the device record.
  char text81[81];
  uint8_t recFlag;  // the device record's byte at 21547
};
static_assert(offsetof(ContentInfo_t, wave) == 4268);
static_assert(offsetof(ContentInfo_t, name) == offsetof(KQ730_ContentInfo_t, name));
static_assert(offsetof(ContentInfo_t, itemCount) == offsetof(KQ730_ContentInfo_t, itemCount));
static_assert(offsetof(ContentInfo_t, text20428Length) ==
              offsetof(KQ730_ContentInfo_t, text20428Length));
static_assert(offsetof(ContentInfo_t, values21461) == offsetof(KQ730_ContentInfo_t, values21461));
static_assert(offsetof(ContentInfo_t, recFlag) == 21545);
static_assert(sizeof(ContentInfo_t) == 21552);

// Device record to platform record. The list form also maps the wave (1 and 2 kept, else 0)
// and the quality (6 or more becomes 1); the single-read form copies both as they come.
void MacPD_contentInfoFromDevice(const KQ730_ContentInfo_t& device, ContentInfo_t* out,
                                 bool listVariant);
// Platform record back to a device record (unique id left 0: it travels on its own).
void MacPD_contentInfoToDevice(const ContentInfo_t& info, KQ730_ContentInfo_t* out);

MacPDret_t MacPD_getRecDateList(KQ730_RecDateInfo_t** list, uint32_t* count);
MacPDret_t MacPD_closeRecDateList(void);
MacPDret_t MacPD_getRecInfoList(ContentInfo_t** list, uint32_t* count);
// yearAndMonth holds the date's first eight bytes, day its last four.
MacPDret_t MacPD_getRecInfoListWithYearAndMonth(ContentInfo_t** list, uint32_t* count,
                                                uint64_t yearAndMonth, uint32_t day);
MacPDret_t MacPD_getRecInfoListCount(uint32_t* count);
MacPDret_t MacPD_getContentInfo(uint32_t uniqueId, ContentInfo_t* info);
MacPDret_t MacPD_updateContentInfo(uint32_t uniqueId, ContentInfo_t info);
MacPDret_t MacPD_deleteContent(uint32_t uniqueId);
MacPDret_t MacPD_deleteAllContent(void);
MacPDret_t MacPD_setThumbnailData(uint32_t uniqueId, const uint8_t* bytes, uint32_t length);
MacPDret_t MacPD_getThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer, uint64_t length,
                                          uint64_t* outLength);
MacPDret_t MacPD_adjustPcrOffset(uint32_t uniqueId, uint64_t offset, uint64_t* adjusted);
MacPDret_t MacPD_setRecInfo(uint32_t* outUniqueId, uint8_t isTranscode, uint8_t isCABAC,
                            uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                            uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                            int32_t screenHeight, bool* outFlag, uint8_t flag);
MacPDret_t MacPD_startRecord(void);
MacPDret_t MacPD_stopRecord(void);
// Answers the recording state (0 when not recording or not connected) and fills the title's
// source, service id and quality while one is recorded.
int32_t MacPD_getRecordStatus(uint32_t* source, uint32_t* serviceId, int32_t* quality);
MacPDret_t MacPD_setPlayInfo(uint32_t uniqueId, uint8_t isTranscode, uint8_t isCABAC,
                             uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                             uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                             int32_t screenHeight);
MacPDret_t MacPD_startPlay(uint64_t offset90k);
MacPDret_t MacPD_stopPlay(void);
// 0 with *count bytes, -500 when nothing is ready (or no playback runs), -501 (possibly with
// bytes) when the title has no more data.
MacPDret_t MacPD_getPlayingStream(uint8_t* buffer, uint64_t length, uint64_t* count, bool flag);
