// Audio parameters of the multiplexer's inputs and the MPEG audio and AC-3 header parsers
// (ISO/IEC 11172-3 and 13818-3; ATSC A/52).
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/mux_types.h"

// Channel codes 0 to 7 mean 1 to 8 channels, 8 none, 9 dual mono (two channels); 99 not set.
struct _ETM_ST_AUDCHANNEL {
  uint32_t code = 99;
  // The number of channels: code + 1 below 8, 2 for 9, else 0.
  int num() const { return code < 8 ? static_cast<int>(code) + 1 : code == 9 ? 2 : 0; }
};

// A channel code with its LFE flag, as the parameters hold them.
struct _ETM_ST_AUDCHANNEL_LFE {
  _ETM_ST_AUDCHANNEL channel;
  uint32_t lfe = 0;
};

// Whether a channel layout has a low-frequency channel: 0 for null; the LFE flag for codes 0
// to 6; 0 for codes 7, 8 (no channel) and 9.
int EtmAudioChannelHasSubWoofer(const _ETM_ST_AUDCHANNEL_LFE* channel);

struct _ETM_ST_AUDSAMPSIZ {
  uint32_t value = 16;
  _ETM_ST_AUDSAMPSIZ& operator=(uint32_t bits) {
    value = bits;
    return *this;
  }
  uint32_t bits() const { return value; }
};

struct _ETM_ST_AUDFORMAT {
  ETM_AUDFORMATTYP value = ETM_AUDFMT_NONE;
  // The DVD-VR audio coding mode of the format.
  uint32_t VRFAudioCocing() const;
};

// MPEG audio header fields (twelve signed 32-bit values).
struct aud_info {
  int32_t id;             // 1 MPEG-1, 0 MPEG-2 lower sampling frequencies
  int32_t layer;          // layer code: 3 Layer I, 2 Layer II, 1 Layer III
  int32_t crc;            // 1 when protection_bit is 0
  int32_t bitrate_index;
  int32_t sampling_index;
  int32_t padding;
  int32_t private_bit;
  int32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t mode_extension;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
};
static_assert(sizeof(aud_info) == 48);

// The same fields; two records are equal when all but the padding are.
struct _MPB_ST_MPEGAUDIO_INFO : aud_info {
  bool operator==(const _MPB_ST_MPEGAUDIO_INFO& other) const;
  bool operator!=(const _MPB_ST_MPEGAUDIO_INFO& other) const { return !(*this == other); }
};

// AC-3 bit stream information (names of ATSC A/52).
struct _MPB_ST_DOLBY_AC3_INFO {
  uint8_t fscod, frmsizecod, bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon, dialnorm, compre, compr,
      langcode, langcod, audprodie, mixlevel, roomtyp;

  // Parses a sync frame's header: 0; 0x7FFF when the data ends inside it; -1 when it is not an
  // AC-3 header (no sync word, a reserved sampling rate code 3, frmsizecod 38 and up, or five
  // bytes or fewer).
  int32_t SetFromStream(const uint8_t* data, uint32_t length);
  uint32_t SamplingFrequency() const;  // Hz; 0 for fscod 3
  uint32_t BitRate() const;            // kbit/s
  uint32_t FrameSize() const;          // bytes
  uint32_t ChannelCode() const;

  // Equal when fscod, acmod and lfeon are.
  bool operator==(const _MPB_ST_DOLBY_AC3_INFO& other) const {
    return fscod == other.fscod && acmod == other.acmod && lfeon == other.lfeon;
  }
  bool operator!=(const _MPB_ST_DOLBY_AC3_INFO& other) const { return !(*this == other); }
};

// Linear PCM block record.
struct stPcmBlock {
  uint16_t format_tag;  // 1 integer PCM
  uint32_t byte_rate;
  uint16_t block_align;  // bytes per sample frame of all channels
  uint16_t bits;
};

struct stAudioParams {
  _ETM_ST_AUDFORMAT format;
  uint32_t stream_id = 0;
  uint8_t sub_stream_id = 0;
  _ETM_ST_AUDSAMPSIZ sample_size;
  uint32_t fs = 0;  // Hz
  uint32_t reserved0 = 0;
  _ETM_ST_AUDCHANNEL_LFE channel;
  uint32_t bit_rate_code = 0;  // 1 = 64 ... 14 = 1536 kbit/s, 0 any other rate
  uint32_t layer = 0;          // 1 to 3 for MPEG audio
  uint32_t bit_rate = 0;       // kbit/s
  uint8_t reserved1[12] = {};
  // One record by format: the MPEG audio fields, the AC-3 fields or the PCM block.
  union Coded {
    aud_info mpeg;
    _MPB_ST_DOLBY_AC3_INFO ac3;
    stPcmBlock pcm;
    uint8_t bytes[48];
  } coded = {};
};
static_assert(sizeof(stAudioParams::Coded) == 48);

// The bit-rate code of a rate in kbit/s.
uint32_t AudioBitRateCode(uint32_t kbps);

namespace NS_MPEGAUDIO {
// Hz by [ID][sampling index]; kbit/s by [ID][layer code][bit-rate index]; samples per frame by
// layer code.
extern const uint32_t dwSamplingFreq[2][3];
extern const uint32_t dwBitrate[2][4][16];
extern const uint32_t dwSamplesPerFrame[4];
// The frame length in bytes of a parsed header, or -1.
int32_t GetMpegAudioFrameLength(const aud_info& fields);
uint32_t SamplingFrequency(const aud_info& fields);
uint32_t BitRate(const aud_info& fields);
// 0 when a Layer I or II header and its whole frame are present; 0x7FFF for more data; -1 for
// no sync, Layer III, free format, bit-rate index 15 or sampling index 3.
int32_t ParseMpegAudioHeader(const uint8_t* data, uint32_t length, aud_info* fields);
}  // namespace NS_MPEGAUDIO

namespace NAMESPACE_DOLBYAC3 {
extern const uint32_t dwSampleRateTable[3];
extern const uint32_t dwBitrateTable[19];
// 16-bit words per sync frame by [frmsizecod][fscod] (ATSC A/52 Table 5.18).
extern const uint16_t dwFrameSizeTable[38][3];
}  // namespace NAMESPACE_DOLBYAC3

namespace NAMESPACE_LINEARPCM {
// Samples per 1/600 s frame at 48 and 96 kHz.
extern const uint32_t dwSamplesPerFrame[2];
// Samples per frame at fs, 0 for a rate that is not framed.
uint32_t SamplesPerFrame(uint32_t fs);
}  // namespace NAMESPACE_LINEARPCM
