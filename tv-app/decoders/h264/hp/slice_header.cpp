/*
 * Parses slice headers into the context, detects the start of a new picture and derives picture
 * order counts. The header is read in two parts, because FirstPartOfSliceHeader() yields the
 * parameter set id and RestOfSliceHeader() needs activeSps and activePps set accordingly.
 * is_new_picture() then compares the header with the record exit_slice() left for the previous
 * slice, so exit_slice() must come after it. decode_poc() combines the header with state carried
 * over from earlier pictures and has to see pictures in decoding order.
 */
#include "tv-app/decoders/h264/hp/slice_header.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "tv-app/decoders/h264/hp/param_types.h"

namespace {

[[noreturn]] void refuse() { ErrorExit(-3); }

// pred_weight_table(): read through, the values are the worker's.
void skip_pred_weight_table(DecoderContext* c, Bitstream* s, int lists) {
  // The table must be walked even though its values are dropped, since the marking commands and
  // the QP follow it. Ranges are checked in the worker's pred_weight_table().
  const bool chroma = c->activeSps->chroma_format_idc != 0;
  ue_v(s);
  if (chroma) ue_v(s);
  for (int l = 0; l < lists; ++l) {
    for (int32_t i = 0; i < c->header.numRefIdxActive[l]; ++i) {
      if (u_1(s)) {
        se_v(s);
        se_v(s);
      }
      if (chroma && u_1(s)) {
        // Weight and offset for Cb, then for Cr: four values behind one flag.
        for (int k = 0; k < 4; ++k) se_v(s);
      }
    }
  }
}

// Stores the commands of one list in stream order. The count includes the terminating 3, so a list
// with one real command ends with a count of 2.
void read_modification(DecoderContext* c, Bitstream* s, int list, bool multiview) {
  SliceHeaderState& h = c->header;
  h.modificationCount[list] = 0;
  h.ref_pic_list_modification_flag[list] = u_1(s);
  if (!h.ref_pic_list_modification_flag[list]) return;
  for (;;) {
    const int32_t i = h.modificationCount[list];
    // At most one command per active reference plus the terminator. This bounds the loop and also
    // the index into the arrays, and it needs numRefIdxActive to be final.
    if (i >= h.numRefIdxActive[list] + 1) refuse();
    const uint32_t idc = ue_v(s);
    h.modification_of_pic_nums_idc[list][i] = static_cast<int32_t>(idc > INT32_MAX ? INT32_MAX : idc);
    // All operands are cleared first, so that a slot shows no value from an earlier slice in the
    // fields its command does not use.
    h.abs_diff_pic_num_minus1[list][i] = 0;
    h.long_term_pic_num[list][i] = 0;
    h.abs_diff_view_idx_minus1[list][i] = 0;
    h.modificationCount[list] = i + 1;
    if (idc == 3) return;
    if (idc == 0 || idc == 1)
      h.abs_diff_pic_num_minus1[list][i] = static_cast<int32_t>(ue_v(s));
    else if (idc == 2)
      h.long_term_pic_num[list][i] = static_cast<int32_t>(ue_v(s));
    else if (multiview && (idc == 4 || idc == 5))
      h.abs_diff_view_idx_minus1[list][i] = static_cast<int32_t>(ue_v(s));
  }
}

}  // namespace

// Number of bits needed to tell n values apart, which is the smallest r with 2^r >= n: 5 gives 3
// and 8 gives 3, while 0 and 1 give 0. Above 2^31 the shifted value wraps to 0, and the limit on r
// ends the loop at 32.
int CeilLog2(uint32_t n) {
  int r = 0;
  uint32_t v = 1;
  while (v < n && r < 32) {
    v <<= 1;
    ++r;
  }
  return n <= 1 ? 0 : r;
}

