// Bit reader, start-code search, sequence / GOP / picture / slice headers with their
// extensions, and creation, disposal and per-sequence set-up of the decoding context.
#include "tv-app/decoders/mpeg2/mpv_context.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---- processor kernels ---------------------------------------------------------------------

namespace {
int64_t g_cpu_override = -1;  // test hook only; -1 = run-time detection
}

uint32_t setupUNIT() {
  if (g_cpu_override >= 0) return uint32_t(g_cpu_override);
  // Every x86-64 processor has SSE2. AVX2 pays only in the transform, which it runs two rows
  // (or two blocks) at a time; the predictions work on rows of 8 and 16 samples.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return kMpvCpuSse2 | (avx2 ? kMpvCpuAvx2 : 0);
}

void mpv_set_cpu_override(int64_t features) { g_cpu_override = features; }

void WithoutEmms() {}

// ---- aligned memory --------------------------------------------------------------------------

void* mpv_aligned_malloc(size_t size, size_t alignment) {
  if (alignment < 8) alignment = 8;
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + alignment + 7));
  if (!raw) return nullptr;
  uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 8 + alignment - 1) & ~(uintptr_t(alignment) - 1);
  std::memcpy(reinterpret_cast<void*>(p - 8), &raw, sizeof raw);
  return reinterpret_cast<void*>(p);
}

void mpv_aligned_free(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(p) - 8, sizeof raw);
  std::free(raw);
}

// ---- bit reader ------------------------------------------------------------------------------

namespace {
// Past the end of the data the reader supplies a sequence_end_code, so any parser that runs
// off the input meets a start code and stops.
constexpr uint8_t kEndCode[4] = {0x00, 0x00, 0x01, 0xB7};
}  // namespace

int DCD_ReadByte(_VideoCtrl* vc) {
  if (vc->read_ptr < vc->end_ptr) return *vc->read_ptr++;
  return kEndCode[vc->over_read_count++ & 3];
}

uint32_t DCD_Read32(_MPEGVIDEO* ctx) {
  _VideoCtrl* vc = ctx->video_ctrl;
  if (vc->end_ptr - vc->read_ptr >= 5) {
    const uint8_t* p = vc->read_ptr;
    vc->read_ptr += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(DCD_ReadByte(vc));
  return v;
}

void DCD_Initialize_Buffer(_MPEGVIDEO* ctx, _VideoCtrl* vc) {
  ctx->video_ctrl = vc;
  vc->over_read_count = 0;
  uint64_t hi = DCD_Read32(ctx);
  uint64_t lo = DCD_Read32(ctx);
  ctx->bit_window = hi << 32 | lo;
  ctx->bit_count = 64;
}

int64_t mpv_consumed(const _MPEGVIDEO* ctx, const uint8_t* start) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  int64_t pos = (vc->read_ptr - start) + vc->over_read_count - (ctx->bit_count + 7) / 8;
  int64_t size = vc->end_ptr - start;
  if (pos > size) pos = size;
  if (pos < 0) pos = 0;
  return pos;
}

bool mpv_overran(const _MPEGVIDEO* ctx) { return ctx->video_ctrl->over_read_count > ctx->bit_count / 8; }

int64_t DCD_next_start_code(_MPEGVIDEO* ctx) {
  mpv_flush(ctx, int(ctx->bit_count & 7));
  // At most a few bytes of sequence_end_code follow the data, so this always terminates:
  // once past the end the window fills with 00 00 01 B7.
  while ((ctx->bit_window >> 40) != 0x000001) {
    if (((ctx->bit_window >> 40) & 0xFF) != 0)
      mpv_flush(ctx, 24);
    else
      mpv_flush(ctx, 8);
  }
  return ctx->bit_count;
}

// ---- tables ----------------------------------------------------------------------------------

const uint8_t kMpvNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                        14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44,
                                        48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

const uint8_t gScanTable[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63}};

