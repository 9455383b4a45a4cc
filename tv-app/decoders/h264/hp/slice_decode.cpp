/*
 * Carries a picture through the worker's steps around the macroblock loops. DecodePictureSlices
 * binds the DecodeParam to the picture, then for each slice that has a NAL unit reads the header
 * into the shared SliceWork, keeps what later steps need in that slice's SliceWeights and passes
 * the bitstream, now standing at the slice data, to the CABAC or CAVLC loop. MakePictureMotion
 * runs after that and finds a macroblock's slice through its sliceId; it uses the kept records
 * because SliceWork then describes just the last slice read. MakePictureStrengths needs that final
 * motion, and the expand functions need rows whose samples are final.
 */
#include "tv-app/decoders/h264/hp/slice_decode.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "tv-app/decoders/h264/hp/deblocking.h"
#include "tv-app/decoders/h264/hp/direct_prediction.h"
#include "tv-app/decoders/h264/hp/inter_prediction.h"
#include "tv-app/decoders/h264/hp/macroblock.h"
#include "tv-app/decoders/h264/hp/motion_vectors.h"
#include "tv-app/decoders/h264/hp/param_types.h"
#include "tv-app/decoders/h264/hp/quant.h"

namespace {

// Does not return, so code after a check may rely on the checked range.
[[noreturn]] void refuse() { ErrorExit(-3); }

// Takes the value in 64 bits, so a difference of two 32-bit POCs is clipped before it is narrowed
// and cannot overflow.
int32_t clip3(int32_t lo, int32_t hi, int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi)); }

// Steps over the list modification commands to keep the bit position right; the reordered lists
// already arrive in Slice::refList. The commands must be consumed exactly as read_modification()
// consumes them, or every later header field is read from the wrong bit.
void dummyRefPicListModification(Bitstream* s, int list, bool multiview, int32_t numActive) {
  if (!u_1(s)) return;
  for (int32_t i = 0;; ++i) {
    // Allows numActive commands plus the terminating 3, the same limit as on the parsing side.
    // With numActive 1, i may be 0 and 1, and a third round is refused, so a damaged stream cannot
    // keep the loop running.
    if (i > numActive) refuse();
    const uint32_t idc = ue_v(s);
    if (idc == 3) return;
    // Commands 4 and 5 carry an operand in multiview slices only; other values are passed over
    // without reading one.
    if (idc == 0 || idc == 1 || idc == 2 || (multiview && (idc == 4 || idc == 5))) ue_v(s);
  }
  (void)list;
}

// Steps over the reference marking syntax, whose effect belongs to the parsing side. An IDR
// picture has two flags here and no command list.
void dummyRefPicMarking(Bitstream* s, bool idr) {
  if (idr) {
    u_1(s);
    u_1(s);
    return;
  }
  if (!u_1(s)) return;
  for (int n = 0;; ++n) {
    // Bounds the loop when a damaged stream never delivers the terminating 0.
    if (n > 256) refuse();
    const uint32_t op = ue_v(s);
    if (op == 0) return;
    if (op == 1 || op == 3) ue_v(s);
    if (op == 2) ue_v(s);
    // Command 3 has two operands: the picture number difference was read above and the long-term
    // index is read here. Command 5 has none.
    if (op == 3 || op == 6) ue_v(s);
    if (op == 4) ue_v(s);
  }
}

// Fills both lists with the neutral weight, 1 << denominator, and offset 0. With a luma
// denominator of 5 the weight is 32, which the later shift by 5 turns back into a factor of 1. The
// denominators must therefore be set before the call.
void default_weights(SliceWork* w) {
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < MAX_WP_REFS; ++i) {
      w->wpWeight[l][i][0] = 1 << w->luma_log2_weight_denom;
      w->wpWeight[l][i][1] = w->wpWeight[l][i][2] = 1 << w->chroma_log2_weight_denom;
      w->wpOffset[l][i][0] = w->wpOffset[l][i][1] = w->wpOffset[l][i][2] = 0;
    }
}

