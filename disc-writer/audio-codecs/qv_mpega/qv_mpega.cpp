// The MAF_ handle, the frame-header record and the tables shared by encoder and decoder.
#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"

#include "disc-writer/audio-codecs/qv_mpega/decode.h"
#include "disc-writer/audio-codecs/qv_mpega/encode.h"
#include "disc-writer/audio-codecs/qv_mpega/freq_change.h"
#include "disc-writer/audio-codecs/qv_mpega/mie_buffering.h"
#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

// Runs one of three jobs on a handle (coding PCM as Layer II, decoding frames to PCM, or changing
// the sampling rate) and holds the constant tables behind them. Items are set first; detection
// then picks the job from the two formats and builds its parts, and convert calls pass blocks
// through those parts until a release wipes the handle for new settings. Encoding and decoding
// lend the caller's block to an input buffering, take whole frames from it and leave the remainder
// for the next call, while resampling works on the block directly. The handle's status decides
// which calls are accepted and how a short last piece is treated.
void mie_contract_failed(const char* text, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, text);
  std::fflush(stderr);
  std::abort();
}

const uint16_t kMieQuantSteps[17] = {3,    5,    7,    9,    15,   31,    63,    127,  255,
                                     511,  1023, 2047, 4095, 8191, 16383, 32767, 65535};
