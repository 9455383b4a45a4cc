#include "tv-app/decoders/h264/hp/ref_lists.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "tv-app/decoders/h264/hp/param_types.h"
#include "tv-app/decoders/h264/hp/parameter_sets.h"

namespace {

constexpr int64_t kMaxDpbFrames = 16;  // the standard's bound on MaxDpbFrames

// MaxDpbMbs of ITU-T H.264 Table A-1 for a level_idc; 0 for a value the table does not have.
// level_idc 11 with constraint_set3_flag in the Baseline, Main and Extended profiles is
// level 1b, as level_idc 9 is in the others.
int64_t max_dpb_mbs(const SeqParameterSet* sps) {
  switch (sps->level_idc) {
    case 9: return 396;
    case 10: return 396;
    case 11: {
      const bool oneB = sps->constraint_set_flag[3] &&
                        (sps->profile_idc == 66 || sps->profile_idc == 77 || sps->profile_idc == 88);
      return oneB ? 396 : 900;
    }
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51: case 52: return 184320;
    case 60: case 61: case 62: return 696320;
    default: return 0;
  }
}

}  // namespace

int getDpbSize(const SeqParameterSet* sps) {
  const int64_t frameMbs = (int64_t{sps->pic_width_in_mbs_minus1} + 1) *
                           (int64_t{sps->pic_height_in_map_units_minus1} + 1) *
                           (2 - int64_t{sps->frame_mbs_only_flag});
  const int64_t maxDpbMbs = max_dpb_mbs(sps);
  if (maxDpbMbs == 0) ErrorExit(-3);
  int64_t size = frameMbs > 0 ? maxDpbMbs / frameMbs : 0;
  // A stream that keeps more reference frames than its level allows for its picture size
  // (a level stated too low) gets the buffer its references need.
  size = std::max<int64_t>(size, sps->max_num_ref_frames);
  if (size > kMaxDpbFrames) size = kMaxDpbFrames;
  // The stream's own buffering need, when it states one, sizes the buffer (0 counts as 1), up
  // to the decoder's limit of 16 frames, also where it exceeds what the level allows.
  if (sps->vui_parameters_present_flag && sps->vui.bitstream_restriction_flag) {
    int64_t wanted = sps->vui.max_dec_frame_buffering;
    if (wanted > kMaxDpbFrames) ErrorExit(-3);
    size = wanted == 0 ? 1 : wanted;
  }
  return static_cast<int>(size);
}

int is_short_ref(const StorablePicture* p) { return p && p->usedForReference && !p->isLongTerm; }
int is_long_ref(const StorablePicture* p) { return p && p->usedForReference && p->isLongTerm; }

uint32_t is_used_for_reference(const FrameStore* fs) {
  if (fs->isReference) return fs->isReference;
  uint32_t r = 0;
  if ((fs->isUsed & 3) == 3 && fs->frame && fs->frame->usedForReference) return 3;
  if ((fs->isUsed & 1) && fs->topField && fs->topField->usedForReference) r |= 1;
  if ((fs->isUsed & 2) && fs->bottomField && fs->bottomField->usedForReference) r |= 2;
  return r;
}

namespace {

// Whether the store holds a short-term (long = false) or long-term reference field or frame.
bool holds(const FrameStore* fs, bool longTerm) {
  auto check = [&](const StorablePicture* p) { return longTerm ? is_long_ref(p) : is_short_ref(p); };
  if ((fs->isUsed & 3) == 3 && fs->frame && check(fs->frame)) return true;
  if ((fs->isUsed & 1) && check(fs->topField)) return true;
  if ((fs->isUsed & 2) && check(fs->bottomField)) return true;
  return false;
}

void rebuild(DecodedPictureBuffer* dpb, FrameStore** out, uint32_t* count, int32_t viewId, bool longTerm) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < dpb->usedSize; ++i) {
    FrameStore* fs = dpb->fs[i];
    if (fs->viewId == viewId && holds(fs, longTerm)) out[n++] = fs;
  }
  *count = n;
  for (uint32_t i = n; i < dpb->size; ++i) out[i] = nullptr;
}

}  // namespace