// Reads the explicit weights. Entries whose flag is 0 keep the neutral values that
// default_weights() writes once both denominators are known. numRefIdxActive must already hold the
// final counts, as it decides how many flags are read.
void pred_weight_table(SliceWork* w, Bitstream* s, bool chroma, int lists) {
  w->luma_log2_weight_denom = ue_v(s);
  // The denominator is used as a shift count, here and for the rounding terms, so it is limited to
  // 0..7 before its first use.
  if (w->luma_log2_weight_denom > 7) refuse();
  w->chroma_log2_weight_denom = 0;
  if (chroma) {
    w->chroma_log2_weight_denom = ue_v(s);
    if (w->chroma_log2_weight_denom > 7) refuse();
  }
  default_weights(w);
  for (int l = 0; l < lists; ++l) {
    for (int32_t i = 0; i < w->numRefIdxActive[l]; ++i) {
      if (u_1(s)) {
        // The weight comes first in the stream; the two declarators are initialised in order, so
        // the reads must not be swapped.
        const int32_t weight = se_v(s), offset = se_v(s);
        if (weight < -128 || weight > 127 || offset < -128 || offset > 127) refuse();
        w->wpWeight[l][i][0] = weight;
        w->wpOffset[l][i][0] = offset;
      }
      if (chroma && u_1(s)) {
        // One flag covers both chroma planes: j 1 is Cb and j 2 is Cr, each with its own weight
        // and offset.
        for (int j = 1; j <= 2; ++j) {
          const int32_t weight = se_v(s), offset = se_v(s);
          if (weight < -128 || weight > 127 || offset < -128 || offset > 127) refuse();
          w->wpWeight[l][i][j] = weight;
          w->wpOffset[l][i][j] = offset;
        }
      }
    }
  }
}

// An absent reference counts as POC 0, so the weight tables can be filled without a gap.
int32_t poc_of(const StorablePicture* p) { return p ? p->poc : 0; }

}  // namespace

// Weights two references by their POC distance to the current picture; the pair adds up to 64. For
// POC 2 between 0 and 8, tb is 2, td is 8, tx is 2048 and scale is 64, so w1 is 16 and w0 is 48:
// the nearer reference counts more. Equal POCs or a long-term reference leave 32 and 32, and the
// td test also keeps the division below from dividing by zero.
void implicit_weights(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm, int32_t* w0, int32_t* w1) {
  const int32_t tb = clip3(-128, 127, int64_t{currPoc} - poc0);
  const int32_t td = clip3(-128, 127, int64_t{poc1} - poc0);
  *w0 = *w1 = 32;
  if (td == 0 || longTerm) return;
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  const int32_t scale = clip3(-1024, 1023, (int64_t{tb} * tx + 32) >> 6);
  // A weight outside -64..128 falls back to the even split. This happens when the current picture
  // lies far outside the interval between its references.
  if ((scale >> 2) < -64 || (scale >> 2) > 128) return;
  *w1 = scale >> 2;
  *w0 = 64 - *w1;
}

// Must run before the first slice header, because DecodeSliceHeader() takes the parameter sets,
// picture size and flags from here. The sets are the copies held by the picture buffer, so a set
// that arrives later in the stream does not change this picture.
void InitDecPicture(StorablePicture* p, DecodeParam* d) {
  const PictureBuffer* b = p->pictureBuffer;
  d->picture = p;
  d->sps = static_cast<const SeqParameterSet*>(b->spsCopy);
  d->pps = static_cast<const PicParameterSet*>(b->ppsCopy);
  d->structure = p->structure;
  d->mbAffFrameFlag = p->mbAffFrameFlag;
  d->widthInMbs = static_cast<int32_t>(d->sps->pic_width_in_mbs_minus1) + 1;
  // Map units are two macroblock rows high when the sequence may contain fields. 34 map units with
  // frame_mbs_only_flag 0 give 68 rows for a frame and 34 for a single field.
  const int32_t frameHeight =
      (static_cast<int32_t>(d->sps->pic_height_in_map_units_minus1) + 1) * (2 - int32_t(d->sps->frame_mbs_only_flag));
  d->heightInMbs = p->structure == STRUCTURE_FRAME ? frameHeight : frameHeight / 2;
  d->picSizeInMbs = d->widthInMbs * d->heightInMbs;
  d->field_pic_flag = b->field_pic_flag;
  d->bottom_field_flag = b->bottom_field_flag;
  d->thisPoc = b->thisPoc;
  d->idrFlag = b->idrFlag;
  d->nalRefIdc = b->nalRefIdc;
  d->mb_adaptive_frame_field_flag = b->mb_adaptive_frame_field_flag;
  d->chroma_qp_index_offset = d->pps->chroma_qp_index_offset;
  d->second_chroma_qp_index_offset = d->pps->second_chroma_qp_index_offset;
  d->constrained_intra_pred_flag = static_cast<int32_t>(d->pps->constrained_intra_pred_flag);
  d->direct_8x8_inference_flag = static_cast<int32_t>(d->sps->direct_8x8_inference_flag);
  d->mvcSlice = b->mvcSlice;
  d->nextMb = 0;
  const size_t mbs = static_cast<size_t>(d->picSizeInMbs);
  // Motion vectors are left alone for coding type 0. The reference indices below are reset for all
  // types, and -1 in them marks a block without a reference.
  if (p->codingType != 0) {
    if (p->mvL0) memset(p->mvL0, 0, mbs * 16 * 2 * sizeof(int16_t));
    if (p->mvL1) memset(p->mvL1, 0, mbs * 16 * 2 * sizeof(int16_t));
  }
  if (p->refIdxL0) memset(p->refIdxL0, -1, mbs * 4);
  if (p->refIdxL1) memset(p->refIdxL1, -1, mbs * 4);
  // No reference pointer may survive from the picture's last use: its pictures may be gone.
  if (p->refPicIdL0) memset(p->refPicIdL0, 0, mbs * 4 * sizeof(uint64_t));
  if (p->refPicIdL1) memset(p->refPicIdL1, 0, mbs * 4 * sizeof(uint64_t));
  // The coefficient counts are cleared for CAVLC pictures only, where the counts of neighbouring
  // blocks select the code tables; CABAC does not use them that way.
  if (!d->pps->entropy_coding_mode_flag) {
    memset(d->nzCountLuma, 0, mbs * 16);
    memset(d->nzCountChroma, 0, mbs * 8);
  }
}

