// The reference side of the decoded picture buffer as tables of synthetic cases: DPB sizes by
// level, FrameNumWrap and picture numbers, initial P and B lists of frames and fields, the
// list-1 swap and the cut to the active counts.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "tv-app/decoders/h264/hp/ref_lists.h"

namespace {

int fault_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DecodeFault& e) {
    return e.code;
  }
  return 0;
}

TEST(DpbSize, ByLevel) {
  struct Case {
    uint32_t widthMbs, heightMbs, level, profile;
    int vuiBuffering;  // -1: no bitstream restriction
    int size;          // -3: refused
  } cases[] = {
      {120, 68, 40, 100, -1, 4},   // 1920 x 1088 at 4.0
      {120, 68, 42, 100, -1, 4},   // 4.2 High: 34816 / 8160
      {120, 68, 42, 77, -1, 4},    // 4.2 Main: 32768 / 8160
      {80, 45, 31, 100, -1, 5},    // 1280 x 720 at 3.1
      {11, 9, 11, 66, -1, 9},      // QCIF at 1.1 (900 macroblocks), even with constraint_set3
      {22, 18, 30, 77, -1, 16},     // CIF at 3.0: 20 by the quotient, at most 16
      {120, 68, 52, 100, -1, -3},  // level_idc 52 is refused
      {11, 9, 9, 66, -1, -3},
      {120, 68, 40, 100, 0, 1},    // max_dec_frame_buffering 0 counts as 1
      {120, 68, 40, 100, 3, 3},
      {120, 68, 40, 100, 5, -3},   // above the level's size
      {480, 272, 51, 100, -1, 1},  // 7680 x 4352 at 5.1
  };
  for (const auto& c : cases) {
    SeqParameterSet sps{};
    sps.pic_width_in_mbs_minus1 = c.widthMbs - 1;
    sps.pic_height_in_map_units_minus1 = c.heightMbs - 1;
    sps.frame_mbs_only_flag = 1;
    sps.level_idc = c.level;
    sps.profile_idc = c.profile;
    sps.constraint_set_flag[3] = c.level == 11;
    if (c.vuiBuffering >= 0) {
      sps.vui_parameters_present_flag = 1;
      sps.vui.bitstream_restriction_flag = 1;
      sps.vui.max_dec_frame_buffering = uint32_t(c.vuiBuffering);
    }
    int size = 0;
    const int fault = fault_of([&] { size = getDpbSize(&sps); });
    if (c.size < 0) {
      EXPECT_EQ(fault, c.size) << c.widthMbs << "x" << c.heightMbs << " level " << c.level;
    } else {
      EXPECT_EQ(fault, 0);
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
  std::vector<int> got;
  for (int i = 0; i < l.size[0]; ++i) got.push_back(l.list[0][i]->frameNum * 10 + l.list[0][i]->structure);
  EXPECT_EQ(got, (std::vector<int>{32, 31, 12, 21, 11}));
  EXPECT_EQ(l.list[0][0]->picNum, 7);  // 2 x 3 + 1, same parity
  EXPECT_EQ(l.list[0][1]->picNum, 6);
}

}  // namespace
