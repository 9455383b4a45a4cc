// The encoder handle's record and the routines its modules share: configuration (handle and
// items), input conversion, distortion kernels, prediction and transform, the bitstream
// writer, and the interfaces of the rate control, the GOP loop and the motion estimation
// that the encode path calls. Every routine takes the handle first. The handle owns every
// buffer it points to; the picture store lives from detection to release.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disc-writer/video-transcoder/decoder/picture_records.h"
#include "disc-writer/video-transcoder/encoder/mve_encoder.h"

namespace QvxThreadLib {
class QvxJobManager;
}

constexpr uint32_t kMveOutputCapacity = 2072576;
constexpr uint32_t kMveScratchPerWorker = 512;
constexpr int32_t kMveVersion = 0x01051200;

// An integer motion vector (full samples, relative to the macroblock) and its search cost; a
// vector not searched is (32767, 32767) with cost 2147483647.
struct Tmv_tag {
  int32_t x, y, cost;
};
// A search window: centre, ranges and the bounds of the positions it may visit.
struct TsearchArea_tag {
  int32_t x, y, range_x, range_y, lowest_x, highest_x, lowest_y, highest_y;
};
// One reduced image: luma plane then chroma (half as many bytes), 16-byte aligned.
struct TrezImage_tag {
  uint8_t* Y;
  uint8_t* C;
  int32_t width, height;
};
// The pre-search record of one macroblock (sub-GOP engine), kept in its source picture from
// the pre-search to coding: vectors of six block kinds by direction (forward, backward), the
// search windows, the macroblock type hint and the frame, top-field and bottom-field variances.
struct TpreMBInfo_tag {
  Tmv_tag mv[6][2];
  TsearchArea_tag area[6];
  int32_t type_hint;
  int32_t variance[3];
};

// One encoder picture: Y, Cb, Cr planes of one 16-byte aligned 4:2:0 buffer (chroma rows W / 2).
struct TpictureData_tag {
  uint8_t* Y;
  uint8_t* Cb;
  uint8_t* Cr;
  uint8_t* buffer;  // the allocation (AlignedMalloc) the planes lie in
  int32_t temporal_reference;
  int32_t picture_coding_type;
  int32_t top_field_first;
  int32_t repeat_first_field;
  int32_t progressive_frame;
  int64_t average_bits;  // the caller's rate hints (bits): average coded picture, this picture
  int64_t picture_bits;
  int64_t lookahead_target;  // the look-ahead's bits for the picture (sub-GOP engine)
  // Sub-GOP engine.
  TrezImage_tag* rez_half;
  TrezImage_tag* rez_quarter;
  TpreMBInfo_tag* premb;  // one per macroblock
  int32_t use_state;      // 0 free, 1 filled, 2 pre-searched
  int16_t display_pos, fwd_dist, bwd_dist;  // -1: no reference in this GOP
  int8_t kept, last_of_gop;
  int32_t size_estimate;
  int32_t capped;
};

// The per-macroblock coding record (raster order): modes and vectors from the motion
// estimation, DCT type and measures from the transform, quantiser from the rate control,
// coded block pattern and skipped flag from the writer.
struct mbinfo {
  int32_t mb_type;      // kMb flags of picture_records.h
  int32_t motion_type;  // 1 field, 2 frame (16x8 in field pictures), 3 dual prime
  int32_t dct_type;     // 0 frame, 1 field
  int32_t mquant;       // the quantiser scale used for coding
  int32_t cbp;
  int32_t skipped;
  int32_t MV[2][2][2];            // [vector][0 forward / 1 backward][x, y], half samples
  int32_t mv_field_sel[2][2];     // [vector][direction]
  int32_t dmvector[2];            // dual-prime differential
  int32_t error;                  // the motion estimation's error figure
  double act;                     // activity
  double complexity;              // prediction-error complexity (non-I pictures)
  int32_t bits_q4;                // bits estimate at quantiser 4
  int32_t est_mquant;             // the rate control's estimate
  // The rate control's per-macroblock model.
  int32_t filter_level;
  int32_t lum_sum;       // sum of the four luminance block sums
  int32_t class_bits;    // size-class bits estimate
  int32_t coded_bits;
  int32_t size_O;        // size estimate
  int64_t target_bits;
  int64_t target_used;
  const int32_t* curve;  // the class's bits-versus-quantiser row
  int32_t size_class;    // 0..27
};

