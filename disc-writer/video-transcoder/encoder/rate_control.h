// The encoder's rate-control record: the TM5 picture level (complexities, GOP remainder,
// virtual buffers), the per-type picture size sets taken from the GOP budget, the VBV model of
// ISO/IEC 13818-2 Annex C (decoding time, buffer room, peak-rate fullness) and the
// per-macroblock bit model (neighbour reuse, per-class history and bits-versus-quantiser
// curves). Bit counts and VBV totals are 64-bit; the complexities are doubles held below 2^31.
#pragma once

#include <stdint.h>

struct stMpegVideoEncoder;
struct TpictureData_tag;
struct mbinfo;

// A picture size set: the bits the picture may use, the high mark and the unscaled reference.
struct RcSizeSet {
  int64_t base, high, ref;
};

// The per-macroblock bit-allocation record, cleared per picture.
struct TRCMB_state {
  int64_t deviation;  // targets of the coded macroblocks minus their bits (positive: saved)
  int64_t target;
  int64_t cumulative;
  int64_t start_bits;
  int32_t intra_q[28], inter_q[28], intra_bits[28], inter_bits[28];
};

// The TM5 values of the sequence (zero: derived at sequence start).
struct RcTm5 {
  double Xi, Xp, Xb;
  int64_t r, d0i, d0p, d0b;
  int64_t vbv_delay_sum, vbv_delay_count;
};

// The least-squares model of a macroblock's bits against x = complexity / quantiser^2.
struct TmodelParam {
  double sum_bits, sum_x, sum_x_bits, sum_x2, n, a, b;
};

// The sub-GOP engine's per-picture macroblock state and its two models (intra, non-intra).
struct Trc_mb_quant {
  int64_t start_bits;
  int32_t N, remaining;
  int64_t upper, lower, target;
  int64_t used;
  int64_t sum_targets;
  int64_t cumulative;
  int32_t warn;
  TmodelParam model[2];
};

struct RcState {
  // GOP level.
  int64_t R, T, d, d_min;
  int32_t Np, Nb, Np0, Nb0;
  // Picture level.
  int64_t S;
  int64_t Q;
  int64_t gop_bits;
  int32_t prev_q;
  int64_t bitcnt_EOP;
  int32_t avg_q_last;
  int32_t overrun;  // 0..3
  int64_t est_bits;
  int32_t level, level_q_add, level_f_add;  // picture level 0..4 and its adds
  int32_t delay_level;                      // 0..3
  int64_t mb_start_bits;
  // QMin thresholds (intra entries 1 and 8, non-intra 0 and 1).
  int32_t qmin[4];
  // Size sets: I, P, B and the current picture's.
  RcSizeSet set[3], cur;
  // GOP budget.
  int64_t reserve;  // the reserve bank, limited to 32-bit values
  int64_t non_i_bits;
  int64_t b998;
  double bits_per_frame;
  int64_t gop_budget;
  int64_t frac[8];
  int32_t exported[9];
  // VBV model.
  int64_t room;
  int64_t peak_fullness;
  int32_t gop_overrun;  // 0..4
  int32_t pict_in_gop;
  double next_ip_delay;
  double decoding_time;
  double size_factor;
  int64_t sum_O;
  double sum_act;
  TRCMB_state mb;
  Trc_mb_quant mbq;
  RcTm5 tm5;
};

struct Trc_params {
  RcState s, saved;
  double Kp, Kp_saved, Kb, Kb_saved;
};

Trc_params* rc_params(stMpegVideoEncoder* h);

int32_t setQuantizeRateKp(stMpegVideoEncoder* h, float k);
int32_t setQuantizeRateKb(stMpegVideoEncoder* h, float k);
float getQuantizeRateKp(stMpegVideoEncoder* h);
float getQuantizeRateKb(stMpegVideoEncoder* h);
void init_rctl(stMpegVideoEncoder* h);
void rc_InitGOPPS(stMpegVideoEncoder* h, int32_t N);
void rc_keep_params(stMpegVideoEncoder* h);
void rc_rewind_params(stMpegVideoEncoder* h);
int32_t check_overflow(stMpegVideoEncoder* h);
const int32_t* GetRateControlInfo(stMpegVideoEncoder* h);
int32_t GetGOPSize(stMpegVideoEncoder* h);
double rc_GetDecodingTime(stMpegVideoEncoder* h);
int64_t rc_GetBitcnt_EOP(stMpegVideoEncoder* h);
int32_t rc_GetMinPictureBits(stMpegVideoEncoder* h, int64_t bitcount);
int32_t rc_GetMaxPictureBits(stMpegVideoEncoder* h, int64_t bitcount);
int32_t rc_get_buffer_delay(stMpegVideoEncoder* h);
int32_t rc_DeterminQMin(stMpegVideoEncoder* h, int32_t mbType, int32_t mb);
// The quantiser and filter level of macroblock `mb` from the per-macroblock bit model.
void rc_ComputeMQuant(stMpegVideoEncoder* h, int32_t mb, int32_t* mquant, int32_t* filter);
int64_t RCMB_ComputeTargetMBBit(stMpegVideoEncoder* h, int32_t mb);
int32_t RCMB_ComputeQScale(stMpegVideoEncoder* h, int32_t mb, int64_t target);
void RCMB_InitPict(stMpegVideoEncoder* h, int64_t sumO, int64_t base);
int32_t rc_size_class(double complexity);
int32_t ComputeLaplacian(const uint8_t* p, int32_t stride);
// The Laplacian magnitudes of an intra macroblock's six blocks summed: the four luminance
// blocks of the 16x16 area at Y (stride w), the chroma blocks at cb and cr (stride cw).
int64_t rc_intra_mb_laplacian(const uint8_t* Y, int32_t w, const uint8_t* cb, const uint8_t* cr, int32_t cw);
// Rows of the class curves (37 entries) and the per-class tables.
const int32_t* rc_lap_row(int32_t intra, int32_t sizeClass);
extern const int32_t sgDiffMaginRate[28];
extern const int32_t sgInterMB_QThreshold[28];
extern const int32_t sgLFLevel[16];

// ---- The sub-GOP engine's regression model ----
Trc_mb_quant* rc_Get_MBquant(stMpegVideoEncoder* h);
void rcMBQuant_Init(Trc_mb_quant* q);
void rcMBQuant_InitPict(stMpegVideoEncoder* h, Trc_mb_quant* q, int32_t N, int64_t sumTargets, int64_t base,
                        int64_t room);
int32_t rcMBQuant_ComputeMquant(Trc_mb_quant* q, const mbinfo* mb, int64_t target);
int32_t rcMBQuant_AdjustMquant_WithWarnLevel(const Trc_mb_quant* q, int32_t m);
void rcMBQuant_UpdateModelParam(const mbinfo* mb, TmodelParam* model, double bits);

// ---- The element queue: a ring of C + 1 slots holding at most C elements ----
struct TelemQueue_tag {
  int32_t read, write, count, capacity;
  void* slots[1];  // capacity + 1 entries
};
TelemQueue_tag* EQNewElemQueue(int32_t capacity);
void EQReleaseElemQueue(TelemQueue_tag* q);
int32_t EQGetNumElem(const TelemQueue_tag* q);
// False, and the queue unchanged, when it is full: the caller must not lose the element.
bool EQAddElem(TelemQueue_tag* q, void* element);
void* EQGetElem(TelemQueue_tag* q);
void EQClearQueue(TelemQueue_tag* q);
