// Internals of the playback AAC decoder behind the QVAACD_ interface. One DecoderHandle owns
// every buffer it points to; all of them are allocated when the handle is created, so decoding
// allocates nothing. Only the Huffman lookup tables are shared between handles (read-only after
// a one-time preparation that completes before the first handle is returned).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "tv-app/decoders/aac/aac_tables.h"
#include "tv-app/decoders/aac/buffering.h"
#include "tv-app/decoders/aac/sbr_decoder.h"

namespace qvx_aac_dec {

constexpr uint32_t kStagingCapacity = 6144;
constexpr int kSlots = 8;
constexpr int kCouplingSlots = 8;
constexpr int kMaxBands = 64;  // scalefactor bands per window (51 at most)

enum WindowSequence : uint8_t { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };
enum ObjectType : int32_t { OBJ_MAIN = 0, OBJ_LC = 1, OBJ_SSR = 2 };
enum Codebook : uint8_t { ZERO_HCB = 0, ESC_HCB = 11, RESERVED_HCB = 12, NOISE_HCB = 13, INTENSITY_HCB2 = 14,
                          INTENSITY_HCB = 15, NOISE_CORR_HCB = 113 };
enum ElementId { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

// Bit reader over one window of bytes, most significant bit first. Reads past the window fail.
struct BitReader {
  const uint8_t* window = nullptr;
  uint32_t length = 0;       // bytes
  uint32_t consumed = 0;     // bits consumed since the window was set
  uint32_t empty_reads = 0;  // reads attempted on an exhausted window

  void set(const uint8_t* w, uint32_t len) {
    window = w;
    length = len;
    consumed = 0;
    empty_reads = 0;
  }
  uint32_t left() const { return length * 8 - consumed; }
  // The next 32 bits, zero-padded past the end of the window.
  uint32_t peek32() const {
    uint32_t byte = consumed >> 3;
    uint64_t v = 0;
    if (byte + 8 <= length) {
      std::memcpy(&v, window + byte, 8);
      v = __builtin_bswap64(v);
    } else {
      for (uint32_t i = 0; i < 8; ++i) v = (v << 8) | (byte + i < length ? window[byte + i] : 0);
    }
    return static_cast<uint32_t>((v << (consumed & 7)) >> 32);
  }
  // n from 0 to 32.
  bool get(int n, uint32_t* out) {
    if (n == 0) {
      *out = 0;
      return true;
    }
    if (left() < static_cast<uint32_t>(n)) {
      if (left() == 0) ++empty_reads;
      return false;
    }
    *out = peek32() >> (32 - n);
    consumed += n;
    return true;
  }
  bool skip(uint32_t n) {
    if (left() < n) {
      if (left() == 0) ++empty_reads;
      return false;
    }
    consumed += n;
    return true;
  }
  uint32_t byte_align() {
    uint32_t pad = (8 - (consumed & 7)) & 7;
    if (pad > left()) pad = left();
    consumed += pad;
    return pad;
  }
};

struct AdtsHeader {
  uint32_t syncword, id, layer, protection_absent, profile, sampling_frequency_index, private_bit,
      channel_configuration, original_copy, home, copyright_id_bit, copyright_id_start, frame_length,
      adts_buffer_fullness, number_of_raw_data_blocks_in_frame, crc_check;
};

struct AdifHeader {
  char adif_id[5];
  int32_t copy_id_present;
  char copy_id[10];
  int32_t original_copy, home, bitstream_type;
  int64_t bitrate;
  int32_t num_pce;
  int32_t buffer_fullness;
};

struct EleList {
  int32_t num_ele;
  int32_t ele_is_cpe[16];
  int32_t ele_tag[16];
};

struct MixdownInfo {
  int32_t present, ele_tag, pseudo_enab;
};

struct ProgConfig {
  int32_t profile, sampling_rate_idx;
  EleList front, side, back, lfe, data, coupling;
  MixdownInfo mono_mix, stereo_mix, matrix_mix;
  char comments[256];
};

struct ChInfo {
  int32_t present, tag, cpe, common_window, ch_is_left, paired_ch, widx, is_present, ncch;
  int32_t cch[8], cc_dom[8], cc_ind[8];
};

struct MC_Info {
  int32_t nch, nfsce, nfch, nsch, nbch, nlch, ncch;
  int32_t cch_tag[16], cc_ind[16];
  int32_t profile, sampling_rate_idx, sampling_rate;
  ChInfo ch_info[kSlots];
};

// Side information that a common window shares (kept in the window-information slot).
struct WinInfo {
  uint8_t window_sequence;
  uint8_t window_shape;
  uint8_t max_sfb;
  uint8_t num_groups;
  uint8_t group_len[8];
  uint8_t ms_present;
  uint8_t ms_used[8][kMaxBands];
  int32_t predictor_data_present;
  int32_t predictor_reset;
  int32_t predictor_reset_group;
  int32_t prediction_used[kMaxBands];
};

struct TnsFilter {
  int32_t top, bottom, order, direction, compress;
  int16_t coef[20];
};

struct TnsWindow {
  int32_t n_filt, coef_res;
  TnsFilter filt[3];
};

struct GainControlData {
  int32_t max_band;  // bands with data (max_band + 1)
  int32_t adjust_num[4][8];
  int32_t alevcode[4][8][8];
  int32_t aloccode[4][8][8];
};

// Everything of one channel slot.
struct Slot {
  float coef[1024];
  int32_t quant[1024];
  uint8_t cb[8][kMaxBands];
  int16_t sf[8][kMaxBands];
  int32_t global_gain;
  TnsWindow tns[8];
  WinInfo wi;
  GainControlData gc;
  uint16_t pred_state[1024][6];
  int32_t last_reset_group;
  float time[2048];
  float overlap[2048];
  uint8_t shape_cur, shape_prev;
};

// One coupling channel element's work area.
struct CouplingSlot {
  Slot ch;
  int32_t ind_sw, domain, num_targets;
  int32_t target_slot[8];
  float gain[8][8 * kMaxBands];
  int32_t gain_present[8];
};

// Where each syntax element of the last block lay, in bits of the block's window (from the
// element id on); for a channel pair also its second channel stream. Fixture tools use it to
// rewrite streams (CRC protection, dual mono).
struct ElementTrace {
  int32_t id;
  uint32_t start, end, second_start, second_end;
};

struct PulseData {
  int32_t present, number_pulse, start_sfb;
  int32_t offset[4], amp[4];
};

// Predictor state and noise generator of the spectral tools live in the slots and the handle.
struct SsrState;

struct DecoderHandle {
  // Configuration.
  uint32_t items[20];
  std::atomic<uint32_t> stereo_mode{0};   // item 18
  std::atomic<uint32_t> sbr_bypass{0};    // item 19
  float drc_cut, drc_boost;
  int32_t drc_on;
  uint32_t max_output;  // item 4
  int32_t state;        // 0 configuring, 1 detected, 2 output produced, 3 ended