// The bit writer state (and its checkpoint copy): bits not yet stored are the low `used` bits
// of `pending` (fewer than 32 between calls; whole 32-bit words go out at once).
struct MveBitWriter {
  uint64_t pending;
  int32_t used;
  uint64_t bytes;  // stored since the last initbits
};

// Per-picture coding state: saved and restored as a whole when a picture group is coded again.
struct _mpeg_enc_dyn_params {
  TpictureData_tag* pictures[7];
  int32_t temporal_reference;
  int32_t picture_coding_type;
  int32_t vbv_delay;
  int32_t f_code[2][2];  // [forward / backward][horizontal / vertical]
  int32_t intra_dc_precision;
  int32_t picture_structure;
  int32_t frame_pred_frame_dct;
  int32_t q_scale_type;
  int32_t intra_vlc_format;
  int32_t alternate_scan;
  int32_t top_field_first;
  int32_t repeat_first_field;
  int32_t progressive_frame;
  // Rate-control statistics of the current picture.
  double activity_sum;
  double mquant_sum;
  int64_t picture_bits;
  int32_t coded_mbs;
  // Output: write position (offset into the buffer) and bytes since the last MVE_getOutput.
  uint64_t write_position;
  uint64_t unit_bytes;
  uint64_t output_capacity;
  int32_t skip_mode;
  int32_t overflow;
};

// The parameters of the picture being coded: display number, its GOP's first display number,
// position in its B run (0 for anchors), search ranges, the source picture and the
// reconstruction target.
struct enc_params {
  int32_t frame;
  int32_t gop_first;
  int32_t b_pos;
  int32_t sxf, syf, sxb, syb;
  TpictureData_tag* source;
  TpictureData_tag* recon;
  TpictureData_tag* fwd_src;
  TpictureData_tag* bwd_src;
  TpictureData_tag* fwd_recon;
  TpictureData_tag* bwd_recon;
};

// What one accepted picture gave (the last entry call's pictures, for the probe's trace).
struct MvePictureNote {
  int32_t type, temporal_reference, overflow, skipped;
  int64_t bytes;
  int64_t T, base, room;
  int32_t slack, level;
  double quantiser;  // the macroblocks' average
};
constexpr int32_t kMveNotes = 64;

struct TelemQueue_tag;
// One sub-GOP: forward anchor, its B pictures (at most M - 1), backward anchor.
struct TSubGOP_tag {
  TpictureData_tag* forward;
  TpictureData_tag* b[3];
  int32_t b_count;
  TpictureData_tag* backward;
};

struct _mpeg_enc_fixed_params {
  const uint8_t* intra_q;
  const uint8_t* inter_q;
  char user_data[128];
  int32_t mpeg1;
  int32_t fieldpic;
  int32_t bitrate_mode;  // item 22
  int32_t horizontal_size, vertical_size;
  int32_t chrom_width;
  int32_t mb_width, mb_height;
  int32_t width, height;  // coded frame
  int32_t chrom_width2;   // chroma row length
  int32_t mb_count;
};

struct MveRequest {
  int32_t mpeg_type;
  int32_t N;
  int32_t wide;  // item 9
  int32_t frame_structure;  // item 23
  int32_t top_field_first;  // item 25
  int32_t vbv_size;         // item 10
  double avg_bitrate, max_bitrate;  // items 28 / 33
  double bitrate;                   // items 5 / 34
  int32_t display_h, display_v;     // item 31
  int32_t search_level;             // item 17
  int32_t subgop;                   // item 18
  int32_t close_gop;                // item 19
  int32_t seq_end;                  // item 29
  int32_t progressive_sequence;     // item 30
  int32_t user_data;                // item 32
  int32_t frame_rate;               // item 11, -1 unset
  int32_t seq_repeat, display_ext;
  float ratio_p, ratio_b;           // items 1 / 2
};