void update_ref_list(DecodedPictureBuffer* dpb, int32_t viewId) {
  rebuild(dpb, dpb->fsRef, &dpb->refFramesInBuffer, viewId, false);
}

void update_ltref_list(DecodedPictureBuffer* dpb, int32_t viewId) {
  rebuild(dpb, dpb->fsLtref, &dpb->ltrefFramesInBuffer, viewId, true);
}

void update_pic_num(DecodedPictureBuffer* dpb, int32_t structure, int32_t frameNum, int32_t maxFrameNum) {
  if (structure == STRUCTURE_FRAME) {
    for (uint32_t i = 0; i < dpb->refFramesInBuffer; ++i) {
      FrameStore* fs = dpb->fsRef[i];
      if (fs->isUsed != 3 || !fs->frame || !is_short_ref(fs->frame)) continue;
      fs->frameNumWrap = fs->frameNum > frameNum ? fs->frameNum - maxFrameNum : fs->frameNum;
      fs->frame->picNum = fs->frameNumWrap;
    }
    for (uint32_t i = 0; i < dpb->ltrefFramesInBuffer; ++i) {
      FrameStore* fs = dpb->fsLtref[i];
      if (fs->isUsed == 3 && fs->frame && is_long_ref(fs->frame)) fs->frame->longTermPicNum = fs->frame->longTermFrameIdx;
    }
    return;
  }
  const bool top = structure == STRUCTURE_TOP;
  for (uint32_t i = 0; i < dpb->refFramesInBuffer; ++i) {
    FrameStore* fs = dpb->fsRef[i];
    fs->frameNumWrap = fs->frameNum > frameNum ? fs->frameNum - maxFrameNum : fs->frameNum;
    if ((fs->isUsed & 1) && fs->topField) fs->topField->picNum = 2 * fs->frameNumWrap + (top ? 1 : 0);
    if ((fs->isUsed & 2) && fs->bottomField) fs->bottomField->picNum = 2 * fs->frameNumWrap + (top ? 0 : 1);
  }
  for (uint32_t i = 0; i < dpb->ltrefFramesInBuffer; ++i) {
    FrameStore* fs = dpb->fsLtref[i];
    if ((fs->isUsed & 1) && fs->topField)
      fs->topField->longTermPicNum = 2 * fs->topField->longTermFrameIdx + (top ? 1 : 0);
    if ((fs->isUsed & 2) && fs->bottomField)
      fs->bottomField->longTermPicNum = 2 * fs->bottomField->longTermFrameIdx + (top ? 0 : 1);
  }
}

int gen_pic_list_from_frame_list(int32_t structure, FrameStore** stores, int32_t count, StorablePicture** out,
                                 int longTerm) {
  auto usable = [&](const StorablePicture* p) { return longTerm ? is_long_ref(p) : is_short_ref(p); };
  const bool top = structure == STRUCTURE_TOP;
  auto same = [&](FrameStore* fs) -> StorablePicture* {
    StorablePicture* p = top ? fs->topField : fs->bottomField;
    return (fs->isUsed & (top ? 1u : 2u)) && usable(p) ? p : nullptr;
  };
  auto other = [&](FrameStore* fs) -> StorablePicture* {
    StorablePicture* p = top ? fs->bottomField : fs->topField;
    return (fs->isUsed & (top ? 2u : 1u)) && usable(p) ? p : nullptr;
  };
  int n = 0;
  int32_t i = 0, j = 0;
  while (i < count || j < count) {
    // One field of the current parity, then one of the other, each from the next store that has one.
    while (i < count && !same(stores[i])) ++i;
    if (i < count) {
      if (n < MAX_REF_LIST) out[n++] = same(stores[i]);
      ++i;
    }
    while (j < count && !other(stores[j])) ++j;
    if (j < count) {
      if (n < MAX_REF_LIST) out[n++] = other(stores[j]);
      ++j;
    }
  }
  return n;
}

namespace {

int32_t store_poc(const FrameStore* fs) { return fs->poc; }

}  // namespace

