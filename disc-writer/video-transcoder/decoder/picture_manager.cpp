#include "disc-writer/video-transcoder/decoder/picture_manager.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

namespace Pelkin {

SurfaceControl::~SurfaceControl() { free(surfaces_); }

int SurfaceControl::Init(uint32_t count) {
  if (count <= 3) return -1;
  auto* s = static_cast<SurfaceInfo*>(calloc(count, sizeof(SurfaceInfo)));
  if (!s) return -1;
  free(surfaces_);
  surfaces_ = s;
  count_ = count;
  Flush();
  return 0;
}

void SurfaceControl::Flush() {
  for (uint32_t i = 0; i < count_; ++i) {
    surfaces_[i].displayed = 1;
    surfaces_[i].held = 0;
  }
  decoded_ = 0;
  error_ = 0;
  newer_ = older_ = -1;
  current_ = -1;
}

bool SurfaceControl::isRefPicture(int index) const {
  return !isOutOfRange(index, 0, int(count_) - 1) && surfaces_[index].type != 2;
}

bool SurfaceControl::isReferable(int index) const {
  return !isOutOfRange(index, 0, int(count_) - 1) && !surfaces_[index].skip;
}

int SurfaceControl::getOldestDisplayedIndex() const {
  int best = -1;
  for (uint32_t i = 0; i < count_; ++i) {
    const SurfaceInfo& s = surfaces_[i];
    if (s.held || !s.displayed) continue;
    if (best < 0 || s.age > surfaces_[best].age) best = int(i);
  }
  return best;
}

int SurfaceControl::getDisplayIndex() const {
  int best = -1;
  for (uint32_t i = 0; i < count_; ++i) {
    const SurfaceInfo& s = surfaces_[i];
    if (s.displayed) continue;
    if (best < 0 || s.age > surfaces_[best].age) best = int(i);
  }
  return best;
}

int SurfaceControl::SetPicInfo(bool isI, bool isB, uint32_t temporalReference, bool closedGop) {
  if (!surfaces_ || error_) return -1;
  if (isI && isB) {
    error_ = 1;
    return 1;
  }
  if (!isI && decoded_ == 0) return 1;
  const int type = isI ? 0 : (isB ? 2 : 1);
  if (type != 2 && older_ >= 0) surfaces_[older_].held = 0;
  const int index = getOldestDisplayedIndex();
  if (index < 0) return 1;
  SurfaceInfo& s = surfaces_[index];
  if (type == 2) {
    s.forward = older_;
    s.backward = newer_;
    s.held = 0;
  } else if (type == 1) {
    s.forward = newer_;
    s.backward = -1;
    s.held = 1;
  } else {
    s.forward = s.backward = -1;
    s.held = 1;
  }
  s.type = type;
  s.temporal_reference = temporalReference;
  s.displayed = 0;
  s.skip = 0;
  s.current_taken = 0;
  if (type == 2) {
    if ((!closedGop && !isReferable(s.forward)) || !isReferable(s.backward)) s.skip = 1;
  } else if (type == 1) {
    if (!isReferable(s.forward)) s.skip = 1;
  }
  ++decoded_;
  for (uint32_t i = 0; i < count_; ++i) {
    if (int(i) == index) continue;
    if (!surfaces_[i].held || int(i) == older_) ++surfaces_[i].age;
  }
  s.age = 0;
  current_ = index;
  if (type != 2) {
    older_ = newer_;
    newer_ = index;
  }
  return 0;
}

int SurfaceControl::SetSkipPicInfo(bool isI, bool isB, uint32_t temporalReference, bool closedGop) {
  const int r = SetPicInfo(isI, isB, temporalReference, closedGop);
  if (r == 0) surfaces_[current_].skip = 1;
  return r;
}

int SurfaceControl::GetCurIndex() const {
  if (error_ || isOutOfRange(current_, 0, int(count_) - 1) || surfaces_[current_].skip) return -1;
  return current_;
}

int SurfaceControl::GetForwardIndex() const {
  return isOutOfRange(current_, 0, int(count_) - 1) ? -1 : surfaces_[current_].forward;
}

int SurfaceControl::GetBackwardIndex() const {
  return isOutOfRange(current_, 0, int(count_) - 1) ? -1 : surfaces_[current_].backward;
}

int SurfaceControl::GetDisplayInfo(uint32_t* temporalReference, bool* skipped) {
  if (skipped) *skipped = false;
  // Nothing is displayed until three pictures have been decoded since the last flush.
  if (!surfaces_ || decoded_ <= 2) return -1;
  const int index = getDisplayIndex();
  if (index < 0) return -1;
  SurfaceInfo& s = surfaces_[index];
  s.displayed = 1;
  if (temporalReference) *temporalReference = s.temporal_reference;
  if (skipped) *skipped = s.skip != 0;
  return s.skip ? -1 : index;
}

int SurfaceControl::GetLowDelayDisplayInfo(uint32_t* temporalReference, bool* skipped) {
  if (skipped) *skipped = false;
  if (!surfaces_ || isOutOfRange(current_, 0, int(count_) - 1)) return -1;
  SurfaceInfo& s = surfaces_[current_];
  s.displayed = 1;
  if (temporalReference) *temporalReference = s.temporal_reference;
  if (skipped) *skipped = s.skip != 0;
  return s.skip ? -1 : current_;
}

int SurfaceControl::GetCurrentInfo(uint32_t* temporalReference, bool* skipped) {
  if (skipped) *skipped = false;
  if (!surfaces_ || isOutOfRange(current_, 0, int(count_) - 1)) return -1;
  SurfaceInfo& s = surfaces_[current_];
  if (skipped) *skipped = s.skip != 0;
  if (s.current_taken || s.skip) return -1;
  s.current_taken = 1;
  if (temporalReference) *temporalReference = s.temporal_reference;
  return current_;
}

bool PictureManager::Init(uint32_t surfaceCount) {
  decode_ = {};
  return surfaceCount == 4 && control_.Init(surfaceCount) == 0;
}

bool PictureManager::SetPictureSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  if (bitsPerPixel < 8 || (width & 1) || (height & 1) || width == 0 || height == 0) return false;
  const uint64_t surface = uint64_t(width) * height * bitsPerPixel / 8;
  const uint64_t need = surface * 4;
  if (need > memorySize_) {
    if (need > SIZE_MAX) return false;
    // Zero-filled: what a damaged picture keeps where no slice wrote is then defined, the same
    // on every run (and pages no slice writes are never touched).
    void* m = AlignedCalloc(size_t(need), 16);
    if (!m) return false;
    // Motion compensation reads the references a block at a time over many rows: in 2 MiB
    // pages those rows need a few translation entries instead of one a row. Only a hint (the
    // whole 2 MiB pages inside the buffer); the samples are the same either way.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(m) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(m) + uintptr_t(need)) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    freePictureBuffer();
    memory_ = static_cast<uint8_t*>(m);
    memorySize_ = need;
  }
  const uint64_t luma = uint64_t(width) * height;
  for (int i = 0; i < 4; ++i) {
    uint8_t* y = memory_ + surface * uint64_t(i);
    surfaces_[i] = {y, y + luma, y + luma + luma / 4};
  }
  width_ = width;
  height_ = height;
  bpp_ = bitsPerPixel;
  decode_ = {};
  return true;
}