struct MveSearchRow {
  int32_t f_code_h, f_code_v, range_h, range_v;
};
struct MvePositionWindow {
  int32_t f_fcode_h, f_fcode_v, f_range_h, f_range_v;
  int32_t b_fcode_h, b_fcode_v, b_range_h, b_range_v;
};

struct MveJobArg {
  stMpegVideoEncoder* handle;
  uint8_t* scratch;  // the worker's 256-byte area (jobs that have one)
  int32_t first_line, last_line;
  int32_t kind;       // what the job's entry does with it
  double activity;    // a transform job's sum
  void* a[6];         // the job's pictures and arrays
};

enum : int { kJobMotion = 0, kJobPredict = 1, kJobTransform = 3, kJobReconstruct = 4, kJobActivity = 5 };

// An I picture's reconstruction put off until a P or B picture (or a reader) needs it: the
// record it rebuilds (null: the slot is free), the picture's levels, its macroblocks' modes,
// quantisers and DCT types, and its DC precision.
struct MveDeferredRecon {
  TpictureData_tag* record;
  int16_t* blocks;
  mbinfo* mbi;
  int32_t dc_precision;
};

struct stMpegVideoEncoder {
  _mpeg_enc_dyn_params dyn;
  // Work arrays.
  int16_t* blocks;  // 6 x 64 coefficients per macroblock
  mbinfo* mbi;
  _mpeg_enc_fixed_params fix;
  // Sequence parameters.
  int32_t aspect_ratio_information;
  int32_t frame_rate_code;
  double frame_rate;
  int32_t vbv_buffer_size;
  int32_t constrained_parameters_flag;
  int32_t load_iquant, load_niquant;
  int32_t profile, level;
  int32_t progressive_sequence;
  int32_t video_format;
  int32_t colour_primaries, transfer_characteristics, matrix_coefficients;
  int32_t display_horizontal_size, display_vertical_size;
  int32_t top_field_first;
  // Per-picture-type tables (I, P, B).
  int32_t frame_pred_dct_tab[3];
  int32_t conceal_tab[3];
  int32_t qscale_tab[3];
  int32_t intravlc_tab[3];
  int32_t altscan_tab[3];
  int32_t repeat_first_field;
  int32_t progressive_frame;
  // GOP parameters.
  int32_t N_max, N, M;
  int32_t input_format;  // item 8
  int32_t me_mode;       // item 15
  MveSearchRow search[5];
  MvePositionWindow window[3];
  int32_t half_images, quarter_images;
  MveRequest req;
  double bit_rate, max_bit_rate;
  // Still pictures.
  int32_t still_size_limit;
  int32_t still_rate_step;
  int32_t still_target;
  int32_t still;
  int32_t still_attempt;        // the attempt being coded (0 for the first coding)
  int32_t still_last_attempts;  // attempts the last still picture took
  int64_t still_last_rate;      // the bit rate of its last attempt
  int64_t still_last_bytes;     // its size when first coded
  int64_t still_last_target;    // and its last size target
  // GOP engine (picture store and counters).
  TpictureData_tag* store;  // every picture record, store_count of them
  int32_t store_count;
  TpictureData_tag* current;     // the picture being coded
  TpictureData_tag* reconstructed;
  TpictureData_tag* prediction;
  TpictureData_tag ring[4];  // the input ring (M slots; the picture-type entry uses slot 0)
  int32_t ring_latest, input_count;
  int32_t group_count;       // pictures received since the last group of M
  int32_t coded_pictures;    // the coding index
  int32_t gop_counter;       // position within the current GOP
  int32_t gops_completed;
  int32_t skip_counter;      // pictures still to be coded as skipped pictures
  int32_t skipped_pictures;  // item 14
  int32_t gop_in_progress;
  int32_t force_coarse;      // every macroblock at the largest quantiser, filter level 15
  int32_t tr_last_anchor, tr_anchor_before, b_run;  // picture-type entry
  enc_params ep;
  // The picture-type entry codes every picture at once and need not rebuild an I picture
  // that no P or B picture predicts from: up to two anchors' reconstructions wait here, with
  // a picture of 128 as their prediction (that of every intra macroblock).
  int32_t defer_intra_recon;
  // The picture whose macroblocks the transform measured (activity, luminance sum and, in I
  // pictures, the Laplacian complexity) during the picture being coded, so that the rate
  // control's pass over it need not measure them again; null outside that.
  const TpictureData_tag* measured_picture;
  // The prediction picture the last I picture filled with 128 (null: none known).
  const TpictureData_tag* flat_filled_prediction;
  MveDeferredRecon deferred[2];
  TpictureData_tag flat_prediction;
  // The checkpoint (the rate control keeps its own copy, the bit writer bits_saved).
  struct {
    _mpeg_enc_dyn_params dyn;
    enc_params ep;
    int32_t coded_pictures, gop_counter;
  } checkpoint;
  // Sub-GOP engine: pools and queues, the two sub-GOP records, the reconstructions.
  TelemQueue_tag* pool;
  TelemQueue_tag* enc_queue;
  TelemQueue_tag* la_queue;
  TelemQueue_tag* half_pool;
  TelemQueue_tag* quarter_pool;
  TelemQueue_tag* alloc_list;
  TSubGOP_tag ps_subgop, enc_subgop;
  TpictureData_tag* recon[3];  // new reference, old reference, B
  TpictureData_tag* subgop_prediction;
  int32_t in_subgop_coding;    // the sub-GOP engine is coding a GOP
  MvePictureNote notes[kMveNotes];
  int32_t note_count;
  int64_t note_mark;
  int64_t estimate_sum;        // the last look-ahead's sum of estimates
  uint64_t gop_output_start;
  int32_t pict_table_in_use;
  int32_t* pict_table;
  const stMBInfo* source_mbinfo;
  stSEQInfo seq_info;
  int32_t has_seq_info;
  // Output.
  uint8_t* output;
  uint64_t output_allocated;
  int32_t output_failed;  // a growth failed during the current call
  MveBitWriter* bits;
  MveBitWriter* bits_saved;
  void* ratectl;
  int32_t state;  // 0 created, 1 configured, 2 released
  // Workers.
  uint32_t workers;
  QvxThreadLib::QvxJobManager* jobs;
  uint8_t* scratch_memory;
  uint8_t* scratch;
  MveJobArg* job_args[6];
  // The motion job's bands as the workers and the calling thread claim them (motion_estimation.cpp).
  struct MveMotionShare* motion_share;
};