void init_lists(DecodedPictureBuffer* dpb, int32_t sliceType, int32_t structure, int32_t poc, int32_t viewId,
                const int32_t numRefIdxActive[2], StorablePicture* list[2][MAX_REF_LIST], int32_t size[2]) {
  (void)viewId;  // fsRef and fsLtref already hold only the current view's stores
  for (int l = 0; l < 2; ++l) {
    size[l] = 0;
    for (int i = 0; i < MAX_REF_LIST; ++i) list[l][i] = nullptr;
  }
  if (sliceType == SLICE_I) return;
  const uint32_t nRef = dpb->refFramesInBuffer, nLt = dpb->ltrefFramesInBuffer;
  FrameStore* refs[MAX_REF_LIST * 2];
  FrameStore* lts[MAX_REF_LIST * 2];
  const uint32_t cap = MAX_REF_LIST * 2;
  auto append = [&](int l, StorablePicture* p) {
    if (size[l] < MAX_REF_LIST) list[l][size[l]++] = p;
  };
  if (structure == STRUCTURE_FRAME) {
    StorablePicture* shortTerm[MAX_REF_LIST * 2];
    StorablePicture* longTerm[MAX_REF_LIST * 2];
    uint32_t ns = 0, nl = 0;
    for (uint32_t i = 0; i < nRef && ns < cap; ++i)
      if (dpb->fsRef[i]->isUsed == 3 && is_short_ref(dpb->fsRef[i]->frame)) shortTerm[ns++] = dpb->fsRef[i]->frame;
    for (uint32_t i = 0; i < nLt && nl < cap; ++i)
      if (dpb->fsLtref[i]->isUsed == 3 && is_long_ref(dpb->fsLtref[i]->frame)) longTerm[nl++] = dpb->fsLtref[i]->frame;
    std::sort(longTerm, longTerm + nl,
              [](const StorablePicture* a, const StorablePicture* b) { return a->longTermPicNum < b->longTermPicNum; });
    if (sliceType == SLICE_P) {
      std::sort(shortTerm, shortTerm + ns,
                [](const StorablePicture* a, const StorablePicture* b) { return a->picNum > b->picNum; });
      for (uint32_t i = 0; i < ns; ++i) append(0, shortTerm[i]);
    } else {
      StorablePicture* before[MAX_REF_LIST * 2];
      StorablePicture* after[MAX_REF_LIST * 2];
      uint32_t nb = 0, na = 0;
      for (uint32_t i = 0; i < ns; ++i) (shortTerm[i]->poc <= poc ? before[nb++] : after[na++]) = shortTerm[i];
      std::sort(before, before + nb, [](const StorablePicture* a, const StorablePicture* b) { return a->poc > b->poc; });
      std::sort(after, after + na, [](const StorablePicture* a, const StorablePicture* b) { return a->poc < b->poc; });
      for (uint32_t i = 0; i < nb; ++i) append(0, before[i]);
      for (uint32_t i = 0; i < na; ++i) append(0, after[i]);
      for (uint32_t i = 0; i < na; ++i) append(1, after[i]);
      for (uint32_t i = 0; i < nb; ++i) append(1, before[i]);
      for (uint32_t i = 0; i < nl; ++i) append(1, longTerm[i]);
    }
    for (uint32_t i = 0; i < nl; ++i) append(0, longTerm[i]);
  } else {
    uint32_t ns = 0, nl = 0;
    for (uint32_t i = 0; i < nRef && ns < cap; ++i) refs[ns++] = dpb->fsRef[i];
    for (uint32_t i = 0; i < nLt && nl < cap; ++i) lts[nl++] = dpb->fsLtref[i];
    std::sort(lts, lts + nl,
              [](const FrameStore* a, const FrameStore* b) { return a->longTermFrameIdx < b->longTermFrameIdx; });
    StorablePicture* fields[MAX_REF_LIST];
    auto expand = [&](int l, FrameStore** stores, uint32_t count, int longTerm) {
      const int n = gen_pic_list_from_frame_list(structure, stores, static_cast<int32_t>(count), fields, longTerm);
      for (int i = 0; i < n; ++i) append(l, fields[i]);
    };
    if (sliceType == SLICE_P) {
      std::sort(refs, refs + ns, [](const FrameStore* a, const FrameStore* b) { return a->frameNumWrap > b->frameNumWrap; });
      expand(0, refs, ns, 0);
    } else {
      FrameStore* before[MAX_REF_LIST * 2];
      FrameStore* after[MAX_REF_LIST * 2];
      uint32_t nb = 0, na = 0;
      for (uint32_t i = 0; i < ns; ++i) (store_poc(refs[i]) <= poc ? before[nb++] : after[na++]) = refs[i];
      std::sort(before, before + nb, [](const FrameStore* a, const FrameStore* b) { return a->poc > b->poc; });
      std::sort(after, after + na, [](const FrameStore* a, const FrameStore* b) { return a->poc < b->poc; });
      FrameStore* order0[MAX_REF_LIST * 4];
      FrameStore* order1[MAX_REF_LIST * 4];
      uint32_t n0 = 0, n1 = 0;
      for (uint32_t i = 0; i < nb; ++i) order0[n0++] = before[i];
      for (uint32_t i = 0; i < na; ++i) order0[n0++] = after[i];
      for (uint32_t i = 0; i < na; ++i) order1[n1++] = after[i];
      for (uint32_t i = 0; i < nb; ++i) order1[n1++] = before[i];
      expand(0, order0, n0, 0);
      expand(1, order1, n1, 0);
      expand(1, lts, nl, 1);
    }
    expand(0, lts, nl, 1);
  }
  if (sliceType == SLICE_B && size[1] > 1) {
    bool equal = size[0] == size[1];
    for (int32_t i = 0; equal && i < size[0]; ++i) equal = list[0][i] == list[1][i];
    if (equal) std::swap(list[1][0], list[1][1]);
  }
  size[0] = std::min(size[0], numRefIdxActive[0]);
  size[1] = sliceType == SLICE_B ? std::min(size[1], numRefIdxActive[1]) : 0;
  for (int l = 0; l < 2; ++l)
    for (int32_t i = size[l]; i < MAX_REF_LIST; ++i) list[l][i] = nullptr;
}