// Reads the header a second time on the worker, from the first field on. The order and conditions
// of the reads have to match FirstPartOfSliceHeader() and RestOfSliceHeader(), because each field
// starts where the one before ended and the macroblock loop starts where this function stops.
// Fields the parsing side has already used are read and dropped.
void DecodeSliceHeader(StorablePicture* p, DecodeParam* d, const Slice* slice, Bitstream* s) {
  SliceWork* w = d->work;
  const SeqParameterSet* sps = d->sps;
  const PicParameterSet* pps = d->pps;
  // Limits the value before the cast, so that a huge code does not turn into a negative address.
  w->first_mb_in_slice = static_cast<int32_t>(std::min<uint32_t>(ue_v(s), INT32_MAX));
  const uint32_t type = ue_v(s);
  if (type % 5 > 2 || type > 9) refuse();
  w->slice_type = static_cast<int32_t>(type % 5);
  ue_v(s);  // pic_parameter_set_id
  u_v(static_cast<int>(sps->log2_max_frame_num_minus4 + 4), s);
  uint32_t field = 0;
  if (!sps->frame_mbs_only_flag) {
    field = u_1(s);
    if (field) u_1(s);
  }
  if (d->idrFlag) ue_v(s);
  // The bottom field's own POC delta is present in frames only, since a single field has no second
  // field to describe.
  const bool bottomPresent = pps->bottom_field_pic_order_in_frame_present_flag && !field;
  if (sps->pic_order_cnt_type == 0) {
    u_v(static_cast<int>(sps->log2_max_pic_order_cnt_lsb_minus4 + 4), s);
    if (bottomPresent) se_v(s);
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    se_v(s);
    if (bottomPresent) se_v(s);
  }
  // The bit exists in B slices only; reading it for another type would shift all that follows.
  w->direct_spatial_mv_pred_flag = w->slice_type == SLICE_B ? u_1(s) : 0;
  w->numRefIdxActive[0] = static_cast<int32_t>(pps->num_ref_idx_l0_default_active_minus1) + 1;
  // List 1 gets a count of 0 outside B slices, which keeps loops over both lists from touching it.
  w->numRefIdxActive[1] = w->slice_type == SLICE_B ? static_cast<int32_t>(pps->num_ref_idx_l1_default_active_minus1) + 1 : 0;
  if (w->slice_type != SLICE_I && u_1(s)) {
    const uint32_t l0 = ue_v(s);
    if (l0 >= 32) refuse();
    w->numRefIdxActive[0] = static_cast<int32_t>(l0) + 1;
    if (w->slice_type == SLICE_B) {
      const uint32_t l1 = ue_v(s);
      if (l1 >= 32) refuse();
      w->numRefIdxActive[1] = static_cast<int32_t>(l1) + 1;
    }
  }
  // Comes after the override above, since the final reference counts limit the number of commands.
  if (w->slice_type != SLICE_I) {
    dummyRefPicListModification(s, 0, d->mvcSlice != 0, w->numRefIdxActive[0]);
    if (w->slice_type == SLICE_B) dummyRefPicListModification(s, 1, d->mvcSlice != 0, w->numRefIdxActive[1]);
  }
  // Weighted prediction.
  const bool chroma = sps->chroma_format_idc != 0;
  w->applyWeights = w->slice_type == SLICE_P ? pps->weighted_pred_flag
                                              : (w->slice_type == SLICE_B ? pps->weighted_bipred_idc != 0 : 0);
  w->wpImplicit = w->slice_type == SLICE_B && pps->weighted_bipred_idc == 2;
  w->luma_log2_weight_denom = w->chroma_log2_weight_denom = 0;
  // Implicit mode has no table in the stream. A denominator of 5 fits weights that add up to 64:
  // two references at 32 each give the plain average.
  if (w->wpImplicit) {
    w->luma_log2_weight_denom = w->chroma_log2_weight_denom = 5;
    default_weights(w);
  } else if ((w->slice_type == SLICE_P && pps->weighted_pred_flag) ||
             (w->slice_type == SLICE_B && pps->weighted_bipred_idc == 1)) {
    pred_weight_table(w, s, chroma, w->slice_type == SLICE_B ? 2 : 1);
  } else {
    default_weights(w);
  }
  // Half of the divisor, added before the shift so that the result is rounded: denominator 5 gives
  // 16. With denominator 0 nothing is shifted and a shift by -1 has to be avoided.
  w->wpRoundLuma = w->luma_log2_weight_denom ? 1 << (w->luma_log2_weight_denom - 1) : 0;
  w->wpRoundChroma = w->chroma_log2_weight_denom ? 1 << (w->chroma_log2_weight_denom - 1) : 0;
  // Bi-prediction looks up its weights by the pair of reference indices. Implicit weights truly
  // depend on the pair; explicit ones are spread out from the single-list tables so that both
  // modes share one layout.
  if (w->slice_type == SLICE_B && w->applyWeights) {
    const int32_t n0 = std::min(w->numRefIdxActive[0], int32_t{MAX_WP_REFS});
    const int32_t n1 = std::min(w->numRefIdxActive[1], int32_t{MAX_WP_REFS});
    for (int32_t i = 0; i < n0; ++i)
      for (int32_t j = 0; j < n1; ++j) {
        if (w->wpImplicit) {
          const StorablePicture* r0 = slice->refList[0][i];
          const StorablePicture* r1 = slice->refList[1][j];
          int32_t w0 = 32, w1 = 32;
          implicit_weights(p->poc, poc_of(r0), poc_of(r1),
                           slice->listIsLongTerm[0][i] || slice->listIsLongTerm[1][j], &w0, &w1);
          for (int c = 0; c < 3; ++c) {
            w->wbpWeight[0][i][j][c] = w0;
            w->wbpWeight[1][i][j][c] = w1;
          }
        } else {
          for (int c = 0; c < 3; ++c) {
            // The list-0 weight depends on i alone and the list-1 weight on j alone.
            w->wbpWeight[0][i][j][c] = w->wpWeight[0][i][c];
            w->wbpWeight[1][i][j][c] = w->wpWeight[1][j][c];
          }
        }
      }
    // Field macroblocks of an MBAFF frame predict from single fields, so their implicit weights
    // use field POCs and the field lists: 2 and 3 for top-field macroblocks, 4 and 5 for
    // bottom-field ones.
    if (w->wpImplicit && d->mbAffFrameFlag) {
      for (int parity = 0; parity < 2; ++parity) {
        const int l0 = 2 + 2 * parity, l1 = l0 + 1;
        const int32_t cur = parity == 0 ? p->topPoc : p->bottomPoc;
        const int32_t m0 = std::min(slice->listSize[l0], int32_t{MAX_WP_FIELD_REFS});
        const int32_t m1 = std::min(slice->listSize[l1], int32_t{MAX_WP_FIELD_REFS});
        for (int32_t i = 0; i < m0; ++i)
          for (int32_t j = 0; j < m1; ++j) {
            // The list size may exceed the array bound used here; an index past MAX_REF_LIST is
            // treated as an absent reference instead of being read.
            const StorablePicture* r0 = i < MAX_REF_LIST ? slice->refList[l0][i] : nullptr;
            const StorablePicture* r1 = j < MAX_REF_LIST ? slice->refList[l1][j] : nullptr;
            int32_t w0 = 32, w1 = 32;
            const bool longTerm = (i < MAX_REF_LIST && slice->listIsLongTerm[l0][i]) ||
                                  (j < MAX_REF_LIST && slice->listIsLongTerm[l1][j]);
            implicit_weights(cur, poc_of(r0), poc_of(r1), longTerm, &w0, &w1);
            w->wbpFieldWeight[parity][0][i][j] = w0;
            w->wbpFieldWeight[parity][1][i][j] = w1;
          }
      }
    }
  }
  // Present only when the NAL unit is used for reference, the same condition as on the parsing
  // side.
  if (d->nalRefIdc) dummyRefPicMarking(s, d->idrFlag != 0);
  w->cabac_init_idc = 0;
  if (pps->entropy_coding_mode_flag && w->slice_type != SLICE_I) {
    w->cabac_init_idc = ue_v(s);
    if (w->cabac_init_idc > 2) refuse();
  }
  w->slice_qp_delta = se_v(s);
  w->qp = 26 + pps->pic_init_qp_minus26 + w->slice_qp_delta;
  w->disable_deblocking_filter_idc = 0;
  w->FilterOffsetA = w->FilterOffsetB = 0;
  if (pps->deblocking_filter_control_present_flag) {
    w->disable_deblocking_filter_idc = ue_v(s);
    if (w->disable_deblocking_filter_idc > 2) refuse();
    // The value 1 turns the filter off, and then no offsets follow in the stream.
    if (w->disable_deblocking_filter_idc != 1) {
      const int32_t a = se_v(s), b = se_v(s);
      if (a < -6 || a > 6 || b < -6 || b > 6) refuse();
      // The stream holds half of each offset: a coded 3 becomes 6, and the range is -12..12.
      w->FilterOffsetA = 2 * a;
      w->FilterOffsetB = 2 * b;
    }
  }
  // In an MBAFF frame the header counts macroblock pairs, so pair 5 starts at address 10.
  w->startMbNr = w->first_mb_in_slice * (1 + d->mbAffFrameFlag);
  if (w->startMbNr >= d->picSizeInMbs || w->first_mb_in_slice >= d->picSizeInMbs) refuse();
}