// ---- Configuration (mve_config.cpp) ----
void firstInitParam(stMpegVideoEncoder* h);
int32_t setupParam(stMpegVideoEncoder* h, int32_t type);
int32_t setupPictureStruct(stMpegVideoEncoder* h, int32_t mode);
int32_t CheckCombinationOfMPEG2DVDparam(stMpegVideoEncoder* h, int32_t type);
int32_t getPelAspectRatio(int32_t width, int32_t height);
extern const double ratetab[8];
extern const uint8_t (&default_intra_quantizer_matrix)[64];
extern const uint8_t inter_quantizer_matrices[2][64];
extern const uint8_t (&zig_zag_scan)[64];
extern const uint8_t (&alternate_scan_order)[64];
extern const uint8_t (&map_non_linear_mquant)[113];
extern const uint8_t (&non_linear_mquant_table)[32];

// ---- Rate control (its interface; quantisers, VBV and the measures) ----
int32_t SetupRateCtrl(stMpegVideoEncoder* h);
void TerminateRateCtrl(stMpegVideoEncoder* h);
void rc_init_seq(stMpegVideoEncoder* h);
void rc_init_OnStart(stMpegVideoEncoder* h, int64_t bitRate, int32_t iCount, int32_t pCount, int32_t bCount,
                     double frameRate);
