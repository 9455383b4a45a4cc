// Picture and macroblock decoding: reference handling, the slice and macroblock loops, the
// macroblock layer with motion vectors, and the per-macroblock prediction and transforms.
// An invalid code abandons the rest of its slice; decoding resumes at the next slice.
#include <emmintrin.h>

#include <cstring>

#include "tv-app/decoders/mpeg2/mpv_context.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace {

using mpv_vlc::build;
// The decode tables are built at compile time and indexed directly with the next N peeked bits, N
// being the template argument. An entry gives the code length to flush and the decoded value. In
// the lookups below that test it, a zero length marks a bit pattern that no code uses.
constexpr auto kMbaTab = build<11>(mpv_vlc::kMba);
constexpr auto kPMbTab = build<6>(mpv_vlc::kPMbType);
constexpr auto kBMbTab = build<6>(mpv_vlc::kBMbType);
constexpr auto kSnrTab = build<3>(mpv_vlc::kSnrMbType);
constexpr auto kCbpTab = build<9>(mpv_vlc::kCbp);
constexpr auto kMvTab = build<10>(mpv_vlc::kMotion);

// Spatial-temporal weights of spatially scalable streams (weight_type per code, class per type).
constexpr int8_t kStwcTable[3][4] = {{6, 3, 7, 4}, {2, 1, 5, 4}, {2, 5, 7, 4}};
// Indexed by weight_type 0 to 8. The last entry serves macroblocks flagged MB_CLASS4, which
// macroblock_modes gives type 8 without reading a weight code.
constexpr int8_t kStwclassTable[9] = {0, 1, 2, 1, 1, 2, 3, 3, 4};

// Returns the distance to the next coded macroblock, at least 1. Escapes add up: one escape
// followed by the single bit 1 gives 33 + 1 = 34. An invalid code sets slice_error and still
// returns 1, so the caller has to test the flag and not the value.
int get_macroblock_address_increment(_MPEGVIDEO* ctx) {
  int val = 0;
  for (;;) {
    uint32_t c = mpv_show(ctx, 11);
    // A set top bit of the 11 is the one-bit code for an increment of 1, by far the shortest, so
    // it skips the table.
    if (c >= 0x400) {
      mpv_flush(ctx, 1);
      return val + 1;
    }
    if (c == 0x00F) {  // stuffing
      mpv_flush(ctx, 11);
      continue;
    }
    if (c == 0x008) {  // escape
      mpv_flush(ctx, 11);
      val += 33;
      continue;
    }
    // Below 0x018 the two patterns handled above are the valid ones. This test has to come before
    // the lookup because the entry's length is not checked there.
    if (c < 0x018) {
      ctx->slice_error = 1;
      return 1;
    }
    auto e = kMbaTab[c];
    mpv_flush(ctx, e.len);
    return val + e.value;
  }
}

// Returns the MB_ flags of the macroblock. A failure shows in slice_error; the returned flags
// alone cannot tell it from a valid type.
int get_macroblock_type(_MPEGVIDEO* ctx) {
  // SNR scalable streams use one type table whatever the picture type, so this test comes before
  // the switch.
  if (ctx->scalable_mode == 3) {  // SNR scalability
    auto e = kSnrTab[mpv_show(ctx, 3)];
    if (!e.len) {
      ctx->slice_error = 1;
      return 0;
    }
    mpv_flush(ctx, e.len);
    return e.value;
  }
  switch (ctx->picture_coding_type) {
    case MPV_I: {
      // The codes are 1 for intra and 01 for intra with a new quantiser. Two zero bits are
      // invalid.
      if (mpv_get(ctx, 1)) return MB_INTRA;
      if (mpv_get(ctx, 1)) return MB_INTRA | MB_QUANT;
      ctx->slice_error = 1;
      return MB_INTRA | MB_QUANT;
    }
    case MPV_P:
    case MPV_B: {
      auto e = (ctx->picture_coding_type == MPV_P ? kPMbTab : kBMbTab)[mpv_show(ctx, 6)];
      if (!e.len) {
        ctx->slice_error = 1;
        return 0;
      }
      mpv_flush(ctx, e.len);
      return e.value;
    }
    case MPV_D:
      if (mpv_get(ctx, 1)) return MB_INTRA;
      ctx->slice_error = 1;
      return 0;
    default:
      return 0;
  }
}

int get_coded_block_pattern(_MPEGVIDEO* ctx) {
  auto e = kCbpTab[mpv_show(ctx, 9)];
  if (!e.len) {
    ctx->slice_error = 1;
    return 0;
  }
  mpv_flush(ctx, e.len);
  return e.value;
}

// Returns a signed motion code. The table covers the magnitude without its sign, which is one more
// bit read after the flush, 1 meaning negative. Zero is the single bit 1 and has no sign bit.
__attribute__((always_inline)) inline int get_motion_code(_MPEGVIDEO* ctx) {
  uint32_t c = mpv_show(ctx, 10);
  if (c & 0x200) {
    mpv_flush(ctx, 1);
    return 0;
  }
  auto e = kMvTab[c];
  if (!e.len) {
    ctx->slice_error = 1;
    mpv_flush(ctx, 1);
    return 0;
  }
  mpv_flush(ctx, e.len);
  return mpv_get(ctx, 1) ? -e.value : e.value;
}

// Reads the small dual-prime correction: 0 gives 0, 10 gives 1 and 11 gives -1.
__attribute__((always_inline)) inline int get_dmvector(_MPEGVIDEO* ctx) {
  if (!mpv_get(ctx, 1)) return 0;
  return mpv_get(ctx, 1) ? -1 : 1;
}

// Adds a coded difference to the predictor and wraps the sum into [-lim, lim - 1]. With r_size 1,
// code 3 and residual 1 the difference is (2 << 1) + 1 + 1 = 6. With r_size 0 lim is 16, so
// predictor 15 plus 1 becomes 16 and wraps to -16. Full-pel vectors are halved for the sum and
// doubled again, which keeps the stored predictor in half samples.
__attribute__((always_inline)) inline void decode_motion_vector(int64_t* pred, int r_size, int motion_code, int motion_residual, int full_pel) {
  int64_t lim = int64_t(16) << r_size;
  int64_t vec = full_pel ? (*pred >> 1) : *pred;
  if (motion_code > 0) {
    vec += (int64_t(motion_code - 1) << r_size) + motion_residual + 1;
    if (vec >= lim) vec -= lim + lim;
  } else if (motion_code < 0) {
    vec -= (int64_t(-motion_code - 1) << r_size) + motion_residual + 1;
    if (vec < -lim) vec += lim + lim;
  }
  *pred = full_pel ? vec * 2 : vec;
}