int frame_num_gap_numbers(int32_t preFrameNum, int32_t frameNum, int32_t maxFrameNum, uint32_t numRefFrames,
                          int32_t* out, int32_t capacity) {
  if (maxFrameNum <= 0) return 0;
  const int64_t first = (int64_t{preFrameNum} + 1) % maxFrameNum;
  const int64_t missing = ((int64_t{frameNum} - first) % maxFrameNum + maxFrameNum) % maxFrameNum;
  int64_t keep = std::min<int64_t>(missing, numRefFrames);
  keep = std::min<int64_t>(keep, capacity);
  int n = 0;
  for (int64_t k = missing - keep; k < missing; ++k) out[n++] = static_cast<int32_t>((first + k) % maxFrameNum);
  return n;
}

namespace {

void unmark_store(FrameStore* fs) {
  for (StorablePicture* p : {fs->frame, fs->topField, fs->bottomField})
    if (p) p->usedForReference = 0, p->isLongTerm = 0;
  fs->isReference = 0;
  fs->isLongTerm = 0;
}

// Unmarks one field (bit 1 top, 2 bottom) of a store, or the whole frame for bit 3.
void unmark_part(FrameStore* fs, uint32_t bits, bool longTermOnly) {
  if (bits == 3) {
    unmark_store(fs);
    return;
  }
  StorablePicture* f = bits == 1 ? fs->topField : fs->bottomField;
  if (f) f->usedForReference = 0, f->isLongTerm = 0;
  fs->isReference &= ~bits;
  fs->isLongTerm &= ~bits;
  if (fs->frame) fs->frame->usedForReference = 0, fs->frame->isLongTerm = fs->isLongTerm == 3;
  (void)longTermOnly;
}

struct Found {
  FrameStore* fs;
  uint32_t bits;
};

// The short-term (or long-term) picture with that picNum (longTermPicNum) in the view.
Found find_picture(DecodedPictureBuffer* dpb, const StorablePicture* cur, int32_t num, bool longTerm) {
  for (uint32_t i = 0; i < dpb->usedSize; ++i) {
    FrameStore* fs = dpb->fs[i];
    if (fs->viewId != static_cast<int32_t>(cur->viewId)) continue;
    auto match = [&](const StorablePicture* p) {
      return p && (longTerm ? is_long_ref(p) && p->longTermPicNum == num : is_short_ref(p) && p->picNum == num);
    };
    if (cur->structure == STRUCTURE_FRAME) {
      if (fs->isUsed == 3 && match(fs->frame)) return {fs, 3};
    } else {
      if ((fs->isUsed & 1) && match(fs->topField)) return {fs, 1};
      if ((fs->isUsed & 2) && match(fs->bottomField)) return {fs, 2};
    }
  }
  return {nullptr, 0};
}

void unmark_long_term_idx(DecodedPictureBuffer* dpb, int32_t viewId, int32_t idx, const FrameStore* keep) {
  for (uint32_t i = 0; i < dpb->usedSize; ++i) {
    FrameStore* fs = dpb->fs[i];
    if (fs == keep || fs->viewId != viewId || !fs->isLongTerm || fs->longTermFrameIdx != idx) continue;
    unmark_store(fs);
  }
}

}  // namespace