// Three samples with 3, 5 or 9 steps have 27, 125 or 729 combinations, which fit one code of 5, 7
// or 10 bits; those are classes 0, 1 and 3. The other classes give the width of a single sample,
// such as 3 bits for 7 steps.
const uint8_t kMieQuantBits[17] = {5, 7, 3, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Index 0 holds 0 instead of a rate, so a search for a listed rate starts at 1. There is no entry
// for index 15, and a header's index must be checked before it is used here.
const int32_t kMieBitrate[2][2][15] = {
    // MPEG-2 lower sampling frequencies: Layer I, Layers II and III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    // MPEG-1: Layer I, Layer II
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
};
// The two-bit field of a header can also hold 3, which is reserved and has no entry here.
const int32_t kMieFreq[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

namespace {

// Quantisation classes of each sub-band's allocation indices 1 .. 2^nbal - 1.
constexpr uint8_t kRowAB1[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
constexpr uint8_t kRowAB2[] = {0, 1, 2, 3, 4, 5, 16};
constexpr uint8_t kRowAB3[] = {0, 1, 16};
constexpr uint8_t kRowCD0[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kRowCD1[] = {0, 1, 3, 4, 5, 6, 7};
constexpr uint8_t kRowL0[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr uint8_t kRowL1[] = {0, 1, 3, 4, 5, 6, 7};
constexpr uint8_t kRowL2[] = {0, 1, 3};

// The count must be 2^nbal - 1, since index 0 of a sub-band is not a quantiser.
struct Row {
  const uint8_t* classes;
  int count;
};

struct Tables {
  MieAllocTable t[5];
};

// Class i of the row lands at allocation index i + 1, because entry 0 is taken by the field width.
// With nbal 3 and kRowAB2, index 1 gets class 0 (3 steps, 5 bits per triple) and index 7 gets
// class 16 (65535 steps, 16 bits).
void fill(MieAllocEntry (&sb)[16], int nbal, Row row) {
  sb[0] = MieAllocEntry{0, static_cast<uint8_t>(nbal), 0, 0};
  for (int i = 0; i < row.count; ++i) {
    const int q = row.classes[i];
    sb[i + 1] = MieAllocEntry{kMieQuantSteps[q], kMieQuantBits[q],
                              static_cast<uint8_t>(q == 0 || q == 1 || q == 3), static_cast<uint8_t>(q)};
  }
}

Tables build() {
  // Zero-filling matters: sub-bands at or above a table's limit keep a field width of 0, and
  // indices beyond a short row keep 0 steps.
  Tables r{};
  // Tables 3-B.2a (27 sub-bands) and 3-B.2b (30): sub-bands 0-2 start at 3 steps then 7.
  static constexpr uint8_t kFirst[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int which = MIE_TABLE_A; which <= MIE_TABLE_B; ++which) {
    const int limit = which == MIE_TABLE_A ? 27 : 30;
    for (int sb = 0; sb < limit; ++sb) {
      if (sb < 3) fill(r.t[which][sb], 4, {kFirst, 15});
      else if (sb < 11) fill(r.t[which][sb], 4, {kRowAB1, 15});
      else if (sb < 23) fill(r.t[which][sb], 3, {kRowAB2, 7});
      else fill(r.t[which][sb], 2, {kRowAB3, 3});
    }
  }
  // Both low-rate tables use the same rows and differ in where they stop, at 8 or 12 sub-bands.
  // These limits, like those of the other tables, must agree with kSblimit.
  for (int which = MIE_TABLE_C; which <= MIE_TABLE_D; ++which) {
    const int limit = which == MIE_TABLE_C ? 8 : 12;
    for (int sb = 0; sb < limit; ++sb) {
      if (sb < 2) fill(r.t[which][sb], 4, {kRowCD0, 15});
      else fill(r.t[which][sb], 3, {kRowCD1, 7});
    }
  }
  for (int sb = 0; sb < 30; ++sb) {
    if (sb < 4) fill(r.t[MIE_TABLE_LSF][sb], 4, {kRowL0, 15});
    else if (sb < 11) fill(r.t[MIE_TABLE_LSF][sb], 3, {kRowL1, 7});
    else fill(r.t[MIE_TABLE_LSF][sb], 2, {kRowL2, 3});
  }
  return r;
}

// Built on first use; C++ makes the initialisation of a local static happen once even when several
// threads arrive together, so handles on different threads can share it.
const Tables& tables() {
  static const Tables t = build();
  return t;
}

// The synthesis window D[i] of ISO/IEC 11172-3 table 3-B.3 times 65536 for i = 0 .. 256; the
// rest follows from D[512 - i] = -D[i] (D[i] for i a multiple of 64). The analysis window of
// table 3-C.1 is C[i] = D[i] / 32.
constexpr int32_t kHalfWindow[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,
    -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,
    -16,    -17,    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,
    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,
    -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,
    218,    222,    225,    227,    228,    228,    227,    224,    221,    215,    208,    200,    189,
    177,    163,    146,    127,    106,    83,     57,     29,     -2,     -36,    -72,    -111,   -153,
    -197,   -244,   -294,   -347,   -401,   -459,   -519,   -581,   -645,   -711,   -779,   -848,   -919,
    -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,  -1567,  -1634,  -1698,  -1759,  -1817,
    -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,  -2080,  -2063,  2037,   2000,
    1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,
    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,
    -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,  -7910,
    -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,
    4561,   3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,
    -9975,  -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112,
    -31947, -33791, -35640, -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534,
    -55178, -56778, -58333, -59838, -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590,
    -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992, 75038,
};

// Indexed by the MIE_TABLE_ values, in the order A, B, C, D, LSF.
constexpr int kSblimit[5] = {27, 30, 8, 12, 30};

// Three steps halve the factor: entry 0 is 2.0, entry 3 is 1.0 and entry 6 is 0.5. Entry 63 is
// forced to 0 because the formula would give a small positive number.
double scale_entry(int i) { return i == 63 ? 0.0 : 2.0 * std::pow(2.0, -i / 3.0); }

}  // namespace

// The index is not checked; it must be one of the five MIE_TABLE_ values.
const MieAllocTable& mie_alloc_table(int which) { return tables().t[which]; }
int mie_alloc_sblimit(int which) { return kSblimit[which]; }

// The entries come from std::pow, so they may be filled at program start and not at compile time.
// A static initialiser in another source file must not rely on them being ready.
const double kMieScale[64] = {
#define S4(i) scale_entry(i), scale_entry(i + 1), scale_entry(i + 2), scale_entry(i + 3)
    S4(0),  S4(4),  S4(8),  S4(12), S4(16), S4(20), S4(24), S4(28),
    S4(32), S4(36), S4(40), S4(44), S4(48), S4(52), S4(56), S4(60),
#undef S4
};

// Reads mode, mode_ext and layer, and for Layer II also version, kbps and freq_hz, so these must
// be set first. The remaining fields are left as they were.
void mie_hdr_to_frps(MieFrameParams* fr) {
  fr->stereo = fr->mode == 3 ? 1 : 2;
  if (fr->layer == 1) {
    fr->alloc = nullptr;
    fr->sblimit = 32;
  } else {
    int which;
    if (fr->version == 0) {
      which = MIE_TABLE_LSF;
    } else {
      // The table depends on the rate per channel, not the total. Stereo at 192 kbit/s gives 96
      // per channel: table B with 30 sub-bands at 44100 Hz, but table A with 27 at 48000 Hz.
      // Stereo at 64 kbit/s gives 32: table C with 8 sub-bands at 44100 Hz, table D with 12 at
      // 32000 Hz.
      const int per_channel = fr->kbps / fr->stereo;
      const bool at48 = fr->freq_hz >= 48000 && fr->freq_hz <= 48999;
      const bool at32 = fr->freq_hz >= 32000 && fr->freq_hz <= 32999;
      // The order carries meaning: 48 kHz with 56 or more per channel is settled here, and table D
      // at the end takes what the earlier tests refuse, which for the listed rates means 48 or
      // less at 32 kHz.
      if ((per_channel >= 56 && per_channel <= 80) || (per_channel > 55 && at48)) which = MIE_TABLE_A;
      else if (per_channel >= 96 && !at48) which = MIE_TABLE_B;
      else if (per_channel <= 48 && !at32) which = MIE_TABLE_C;
      else which = MIE_TABLE_D;
    }
    fr->alloc = &mie_alloc_table(which);
    fr->sblimit = mie_alloc_sblimit(which);
  }
  // In joint stereo (mode 1) mode_ext 0 to 3 gives a bound of 4, 8, 12 or 16. In the other modes
  // the bound equals the limit, so no sub-band lies in the joint part.
  fr->jsbound = fr->mode == 1 ? 4 * (fr->mode_ext + 1) : fr->sblimit;
  // A small table can end below the coded bound: mode_ext 2 gives 12, which table C cuts to 8.
  if (fr->jsbound > fr->sblimit) fr->jsbound = fr->sblimit;
}

// Takes i from 0 to 511 and mirrors the upper half. For i = 257, m is 255 and the stored -74992
// changes sign; for i = 384, m is 128, a multiple of 64, and 2037 keeps its sign.
double mie_window_d(int i) {
  if (i <= 256) return kHalfWindow[i] / 65536.0;
  const int m = 512 - i;
  return (m % 64 ? -kHalfWindow[m] : kHalfWindow[m]) / 65536.0;
}


// ---------------------------------------------------------------------------------------
// The handle

namespace {

enum Job : int32_t { JOB_ENCODE = 0, JOB_DECODE = 1, JOB_RESAMPLE = 3 };

// Windowed-sinc low-pass designs (Hamming window, 31 taps) with the centre coefficients the
// 8-bit input filters use; coefficient n of 16 sits 15 - n taps from the centre.
struct LowpassTables {
  // Row 0 stays all zero, since filter number 0 means no filtering and bypasses the table.
  double h[8][16];
};

const LowpassTables& lowpass_tables() {
  static const LowpassTables t = [] {
    LowpassTables r{};
    constexpr double kCentre[8] = {0, 0.48, 0.46, 0.44, 0.40, 0.30, 0.24, 0.20};
    for (int k = 1; k <= 7; ++k)
      for (int n = 0; n < 16; ++n) {
        // Sixteen stored coefficients describe 31 symmetric taps, n = 15 being the centre. There
        // the sinc quotient would be 0 / 0, so its limit, the centre value itself, is used. The
        // Hamming weight falls from 1 at the centre to 0.08 at the outermost tap.
        const int off = 15 - n;
        const double sinc = off == 0 ? kCentre[k] : std::sin(M_PI * kCentre[k] * off) / (M_PI * off);
        const double w = 0.54 + 0.46 * std::cos(2.0 * M_PI * off / 30.0);
        r.h[k][n] = sinc * w;
      }
    return r;
  }();
  return t;
}

}  // namespace

// Neither index is checked: table runs from 0 to 7 and n from 0 to 15.
double mie_lowpass_coefficient(int table, int n) { return lowpass_tables().h[table][n]; }

struct MafHandle {
  MieEncoder* encoder;
  MieDecoder* decoder;
  MieBuffering* convBuffering;   // resampled PCM of an encode job
  MieBuffering* inBuffering;
  // Null when the two rates are equal; the encode and resample paths test this pointer, not the
  // rates, to choose the direct route.
  MieFreqChange* resampler;
  int32_t status;
  uint32_t inFreq;
  uint32_t outFreq;
  uint32_t kbps;
  uint32_t channels;
  // -1 means not set, because 0 is itself a valid mode.
  int32_t mode;
  MieHeaderOptions options;
  // While encoding, the PCM bytes of one full frame. While decoding, the bytes still awaited after
  // the current header, or 0 when a header has to be read next; it outlives a call, so a frame may
  // be split between blocks.
  uint32_t frameBytes;
  // The largest block accepted by an encode or decode call. Detection may raise it, so the value
  // read back can exceed the one set.
  uint32_t inputDataSize;
  uint32_t inputFormat;
  uint32_t outputFormat;
  int32_t job;
  uint8_t input8bit;
  uint8_t* work;                 // 8 * input data size bytes
  uint32_t lowpass;
  // The last 31 input samples of each channel, newest first, kept between calls so that the filter
  // runs on across block edges.
  float delay[2][31];
  uint32_t frameCount;
  // The last four bytes seen while searching for a header; kept between calls, so a header split
  // between two blocks is still found.
  uint8_t syncWindow[4];
  uint8_t firstHeader[4];
  int32_t resync;
  uint32_t skipped;
  uint32_t syncLosses;
  uint8_t convBuf[kMafConvBufBytes];
};

namespace {

// Also runs on a handle whose parts were only partly built, with null in the missing places.
// Clearing the pointers afterwards lets it run again on the same handle without a double release.
void release_parts(MafHandle* h) {
  qv_mpeg_Encode1FrameTerm(h->encoder);
  qv_mpeg_Decode1FrameTerm(h->decoder);
  MIE_bufferingTerm(h->convBuffering);
  MIE_bufferingTerm(h->inBuffering);
  MIE_freqChangeTerm(h->resampler);
  std::free(h->work);
  h->encoder = nullptr;
  h->decoder = nullptr;
  h->convBuffering = nullptr;
  h->inBuffering = nullptr;
  h->resampler = nullptr;
  h->work = nullptr;
}

void clear_handle(MafHandle* h) {
  // The parts go first, since zeroing the handle would lose their pointers. The zeroing also drops
  // the settings and counters, so a cleared handle has to be configured anew.
  release_parts(h);
  std::memset(h, 0, sizeof(MafHandle));
  h->mode = -1;
  h->status = STATUS_NOT_INIT;
}

bool listed_layer2_rate(uint32_t v) {
  for (int i = 1; i < 15; ++i)
    if (static_cast<uint32_t>(kMieBitrate[1][1][i]) == v) return true;
  return false;
}

int32_t detect_encode(MafHandle* h) {
  h->job = JOB_ENCODE;
  if (h->inFreq == 0) return MAF_ERR_FREQ;
  // Zero means unset for the output rate, bit rate and channels. The defaults go in before the
  // checks, so they are tested like values that were set, and the channel count follows the mode
  // if one was given.
  if (h->outFreq == 0) h->outFreq = h->inFreq;
  if (h->kbps == 0) h->kbps = 128;
  if (h->channels == 0) h->channels = h->mode == 3 ? 1 : 2;
  if (h->outFreq != 32000 && h->outFreq != 44100 && h->outFreq != 48000) return MAF_ERR_FREQ;
  if (h->channels != 1 && h->channels != 2) return MAF_ERR_PARAM;
  // The header's mode must describe the channels coded; joint stereo would need intensity
  // coding, which the encoder does not have (such frames misdecode above sub-band 4).
  if (h->mode == 1) return MAF_ERR_PARAM;
  // Mode 3 is the single-channel mode, so it must come with one channel and the other modes with
  // two. An unset mode skips this test.
  if (h->mode >= 0 && (h->channels == 1) != (h->mode == 3)) return MAF_ERR_PARAM;
  bool correct = false;
  // The table lists stereo totals, so a mono rate must be half of a listed one. Mono at 64 matches
  // 128 and is accepted, while mono at 224 would need 448 and is refused; doubling the left side
  // avoids losing a fraction.
  for (int i = 1; i < 15; ++i)
    if (2 * static_cast<uint64_t>(h->kbps) == h->channels * static_cast<uint64_t>(kMieBitrate[1][1][i])) correct = true;
  if (!correct) return MAF_ERR_PARAM;
  (void)listed_layer2_rate;
  // 1152 samples of 2 bytes per channel: 2304 bytes for mono, 4608 for stereo.
  const uint32_t frameBytes = h->channels * 2304;
  if (h->inFreq != h->outFreq) {
    // The resampled-PCM buffering must hold more than a frame, and a resampled frame must fit
    // the conversion area: other pairs would break the buffering's contracts.
    if (static_cast<uint64_t>(h->inFreq) >= 2ull * h->outFreq) return MAF_ERR_PARAM;
    // Rounded up, with one frame to spare. From 44100 to 48000 Hz this gives 1254 + 1 sample
    // frames, or 5020 stereo bytes. Very low input rates fail here: 2000 Hz to 48000 Hz stereo
    // needs 27649 frames, 110596 bytes, just over the area.
    const uint64_t frames = (1152ull * h->outFreq + h->inFreq - 1) / h->inFreq + 1;
    if (frames * 2 * h->channels > kMafConvBufBytes) return MAF_ERR_PARAM;
  }
  if (qv_mpeg_Encode1FrameInit(&h->encoder, static_cast<int32_t>(h->outFreq), static_cast<int32_t>(h->kbps),
                               static_cast<int32_t>(h->channels), h->mode, &h->options) != 0)
    return MAF_ERR_STATE;
  h->frameBytes = frameBytes;
  if (h->inputDataSize < frameBytes) h->inputDataSize = frameBytes;
  if (MIE_bufferingInit(&h->inBuffering, 2 * h->inputDataSize) != 0) return MAF_ERR_STATE;
  if (h->inFreq != h->outFreq) {
    // Room for about two resampled frames. As the input rate is below twice the output rate, the
    // result cannot fall under frameBytes: 48000 to 32000 Hz stereo gives 6144 against 4608. The
    // product fits 32 bits because the output rate is at most 48000.
    const uint32_t maxSize = static_cast<uint32_t>(2u * h->outFreq * frameBytes / h->inFreq);
    if (MIE_bufferingInit(&h->convBuffering, maxSize) != 0) return MAF_ERR_STATE;
    if (MIE_freqChangeInit(&h->resampler, h->inFreq, h->outFreq, h->channels, 0, nullptr) != 0) return MAF_ERR_STATE;
  }
  return MAF_ERR_NONE;
}

int32_t detect(MafHandle* h) {
  if (h->inputFormat == 1) {
    // The rates must match because decoding has no resampling step; leaving both at 0 satisfies
    // this, and the real input rate is filled in from the first header.
    if (h->outputFormat != 0 || h->inFreq != h->outFreq) return MAF_ERR_FORMAT;
    h->job = JOB_DECODE;
    if (qv_mpeg_Decode1FrameInit(&h->decoder) != 0) return MAF_ERR_STATE;
    if (h->inputDataSize < 8192) h->inputDataSize = 8192;
    if (MIE_bufferingInit(&h->inBuffering, h->inputDataSize) != 0) return MAF_ERR_STATE;
  } else if (h->inputFormat == 0 && h->outputFormat == 2) {
    const int32_t r = detect_encode(h);
    if (r != 0) return r;
  } else if (h->inputFormat == 0 && h->outputFormat == 0) {
    h->job = JOB_RESAMPLE;
    if (h->inFreq != h->outFreq) {
      // There is no default channel count here, unlike in encoding, so it must have been set.
      if (h->inFreq < 4000 || h->inFreq > 96000 || (h->channels != 1 && h->channels != 2)) return MAF_ERR_PARAM;
      // An output rate left at 0 has no step ratio.
      if (h->outFreq == 0) return MAF_ERR_PARAM;
      if (h->inputDataSize < 8192) h->inputDataSize = 8192;
      if (MIE_freqChangeInit(&h->resampler, h->inFreq, h->outFreq, h->channels, 0, nullptr) != 0)
        return MAF_ERR_STATE;
    }
  } else {
    return MAF_ERR_FORMAT;
  }
  // Comes after the job is chosen, because the branches above may have raised the input data size
  // that the work area is measured by.
  if (h->input8bit) {
    std::memset(h->delay, 0, sizeof h->delay);
    h->work = static_cast<uint8_t*>(std::malloc(8 * static_cast<size_t>(h->inputDataSize)));
    if (h->work == nullptr) {
      // Unlike the other failures, this one wipes the settings too, so the items must be set again
      // before another detection.
      clear_handle(h);
      return MAF_ERR_NO_MEMORY;
    }
  }
  h->status = STATUS_DETECT;
  return MAF_ERR_NONE;
}

// 8-bit unsigned samples to 16 bits, through the chosen low-pass filter; saturates at the
// 16-bit range (the filters overshoot on full-scale steps).
void convert_8bit(MafHandle* h, const uint8_t* in, unsigned long size, int16_t* out) {
  const int ch = h->channels == 2 ? 2 : 1;
  const LowpassTables& t = lowpass_tables();
  for (unsigned long i = 0; i < size; ++i) {
    // Shifts the sample up and flips the top bit to turn unsigned into signed: 0x80 becomes 0,
    // 0xFF becomes 32512 and 0x00 becomes -32768.
    const int16_t s = static_cast<int16_t>((static_cast<uint16_t>(in[i]) << 8) ^ 0x8000);
    if (h->lowpass == 0) {
      out[i] = s;
      continue;
    }
    // Stereo samples alternate, so even positions use the first delay line and odd ones the
    // second. The count starts again with each call, so a stereo block must hold whole pairs.
    float* d = h->delay[i % ch];
    std::memmove(d + 1, d, 30 * sizeof(float));
    d[0] = s;
    const double* c = t.h[h->lowpass];
    double y = c[15] * d[15];
    // Samples at equal distance from the centre share a coefficient, so each pair is added before
    // it is multiplied. The output lags the input by 15 samples per channel.
    for (int n = 0; n < 15; ++n) y += c[n] * (static_cast<double>(d[n]) + d[30 - n]);
    y = std::trunc(y);
    if (y > 32767) y = 32767;
    if (y < -32768) y = -32768;
    out[i] = static_cast<int16_t>(y);
  }
}

int32_t encode_fixed_size(MafHandle* h, const uint8_t* in, unsigned long size, uint8_t* out, unsigned long* outSize) {
  if (size > h->inputDataSize) return MAF_ERR_INPUT_SIZE;
  // From here on the function leaves through the unlock at the end, using breaks and not returns:
  // ending the loan is what saves the untaken bytes before the caller's block goes away.
  MIE_bufferingLock(h->inBuffering, in, static_cast<uint32_t>(size));
  const uint32_t block = 2 * h->channels;
  unsigned long total = 0;
  int32_t result = MAF_ERR_NONE;
  for (;;) {
    const uint32_t available = MIE_bufferingGetSize(h->inBuffering);
    // With data, only full frames are taken; an empty block instead takes what is left. For
    // stereo, 10000 bytes yield two frames of 4608 and leave 784, which a following empty block
    // turns into a last piece of 196 sample frames.
    if (size != 0 ? available < h->frameBytes : available == 0) break;
    const uint8_t* piece = nullptr;
    const uint32_t got = MIE_bufferingGet(h->inBuffering, h->frameBytes, &piece);
    MIE_ASSERT(h->status >= STATUS_DETECT, "mpeg->status >= STATUS_DETECT");
    uint32_t frames = ENC_FRAME;
    bool shortPiece = false;
    if (got == h->frameBytes && h->status == STATUS_DETECT) h->status = STATUS_CONVERT;
    if (got < h->frameBytes) {
      // Only a stream that has had a whole frame ends with a short one.
      if (h->status != STATUS_CONVERT) {
        result = MAF_ERR_SHORT_FRAME;
        break;
      }
      h->status = STATUS_END;
      frames = got / block;
      shortPiece = true;
    }
    if (h->resampler == nullptr) {
      uint32_t written = 0;
      const int r = qv_mpeg_Encode1Frame(h->encoder, reinterpret_cast<const int16_t*>(piece), frames, out + total, &written);
      ++h->frameCount;
      // A result of -1 does not fail the call, and the bytes written are counted as they are for
      // 0.
      if (r != 0 && r != -1) {
        result = MAF_ERR_STATE;
        break;
      }
      total += written;
    } else {
      uint32_t convFrame = 0;
      MIE_freqChange(h->resampler, reinterpret_cast<const int16_t*>(piece), frames,
                     reinterpret_cast<int16_t*>(h->convBuf), &convFrame, nullptr);
      MIE_ASSERT(convFrame * block <= sizeof(h->convBuf), "convFrame * block <= sizeof(convBuf)");
      // convBuf is lent here and overwritten by the next piece's conversion, so the loan has to
      // end within this round. From 44100 to 48000 Hz each piece adds roughly 102 sample frames
      // beyond the 1152 that are coded, so about every twelfth piece yields a second frame.
      MIE_bufferingLock(h->convBuffering, h->convBuf, convFrame * block);
      // Whole frames while they last; after the stream's short last piece also the rest,
      // once, so that nothing resampled is left behind.
      bool restTaken = false;
      for (;;) {
        if (MIE_bufferingGetSize(h->convBuffering) < h->frameBytes) {
          if (!shortPiece || restTaken) break;
          restTaken = true;
        }
        const uint8_t* pcm = nullptr;
        const uint32_t n = MIE_bufferingGet(h->convBuffering, h->frameBytes, &pcm);
        uint32_t written = 0;
        const uint32_t f = n / block;
        const int r = qv_mpeg_Encode1Frame(h->encoder, reinterpret_cast<const int16_t*>(pcm), f, out + total, &written);
        ++h->frameCount;
        total += written;
        // The result is checked for full frames only; a shorter final one ends the loop whatever
        // it returns.
        if (f == ENC_FRAME && r != 0) {
          result = MAF_ERR_STATE;
          break;
        }
        if (f < ENC_FRAME) break;
      }
      MIE_bufferingUnlock(h->convBuffering);
      if (result != MAF_ERR_NONE) break;
    }
    if (size == 0) break;
  }
  MIE_bufferingUnlock(h->inBuffering);
  *outSize = total;
  return result;
}

// Runs once per configuration, at the first accepted header. The decoder must already have parsed
// that header, since the channel count and rate are asked from it; they replace the configured
// values.
void setup_first_decode_info(MafHandle* h, const uint8_t header[4]) {
  h->status = STATUS_CONVERT;
  h->channels = static_cast<uint32_t>(MIE_mpeg_getChannel(h->decoder));
  h->inFreq = static_cast<uint32_t>(MIE_mpeg_getFreqHz(h->decoder));
  std::memcpy(h->firstHeader, header, 4);
}

int32_t decode(MafHandle* h, const uint8_t* in, unsigned long size, uint8_t* out, unsigned long* outSize) {
  MIE_ASSERT(h->status != STATUS_NOT_INIT, "mpeg->status != STATUS_NOT_INIT");
  if (size > h->inputDataSize) return MAF_ERR_INPUT_SIZE;
  // Ends the stream without decoding; bytes of an incomplete frame still held in the buffering are
  // not put out.
  if (size == 0) {
    *outSize = 0;
    h->status = STATUS_END;
    return MAF_ERR_NONE;
  }
  MieBuffering* b = h->inBuffering;
  MIE_bufferingLock(b, in, static_cast<uint32_t>(size));
  unsigned long total = 0;
  for (;;) {
    if (h->resync) {
      while (MIE_bufferingGetSize(b) > 0) {
        const uint8_t* p = nullptr;
        MIE_bufferingGet(b, 1, &p);
        ++h->skipped;
        // The search moves one byte at a time, so a header may begin at any offset, including
        // inside bytes rejected earlier.
        std::memmove(h->syncWindow, h->syncWindow + 1, 3);
        h->syncWindow[3] = p[0];
        const uint8_t* w = h->syncWindow;
        if (w[0] != 0xFF || w[1] < 0xF0) continue;
        bool tried = false;
        if (h->status == STATUS_DETECT) tried = true;
        else if (h->status == STATUS_CONVERT)
          tried = w[1] == h->firstHeader[1] && (w[2] & 0xFC) == (h->firstHeader[2] & 0xFC);
        if (!tried) continue;
        const uint32_t len = MIE_mpeg_get1FrameSize(w, h->decoder, nullptr);
        if (len == 0xFFFFFFFFu) continue;
        // The four header bytes have already been taken from the buffering, so only the rest of
        // the frame is awaited.
        h->frameBytes = len - 4;
        h->resync = 0;
        if (h->status == STATUS_DETECT) setup_first_decode_info(h, w);
        break;
      }
      if (h->resync) break;
    }
    if (MIE_bufferingGetSize(b) < 4) break;
    if (h->frameBytes == 0) {
      const uint8_t* p = nullptr;
      MIE_bufferingGet(b, 4, &p);
      uint8_t header[4];
      // Copied because a piece stays valid only until the next Get, and the header is still needed
      // afterwards.
      std::memcpy(header, p, 4);
      const uint32_t len = MIE_mpeg_get1FrameSize(header, h->decoder, nullptr);
      if (len == 0xFFFFFFFFu) {
        // These four bytes are already taken, so they seed the window; otherwise a header starting
        // at the second, third or fourth of them would be missed.
        std::memcpy(h->syncWindow, header, 4);
        ++h->syncLosses;
        h->resync = 1;
        continue;
      }
      h->frameBytes = len - 4;
      if (h->status == STATUS_DETECT) setup_first_decode_info(h, header);
    }
    // Leaves frameBytes set, so the next call goes straight to waiting for the body and does not
    // read a second header.
    if (MIE_bufferingGetSize(b) < h->frameBytes) break;
    const uint8_t* frame = nullptr;
    MIE_bufferingGet(b, h->frameBytes, &frame);
    uint32_t written = 0;
    if (qv_mpeg_Decode1FrameWithoutHeader(h->decoder, frame, h->frameBytes, out + total, &written) != 0) {
      // The rejected frame's bytes are gone and the window is stale. Zeroing it means four fresh
      // bytes are needed before a header can match, as the first must be 0xFF.
      std::memset(h->syncWindow, 0, 4);
      h->skipped += h->frameBytes + 4;
      ++h->syncLosses;
      h->resync = 1;
      h->frameBytes = 0;
      continue;
    }
    h->frameBytes = 0;
    ++h->frameCount;
    total += written;
  }
  MIE_bufferingUnlock(b);
  *outSize = total;
  return MAF_ERR_NONE;
}

int32_t resample(MafHandle* h, const uint8_t* in, unsigned long size, uint8_t* out, unsigned long* outSize) {
  if (size == 0) return MAF_ERR_NONE;
  if (h->resampler == nullptr) {
    // memmove allows the caller's input and output areas to overlap.
    std::memmove(out, in, size);
    *outSize = size;
    return MAF_ERR_NONE;
  }
  // Sizes are turned into whole sample frames here. Nothing is buffered, so a block should end on
  // a sample-frame boundary: bytes beyond the last whole one are neither converted nor kept.
  const uint32_t block = 2 * h->channels;
  uint32_t produced = 0;
  MIE_freqChange(h->resampler, reinterpret_cast<const int16_t*>(in), static_cast<uint32_t>(size / block),
                 reinterpret_cast<int16_t*>(out), &produced, nullptr);
  *outSize = static_cast<unsigned long>(produced) * block;
  return MAF_ERR_NONE;
}

}  // namespace

int32_t MAF_createHandle(MafHandle** handle) {
  *handle = static_cast<MafHandle*>(std::calloc(1, sizeof(MafHandle)));
  if (*handle == nullptr) return MAF_ERR_NO_MEMORY;
  (*handle)->mode = -1;
  return MAF_ERR_NONE;
}

int32_t MAF_setConfigure(MafHandle* h, unsigned long item, unsigned long value, void*) {
  if (h == nullptr) return MAF_ERR_NO_MEMORY;
  // Items can be set only before detection succeeds. A failed detection that got as far as
  // building the encoder also closes them until MAF_releaseConfigure.
  if (h->status != STATUS_NOT_INIT || h->encoder != nullptr) return MAF_ERR_PARAM;
  const uint64_t v = value;
  const uint32_t low = static_cast<uint32_t>(value);
  // The 1 returned for a refused value equals MAF_ERR_PARAM. Rates and the bit rate are stored
  // unchecked, because their limits depend on the job that detection chooses.
  switch (item) {
    case MAF_INPUT_FREQ_HZ: h->inFreq = low; return 0;
    case MAF_OUTPUT_FREQ_HZ: h->outFreq = low; return 0;
    case MAF_OUTPUT_RATE_KBPS: h->kbps = low; return 0;
    case MAF_INPUT_CHANNEL: if (v != 1 && v != 2) return 1; h->channels = low; return 0;
    case MAF_INPUT_FORMAT: if (v > 2) return 1; h->inputFormat = low; return 0;
    case MAF_OUTPUT_FORMAT: if (v > 2) return 1; h->outputFormat = low; return 0;
    case MAF_EMPHASIS: if (v > 3 || v == 2) return 1; h->options.emphasis = static_cast<int32_t>(low); return 0;
    case MAF_COPYRIGHT: if (v > 1) return 1; h->options.copyright = static_cast<int32_t>(low); return 0;
    case MAF_ORIGINAL: if (v > 1) return 1; h->options.original = static_cast<int32_t>(low); return 0;
    case MAF_ERROR_PROTECTION: if (v > 1) return 1; h->options.error_protection = static_cast<int32_t>(low); return 0;
    case MAF_INPUT_DATA_SIZE: if (static_cast<int32_t>(low) <= 0) return 1; h->inputDataSize = low; return 0;
    case MAF_INPUT_8BIT: if (v > 1) return 1; h->input8bit = static_cast<uint8_t>(low); return 0;
    case MAF_LOWPASS_FILTER: if (v > 7) return 1; h->lowpass = low; return 0;
    case MAF_INPUT_BYTE_SWAP: if (v > 1) return 1; h->options.byte_swap = static_cast<int32_t>(low); return 0;
    case MAF_MODE: if (low > 3) return 1; h->mode = static_cast<int32_t>(low); return 0;
    default: return MAF_ERR_PARAM;
  }
}

// Accepted only on a handle not yet detected. To change a running configuration, release it first,
// which also resets its items.
int32_t MAF_detectConfigure(MafHandle* h) {
  if (h == nullptr || h->status != STATUS_NOT_INIT) return MAF_ERR_STATE;
  // Parts a failed call built are replaced, not leaked.
  release_parts(h);
  return detect(h);
}

int32_t MAF_getConfigure(MafHandle* h, unsigned long item, unsigned long* value, unsigned long* value2) {
  // Answered before the handle is looked at, so the version can be read with a null handle.
  if (item == MAF_VERSION) {
    *value = kMafVersion;
    return MAF_ERR_NONE;
  }
  if (h == nullptr || h->status == STATUS_NOT_INIT) return MAF_ERR_STATE;
  const auto sx = [](int32_t v) { return static_cast<unsigned long>(static_cast<long>(v)); };
  switch (item) {
    case MAF_INPUT_FREQ_HZ: *value = h->inFreq; return 0;
    case MAF_OUTPUT_FREQ_HZ: *value = h->outFreq; return 0;
    case MAF_OUTPUT_RATE_KBPS: *value = h->kbps; return 0;
    // While decoding, this and the input rate show the stream's own values once the first header
    // has been accepted, and the configured ones before that.
    case MAF_INPUT_CHANNEL: *value = h->channels; return 0;
    case MAF_INPUT_FORMAT: *value = h->inputFormat; return 0;
    case MAF_OUTPUT_FORMAT: *value = h->outputFormat; return 0;
    case MAF_EMPHASIS: *value = sx(h->options.emphasis); return 0;
    case MAF_COPYRIGHT: *value = sx(h->options.copyright); return 0;
    case MAF_ORIGINAL: *value = sx(h->options.original); return 0;
    case MAF_ERROR_PROTECTION: *value = sx(h->options.error_protection); return 0;
    case MAF_FRAME_COUNT: *value = h->frameCount; return 0;
    case MAF_INPUT_DATA_SIZE: *value = h->inputDataSize; return 0;
    case MAF_INPUT_8BIT: *value = h->input8bit; return 0;
    case MAF_LOWPASS_FILTER: *value = h->lowpass; return 0;
    case MAF_SYNC_ERROR_COUNT:
      if (*value > 1) return MAF_ERR_PARAM;
      *value2 = *value == 0 ? h->skipped : h->syncLosses;
      return 0;
    case MAF_INPUT_BYTE_SWAP: *value = sx(h->options.byte_swap); return 0;
    default: return MAF_ERR_PARAM;
  }
}

int32_t MAF_convert(MafHandle* h, const uint8_t* input, unsigned long inputSize, uint8_t* output,
                    unsigned long* outputSize) {
  // A null handle stops the program here, whereas the other entries that take a handle return a
  // code.
  MIE_ASSERT(h, "mpeg");
  if (h->status == STATUS_NOT_INIT) return MAF_ERR_STATE;
  if (h->input8bit) {
    // Samples double in size on conversion, so half the usual block is the limit: with an input
    // data size of 8192, at most 4096 bytes.
    if (inputSize > h->inputDataSize / 2) return MAF_ERR_INPUT_SIZE;
    convert_8bit(h, input, inputSize, reinterpret_cast<int16_t*>(h->work));
    // The converted samples lie in the handle's own work area, which outlasts the loan that the
    // encode and decode paths make of it.
    input = h->work;
    inputSize *= 2;
  }
  switch (h->job) {
    case JOB_ENCODE: return encode_fixed_size(h, input, inputSize, output, outputSize);
    case JOB_DECODE: return decode(h, input, inputSize, output, outputSize);
    default: return resample(h, input, inputSize, output, outputSize);
  }
}

int32_t MAF_releaseConfigure(MafHandle* h) {
  if (h != nullptr) clear_handle(h);
  return MAF_ERR_NONE;
}

// The handle's memory goes as well, so the pointer must not be used again; MAF_releaseConfigure
// keeps the handle for another configuration.
int32_t MAF_deleteHandle(MafHandle* h) {
  if (h == nullptr) return MAF_ERR_STATE;
  clear_handle(h);
  std::free(h);
  return MAF_ERR_NONE;
}
