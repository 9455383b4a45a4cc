// The records every stage of the move engine works from: the configuration of one move
// (QV_STREAM_CONFIG), the pause record a translator hands back when it stops (QV_WROTE_INFO)
// and the text record of titles and names (QV_REPR_TEXT_INFO). The move filter keeps the
// configuration for the whole move, across disc changes; the stages hold a pointer to it and
// do not own it, and some change it in place. Times inside the engine are 27 MHz ticks.
#pragma once

#include <cstdint>
#include <vector>

// No time given; as the end of a play item: to the end of the recording.
constexpr int64_t TIME_NONE = 0x7FFFFFFFFFFFFLL;

// A title or name: an ASCII form and a text in the character set `charSet` (1 ARIB 8-unit
// code, 48 UTF-8), without terminators. A localized length of 0 is a valid empty text.
struct QV_REPR_TEXT_INFO {
  uint8_t bAsciiBuf[256];
  uint32_t asciiLength;
  uint8_t bLocalizedBuf[256];
  uint32_t localizedLength;
  uint32_t charSet;
};
static_assert(sizeof(QV_REPR_TEXT_INFO) == 524, "the text record of the move interface");

constexpr uint32_t QV_CHARSET_ARIB = 1;
constexpr uint32_t QV_CHARSET_UTF8 = 48;

struct QV_STREAM_CONFIG {
  // A part of the recording to keep, in ticks from its start; end TIME_NONE: to its end.
  struct PLAY_ITEM {
    int32_t isChapter;  // 1 = a chapter mark at the item's start
    int64_t start;
    int64_t end;
  };
  // A user-defined playlist.
  struct UD_PLST {
    std::vector<PLAY_ITEM> playItems;
    QV_REPR_TEXT_INFO title;
    QV_REPR_TEXT_INFO serviceName;  // a copy of the configuration's
    std::vector<int64_t> chapters;  // ticks, ascending
    uint16_t channelNumber;
    int64_t recordStartTime;
  };

  QV_REPR_TEXT_INFO discTitle;  // all zero when the move gives none
  uint32_t hasDiscTitle;        // 1 = discTitle is used
  QV_REPR_TEXT_INFO programTitle;
  QV_REPR_TEXT_INFO serviceName;
  std::vector<int64_t> chapters;  // ticks, ascending
  uint16_t channelNumber;         // direct-selection number
  int64_t recordStartTime;        // seconds since 1970; 0 = unknown
  int64_t recordEndTime;
  std::vector<PLAY_ITEM> playItems;
  std::vector<UD_PLST> userPlaylists;
  int32_t videoBitRate;        // DVD-VR: target video bit rate, bit/s
  uint32_t dualMonoSelection;  // DVD-VR: 0 both, 1/2 first/second as mono, 3/4 first/second on both
  int32_t audioDownmix;        // DVD-VR: 1 = mix multichannel audio down to stereo
  uint32_t audioType;          // DVD-VR: 0 AC-3, 1 MPEG-1 Layer II
  uint8_t audioComponentTag;   // DVD-VR: the audio stream to keep; 255 = none chosen
  uint16_t dvdVrVersion;       // 0x12 on DVD-R DL discs, else 0x11 (set by the move filter)
  uint32_t bdavMode;           // BDAV: stream mode, 0 or 1
};

// The pause record of a move: ticks of the recording handed to the translator for the current
// disc, and ticks the next disc will carry again.
struct QV_WROTE_INFO {
  int64_t elapsed;
  int64_t overlap;
};
static_assert(sizeof(QV_WROTE_INFO) == 16, "the pause record travels as two 64-bit values");
