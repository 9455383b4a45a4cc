/*
 * Maps decoded macroblock records onto the macroblock grid of a picture of another size. Convert
 * works out the ratios once in a template Task, then either runs TaskProc on it directly or copies
 * it into tasks_, one row range per copy, and waits for the job. TaskProc merges the source
 * macroblocks under each target one. Without a successful Initialize, Convert still works, on the
 * calling thread.
 */
#include "disc-writer/video-transcoder/frontend/mbinfo_converter.h"

#include <math.h>
#include <stdlib.h>

#include <new>

#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace qvx_mpegvt {
namespace {

inline int32_t truncate(double v) { return int32_t(v); }  // toward zero

}  // namespace

bool MBInfoConverter::Initialize() {
  dispose();
  workers_ = QVX_PI_LogicalProcessors();
  // One slot per worker is enough, because Convert rounds the rows per task up.
  tasks_ = static_cast<Task*>(calloc(workers_, sizeof(Task)));
  job_ = new (std::nothrow) QvxThreadLib::QvxJobManager;
  if (!tasks_ || !job_ || job_->Initialize(1) != 0 ||
      job_->CreateJob(0, workers_, &MBInfoConverter::TaskProc) != 0) {
    dispose();
    return false;
  }
  return true;
}

void MBInfoConverter::dispose() {
  delete job_;
  job_ = nullptr;
  free(tasks_);
  tasks_ = nullptr;
  // A count of one sends Convert down its single-thread path.
  workers_ = 1;
}

void* MBInfoConverter::TaskProc(void* task) {
  const Task& t = *static_cast<const Task*>(task);
  for (int32_t i = t.firstRow; i < t.endRow; ++i) {
    // Source rows and columns lying wholly inside the target macroblock's footprint.
    const int32_t r0 = int32_t(ceil((16.0 * i * t.vRatio + t.rectY) / 16.0));
    // With vRatio 1.5 and rectY 0, target row 1 spans source rows 1.5 to 3, so only row 2 counts.
    // With vRatio 0.5 it spans 0.5 to 1 and no row does, which leaves the record without
    // candidates.
    const int32_t r1 = int32_t(floor((16.0 * (i + 1) * t.vRatio + t.rectY) / 16.0));
    for (int32_t j = 0; j < t.dstMbPerRow; ++j) {
      const int32_t c0 = int32_t(ceil((16.0 * j * t.hRatio + t.rectX) / 16.0));
      const int32_t c1 = int32_t(floor((16.0 * (j + 1) * t.hRatio + t.rectX) / 16.0));
      stMBInfo& d = t.dst[size_t(i) * size_t(t.dstMbPerRow) + size_t(j)];
      d.macroblock_type = 0;
      d.motion_type = kMotionFrame;
      d.forward_count = d.backward_count = 0;
      for (int32_t r = r0; r < r1 && r < t.srcMbRows; ++r)
        for (int32_t c = c0; c < c1 && c < t.srcMbPerRow; ++c) {
          const stMBInfo& s = t.src[size_t(r) * size_t(t.srcMbPerRow) + size_t(c)];
          d.macroblock_type |= s.macroblock_type & (kMbIntra | kMbMotionBackward | kMbMotionForward);
          const bool field = s.motion_type == kMotionField;
          // One field macroblock marks the whole target as field; candidates from frame
          // macroblocks keep a zero second vector.
          if (field) d.motion_type = kMotionField;
          for (int dir = 0; dir < 2; ++dir) {
            if (!(s.macroblock_type & (dir == 0 ? kMbMotionForward : kMbMotionBackward))) continue;
            uint32_t& n = dir == 0 ? d.forward_count : d.backward_count;
            // Vectors beyond the limit are dropped in raster order, though their macroblock's
            // flags are already merged.
            if (n >= uint32_t(kMaxCandidates)) continue;
            int32_t(*first)[2] = dir == 0 ? d.forward_first : d.backward_first;
            int32_t(*second)[2] = dir == 0 ? d.forward_second : d.backward_second;
            first[n][0] = truncate(s.motion_vector[0][dir][0] * t.hScale);
            first[n][1] = truncate(s.motion_vector[0][dir][1] * t.vScale);
            if (field) {
              // Field vectors count field lines, so they are doubled to frame lines. This one is
              // doubled after truncation and is always even; the second is truncated after
              // doubling.
              first[n][1] *= 2;
              second[n][0] = truncate(s.motion_vector[1][dir][0] * t.hScale);
              second[n][1] = truncate(s.motion_vector[1][dir][1] * t.vScale * 2);
            } else {
              second[n][0] = second[n][1] = 0;
            }
            ++n;
          }
        }
      // The first covered source macroblock gives the size figures, even when none is
      // covered; beyond the source picture (enlarging) the last row or column stands in.
      const int32_t fr = r0 < t.srcMbRows ? (r0 < 0 ? 0 : r0) : t.srcMbRows - 1;
      // With hRatio 0.5 and 4 source columns, target column 7 gives c0 = 4, which is held to 3.
      const int32_t fc = c0 < t.srcMbPerRow ? (c0 < 0 ? 0 : c0) : t.srcMbPerRow - 1;
      const stMBInfo& f = t.src[size_t(fr) * size_t(t.srcMbPerRow) + size_t(fc)];
      d.coded_bits = f.coded_bits;
      d.coefficient_count = f.coefficient_count;
      d.skipped = f.skipped;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) d.motion_vertical_field_select[a][b] = f.motion_vertical_field_select[a][b];
    }
  }
  return nullptr;
}

int MBInfoConverter::Convert(const stMBInfo* src, int32_t srcWidth, int32_t srcHeight, Rect srcRect, stMBInfo* dst,
                             int32_t dstWidth, int32_t dstHeight, bool onThisThread) {
  if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return -2;
  const int32_t rows = (dstHeight + 15) / 16;
  Task base{};
  base.src = src;
  base.srcMbPerRow = (srcWidth + 15) / 16;
  base.srcMbRows = (srcHeight + 15) / 16;
  base.dst = dst;
  base.dstMbPerRow = (dstWidth + 15) / 16;
  base.dstMbRows = rows;
  // A zero rectangle width or height stands for the whole source.
  base.hRatio = double(srcRect.width ? srcRect.width : srcWidth) / dstWidth;
  base.vRatio = double(srcRect.height ? srcRect.height : srcHeight) / dstHeight;
  base.hScale = double(dstWidth) / srcWidth;
  base.vScale = double(dstHeight) / srcHeight;
  base.rectX = srcRect.x;
  base.rectY = srcRect.y;
  if (onThisThread || workers_ <= 1 || !job_ || !tasks_) {
    base.firstRow = 0;
    base.endRow = rows;
    TaskProc(&base);
    return 0;
  }
  // Rounded up: 30 rows on 8 workers give 4 rows a task and 8 tasks, the last with 2 rows; 9 rows
  // give 2 a task and only 5 tasks.
  const int32_t per = (rows + int32_t(workers_) - 1) / int32_t(workers_);
  const int32_t count = (rows + per - 1) / per;
  int result = 0;
  for (int32_t i = 0; i < count; ++i) {
    tasks_[i] = base;
    tasks_[i].firstRow = per * i;
    tasks_[i].endRow = i + 1 == count ? rows : per * (i + 1);
    const int r = job_->AddTask(0, &tasks_[i]);
    // The first failure is kept, but the wait below still runs, since tasks already queued use
    // src, dst and tasks_.
    if (r != 0 && result == 0) result = r;
  }
  const int w = job_->WaitForCompletion(0);
  return result != 0 ? result : w;
}

}  // namespace qvx_mpegvt
