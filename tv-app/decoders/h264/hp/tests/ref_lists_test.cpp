// The reference side of the decoded picture buffer as tables of synthetic cases: DPB sizes by
// level, FrameNumWrap and picture numbers, initial P and B lists of frames and fields, the
// list-1 swap and the cut to the active counts.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "tv-app/decoders/h264/hp/ref_lists.h"

namespace {

// Builds small reference buffers by hand, runs the list and marking functions on them and compares
// the resulting frame numbers, order counts and picture numbers. Buffer owns the pictures and
// dpb() wires them into a DecodedPictureBuffer; build() then numbers them and makes the initial
// lists, which the modification cases go on to edit. The lists hold plain pointers into the
// Buffer, so it has to outlive them. A refusal arrives as a DecodeFault, which this helper turns
// into its code, or 0 when nothing is thrown, so that a table row can state it.
int fault_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DecodeFault& e) {
    return e.code;
  }
  return 0;
}

// The size is the level's macroblock budget divided by the frame's macroblocks, at most 16: 32768
// / 8160 gives 4 at level 4.0. At level 3.0 the quotient 8100 / 8160 is 0, and max_num_ref_frames
// raises it to four.
TEST(DpbSize, ByLevel) {
  struct Case {
    uint32_t widthMbs, heightMbs, level, profile;
    bool set3;         // constraint_set3_flag
    uint32_t refs;     // max_num_ref_frames
    int vuiBuffering;  // -1: no bitstream restriction
    int size;          // -3: refused
  } cases[] = {
      {120, 68, 40, 100, false, 1, -1, 4},   // 1920 x 1088 at 4.0
      {120, 68, 42, 100, false, 1, -1, 4},   // 4.2: 34816 / 8160
      {120, 68, 42, 77, false, 1, -1, 4},    // 4.2 in Main profile as well
      {80, 45, 31, 100, false, 1, -1, 5},    // 1280 x 720 at 3.1
      {11, 9, 11, 66, false, 1, -1, 9},      // QCIF at 1.1 (900 macroblocks)
      {11, 9, 11, 66, true, 1, -1, 4},       // level 1b in Baseline (396)
      {11, 9, 11, 100, true, 1, -1, 9},      // constraint_set3 in High is still 1.1
      {11, 9, 9, 100, false, 1, -1, 4},      // level_idc 9: level 1b
      {22, 18, 30, 77, false, 1, -1, 16},    // CIF at 3.0: 20 by the quotient, at most 16
      {120, 68, 52, 100, false, 1, -1, 16},  // 5.2: 184320 / 8160
      {480, 272, 60, 100, false, 1, -1, 5},  // 7680 x 4352 at 6.0: 696320 / 130560
      {90, 68, 61, 100, false, 1, -1, 16},   // 1440 x 1088 at 6.1
      {90, 68, 62, 100, false, 6, -1, 16},   // and at 6.2
      {120, 68, 30, 100, false, 4, -1, 4},   // 1080 at 3.0 (one frame) with four references
      {120, 68, 53, 100, false, 1, -1, -3},  // not a level
      {120, 68, 0, 100, false, 1, -1, -3},
      {120, 68, 40, 100, false, 1, 0, 1},    // max_dec_frame_buffering 0 counts as 1
      {120, 68, 40, 100, false, 1, 3, 3},
      {120, 68, 40, 100, false, 1, 5, 5},    // above the level's size: the stream's own need
      {120, 68, 40, 100, false, 1, 16, 16},
      {120, 68, 40, 100, false, 1, 17, -3},  // above any decoder's buffer
      {480, 272, 51, 100, false, 1, -1, 1},  // 7680 x 4352 at 5.1
  };
  for (const auto& c : cases) {
    SeqParameterSet sps{};
    sps.pic_width_in_mbs_minus1 = c.widthMbs - 1;
    sps.pic_height_in_map_units_minus1 = c.heightMbs - 1;
    sps.frame_mbs_only_flag = 1;
    sps.level_idc = c.level;
    sps.profile_idc = c.profile;
    sps.constraint_set_flag[3] = c.set3;
    sps.max_num_ref_frames = c.refs;
    if (c.vuiBuffering >= 0) {
      sps.vui_parameters_present_flag = 1;
      sps.vui.bitstream_restriction_flag = 1;
      sps.vui.max_dec_frame_buffering = uint32_t(c.vuiBuffering);
    }
    int size = 0;
    const int fault = fault_of([&] { size = getDpbSize(&sps); });
    // A negative size is the expected fault code. The throw skips the assignment, so size is not
    // compared then.
    if (c.size < 0) {
      EXPECT_EQ(fault, c.size) << c.widthMbs << "x" << c.heightMbs << " level " << c.level;
    } else {
      EXPECT_EQ(fault, 0) << c.widthMbs << "x" << c.heightMbs << " level " << c.level;
      EXPECT_EQ(size, c.size) << c.widthMbs << "x" << c.heightMbs << " level " << c.level;
    }
  }
}