void rc_init_GOP(stMpegVideoEncoder* h, int32_t np, int32_t nb);
void rc_init_for_skip(stMpegVideoEncoder* h);
void rc_init_pict(stMpegVideoEncoder* h, TpictureData_tag* picture);
int32_t rc_start_mb(stMpegVideoEncoder* h);
void rc_calc_mquant(stMpegVideoEncoder* h, int32_t* mquant, int32_t* filterCount, int32_t mb, int32_t mbType);
void rcMBQuant_UpdateEncodeResult(stMpegVideoEncoder* h, int32_t mb, int32_t bits);
void rc_ExamineEncodeResult(stMpegVideoEncoder* h, int32_t mb, int32_t bits);
void rc_OverFlowPadding(stMpegVideoEncoder* h);
void rc_update_pict(stMpegVideoEncoder* h, TpictureData_tag* picture);
void vbv_end_of_picture(stMpegVideoEncoder* h);
int32_t calc_vbv_delay(stMpegVideoEncoder* h);
void rc_UpdateOnNumPicInGOPChange(stMpegVideoEncoder* h, int64_t bitRate, int32_t iCount, int32_t pCount,
                                  int32_t bCount, double frameRate);
void setup_ratectl(uint32_t instructionSet);
void setup_rcCompute(uint32_t instructionSet);
double rc_ComputeLaplacian(const int16_t* block);
int32_t ComputeIntraMBBits(stMpegVideoEncoder* h, const int16_t* blocks, int32_t q);
int32_t ComputeNonIntraMBBits(stMpegVideoEncoder* h, const int16_t* blocks, int32_t q);
double ComputeMBActj(stMpegVideoEncoder* h, const uint8_t* luma, int32_t stride);
// ComputeMBActj with the sum of the four luminance block sums.
double rc_mb_activity(stMpegVideoEncoder* h, const uint8_t* luma, int32_t stride, int32_t* lumSum);
void* calc_actj_proc(void* arg);

// ---- GOP loop (picture store, picture-type table) ----
int32_t allocPictureStore(stMpegVideoEncoder* h);
void allFree(stMpegVideoEncoder* h);
int32_t* PicTypeTbl_Create(int32_t count);
void PicTypeTbl_Init(stMpegVideoEncoder* h, int32_t* table, int32_t N, int32_t closed);
int32_t PicTypeTbl_GetIPicNum(const int32_t* table, int32_t N);
int32_t PicTypeTbl_GetPPicNum(const int32_t* table, int32_t N);
int32_t PicTypeTbl_GetBPicNum(const int32_t* table, int32_t N);
void ChangePictureTable(stMpegVideoEncoder* h);
void SetDistReferenceFrame(const int32_t* table, TpictureData_tag* picture, int32_t N, int32_t p);
void SortPicDisplayOrderToEncodeOrder(TelemQueue_tag* queue);
TrezImage_tag* NewRezImage(stMpegVideoEncoder* h, int32_t width, int32_t height);
// The look-ahead (sub-GOP engine).
void EstimatePicInEncQueue(stMpegVideoEncoder* h, TelemQueue_tag* queue);
// The passes it made (at most five).
int32_t AdjustEstimatePicSizeToVBVBuffer(stMpegVideoEncoder* h, TelemQueue_tag* queue);
void RoundToStart(TelemQueue_tag* queue, int32_t i, int32_t count);
int64_t EstimatePicBits(stMpegVideoEncoder* h, TpictureData_tag* picture);
// Whether MVE_releaseConfigure ends a begun stream with the sequence end code.
bool StreamBegun(const stMpegVideoEncoder* h);