namespace {

// Copies the single-list weights of slice i out of the work record, which the next slice reuses.
void keep_weights(DecodeParam* d, int32_t i, const Slice& slice) {
  // Grows to at least twice the old capacity, so many slices cost few reallocations. Growing may
  // move the table, so a pointer into it must not be held across this call. The old table stays in
  // place until the new one is known to exist.
  if (i >= d->sliceWeightsCapacity) {
    const int32_t capacity = std::max(i + 1, 2 * d->sliceWeightsCapacity);
    auto* grown = static_cast<SliceWeights*>(realloc(d->sliceWeights, sizeof(SliceWeights) * size_t(capacity)));
    if (!grown) ErrorExit(-1);
    d->sliceWeights = grown;
    d->sliceWeightsCapacity = capacity;
  }
  const SliceWork* w = d->work;
  SliceWeights& k = d->sliceWeights[i];
  // Covers explicit weights only; implicit ones are reported through biMode 2 below.
  k.apply = w->applyWeights && !w->wpImplicit;
  k.lumaDenom = w->luma_log2_weight_denom;
  k.chromaDenom = w->chroma_log2_weight_denom;
  static_assert(int(kWeightRefs) == int(MAX_WP_REFS), "weight tables of the same size");
  memcpy(k.weight, w->wpWeight, sizeof k.weight);
  memcpy(k.offset, w->wpOffset, sizeof k.offset);
  k.directSpatial = w->slice_type == SLICE_B && w->direct_spatial_mv_pred_flag;
  k.directTemporal = w->slice_type == SLICE_B && !w->direct_spatial_mv_pred_flag;
  // 0 means no weighting of bi-predicted blocks, 1 explicit and 2 implicit weights.
  k.biMode = w->slice_type != SLICE_B || !w->applyWeights ? 0 : w->wpImplicit ? 2 : 1;
  if (k.biMode == 2) {
    const int32_t n0 = std::min(w->numRefIdxActive[0], int32_t{kWeightRefs});
    const int32_t n1 = std::min(w->numRefIdxActive[1], int32_t{kWeightRefs});
    // Keeping w0 is enough, because implicit_weights() always yields a pair that adds up to 64.
    // Index pairs beyond the active counts get the even 32, so the whole table is defined although
    // the work record may still hold values of an earlier slice there.
    for (int32_t a = 0; a < kWeightRefs; ++a)
      for (int32_t b = 0; b < kWeightRefs; ++b)
        k.implicitW0[a][b] = static_cast<int16_t>(a < n0 && b < n1 ? w->wbpWeight[0][a][b][0] : 32);
    static_assert(int(MAX_WP_FIELD_REFS) == 2 * int(kWeightRefs), "field weight tables of the same size");
    for (int parity = 0; parity < 2; ++parity) {
      const int32_t f0 = std::min(slice.listSize[2 + 2 * parity], int32_t{MAX_WP_FIELD_REFS});
      const int32_t f1 = std::min(slice.listSize[3 + 2 * parity], int32_t{MAX_WP_FIELD_REFS});
      // Outside MBAFF frames wbpFieldWeight is not filled for this slice, so all entries become
      // 32.
      for (int32_t a = 0; a < 2 * kWeightRefs; ++a)
        for (int32_t b = 0; b < 2 * kWeightRefs; ++b)
          k.implicitFieldW0[parity][a][b] = static_cast<int16_t>(
              d->mbAffFrameFlag && a < f0 && b < f1 ? w->wbpFieldWeight[parity][0][a][b] : 32);
    }
  }
  k.numRefIdxActive0 = w->numRefIdxActive[0];
  // Each entry keeps 9999 unless a factor is computed for it, which needs temporal direct mode, a
  // picture in the list-0 slot and a first picture in list 1.
  for (int32_t j = 0; j < kWeightRefs; ++j) k.distScaleFactor[j] = 9999;
  if (k.directTemporal && slice.listSize[1] > 0 && slice.refList[1][0]) {
    const int32_t n = std::min(slice.listSize[0], int32_t{kWeightRefs});
    for (int32_t j = 0; j < n; ++j)
      if (slice.refList[0][j])
        k.distScaleFactor[j] = DirectDistScaleFactor(d->picture->poc, slice.refList[0][j]->poc, slice.refList[1][0]->poc);
  }
  for (int parity = 0; parity < 2; ++parity)
    for (int32_t j = 0; j < 2 * kWeightRefs; ++j) k.distScaleFactorField[parity][j] = 9999;
  // The same factors for field macroblocks, from the POC of the field with the macroblock's parity
  // and the field lists of that parity.
  if (k.directTemporal && d->mbAffFrameFlag)
    for (int parity = 0; parity < 2; ++parity) {
      const int l0 = 2 + 2 * parity, l1 = l0 + 1;
      if (slice.listSize[l1] <= 0 || !slice.refList[l1][0]) continue;
      const int32_t cur = parity ? d->picture->bottomPoc : d->picture->topPoc;
      const int32_t n = std::min(slice.listSize[l0], int32_t{2 * kWeightRefs});
      for (int32_t j = 0; j < n && j < MAX_REF_LIST; ++j)
        if (slice.refList[l0][j])
          k.distScaleFactorField[parity][j] = DirectDistScaleFactor(cur, slice.refList[l0][j]->poc, slice.refList[l1][0]->poc);
    }
}

}  // namespace