// A buffer of synthetic reference frames or field pairs, one view.
class Buffer {
 public:
  // A short-term reference frame (or pair of reference fields when `fields`).
  void add(int frameNum, int poc, bool fields = false, uint32_t refFields = 3, int longTermIdx = -1) {
    FrameStore& fs = stores_.emplace_back();
    fs = FrameStore{};
    fs.isUsed = 3;
    fs.frameNum = frameNum;
    fs.poc = poc;
    fs.longTermFrameIdx = longTermIdx;
    StorablePicture* frame = pic(frameNum, poc, STRUCTURE_FRAME, longTermIdx);
    StorablePicture* top = pic(frameNum, poc, STRUCTURE_TOP, longTermIdx);
    StorablePicture* bottom = pic(frameNum, poc + 1, STRUCTURE_BOTTOM, longTermIdx);
    // Bit 0 stands for the top field and bit 1 for the bottom field. The frame as a whole is a
    // reference only with both, so refFields 1 leaves one usable field and no usable frame.
    top->usedForReference = (refFields & 1) != 0;
    bottom->usedForReference = (refFields & 2) != 0;
    frame->usedForReference = refFields == 3;
    fs.frame = frame;
    fs.topField = top;
    fs.bottomField = bottom;
    fs.isReference = refFields;
    fs.isLongTerm = longTermIdx >= 0 ? 3 : 0;
    (void)fields;
  }
  // Rebuilds the descriptor at each call and returns the same address. Reference marks live in the
  // stores and pictures and survive a second call, while fields set on the descriptor itself, such
  // as numRefFrames, are reset.
  DecodedPictureBuffer* dpb() {
    ptrs_.clear();
    for (auto& s : stores_) ptrs_.push_back(&s);
    ref_.assign(ptrs_.size() + 1, nullptr);
    lt_.assign(ptrs_.size() + 1, nullptr);
    d_ = DecodedPictureBuffer{};
    d_.fs = ptrs_.data();
    d_.fsRef = ref_.data();
    d_.fsLtref = lt_.data();
    d_.size = d_.usedSize = d_.allocatedSize = uint32_t(ptrs_.size());
    update_ref_list(&d_, 0);
    update_ltref_list(&d_, 0);
    return &d_;
  }

 private:
  StorablePicture* pic(int frameNum, int poc, int structure, int longTermIdx) {
    StorablePicture& p = pictures_.emplace_back();
    p = StorablePicture{};
    p.frameNum = frameNum;
    p.poc = poc;
    p.structure = structure;
    p.isLongTerm = longTermIdx >= 0;
    p.longTermFrameIdx = longTermIdx;
    p.usedForReference = 1;
    return &p;
  }
  // A deque keeps its elements in place while it grows at the end, so the pointers held in stores,
  // lists and ptrs_ stay valid; a vector would move them.
  std::deque<FrameStore> stores_;
  std::deque<StorablePicture> pictures_;
  std::vector<FrameStore*> ptrs_, ref_, lt_;
  DecodedPictureBuffer d_{};
};

struct Lists {
  StorablePicture* list[2][MAX_REF_LIST];
  int32_t size[2];
  std::vector<int> nums(int l, bool poc = false) const {
    std::vector<int> out;
    for (int i = 0; i < size[l]; ++i) out.push_back(poc ? list[l][i]->poc : list[l][i]->frameNum);
    return out;
  }
};

// The numbers have to be set before the lists are made, because P lists are sorted by them. An
// active count of 32 is more than the cases here fill, so by default nothing is cut.
Lists build(Buffer& b, int sliceType, int structure, int frameNum, int poc, int maxFrameNum = 16,
            int32_t active0 = 32, int32_t active1 = 32) {
  DecodedPictureBuffer* dpb = b.dpb();
  update_pic_num(dpb, structure, frameNum, maxFrameNum);
  Lists l{};
  const int32_t active[2] = {active0, active1};
  init_lists(dpb, sliceType, structure, poc, 0, active, l.list, l.size);
  return l;
}