  // Stream format.
  int32_t adif_mode, adif_header_read, adts_mode, stream_initialised;
  int64_t frame_counter;
  int32_t last_block_result;  // of the last raw data block decoded

  Buffering* staging;
  BitReader bs;

  // CRC.
  int32_t crc_on;
  uint16_t crc;
  uint8_t adts_saved[9];

  AdtsHeader adts;
  AdifHeader adif;
  ProgConfig prog_config;
  int32_t implicit_config;
  int32_t selected_program;
  int32_t pair_seen;
  MC_Info mc;
  int32_t object_type;
  int32_t sampling_frequency_index;

  Slot slot[kSlots];
  CouplingSlot cc[kCouplingSlots];
  float cc_overlap[3][2048];
  uint8_t cc_shape_prev[3];
  int32_t cc_count;  // coupling elements of this block
  ElementTrace elements[100];
  int32_t element_count;
  uint32_t end_position;  // bit position of the END element's id
  PulseData pulse;

  // Data stream element (last one of the block).
  int32_t dse_tag, dse_count;
  uint8_t dse_bytes[510];

  // SBR payload capture and stage.
  SbrPayloadList sbr_payloads[kSlots];
  int32_t sbr_elements[kSlots];
  int32_t sbr_present;
  int32_t sbr_active, sbr_initialised;
  int32_t sbr_doubled;  // 1 when the SBR stage left 2048 samples per channel in this block
  sbrDecoderInstance* sbr[kSlots];
  float sbr_work[2048 * 2];

  // Tables built per handle.
  float pow43[128];
  float pow43_signed[255];  // sign(q) |q|^(4/3) for q = -127..127 at q + 127
  float pow2q[256];  // 2^((sf - 100) / 4) for the scale factors sf = 0..255 at sf
  float pred_mant[128];
  float pred_exp[256];
  uint64_t noise_state;
  uint64_t noise_saved[8 * kMaxBands];
  int32_t pns_saved_used[kMaxBands];  // prediction_used of a common-window pair's left channel

  // Filter bank.
  int32_t windows_built;
  int32_t short_block_start;
  float sine_long[1024], sine_short[128], kbd_long[1024], kbd_short[128];
  float trans[2][1024];  // transition half windows of each shape
  alignas(32) float work[2048];
  // FFT tables for the two transform lengths (64 and 512 complex points) and their twiddles.
  // Per-stage twiddles exp(-2 pi i k / len), k < len / 2, interleaved (re, im), stage after stage.
  alignas(32) float fft_tw64[2 * 64];
  alignas(32) float fft_tw512[2 * 512];
  uint16_t bitrev64[64], bitrev512[512];
  float tw_cos256[64], tw_sin256[64], tw_cos2048[512], tw_sin2048[512];
  alignas(32) float cplx[1024];
  int32_t fft_built;

