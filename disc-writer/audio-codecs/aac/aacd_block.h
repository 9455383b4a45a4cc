// The AAC decoder's per-channel block state: window information, section codebooks, scale
// factors, M/S mask, TNS data, spectrum and time buffers of the nine channel slots, and the
// window block of the synthesis. Owned by the decoder handle (QvaacdDecoder::block).
#pragma once

#include <cstdint>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"

namespace tolva::aacd {

enum WindowSequence : uint8_t { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };

struct IcsInfo {
  uint8_t window_sequence, window_shape, max_sfb, num_windows, num_window_groups;
  uint8_t group_len[8];
  int32_t predictor_data_present;
  int32_t predictor_reset, predictor_reset_group;
  uint8_t prediction_used[64];  // per band below the prediction band limit
  int32_t bands;              // scale-factor bands per window for the rate
  const uint16_t* swb_offset;  // bands + 1 offsets within a window
};

struct TnsFilter {
  int32_t bottom, top, order, direction, coef_compress;
  int16_t coef[32];  // a long window's order reaches 31
};

struct TnsWindow {
  int32_t n_filt, coef_res;
  TnsFilter filt[3];
};

// gain_control_data() of one channel (SSR): bands in use (max_band + 1) and, for bands 1 to 3
// and each window, the adjustments' level and location codes.
struct GainControlData {
  int32_t bands;
  uint8_t adjust_num[4][8];
  uint8_t alevcode[4][8][8];
  uint8_t aloccode[4][8][8];
};

struct SbrStore {
  int32_t count;
  int32_t follows_pair[2], ext_type[2], bytes[2];
  uint8_t data[2][1024];
};

// One Main-profile predictor: r0, r1, C0, C1, V0, V1, each the upper 16 bits of a float.
struct PredState {
  uint16_t r0, r1, c0, c1, v0, v1;
};

struct ChannelSlot {
  IcsInfo ics;
  int32_t global_gain;
  uint8_t cb[128];
  int16_t sf[128];  // scale factor, intensity position or noise energy; index group × bands + band
  uint8_t ms_used[128];
  int32_t ms_mask_present;
  int32_t tns_present;
  TnsWindow tns[8];
  uint64_t pns_saved[128];
  alignas(16) float spec[1024];
  alignas(16) float time[2048];
  alignas(16) float overlap[2048];
  uint8_t shape_prev;
  GainControlData gcd;
  PredState pred[1024];
  int32_t last_reset_group;
  SbrStore sbr;
};

// A coupling channel element's slot: its channel, the targets it was read for and their gain
// lists, and the overlap of its synthesis (independently switched coupling).
struct CouplingTarget {
  int32_t slot, list;
};
struct CouplingSlot {
  ChannelSlot ch;
  int32_t ind_sw, domain, num_targets;
  int32_t time_ok;  // the independently switched synthesis of this block succeeded
  CouplingTarget target[8];
  float gain[9][128];
};
// What a target channel slot receives in this block: couplings in read order.
struct CouplingRef {
  int32_t cc, list;
};

// One dynamic_range_info() of the block.
struct DrcRecord {
  int32_t excluded_chns_present;
  uint8_t exclude[9];  // the first nine channels of the exclusion groups
  int32_t num_bands, band_top[16];
  int32_t prog_ref_level_present, prog_ref_level;
  int32_t sgn[16], ctl[16];
};
struct DrcBands {
  int32_t num_bands, band_top[16], sgn[16], ctl[16];
};

// SSR gain control of the handle: the synthesis prototype (built on the first SSR frame after
// creation or re-initialisation, when the history below is cleared too), and per channel slot
// and band the overlap of the band transforms, the previous frame's gain function and the
// polyphase synthesis delay line.
struct GainControlSpace {
  int32_t built;
  float synthesis[4][96];  // band filters of the polyphase synthesis, taps in time order
  float sine_long[256], sine_short[32], kbd_long[256], kbd_short[32];
  float start_stop[2][256];
  float overlap[kSlots][4][512];
  float prev_fmd[kSlots][4][256];
  float delay[kSlots][4][24];  // newest first
};

struct BlockData {
  ChannelSlot slot[kSlots];
  uint64_t noise_state;
  int32_t short_placement;  // 1 until the first LONG_START_SEQUENCE
  int32_t windows_built;
  float sine_long[1024], sine_short[128], kbd_long[1024], kbd_short[128];
  float start_stop[2][1024];
  alignas(16) float work[2048];
  // IMDCT through an N/4-point complex FFT: pre- and post-twiddles per length (2048, 256, and
  // the gain-control bands' 512 and 64),
  // the FFT's roots exp(-2 pi i k / 512) laid out stage by stage (the stage of length 2h holds
  // its h roots from offset h - 1, real and imaginary parts apart) and bit reversals. The FFT
  // works on real and imaginary parts held apart, so that its loops run over contiguous floats.
  alignas(16) float fft_re[512];
  alignas(16) float fft_im[512];
  alignas(16) float pre_re[4][512];
  alignas(16) float pre_im[4][512];
  alignas(16) float post_re[4][512];
  alignas(16) float post_im[4][512];
  alignas(16) float stage_re[512];
  alignas(16) float stage_im[512];
  uint16_t rev[4][512];
  GainControlSpace gc;
  // Coupling: eight coupling slots; per target slot its couplings of the block.
  CouplingSlot cc[8];
  int32_t cc_count;  // coupling elements read in this block
  int32_t num_refs[kSlots];
  CouplingRef refs[kSlots][8];
  // Dynamic range control: the block's records and each slot's bands in force.
  int32_t drc_count;
  DrcRecord drc[3];
  DrcBands drc_bands[kSlots];
  int32_t prog_ref_level;
  int32_t last_element;  // slot of the last SCE, CPE or LFE (-1 none), for SBR payloads
  int32_t last_was_pair;
};

BlockData* CreateBlockData();
void DestroyBlockData(BlockData* b);
void ResetBlockData(BlockData* b);

// Synthesis of one channel: 0, 1 for a window sequence above 3, -1 for a window shape above 1
// (the overlap is then left as it was).
int32_t freq2time_adapt(BlockData* b, uint8_t window_sequence, uint8_t shape, uint8_t* shape_prev, const float* spec,
                        float* overlap, float* out);
// TNS of one window in place.
void tns_decode_subblock(float* spec, int32_t max_sfb, const uint16_t* swb_offset, bool long_window,
                         const TnsWindow* tns, int32_t profile, int32_t sfi);
// The inverse MDCT of n/2 coefficients into n samples (n 2048, 512, 256 or 64), the standard's
// formula.
void imdct(BlockData* b, const float* in, float* out, int n);
// The half-windows of the long and short transforms, as the filter bank builds them.
void BuildWindows(BlockData* b);
// The rising Kaiser-Bessel-derived half-window of n values (of a 2n window), the Bessel
// function it uses, and a start/stop half-window of n values: zeros, the n_short rising values
// of a short half-window, ones.
void kbd(float* w, int n, double alpha);
double bessel_i0(double x);
void start_stop_window(float* w, const float* short_half, int n_short, int n);
// SSR: reads gain_control_data() for the window sequence; 0, or 1 when the data runs out or the
// window sequence is above 3.
int32_t unpac_gaincontrol_data(GainControlData* data, SA* sa, int32_t window_sequence);
// SSR synthesis of one channel slot: band split, band IMDCTs, gain compensation, overlap-add and
// the four-band polyphase synthesis into 1024 samples; bands at or above band_count are silent.
// 0, or 1 for a window sequence above 3 or a window shape above 1.
int32_t gain_control(BlockData* b, uint32_t band_count, ChannelSlot* ch, int32_t slot, float* out);

// The raw data block's readers that the coupling element uses: an individual channel stream
// (not common_window) with its dequantised spectrum, and one scale-factor codeword (-1 when it
// cannot be read).
bool ReadIndividualChannelStream(QvaacdDecoder* h, ChannelSlot* ch, int32_t* quant);
int32_t DecodeScaleFactorCodeword(SA* sa);

// Prediction, coupling and DRC.
// Main-profile prediction of one channel (or coupling channel) with its predictor resets: 0, or
// -11 (predictor data outside Main, a predicted line beyond 671).
int32_t predict(QvaacdDecoder* h, ChannelSlot* ch);
// Resets every predictor (stream start).
void reset_pred_states(ChannelSlot* ch);
// One coupling channel element at the reader: 1, or negative when it fails.
int32_t getcc(QvaacdDecoder* h);
// The block's couplings of one kind into target slot `slot`: 0 before TNS, 1 after TNS (both on
// the spectrum); independently switched ones into its time output after synthesis (0, or -9).
void coupling_DOMbeforeTNS(QvaacdDecoder* h, int32_t slot);
void coupling_DOMafterTNS(QvaacdDecoder* h, int32_t slot);
int32_t coupling_IndependentlySwitching(QvaacdDecoder* h, int32_t slot);
// dynamic_range_info() of a fill element with count bytes: the bytes consumed, or -1.
int32_t dynamic_range_info(QvaacdDecoder* h, int32_t count);
// After the element loop: the records onto the present slots; 0, or 1 when a channel is covered
// by two applicable records.
int32_t map_drc_channels(QvaacdDecoder* h, const bool* present);
// DRC of one slot's spectrum when item 9 enabled it.
void apply_drc(QvaacdDecoder* h, int32_t slot);
// Block start: no records, no couplings.
void reset_tools_block(BlockData* b);
// Stream start: predictors, coupling spectra and DRC levels as new.
void reset_tools_stream(BlockData* b);
// HE-AAC SBR: the instances (nine per handle), their preparation for a core rate (the frame
// length back), the upsampling factor, one slot's payloads over 1024 interleaved core samples of
// 1 or 2 channels (0, or a status: 15 short payload, 14 CRC, 13 tables, 5 element data, 2
// channels), and the SBR stage of a frame over the present slots (0, or -15).
struct SbrInstance;
SbrInstance* openSBR();
void closeSBR(SbrInstance* instance);
int32_t initSBR(SbrInstance* instance, int32_t core_rate);
float getSBRUpsamplingFactor(const SbrInstance* instance);
int32_t applySBR(SbrInstance* instance, const SbrStore* payloads, float* data, int32_t channels);
int32_t sbr_stage(QvaacdDecoder* h, const bool* present, const int* pairs);

}  // namespace tolva::aacd