TEST(InitialLists, PFramesByPicNumWithWrap) {
  Buffer b;
  for (int n : {5, 6, 7}) b.add(n, 2 * n);
  Lists l = build(b, SLICE_P, STRUCTURE_FRAME, 8, 16);
  EXPECT_EQ(l.nums(0), (std::vector<int>{7, 6, 5}));
  EXPECT_EQ(l.size[1], 0);
  // MaxFrameNum 16, current frame_num 0 after 14 and 15: FrameNumWrap -2 and -1.
  Buffer w;
  w.add(14, 28);
  w.add(15, 30);
  w.add(3, 40, false, 3, 0);  // a long-term frame goes last
  l = build(w, SLICE_P, STRUCTURE_FRAME, 0, 32);
  EXPECT_EQ(l.nums(0), (std::vector<int>{15, 14, 3}));
  // 15 is above the current frame_num 0, so it becomes 15 - 16 = -1 and still sorts ahead of 14 at
  // -2.
  EXPECT_EQ(l.list[0][0]->picNum, -1);
  EXPECT_EQ(l.list[0][1]->picNum, -2);
  // Cut to the active count; the entries after it are cleared.
  l = build(w, SLICE_P, STRUCTURE_FRAME, 0, 32, 16, 2);
  EXPECT_EQ(l.size[0], 2);
  EXPECT_EQ(l.list[0][2], nullptr);
}

TEST(InitialLists, BFramesByPocAndTheListOneSwap) {
  Buffer b;
  b.add(0, 0);
  b.add(1, 8);
  b.add(2, 4);
  b.add(3, 12);
  // The current POC is 6. List 0 takes the earlier pictures going back (4, 0), then the later ones
  // going forward (8, 12); list 1 takes the two groups the other way round. Sorting by frame
  // number would give another order.
  Lists l = build(b, SLICE_B, STRUCTURE_FRAME, 4, 6);
  EXPECT_EQ(l.nums(0, true), (std::vector<int>{4, 0, 8, 12}));
  EXPECT_EQ(l.nums(1, true), (std::vector<int>{8, 12, 4, 0}));
  // Only earlier pictures: list 1 would equal list 0, so its first two entries swap.
  Buffer e;
  e.add(0, 0);
  e.add(1, 4);
  l = build(e, SLICE_B, STRUCTURE_FRAME, 2, 6);
  EXPECT_EQ(l.nums(0, true), (std::vector<int>{4, 0}));
  EXPECT_EQ(l.nums(1, true), (std::vector<int>{0, 4}));
  // A single entry is not swapped.
  Buffer one;
  one.add(0, 0);
  l = build(one, SLICE_B, STRUCTURE_FRAME, 1, 2);
  EXPECT_EQ(l.nums(1, true), (std::vector<int>{0}));
}

TEST(InitialLists, FieldsAlternateParity) {
  Buffer b;
  b.add(1, 2);
  b.add(2, 4, true, 1);  // only its top field is a reference
  b.add(3, 6);
  // Bottom field of frame_num 4: bottom fields first, by FrameNumWrap descending, alternating.
  Lists l = build(b, SLICE_P, STRUCTURE_BOTTOM, 4, 9);
  // Each entry is written as frame number times ten plus structure, 1 for top and 2 for bottom.
  // The bottoms 32, 12 and the tops 31, 21, 11 are taken in turn; the unmarked bottom of frame 2
  // is passed over, and once the bottoms run out the remaining top 11 follows.
  std::vector<int> got;
  for (int i = 0; i < l.size[0]; ++i) got.push_back(l.list[0][i]->frameNum * 10 + l.list[0][i]->structure);
  EXPECT_EQ(got, (std::vector<int>{32, 31, 12, 21, 11}));
  EXPECT_EQ(l.list[0][0]->picNum, 7);  // 2 x 3 + 1, same parity
  EXPECT_EQ(l.list[0][1]->picNum, 6);
}

}  // namespace