// ---- Motion estimation ----
void setup_rezSearch(uint32_t instructionSet);
void setup_rez16Search(uint32_t instructionSet);
void setup_rez4Search(uint32_t instructionSet);
void* motion_estimation_proc(void* arg);
// Waits for the motion job's workers still to finish and frees its shared record (before the
// workers are disposed of).
void mve_motion_release(stMpegVideoEncoder* h);
int32_t motion_estimation(stMpegVideoEncoder* h, TpictureData_tag* oldorg, TpictureData_tag* neworg,
                          TpictureData_tag* oldref, TpictureData_tag* newref, TpictureData_tag* cur,
                          TpictureData_tag* curref, int32_t sxf, int32_t syf, int32_t sxb, int32_t syb, mbinfo* mbi,
                          int32_t secondfield, int32_t ipflag);
// What a band codes after its searches: the prediction from `past` and `future` into
// `prediction`, the DCT type, and the transform of `source` into `blocks` (code_rows).
struct MveCodeRows {
  TpictureData_tag* past;
  TpictureData_tag* future;
  TpictureData_tag* prediction;
  TpictureData_tag* source;
  mbinfo* mbi;
  int16_t* blocks;
};
// motion_estimation, after which each band codes its own rows at once (code_rows) instead of
// waiting for every band's searches: one hand-off to the workers for what predict_picture,
// dct_type_estimation and transform do in three. The same vectors, blocks and figures; the
// activity sum goes to h->dyn.activity_sum in band order, as transform() leaves it.
int32_t motion_estimation_and_transform(stMpegVideoEncoder* h, TpictureData_tag* oldorg, TpictureData_tag* neworg,
                                        TpictureData_tag* oldref, TpictureData_tag* newref, TpictureData_tag* cur,
                                        TpictureData_tag* curref, int32_t sxf, int32_t syf, int32_t sxb, int32_t syb,
                                        const MveCodeRows& code);
void DoPreMotionEstimation(stMpegVideoEncoder* h, TpictureData_tag* forward, TpictureData_tag* backward,
                           TpictureData_tag* cur, int32_t sxf, int32_t syf, int32_t sxb, int32_t syb,
                           int32_t secondfield, int32_t ipflag);
void StoreFrameVariance(stMpegVideoEncoder* h, TpictureData_tag* picture);
void DoMotionEstimation(stMpegVideoEncoder* h, TpictureData_tag* oldorg, TpictureData_tag* neworg,
                        TpictureData_tag* oldref, TpictureData_tag* newref, TpictureData_tag* cur,
                        TpictureData_tag* curref, mbinfo* mbi, int32_t secondfield, int32_t ipflag);
void ConvertToRezImage(stMpegVideoEncoder* h, TpictureData_tag* picture);
void ConvertToRez16Image(stMpegVideoEncoder* h, TpictureData_tag* picture);

// ---- Input conversion (input_conversion.cpp) ----
void convertInputToYUV420(int32_t format, const uint8_t* source, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width,
                          int32_t height);
void setup_convertRGBtoYUV420(uint32_t instructionSet);