  SsrState* ssr;
};

// qvaacd.cpp
void InitDecoder(DecoderHandle* h);

// bitstream.cpp
// n from 0 to 16; ok 0 (and an error value) when n is larger or the window runs out.
uint32_t getbits(DecoderHandle* h, int n, int* ok);
// n single-bit reads, most significant first (0 for n below 1).
uint32_t get_value(DecoderHandle* h, int n, int* ok);
int32_t get_adts_header(DecoderHandle* h, const uint8_t* view);
int32_t get_adif_header(DecoderHandle* h);
int32_t get_prog_config(DecoderHandle* h, ProgConfig* config);
int32_t enter_mc_info(DecoderHandle* h, MC_Info* mip, const ProgConfig* config);
int32_t chn_config(DecoderHandle* h, int32_t id, int32_t tag, int32_t common_window, MC_Info* mip);
int32_t ch_index(const MC_Info* mip, int32_t cpe, int32_t tag);
void reset_mc_info(DecoderHandle* h, MC_Info* mip);
void crc_add_bits(DecoderHandle* h, uint32_t start, uint32_t end, uint32_t length);

// huffman.cpp
// Two-level lookup table of one codebook: a leaf is (value index << 8) | code length, a
// sub-table entry kHuffSubFlag | (offset << 5) | its index bits, 0 an invalid code.
struct HuffLookup {
  const uint32_t* table;
  int root_bits;
  uint32_t size;  // entries of table, root and sub-tables
};
constexpr uint32_t kHuffSubFlag = 0x80000000u;
void huffbookinit();
// The shared tables of book 0 (scalefactor) to 11, ready once huffbookinit has returned.
const HuffLookup* huff_lookups();

// Decodes one codeword of book 0 (scalefactor) or 1..11; -1 on failure.
inline int32_t decode_huff_cw(BitReader* bs, int book) {
  const HuffLookup& bk = huff_lookups()[book];
  const uint32_t v = bs->peek32();
  uint32_t e = bk.table[v >> (32 - bk.root_bits)];
  if (e & kHuffSubFlag) {
    const int bits = e & 31;
    e = bk.table[((e & ~kHuffSubFlag) >> 5) + ((v << bk.root_bits) >> (32 - bits))];
  }
  const uint32_t len = e & 0xFF;
  if (e == 0 || len > bs->left()) {
    if (bs->left() == 0) ++bs->empty_reads;
    return -1;
  }
  bs->consumed += len;
  return static_cast<int32_t>(e >> 8);
}

// block.cpp
int32_t Decode1Frame(DecoderHandle* h);
int32_t getics(DecoderHandle* h, Slot* ch, WinInfo* wi, int32_t common_window);
// Replaces a magnitude of 16 in *q by its escape value; false on a read failure or a prefix of
// 28 or more one-bits (magnitudes beyond 32 bits).
bool getescape(BitReader* bs, int32_t* q);

// spectral_tools.cpp
void init_predictors(Slot* ch);
int32_t run_spectral_tools(DecoderHandle* h);
void tns_decode_subblock(DecoderHandle* h, Slot* ch, const WinInfo* wi);
int32_t predict(DecoderHandle* h, Slot* ch, const WinInfo* wi);
void predict_reset_slot(Slot* ch, const WinInfo* wi);

// filterbank.cpp
void InitBlock(DecoderHandle* h);
void fft_tables(DecoderHandle* h);
void ITransform(DecoderHandle* h, float* data, int n, int b);
// The same from in (n / 2 coefficients) into out (n samples).
void ITransformFrom(DecoderHandle* h, const float* in, float* out, int n);
int32_t freq2time_adapt(DecoderHandle* h, uint8_t window_sequence, uint8_t* shape_cur, uint8_t* shape_prev,
                        const float* coef, float* overlap, float* out);
// Plain complex FFT of n (64 or 512) interleaved points with a negative exponent, in place.
void fft_plain(DecoderHandle* h, float* data, int n);
// The same on data already in bit-reversed order, and the reordering alone.
void fft_plain_reordered(DecoderHandle* h, float* data, int n);
void fft_bit_reverse(DecoderHandle* h, float* data, int n);

// pcm.cpp
void ConvertPcm(DecoderHandle* h, uint8_t* output, uint32_t* bytes);
void convert_samples_plain(const float* const* src, int channels, int n, int16_t* out);

// ssr_gain_control.cpp
SsrState* ssr_create();
// The first 48 of the 96 coefficients of the PQF prototype (c(n) = c(95 - n)).
const double* ssr_pqf_prototype_half();
void ssr_destroy(SsrState* s);
void ssr_reset(SsrState* s);
int32_t unpac_gaincontrol_data(DecoderHandle* h, Slot* ch, int32_t window_sequence);
int32_t gain_control(DecoderHandle* h, const float* coef, uint8_t shape_prev, uint8_t shape_cur,
                     int32_t window_sequence, int32_t channel, float* out);

// Layout of a window sequence for the current sampling rate.
inline const uint16_t* band_offsets(const DecoderHandle* h, uint8_t window_sequence, int* nbands) {
  const SR_Info& sr = kSampRateInfo[h->sampling_frequency_index];
  if (window_sequence == EIGHT_SHORT) {
    *nbands = sr.nsfb128;
    return sr.bands128;
  }
  *nbands = sr.nsfb1024;
  return sr.bands1024;
}

}  // namespace qvx_aac_dec