void sliding_window_memory_management(DecodedPictureBuffer* dpb, int32_t viewId) {
  if (dpb->numRefFrames == 0) return;
  update_ref_list(dpb, viewId);
  update_ltref_list(dpb, viewId);
  if (dpb->refFramesInBuffer != std::max<int64_t>(0, int64_t{dpb->numRefFrames} - dpb->ltrefFramesInBuffer)) return;
  for (uint32_t i = 0; i < dpb->usedSize; ++i) {
    FrameStore* fs = dpb->fs[i];
    if (fs->viewId == viewId && fs->isReference && !fs->isLongTerm) {
      unmark_store(fs);
      break;
    }
  }
  update_ref_list(dpb, viewId);
}

int adaptive_memory_management(DecodedPictureBuffer* dpb, StorablePicture* cur, const DecRefPicMarking* ops,
                               int32_t currPicNum, int32_t* maxLongTermFrameIdx) {
  const int32_t view = static_cast<int32_t>(cur->viewId);
  int mmco5 = 0;
  for (const DecRefPicMarking* op = ops; op; op = op->next) {
    const int32_t code = op->memory_management_control_operation;
    if (code == 0) {
      if (op->next) ErrorExit(-3);
      break;
    }
    const int32_t picNumX = currPicNum - (op->difference_of_pic_nums_minus1 + 1);
    switch (code) {
      case 1: {
        Found f = find_picture(dpb, cur, picNumX, false);
        if (f.fs) unmark_part(f.fs, f.bits, false);
        break;
      }
      case 2: {
        Found f = find_picture(dpb, cur, op->long_term_pic_num, true);
        if (f.fs) unmark_part(f.fs, f.bits, true);
        break;
      }
      case 3: {
        Found f = find_picture(dpb, cur, picNumX, false);
        if (!f.fs) ErrorExit(-3);
        if (f.bits != 3 && f.fs->isLongTerm && f.fs->longTermFrameIdx != op->long_term_frame_idx) ErrorExit(-3);
        unmark_long_term_idx(dpb, view, op->long_term_frame_idx, f.bits != 3 ? f.fs : nullptr);
        StorablePicture* p = f.bits == 3 ? f.fs->frame : f.bits == 1 ? f.fs->topField : f.fs->bottomField;
        p->isLongTerm = 1;
        p->longTermFrameIdx = op->long_term_frame_idx;
        // Its LongTermPicNum, so that later operations of the same list find it.
        p->longTermPicNum = f.bits == 3 ? op->long_term_frame_idx
                                        : 2 * op->long_term_frame_idx + (p->structure == cur->structure ? 1 : 0);
        f.fs->isLongTerm |= f.bits;
        f.fs->longTermFrameIdx = op->long_term_frame_idx;
        if (f.bits == 3) {
          for (StorablePicture* q : {f.fs->topField, f.fs->bottomField})
            if (q) q->isLongTerm = 1, q->longTermFrameIdx = op->long_term_frame_idx;
        } else if (f.fs->isLongTerm == 3 && f.fs->frame) {
          f.fs->frame->isLongTerm = 1;
          f.fs->frame->longTermFrameIdx = op->long_term_frame_idx;
        }
        break;
      }
      case 4: {
        *maxLongTermFrameIdx = op->max_long_term_frame_idx_plus1 - 1;
        for (uint32_t i = 0; i < dpb->usedSize; ++i) {
          FrameStore* fs = dpb->fs[i];
          if (fs->viewId == view && fs->isLongTerm && fs->longTermFrameIdx > *maxLongTermFrameIdx) unmark_store(fs);
        }
        break;
      }
      case 5:
        for (uint32_t i = 0; i < dpb->usedSize; ++i)
          if (dpb->fs[i]->viewId == view && dpb->fs[i]->isReference) unmark_store(dpb->fs[i]);
        *maxLongTermFrameIdx = -1;
        mmco5 = 1;
        break;
      case 6:
        unmark_long_term_idx(dpb, view, op->long_term_frame_idx, nullptr);
        cur->isLongTerm = 1;
        cur->longTermFrameIdx = op->long_term_frame_idx;
        break;
      default:
        ErrorExit(-3);
    }
    update_ref_list(dpb, view);
    update_ltref_list(dpb, view);
  }
  return mmco5;
}