// Reads up to the parameter set id and returns the number of bits used. The id is checked for its
// range only, not for whether such a set has been received.
int FirstPartOfSliceHeader(DecoderContext* c, Bitstream* s) {
  const int32_t start = s->bitOffset;
  ue_v(s);  // first_mb_in_slice: the worker's
  const uint32_t type = ue_v(s);
  // Folds 5..9 onto 0..4 and refuses SP and SI slices, in line with the worker's check.
  if (type > 9 || type % 5 > 2) refuse();
  c->sliceType = static_cast<int32_t>(type % 5);  // 0 P, 1 B, 2 I
  const uint32_t pps = ue_v(s);
  if (pps >= 256) refuse();
  c->header.pic_parameter_set_id = pps;
  return s->bitOffset - start;
}

// Reads the link before freeing the node and clears the head, so a second call on the same list
// does nothing.
void FreeDecRefPicMarking(DecRefPicMarking** list) {
  DecRefPicMarking* n = *list;
  while (n) {
    DecRefPicMarking* next = n->next;
    free(n);
    n = next;
  }
  *list = nullptr;
}

// Replaces the marking commands of the previous slice; the old list is freed first, so that it
// neither leaks nor mixes with the new one. An IDR picture carries two flags and ends up with an
// empty list.
void dec_ref_pic_marking(Bitstream* s, DecoderContext* c) {
  SliceHeaderState& h = c->header;
  FreeDecRefPicMarking(&h.decRefPicMarking);
  h.marking_operations = 0;
  if (c->idrFlag) {
    h.no_output_of_prior_pics_flag = u_1(s);
    h.long_term_reference_flag = u_1(s);
    h.adaptiveRefPicBufferingFlag = 0;
    return;
  }
  h.adaptiveRefPicBufferingFlag = u_1(s);
  if (!h.adaptiveRefPicBufferingFlag) return;
  DecRefPicMarking** tail = &h.decRefPicMarking;
  for (;;) {
    // Limits the allocations a damaged stream can cause. The terminating 0 gets a node as well and
    // counts towards the limit.
    if (h.marking_operations >= kMaxMarkingOperations) refuse();
    auto* n = static_cast<DecRefPicMarking*>(calloc(1, sizeof(DecRefPicMarking)));
    if (!n) ErrorExit(-1);
    *tail = n;  // appended before its fields are read, so an error frees it with the list
    tail = &n->next;
    ++h.marking_operations;
    const uint32_t op = ue_v(s);
    n->memory_management_control_operation = static_cast<int32_t>(op > INT32_MAX ? INT32_MAX : op);
    // The operand order matters for command 3, which reads the picture number difference here and
    // the long-term index two lines down.
    if (op == 1 || op == 3) n->difference_of_pic_nums_minus1 = static_cast<int32_t>(ue_v(s));
    if (op == 2) n->long_term_pic_num = static_cast<int32_t>(ue_v(s));
    if (op == 3 || op == 6) n->long_term_frame_idx = static_cast<int32_t>(ue_v(s));
    if (op == 4) n->max_long_term_frame_idx_plus1 = static_cast<int32_t>(ue_v(s));
    // Tested after the node is linked, so a complete list always ends with a command 0.
    if (op == 0) return;
  }
}