// Decodes the slices in stored order with one SliceWork, allocated on first use and kept in the
// DecodeParam for later pictures. The first slice header error ends the task through the error
// exit.
void DecodePictureSlices(H264HPDecHandler*, DecoderContext*, StorablePicture* p, DecodeParam* d) {
  if (!d->work) {
    d->work = static_cast<SliceWork*>(calloc(1, sizeof(SliceWork)));
    if (!d->work) ErrorExit(-1);
  }
  InitDecPicture(p, d);
  InitMacroblocks(d);
  int32_t parsed = -1;  // the last slice whose macroblocks were read
  const PictureBuffer* b = p->pictureBuffer;
  for (int32_t i = 0; i < b->sliceCount; ++i) {
    const Slice& slice = b->slices[i];
    // A slot without a NAL unit is skipped; its index stays reserved, because macroblocks refer to
    // their slice by this index.
    if (!slice.nalu) continue;
    Bitstream s;
    InitBitstream(&s, slice.nalu->data, static_cast<int32_t>(slice.nalu->len), &d->errorCode);
    DecodeSliceHeader(p, d, &slice, &s);
    // Has to happen before the next header overwrites the work record.
    keep_weights(d, i, slice);
    AssignQuantParam(d->pps, d->sps, d->levelScale);
    if (d->pps->entropy_coding_mode_flag)
      DecodeSliceMacroblocksCABAC(d, &slice, i, &s);
    else
      DecodeSliceMacroblocksCAVLC(d, &slice, i, &s);
    parsed = i;
  }
  // Macroblocks after the last slice are concealed as those of a gap.
  if (parsed >= 0 && d->nextMb < d->picSizeInMbs) CompleteSkippedMB(d, d->nextMb, d->picSizeInMbs, parsed);
}