void rebase_after_mmco5(StorablePicture* p) {
  p->frameNum = 0;
  p->picNum = 0;
  switch (p->structure) {
    case STRUCTURE_TOP:
      p->poc = p->topPoc = 0;
      break;
    case STRUCTURE_BOTTOM:
      p->poc = p->bottomPoc = 0;
      break;
    default: {
      const int32_t base = p->poc;
      p->topPoc -= base;
      p->bottomPoc -= base;
      p->poc = p->framePoc = std::min(p->topPoc, p->bottomPoc);
      break;
    }
  }
}

namespace {

StorablePicture* find_for_list(DecodedPictureBuffer* dpb, int32_t structure, int32_t num, bool longTerm) {
  FrameStore** stores = longTerm ? dpb->fsLtref : dpb->fsRef;
  const uint32_t count = longTerm ? dpb->ltrefFramesInBuffer : dpb->refFramesInBuffer;
  auto match = [&](const StorablePicture* p) {
    return p && (longTerm ? is_long_ref(p) && p->longTermPicNum == num : is_short_ref(p) && p->picNum == num);
  };
  for (uint32_t i = 0; i < count; ++i) {
    FrameStore* fs = stores[i];
    if (structure == STRUCTURE_FRAME) {
      if (fs->isReference == 3 && match(fs->frame)) return fs->frame;
    } else {
      if ((fs->isReference & 1) && match(fs->topField)) return fs->topField;
      if ((fs->isReference & 2) && match(fs->bottomField)) return fs->bottomField;
    }
  }
  return nullptr;
}

void insert_at(StorablePicture** list, int32_t numActive, int32_t* refIdx, StorablePicture* pic, bool longTerm) {
  for (int32_t c = numActive; c > *refIdx; --c) list[c] = list[c - 1];
  list[(*refIdx)++] = pic;
  int32_t n = *refIdx;
  for (int32_t c = *refIdx; c <= numActive; ++c) {
    StorablePicture* e = list[c];
    if (!e) continue;
    const bool same = longTerm ? (e->isLongTerm && e->longTermPicNum == pic->longTermPicNum)
                               : (!e->isLongTerm && e->picNum == pic->picNum);
    if (!same || e->viewId != pic->viewId) list[n++] = e;
  }
  for (; n <= numActive; ++n) list[n] = nullptr;
}

}  // namespace

