/*
 * Turns each scale call into a short list of plane or field resizes and carries them out on a pool
 * of workers. The public calls describe their work as Op records, fieldOps splits these by field,
 * and run cuts every resize into bands, links the bands of equal index into one chain per worker,
 * queues the chains and waits for them. The task records and the work area belong to the object
 * and are reused by each call, so calls on one Scaler must not overlap. Initialize has to succeed
 * before the first of them.
 */
#include "disc-writer/video-transcoder/frontend/scaler.h"

#include <stdlib.h>

#include <algorithm>
#include <new>

#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace qvx_mpegvt {
namespace {

IppiRect ipp_rect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

Scaler::Scaler() { ippStaticInit(); }

// Starts from dispose, so it may be repeated. After a failure the worker count is zero and
// updateWork turns down every later scale.
bool Scaler::Initialize() {
  dispose();
  workers_ = QVX_PI_LogicalProcessors();
  // A chain of up to kMaxOps tasks per worker; the first of each chain is the worker's record.
  tasks_ = static_cast<Task*>(calloc(size_t(workers_) * kMaxOps, sizeof(Task)));
  job_ = new (std::nothrow) QvxThreadLib::QvxJobManager;
  if (!tasks_ || !job_ || job_->Initialize(1) != 0 || job_->CreateJob(0, workers_, &Scaler::TaskProc) != 0) {
    dispose();
    return false;
  }
  for (uint32_t i = 0; i < workers_ * kMaxOps; ++i) tasks_[i].interpolation = interpolation_;
  return true;
}

// The job goes first because its tasks point into the records and work area released after it.
// Every pointer is cleared, which makes a second call harmless.
void Scaler::dispose() {
  delete job_;
  job_ = nullptr;
  if (work_) AlignedFree(work_);
  work_ = nullptr;
  workSize_ = 0;
  free(tasks_);
  tasks_ = nullptr;
  workers_ = 0;
}

void* Scaler::TaskProc(void* task) {
  const Task& first = *static_cast<const Task*>(task);
  // A chain's resizes run one after another, so they can share the scratch area of its first
  // record; the later records' own work pointers are not used.
  for (const Task* t = &first; t; t = t->next)
    ippiResizeSqrPixel_8u_C1R(t->src, t->srcSize, t->srcStep, t->srcRect, t->dst, t->dstStep, t->dstRect, t->xFactor,
                              t->yFactor, 0, 0, t->interpolation, first.work);
  return nullptr;
}

bool Scaler::updateWork(const IppiRect& srcRect, const IppiRect& dstRect) {
  if (!tasks_ || workers_ == 0) return false;
  int size = 0;
  if (ippiResizeGetBufSize(srcRect, dstRect, 1, interpolation_, &size) != ippStsNoErr) return false;
  // The area only grows. Growing frees the old block, so run calls this for every resize before it
  // queues any task. With a size of 1000 and 4 workers, worker 2 gets the bytes from 2000 on.
  if (size > workSize_ || !work_) {
    if (work_) AlignedFree(work_);
    workSize_ = 0;
    work_ = static_cast<uint8_t*>(AlignedMalloc(size_t(size) * workers_, 16));
    if (!work_) return false;
    workSize_ = size;
    for (uint32_t i = 0; i < workers_; ++i) tasks_[i].work = work_ + size_t(i) * size_t(size);
  }
  return true;
}

// Rounding the band up can leave workers without one: 9 rows on 4 workers give bands of 3 rows and
// a count of 3. A height of zero or less gives no bands.
void Scaler::BandLayout(int32_t height, uint32_t workers, int32_t* band, int32_t* count) {
  const int32_t w = workers ? int32_t(workers) : 1;
  *band = height > 0 ? (height + w - 1) / w : 0;
  *count = *band > 0 ? (height + *band - 1) / *band : 0;
}

bool Scaler::run(const Op* ops, int count, void (*meanwhile)(void*), void* arg) {
  for (int o = 0; o < count; ++o)
    if (!updateWork(ipp_rect(ops[o].srcRect), ipp_rect(ops[o].dstRect))) {
      if (meanwhile) meanwhile(arg);
      return false;
    }
  if (workers_ == 1) {
    // The resize's own result is not looked at: a rectangle it refuses leaves the destination.
    for (int o = 0; o < count; ++o) {
      const Op& op = ops[o];
      ippiResizeSqrPixel_8u_C1R(op.src, {op.srcSize.width, op.srcSize.height}, op.srcStep, ipp_rect(op.srcRect),
                                op.dst, op.dstStep, ipp_rect(op.dstRect), op.xFactor, op.yFactor, 0, 0,
                                interpolation_, tasks_[0].work);
    }
    if (meanwhile) meanwhile(arg);
    return true;
  }
  // Band i of every resize joins worker record i's chain (record i is the chain's first task,
  // record k * workers + i its k-th).
  for (uint32_t i = 0; i < workers_; ++i) tasks_[i].next = nullptr;
  // Chains 0 to records - 1 have been started. Resizes may differ in height, so a later one can
  // reach bands that earlier ones did not and start new chains there.
  int32_t records = 0;
  for (int o = 0; o < count; ++o) {
    const Op& op = ops[o];
    const int32_t h = op.dstRect.height;
    if (h <= 0) continue;
    int32_t band = 0, bands = 0;
    BandLayout(h, workers_, &band, &bands);
    for (int32_t i = 0; i < bands; ++i) {
      // This resize's place in chain i: after the earlier resizes that reached band i.
      Task* last = nullptr;
      size_t k = 0;
      if (i < records)
        for (last = &tasks_[i], k = 1; last->next; last = last->next) ++k;
      // With 4 workers, the second resize to reach band 1 takes record 1 * 4 + 1 = 5. The fields
      // are set one by one and work is left out, since updateWork sets it only when the area
      // grows.
      Task& t = tasks_[k * workers_ + size_t(i)];
      t.src = op.src;
      t.srcSize = {op.srcSize.width, op.srcSize.height};
      t.srcStep = op.srcStep;
      t.srcRect = ipp_rect(op.srcRect);
      t.dst = op.dst;
      t.dstStep = op.dstStep;
      // Only the destination is cut. Source positions follow from the absolute destination row, so
      // each band keeps the whole source rectangle and the same factors.
      t.dstRect = {op.dstRect.x, op.dstRect.y + band * i, op.dstRect.width,
                   i + 1 == bands ? h - band * (bands - 1) : band};
      t.xFactor = op.xFactor;
      t.yFactor = op.yFactor;
      t.interpolation = interpolation_;
      t.next = nullptr;
      if (last) last->next = &t;
      records = std::max(records, i + 1);
    }
  }
  int failures = 0;
  for (int32_t i = 0; i < records; ++i)
    if (job_->AddTask(0, &tasks_[i]) != 0) ++failures;
  if (meanwhile) meanwhile(arg);
  // The wait comes even after a failed AddTask, because tasks already queued still use the records
  // and the caller's planes.
  if (job_->WaitForCompletion(0) != 0) ++failures;
  return failures == 0;
}

bool Scaler::Scale(const uint8_t* src, Size srcSize, int32_t srcStep, Rect srcRect, uint8_t* dst, double xFactor,
                   double yFactor, int32_t dstStep, Rect dstRect) {
  const Op op{src, srcSize, srcStep, srcRect, dst, dstStep, dstRect, xFactor, yFactor};
  return run(&op, 1);
}

int Scaler::fieldOps(const Op& op, bool byFields, bool separateFields, Op* ops) {
  if (!byFields) {
    ops[0] = op;
    return 1;
  }
  const Size field(op.srcSize.width, op.srcSize.height / 2);
  if (!separateFields) {
    // The top field alone, to the whole destination: every other source row is read.
    Rect r = op.srcRect;
    // The rectangle arrives in frame rows: for a 1080-row picture the field has 540, so a height
    // of 1080 is cut to 540. Doubling the factor makes those 540 rows fill the destination.
    if (r.y + r.height > field.height) r.height = field.height - r.y;
    ops[0] = {op.src, field, 2 * op.srcStep, r, op.dst, op.dstStep, op.dstRect, op.xFactor, 2 * op.yFactor};
    return 1;
  }
  // Source and destination heights are both halved, so the vertical factor stays as it is. Halving
  // rounds down: a destination 481 rows high gets 240 per field, and its last row is not written.
  Rect r = op.srcRect;
  r.height /= 2;
  Rect d = op.dstRect;
  d.y /= 2;
  d.height /= 2;
  ops[0] = {op.src, field, 2 * op.srcStep, r, op.dst, 2 * op.dstStep, d, op.xFactor, op.yFactor};
  ops[1] = {op.src + op.srcStep, field, 2 * op.srcStep, r, op.dst + op.dstStep, 2 * op.dstStep, d, op.xFactor,
            op.yFactor};
  return 2;
}

bool Scaler::Scale(const uint8_t* src, Size srcSize, int32_t srcStep, Rect srcRect, uint8_t* dst, double xFactor,
                   double yFactor, int32_t dstStep, Rect dstRect, bool byFields, bool separateFields) {
  Op ops[2];
  const int n =
      fieldOps({src, srcSize, srcStep, srcRect, dst, dstStep, dstRect, xFactor, yFactor}, byFields, separateFields, ops);
  return run(ops, n);
}

bool Scaler::ScaleYCbCr420(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Size srcSize, int32_t srcStep,
                           Rect srcRect, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t dstStep,
                           Rect dstRect, double xFactor, double yFactor, bool byFields, bool separateFields,
                           void (*meanwhile)(void*), void* arg) {
  // Chroma keeps the luma factors because both of its sides are halved. Its rows must lie exactly
  // half a luma step apart, in the source and in the destination.
  const Size cs(srcSize.width / 2, srcSize.height / 2);
  const Rect csr(srcRect.x / 2, srcRect.y / 2, srcRect.width / 2, srcRect.height / 2);
  const Rect cdr(dstRect.x / 2, dstRect.y / 2, dstRect.width / 2, dstRect.height / 2);
  Op ops[kMaxOps];
  int n = fieldOps({y, srcSize, srcStep, srcRect, dstY, dstStep, dstRect, xFactor, yFactor}, byFields, separateFields,
                   ops);
  n += fieldOps({cb, cs, srcStep / 2, csr, dstCb, dstStep / 2, cdr, xFactor, yFactor}, byFields, separateFields,
                ops + n);
  n += fieldOps({cr, cs, srcStep / 2, csr, dstCr, dstStep / 2, cdr, xFactor, yFactor}, byFields, separateFields,
                ops + n);
  return run(ops, n, meanwhile, arg);
}

}  // namespace qvx_mpegvt
