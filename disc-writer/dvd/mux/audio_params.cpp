/*
 * Turns raw MPEG audio and AC-3 frame headers into field records, and those fields into rates,
 * frame lengths and channel codes by table lookup. The two parsers, ParseMpegAudioHeader and
 * SetFromStream, come first in the flow: the lookups work on the fields that these have filled.
 * The lookups answer 0 for a code outside their tables, so a caller must test for 0 before
 * dividing by a rate or stepping by a length. Nothing here keeps state between calls.
 */
#include "disc-writer/dvd/mux/audio_params.h"

#include "disc-writer/dvd/mux/bit_stream.h"

int EtmAudioChannelHasSubWoofer(const _ETM_ST_AUDCHANNEL_LFE* channel) {
  // A code of 99 (not set) also gives 0, and any nonzero flag comes back as exactly 1.
  if (!channel) return 0;
  return channel->channel.code <= 6 ? (channel->lfe ? 1 : 0) : 0;
}

uint32_t _ETM_ST_AUDFORMAT::VRFAudioCocing() const {
  switch (value) {
    case ETM_AUDFMT_LPCM: return 4;
    case ETM_AUDFMT_MPEG1: return 2;
    case ETM_AUDFMT_MPEG2EXT: return 3;
    case ETM_AUDFMT_AC3: return 0;
    case ETM_AUDFMT_WAV: return 4;
    case ETM_AUDFMT_AIFF: return 4;
    case ETM_AUDFMT_DTS: return 6;
    case ETM_AUDFMT_SDDS: return 7;
    // The fallback is 1, not 0, because 0 is already the mode of AC-3.
    default: return 1;
  }
}

bool _MPB_ST_MPEGAUDIO_INFO::operator==(const _MPB_ST_MPEGAUDIO_INFO& o) const {
  // Padding is left out because it changes from frame to frame within one stream: Layer II at 128
  // kbit/s and 44,100 Hz needs 417.96 bytes a frame, so lengths of 417 and 418 are mixed.
  return id == o.id && layer == o.layer && crc == o.crc && bitrate_index == o.bitrate_index &&
         sampling_index == o.sampling_index && private_bit == o.private_bit && mode == o.mode &&
         mode_extension == o.mode_extension && copyright == o.copyright && original == o.original &&
         emphasis == o.emphasis;
}

// Only exact rates match. Valid MPEG rates such as 32, 48 and 56, and AC-3's 640, give 0, so 0
// does not signal an error.
uint32_t AudioBitRateCode(uint32_t kbps) {
  switch (kbps) {
    case 64: return 1;
    case 80: return 2;
    case 96: return 3;
    case 112: return 4;
    case 128: return 5;
    case 160: return 6;
    case 192: return 7;
    case 224: return 8;
    case 256: return 9;
    case 320: return 10;
    case 384: return 11;
    case 448: return 12;
    case 768: return 13;
    case 1536: return 14;
    default: return 0;
  }
}

namespace NS_MPEGAUDIO {

const uint32_t dwSamplingFreq[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
// [ID][layer code 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I][index]
const uint32_t dwBitrate[2][4][16] = {
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}};
const uint32_t dwSamplesPerFrame[4] = {0, 1152, 1152, 384};

uint32_t SamplingFrequency(const aud_info& f) {
  // The fields are signed, so both ends are checked before they serve as an index.
  if (f.sampling_index < 0 || f.sampling_index > 2) return 0;
  return dwSamplingFreq[f.id ? 1 : 0][f.sampling_index];
}

// Free format (index 0) and index 15 also yield 0, through the zeros in the table, so callers need
// one test only.
uint32_t BitRate(const aud_info& f) {
  if (f.layer < 1 || f.layer > 3 || f.bitrate_index < 0 || f.bitrate_index > 15) return 0;
  return dwBitrate[f.id ? 1 : 0][f.layer][f.bitrate_index];
}

int32_t GetMpegAudioFrameLength(const aud_info& f) {
  const int64_t rate = BitRate(f);
  const int64_t fs = SamplingFrequency(f);
  if (rate == 0 || fs == 0) return -1;
  int64_t length = -1;
  if (f.layer == 2) length = 144000 * rate / fs + f.padding;
  else if (f.layer == 3) length = (12000 * rate / fs + f.padding) * 4;
  return length > 0 ? static_cast<int32_t>(length) : -1;
}

// Bytes FF FD 84 00 give ID 1, layer code 2, no CRC, bit-rate index 8 (128 kbit/s) and sampling
// index 1 (48,000 Hz), hence a frame of 384 bytes. Once the sync test has passed, the record is
// filled even if the result is not 0, so its fields count only after a 0.
int32_t ParseMpegAudioHeader(const uint8_t* d, uint32_t length, aud_info* f) {
  if (length < 4) return kMuxMoreData;
  // All twelve sync bits must be set, which also refuses MPEG 2.5 headers, whose twelfth bit is 0.
  if (d[0] != 0xFF || d[1] < 0xF0) return -1;
  f->id = (d[1] >> 3) & 1;
  f->layer = (d[1] >> 1) & 3;
  f->crc = (d[1] & 1) ? 0 : 1;
  f->bitrate_index = d[2] >> 4;
  f->sampling_index = (d[2] >> 2) & 3;
  f->padding = (d[2] >> 1) & 1;
  f->private_bit = d[2] & 1;
  f->mode = d[3] >> 6;
  f->mode_extension = (d[3] >> 4) & 3;
  f->copyright = (d[3] >> 3) & 1;
  f->original = (d[3] >> 2) & 1;
  f->emphasis = d[3] & 3;
  if (f->layer == 0 || f->layer == 1 || f->bitrate_index == 0 || f->bitrate_index == 15 || f->sampling_index == 3)
    return -1;
  const int32_t frame = GetMpegAudioFrameLength(*f);
  if (frame <= 0) return -1;
  // Asking for the whole frame lets a caller step over it without leaving its buffer.
  return length < static_cast<uint32_t>(frame) ? kMuxMoreData : 0;
}

}  // namespace NS_MPEGAUDIO