// Reads one vector and updates PMV in place, so PMV is both the predictor and the result. The read
// order is fixed by the stream: horizontal code, residual and dual-prime correction, then the same
// three for the vertical part. A residual is present only when the code is not zero and r_size is
// above zero.
__attribute__((always_inline)) inline void motion_vector(_MPEGVIDEO* ctx, int64_t* PMV, int64_t* dmvector, int h_r_size, int v_r_size, int dmv,
                   int mvscale, int full_pel) {
  // Callers pass f_code - 1, so an f_code of 0 arrives here as -1 and would make the shifts
  // undefined.
  if (h_r_size < 0) h_r_size = 0;
  if (v_r_size < 0) v_r_size = 0;
  if (h_r_size > 14) h_r_size = 14;  // f_code 15 is forbidden; keep the shifts defined
  if (v_r_size > 14) v_r_size = 14;
  int code = get_motion_code(ctx);
  int residual = (h_r_size && code) ? int(mpv_get(ctx, h_r_size)) : 0;
  decode_motion_vector(&PMV[0], h_r_size, code, residual, full_pel);
  if (dmv) dmvector[0] = get_dmvector(ctx);
  code = get_motion_code(ctx);
  residual = (v_r_size && code) ? int(mpv_get(ctx, v_r_size)) : 0;
  // Field vectors of a frame picture are coded in field rows while the predictor is kept in frame
  // rows. A stored 10 becomes 5, a difference of 2 gives 7, and 14 is stored.
  if (mvscale) PMV[1] >>= 1;
  decode_motion_vector(&PMV[1], v_r_size, code, residual, full_pel);
  if (mvscale) PMV[1] *= 2;
  if (dmv) dmvector[1] = get_dmvector(ctx);
}