// ---- Bitstream writer (putbits.cpp, putseq.cpp) ----
int32_t SetupPutbits(stMpegVideoEncoder* h);
int32_t TerminatePutbits(stMpegVideoEncoder* h);
void initbits(stMpegVideoEncoder* h);
void putbits(stMpegVideoEncoder* h, uint32_t value, int n);
void alignbits(stMpegVideoEncoder* h);
int64_t bitcount(const stMpegVideoEncoder* h);
void keepbits(stMpegVideoEncoder* h);
void rewindbits(stMpegVideoEncoder* h);
void makeSequenceHeader(stMpegVideoEncoder* h);
void putseqhdr(stMpegVideoEncoder* h);
void putseqext(stMpegVideoEncoder* h);
void putseqdispext(stMpegVideoEncoder* h);
void putuserdata(stMpegVideoEncoder* h, const char* text);
void putgophdr(stMpegVideoEncoder* h, int32_t pictureNumber, int32_t closed);
void putpicthdr(stMpegVideoEncoder* h);
void putpictcodext(stMpegVideoEncoder* h);
void putseqend(stMpegVideoEncoder* h);
void putpict(stMpegVideoEncoder* h, TpictureData_tag* picture);
void putDClum(stMpegVideoEncoder* h, int32_t value);
void putDCchrom(stMpegVideoEncoder* h, int32_t value);
void putAC(stMpegVideoEncoder* h, int32_t run, int32_t level, int32_t vlcFormat);
void putACfirst(stMpegVideoEncoder* h, int32_t run, int32_t level);
void putintrablk(stMpegVideoEncoder* h, const int16_t* block, int32_t component, int32_t dcPred[3]);
void putnonintrablk(stMpegVideoEncoder* h, const int16_t* block);
void putaddrinc(stMpegVideoEncoder* h, int32_t increment);
void putmbtype(stMpegVideoEncoder* h, int32_t pictureType, int32_t mbType);
void putmotioncode(stMpegVideoEncoder* h, int32_t code);
void putmv(stMpegVideoEncoder* h, int32_t value, int32_t fCode);
void putdmv(stMpegVideoEncoder* h, int32_t value);
void putcbp(stMpegVideoEncoder* h, int32_t cbp);
// The output grown to hold `more` further bytes (doubling); false when that failed.
bool mve_reserve_output(stMpegVideoEncoder* h, uint64_t more);

// ---- Prediction, transform and quantisation (transform.cpp) ----
void setup_pred(uint32_t instructionSet);
void setup_pred_comp(uint32_t instructionSet);
void setup_fdct(uint32_t instructionSet);
void setup_quantize(uint32_t instructionSet);
void init_fdct();
void init_idct();
void predict_picture(stMpegVideoEncoder* h, TpictureData_tag* pastRef, TpictureData_tag* futureRef,
                     TpictureData_tag* prediction, int32_t secondField, mbinfo* mbi);
void dct_type_estimation(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* source, mbinfo* mbi);
double transform(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* source, mbinfo* mbi,
                 int16_t* blocks);
// predict_picture, dct_type_estimation and transform of macroblock rows [first, last) on one
// thread (`scratch`: 128 coefficients); the rows' activity.
double code_rows(stMpegVideoEncoder* h, const MveCodeRows& code, int32_t first, int32_t last, int16_t* scratch);
void iquant_transform(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* reconstructed);
// The reconstruction from the given levels and macroblock records (iquant_transform: the
// handle's own).
void iquant_transform_from(stMpegVideoEncoder* h, TpictureData_tag* prediction, TpictureData_tag* reconstructed,
                           mbinfo* mbi, int16_t* blocks);
// Completes every reconstruction the picture-type entry put off (h->reconstructed and the
// anchors are then up to date).
void mve_complete_reconstructions(stMpegVideoEncoder* h);
int32_t iquant_intra(stMpegVideoEncoder* h, const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix,
                     int32_t mquant);
int32_t iquant_non_intra(stMpegVideoEncoder* h, const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant);
void calc_DMV(stMpegVideoEncoder* h, int32_t DMV[2][2], const int32_t dmvector[2], int32_t mvx, int32_t mvy);
void putmvs(stMpegVideoEncoder* h, int32_t MV[2][2][2], int32_t PMV[2][2][2], int32_t field_select[2][2],
            const int32_t dmvector[2], int32_t s, int32_t motion_type, int32_t hor_f_code, int32_t vert_f_code);
int32_t DoLowPassFilter(stMpegVideoEncoder* h, int16_t* block, int32_t count);
// The job entries of the prediction, transform and reconstruction (an MveJobArg each).
void* predict_picture_proc(void* arg);
void* transform_proc(void* arg);
void* iquant_transform_proc(void* arg);
// The work split of predict_picture, transform and iquant_transform: lines per job for T
// workers and L lines, and the number of jobs.
int32_t mve_lines_per_job(int32_t lines, int32_t workers);
void* mie_malloc(size_t size);
void* mie_realloc(void* p, size_t size);
void* mie_calloc(size_t n, size_t size);
void mie_free(void* p);