namespace NAMESPACE_DOLBYAC3 {

const uint32_t dwSampleRateTable[3] = {48000, 44100, 32000};
// There is one entry for two values of frmsizecod, which is why BitRate halves the code.
const uint32_t dwBitrateTable[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
// At 44,100 Hz a frame is not a whole number of words, so the two rows of a rate differ by one
// word there, as in 417 and 418, and agree in the other columns.
const uint16_t dwFrameSizeTable[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920}};

}  // namespace NAMESPACE_DOLBYAC3

namespace NAMESPACE_LINEARPCM {
const uint32_t dwSamplesPerFrame[2] = {80, 160};
// A rate needs a whole number of samples in 1/600 s: 48,000 / 600 is 80, but 44,100 / 600 would be
// 73.5, so 44,100 gives 0.
uint32_t SamplesPerFrame(uint32_t fs) { return fs == 48000 ? dwSamplesPerFrame[0] : fs == 96000 ? dwSamplesPerFrame[1] : 0; }
}  // namespace NAMESPACE_LINEARPCM

int32_t _MPB_ST_DOLBY_AC3_INFO::SetFromStream(const uint8_t* data, uint32_t length) {
  if (length <= 5) return -1;
  *this = {};
  CReadBitStream bits(data, length);
  if (bits.Get(16) != 0x0B77) return -1;
  bits.Get(16);  // crc1
  fscod = static_cast<uint8_t>(bits.Get(2));
  // fscod 3 is reserved: no rate, no frame size (the tables have three columns).
  if (fscod == 3) return -1;
  frmsizecod = static_cast<uint8_t>(bits.Get(6));
  bsid = static_cast<uint8_t>(bits.Get(5));
  bsmod = static_cast<uint8_t>(bits.Get(3));
  acmod = static_cast<uint8_t>(bits.Get(3));
  // The next fields are present only for some channel modes and must be read in this order, or
  // lfeon and all that follows would come from the wrong bits. With acmod 7 both mix levels are
  // read, four bits in all; with acmod 2 only dsurmod is; with acmod 1 none is.
  if ((acmod & 1) && acmod != 1) cmixlev = static_cast<uint8_t>(bits.Get(2));
  if (acmod & 4) surmixlev = static_cast<uint8_t>(bits.Get(2));
  if (acmod == 2) dsurmod = static_cast<uint8_t>(bits.Get(2));
  lfeon = static_cast<uint8_t>(bits.Get(1));
  dialnorm = static_cast<uint8_t>(bits.Get(5));
  compre = static_cast<uint8_t>(bits.Get(1));
  if (compre) compr = static_cast<uint8_t>(bits.Get(8));
  langcode = static_cast<uint8_t>(bits.Get(1));
  if (langcode) langcod = static_cast<uint8_t>(bits.Get(8));
  audprodie = static_cast<uint8_t>(bits.Get(1));
  if (audprodie) {
    mixlevel = static_cast<uint8_t>(bits.Get(5));
    roomtyp = static_cast<uint8_t>(bits.Get(2));
  }
  // This one check covers all the reads above, so a result other than 0 may leave fields filled
  // with meaningless values. It precedes the frmsizecod test, so a cut-off header asks for more
  // data even when its size code is bad.
  if (bits.GetErrors() != 0) return kMuxMoreData;
  return frmsizecod < 38 ? 0 : -1;
}

uint32_t _MPB_ST_DOLBY_AC3_INFO::SamplingFrequency() const {
  return fscod < 3 ? NAMESPACE_DOLBYAC3::dwSampleRateTable[fscod] : 0;
}

uint32_t _MPB_ST_DOLBY_AC3_INFO::BitRate() const {
  return frmsizecod < 38 ? NAMESPACE_DOLBYAC3::dwBitrateTable[frmsizecod / 2] : 0;
}

uint32_t _MPB_ST_DOLBY_AC3_INFO::FrameSize() const {
  // The table counts 16-bit words, hence the doubling: frmsizecod 28 at 48,000 Hz is 768 words,
  // 1536 bytes.
  return frmsizecod < 38 && fscod < 3 ? 2u * NAMESPACE_DOLBYAC3::dwFrameSizeTable[frmsizecod][fscod] : 0;
}

uint32_t _MPB_ST_DOLBY_AC3_INFO::ChannelCode() const {
  // The LFE channel is not counted here; it travels separately in lfeon. So a 5.1 stream, acmod 7,
  // gives code 4, five channels, and acmod 0, two independent channels, gives 9.
  static constexpr uint32_t kByAcmod[8] = {9, 0, 1, 2, 2, 3, 3, 4};
  return kByAcmod[acmod & 7];
}