// Fills the header state from frame_num on and returns the number of bits read.
// DecodeSliceHeader() on the worker reads the same bits again, so a change to the order or the
// conditions here has to be made there too.
int RestOfSliceHeader(DecoderContext* c, Bitstream* s) {
  const int32_t start = s->bitOffset;
  const SeqParameterSet* sps = c->activeSps;
  const PicParameterSet* pps = c->activePps;
  SliceHeaderState& h = c->header;
  h.frame_num = u_v(static_cast<int>(sps->log2_max_frame_num_minus4 + 4), s);
  if (c->idrFlag) {
    // An IDR picture restarts the numbering, so any other frame_num means a damaged header.
    if (h.frame_num != 0) refuse();
    h.preFrameNum = 0;
    h.lastRefPicPoc = 0;
  }
  // Reset first because the flags are absent from the stream when the sequence has frames only,
  // and a value from the previous slice would otherwise remain. The same holds for the POC fields
  // further down.
  h.field_pic_flag = 0;
  h.bottom_field_flag = 0;
  if (!sps->frame_mbs_only_flag) {
    h.field_pic_flag = u_1(s);
    if (h.field_pic_flag) h.bottom_field_flag = u_1(s);
  }
  h.structure = !h.field_pic_flag ? STRUCTURE_FRAME : h.bottom_field_flag ? STRUCTURE_BOTTOM : STRUCTURE_TOP;
  // Macroblock pairs can switch between frame and field coding only inside a frame picture.
  h.mbAffFrameFlag = sps->mb_adaptive_frame_field_flag && !h.field_pic_flag;
  if (c->idrFlag) h.idr_pic_id = ue_v(s);
  h.pic_order_cnt_lsb = 0;
  h.delta_pic_order_cnt_bottom = 0;
  h.delta_pic_order_cnt[0] = h.delta_pic_order_cnt[1] = 0;
  const bool bottomPresent = pps->bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (sps->pic_order_cnt_type == 0) {
    h.pic_order_cnt_lsb = u_v(static_cast<int>(sps->log2_max_pic_order_cnt_lsb_minus4 + 4), s);
    if (bottomPresent) h.delta_pic_order_cnt_bottom = se_v(s);
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    h.delta_pic_order_cnt[0] = se_v(s);
    if (bottomPresent) h.delta_pic_order_cnt[1] = se_v(s);
  }
  h.direct_spatial_mv_pred_flag = 0;
  if (c->sliceType == SLICE_B) h.direct_spatial_mv_pred_flag = u_1(s);
  h.numRefIdxActive[0] = static_cast<int32_t>(pps->num_ref_idx_l0_default_active_minus1) + 1;
  h.numRefIdxActive[1] =
      c->sliceType == SLICE_B ? static_cast<int32_t>(pps->num_ref_idx_l1_default_active_minus1) + 1 : 0;
  if (c->sliceType != SLICE_I && u_1(s)) {  // num_ref_idx_active_override_flag
    const uint32_t l0 = ue_v(s);
    if (l0 >= 32) refuse();
    h.numRefIdxActive[0] = static_cast<int32_t>(l0) + 1;
    if (c->sliceType == SLICE_B) {
      const uint32_t l1 = ue_v(s);
      if (l1 >= 32) refuse();
      h.numRefIdxActive[1] = static_cast<int32_t>(l1) + 1;
    }
  }
  h.modificationCount[0] = h.modificationCount[1] = 0;
  h.ref_pic_list_modification_flag[0] = h.ref_pic_list_modification_flag[1] = 0;
  if (c->sliceType != SLICE_I) {
    // NAL unit type 20 is the multiview slice extension, the only one in which commands 4 and 5
    // have an operand.
    const bool multiview = c->nalUnitType == 20;
    read_modification(c, s, 0, multiview);
    if (c->sliceType == SLICE_B) read_modification(c, s, 1, multiview);
  }
  // A weighted_bipred_idc of 2 means implicit weights, for which the stream has no table to skip.
  if ((pps->weighted_pred_flag && c->sliceType == SLICE_P) || (pps->weighted_bipred_idc == 1 && c->sliceType == SLICE_B))
    skip_pred_weight_table(c, s, c->sliceType == SLICE_B ? 2 : 1);
  if (c->nalRefIdc != 0) {
    dec_ref_pic_marking(s, c);
  } else {
    // A non-reference picture has no marking syntax; commands left from the slice before must not
    // be applied to it.
    FreeDecRefPicMarking(&h.decRefPicMarking);
    h.marking_operations = 0;
    h.adaptiveRefPicBufferingFlag = 0;
  }
  h.cabac_init_idc = 0;
  if (pps->entropy_coding_mode_flag && c->sliceType != SLICE_I) h.cabac_init_idc = ue_v(s);
  h.slice_qp_delta = se_v(s);
  // Summed in 64 bits because slice_qp_delta can be any signed stream value. For example
  // pic_init_qp_minus26 2 and a delta of -4 give 24; results outside 0..51 are refused.
  const int64_t qp = 26 + int64_t{pps->pic_init_qp_minus26} + h.slice_qp_delta;
  if (qp < 0 || qp > 51) refuse();
  if (pps->deblocking_filter_control_present_flag) {
    // Reads the filter mode and, unless it is 1, steps over the two offsets. The worker checks and
    // keeps them.
    if (ue_v(s) != 1) {
      se_v(s);
      se_v(s);
    }
  }
  // A field has half the macroblock rows of its frame: 68 rows become 34.
  h.picHeightInMbs = c->frameHeightInMbs / (1 + static_cast<int32_t>(h.field_pic_flag));
  h.picSizeInMbs = c->picWidthInMbs * h.picHeightInMbs;
  return s->bitOffset - start;
}

