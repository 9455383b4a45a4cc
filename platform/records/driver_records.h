// Records exchanged between the USB tuner driver proxy, its device library and the tuner
// server. They travel by value in host byte order with natural alignment, so both sides of
// the driver link must see the same layout; the sizes and key offsets are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// Signal quality of one tuner system. Values 3, 5, 6 and 8 are filled by the device library
// and passed on unread.
struct SignalLevel_t {
  uint32_t lockState;  // 1 means locked
  uint32_t agcLevel;
  uint32_t value3;
  uint32_t cn;
  uint32_t value5;
  float value6;
  float ber;  // bit error rate
  float value8;
};
static_assert(sizeof(SignalLevel_t) == 32);

struct TunerStatus_t {
  bool isPreviewing;
  int32_t recordingState;  // 0, 1 or 2
  bool isPlaying;
  bool isTranscoding;
};
static_assert(sizeof(TunerStatus_t) == 12);
static_assert(offsetof(TunerStatus_t, isPlaying) == 8);

struct TranscodeSettings_t {
  bool isTranscode;
  bool isCABAC;
  uint32_t bitrate;
  uint32_t maxBitrate;
  uint32_t aveBitrate;
  uint32_t minBitrate;
  int32_t dualMono;  // 0, 1 or 2
  int32_t screenWidth;
  int32_t screenHeight;
  bool forRec;
  bool forLocalMac;
};
static_assert(sizeof(TranscodeSettings_t) == 36);
static_assert(offsetof(TranscodeSettings_t, bitrate) == 4);
static_assert(offsetof(TranscodeSettings_t, forRec) == 32);

struct RecInfo_t {
  uint32_t uniqueId;
  TranscodeSettings_t settings;
  uint8_t flag;  // copied from byte 21547 of the title record
};
static_assert(sizeof(RecInfo_t) == 44);
static_assert(offsetof(RecInfo_t, flag) == 40);

// One recording date of the title database; all zero asks for every title.
struct KQ730_RecDateInfo_t {
  uint32_t year;
  uint32_t month;
  uint32_t day;
};
static_assert(sizeof(KQ730_RecDateInfo_t) == 12);

// One entry of the table at offset 4982 of the title record.
struct KQ730_ContentItem_t {
  uint16_t firstLength;
  uint16_t secondLength;
  char first[33];
  char second[801];
};
static_assert(sizeof(KQ730_ContentItem_t) == 838);
static_assert(alignof(KQ730_ContentItem_t) == 2);

// One recorded title. Texts are NUL-terminated byte strings within their field; the 32-bit
// value after a text is its length in UTF-16 code units. Fields named after their offset have
// no meaning of their own here and are carried unchanged.
struct KQ730_ContentInfo_t {
  uint32_t uniqueId;  // 0
  uint32_t value4;
  uint16_t value8;
  uint16_t value10;
  char text12[4096];
  char text4108[128];
  int8_t value4236;
  int8_t value4237;
  uint32_t value4240;  // 4240
  uint32_t value4244;
  uint32_t value4248;
  uint8_t value4252;
  int32_t wave;                 // 4256: 0, 1 or 2
  uint64_t titleLength90k;      // 4264: length of the title in 90 kHz units
  char name[97];                // 4272
  uint16_t nameLength;          // 4370
  uint8_t refreshFlag;          // 4372: while set the tuner server rereads the title
  uint8_t value4373;
  uint8_t value4374;
  int64_t startTime;            // 4376: seconds since 1970-01-01 00:00 UTC
  int32_t recordedSeconds;      // 4384
  uint32_t source;              // 4388
  uint32_t serviceId;           // 4392
  uint32_t value4396;
  uint32_t value4400;
  uint8_t value4404;
  uint8_t value4405;
  uint8_t values4406[2];
  int32_t quality;              // 4408: 0 to 5
  uint64_t value4416;           // 4416
  char text4424[161];
  uint32_t text4424Length;      // 4588
  char text4592[41];
  uint32_t text4592Length;      // 4636
  int64_t value4640;            // 4640
  int32_t value4648;
  char text4652[321];
  uint32_t text4652Length;      // 4976
  uint8_t itemCount;            // 4980: used entries of items, 0 to 16
  KQ730_ContentItem_t items[16];  // 4982
  uint8_t values18390[6];
  uint32_t value18396;          // 18396
  char text18400[161];
  uint32_t text18400Length;     // 18564
  uint32_t value18568;
  uint32_t value18572;
  uint32_t value18576;
  char text18580[1025];
  uint32_t text18580Length;     // 19608
  int32_t value19612;
  uint32_t value19616;
  char text19620[801];
  uint32_t text19620Length;     // 20424
  char text20428[1025];
  uint32_t text20428Length;     // 21456
  uint8_t value21460;
  uint8_t values21461[3];
  char text21464[81];
  uint8_t value21545;
  uint8_t value21546;
  uint8_t recFlag;              // 21547: handed back as the flag byte of RecInfo_t
};
static_assert(sizeof(KQ730_ContentInfo_t) == 21552);
static_assert(offsetof(KQ730_ContentInfo_t, text12) == 12);
static_assert(offsetof(KQ730_ContentInfo_t, value4236) == 4236);
static_assert(offsetof(KQ730_ContentInfo_t, value4240) == 4240);
static_assert(offsetof(KQ730_ContentInfo_t, wave) == 4256);
static_assert(offsetof(KQ730_ContentInfo_t, titleLength90k) == 4264);
static_assert(offsetof(KQ730_ContentInfo_t, name) == 4272);
static_assert(offsetof(KQ730_ContentInfo_t, nameLength) == 4370);
static_assert(offsetof(KQ730_ContentInfo_t, refreshFlag) == 4372);
static_assert(offsetof(KQ730_ContentInfo_t, startTime) == 4376);
static_assert(offsetof(KQ730_ContentInfo_t, source) == 4388);
static_assert(offsetof(KQ730_ContentInfo_t, quality) == 4408);
static_assert(offsetof(KQ730_ContentInfo_t, value4416) == 4416);
static_assert(offsetof(KQ730_ContentInfo_t, text4424Length) == 4588);
static_assert(offsetof(KQ730_ContentInfo_t, text4592Length) == 4636);
static_assert(offsetof(KQ730_ContentInfo_t, value4640) == 4640);
static_assert(offsetof(KQ730_ContentInfo_t, text4652Length) == 4976);
static_assert(offsetof(KQ730_ContentInfo_t, itemCount) == 4980);
static_assert(offsetof(KQ730_ContentInfo_t, items) == 4982);
static_assert(offsetof(KQ730_ContentInfo_t, values18390) == 18390);
static_assert(offsetof(KQ730_ContentInfo_t, value18396) == 18396);
static_assert(offsetof(KQ730_ContentInfo_t, text18400Length) == 18564);
static_assert(offsetof(KQ730_ContentInfo_t, text18580Length) == 19608);
static_assert(offsetof(KQ730_ContentInfo_t, value19612) == 19612);
static_assert(offsetof(KQ730_ContentInfo_t, text19620Length) == 20424);
static_assert(offsetof(KQ730_ContentInfo_t, text20428Length) == 21456);
static_assert(offsetof(KQ730_ContentInfo_t, text21464) == 21464);
static_assert(offsetof(KQ730_ContentInfo_t, recFlag) == 21547);
