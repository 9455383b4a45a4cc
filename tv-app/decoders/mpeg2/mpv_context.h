// Decoding core of the MPEG-2 decoder: the context record every routine and kernel receives,
// the bit reader, and the entry points of the header, picture, coefficient, prediction,
// transform and frame-writer layers. Internal to tv-app/decoders/mpeg2.
//
// The context owns its tables, coefficient area and three frame stores; the decoder object
// (mvd.cpp) owns the context and the _VideoCtrl it points to, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/mpeg2_idct.h"

// Control block of the decoder object: input bounds for the bit reader, and the caller's
// output buffer and geometry for the frame writers.
struct _VideoCtrl {
  int64_t picture_coding_type = 0, temporal_reference = 0, top_field_first = 0;  // frame written
  int32_t format_code = 0, bits_per_pixel = 0;
  int32_t display_width = 0, display_height = 0;
  const uint8_t* read_ptr = nullptr;
  const uint8_t* end_ptr = nullptr;
  int64_t over_read_count = 0;
  uint8_t* output_buffer = nullptr;
  uint64_t output_size = 0;  // bytes of output_buffer (the texture), bounds every writer
  int32_t frame_written = 0;  // set by a writer that filled the buffer in this call
};

struct _MPEGVIDEO;

enum : int { MPV_I = 1, MPV_P = 2, MPV_B = 3, MPV_D = 4 };
enum : int { MPV_TOP = 1, MPV_BOTTOM = 2, MPV_FRAME = 3 };
enum : int { MB_INTRA = 1, MB_PATTERN = 2, MB_BACKWARD = 4, MB_FORWARD = 8, MB_QUANT = 16,
             MB_WEIGHT = 32, MB_CLASS4 = 64 };
enum : int { MC_FIELD = 1, MC_FRAME = 2, MC_16X8 = 2, MC_DMV = 3 };

// One block operation of the prediction (see mpv_predict.cpp). pitch and line_step are the
// source's; the destination's luma (dst_pitch, dst_line_step) and chroma (dst_cpitch,
// dst_cline_step) steps are their own where the destination's rows lie apart otherwise (the
// caller's texture), 0 for the source's.
struct stPrediction {
  uint8_t* const* src_frame;
  int64_t src_field;
  uint8_t* const* dst_frame;
  int64_t dst_field;
  int64_t pitch, line_step, width, height, x, y, mv_x, mv_y, average;
  int64_t dst_pitch = 0, dst_line_step = 0, dst_cpitch = 0, dst_cline_step = 0;
};