namespace {

// The missing numbers run from pre + 1 to cur - 1 modulo maxFrameNum, and at most numRefFrames of
// them are returned, the latest ones. From 5 to 9 that is 6, 7, 8, or 7, 8 with two reference
// frames; older ones would slide out of such a window anyway.
TEST(FrameNumGap, OnlyTheLastReferenceFramesAreInserted) {
  struct Case {
    int32_t pre, cur, maxFrameNum;
    uint32_t numRefFrames;
    std::vector<int32_t> inserted;
  } cases[] = {
      {5, 9, 16, 4, {6, 7, 8}},
      {5, 9, 16, 2, {7, 8}},
      {14, 2, 16, 4, {15, 0, 1}},          // across the wrap
      {3, 2, 256, 4, {254, 255, 0, 1}},  // 254 missing numbers, only the last 4 kept
      {5, 6, 16, 4, {}},
      {5, 9, 16, 0, {}},
  };
  for (const auto& c : cases) {
    int32_t out[16];
    const int n = frame_num_gap_numbers(c.pre, c.cur, c.maxFrameNum, c.numRefFrames, out, 16);
    EXPECT_EQ(std::vector<int32_t>(out, out + n), c.inserted) << c.pre << " -> " << c.cur;
  }
}

// A view-0 buffer of reference frames for the marking cases.
struct MarkingBuffer {
  // The dpb pointer leads into this member, so the struct is used where it was built and not
  // copied.
  Buffer b;
  DecodedPictureBuffer* dpb = nullptr;
  StorablePicture current{};
  explicit MarkingBuffer(std::vector<int> frameNums, uint32_t numRefFrames = 4) {
    for (int n : frameNums) b.add(n, 2 * n);
    dpb = b.dpb();
    // Set after dpb(), which resets the whole descriptor and would clear it.
    dpb->numRefFrames = numRefFrames;
    current.structure = STRUCTURE_FRAME;
    current.usedForReference = 1;
  }
  std::vector<int> refs() {
    // Rebuilds fsRef from the marks first, so the result shows what a marking call changed even if
    // that call left the array as it was.
    update_ref_list(dpb, 0);
    std::vector<int> out;
    for (uint32_t i = 0; i < dpb->refFramesInBuffer; ++i) out.push_back(dpb->fsRef[i]->frameNum);
    return out;
  }
  std::vector<int> longTerm() {
    update_ltref_list(dpb, 0);
    std::vector<int> out;
    for (uint32_t i = 0; i < dpb->ltrefFramesInBuffer; ++i) out.push_back(dpb->fsLtref[i]->frameNum);
    return out;
  }
};

TEST(Marking, SlidingWindowDropsTheEarliestShortTermFrame) {
  MarkingBuffer m({1, 2, 3, 4});
  // Four references against a limit of four is already full: the current picture needs a place, so
  // frame 1 goes.
  sliding_window_memory_management(m.dpb, 0);
  EXPECT_EQ(m.refs(), (std::vector<int>{2, 3, 4}));
  sliding_window_memory_management(m.dpb, 0);  // below the limit: nothing more
  EXPECT_EQ(m.refs(), (std::vector<int>{2, 3, 4}));
  MarkingBuffer none({1, 2}, 0);  // max_num_ref_frames 0: the window never slides
  sliding_window_memory_management(none.dpb, 0);
  EXPECT_EQ(none.refs(), (std::vector<int>{1, 2}));
}

TEST(Marking, AdaptiveOperations) {
  // Links each operation to the next by address. Returning the parameter moves the vector, so its
  // storage and these pointers stay valid; a copied list would still point into the old storage.
  // The last operation keeps its null next.
  auto ops = [](std::vector<DecRefPicMarking> list) {
    for (size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    return list;
  };
  struct Case {
    const char* what;
    std::vector<DecRefPicMarking> list;  // operation, difference, long-term pic num, index, max + 1
    std::vector<int> shortTerm, longTerm;
    int fault, mmco5;
    int32_t maxIdx;
  } cases[] = {
      {"1 unmarks picNum 5 - (1 + 1) = 3", ops({{1, 1, 0, 0, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {1, 2, 4}, {}, 0, 0, 9},
      {"1 with no such picture changes nothing", ops({{1, 9, 0, 0, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {1, 2, 3, 4}, {}, 0, 0, 9},
      {"3 makes picNum 4 long-term", ops({{3, 0, 0, 2, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {1, 2, 3}, {4}, 0, 0, 9},
      {"3 without its picture", ops({{3, 10, 0, 2, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {}, {}, -3, 0, 9},
      {"3 then 2 unmarks it again", ops({{3, 0, 0, 2, 0, nullptr}, {2, 0, 2, 0, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {1, 2, 3}, {}, 0, 0, 9},
      {"3 then 4 with a smaller limit", ops({{3, 0, 0, 2, 0, nullptr}, {4, 0, 0, 0, 2, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {1, 2, 3}, {}, 0, 0, 1},
      {"5 unmarks everything", ops({{5, 0, 0, 0, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {}, {}, 0, 1, -1},
      {"6 marks the current picture", ops({{6, 0, 0, 1, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}}), {1, 2, 3, 4}, {}, 0, 0, 9},
      {"0 before the end", ops({{0, 0, 0, 0, 0, nullptr}, {1, 0, 0, 0, 0, nullptr}}), {}, {}, -3, 0, 9},
      {"operation 7", ops({{7, 0, 0, 0, 0, nullptr}}), {}, {}, -3, 0, 9},
  };
  for (auto& c : cases) {
    MarkingBuffer m({1, 2, 3, 4});
    // Current frame_num 5 gives the four frames picture numbers 1 to 4. Operations 1 and 3
    // subtract difference + 1 from 5, so a difference of 0 names frame 4 and 9 names -5, which no
    // frame has.
    update_pic_num(m.dpb, STRUCTURE_FRAME, 5, 16);
    // No frame starts with a matching long-term number, so operation 2 can find only the one that
    // operation 3 has just assigned.
    for (uint32_t i = 0; i < m.dpb->usedSize; ++i) m.dpb->fs[i]->frame->longTermPicNum = -1;
    // 9 lies above the indices in the table. Operation 4 with max + 1 = 2 lowers it to 1, which
    // drops the frame at index 2, and operation 5 sets -1 for no long-term frames.
    int32_t maxIdx = 9;
    int mmco5 = -1;
    const int fault = fault_of([&] { mmco5 = adaptive_memory_management(m.dpb, &m.current, c.list.data(), 5, &maxIdx); });
    EXPECT_EQ(fault, c.fault) << c.what;
    if (c.fault) continue;
    EXPECT_EQ(mmco5, c.mmco5) << c.what;
    EXPECT_EQ(m.refs(), c.shortTerm) << c.what;
    EXPECT_EQ(m.longTerm(), c.longTerm) << c.what;
    EXPECT_EQ(maxIdx, c.maxIdx) << c.what;
  }
  // Operation 6 leaves the current picture long-term with its index.
  MarkingBuffer m({1});
  std::vector<DecRefPicMarking> six = ops({{6, 0, 0, 3, 0, nullptr}, {0, 0, 0, 0, 0, nullptr}});
  int32_t maxIdx = 9;
  // The current picture is in no store, so the table expects an empty long-term list for operation
  // 6 and the marks are checked on the picture itself.
  adaptive_memory_management(m.dpb, &m.current, six.data(), 5, &maxIdx);
  EXPECT_EQ(m.current.isLongTerm, 1);
  EXPECT_EQ(m.current.longTermFrameIdx, 3);
}

// A frame is shifted by the smaller of its two field counts: min(8, 9) = 8 turns 8 and 9 into 0
// and 1, keeping their distance.
TEST(Marking, OperationFiveRebasesThePicture) {
  StorablePicture frame{};
  frame.structure = STRUCTURE_FRAME;
  frame.poc = frame.framePoc = 8;
  frame.topPoc = 8;
  frame.bottomPoc = 9;
  frame.frameNum = frame.picNum = 6;
  rebase_after_mmco5(&frame);
  EXPECT_EQ(frame.topPoc, 0);
  EXPECT_EQ(frame.bottomPoc, 1);
  EXPECT_EQ(frame.poc, 0);
  EXPECT_EQ(frame.frameNum, 0);
  EXPECT_EQ(frame.picNum, 0);
  StorablePicture bottom{};
  bottom.structure = STRUCTURE_BOTTOM;
  bottom.poc = bottom.bottomPoc = 13;
  // A single field is shifted by its own count. topPoc is 0 here, so taking the smaller of the two
  // would subtract nothing and leave 13.
  rebase_after_mmco5(&bottom);
  EXPECT_EQ(bottom.poc, 0);
  EXPECT_EQ(bottom.bottomPoc, 0);
}

}  // namespace

namespace {

// Short-term commands move a prediction that starts at the current picture number 8. Value 2 with
// idc 0 means 8 - 3 = 5, which goes to the front of 7, 6, 5 and gives 5, 7, 6; value 0 with idc 1
// then means 5 + 1 = 6 for the second place. The later duplicate is dropped and the length stays
// three.
TEST(ListModification, ShortAndLongTermInsertions) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> commands;  // idc, value (3 appended)
    std::vector<int> result;                          // frame numbers; empty with a fault
    int fault;
  } cases[] = {
      {"picNum 5 first", {{0, 2}}, {5, 7, 6}, 0},
      {"5 then 6: pred moves on", {{0, 2}, {1, 0}}, {5, 6, 7}, 0},
      {"wrap below zero back to 7", {{0, 7}, {1, 6}}, {0, 7, 6}, 0},
      {"long-term 0 first", {{2, 0}}, {3, 7, 6}, 0},
      {"a picture not in the buffer", {{0, 5}}, {}, -3},
      {"command 6", {{6, 0}}, {}, -3},
  };
  for (const auto& c : cases) {
    Buffer b;
    for (int n : {5, 6, 7}) b.add(n, 2 * n);
    b.add(3, 40, false, 3, 0);
    b.add(0, 0);  // picNum 0, outside the initial list of three
    const int32_t active = 3;
    Lists l = build(b, SLICE_P, STRUCTURE_FRAME, 8, 16, 16, active);
    SliceHeaderState h{};
    h.frame_num = 8;
    h.ref_pic_list_modification_flag[0] = 1;
    for (const auto& [idc, value] : c.commands) {
      const int32_t i = h.modificationCount[0]++;
      h.modification_of_pic_nums_idc[0][i] = idc;
      // The value goes into both arrays, since the idc decides which is read: 0 and 1 take the
      // difference, 2 the long-term number.
      h.abs_diff_pic_num_minus1[0][i] = value;
      h.long_term_pic_num[0][i] = value;
    }
    h.modification_of_pic_nums_idc[0][h.modificationCount[0]++] = 3;
    // The second dpb() call resets the descriptor, yet l.list stays valid because it points to
    // pictures the Buffer owns.
    DecodedPictureBuffer* dpb = b.dpb();
    update_pic_num(dpb, STRUCTURE_FRAME, 8, 16);
    const int fault = fault_of([&] { reorder_ref_pic_list(dpb, l.list[0], active, h, 0, STRUCTURE_FRAME, 16); });
    EXPECT_EQ(fault, c.fault) << c.what;
    if (fault) continue;
    std::vector<int> got;
    for (int i = 0; i < active; ++i) got.push_back(l.list[0][i] ? l.list[0][i]->frameNum : -1);
    EXPECT_EQ(got, c.result) << c.what;
  }
}

// Lists 2 and 3 hold the fields of lists 0 and 1 with the top field first, lists 4 and 5 the same
// with the bottom first. Entry i becomes entries 2i and 2i + 1, so two frames give four fields.
TEST(ListModification, MbaffFieldLists) {
  StorablePicture t[2]{}, bt[2]{}, f[2]{};
  for (int i = 0; i < 2; ++i) {
    f[i].topField = &t[i];
    f[i].bottomField = &bt[i];
  }
  StorablePicture* list[REF_LIST_COUNT][MAX_REF_LIST] = {};
  // The 9s match no expected size, so a size that init_mbaff_lists left untouched would show.
  int32_t size[REF_LIST_COUNT] = {2, 1, 9, 9, 9, 9};
  list[0][0] = &f[0];
  list[0][1] = &f[1];
  list[1][0] = &f[1];
  init_mbaff_lists(list, size);
  EXPECT_EQ(size[2], 4);
  EXPECT_EQ(size[4], 4);
  EXPECT_EQ(size[3], 2);
  EXPECT_EQ(size[5], 2);
  const std::vector<StorablePicture*> l2(list[2], list[2] + 4), l4(list[4], list[4] + 4);
  EXPECT_EQ(l2, (std::vector<StorablePicture*>{&t[0], &bt[0], &t[1], &bt[1]}));
  EXPECT_EQ(l4, (std::vector<StorablePicture*>{&bt[0], &t[0], &bt[1], &t[1]}));
  EXPECT_EQ(list[3][0], &t[1]);
  EXPECT_EQ(list[5][0], &bt[1]);
  EXPECT_EQ(list[2][4], nullptr);
}

}  // namespace