PicturePlanes PictureManager::planes(int index) const {
  if (index < 0 || index > 3 || !memory_) return {};
  return surfaces_[index];
}

bool PictureManager::SetPictureType(bool isI, bool isB, uint32_t temporalReference, uint32_t pictureStructure,
                                    bool secondField, bool closedGop) {
  decode_ = {};
  int registered = 0;
  if (!secondField) {
    registered = control_.SetPicInfo(isI, isB, temporalReference, closedGop);
    if (registered == 0 && !isI && !isB && control_.GetForwardIndex() < 0) return false;
    if (registered == 0 && isB && (control_.GetBackwardIndex() < 0 || (!closedGop && control_.GetForwardIndex() < 0)))
      return false;
  }
  const int index = control_.GetCurIndex();
  if (index < 0 || !memory_) return false;
  PicturePlanes p = surfaces_[index];
  if (pictureStructure == 2) {  // bottom field: the rows start one frame row down
    p.y += width_;
    p.cb += width_ / 2;
    p.cr += width_ / 2;
  }
  decode_ = p;
  return secondField || registered == 0;
}

PicturePlanes PictureManager::GetDisplayBuffer(uint32_t* temporalReference, bool* skipped) {
  return planes(control_.GetDisplayInfo(temporalReference, skipped));
}

PicturePlanes PictureManager::GetLowDelayDisplayBuffer(uint32_t* temporalReference, bool* skipped) {
  return planes(control_.GetLowDelayDisplayInfo(temporalReference, skipped));
}

PicturePlanes PictureManager::GetCurrentBuffer(uint32_t* temporalReference, bool* skipped) {
  return planes(control_.GetCurrentInfo(temporalReference, skipped));
}

void PictureManager::freePictureBuffer() {
  if (memory_) AlignedFree(memory_);
  memory_ = nullptr;
  memorySize_ = 0;
  for (auto& s : surfaces_) s = {};
  decode_ = {};
}

}  // namespace Pelkin