// Sets a record that no parsed header can match. Parameter set ids are below 256, so pps_id alone
// makes the next slice compare as a new picture.
void init_old_slice(OldSlice* o) {
  o->field_pic_flag = 0;
  o->bottom_field_flag = 0;
  o->frame_num = UINT32_MAX;
  o->nal_ref_idc = UINT32_MAX;
  o->pic_order_cnt_lsb = UINT32_MAX;
  o->delta_pic_order_cnt_bottom = INT32_MAX;
  o->delta_pic_order_cnt[0] = o->delta_pic_order_cnt[1] = INT32_MAX;
  o->idr_flag = 0;
  o->idr_pic_id = UINT32_MAX;
  o->pps_id = UINT32_MAX;
  o->mvcSlice = 0;
  o->view_id = UINT32_MAX;
  o->anchor_pic_flag = UINT32_MAX;
  o->inter_view_flag = UINT32_MAX;
}

// Returns 1 when the slice cannot belong to the picture in progress. Fields are compared only
// where they carry meaning, for example idr_pic_id between two IDR slices and the POC syntax of
// the type in use.
int is_new_picture(const DecoderContext* c, uint32_t pocType, int32_t nalUnitType) {
  if (!c->currentPicture) return 1;
  const OldSlice& o = c->header.oldSlice;
  const SliceHeaderState& h = c->header;
  if (o.pps_id != h.pic_parameter_set_id || o.frame_num != h.frame_num || o.field_pic_flag != h.field_pic_flag)
    return 1;
  if (h.field_pic_flag && o.field_pic_flag && o.bottom_field_flag != h.bottom_field_flag) return 1;
  // Only the change between zero and non-zero counts: slices with 1 and 3 may share a picture,
  // slices with 0 and 1 may not.
  if ((o.nal_ref_idc == 0) != (c->nalRefIdc == 0)) return 1;
  if (o.idr_flag != static_cast<uint32_t>(c->idrFlag)) return 1;
  if (c->idrFlag && o.idr_flag && o.idr_pic_id != h.idr_pic_id) return 1;
  if (pocType == 0 &&
      (o.pic_order_cnt_lsb != h.pic_order_cnt_lsb || o.delta_pic_order_cnt_bottom != h.delta_pic_order_cnt_bottom))
    return 1;
  if (pocType == 1 &&
      (o.delta_pic_order_cnt[0] != h.delta_pic_order_cnt[0] || o.delta_pic_order_cnt[1] != h.delta_pic_order_cnt[1]))
    return 1;
  const uint32_t mvc = nalUnitType == 20;
  if (o.mvcSlice != mvc) return 1;
  // Both slices are multiview or both are not at this point, so testing the old flag is enough.
  // For other slices the multiview header is ignored.
  if (o.mvcSlice && (o.view_id != c->mvcHeader.viewId || o.anchor_pic_flag != c->mvcHeader.anchorPicFlag ||
                     o.inter_view_flag != c->mvcHeader.interViewFlag))
    return 1;
  return 0;
}