// Works through the picture by address, direct prediction first and the remaining motion of the
// same macroblock second, since later macroblocks predict from the finished vectors of earlier
// ones.
void MakePictureMotion(StorablePicture* p, DecodeParam* d) {
  const PictureBuffer* b = p->pictureBuffer;
  // Final motion of the inter macroblocks, in address order (each reads its decoded neighbours).
  // The field-ness of each macroblock, for the pictures that take this one as co-located.
  if (p->mbFieldFlags && d->mbs)
    for (int32_t addr = 0; addr < d->picSizeInMbs; ++addr)
      p->mbFieldFlags[addr] = static_cast<uint8_t>(d->mbAffFrameFlag && d->mbs[addr].fieldFlag);
  if (d->mbAffFrameFlag && d->mbs && p->refIdxL0 && p->mvL0 && b) {
    for (int32_t addr = 0; addr < d->picSizeInMbs; ++addr) {
      const Macroblock& mb = d->mbs[addr];
      // Macroblocks without a valid slice index have no reference lists to work with and keep the
      // motion they have.
      if (mb.sliceId < 0 || mb.sliceId >= b->sliceCount) continue;
      const Slice& slice = b->slices[mb.sliceId];
      const SliceWeights* sw = mb.sliceId < d->sliceWeightsCapacity ? &d->sliceWeights[mb.sliceId] : nullptr;
      // The co-located picture of direct mode is the first entry of list 1; with an empty list it
      // is null.
      const AffColocated col = DirectColocatedAFF(p, slice.listSize[1] > 0 ? slice.refList[1][0] : nullptr);
      if (sw && sw->directSpatial)
        MakeSpatialDirectMacroblockAFF(p, d, addr, slice, col);
      else if (sw && sw->directTemporal)
        MakeTemporalDirectMacroblockAFF(p, d, addr, slice, col, sw->numRefIdxActive0, sw->distScaleFactor,
                                        sw->distScaleFactorField);
      MakeMVOneMacroblockAFF(p, d, addr, slice);
    }
  }
  if (!d->mbAffFrameFlag && d->mbs && p->refIdxL0 && p->mvL0 && b)
    for (int32_t addr = 0; addr < d->picSizeInMbs; ++addr) {
      const Macroblock& mb = d->mbs[addr];
      if (mb.sliceId < 0 || mb.sliceId >= b->sliceCount) continue;
      const Slice& slice = b->slices[mb.sliceId];
      const SliceWeights* sw = mb.sliceId < d->sliceWeightsCapacity ? &d->sliceWeights[mb.sliceId] : nullptr;
      const StorablePicture* col = slice.listSize[1] > 0 ? slice.refList[1][0] : nullptr;
      // The negated flag says that the co-located picture is a short-term reference. Spatial
      // direct mode may take a still co-located block as a reason for a zero vector only in that
      // case.
      if (sw && sw->directSpatial) {
        MakeSpatialDirectMacroblock(p, d->mbs, d->widthInMbs, addr, col, !slice.colocatedIsLongTerm[0],
                                    d->direct_8x8_inference_flag != 0, slice.refList[0], slice.listSize[0],
                                    slice.refList[1], slice.listSize[1]);
      } else if (sw && sw->directTemporal) {
        // Temporal mode scales the co-located vector by the factors keep_weights() stored for this
        // slice, one per list-0 index.
        const TemporalDirectSlice t{col,
                                    d->direct_8x8_inference_flag != 0,
                                    slice.refList[0],
                                    slice.listSize[0],
                                    sw->numRefIdxActive0,
                                    slice.refList[1],
                                    slice.listSize[1],
                                    slice.listIsLongTerm[0],
                                    sw->distScaleFactor};
        MakeTemporalDirectMacroblock(p, d->mbs, addr, t);
      }
      MakeMVOneMacroblockNonAFF(p, d->mbs, d->widthInMbs, addr, slice.refList[0], slice.listSize[0]);
    }
}