namespace {

// What the inter-view commands 4 and 5 of a type 20 slice need.
struct InterviewTargets {
  const std::vector<uint32_t>* refViews;  // null: the current view is not listed
  int32_t structure, poc;
  FrameStore* const* candidates;
  int32_t count;
};

StorablePicture* interview_picture(FrameStore* fs, int32_t structure) {
  if (structure == STRUCTURE_FRAME) return fs->isUsed == 3 ? fs->frame : nullptr;
  const bool top = structure == STRUCTURE_TOP;
  return (fs->isUsed & (top ? 1u : 2u)) ? (top ? fs->topField : fs->bottomField) : nullptr;
}

// Inserts the candidate of targetView at refIdx; later entries of that view and POC are dropped.
void insert_interview(StorablePicture** list, int32_t numActive, int32_t* refIdx, const InterviewTargets& t,
                      uint32_t targetView) {
  StorablePicture* pic = nullptr;
  for (int32_t i = 0; i < t.count && !pic; ++i)
    if (t.candidates[i]->viewId == static_cast<int32_t>(targetView)) pic = interview_picture(t.candidates[i], t.structure);
  if (!pic) return;
  for (int32_t c = numActive; c > *refIdx; --c) list[c] = list[c - 1];
  list[(*refIdx)++] = pic;
  int32_t n = *refIdx;
  for (int32_t c = *refIdx; c <= numActive; ++c) {
    StorablePicture* e = list[c];
    if (e && (e->viewId != targetView || e->poc != t.poc)) list[n++] = e;
  }
  for (; n <= numActive; ++n) list[n] = nullptr;
}

void reorder_list(DecodedPictureBuffer* dpb, StorablePicture** list, int32_t numActive, const SliceHeaderState& h,
                  int l, int32_t structure, int32_t maxFrameNum, const InterviewTargets* mvc) {
  if (!h.ref_pic_list_modification_flag[l]) return;
  const bool field = structure != STRUCTURE_FRAME;
  const int64_t currPicNum = field ? 2 * int64_t{h.frame_num} + 1 : h.frame_num;
  const int64_t maxPicNum = field ? 2 * int64_t{maxFrameNum} : maxFrameNum;
  int64_t pred = currPicNum;
  int64_t viewPred = -1;
  int32_t refIdx = 0;
  for (int32_t i = 0; i < h.modificationCount[l]; ++i) {
    const int32_t idc = h.modification_of_pic_nums_idc[l][i];
    if (idc == 3) break;
    if (idc > 5 || idc < 0) ErrorExit(-3);
    if (refIdx >= MAX_REF_LIST - 1 || refIdx >= numActive) ErrorExit(-3);
    if (idc == 0 || idc == 1) {
      const int64_t diff = int64_t{h.abs_diff_pic_num_minus1[l][i]} + 1;
      int64_t noWrap = idc == 0 ? pred - diff : pred + diff;
      if (idc == 0 && noWrap < 0) noWrap += maxPicNum;
      if (idc == 1 && noWrap >= maxPicNum) noWrap -= maxPicNum;
      pred = noWrap;
      const int64_t picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
      StorablePicture* p = find_for_list(dpb, structure, static_cast<int32_t>(picNum), false);
      if (!p) ErrorExit(-3);
      insert_at(list, numActive, &refIdx, p, false);
    } else if (mvc && idc != 2) {
      const int64_t maxViewIdx = mvc->refViews ? static_cast<int64_t>(mvc->refViews->size()) : -1;
      const int64_t diff = int64_t{h.abs_diff_view_idx_minus1[l][i]} + 1;
      int64_t idx = idc == 4 ? viewPred - diff : viewPred + diff;
      if (idc == 4 && idx < 0) idx += maxViewIdx;
      if (idc == 5 && idx >= maxViewIdx) idx -= maxViewIdx;
      if (idx < 0 || idx >= maxViewIdx) ErrorExit(-3);
      viewPred = idx;
      insert_interview(list, numActive, &refIdx, *mvc, (*mvc->refViews)[size_t(idx)]);
    } else {
      // 2 carries long_term_pic_num; outside multiview slices 4 and 5 carry none and name 0.
      const int32_t num = idc == 2 ? h.long_term_pic_num[l][i] : 0;
      StorablePicture* p = find_for_list(dpb, structure, num, true);
      if (!p) ErrorExit(-3);
      insert_at(list, numActive, &refIdx, p, true);
    }
  }
}

}  // namespace

void reorder_ref_pic_list(DecodedPictureBuffer* dpb, StorablePicture** list, int32_t numActive,
                          const SliceHeaderState& h, int l, int32_t structure, int32_t maxFrameNum) {
  reorder_list(dpb, list, numActive, h, l, structure, maxFrameNum, nullptr);
}

void reorder_ref_pic_list_mvc(DecodedPictureBuffer* dpb, StorablePicture** list, int32_t numActive,
                              const SliceHeaderState& h, int l, int32_t structure, int32_t maxFrameNum,
                              const SubsetSeqParameterSet* subset, uint32_t viewId, int anchor, int32_t poc,
                              FrameStore* const* candidates, int32_t candidateCount) {
  const InterviewTargets t{mvc_ref_views(subset, subset_vo_idx(subset, viewId), anchor, l), structure, poc,
                           candidates, candidateCount};
  reorder_list(dpb, list, numActive, h, l, structure, maxFrameNum, &t);
}

