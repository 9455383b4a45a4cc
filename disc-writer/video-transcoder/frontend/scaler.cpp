#include "disc-writer/video-transcoder/frontend/scaler.h"

#include <stdlib.h>

#include <new>

#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace qvx_mpegvt {
namespace {

IppiRect ipp_rect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

Scaler::Scaler() { ippStaticInit(); }

bool Scaler::Initialize() {
  dispose();
  workers_ = QVX_PI_LogicalProcessors();
  tasks_ = static_cast<Task*>(calloc(workers_, sizeof(Task)));
  job_ = new (std::nothrow) QvxThreadLib::QvxJobManager;
  if (!tasks_ || !job_ || job_->Initialize(1) != 0 || job_->CreateJob(0, workers_, &Scaler::TaskProc) != 0) {
    dispose();
    return false;
  }
  for (uint32_t i = 0; i < workers_; ++i) tasks_[i].interpolation = interpolation_;
  return true;
}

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
  const Task& t = *static_cast<const Task*>(task);
  ippiResizeSqrPixel_8u_C1R(t.src, t.srcSize, t.srcStep, t.srcRect, t.dst, t.dstStep, t.dstRect, t.xFactor,
                            t.yFactor, 0, 0, t.interpolation, t.work);
  return nullptr;
}

bool Scaler::updateWork(const IppiRect& srcRect, const IppiRect& dstRect) {
  if (!tasks_ || workers_ == 0) return false;
  int size = 0;
  if (ippiResizeGetBufSize(srcRect, dstRect, 1, interpolation_, &size) != ippStsNoErr) return false;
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

void Scaler::BandLayout(int32_t height, uint32_t workers, int32_t* band, int32_t* count) {
  const int32_t w = workers ? int32_t(workers) : 1;
  *band = height > 0 ? (height + w - 1) / w : 0;
  *count = *band > 0 ? (height + *band - 1) / *band : 0;
}

bool Scaler::Scale(const uint8_t* src, Size srcSize, int32_t srcStep, Rect srcRect, uint8_t* dst, double xFactor,
                   double yFactor, int32_t dstStep, Rect dstRect) {
  const IppiRect sr = ipp_rect(srcRect), dr = ipp_rect(dstRect);
  if (!updateWork(sr, dr)) return false;
  const IppiSize ss = {srcSize.width, srcSize.height};
  if (workers_ == 1) {
    // The resize's own result is not looked at: a rectangle it refuses leaves the destination.
    ippiResizeSqrPixel_8u_C1R(src, ss, srcStep, sr, dst, dstStep, dr, xFactor, yFactor, 0, 0, interpolation_,
                              tasks_[0].work);
    return true;
  }
  const int32_t h = dstRect.height;
  if (h <= 0) return true;
  int32_t band = 0, bands = 0;
  BandLayout(h, workers_, &band, &bands);
  int failures = 0;
  for (int32_t i = 0; i < bands; ++i) {
    Task& t = tasks_[i];
    t.src = src;
    t.srcSize = ss;
    t.srcStep = srcStep;
    t.srcRect = sr;
    t.dst = dst;
    t.dstStep = dstStep;
    t.dstRect = {dstRect.x, dstRect.y + band * i, dstRect.width, i + 1 == bands ? h - band * (bands - 1) : band};
    t.xFactor = xFactor;
    t.yFactor = yFactor;
    t.interpolation = interpolation_;
    if (job_->AddTask(0, &t) != 0) ++failures;
  }
  if (job_->WaitForCompletion(0) != 0) ++failures;
  return failures == 0;
}

bool Scaler::Scale(const uint8_t* src, Size srcSize, int32_t srcStep, Rect srcRect, uint8_t* dst, double xFactor,
                   double yFactor, int32_t dstStep, Rect dstRect, bool byFields, bool separateFields) {
  if (!byFields) return Scale(src, srcSize, srcStep, srcRect, dst, xFactor, yFactor, dstStep, dstRect);
  const Size field(srcSize.width, srcSize.height / 2);
  if (!separateFields) {
    // The top field alone, to the whole destination: every other source row is read.
    Rect r = srcRect;
    if (r.y + r.height > field.height) r.height = field.height - r.y;
    return Scale(src, field, 2 * srcStep, r, dst, xFactor, 2 * yFactor, dstStep, dstRect);
  }
  Rect r = srcRect;
  r.height /= 2;
  Rect d = dstRect;
  d.y /= 2;
  d.height /= 2;
  return Scale(src, field, 2 * srcStep, r, dst, xFactor, yFactor, 2 * dstStep, d) &&
         Scale(src + srcStep, field, 2 * srcStep, r, dst + dstStep, xFactor, yFactor, 2 * dstStep, d);
}

bool Scaler::ScaleYCbCr420(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Size srcSize, int32_t srcStep,
                           Rect srcRect, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t dstStep,
                           Rect dstRect, double xFactor, double yFactor, bool byFields, bool separateFields) {
  if (!Scale(y, srcSize, srcStep, srcRect, dstY, xFactor, yFactor, dstStep, dstRect, byFields, separateFields))
    return false;
  const Size cs(srcSize.width / 2, srcSize.height / 2);
  const Rect csr(srcRect.x / 2, srcRect.y / 2, srcRect.width / 2, srcRect.height / 2);
  const Rect cdr(dstRect.x / 2, dstRect.y / 2, dstRect.width / 2, dstRect.height / 2);
  return Scale(cb, cs, srcStep / 2, csr, dstCb, xFactor, yFactor, dstStep / 2, cdr, byFields, separateFields) &&
         Scale(cr, cs, srcStep / 2, csr, dstCr, xFactor, yFactor, dstStep / 2, cdr, byFields, separateFields);
}

}  // namespace qvx_mpegvt