// Accepts any address range and clips it to the picture, so that a caller can work in bands.
// Returns without effect when the picture is not to be deblocked or its motion arrays are missing.
void MakePictureStrengths(StorablePicture* p, DecodeParam* d, int32_t from, int32_t to) {
  if (!p->deblock || !d || !d->mbs || !p->refPicIdL0 || !p->refPicIdL1 || !p->mvL0 || !p->mvL1) return;
  if (from < 0) from = 0;
  if (to > d->picSizeInMbs) to = d->picSizeInMbs;
  const int32_t w = d->widthInMbs;
  if (w <= 0) return;
  // The column followed along the walk instead of divided out for each macroblock.
  if (d->mbAffFrameFlag) {
    // MBAFF addresses run in vertical pairs, so the column moves on at even addresses only. With
    // 120 columns, address 242 starts in column (242 / 2) % 120 = 1, 243 shares it and 244 is in
    // column 2.
    for (int32_t addr = from, column = (from / 2) % w; addr < to; ++addr) {
      if (addr > from && !(addr & 1) && ++column == w) column = 0;
      GetBSAff(p, d, addr, column);
    }
  } else {
    for (int32_t addr = from, column = from % w; addr < to; ++addr) {
      if (addr > from && ++column == w) column = 0;
      GetBSNonAff(p, d, addr, column);
    }
  }
}