// Reads the vectors of one direction, s being 0 for forward and 1 for backward. mvfs receives the
// field-select bits, which come before their vector in the stream. dmvector is written only for
// dual prime.
void motion_vectors(_MPEGVIDEO* ctx, int64_t PMV[2][2][2], int64_t dmvector[2], int64_t mvfs[2][2], int s,
                    int count, int mv_format, int h_r_size, int v_r_size, int dmv, int mvscale) {
  if (count == 1) {
    // Frame vectors and dual prime have no select bit in the stream; reading one here would shift
    // everything after it.
    if (mv_format == 0 && !dmv) mvfs[1][s] = mvfs[0][s] = mpv_get(ctx, 1);
    motion_vector(ctx, PMV[0][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
    // A single vector also becomes the second predictor, so a later macroblock with two vectors
    // predicts both from it.
    PMV[1][s][0] = PMV[0][s][0];
    PMV[1][s][1] = PMV[0][s][1];
  } else {
    mvfs[0][s] = mpv_get(ctx, 1);
    motion_vector(ctx, PMV[0][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
    mvfs[1][s] = mpv_get(ctx, 1);
    motion_vector(ctx, PMV[1][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
  }
}

// Asks the cache for the reference rows the prediction of the macroblock at (bx, by) will read
// with vector mv (half samples): issued once the vectors are known, so the memory reads overlap
// the coefficient decoding that comes before the prediction. The prediction reads each row of a
// large reference in a new cache line, and the processor cannot guess those. Only hints: the
// addresses stay inside the store, and the samples do not depend on them.
void prefetch_prediction(const _MPEGVIDEO* ctx, uint8_t* const* ref, int64_t bx, int64_t by, const int64_t* mv) {
  const int64_t W = ctx->luma_width, CW = ctx->chroma_width;
  const bool frame = ctx->picture_structure == MPV_FRAME;
  // Field pictures read rows of one field; the field of the picture is a fair guess.
  const int64_t pitch = frame ? W : 2 * W, cpitch = frame ? CW : 2 * CW;
  const int64_t field = (!frame && ctx->picture_structure == MPV_BOTTOM) ? 1 : 0;
  // Both chroma planes share store_bytes_chroma, half each. These last offsets are what the clamp
  // below holds the hinted addresses to.
  const int64_t luma_last = ctx->store_bytes_luma - 1, plane_last = ctx->store_bytes_chroma / 2 - 1;
  if (luma_last < 0 || plane_last < 0) return;
  auto inside = [](int64_t off, int64_t last) { return off < 0 ? 0 : (off > last ? last : off); };
  const int64_t off = (by + (mv[1] >> 1)) * pitch + field * W + bx + (mv[0] >> 1);
  // Sixteen rows plus one, because vertical half-sample interpolation also reads the row below.
  // The second hint, 16 bytes on, covers a row that runs into the next cache line.
  for (int r = 0; r < 17; ++r) {
    __builtin_prefetch(ref[0] + inside(off + r * pitch, luma_last));
    __builtin_prefetch(ref[0] + inside(off + r * pitch + 16, luma_last));
  }
  // The chroma offsets below assume planes halved in both directions, which is chroma_format 1;
  // other formats get the luma hints alone.
  if (ctx->chroma_format != 1) return;
  // The luma vector is in half samples and the chroma plane has half the size, so a shift by 2
  // gives whole chroma samples: a vector of 12 moves luma by 6 and chroma by 3.
  const int64_t coff = ((by >> 1) + (mv[1] >> 2)) * cpitch + field * CW + (bx >> 1) + (mv[0] >> 2);
  for (int r = 0; r < 9; ++r) {
    __builtin_prefetch(ref[1] + inside(coff + r * cpitch + 8, plane_last));
    __builtin_prefetch(ref[2] + inside(coff + r * cpitch + 8, plane_last));
  }
}

// The modes of one coded macroblock. A motion_type of -1 means that no motion type was read or
// implied.
struct MbModes {
  int macroblock_type = 0, weight_type = 0, weight_class = 0, motion_type = -1, motion_vector_count = 1,
      mv_format = 1, dmv = 0, vector_scale = 0, dct_type = 0;
};

// Reads the mode fields in stream order: type, weight code, motion type, then transform type.
// Whether a field is present depends on the ones before it, so the order cannot change. Returns 1
// when the type was invalid, with slice_error set.
int macroblock_modes(_MPEGVIDEO* ctx, MbModes& m) {
  m.macroblock_type = get_macroblock_type(ctx);
  if (ctx->slice_error) return 1;
  const bool frame = ctx->picture_structure == MPV_FRAME;
  if ((m.macroblock_type & MB_WEIGHT) && ctx->spatial_temporal_weight_code_table_index)
  {
    int64_t ti = ctx->spatial_temporal_weight_code_table_index - 1;
    // The table index starts at 1 for the first row, and values past the third row use the third.
    // The two bits read pick the column.
    m.weight_type = kStwcTable[ti > 2 ? 2 : ti][mpv_get(ctx, 2)];
  }
  else
    m.weight_type = (m.macroblock_type & MB_CLASS4) ? 8 : 0;
  m.weight_class = kStwclassTable[m.weight_type];
  if (m.macroblock_type & (MB_FORWARD | MB_BACKWARD)) {
    if (frame)
      m.motion_type = ctx->frame_pred_frame_dct ? MC_FRAME : int(mpv_get(ctx, 2));
    else
      m.motion_type = int(mpv_get(ctx, 2));
  } else if ((m.macroblock_type & MB_INTRA) && ctx->concealment_motion_vectors) {
    // Concealment vectors of an intra macroblock have no motion type in the stream; the picture
    // structure implies it.
    m.motion_type = frame ? MC_FRAME : MC_FIELD;
  } else {
    m.motion_type = -1;
  }
  if (frame) {
    // Field motion in a frame picture normally has one vector per field, but weight classes 2 and
    // above carry a single one. This is why weight_class has to be set first.
    m.motion_vector_count = (m.motion_type == MC_FIELD && m.weight_class < 2) ? 2 : 1;
    m.mv_format = m.motion_type == MC_FRAME ? 1 : 0;
    m.vector_scale = !m.mv_format;
    // The transform type is in the stream only if the macroblock can have coefficients and the
    // picture does not force frame prediction and frame transforms.
    m.dct_type = (!ctx->frame_pred_frame_dct && (m.macroblock_type & (MB_INTRA | MB_PATTERN))) ? int(mpv_get(ctx, 1)) : 0;
  } else {
    m.motion_vector_count = m.motion_type == MC_16X8 ? 2 : 1;
    m.mv_format = 0;
    m.vector_scale = 0;
    m.dct_type = 0;
  }
  m.dmv = m.motion_type == MC_DMV;
  return 0;
}

// Makes a store the decoding target. current_base keeps the start of the whole frame, which the
// output needs, while current_frame starts one row lower for a bottom field, so that steps of two
// rows stay on that field's rows.
void set_current(_MPEGVIDEO* ctx, uint8_t* const base[3]) {
  for (int k = 0; k < 3; ++k) ctx->current_base[k] = base[k];
  int64_t lw = ctx->luma_width, cw = ctx->chroma_width;
  if (ctx->down_scale_hori) {
    lw /= 2;
    cw /= 2;
  }
  bool bottom = ctx->picture_structure == MPV_BOTTOM;
  ctx->current_frame[0] = base[0] + (bottom ? lw : 0);
  ctx->current_frame[1] = base[1] + (bottom ? cw : 0);
  ctx->current_frame[2] = base[2] + (bottom ? cw : 0);
  ctx->current_step[0] = ctx->luma_width;
  ctx->current_step[1] = ctx->chroma_width;
}

// A frame B picture decoded straight into the caller's texture (the YV12 weave layout), as the
// frame writer would copy it there from the B store: the copy, and the B store's writes and
// reads, are saved. Macroblock rows from end_row on reach past the texture's luma rows (1088
// coded rows for 1080 shown): they go into the B store as before, and the writer copies the
// rows of them that are shown. Only when every macroblock above end_row was decoded once, in
// order, is the texture whole; otherwise (a damaged picture) the picture is decoded again into
// the B store and written whole. The store no longer holds the previous B picture then (that one
// went into the texture), so it starts from the past reference picture: a macroblock the
// damage left out shows that picture, never an older one.
struct Direct {
  uint8_t* texture[3];
  int64_t step = 0;
  int64_t end_row = 0;  // first luma row decoded into the B store
  int64_t next_mb = 0;  // macroblocks before it were decoded in order
  bool in_order = true;
  // For 1920 by 1080 shown, end_row is 1072, so 120 * 67 = 8040 macroblocks have to be counted in
  // order. A slice that breaks off leaves a gap, which either clears in_order or leaves next_mb
  // short.
  bool complete(const _MPEGVIDEO* ctx) const { return in_order && next_mb == ctx->mb_width * (end_row / 16); }
};

// Sets up `d` when the B frame picture about to be decoded may go into the texture.
bool direct_setup(_MPEGVIDEO* ctx, Direct& d) {
  if (ctx->picture_structure != MPV_FRAME || !mpv_weave_rows_apply(ctx)) return false;
  const int64_t N = ctx->video_ctrl->display_height, T = ctx->texture_stride;
  uint8_t* buf = ctx->video_ctrl->output_buffer;
  d.texture[0] = buf;
  // Below the N luma rows the two chroma planes lie side by side, the second starting chroma_width
  // bytes into the same row. Both therefore advance by the full texture stride.
  d.texture[1] = buf + N * T;
  d.texture[2] = buf + N * T + ctx->chroma_width;
  d.step = T;
  // Rows of whole macroblock rows whose luma and chroma rows are all shown.
  d.end_row = (2 * (N / 2)) / 16 * 16;
  // With 1080 rows shown the result is 67 * 16 = 1072. With fewer than 16 it is 0 and the texture
  // is not used.
  return d.end_row > 0;
}

// Points current_frame at the texture or at the B store for the macroblock row at luma row by.
inline void direct_place(_MPEGVIDEO* ctx, const Direct& d, int64_t by) {
  if (by < d.end_row) {
    for (int k = 0; k < 3; ++k) ctx->current_frame[k] = d.texture[k];
    // In the texture luma and chroma share one stride, unlike in the stores, where a chroma row
    // has its own width. make() turns these steps into the destination pitches.
    ctx->current_step[0] = ctx->current_step[1] = d.step;
  } else {
    set_current(ctx, ctx->b_frame);
  }
}

// The bit reader and the slice state, to decode a picture again.
struct ReaderState {
  uint64_t bit_window;
  int64_t bit_count;
  const uint8_t* read_ptr;
  int64_t over_read_count;
  int64_t quantiser_scale, intra_slice, priority_breakpoint;
  const int32_t* dequant_current[4];
};
// Has to run before the first slice is read, since decoding moves the read pointer and changes the
// quantiser state.
ReaderState save_reader(const _MPEGVIDEO* ctx) {
  ReaderState r{ctx->bit_window, ctx->bit_count, ctx->video_ctrl->read_ptr, ctx->video_ctrl->over_read_count,
                ctx->quantiser_scale, ctx->intra_slice, ctx->priority_breakpoint, {}};
  for (int k = 0; k < 4; ++k) r.dequant_current[k] = ctx->dequant_current[k];
  return r;
}
void restore_reader(_MPEGVIDEO* ctx, const ReaderState& r) {
  ctx->bit_window = r.bit_window;
  ctx->bit_count = r.bit_count;
  ctx->video_ctrl->read_ptr = r.read_ptr;
  ctx->video_ctrl->over_read_count = r.over_read_count;
  ctx->quantiser_scale = r.quantiser_scale;
  ctx->intra_slice = r.intra_slice;
  ctx->priority_breakpoint = r.priority_breakpoint;
  for (int k = 0; k < 4; ++k) ctx->dequant_current[k] = r.dequant_current[k];
}

// Builds the samples of one macroblock. Intra macroblocks come from the transforms alone; the
// others are predicted first and then get their coded blocks added, so the prediction has to be
// complete before a transform runs. A skipped macroblock ends with its prediction.
void motion_compensation(_MPEGVIDEO* ctx, int mb_type, int motion_type, int64_t PMV[2][2][2], int64_t mvfs[2][2],
                         const int64_t dmvector[2], int weight_type, int dct_type, bool skipped, int64_t bx,
                         int64_t by) {
  if ((mb_type & MB_INTRA) && !skipped) {
    ctx->idct_add1_2block(ctx->block[0], 0, bx, by, dct_type, ctx);
    ctx->idct_add1_2block(ctx->block[2], 2, bx, by, dct_type, ctx);
    for (int i = 4; i < ctx->block_count; i += 2) ctx->idct_add1_2plane(ctx->block[i], i, bx, by, dct_type, ctx);
    return;
  }
  DCD_form_predictions(bx, by, mb_type & ~MB_INTRA, motion_type, PMV, mvfs, dmvector, weight_type, ctx);
  if (skipped) return;
  for (int pair = 0; pair < 4; pair += 2) {
    // The marks have to be tested here: with no coded block the coefficient storage was not
    // cleared and can still hold an earlier macroblock's values. Blocks 0 to 3 are luma, in two
    // side-by-side pairs.
    bool a = !ctx->block_not_coded[pair], b = !ctx->block_not_coded[pair + 1];
    if (a && b)
      ctx->idct_add0_2block(ctx->block[pair], pair, bx, by, dct_type, ctx);
    else if (a)
      ctx->idct_add0(ctx->block[pair], pair, bx, by, dct_type, ctx);
    else if (b)
      ctx->idct_add0(ctx->block[pair + 1], pair + 1, bx, by, dct_type, ctx);
  }
  // From block 4 on, a pair holds one block for each chroma plane, hence the two-plane transform
  // when both are coded.
  for (int i = 4; i < ctx->block_count; i += 2) {
    bool a = !ctx->block_not_coded[i], b = !ctx->block_not_coded[i + 1];
    if (a && b)
      ctx->idct_add0_2plane(ctx->block[i], i, bx, by, dct_type, ctx);
    else if (a)
      ctx->idct_add0(ctx->block[i], i, bx, by, dct_type, ctx);
    else if (b)
      ctx->idct_add0(ctx->block[i + 1], i + 1, bx, by, dct_type, ctx);
  }
}

// Decodes the slices of one picture (or field) into current_frame; with `direct`, the rows
// above its end_row into the texture.
void decode_slices(_MPEGVIDEO* ctx, Direct* direct) {
  const int64_t mb_width = ctx->mb_width;
  if (mb_width <= 0 || ctx->mb_height <= 0) return;
  const bool frame = ctx->picture_structure == MPV_FRAME;
  const bool bottom = ctx->picture_structure == MPV_BOTTOM;
  const int pct = int(ctx->picture_coding_type);
  // Number of macroblocks in the picture. A field covers half the rows, so the product is halved:
  // 120 by 68 gives 8160 for a frame and 4080 for a field.
  const int64_t limit = (mb_width * ctx->mb_height) >> (frame ? 0 : 1);
  // Indexed by first or second vector, then forward or backward, then horizontal or vertical. The
  // entries also serve as predictors for the next macroblock, so they outlive a loop pass.
  int64_t PMV[2][2][2];
  int64_t mvfs[2][2] = {{0, 0}, {0, 0}};
  int64_t dc[3];
  int64_t dmvector[2] = {0, 0};
  for (;;) {
    ctx->slice_error = 0;
    DCD_next_start_code(ctx);
    uint32_t code = mpv_show(ctx, 32);
    // Start codes 0x101 to 0x1AF open slices. Another code ends the picture and is left in the
    // reader, not flushed.
    if (code < 0x101 || code > 0x1AF) return;
    mpv_flush(ctx, 32);
    int64_t ext = DCD_slice_header(ctx);
    int inc = get_macroblock_address_increment(ctx);
    // The next pass clears the flag and searches for the following start code, so one bad slice
    // costs no more than itself.
    if (ctx->slice_error) continue;
    // The low byte of the start code counts macroblock rows from 1. Code 0x103 with ext 0, a width
    // of 45 and an increment of 1 gives 2 * 45 = 90, which is bx 0 and by 32.
    int64_t addr = ((ext << 7) + (code & 0xFF) - 1) * mb_width + inc - 1;
    if (addr >= limit) return;
    int64_t bx = (addr % mb_width) * 16, by = (addr / mb_width) * 16;
    // A slice may start on either side of end_row, so the target is chosen afresh for it.
    if (direct) direct_place(ctx, *direct, by);
    std::memset(PMV, 0, sizeof PMV);
    dc[0] = dc[1] = dc[2] = 0;
    // The first increment is already part of addr, so the first macroblock of a slice counts as
    // coded and not as the end of a skipped run.
    int count = 1;
    MbModes m;
    int prev_type = 0;
    int motion_type = MC_FRAME;
    int weight_type = 0;
    for (;;) {
      if (count == 0) {
        // Twenty-three zero bits cannot begin a macroblock; they belong to the next start code and
        // end the slice.
        if (ctx->slice_error || mpv_show(ctx, 23) == 0) break;
        count = get_macroblock_address_increment(ctx);
        if (ctx->slice_error) break;
      }
      // An increment of 3 makes passes with count 3 and 2, both skipped, and then count 1, which
      // reads the coded macroblock.
      bool skipped = count > 1;
      int mb_type, dct_type = 0;
      if (!skipped) {
        if (macroblock_modes(ctx, m)) break;
        mb_type = m.macroblock_type;
        motion_type = m.motion_type;
        weight_type = m.weight_type;
        dct_type = m.dct_type;
        if (mb_type & MB_QUANT) {
          int qcode = int(mpv_get(ctx, 5));
          if (ctx->mpeg2)
            ctx->quantiser_scale = ctx->q_scale_type ? kMpvNonLinearScale[qcode] : 2 * qcode;
          else
            ctx->quantiser_scale = qcode;
          // The four dequantisation tables depend on both the scale type and the code, so they
          // have to change together with quantiser_scale. They stay in force for later macroblocks
          // that bring no new code.
          int t = ctx->q_scale_type ? 1 : 0;
          for (int k = 0; k < 4; ++k) ctx->dequant_current[k] = ctx->dequant_table[k][t][qcode];
        }
        if (ctx->mpeg2) {
          // An intra macroblock with concealment vectors codes them like a forward vector. They
          // are read even though the macroblock itself is not predicted, because the bits are
          // there and later vectors are predicted from them.
          if ((mb_type & MB_FORWARD) || ((mb_type & MB_INTRA) && ctx->concealment_motion_vectors))
            motion_vectors(ctx, PMV, dmvector, mvfs, 0, m.motion_vector_count, m.mv_format,
                           int(ctx->f_code[0][0]) - 1, int(ctx->f_code[0][1]) - 1, m.dmv, m.vector_scale);
          if (ctx->slice_error) break;
          if (mb_type & MB_BACKWARD)
            motion_vectors(ctx, PMV, dmvector, mvfs, 1, m.motion_vector_count, m.mv_format,
                           int(ctx->f_code[1][0]) - 1, int(ctx->f_code[1][1]) - 1, 0, m.vector_scale);
          if (ctx->slice_error) break;
        } else {
          // MPEG-1 has one f_code per direction for both components, full-pel vectors as an
          // option, and no field modes.
          if (mb_type & MB_FORWARD)
            motion_vector(ctx, PMV[0][0], dmvector, int(ctx->forward_f_code) - 1, int(ctx->forward_f_code) - 1, 0, 0,
                          int(ctx->full_pel_forward_vector));
          if (mb_type & MB_BACKWARD)
            motion_vector(ctx, PMV[0][1], dmvector, int(ctx->backward_f_code) - 1, int(ctx->backward_f_code) - 1, 0,
                          0, int(ctx->full_pel_backward_vector));
          if (ctx->slice_error) break;
        }
        // A marker bit follows the concealment vectors and has to be skipped before the
        // coefficients.
        if ((mb_type & MB_INTRA) && ctx->concealment_motion_vectors) mpv_flush(ctx, 1);
        if (!(mb_type & MB_INTRA) && (mb_type & MB_PATTERN)) {
          // A P macroblock without a forward vector is predicted with a zero vector. PMV still
          // holds the old predictor at this point and is reset further down, so the hint uses its
          // own zero.
          static constexpr int64_t kZero[2] = {0, 0};
          if (mb_type & MB_FORWARD)
            prefetch_prediction(ctx, ctx->forward_ref_frame, bx, by, PMV[0][0]);
          else if (pct == MPV_P)
            prefetch_prediction(ctx, ctx->forward_ref_frame, bx, by, kZero);
          if (mb_type & MB_BACKWARD) prefetch_prediction(ctx, ctx->backward_ref_frame, bx, by, PMV[0][1]);
        }
        int cbp;
        if (mb_type & MB_PATTERN) {
          // The table gives the six bits of a 4:2:0 macroblock. The other formats append bits for
          // their extra chroma blocks, two for 8 blocks and six for 12, so block 0 stays the
          // highest bit.
          cbp = get_coded_block_pattern(ctx);
          if (ctx->chroma_format == 2)
            cbp = (cbp << 2) | int(mpv_get(ctx, 2));
          else if (ctx->chroma_format == 3)
            cbp = (cbp << 6) | int(mpv_get(ctx, 6));
        } else {
          // An intra macroblock without a pattern has all its blocks coded: with 6 blocks this is
          // 63.
          cbp = (mb_type & MB_INTRA) ? (1 << ctx->block_count) - 1 : 0;
        }
        if (ctx->slice_error) break;
        const int nb = int(ctx->block_count);
        // The blocks lie one after the other: one pass of aligned stores clears them. Without a
        // coded block (a third of the predicted macroblocks) no transform reads them.
        if (cbp) {
          __m128i* b = reinterpret_cast<__m128i*>(ctx->block[0]);
          const __m128i z = _mm_setzero_si128();
          // A block is 64 coefficients of 16 bits, or eight vectors of 16 bytes. The aligned store
          // requires ctx->block to lie on a 16-byte boundary.
          for (int i = 0; i < nb * 8; ++i) _mm_store_si128(b + i, z);
        }
        bool failed = false;
        // All twelve marks (three vector stores) rather than the nb in use: no reader looks past nb.
        for (int i = 0; i < 12; ++i) ctx->block_not_coded[i] = 1;
        if (ctx->mpeg2) {
          failed = ctx->decode_mpeg2_blocks(uint32_t(cbp), nb, (mb_type & MB_INTRA) != 0, dc, ctx) != 0;
        } else {
          // The coded blocks in order, highest pattern bit (block 0) first.
          for (uint32_t bits = uint32_t(cbp) & ((1u << nb) - 1); bits;) {
            const int top = 31 - __builtin_clz(bits);
            bits &= ~(1u << top);
            // With 6 blocks and pattern 100001 the highest bit is 5, giving block 0, and then bit
            // 0, giving block 5.
            const int i = nb - 1 - top;
            const int r = (mb_type & MB_INTRA) ? ctx->decode_mpeg1_intra_block(i, dc, ctx)
                                               : ctx->decode_mpeg1_non_intra_block(i, ctx);
            if (r) {
              failed = true;
              break;
            }
            // The mark is cleared after the block decoded without error, and it is what makes
            // motion_compensation run the transform.
            ctx->block_not_coded[i] = 0;
          }
        }
        // Leaves before anything is written for this macroblock. It is not counted in next_mb
        // either, so a direct picture will be found incomplete.
        if (failed) break;
        // In a D picture each macroblock ends with one extra bit.
        if (pct == MPV_D) mpv_flush(ctx, 1);
        if (mb_type & MB_INTRA) {
          // Intra macroblocks break the chain of vector prediction unless they carry concealment
          // vectors; macroblocks that are not intra break the chain of DC prediction in the same
          // way.
          if (!ctx->concealment_motion_vectors) std::memset(PMV, 0, sizeof PMV);
        } else {
          dc[0] = dc[1] = dc[2] = 0;
        }
        // A P macroblock without forward motion copies from the same place: zero vector,
        // whole-frame prediction, or in a field picture the field of the same parity. The
        // predictors are reset along with it.
        if (pct == MPV_P && !(mb_type & (MB_FORWARD | MB_INTRA))) {
          PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
          if (frame) {
            motion_type = MC_FRAME;
          } else {
            motion_type = MC_FIELD;
            mvfs[0][0] = bottom;
          }
        }
        // Class 4 has no temporal prediction, so no vector is left to predict the next one from.
        if (m.weight_class == 4) std::memset(PMV, 0, sizeof PMV);
        prev_type = mb_type;
      } else {
        dc[0] = dc[1] = dc[2] = 0;
        // A skipped P macroblock uses and leaves a zero vector. In a B picture the vectors stay,
        // and the macroblock repeats the direction and vectors of the one before it.
        if (pct == MPV_P) PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
        if (frame) {
          motion_type = MC_FRAME;
        } else {
          motion_type = MC_FIELD;
          mvfs[0][0] = mvfs[0][1] = bottom;
        }
        // Type 8 splits into 2 for both fields in DCD_form_predictions, which turns the weighted
        // passes off.
        weight_type = pct == MPV_I ? 8 : 0;
        // Without the intra flag the previous type leaves just its prediction directions, which is
        // what a skipped macroblock takes over.
        mb_type = prev_type & ~MB_INTRA;
      }
      motion_compensation(ctx, mb_type, motion_type, PMV, mvfs, dmvector, weight_type, dct_type, skipped, bx, by);
      if (direct && by < direct->end_row) {
        if (addr == direct->next_mb)
          ++direct->next_mb;
        else
          direct->in_order = false;
      }
      bx += 16;
      if (bx >= ctx->luma_width) {
        bx = 0;
        by += 16;
        // A slice can run past end_row without a new header. Rows only increase within a slice, so
        // the change of target happens once, exactly at that row.
        if (direct && by == direct->end_row) direct_place(ctx, *direct, by);
      }
      ++addr;
      --count;
      // Stops a skipped run or a damaged slice from writing below the last row.
      if (addr >= limit) return;
    }
  }
}

}  // namespace

// Derives the opposite-parity vectors by scaling (mvx, mvy) to the field distance, one half or
// three halves, and adding the coded correction. Halves round away from zero. With the top field
// first, mvx 5 and a correction of 1, dmv[0][0] is 3 + 1 = 4 and dmv[1][0] is 8 + 1 = 9. In a
// frame picture dmv[0] serves the top field and dmv[1] the bottom one, and mvy has to be in field
// rows.
void DCD_Dual_Prime_Arithmetic(_MPEGVIDEO* ctx, int64_t dmv[2][2], const int64_t dmvector[2], int64_t mvx,
                               int64_t mvy) {
  if (ctx->picture_structure == MPV_FRAME) {
    if (ctx->top_field_first) {
      dmv[0][0] = ((mvx + (mvx > 0)) >> 1) + dmvector[0];
      // The rows of the two fields lie half a field row apart, so the vertical part is corrected
      // by one half sample, with opposite signs for the two fields.
      dmv[0][1] = ((mvy + (mvy > 0)) >> 1) + dmvector[1] - 1;
      dmv[1][0] = ((3 * mvx + (mvx > 0)) >> 1) + dmvector[0];
      dmv[1][1] = ((3 * mvy + (mvy > 0)) >> 1) + dmvector[1] + 1;
    } else {
      dmv[0][0] = ((3 * mvx + (mvx > 0)) >> 1) + dmvector[0];
      dmv[0][1] = ((3 * mvy + (mvy > 0)) >> 1) + dmvector[1] - 1;
      dmv[1][0] = ((mvx + (mvx > 0)) >> 1) + dmvector[0];
      dmv[1][1] = ((mvy + (mvy > 0)) >> 1) + dmvector[1] + 1;
    }
  } else {
    // A field picture needs one opposite-parity vector; dmv[1] is left unset.
    dmv[0][0] = ((mvx + (mvx > 0)) >> 1) + dmvector[0];
    dmv[0][1] = ((mvy + (mvy > 0)) >> 1) + dmvector[1];
    dmv[0][1] += ctx->picture_structure == MPV_TOP ? -1 : 1;
  }
}

int DCD_Decode_Picture(_MPEGVIDEO* ctx) {
  // A frame picture after a lone first field drops the wait for the second one.
  if (ctx->picture_structure == MPV_FRAME && ctx->second_field) ctx->second_field = 0;
  const int pct = int(ctx->picture_coding_type);
  if (pct == MPV_B) {
    set_current(ctx, ctx->b_frame);
  } else {
    if (!ctx->second_field)
      for (int k = 0; k < 3; ++k) {
        uint8_t* t = ctx->forward_ref_frame[k];
        ctx->forward_ref_frame[k] = ctx->backward_ref_frame[k];
        ctx->backward_ref_frame[k] = t;
      }
    set_current(ctx, ctx->backward_ref_frame);
  }
  // With vertical downscaling the bottom field of a B frame is not decoded. Nothing refers to a B
  // picture, so no later picture depends on it.
  bool skip_field = ctx->down_scale_vert && pct == MPV_B && ctx->picture_structure == MPV_BOTTOM;
  Direct direct;
  if (pct == MPV_B && !skip_field && direct_setup(ctx, direct)) {
    const ReaderState start = save_reader(ctx);
    decode_slices(ctx, &direct);
    // The first pass can end with current_frame in the texture. Both the copy of the last rows and
    // a second pass need the B store as target again.
    set_current(ctx, ctx->b_frame);
    if (direct.complete(ctx)) {
      mpv_weave_rows(ctx, ctx->current_base, direct.end_row, ctx->luma_height);
      ctx->video_ctrl->frame_written = 1;
    } else {
      restore_reader(ctx, start);
      std::memcpy(ctx->b_frame[0], ctx->forward_ref_frame[0], size_t(ctx->store_bytes_luma));
      // One copy from the start of the first chroma plane covers both, as store_bytes_chroma
      // counts the two together.
      std::memcpy(ctx->b_frame[1], ctx->forward_ref_frame[1], size_t(ctx->store_bytes_chroma));
      decode_slices(ctx, nullptr);
      ctx->output_frame(ctx, ctx->current_base);
    }
    ctx->end_of_picture_hook();
    return 0;
  }
  if (!skip_field) decode_slices(ctx, nullptr);
  // The first field of a pair returns without output; the frame is shown once the second field has
  // arrived.
  if (ctx->picture_structure != MPV_FRAME && !ctx->second_field) {
    ctx->second_field = 1;
    return 0;
  }
  if (ctx->output_frame && ctx->video_ctrl->output_buffer)
    ctx->output_frame(ctx, pct == MPV_B ? ctx->current_base : ctx->forward_ref_frame);
  if (ctx->picture_structure != MPV_FRAME) ctx->second_field = 0;
  ctx->end_of_picture_hook();
  return 0;
}

void DCD_Flush_Picture(_MPEGVIDEO* ctx) {
  if (ctx->output_frame && ctx->video_ctrl && ctx->video_ctrl->output_buffer)
    ctx->output_frame(ctx, ctx->backward_ref_frame);
}

// ---- prediction of one macroblock ----------------------------------------------------------------

namespace {

struct Pred {
  _MPEGVIDEO* ctx;
  int64_t W, H;
  // Fills in one prediction block 16 luma samples wide. An average of 0 overwrites the destination
  // and 1 averages with what is already there, so the first pass over a macroblock needs 0.
  stPrediction make(uint8_t* const* src, int64_t src_field, int64_t dst_field, int64_t pitch, int64_t line_step,
                    int64_t height, int64_t x, int64_t y, int64_t mvx, int64_t mvy, int64_t average) const {
    stPrediction p{src, src_field, ctx->current_frame, dst_field, pitch, line_step, 16, height, x, y, mvx, mvy, average};
    // pitch and line_step are one or two rows of the stores; the destination's rows are its own.
    if (ctx->current_step[0] != W) {
      // The row factor carries over while the row length changes: with W 1920 and a texture stride
      // of 2048, a pitch of 3840 becomes 4096.
      const int64_t kp = pitch == W ? 1 : 2, kl = line_step == W ? 1 : 2;
      p.dst_pitch = kp * ctx->current_step[0];
      p.dst_line_step = kl * ctx->current_step[0];
      p.dst_cpitch = kp * ctx->current_step[1];
      p.dst_cline_step = kl * ctx->current_step[1];
    }
    return p;
  }
  void run(uint8_t* const* src, int64_t src_field, int64_t dst_field, int64_t pitch, int64_t line_step,
           int64_t height, int64_t x, int64_t y, int64_t mvx, int64_t mvy, int64_t average) {
    const stPrediction p = make(src, src_field, dst_field, pitch, line_step, height, x, y, mvx, mvy, average);
    ctx->form_prediction(&p, ctx->chroma_format);
  }
};

// Range checks (half samples). A failing vector is replaced by (0, 0).
inline bool in_h(int64_t bx, int64_t mvx, int64_t W) { return 2 * bx + mvx >= 0 && 2 * bx + mvx <= 2 * W - 32; }
// The limit is twice W - 16 or H - 16, the last position where a whole macroblock fits. With W 720
// and bx 704, 2 * 704 equals the limit of 1408, so a positive mvx fails.
inline bool check_F(int64_t bx, int64_t by, int64_t mvx, int64_t mvy, int64_t W, int64_t H) {
  return in_h(bx, mvx, W) && 2 * by + mvy >= 0 && 2 * by + mvy <= 2 * H - 32;
}
// For a field of a frame picture: the block starts at field row by / 2, which is by in half
// samples, and eight rows have to fit into a field of H / 2 rows.
inline bool check_H8(int64_t bx, int64_t by, int64_t mvx, int64_t mvy, int64_t W, int64_t H) {
  return in_h(bx, mvx, W) && by + mvy >= 0 && by + mvy <= H - 16;
}
// For a whole macroblock of a field picture, where by already counts field rows: sixteen rows in H
// / 2 give 2 * (H / 2 - 16) = H - 32.
inline bool check_V16(int64_t bx, int64_t by, int64_t mvx, int64_t mvy, int64_t W, int64_t H) {
  return in_h(bx, mvx, W) && 2 * by + mvy >= 0 && 2 * by + mvy <= H - 32;
}
inline bool check_V8u(int64_t bx, int64_t by, int64_t mvx, int64_t mvy, int64_t W, int64_t H) {
  return in_h(bx, mvx, W) && 2 * by + mvy >= 0 && 2 * by + mvy <= H - 16;
}
// The lower half of a 16x8 macroblock starts eight rows down, which adds 16 half samples.
inline bool check_V8l(int64_t bx, int64_t by, int64_t mvx, int64_t mvy, int64_t W, int64_t H) {
  return in_h(bx, mvx, W) && 2 * by + 16 + mvy >= 0 && 2 * by + 16 + mvy <= H - 16;
}

}  // namespace

// Predicts one macroblock into current_frame. The pairs that can be done in one pass are handled
// first; otherwise the forward passes write and the backward passes average onto them.
void DCD_form_predictions(int64_t bx, int64_t by, int64_t macroblock_type, int64_t motion_type,
                          int64_t PMV[2][2][2], int64_t mvfs[2][2], const int64_t dmvector[2], int64_t weight_type,
                          _MPEGVIDEO* ctx) {
  const int64_t W = ctx->luma_width, H = ctx->luma_height;
  Pred pr{ctx, W, H};
  // Splits the weight into one value per field: 0 writes the prediction, 1 averages it with the
  // destination, and 2 leaves the field out. Type 5 gives top 2 and bottom 1.
  int64_t top = weight_type % 3, bot = weight_type / 3;
  const bool frame = ctx->picture_structure == MPV_FRAME;
  const int pct = int(ctx->picture_coding_type);
  const int64_t parity = ctx->picture_structure == MPV_BOTTOM ? 1 : 0;
  auto R = [&](int64_t s) -> uint8_t* const* {
    // The second field of a P frame may refer to the first field of the same frame. That one lies
    // in the store being decoded, which is backward_ref_frame since the rotation.
    if (pct == MPV_P && ctx->second_field && s != parity) return ctx->backward_ref_frame;
    return ctx->forward_ref_frame;
  };
  // Checks PMV entry v with the vertical component as the operation uses it; zeroes it on failure.
  auto checked = [&](int64_t* v, int64_t vy, bool ok, int64_t& ox, int64_t& oy) {
    if (ok) {
      ox = v[0];
      oy = vy;
    } else {
      // The zero goes into PMV itself, so it also becomes the predictor of the following vectors.
      v[0] = v[1] = 0;
      ox = oy = 0;
    }
  };
  // Both directions without weights in one pass that writes the destination once: the vectors
  // fv and bv checked by `check` with their vertical components >> shift, as the passes below
  // check them, then `height` rows at (bx, y) predicted from fsrc's field fsf and the backward
  // reference's field bsf into the destination's field df, in rows `pitch` apart.
  const bool both = weight_type == 0 && (macroblock_type & MB_FORWARD) && (macroblock_type & MB_BACKWARD) &&
                    ctx->form_bi_prediction;
  auto bi = [&](int64_t* fv, int64_t* bv, int shift, auto check, uint8_t* const* fsrc, int64_t fsf, int64_t bsf,
                int64_t df, int64_t pitch, int64_t height, int64_t y) {
    int64_t fx, fy, bwx, bwy;
    checked(fv, fv[1] >> shift, check(bx, by, fv[0], fv[1] >> shift, W, H), fx, fy);
    checked(bv, bv[1] >> shift, check(bx, by, bv[0], bv[1] >> shift, W, H), bwx, bwy);
    const stPrediction f = pr.make(fsrc, fsf, df, pitch, pitch, height, bx, y, fx, fy, 0);
    const stPrediction b = pr.make(ctx->backward_ref_frame, bsf, df, pitch, pitch, height, bx, y, bwx, bwy, 1);
    ctx->form_bi_prediction(&f, &b, ctx->chroma_format);
  };
  // Frame prediction of a frame picture (most of a B picture's bi-directional macroblocks).
  if (both && frame && motion_type == MC_FRAME) {
    bi(PMV[0][0], PMV[0][1], 0, check_F, ctx->forward_ref_frame, 0, 0, 0, W, 16, by);
    return;
  }
  // Field prediction of a frame picture: each field of the macroblock in one pass.
  if (both && frame && motion_type == MC_FIELD) {
    for (int fl = 0; fl < 2; ++fl)
      bi(PMV[fl][0], PMV[fl][1], 1, check_H8, ctx->forward_ref_frame, mvfs[fl][0], mvfs[fl][1], fl, 2 * W, 8, by >> 1);
    return;
  }
  // Field prediction of a field picture (most of a B field's bi-directional macroblocks).
  if (both && !frame && motion_type == MC_FIELD) {
    bi(PMV[0][0], PMV[0][1], 0, check_V16, R(mvfs[0][0]), mvfs[0][0], mvfs[0][1], 0, 2 * W, 16, by);
    return;
  }
  // A P macroblock is predicted forward even without the flag, using the zero vector that
  // decode_slices has set.
  if ((macroblock_type & MB_FORWARD) || pct == MPV_P) {
    uint8_t* const* fwd = ctx->forward_ref_frame;
    int64_t mx, my;
    if (frame) {
      if (motion_type == MC_FRAME) {
        int64_t* v = PMV[0][0];
        checked(v, v[1], check_F(bx, by, v[0], v[1], W, H), mx, my);
        if (top == 0 && bot == 0) {
          pr.run(fwd, 0, 0, W, W, 16, bx, by, mx, my, 0);
        } else {
          // With different weights the macroblock is predicted in two passes of eight rows.
          // Interpolation still uses neighbouring frame rows (pitch W), but the output takes every
          // second one (step 2 * W).
          if (top < 2) pr.run(fwd, 0, 0, W, 2 * W, 8, bx, by, mx, my, top);
          if (bot < 2) pr.run(fwd, 1, 1, W, 2 * W, 8, bx, by, mx, my, bot);
        }
      } else if (motion_type == MC_FIELD) {
        if (top < 2) {
          int64_t* v = PMV[0][0];
          // The stored vertical component is in frame rows, so it is halved for the field, just as
          // by >> 1 turns the position into a field row.
          checked(v, v[1] >> 1, check_H8(bx, by, v[0], v[1] >> 1, W, H), mx, my);
          pr.run(fwd, mvfs[0][0], 0, 2 * W, 2 * W, 8, bx, by >> 1, mx, my, top);
        }
        if (bot < 2) {
          int64_t* v = PMV[1][0];
          checked(v, v[1] >> 1, check_H8(bx, by, v[0], v[1] >> 1, W, H), mx, my);
          pr.run(fwd, mvfs[1][0], 1, 2 * W, 2 * W, 8, bx, by >> 1, mx, my, bot);
        }
      } else if (motion_type == MC_DMV) {
        int64_t dmv[2][2];
        DCD_Dual_Prime_Arithmetic(ctx, dmv, dmvector, PMV[0][0][0], PMV[0][0][1] >> 1);
        int64_t* v = PMV[0][0];
        // Predicts from the opposite field. A vector out of range becomes zero for this pass
        // alone; the derived vectors are not predictors, so PMV is not touched.
        auto op_dp = [&](int k, int64_t sf, int64_t df, int64_t avgv) {
          bool ok = check_H8(bx, by, dmv[k][0], dmv[k][1], W, H);
          pr.run(fwd, sf, df, 2 * W, 2 * W, 8, bx, by >> 1, ok ? dmv[k][0] : 0, ok ? dmv[k][1] : 0, avgv);
        };
        if (top < 2) {
          checked(v, v[1] >> 1, check_H8(bx, by, v[0], v[1] >> 1, W, H), mx, my);
          // The same-parity field has to be written first, with average 0, because op_dp then
          // averages the opposite one onto it.
          pr.run(fwd, 0, 0, 2 * W, 2 * W, 8, bx, by >> 1, mx, my, 0);
          op_dp(0, 1, 0, 1);
        }
        if (bot < 2) {
          checked(v, v[1] >> 1, check_H8(bx, by, v[0], v[1] >> 1, W, H), mx, my);
          pr.run(fwd, 1, 1, 2 * W, 2 * W, 8, bx, by >> 1, mx, my, 0);
          op_dp(1, 0, 1, 1);
        }
      }
    } else {
      if (motion_type == MC_FIELD) {
        if (top < 2) {
          int64_t* v = PMV[0][0];
          checked(v, v[1], check_V16(bx, by, v[0], v[1], W, H), mx, my);
          pr.run(R(mvfs[0][0]), mvfs[0][0], 0, 2 * W, 2 * W, 16, bx, by, mx, my, top);
        }
      } else if (motion_type == MC_16X8) {
        if (top < 2) {
          int64_t* v = PMV[0][0];
          checked(v, v[1], check_V8u(bx, by, v[0], v[1], W, H), mx, my);
          pr.run(R(mvfs[0][0]), mvfs[0][0], 0, 2 * W, 2 * W, 8, bx, by, mx, my, top);
          v = PMV[1][0];
          checked(v, v[1], check_V8l(bx, by, v[0], v[1], W, H), mx, my);
          pr.run(R(mvfs[1][0]), mvfs[1][0], 0, 2 * W, 2 * W, 8, bx, by + 8, mx, my, top);
        }
      } else if (motion_type == MC_DMV) {
        int64_t dmv[2][2];
        DCD_Dual_Prime_Arithmetic(ctx, dmv, dmvector, PMV[0][0][0], PMV[0][0][1]);
        int64_t* v = PMV[0][0];
        checked(v, v[1], check_V16(bx, by, v[0], v[1], W, H), mx, my);
        pr.run(ctx->forward_ref_frame, parity, 0, 2 * W, 2 * W, 16, bx, by, mx, my, 0);
        bool ok = check_V16(bx, by, dmv[0][0], dmv[0][1], W, H);
        // For the second field the opposite parity is the field decoded just before it, found in
        // backward_ref_frame; for the first field it belongs to the past reference.
        pr.run(ctx->second_field ? ctx->backward_ref_frame : ctx->forward_ref_frame, !parity, 0, 2 * W, 2 * W, 16,
               bx, by, ok ? dmv[0][0] : 0, ok ? dmv[0][1] : 0, 1);
      }
    }
    // The destination now holds the forward prediction, so a backward pass has to average with it.
    // Without a forward pass the values stay as they were, and with weight type 0 the backward
    // prediction is written plainly.
    top = bot = 1;
  }
  if (macroblock_type & MB_BACKWARD) {
    uint8_t* const* bwd = ctx->backward_ref_frame;
    int64_t mx, my;
    if (frame) {
      if (motion_type == MC_FRAME) {
        int64_t* v = PMV[0][1];
        checked(v, v[1], check_F(bx, by, v[0], v[1], W, H), mx, my);
        // Equal values for both fields allow one pass of 16 rows. This includes 1 and 1, the state
        // after a forward pass.
        if (top == bot && top < 2) {
          pr.run(bwd, 0, 0, W, W, 16, bx, by, mx, my, top);
        } else {
          if (top < 2) pr.run(bwd, 0, 0, W, 2 * W, 8, bx, by, mx, my, top);
          if (bot < 2) pr.run(bwd, 1, 1, W, 2 * W, 8, bx, by, mx, my, bot);
        }
      } else if (motion_type == MC_FIELD) {
        if (top < 2) {
          int64_t* v = PMV[0][1];
          checked(v, v[1] >> 1, check_H8(bx, by, v[0], v[1] >> 1, W, H), mx, my);
          pr.run(bwd, mvfs[0][1], 0, 2 * W, 2 * W, 8, bx, by >> 1, mx, my, top);
        }
        if (bot < 2) {
          int64_t* v = PMV[1][1];
          checked(v, v[1] >> 1, check_H8(bx, by, v[0], v[1] >> 1, W, H), mx, my);
          pr.run(bwd, mvfs[1][1], 1, 2 * W, 2 * W, 8, bx, by >> 1, mx, my, bot);
        }
      }
    } else {
      if (motion_type == MC_FIELD) {
        int64_t* v = PMV[0][1];
        checked(v, v[1], check_V16(bx, by, v[0], v[1], W, H), mx, my);
        pr.run(bwd, mvfs[0][1], 0, 2 * W, 2 * W, 16, bx, by, mx, my, top);
      } else if (motion_type == MC_16X8) {
        int64_t* v = PMV[0][1];
        checked(v, v[1], check_V8u(bx, by, v[0], v[1], W, H), mx, my);
        pr.run(bwd, mvfs[0][1], 0, 2 * W, 2 * W, 8, bx, by, mx, my, top);
        // The lower half uses the second vector and its own field select, and it starts at by + 8.
        v = PMV[1][1];
        checked(v, v[1], check_V8l(bx, by, v[0], v[1], W, H), mx, my);
        pr.run(bwd, mvfs[1][1], 0, 2 * W, 2 * W, 8, bx, by + 8, mx, my, top);
      }
    }
  }
}