int append_interview_list(const DecodedPictureBuffer* dpb, const SubsetSeqParameterSet* subset, int32_t structure,
                          int32_t poc, uint32_t viewId, int anchor, int list, FrameStore** out) {
  const std::vector<uint32_t>* refs = mvc_ref_views(subset, subset_vo_idx(subset, viewId), anchor, list);
  if (!refs) ErrorExit(-3);
  const uint32_t slot = structure == STRUCTURE_BOTTOM ? 1 : 0;
  int n = 0;
  for (uint32_t i = 0; i < dpb->usedSize; ++i) {
    FrameStore* fs = dpb->fs[i];
    if (fs->viewId < 0 || fs->viewId == static_cast<int32_t>(viewId) || !fs->interViewFlag[slot]) continue;
    const StorablePicture* p = interview_picture(fs, structure);
    if (!p || p->poc != poc) continue;
    if (std::find(refs->begin(), refs->end(), static_cast<uint32_t>(fs->viewId)) == refs->end()) continue;
    if (n >= MAX_REF_LIST - 1) ErrorExit(-3);
    out[n++] = fs;
  }
  return n;
}

void gen_pic_list_from_frame_interview_list(int32_t structure, FrameStore* const* stores, int32_t count,
                                            StorablePicture** list, int32_t* size) {
  for (int32_t i = 0; i < count; ++i) {
    StorablePicture* p = interview_picture(stores[i], structure);
    if (!p) continue;
    if (*size >= MAX_REF_LIST - 1) ErrorExit(-3);
    list[(*size)++] = p;
  }
}

void append_interview_lists(const DecodedPictureBuffer* dpb, const SubsetSeqParameterSet* subset, int32_t sliceType,
                            int32_t structure, int32_t poc, uint32_t viewId, int anchor,
                            const int32_t numRefIdxActive[2], StorablePicture* list[2][MAX_REF_LIST],
                            int32_t size[2], FrameStore* candidates[2][MAX_REF_LIST], int32_t candidateCount[2]) {
  candidateCount[0] = candidateCount[1] = 0;
  if (sliceType == SLICE_I) return;
  const int used = sliceType == SLICE_B ? 2 : 1;
  for (int l = 0; l < used; ++l) {
    candidateCount[l] = append_interview_list(dpb, subset, structure, poc, viewId, anchor, l, candidates[l]);
    // Frames are appended as frames, fields as the field of the current parity.
    gen_pic_list_from_frame_interview_list(structure, candidates[l], candidateCount[l], list[l], &size[l]);
  }
  size[0] = std::min(size[0], numRefIdxActive[0]);
  size[1] = sliceType == SLICE_B ? std::min(size[1], numRefIdxActive[1]) : 0;
  for (int l = 0; l < 2; ++l)
    for (int32_t i = size[l]; i < MAX_REF_LIST; ++i) list[l][i] = nullptr;
}

void init_mbaff_lists(StorablePicture* list[REF_LIST_COUNT][MAX_REF_LIST], int32_t size[REF_LIST_COUNT]) {
  for (int l = 2; l < REF_LIST_COUNT; ++l) {
    for (int i = 0; i < MAX_REF_LIST; ++i) list[l][i] = nullptr;
    size[l] = 0;
  }
  for (int j = 0; j < 2; ++j) {
    for (int32_t i = 0; i < size[j] && 2 * i + 1 < MAX_REF_LIST; ++i) {
      StorablePicture* f = list[j][i];
      list[2 + j][2 * i] = f ? f->topField : nullptr;
      list[2 + j][2 * i + 1] = f ? f->bottomField : nullptr;
      list[4 + j][2 * i] = f ? f->bottomField : nullptr;
      list[4 + j][2 * i + 1] = f ? f->topField : nullptr;
    }
    size[2 + j] = size[4 + j] = std::min(2 * size[j], int32_t{MAX_REF_LIST - 1});
  }
}