namespace {
// Index of raster position (row r, column c) in the layout the reduced-size transforms read.
constexpr uint8_t transposed_index(int r, int c) {
  // The high quadrant is never read by the reduced transforms; its coefficients share slots.
  if (r >= 4 && c >= 4) return uint8_t(48 + (r - 4) + 8 * (c & 1) + ((c - 4) >> 1));
  if (c >= 4) return uint8_t(32 + 2 * r + 8 * (c & 1) + ((c - 4) >> 1));
  return uint8_t(16 * (r >= 4) + 2 * (r & 3) + 8 * (c & 1) + (c >> 1));
}
struct TransposedTables {
  uint8_t t[2][64];
};
constexpr TransposedTables make_transposed() {
  TransposedTables out{};
  constexpr uint8_t scan[2][64] = {
      {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
       41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
       30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
      {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
       4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
       52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63}};
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 64; ++i) out.t[s][i] = transposed_index(scan[s][i] >> 3, scan[s][i] & 7);
  return out;
}
constexpr TransposedTables kTransposed = make_transposed();

constexpr uint8_t kDefaultIntraMatrix[64] = {  // transmission (zigzag) order
    8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
}  // namespace

const uint8_t (&gTransposedScanTable)[2][64] = kTransposed.t;

// ---- matrices --------------------------------------------------------------------------------

namespace {
inline const uint8_t* matrix_layout(const _MPEGVIDEO* ctx) {
  return ctx->transposed_coefficients ? gTransposedScanTable[0] : gScanTable[0];
}
}  // namespace

void mpv_load_matrix(_MPEGVIDEO* ctx, int which, const int64_t* transmitted) {
  const uint8_t* layout = matrix_layout(ctx);
  for (int k = 0; k < 64; ++k) ctx->quant_matrix[which][layout[k]] = int16_t(transmitted[k]);
}

void mpv_default_matrices(_MPEGVIDEO* ctx, bool intra, bool non_intra) {
  const uint8_t* layout = matrix_layout(ctx);
  for (int k = 0; k < 64; ++k) {
    if (intra) ctx->quant_matrix[0][layout[k]] = kDefaultIntraMatrix[k];
    if (non_intra) ctx->quant_matrix[1][layout[k]] = 16;
  }
}

void mpv_build_dequant(_MPEGVIDEO* ctx) {
  for (int m = 0; m < 4; ++m)
    for (int c = 0; c < 32; ++c)
      for (int i = 0; i < 64; ++i) {
        ctx->dequant_table[m][0][c][i] = 2 * c * ctx->quant_matrix[m][i];
        ctx->dequant_table[m][1][c][i] = kMpvNonLinearScale[c] * ctx->quant_matrix[m][i];
      }
}

void mpv_relayout_matrices(_MPEGVIDEO* ctx, bool to_transposed) {
  if (bool(ctx->transposed_coefficients) == to_transposed) return;
  const uint8_t* from = ctx->transposed_coefficients ? gTransposedScanTable[0] : gScanTable[0];
  const uint8_t* to = to_transposed ? gTransposedScanTable[0] : gScanTable[0];
  int16_t old[4][64];
  std::memcpy(old, ctx->quant_matrix, sizeof old);
  for (int m = 0; m < 4; ++m)
    for (int k = 0; k < 64; ++k) ctx->quant_matrix[m][to[k]] = old[m][from[k]];
  ctx->transposed_coefficients = to_transposed;
  mpv_build_dequant(ctx);
}

namespace {
void read_matrix(_MPEGVIDEO* ctx, int which) {
  int64_t m[64];
  for (int k = 0; k < 64; ++k) m[k] = mpv_get(ctx, 8);
  mpv_load_matrix(ctx, which, m);
}

void set_dequant_current(_MPEGVIDEO* ctx, int code) {
  int t = ctx->q_scale_type ? 1 : 0;
  for (int m = 0; m < 4; ++m) ctx->dequant_current[m] = ctx->dequant_table[m][t][code & 31];
}
}  // namespace

// ---- headers ---------------------------------------------------------------------------------

void DCD_sequence_header(_MPEGVIDEO* ctx) {
  ctx->mpeg2 = 0;
  ctx->horizontal_size = mpv_get(ctx, 12);
  ctx->vertical_size = mpv_get(ctx, 12);
  ctx->aspect_ratio_information = mpv_get(ctx, 4);
  ctx->frame_rate_code = mpv_get(ctx, 4);
  ctx->bit_rate_value = mpv_get(ctx, 18);
  mpv_get(ctx, 1);  // marker
  ctx->vbv_buffer_size = mpv_get(ctx, 10);
  ctx->constrained_parameters_flag = mpv_get(ctx, 1);
  ctx->load_intra_quantiser_matrix = mpv_get(ctx, 1);
  if (ctx->load_intra_quantiser_matrix)
    read_matrix(ctx, 0);
  else
    mpv_default_matrices(ctx, true, false);
  ctx->load_non_intra_quantiser_matrix = mpv_get(ctx, 1);
  if (ctx->load_non_intra_quantiser_matrix)
    read_matrix(ctx, 1);
  else
    mpv_default_matrices(ctx, false, true);
  std::memcpy(ctx->quant_matrix[2], ctx->quant_matrix[0], sizeof ctx->quant_matrix[0]);
  std::memcpy(ctx->quant_matrix[3], ctx->quant_matrix[1], sizeof ctx->quant_matrix[1]);
  mpv_build_dequant(ctx);
  set_dequant_current(ctx, 1);
  extension_and_user_data(ctx);
  ctx->horizontal_size = ctx->horizontal_size * ctx->scale_x_eighths / 8;
  ctx->vertical_size = ctx->vertical_size * ctx->scale_y_eighths / 8;
}

namespace {
void sequence_extension(_MPEGVIDEO* ctx) {
  ctx->mpeg2 = 1;
  ctx->scalable_mode = 0;
  ctx->layer_id = 0;
  int64_t pli = mpv_get(ctx, 8);
  ctx->profile_and_level_indication = pli;
  if (!(pli & 0x80)) {
    ctx->profile = pli >> 4;
    ctx->level = pli & 15;
  } else if ((pli & 15) == 5) {
    ctx->profile = 133;
    ctx->level = 8;
  }
  ctx->progressive_sequence = mpv_get(ctx, 1);
  ctx->chroma_format = mpv_get(ctx, 2);
  int64_t hx = mpv_get(ctx, 2), vx = mpv_get(ctx, 2);
  int64_t brx = mpv_get(ctx, 12);
  mpv_get(ctx, 1);
  int64_t vbx = mpv_get(ctx, 8);
  ctx->low_delay = mpv_get(ctx, 1);
  ctx->frame_rate_extension_n = mpv_get(ctx, 2);
  ctx->frame_rate_extension_d = mpv_get(ctx, 5);
  ctx->horizontal_size = (hx << 12) | (ctx->horizontal_size & 0x0FFF);
  ctx->vertical_size = (vx << 12) | (ctx->vertical_size & 0x0FFF);
  ctx->bit_rate_value += brx << 18;
  ctx->vbv_buffer_size += vbx << 10;
}

void sequence_display_extension(_MPEGVIDEO* ctx) {
  ctx->video_format = mpv_get(ctx, 3);
  ctx->colour_description = mpv_get(ctx, 1);
  if (ctx->colour_description) {
    ctx->colour_primaries = mpv_get(ctx, 8);
    ctx->transfer_characteristics = mpv_get(ctx, 8);
    ctx->matrix_coefficients = mpv_get(ctx, 8);
  }
  ctx->display_horizontal_size = mpv_get(ctx, 14);
  mpv_get(ctx, 1);
  ctx->display_vertical_size = mpv_get(ctx, 14);
}

void quant_matrix_extension(_MPEGVIDEO* ctx) {
  if ((ctx->load_intra_quantiser_matrix = mpv_get(ctx, 1))) {
    read_matrix(ctx, 0);
    std::memcpy(ctx->quant_matrix[2], ctx->quant_matrix[0], sizeof ctx->quant_matrix[0]);
  }
  if ((ctx->load_non_intra_quantiser_matrix = mpv_get(ctx, 1))) {
    read_matrix(ctx, 1);
    std::memcpy(ctx->quant_matrix[3], ctx->quant_matrix[1], sizeof ctx->quant_matrix[1]);
  }
  if ((ctx->load_chroma_intra_quantiser_matrix = mpv_get(ctx, 1))) read_matrix(ctx, 2);
  if ((ctx->load_chroma_non_intra_quantiser_matrix = mpv_get(ctx, 1))) read_matrix(ctx, 3);
  mpv_build_dequant(ctx);
}

void copyright_extension(_MPEGVIDEO* ctx) {
  ctx->copyright_flag = mpv_get(ctx, 1);
  ctx->copyright_identifier = mpv_get(ctx, 8);
  ctx->original_or_copy = mpv_get(ctx, 1);
  mpv_get(ctx, 7);
  mpv_get(ctx, 1);
  ctx->copyright_number_1 = mpv_get(ctx, 20);
  mpv_get(ctx, 1);
  ctx->copyright_number_2 = mpv_get(ctx, 22);
  mpv_get(ctx, 1);
  ctx->copyright_number_3 = mpv_get(ctx, 22);
}

void sequence_scalable_extension(_MPEGVIDEO* ctx) {
  ctx->scalable_mode = mpv_get(ctx, 2) + 1;
  ctx->layer_id = mpv_get(ctx, 4);
  if (ctx->scalable_mode == 2) {
    ctx->lower_layer_prediction_horizontal_size = mpv_get(ctx, 14);
    mpv_get(ctx, 1);
    ctx->lower_layer_prediction_vertical_size = mpv_get(ctx, 14);
    ctx->horizontal_subsampling_factor_m = mpv_get(ctx, 5);
    ctx->horizontal_subsampling_factor_n = mpv_get(ctx, 5);
    ctx->vertical_subsampling_factor_m = mpv_get(ctx, 5);
    ctx->vertical_subsampling_factor_n = mpv_get(ctx, 5);
  }
}

void picture_display_extension(_MPEGVIDEO* ctx) {
  int n;
  if (ctx->progressive_sequence)
    n = ctx->repeat_first_field ? (ctx->top_field_first ? 3 : 2) : 1;
  else
    n = ctx->picture_structure != MPV_FRAME ? 1 : (ctx->repeat_first_field ? 3 : 2);
  for (int i = 0; i < n; ++i) {
    ctx->frame_centre_horizontal_offset[i] = mpv_get(ctx, 16);
    mpv_get(ctx, 1);
    ctx->frame_centre_vertical_offset[i] = mpv_get(ctx, 16);
    mpv_get(ctx, 1);
  }
}

void picture_coding_extension(_MPEGVIDEO* ctx) {
  ctx->f_code[0][0] = mpv_get(ctx, 4);
  ctx->f_code[0][1] = mpv_get(ctx, 4);
  ctx->f_code[1][0] = mpv_get(ctx, 4);
  ctx->f_code[1][1] = mpv_get(ctx, 4);
  ctx->intra_dc_precision = mpv_get(ctx, 2);
  ctx->picture_structure = mpv_get(ctx, 2);
  ctx->top_field_first = mpv_get(ctx, 1);
  ctx->frame_pred_frame_dct = mpv_get(ctx, 1);
  ctx->concealment_motion_vectors = mpv_get(ctx, 1);
  ctx->q_scale_type = mpv_get(ctx, 1);
  ctx->intra_vlc_format = mpv_get(ctx, 1);
  ctx->alternate_scan = mpv_get(ctx, 1);
  ctx->repeat_first_field = mpv_get(ctx, 1);
  ctx->chroma_420_type = mpv_get(ctx, 1);
  ctx->progressive_frame = mpv_get(ctx, 1);
  ctx->composite_display_flag = mpv_get(ctx, 1);
  if (ctx->composite_display_flag) {
    ctx->v_axis = mpv_get(ctx, 1);
    ctx->field_sequence = mpv_get(ctx, 3);
    ctx->sub_carrier = mpv_get(ctx, 1);
    ctx->burst_amplitude = mpv_get(ctx, 7);
    ctx->sub_carrier_phase = mpv_get(ctx, 8);
  }
}

void picture_spatial_scalable_extension(_MPEGVIDEO* ctx) {
  ctx->picture_spatial_scalable = 1;
  ctx->lower_layer_temporal_reference = mpv_get(ctx, 10);
  mpv_get(ctx, 1);
  ctx->lower_layer_horizontal_offset = mpv_get(ctx, 15);
  mpv_get(ctx, 1);
  ctx->lower_layer_vertical_offset = mpv_get(ctx, 15);
  ctx->spatial_temporal_weight_code_table_index = mpv_get(ctx, 2);
  ctx->lower_layer_progressive_frame = mpv_get(ctx, 1);
  ctx->lower_layer_deinterlaced_field_select = mpv_get(ctx, 1);
}
}  // namespace

void extension_and_user_data(_MPEGVIDEO* ctx) {
  DCD_next_start_code(ctx);
  for (;;) {
    uint32_t code = mpv_show(ctx, 32);
    if (code != 0x000001B5 && code != 0x000001B2) break;
    mpv_flush(ctx, 32);
    if (code == 0x000001B5) {
      switch (mpv_get(ctx, 4)) {
        case 1: sequence_extension(ctx); break;
        case 2: sequence_display_extension(ctx); break;
        case 3: quant_matrix_extension(ctx); break;
        case 4: copyright_extension(ctx); break;
        case 5: sequence_scalable_extension(ctx); break;
        case 7: picture_display_extension(ctx); break;
        case 8: picture_coding_extension(ctx); break;
        case 9: picture_spatial_scalable_extension(ctx); break;
        default: break;
      }
    }
    DCD_next_start_code(ctx);
  }
}

void extra_bit_information(_MPEGVIDEO* ctx) {
  // Bounded by the data: past the end the reader yields 00 00 01 B7, whose zero bits end it.
  while (mpv_get(ctx, 1)) mpv_get(ctx, 8);
}

void DCD_group_of_pictures_header(_MPEGVIDEO* ctx) {
  ctx->drop_frame_flag = mpv_get(ctx, 1);
  ctx->time_code_hours = mpv_get(ctx, 5);
  ctx->time_code_minutes = mpv_get(ctx, 6);
  mpv_get(ctx, 1);
  ctx->time_code_seconds = mpv_get(ctx, 6);
  ctx->time_code_pictures = mpv_get(ctx, 6);
  ctx->closed_gop = mpv_get(ctx, 1);
  ctx->broken_link = mpv_get(ctx, 1);
  extension_and_user_data(ctx);
}

void DCD_picture_header(_MPEGVIDEO* ctx) {
  ctx->picture_spatial_scalable = 0;
  ctx->temporal_reference = mpv_get(ctx, 10);
  ctx->picture_coding_type = mpv_get(ctx, 3);
  ctx->vbv_delay = mpv_get(ctx, 16);
  if (ctx->picture_coding_type == MPV_P || ctx->picture_coding_type == MPV_B) {
    ctx->full_pel_forward_vector = mpv_get(ctx, 1);
    ctx->forward_f_code = mpv_get(ctx, 3);
  }
  if (ctx->picture_coding_type == MPV_B) {
    ctx->full_pel_backward_vector = mpv_get(ctx, 1);
    ctx->backward_f_code = mpv_get(ctx, 3);
  }
  extra_bit_information(ctx);
  extension_and_user_data(ctx);
}

int64_t DCD_slice_header(_MPEGVIDEO* ctx) {
  int64_t ext = 0;
  if (ctx->mpeg2 && ctx->vertical_size > 2800) ext = mpv_get(ctx, 3);
  if (ctx->scalable_mode == 1) ctx->priority_breakpoint = mpv_get(ctx, 7);
  int code = int(mpv_get(ctx, 5));
  if (ctx->mpeg2)
    ctx->quantiser_scale = ctx->q_scale_type ? kMpvNonLinearScale[code] : 2 * code;
  else
    ctx->quantiser_scale = code;
  set_dequant_current(ctx, code);
  if (mpv_get(ctx, 1)) {
    ctx->intra_slice = mpv_get(ctx, 1);
    mpv_get(ctx, 7);
    extra_bit_information(ctx);
  } else {
    ctx->intra_slice = 0;
  }
  return ext;
}

// ---- context ---------------------------------------------------------------------------------

int DCD_InitVideoDecoder(_MPEGVIDEO** pctx, void*) {
  auto* ctx = static_cast<_MPEGVIDEO*>(mpv_aligned_malloc(sizeof(_MPEGVIDEO), 16));
  *pctx = ctx;
  if (!ctx) return -1;
  std::memset(ctx, 0, sizeof *ctx);
  ctx->clip_memory = static_cast<int64_t*>(mpv_aligned_malloc(8192, 16));
  if (!ctx->clip_memory) return -1;
  ctx->clip = ctx->clip_memory + 384;
  for (int i = -384; i < 640; ++i) ctx->clip[i] = i < 0 ? 0 : (i > 255 ? 255 : i);
  if (DCD_InitIDCT(ctx) != 0) return -1;
  ctx->block_memory = static_cast<uint8_t*>(mpv_aligned_malloc(1792, 16));
  if (!ctx->block_memory) return -1;
  std::memset(ctx->block_memory, 0, 1792);
  for (int i = 0; i < 12; ++i) ctx->block[i] = reinterpret_cast<int16_t*>(ctx->block_memory + 128 * i);
  ctx->idct_scratch = reinterpret_cast<int16_t*>(ctx->block_memory + 1536);
  ctx->end_of_picture_hook = WithoutEmms;
  ctx->cpu_features = kMpvCpuSse2;
  Setup_form_prediction_Functions(ctx, false);
  Setup_IDCT_Functions(ctx, false, false);
  Setup_Decode_Block_Functions(ctx, false);
  ctx->scale_x_eighths = ctx->scale_y_eighths = 8;
  mpv_default_matrices(ctx, true, true);
  std::memcpy(ctx->quant_matrix[2], ctx->quant_matrix[0], sizeof ctx->quant_matrix[0]);
  std::memcpy(ctx->quant_matrix[3], ctx->quant_matrix[1], sizeof ctx->quant_matrix[1]);
  mpv_build_dequant(ctx);
  set_dequant_current(ctx, 1);
  return 0;
}

void DCD_DisposeVideoDecoder(_MPEGVIDEO** pctx) {
  _MPEGVIDEO* ctx = *pctx;
  if (!ctx) return;
  mpv_aligned_free(ctx->clip_memory);
  DCD_DisposeIDCT(ctx);
  for (int i = 0; i < 3; ++i) {
    mpv_aligned_free(ctx->luma_buffer[i]);
    mpv_aligned_free(ctx->chroma_buffer[i]);
  }
  mpv_aligned_free(ctx->block_memory);
  mpv_aligned_free(ctx);
  *pctx = nullptr;
}

int DCD_Initialize_Sequence(_MPEGVIDEO* ctx) {
  if (!ctx->mpeg2) {
    ctx->progressive_frame = 1;
    ctx->picture_structure = MPV_FRAME;
    ctx->frame_pred_frame_dct = 1;
    ctx->progressive_sequence = 1;
    ctx->chroma_format = 1;
    ctx->matrix_coefficients = 5;
  }
  if (ctx->chroma_format < 1) ctx->chroma_format = 1;  // 0 is reserved; decode it as 4:2:0
  ctx->mb_width = (ctx->horizontal_size + 15) / 16;
  ctx->mb_height = (!ctx->mpeg2 || ctx->progressive_sequence) ? (ctx->vertical_size + 15) / 16
                                                               : 2 * ((ctx->vertical_size + 31) / 32);
  ctx->luma_width = 16 * ctx->mb_width;
  ctx->luma_height = 16 * ctx->mb_height;
  ctx->chroma_width = ctx->chroma_format == 3 ? ctx->luma_width : ctx->luma_width / 2;
  ctx->chroma_height = ctx->chroma_format == 1 ? ctx->luma_height / 2 : ctx->luma_height;
  ctx->current_step[0] = ctx->luma_width;
  ctx->current_step[1] = ctx->chroma_width;
  ctx->block_count = ctx->chroma_format == 1 ? 6 : (ctx->chroma_format == 2 ? 8 : 12);
  ctx->geometry_mismatch = 0;
  int64_t luma_bytes = ctx->luma_width * ctx->luma_height;
  int64_t chroma_bytes = 2 * ctx->chroma_width * ctx->chroma_height;
  for (int i = 0; i < 3; ++i) {
    mpv_aligned_free(ctx->luma_buffer[i]);
    mpv_aligned_free(ctx->chroma_buffer[i]);
    ctx->luma_buffer[i] = ctx->chroma_buffer[i] = nullptr;
  }
  ctx->store_bytes_luma = ctx->store_bytes_chroma = 0;
  for (int i = 0; i < 3; ++i) {
    // One spare row below each plane: nothing reads it, but it keeps a zero-sized picture
    // from giving a NULL store.
    ctx->luma_buffer[i] = static_cast<uint8_t*>(mpv_aligned_malloc(size_t(luma_bytes) + 16, 16));
    ctx->chroma_buffer[i] = static_cast<uint8_t*>(mpv_aligned_malloc(size_t(chroma_bytes) + 16, 16));
    if (!ctx->luma_buffer[i] || !ctx->chroma_buffer[i]) {
      ctx->mb_width = ctx->mb_height = ctx->luma_width = ctx->luma_height = 0;
      return -1;
    }
    // Cleared to black, so a picture that predicts from a missing reference never shows
    // whatever the allocator left there.
    std::memset(ctx->luma_buffer[i], 16, size_t(luma_bytes) + 16);
    std::memset(ctx->chroma_buffer[i], 128, size_t(chroma_bytes) + 16);
  }
  ctx->store_bytes_luma = luma_bytes;
  ctx->store_bytes_chroma = chroma_bytes;
  auto set = [&](uint8_t** f, int i) {
    f[0] = ctx->luma_buffer[i];
    f[1] = ctx->chroma_buffer[i];
    f[2] = ctx->chroma_buffer[i] + ctx->chroma_width * ctx->chroma_height;
  };
  set(ctx->backward_ref_frame, 0);
  set(ctx->forward_ref_frame, 1);
  set(ctx->b_frame, 2);
  set(ctx->current_frame, 0);
  set(ctx->current_base, 0);
  ctx->second_field = 0;
  return 0;
}