using OutputFrameFn = void (*)(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
using IdctFn = void (*)(int16_t* coef, int block, int64_t x, int64_t y, int dct_type, _MPEGVIDEO* ctx);
using FormPredictionFn = void (*)(const stPrediction* p, int64_t chroma_format);
// Both directions of one operation: fwd, then bwd (average set) averaged into it.
using FormBiPredictionFn = void (*)(const stPrediction* fwd, const stPrediction* bwd, int64_t chroma_format);
using IntraBlockFn = int (*)(int comp, int64_t dc_dct_pred[3], _MPEGVIDEO* ctx);
using NonIntraBlockFn = int (*)(int comp, _MPEGVIDEO* ctx);
// The coded blocks of a macroblock: block i when bit count - 1 - i of pattern is set.
using BlocksFn = int (*)(uint32_t pattern, int count, bool intra, int64_t dc_dct_pred[3], _MPEGVIDEO* ctx);

struct _MPEGVIDEO {
  // Bit reader: the next bits, most significant first; bit_count of them are valid.
  uint64_t bit_window;
  int64_t bit_count;
  _VideoCtrl* video_ctrl;

  int16_t quant_matrix[4][64];        // intra, non-intra, chroma intra, chroma non-intra
  int32_t dequant_table[4][2][32][64];  // [matrix][q_scale_type][code][position]
  const int32_t* dequant_current[4];
  int64_t load_intra_quantiser_matrix, load_non_intra_quantiser_matrix;
  int64_t load_chroma_intra_quantiser_matrix, load_chroma_non_intra_quantiser_matrix;

  int64_t mpeg2, scalable_mode, q_scale_type, alternate_scan, intra_dc_precision;
  int64_t picture_spatial_scalable, priority_breakpoint, quantiser_scale, intra_slice;
  int32_t block_not_coded[12];
  uint8_t* block_memory;
  int16_t* block[12];
  int16_t* idct_scratch;
  int64_t slice_error;

  uint8_t* luma_buffer[3];
  uint8_t* chroma_buffer[3];
  uint8_t* backward_ref_frame[3];
  uint8_t* forward_ref_frame[3];
  uint8_t* b_frame[3];
  uint8_t* current_frame[3];
  uint8_t* current_base[3];  // current_frame before the move to a bottom field
  // Bytes from one row of current_frame's luma plane to the next, and of its chroma planes: the
  // stores' widths, or the texture's stride while a B picture is decoded into the texture.
  int64_t current_step[2];
  int64_t luma_width, luma_height, chroma_width, chroma_height, block_count, mb_width, mb_height;
  int64_t store_bytes_luma, store_bytes_chroma;  // allocated sizes of each store
  int64_t second_field;
  // The sizes of the latest sequence header no longer fit the stores set up for the first one:
  // pictures are decoded by the store geometry but no frame is written until reconfigured.
  int64_t geometry_mismatch;

  // Sequence header and extensions.
  int64_t horizontal_size, vertical_size, aspect_ratio_information, frame_rate_code;
  int64_t bit_rate_value, vbv_buffer_size, constrained_parameters_flag;
  int64_t profile_and_level_indication, profile, level, progressive_sequence, chroma_format;
  int64_t low_delay, frame_rate_extension_n, frame_rate_extension_d;
  int64_t video_format, colour_description, colour_primaries, transfer_characteristics;
  int64_t matrix_coefficients, display_horizontal_size, display_vertical_size;
  // Picture header and extensions.
  int64_t temporal_reference, picture_coding_type, vbv_delay;
  int64_t full_pel_forward_vector, forward_f_code, full_pel_backward_vector, backward_f_code;
  int64_t f_code[2][2];
  int64_t picture_structure, top_field_first, frame_pred_frame_dct, concealment_motion_vectors;
  int64_t intra_vlc_format, repeat_first_field, chroma_420_type, progressive_frame;
  int64_t composite_display_flag, v_axis, field_sequence, sub_carrier, burst_amplitude,
      sub_carrier_phase;
  int64_t frame_centre_horizontal_offset[3], frame_centre_vertical_offset[3];
  // Scalable extensions.
  int64_t layer_id, lower_layer_prediction_horizontal_size, lower_layer_prediction_vertical_size;
  int64_t horizontal_subsampling_factor_m, horizontal_subsampling_factor_n;
  int64_t vertical_subsampling_factor_m, vertical_subsampling_factor_n;
  int64_t lower_layer_temporal_reference, lower_layer_horizontal_offset,
      lower_layer_vertical_offset, spatial_temporal_weight_code_table_index,
      lower_layer_progressive_frame, lower_layer_deinterlaced_field_select;
  // Rights-information extension.
  int64_t copyright_flag, copyright_identifier, original_or_copy, copyright_number_1,
      copyright_number_2, copyright_number_3;
  // GOP header.
  int64_t drop_frame_flag, time_code_hours, time_code_minutes, time_code_seconds,
      time_code_pictures, closed_gop, broken_link;

  // Tables and kernel slots.
  int16_t* idct_table;  // 1024 entries, addressed from the middle
  int16_t* idct_table_memory;
  int64_t* clip_memory;
  int64_t* clip;  // valid at -384..639
  int64_t scale_x_eighths, scale_y_eighths;
  OutputFrameFn output_frame;
  IdctFn idct_add0, idct_add1, idct_add0_2block, idct_add1_2block;
  // Blocks i and i + 1 of the chroma (Cb and Cr at the same position) in one call.
  IdctFn idct_add0_2plane, idct_add1_2plane;
  FormPredictionFn form_prediction;
  FormBiPredictionFn form_bi_prediction;  // null: the two directions one after the other
  void (*end_of_picture_hook)();
  IntraBlockFn decode_mpeg1_intra_block;
  NonIntraBlockFn decode_mpeg1_non_intra_block;
  BlocksFn decode_mpeg2_blocks;
  uint8_t b_shortcut;
  uint8_t transposed_coefficients;
  uint32_t cpu_features;
  int64_t texture_stride;
  int64_t yuv_format;
  uint8_t soc_type, renderer_type;
  uint8_t down_scale_hori, down_scale_vert;
};

// ---- Processor kernels -------------------------------------------------------------------
// The kernel set. 0x80 selects the 128-bit (SSE2) kernels; 0 the portable ones; 0x100 with
// 0x80 adds the AVX2 transforms. Tests may force a set through mpv_set_cpu_override().
constexpr uint32_t kMpvCpuAvx2 = 0x100;
constexpr uint32_t kMpvCpuSse2 = 0x80;
constexpr uint32_t kMpvCpuMmx = 0x40;
uint32_t setupUNIT();
// Forces the value setupUNIT returns (negative restores run-time detection). Test use only.
void mpv_set_cpu_override(int64_t features);
void WithoutEmms();

// ---- Aligned memory ----------------------------------------------------------------------
void* mpv_aligned_malloc(size_t size, size_t alignment);
void mpv_aligned_free(void* p);

// ---- Bit reader (mpv_bitstream.cpp) ------------------------------------------------------
uint32_t DCD_Read32(_MPEGVIDEO* ctx);
int DCD_ReadByte(_VideoCtrl* vc);
void DCD_Initialize_Buffer(_MPEGVIDEO* ctx, _VideoCtrl* vc);

// DCD_Read32 with its common case (five or more bytes left) inline.
inline uint32_t mpv_read32(_MPEGVIDEO* ctx) {
  _VideoCtrl* vc = ctx->video_ctrl;
  if (vc->end_ptr - vc->read_ptr >= 5) {
    const uint8_t* p = vc->read_ptr;
    vc->read_ptr += 4;
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }
  return DCD_Read32(ctx);
}
inline uint32_t mpv_show(const _MPEGVIDEO* ctx, int n) { return uint32_t(ctx->bit_window >> (64 - n)); }
inline void mpv_flush(_MPEGVIDEO* ctx, int n) {
  ctx->bit_window <<= n;
  ctx->bit_count -= n;
  if (ctx->bit_count <= 32) {
    ctx->bit_window |= uint64_t(mpv_read32(ctx)) << (32 - ctx->bit_count);
    ctx->bit_count += 32;
  }
}
inline uint32_t mpv_get(_MPEGVIDEO* ctx, int n) {
  if (n == 0) return 0;
  uint32_t v = mpv_show(ctx, n);
  mpv_flush(ctx, n);
  return v;
}
// Bytes of the input the reader has consumed, counted from `start`.
int64_t mpv_consumed(const _MPEGVIDEO* ctx, const uint8_t* start);
// True when the reader supplied more bytes past the end than it still holds unread.
bool mpv_overran(const _MPEGVIDEO* ctx);

int64_t DCD_next_start_code(_MPEGVIDEO* ctx);
void DCD_sequence_header(_MPEGVIDEO* ctx);
void DCD_group_of_pictures_header(_MPEGVIDEO* ctx);
void DCD_picture_header(_MPEGVIDEO* ctx);
int64_t DCD_slice_header(_MPEGVIDEO* ctx);
void extension_and_user_data(_MPEGVIDEO* ctx);
void extra_bit_information(_MPEGVIDEO* ctx);
// Places a matrix given in transmission order into the context's layout.
void mpv_load_matrix(_MPEGVIDEO* ctx, int which, const int64_t* transmitted);
void mpv_default_matrices(_MPEGVIDEO* ctx, bool intra, bool non_intra);
void mpv_build_dequant(_MPEGVIDEO* ctx);
// Re-lays the matrices and tables after transposed_coefficients changed.
void mpv_relayout_matrices(_MPEGVIDEO* ctx, bool to_transposed);
extern const uint8_t kMpvNonLinearScale[32];
extern const uint8_t gScanTable[2][64];
extern const uint8_t (&gTransposedScanTable)[2][64];

int DCD_InitVideoDecoder(_MPEGVIDEO** pctx, void* unused);
void DCD_DisposeVideoDecoder(_MPEGVIDEO** pctx);
int DCD_Initialize_Sequence(_MPEGVIDEO* ctx);

// ---- Picture layer (mpv_picture.cpp) -----------------------------------------------------
int DCD_Decode_Picture(_MPEGVIDEO* ctx);
void DCD_Flush_Picture(_MPEGVIDEO* ctx);
void Setup_form_prediction_Functions(_MPEGVIDEO* ctx, bool reduced);
int DCD_Get_Luma_DC_dct_diff(_MPEGVIDEO* ctx);
int DCD_Get_Chroma_DC_dct_diff(_MPEGVIDEO* ctx);
void DCD_Dual_Prime_Arithmetic(_MPEGVIDEO* ctx, int64_t dmv[2][2], const int64_t dmvector[2],
                               int64_t mvx, int64_t mvy);
void DCD_form_predictions(int64_t bx, int64_t by, int64_t macroblock_type, int64_t motion_type,
                          int64_t PMV[2][2][2], int64_t motion_vertical_field_select[2][2],
                          const int64_t dmvector[2], int64_t weight_type, _MPEGVIDEO* ctx);

// ---- Coefficients (mpv_coeff.cpp) --------------------------------------------------------
int Decode_MPEG2_Intra_Block(int comp, int64_t dc[3], _MPEGVIDEO* ctx);
int Decode_MPEG2_Non_Intra_Block(int comp, _MPEGVIDEO* ctx);
int Decode_MPEG1_Intra_Block(int comp, int64_t dc[3], _MPEGVIDEO* ctx);
int Decode_MPEG1_Non_Intra_Block(int comp, _MPEGVIDEO* ctx);
int Decode_MPEG2_Intra_Block_Translated(int comp, int64_t dc[3], _MPEGVIDEO* ctx);
int Decode_MPEG2_Non_Intra_Block_Translated(int comp, _MPEGVIDEO* ctx);
int Decode_MPEG1_Intra_Block_Translated(int comp, int64_t dc[3], _MPEGVIDEO* ctx);
int Decode_MPEG1_Non_Intra_Block_Translated(int comp, _MPEGVIDEO* ctx);
// The coded blocks of an MPEG-2 macroblock (BlocksFn), each marked in block_not_coded once read;
// 1 at the first block that fails.
int Decode_MPEG2_Blocks(uint32_t pattern, int count, bool intra, int64_t dc[3], _MPEGVIDEO* ctx);
int Decode_MPEG2_Blocks_Translated(uint32_t pattern, int count, bool intra, int64_t dc[3], _MPEGVIDEO* ctx);
void Setup_Decode_Block_Functions(_MPEGVIDEO* ctx, bool reduced);

// ---- Prediction kernels (mpv_predict.cpp) ------------------------------------------------
void form_prediction_C(const stPrediction* p, int64_t chroma_format);
void form_prediction_SSE2(const stPrediction* p, int64_t chroma_format);
void form_prediction_half_C(const stPrediction* p, int64_t chroma_format);
// Frame prediction of a frame macroblock from both references in one pass over the
// destination (SSE2), and its model; other shapes take the two passes inside.
void form_bi_prediction_C(const stPrediction* fwd, const stPrediction* bwd, int64_t chroma_format);
void form_bi_prediction_SSE2(const stPrediction* fwd, const stPrediction* bwd, int64_t chroma_format);

// ---- Inverse transforms (mpv_idct.cpp, mpv_idct_half.cpp) --------------------------------
int DCD_InitIDCT(_MPEGVIDEO* ctx);
void DCD_DisposeIDCT(_MPEGVIDEO* ctx);
int Setup_IDCT_Functions(_MPEGVIDEO* ctx, bool reduced, bool halve_vertical);
// Transforms only (64 int16 in, 64 int16 out), for tests and the kernels.
void idct_M128ASM(const int16_t* coef, int16_t* out);   // SSE2, AP-922 arithmetic
// The same transform with AVX2 (processors with AVX2 only): one block, and two adjacent blocks
// (128 in, 128 out: the second block at +64).
void idct_AVX2(const int16_t* coef, int16_t* out);
void idct_pair_AVX2(const int16_t* coef, int16_t* out);
// The AVX2 transforms with reconstruction into 8 rows (16 for the pair) at dst, `step` apart.
void idct_add_AVX2(const int16_t* coef, uint8_t* dst, int64_t step, bool intra);
void idct_pair_add_AVX2(const int16_t* coef, uint8_t* dst, int64_t step, bool intra);
// Two blocks at the same rows of two planes (128 in: the second block at +64), reconstructed
// into 8 rows at dst and 8 rows at dst2, `step` apart.
void idct_planes_add_AVX2(const int16_t* coef, uint8_t* dst, uint8_t* dst2, int64_t step, bool intra);
// In place, clipped to 9 bits (platform/ipp holds the transform, shared with the transcoder).
using platform_ipp::idct_chen_wang_C;
void Fast_IDCT_ADD0_C(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_C(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD0_2block_C(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_2block_C(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD0_SSE2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_SSE2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD0_2block_SSE2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_2block_SSE2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD0_AVX2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_AVX2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD0_2block_AVX2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_2block_AVX2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD0_2plane_AVX2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
void Fast_IDCT_ADD1_2plane_AVX2(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
// Reduced-size kernels: (coefficients, destination, row stride).
void Idct4x8_ref_C(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x8_128_C(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x4_ref_C(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x4_128_C(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x8_ref_SSE2(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x8_128_SSE2(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x4_ref_SSE2(const int16_t* coef, uint8_t* dst, int64_t stride);
void Idct4x4_128_SSE2(const int16_t* coef, uint8_t* dst, int64_t stride);
void mpv_setup_half_idct(_MPEGVIDEO* ctx, bool progressive, bool simd);

// ---- Frame output (mpv_output.cpp) -------------------------------------------------------
int Setup_OutputFrameBuffer_Functions(_MPEGVIDEO* ctx, uint64_t format_code, bool reduced,
                                      bool halve_vertical);
void OutputFrameBuffer_YV12_Weave_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
// The YV12 weave writer for luma rows [q0, q1) of the stores and the chroma rows beside them
// (whole macroblock rows); over [0, luma_height) it writes what the writer writes. Marks nothing.
void mpv_weave_rows(_MPEGVIDEO* ctx, uint8_t* const frame[3], int64_t q0, int64_t q1);
// True when the frame writer is the YV12 weave writer of 4:2:0 pictures, there is a buffer that
// holds every output row whole, and output row r shows store row r: the writer then puts luma
// row r at r * texture_stride and chroma row r at (display_height + r) * texture_stride (Cb)
// and chroma_width further (Cr), and a picture may be decoded there.
bool mpv_weave_rows_apply(const _MPEGVIDEO* ctx);
void OutputFrameBufferDS_YV12_Progressive_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
void OutputFrameBuffer_NV12_Bob_EMMX(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
void OutputFrameBufferDS_YUY2_Progressive_EMMX(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
void OutputFrameBuffer_NV12_Bob_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
void OutputFrameBufferDS_YUY2_Progressive_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]);