// Records the current header for the next is_new_picture() call. Run before that test, it would
// make the slice be compared with itself.
void exit_slice(DecoderContext* c, uint32_t, int32_t nalUnitType) {
  OldSlice& o = c->header.oldSlice;
  const SliceHeaderState& h = c->header;
  o.pps_id = h.pic_parameter_set_id;
  o.frame_num = h.frame_num;
  o.field_pic_flag = h.field_pic_flag;
  o.bottom_field_flag = h.bottom_field_flag;
  o.nal_ref_idc = static_cast<uint32_t>(c->nalRefIdc);
  o.idr_flag = static_cast<uint32_t>(c->idrFlag);
  o.idr_pic_id = h.idr_pic_id;
  o.pic_order_cnt_lsb = h.pic_order_cnt_lsb;
  o.delta_pic_order_cnt_bottom = h.delta_pic_order_cnt_bottom;
  o.delta_pic_order_cnt[0] = h.delta_pic_order_cnt[0];
  o.delta_pic_order_cnt[1] = h.delta_pic_order_cnt[1];
  o.mvcSlice = nalUnitType == 20;
  o.view_id = c->mvcHeader.viewId;
  o.anchor_pic_flag = c->mvcHeader.anchorPicFlag;
  o.inter_view_flag = c->mvcHeader.interViewFlag;
}

namespace {

// Stream values are summed in 64 bits and kept modulo 2^32, so no input overflows.
inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Extends frame_num, which wraps at maxFrameNum, to a growing count. With a maximum of 16, a step
// from 15 to 0 raises the offset by 16, so offset plus frame_num goes on from 15 to 16. A memory
// management command 5 in the previous picture restarts the count, which must be applied before
// the comparison.
void frame_num_offset(DecoderContext* c) {
  SliceHeaderState& h = c->header;
  if (h.lastHasMmco5) {
    h.previousFrameNumOffset = 0;
    h.previousFrameNum = 0;
  }
  if (c->idrFlag)
    h.frameNumOffset = 0;
  else if (static_cast<uint32_t>(h.previousFrameNum) > h.frame_num)
    h.frameNumOffset = wrap(int64_t{h.previousFrameNumOffset} + c->maxFrameNum);
  else
    h.frameNumOffset = h.previousFrameNumOffset;
}

}  // namespace