namespace {

// Writes 32 bytes before and after the width of each row, so the plane needs that much room on
// both sides of its rows.
void expand_rows(uint8_t* plane, int32_t width, int32_t from, int32_t height, int32_t pitch) {
  for (int32_t y = from; y < height; ++y) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    memset(row - 32, row[0], 32);
    memset(row + width, row[width - 1], 32);
  }
}

}  // namespace

// The upper bound is cut down to the picture height in the call.
void ExpandPictureHP(StorablePicture* p) { ExpandPictureRowsHP(p, 0, INT32_MAX, true); }

void ExpandPictureRowsHP(StorablePicture* p, int32_t lumaFrom, int32_t lumaTo, bool last) {
  const ImageView* v = p->image;
  if (!v || v->yWidth <= 0 || v->yHeight <= 0) return;
  const int32_t H = v->yHeight;
  // Both ends are brought into 0..H with to not below from, so an empty or reversed band writes
  // nothing.
  const int32_t from = lumaFrom < 0 ? 0 : lumaFrom > H ? H : lumaFrom;
  const int32_t to = last || lumaTo > H ? H : lumaTo < from ? from : lumaTo;
  expand_rows(v->y, v->yWidth, from, to, v->yPitch);
  if (p->chromaFormatIdc != 0 && v->cbWidth > 0 && v->cbHeight > 0) {
    // The chroma rows of the luma rows [from, to): their share of the plane's height.
    const int32_t c0 = static_cast<int32_t>(int64_t{from} * v->cbHeight / H);
    // The end of a band uses the same formula as the start of the next, so adjoining bands neither
    // overlap nor leave a gap. With 1088 luma and 544 chroma rows, luma 16 to 32 covers chroma 8
    // to 16. The last band runs to the plane's end whatever the rounding gives.
    const int32_t c1 = last ? v->cbHeight : static_cast<int32_t>(int64_t{to} * v->cbHeight / H);
    const int32_t r0 = static_cast<int32_t>(int64_t{from} * v->crHeight / H);
    const int32_t r1 = last ? v->crHeight : static_cast<int32_t>(int64_t{to} * v->crHeight / H);
    expand_rows(v->cb, v->cbWidth, c0, c1, v->cbPitch);
    expand_rows(v->cr, v->crWidth, r0, r1, v->crPitch);
  }
  // Follows the side expansion because row 15 is copied with its 32 bytes on either side. The
  // copies land in rows 16 to 20, which the buffer must provide.
  if (last && v->yHeight == 16) {
    const uint8_t* lastRow = v->y + 15 * static_cast<ptrdiff_t>(v->yPitch) - 32;
    for (int32_t k = 1; k <= 5; ++k)
      memcpy(v->y + (15 + k) * static_cast<ptrdiff_t>(v->yPitch) - 32, lastRow, static_cast<size_t>(v->yWidth) + 64);
  }
}