// Sets the POCs of the current picture by one of three methods and updates the state the next
// picture starts from. The header must be parsed before, as structure, frame_num and the deltas
// are inputs.
void decode_poc(DecoderContext* c) {
  const SeqParameterSet* sps = c->activeSps;
  SliceHeaderState& h = c->header;
  switch (sps->pic_order_cnt_type) {
    case 0: {
      if (c->idrFlag) {
        h.prevPicOrderCntMsb = 0;
        h.prevPicOrderCntLsb = 0;
      } else if (h.lastHasMmco5) {
        h.prevPicOrderCntMsb = 0;
        // topPoc still belongs to the previous picture here, so this has to come before the new
        // value is stored below.
        h.prevPicOrderCntLsb = h.lastPicBottomField ? 0 : h.topPoc;
      }
      const int64_t maxLsb = int64_t{1} << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
      const int64_t lsb = h.pic_order_cnt_lsb;
      const int64_t prevLsb = h.prevPicOrderCntLsb;
      int64_t msb = h.prevPicOrderCntMsb;
      // The stream sends only the low bits of the POC, and a jump of half the range or more is
      // taken as a wrap. With maxLsb 16 and a previous POC of 14, lsb 2 differs by 12, so msb
      // rises by 16 and the POC is 18. The other way round, lsb 14 after 2 lowers msb by 16 and
      // gives -2.
      if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
        msb += maxLsb;
      else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
        msb -= maxLsb;
      h.picOrderCntMsb = wrap(msb);
      if (h.structure != STRUCTURE_BOTTOM) {
        h.topPoc = wrap(msb + lsb);
        h.bottomPoc = h.structure == STRUCTURE_FRAME ? wrap(int64_t{h.topPoc} + h.delta_pic_order_cnt_bottom) : 0;
      } else {
        // The top field's POC is left untouched, so the value of a first top field survives its
        // second field.
        h.bottomPoc = wrap(msb + lsb);
      }
      // Only reference pictures become the base of the next prediction. A non-reference picture
      // may be lost or dropped without disturbing later POCs.
      if (c->nalRefIdc != 0) {
        h.prevPicOrderCntMsb = h.picOrderCntMsb;
        h.prevPicOrderCntLsb = static_cast<int32_t>(h.pic_order_cnt_lsb);
      }
      break;
    }
    case 1: {
      frame_num_offset(c);
      const uint32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
      int64_t abs = cycle ? int64_t{h.frameNumOffset} + h.frame_num : 0;
      // A non-reference picture takes the expected value of the reference frame before it, to
      // which its own offset is added below.
      if (c->nalRefIdc == 0 && abs > 0) --abs;
      int64_t expected = 0;
      int64_t delta = 0;
      for (uint32_t i = 0; i < cycle && i < 256; ++i) delta += sps->offset_for_ref_frame[i];
      // Whole cycles plus the offsets up to the position in the current one. With offsets 2 and 4
      // and abs 4, cycleCnt is 1 and inCycle is 1, which gives 6 + 2 + 4 = 12. abs above 0 implies
      // that cycle is not 0, so the division is defined.
      if (abs > 0) {
        const int64_t cycleCnt = (abs - 1) / cycle;
        const int64_t inCycle = (abs - 1) % cycle;
        expected = cycleCnt * delta;
        for (int64_t i = 0; i <= inCycle; ++i) expected += sps->offset_for_ref_frame[i];
        h.picOrderCntCycleCnt = wrap(cycleCnt);
        h.frameNumInPicOrderCntCycle = wrap(inCycle);
      }
      if (c->nalRefIdc == 0) expected += sps->offset_for_non_ref_pic;
      h.absFrameNum = wrap(abs);
      h.expectedDeltaPerPicOrderCntCycle = wrap(delta);
      h.expectedPoc = wrap(expected);
      if (h.structure == STRUCTURE_FRAME) {
        h.topPoc = wrap(expected + h.delta_pic_order_cnt[0]);
        h.bottomPoc = wrap(int64_t{h.topPoc} + sps->offset_for_top_to_bottom_field + h.delta_pic_order_cnt[1]);
      } else if (h.structure == STRUCTURE_TOP) {
        h.topPoc = wrap(expected + h.delta_pic_order_cnt[0]);
      } else {
        // A single bottom field has its delta in element 0; element 1 is used by frames only.
        h.bottomPoc = wrap(expected + sps->offset_for_top_to_bottom_field + h.delta_pic_order_cnt[0]);
      }
      h.previousFrameNum = static_cast<int32_t>(h.frame_num);
      h.previousFrameNumOffset = h.frameNumOffset;
      break;
    }
    // Output order equals decoding order here, so the POC is twice the extended frame number:
    // frame 3 gets 6 as a reference and 5 otherwise. An IDR picture gets 0.
    default: {
      frame_num_offset(c);
      int64_t temp = 0;
      if (!c->idrFlag) {
        temp = 2 * (int64_t{h.frameNumOffset} + h.frame_num);
        if (c->nalRefIdc == 0) --temp;
      }
      if (h.structure == STRUCTURE_FRAME) {
        h.topPoc = h.bottomPoc = wrap(temp);
      } else if (h.structure == STRUCTURE_TOP) {
        h.topPoc = wrap(temp);
      } else {
        h.bottomPoc = wrap(temp);
      }
      h.previousFrameNum = static_cast<int32_t>(h.frame_num);
      h.previousFrameNumOffset = h.frameNumOffset;
      break;
    }
  }
  // A frame is ordered by the earlier of its two fields, a single field by its own POC.
  if (h.structure == STRUCTURE_FRAME)
    h.framePoc = h.topPoc < h.bottomPoc ? h.topPoc : h.bottomPoc;
  else
    h.framePoc = h.structure == STRUCTURE_TOP ? h.topPoc : h.bottomPoc;
  h.thisPoc = h.framePoc;
  // The other types store this in their cases, together with the offset; type 0 does not use
  // frame_num_offset() and records the number here.
  if (sps->pic_order_cnt_type == 0) {
    h.previousFrameNum = static_cast<int32_t>(h.frame_num);
  }
}
