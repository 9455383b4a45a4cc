#include "tv-app/decoders/h264/hp/pictures.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

namespace {

template <typename T>
T* zalloc(size_t n) {
  return static_cast<T*>(calloc(n ? n : 1, sizeof(T)));
}

// Grows an array of pointers and its in-use flags to the new capacity; false leaves both as they were.
template <typename T>
bool grow_arrays(T**& items, int32_t*& flags, int32_t count, int32_t capacity) {
  T** newItems = zalloc<T*>(static_cast<size_t>(capacity));
  int32_t* newFlags = zalloc<int32_t>(static_cast<size_t>(capacity));
  if (!newItems || !newFlags) {
    free(newItems);
    free(newFlags);
    return false;
  }
  if (count) {
    memcpy(newItems, items, sizeof(T*) * static_cast<size_t>(count));
    memcpy(newFlags, flags, sizeof(int32_t) * static_cast<size_t>(count));
  }
  free(items);
  free(flags);
  items = newItems;
  flags = newFlags;
  return true;
}

}  // namespace

void ErrorExit(int code) { throw DecodeFault{code}; }

// ---------------------------------------------------------------------------------------------
// Motion arrays

int AllocateReferenceIndex(int8_t** l0, int8_t** l1, size_t size) {
  *l0 = zalloc<int8_t>(size);
  *l1 = zalloc<int8_t>(size);
  if (*l0 && *l1) return 1;
  FreeRefenceIndex(*l0, *l1);
  *l0 = *l1 = nullptr;
  return 0;
}

int AllocateMotionVectors(int16_t** l0, int16_t** l1, size_t size) {
  *l0 = zalloc<int16_t>(size);
  *l1 = zalloc<int16_t>(size);
  if (*l0 && *l1) return 1;
  FreeMotionVectors(*l0, *l1);
  *l0 = *l1 = nullptr;
  return 0;
}

int AllocateRefPicList(uint64_t** l0, uint64_t** l1, size_t size) {
  *l0 = zalloc<uint64_t>(size);
  *l1 = zalloc<uint64_t>(size);
  if (*l0 && *l1) return 1;
  FreeRefPicList(*l0, *l1);
  *l0 = *l1 = nullptr;
  return 0;
}

void FreeRefenceIndex(int8_t* l0, int8_t* l1) {
  free(l0);
  free(l1);
}
void FreeMotionVectors(int16_t* l0, int16_t* l1) {
  free(l0);
  free(l1);
}
void FreeRefPicList(uint64_t* l0, uint64_t* l1) {
  free(l0);
  free(l1);
}

// ---------------------------------------------------------------------------------------------
// Pictures

namespace {

void free_picture_workspace(StorablePicture* p) {
  FreeRefPicList(p->refPicIdL0, p->refPicIdL1);
  FreeRefenceIndex(p->refIdxL0, p->refIdxL1);
  FreeMotionVectors(p->mvL0, p->mvL1);
  free(p->mbFieldFlags);
  p->refPicIdL0 = p->refPicIdL1 = nullptr;
  p->refIdxL0 = p->refIdxL1 = nullptr;
  p->mvL0 = p->mvL1 = nullptr;
  p->mbFieldFlags = nullptr;
}

bool alloc_picture_workspace(StorablePicture* p) {
  const size_t mbs = p->picSizeInMbs;
  if (!AllocateRefPicList(&p->refPicIdL0, &p->refPicIdL1, mbs * 4) ||
      !AllocateReferenceIndex(&p->refIdxL0, &p->refIdxL1, mbs * 4) ||
      !AllocateMotionVectors(&p->mvL0, &p->mvL1, mbs * 16 * 2) || !(p->mbFieldFlags = zalloc<uint8_t>(mbs))) {
    free_picture_workspace(p);
    return false;
  }
  return true;
}

StorablePicture* alloc_storable_picture(DecoderContext*, int32_t sizeX, int32_t sizeY, uint32_t poolKind) {
  auto* p = zalloc<StorablePicture>(1);
  if (!p) return nullptr;
  p->poolKind = poolKind;
  p->sizeX = sizeX;
  p->sizeY = sizeY;
  p->widthInMbs = static_cast<uint32_t>(sizeX / 16);
  p->heightInMbs = static_cast<uint32_t>(sizeY / 16);
  p->picSizeInMbs = p->widthInMbs * p->heightInMbs;
  p->rowsReconstructed = INT32_MAX;
  p->reconstructedSemaphore = QVXDSL_SEMAPHORE_Create(1);
  if (!p->reconstructedSemaphore) {
    free(p);
    return nullptr;
  }
  if ((poolKind == POOL_DECODED_FIELD || poolKind == POOL_DECODED_FRAME) && !alloc_picture_workspace(p)) {
    QVXDSL_SEMAPHORE_Delete(p->reconstructedSemaphore);
    free(p);
    return nullptr;
  }
  return p;
}

void init_picture_array(PictureArray* a) { *a = PictureArray{}; }

bool expand_picture_array(PictureArray* a) {
  const int32_t capacity = a->capacity ? a->capacity * 2 : 16;
  if (!grow_arrays(a->pictures, a->inUse, a->count, capacity)) return false;
  a->capacity = capacity;
  return true;
}

StorablePicture* get_unused_picture(DecoderContext* context, PictureManager* m, uint32_t kind) {
  PictureArray* a = &m->arrays[kind];
  for (int32_t i = 0; i < a->count; ++i) {
    if (!a->inUse[i]) {
      a->inUse[i] = 1;
      return a->pictures[i];
    }
  }
  if (a->count == a->capacity && !expand_picture_array(a)) return nullptr;
  const int32_t w = static_cast<int32_t>(16 * m->widthInMbs);
  const int32_t frameH = static_cast<int32_t>(16 * m->frameHeightInMbs);
  const bool field = kind == POOL_DECODED_FIELD || kind == POOL_FIELD_VIEW;
  StorablePicture* p = alloc_storable_picture(context, w, field ? frameH / 2 : frameH, kind);
  if (!p) return nullptr;
  p->pooled = 1;
  a->pictures[a->count] = p;
  a->inUse[a->count] = 1;
  ++a->count;
  return p;
}

// Clears everything of a reused picture but its pool identity, size, arrays and semaphore.
void reset_picture_state(StorablePicture* p) {
  StorablePicture keep = *p;
  memset(p, 0, sizeof *p);
  p->poolKind = keep.poolKind;
  p->sizeX = keep.sizeX;
  p->sizeY = keep.sizeY;
  p->widthInMbs = keep.widthInMbs;
  p->heightInMbs = keep.heightInMbs;
  p->picSizeInMbs = keep.picSizeInMbs;
  p->pooled = keep.pooled;
  p->reconstructedSemaphore = keep.reconstructedSemaphore;
  p->refPicIdL0 = keep.refPicIdL0;
  p->refPicIdL1 = keep.refPicIdL1;
  p->mbFieldFlags = keep.mbFieldFlags;
  p->refIdxL0 = keep.refIdxL0;
  p->refIdxL1 = keep.refIdxL1;
  p->mvL0 = keep.mvL0;
  p->mvL1 = keep.mvL1;
  p->structure = STRUCTURE_FRAME;
  p->motionOwner = p;
  p->refCount = 1;
  p->numViews = 1;
  p->rowsReconstructed = INT32_MAX;
}

void clear_picture_array(DecoderContext* context, PictureArray* a) {
  for (int32_t i = 0; i < a->count; ++i) {
    StorablePicture* p = a->pictures[i];
    if (p->inOutputList) {
      p->pooled = 0;  // detached: its last release from the output list frees it
    } else {
      free_storable_picture(context, p);
    }
  }
  free(a->pictures);
  free(a->inUse);
  init_picture_array(a);
}

}  // namespace

void free_storable_picture(DecoderContext* context, StorablePicture* p) {
  if (!p) return;
  if (p->image && context && context->imageBufferManager) ReturnImageForPicture(context->imageBufferManager, p);
  QVXDSL_SEMAPHORE_Delete(p->reconstructedSemaphore);
  free_picture_workspace(p);
  free(p);
}

PictureManager* AllocatePictureManager(DecoderContext*, uint32_t widthInMbs, uint32_t frameHeightInMbs) {
  auto* m = new (std::nothrow) PictureManager;
  if (!m) return nullptr;
  m->widthInMbs = widthInMbs;
  m->frameHeightInMbs = frameHeightInMbs;
  for (auto& a : m->arrays) {
    if (!expand_picture_array(&a)) {
      for (auto& b : m->arrays) {
        free(b.pictures);
        free(b.inUse);
      }
      delete m;
      return nullptr;
    }
  }
  return m;
}

void FreePictureManager(DecoderContext* context, PictureManager* manager) {
  if (!manager) return;
  for (auto& a : manager->arrays) clear_picture_array(context, &a);
  delete manager;
}

int IsSameSizePicture(const PictureManager* m, uint32_t widthInMbs, uint32_t frameHeightInMbs) {
  return m && m->widthInMbs == widthInMbs && m->frameHeightInMbs == frameHeightInMbs;
}

StorablePicture* GetPicture(PictureManager* manager, DecoderContext* context, uint32_t poolKind) {
  if (!manager || poolKind > 3) return nullptr;
  StorablePicture* p;
  {
    ScopedMutex lock(context->pictureMutex);
    p = get_unused_picture(context, manager, poolKind);
  }
  if (!p) return nullptr;
  reset_picture_state(p);
  // Count 1 to 0: not yet reconstructed.
  if (QVXDSL_SEMAPHORE_WaitOne(p->reconstructedSemaphore) != 0) {
    p->semaphoreReleased = 1;  // nothing was taken
    ScopedMutex lock(context->pictureMutex);
    ReturnPicture(context, manager, p);
    return nullptr;
  }
  return p;
}

void ReturnPicture(DecoderContext* context, PictureManager* manager, StorablePicture* p) {
  if (!p->semaphoreReleased) {
    QVXDSL_SEMAPHORE_Release(p->reconstructedSemaphore);
    p->semaphoreReleased = 1;
  }
  if (p->image) ReturnImageForPicture(context->imageBufferManager, p);
  if (!manager || p->poolKind > 3) return;
  PictureArray* a = &manager->arrays[p->poolKind];
  for (int32_t i = 0; i < a->count; ++i) {
    if (a->pictures[i] == p) {
      a->inUse[i] = 0;
      return;
    }
  }
}

int AddRefToStorablePicture(DecoderContext* context, StorablePicture* p) {
  if (!p) return 0;
  ScopedMutex lock(context->pictureMutex);
  if (p->refCount == 0) return 0;  // a picture whose count reached 0 cannot be revived
  ++p->refCount;
  return 1;
}

void ReleaseStorablePicture(DecoderContext* context, StorablePicture* p) {
  if (!p) return;
  ScopedMutex lock(context->pictureMutex);
  --p->refCount;
  if (p->refCount > 0) return;
  if (p->inOutputList) return;  // the output list releases it when it leaves
  if (p->pooled)
    ReturnPicture(context, context->pictureManager, p);
  else
    free_storable_picture(context, p);
}

void SetPictureIsSkipped(DecoderContext* context, StorablePicture* p) {
  ScopedMutex lock(context->pictureStateMutex);
  p->skipped = 1;
  if (p->structure != STRUCTURE_FRAME) {
    if (p->frame) p->frame->skipped = 1;
  } else {
    if (p->topField) p->topField->skipped = 1;
    if (p->bottomField) p->bottomField->skipped = 1;
  }
}

void SetPictureIsBroken(DecoderContext* context, StorablePicture* p) {
  ScopedMutex lock(context->pictureStateMutex);
  p->broken = 1;
  if (p->structure != STRUCTURE_FRAME) {
    if (p->frame) p->frame->broken = 1;
  } else {
    if (p->topField) p->topField->broken = 1;
    if (p->bottomField) p->bottomField->broken = 1;
  }
}

void SetPictureReconstructed(DecoderContext* context, StorablePicture* p) {
  ScopedMutex lock(context->reconstructedMutex);
  p->reconstructed = 1;
  if (!p->semaphoreReleased) {
    QVXDSL_SEMAPHORE_Release(p->reconstructedSemaphore);
    p->semaphoreReleased = 1;
  }
}

namespace {

std::atomic_ref<int32_t> rows_of(const StorablePicture* p) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(p->rowsReconstructed));
}

// The count that decides how many rows of r are final (whose own count is read into raw), and
// that many rows of r.
struct RowsReady {
  const StorablePicture* owner;
  int32_t raw, rows;
};

RowsReady rows_ready(const StorablePicture* r) {
  if (r->structure != STRUCTURE_FRAME && r->frame && r->frame->codedFrame) {
    // Field row k is frame row 2k or 2k + 1.
    const int32_t f = rows_of(r->frame).load(std::memory_order_acquire);
    return {r->frame, f, f == INT32_MAX ? f : f / 2};
  }
  if (r->structure == STRUCTURE_FRAME && !r->codedFrame && (r->topField || r->bottomField)) {
    // Frame row j is row j / 2 of the field of its parity.
    RowsReady low{r, INT32_MAX, INT32_MAX};
    for (const StorablePicture* f : {r->topField, r->bottomField}) {
      if (!f) continue;
      const int32_t v = rows_of(f).load(std::memory_order_acquire);
      if (v < low.raw) low = {f, v, v};
    }
    if (low.rows != INT32_MAX) low.rows = low.rows > INT32_MAX / 2 ? INT32_MAX : 2 * low.rows;
    return low;
  }
  const int32_t v = rows_of(r).load(std::memory_order_acquire);
  return {r, v, v};
}

}  // namespace

void PublishRowsReconstructed(StorablePicture* p, int32_t rows) {
  std::atomic_ref<int32_t> at = rows_of(p);
  at.store(rows, std::memory_order_release);
  at.notify_all();
}

void WaitRowsReconstructed(const StorablePicture* r, int32_t rows) {
  if (!r) return;
  for (;;) {
    const RowsReady now = rows_ready(r);
    if (now.rows >= rows) return;
    rows_of(now.owner).wait(now.raw, std::memory_order_acquire);
  }
}

int IsPictureReconstructed(DecoderContext* context, StorablePicture* p) {
  ScopedMutex lock(context->reconstructedMutex);
  return p->reconstructed ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Images

int allocateImageBuffer(ImageBuffer* slot, int32_t W, int32_t H) {
  const size_t lumaSize = static_cast<size_t>(W + 64) * H + 32 + (H <= 32 ? static_cast<size_t>(10 * W + 640) : 0);
  const size_t chromaSize = static_cast<size_t>(W / 2 + 64) * (H / 2) + 32;
  auto* luma = static_cast<uint8_t*>(malloc(lumaSize));
  auto* cb = static_cast<uint8_t*>(malloc(chromaSize));
  auto* cr = static_cast<uint8_t*>(malloc(chromaSize));
  if (!luma || !cb || !cr) {
    free(luma);
    free(cb);
    free(cr);
    return 0;
  }
  // Each plane's origin is 32-byte aligned with a 32-byte margin before it.
  auto origin = [](uint8_t* block) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{31});
  };
  slot->lumaBlock = luma;
  slot->cbBlock = cb;
  slot->crBlock = cr;
  const int32_t yPitch = W + 64, cPitch = W / 2 + 64;
  slot->frameView = ImageView{origin(luma), W, H, yPitch, origin(cb), W / 2, H / 2, cPitch, origin(cr), W / 2, H / 2, cPitch};
  slot->topView = ImageView{origin(luma), W, H / 2, 2 * yPitch, origin(cb), W / 2, H / 4, 2 * cPitch,
                            origin(cr), W / 2, H / 4, 2 * cPitch};
  slot->bottomView = slot->topView;
  slot->bottomView.y += yPitch;
  slot->bottomView.cb += cPitch;
  slot->bottomView.cr += cPitch;
  slot->frameUser = slot->topUser = slot->bottomUser = nullptr;
  slot->useCount = 0;
  slot->stale = 0;
  return 1;
}

void freeImageBuffer(ImageBuffer* slot) {
  free(slot->lumaBlock);
  free(slot->cbBlock);
  free(slot->crBlock);
  slot->lumaBlock = slot->cbBlock = slot->crBlock = nullptr;
}

ImageBufferManager* AllocateImageBufferManger() {
  auto* m = new (std::nothrow) ImageBufferManager;
  if (!m) return nullptr;
  m->slots = zalloc<ImageBuffer*>(16);
  m->mutex = QVXDSL_MUTEX_Create();
  if (!m->slots || !m->mutex) {
    free(m->slots);
    QVXDSL_MUTEX_Delete(m->mutex);
    delete m;
    return nullptr;
  }
  m->capacity = 16;
  return m;
}

void FreeImageBufferManager(ImageBufferManager* m) {
  if (!m) return;
  for (int32_t i = 0; i < m->count; ++i) {
    freeImageBuffer(m->slots[i]);
    delete m->slots[i];
  }
  free(m->slots);
  QVXDSL_MUTEX_Delete(m->mutex);
  delete m;
}

int SetImageSize(ImageBufferManager* m, int32_t width, int32_t height) {
  ScopedMutex lock(m->mutex);
  int ok = 1;
  for (int32_t i = 0; i < m->count; ++i) {
    ImageBuffer* slot = m->slots[i];
    if (slot->useCount > 0) {
      slot->stale = 1;  // reallocated when it is free again
      continue;
    }
    freeImageBuffer(slot);
    if (!allocateImageBuffer(slot, width, height)) ok = 0;
  }
  m->width = width;
  m->height = height;
  return ok;
}

int IsSameSizeImage(const ImageBufferManager* m, int32_t width, int32_t height) {
  return m && m->width == width && m->height == height;
}

namespace {

ImageView* view_for(ImageBuffer* slot, StorablePicture* p) {
  switch (p->structure) {
    case STRUCTURE_TOP:
      slot->topUser = p;
      return &slot->topView;
    case STRUCTURE_BOTTOM:
      slot->bottomUser = p;
      return &slot->bottomView;
    default:
      slot->frameUser = p;
      return &slot->frameView;
  }
}

ImageBuffer* getImageBufferUsedByPicture(ImageBufferManager* m, const StorablePicture* p) {
  if (!p || !p->image) return nullptr;
  for (int32_t i = 0; i < m->count; ++i) {
    ImageBuffer* s = m->slots[i];
    if (p->image == &s->frameView || p->image == &s->topView || p->image == &s->bottomView) return s;
  }
  return nullptr;
}

ImageBuffer* getNewImage(ImageBufferManager* m) {
  for (int32_t i = 0; i < m->count; ++i) {
    ImageBuffer* s = m->slots[i];
    if (s->useCount != 0) continue;
    if (s->stale || !s->lumaBlock) {
      freeImageBuffer(s);
      if (!allocateImageBuffer(s, m->width, m->height)) return nullptr;
    }
    return s;
  }
  if (m->count == m->capacity) {
    ImageBuffer** bigger = zalloc<ImageBuffer*>(static_cast<size_t>(m->capacity) * 2);
    if (!bigger) return nullptr;
    memcpy(bigger, m->slots, sizeof(ImageBuffer*) * static_cast<size_t>(m->count));
    free(m->slots);
    m->slots = bigger;
    m->capacity *= 2;
  }
  auto* s = new (std::nothrow) ImageBuffer;
  if (!s) return nullptr;
  if (!allocateImageBuffer(s, m->width, m->height)) {
    delete s;
    return nullptr;
  }
  m->slots[m->count++] = s;
  return s;
}

}  // namespace

ImageView* GetImageForPicture(ImageBufferManager* m, StorablePicture* p) {
  if (!m || !p) return nullptr;
  ScopedMutex lock(m->mutex);
  ImageBuffer* slot = nullptr;
  if (p->poolKind == POOL_DECODED_FRAME) {
    slot = getNewImage(m);
  } else if (p->poolKind == POOL_FIELD_VIEW) {
    slot = getImageBufferUsedByPicture(m, p->frame);
    // A field made for a lone field shares its partner's slot (or takes one of its own when the
    // partner has none yet).
    if (!slot && p->frame) {
      StorablePicture* partner = p->structure == STRUCTURE_TOP ? p->frame->bottomField : p->frame->topField;
      slot = getImageBufferUsedByPicture(m, partner);
      if (!slot) slot = getNewImage(m);
    }
    if (!slot) return nullptr;
  } else if (p->poolKind == POOL_COMBINED_FRAME) {
    slot = getImageBufferUsedByPicture(m, p->topField);
    if (!slot) return nullptr;
  } else {
    StorablePicture* other = p->structure == STRUCTURE_TOP ? p->bottomField : p->topField;
    // A second field shares the slot of its first field when that one holds one.
    if (!other && p->frame) other = p->structure == STRUCTURE_TOP ? p->frame->bottomField : p->frame->topField;
    slot = getImageBufferUsedByPicture(m, other);
    if (!slot) slot = getNewImage(m);
  }
  if (!slot) return nullptr;
  ImageView* view = view_for(slot, p);
  ++slot->useCount;
  p->image = view;
  return view;
}

void ReturnImageForPicture(ImageBufferManager* m, StorablePicture* p) {
  if (!m || !p) return;
  ScopedMutex lock(m->mutex);
  ImageBuffer* slot = getImageBufferUsedByPicture(m, p);
  if (slot) {
    if (p->image == &slot->frameView && slot->frameUser == p) slot->frameUser = nullptr;
    if (p->image == &slot->topView && slot->topUser == p) slot->topUser = nullptr;
    if (p->image == &slot->bottomView && slot->bottomUser == p) slot->bottomUser = nullptr;
    if (slot->useCount > 0) --slot->useCount;
  }
  p->image = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Picture buffers

namespace {

PictureBuffer* allocatePictureBuffer() { return zalloc<PictureBuffer>(1); }

void freePictureBuffer(PictureBuffer* b) {
  if (!b) return;
  free(b->slices);
  free(b->dpbRefs);
  free(b->spsCopy);
  free(b->ppsCopy);
  free(b);
}

bool expandPictureBufferManager(PictureBufferManager* m, int32_t more) {
  const int32_t capacity = m->count + more;
  PictureBuffer* fresh[8] = {};
  if (more > 8) return false;
  for (int32_t i = 0; i < more; ++i) {
    fresh[i] = allocatePictureBuffer();
    if (!fresh[i]) {
      for (int32_t j = 0; j < i; ++j) freePictureBuffer(fresh[j]);
      return false;
    }
  }
  if (!grow_arrays(m->buffers, m->inUse, m->count, capacity)) {
    for (int32_t i = 0; i < more; ++i) freePictureBuffer(fresh[i]);
    return false;
  }
  for (int32_t i = 0; i < more; ++i) m->buffers[m->count + i] = fresh[i];
  m->count = capacity;
  return true;
}

}  // namespace

int AllocatePictureBufferManager(PictureBufferManager** managerOut, int32_t count) {
  *managerOut = nullptr;
  auto* m = new (std::nothrow) PictureBufferManager;
  if (!m) return 0;
  for (int32_t made = 0; made < count; made += 8) {
    if (!expandPictureBufferManager(m, count - made < 8 ? count - made : 8)) {
      FreePictureBufferManager(nullptr, m);
      return 0;
    }
  }
  *managerOut = m;
  return 1;
}

void FreePictureBufferManager(DecoderContext* context, PictureBufferManager* m) {
  if (!m) return;
  for (int32_t i = 0; i < m->count; ++i) {
    PictureBuffer* b = m->buffers[i];
    if (context)
      for (int32_t r = 0; r < b->dpbRefCount; ++r) ReleaseStorablePicture(context, b->dpbRefs[r]);
    freePictureBuffer(b);
  }
  free(m->buffers);
  free(m->inUse);
  delete m;
}

PictureBuffer* GetPictureBuffer(DecoderContext* context, PictureBufferManager* m) {
  ScopedMutex lock(context->bufferMutex);
  if (m->used == m->count && !expandPictureBufferManager(m, 2)) return nullptr;
  for (int32_t i = 0; i < m->count; ++i) {
    if (m->inUse[i]) continue;
    m->inUse[i] = 1;
    ++m->used;
    PictureBuffer* b = m->buffers[i];
    b->sliceCount = 0;
    b->dpbRefCount = 0;
    b->mvcSlice = 0;
    return b;
  }
  return nullptr;
}

int ReturnPictureBuffer(DecoderContext* context, PictureBufferManager* m, PictureBuffer* b) {
  ScopedMutex lock(context->bufferMutex);
  for (int32_t i = 0; i < m->count; ++i) {
    if (m->buffers[i] != b) continue;
    for (int32_t r = 0; r < b->dpbRefCount; ++r) ReleaseStorablePicture(context, b->dpbRefs[r]);
    b->dpbRefCount = 0;
    b->sliceCount = 0;
    if (m->inUse[i]) {
      m->inUse[i] = 0;
      --m->used;
    }
    return 1;
  }
  return 0;
}

void InsertSliceToPictureBuffer(DecoderContext*, PictureBuffer* b, const Slice& slice) {
  if (b->sliceCount == b->sliceCapacity) {
    const int32_t capacity = b->sliceCapacity ? b->sliceCapacity * 2 : 1;
    Slice* bigger = zalloc<Slice>(static_cast<size_t>(capacity));
    if (!bigger) ErrorExit(-1);
    if (b->sliceCount) memcpy(bigger, b->slices, sizeof(Slice) * static_cast<size_t>(b->sliceCount));
    free(b->slices);
    b->slices = bigger;
    b->sliceCapacity = capacity;
  }
  b->slices[b->sliceCount++] = slice;
}

void CopyFrameStoresToPictureBuffer(DecoderContext* context, FrameStore* const* stores, int32_t usedCount,
                                    int32_t dpbSize, PictureBuffer* b) {
  const int32_t needed = 3 * dpbSize;
  if (b->dpbRefCapacity < needed) {
    int32_t capacity = b->dpbRefCapacity ? b->dpbRefCapacity : 8;
    while (capacity < needed) capacity *= 2;
    auto* fresh = zalloc<StorablePicture*>(static_cast<size_t>(capacity));
    if (!fresh) ErrorExit(-1);
    free(b->dpbRefs);  // its entries were released when the buffer last came back
    b->dpbRefs = fresh;
    b->dpbRefCapacity = capacity;
  }
  for (int32_t i = 0; i < usedCount; ++i) {
    StorablePicture* three[3] = {stores[i]->frame, stores[i]->topField, stores[i]->bottomField};
    for (StorablePicture* p : three)
      if (p && b->dpbRefCount < b->dpbRefCapacity && AddRefToStorablePicture(context, p))
        b->dpbRefs[b->dpbRefCount++] = p;
  }
}

// ---------------------------------------------------------------------------------------------
// Work records

namespace {

void freeDecodeParam(DecodeParam* d) {
  if (!d) return;
  free(d->bsVertical);
  free(d->bsHorizontal);
  free(d->edgeWords);
  free(d->coeffStore);
  free(d->nzCountLuma);
  free(d->nzCountChroma);
  free(d->work);
  free(d->mbs);
  free(d->levelScale);
  free(d->sliceWeights);
  free(d);
}

DecodeParam* allocateDecodeParam(uint32_t widthInMbs, uint32_t heightInMbs) {
  const size_t m = static_cast<size_t>(widthInMbs) * heightInMbs;
  auto* d = zalloc<DecodeParam>(1);
  if (!d) return nullptr;
  d->macroblockCount = static_cast<uint32_t>(m);
  d->bsVertical = zalloc<uint8_t>(16 * m);
  d->bsHorizontal = zalloc<uint8_t>(16 * m);
  d->edgeWords = zalloc<uint32_t>(2 * m);
  d->coeffStore = zalloc<int16_t>(408 * m);
  d->nzCountLuma = zalloc<uint8_t>(16 * m);
  d->nzCountChroma = zalloc<uint8_t>(8 * m);
  if (!d->bsVertical || !d->bsHorizontal || !d->edgeWords || !d->coeffStore || !d->nzCountLuma || !d->nzCountChroma) {
    freeDecodeParam(d);
    return nullptr;
  }
  return d;
}

bool expandDecodeParamManager(DecodeParamManager* m, int32_t more) {
  DecodeParam* fresh[8] = {};
  if (more > 8) return false;
  for (int32_t i = 0; i < more; ++i) {
    fresh[i] = allocateDecodeParam(m->widthInMbs, m->heightInMbs);
    if (!fresh[i]) {
      for (int32_t j = 0; j < i; ++j) freeDecodeParam(fresh[j]);
      return false;
    }
  }
  if (!grow_arrays(m->records, m->inUse, m->count, m->count + more)) {
    for (int32_t i = 0; i < more; ++i) freeDecodeParam(fresh[i]);
    return false;
  }
  for (int32_t i = 0; i < more; ++i) m->records[m->count + i] = fresh[i];
  m->count += more;
  return true;
}

}  // namespace

int AllocateDecodeParamManager(DecodeParamManager** managerOut, uint32_t widthInMbs, uint32_t heightInMbs,
                               int32_t count) {
  *managerOut = nullptr;
  auto* m = new (std::nothrow) DecodeParamManager;
  if (!m) return 0;
  m->widthInMbs = widthInMbs;
  m->heightInMbs = heightInMbs;
  for (int32_t made = 0; made < count; made += 8) {
    if (!expandDecodeParamManager(m, count - made < 8 ? count - made : 8)) {
      FreeDecodeParamManager(m);
      return 0;
    }
  }
  *managerOut = m;
  return 1;
}

void FreeDecodeParamManager(DecodeParamManager* m) {
  if (!m) return;
  for (int32_t i = 0; i < m->count; ++i) freeDecodeParam(m->records[i]);
  free(m->records);
  free(m->inUse);
  delete m;
}

int IsNeedReallocDecodeParam(const DecodeParamManager* m, uint32_t widthInMbs, uint32_t heightInMbs) {
  return !m || widthInMbs > m->widthInMbs || heightInMbs > m->heightInMbs;
}

DecodeParam* GetDecodeParam(DecoderContext* context, DecodeParamManager* m) {
  if (!m) return nullptr;
  ScopedMutex lock(context->bufferMutex);
  if (m->used == m->count && !expandDecodeParamManager(m, 2)) return nullptr;
  for (int32_t i = 0; i < m->count; ++i) {
    if (m->inUse[i]) continue;
    m->inUse[i] = 1;
    ++m->used;
    DecodeParam* d = m->records[i];
    d->coeffWrite = nullptr;
    d->currentSlice = nullptr;
    d->sliceType = -1;
    d->sliceIndex = 0;
    d->currentMb = 0;
    d->decodedMbs = 0;
    d->skipRun = -1;
    d->mbFlags = 0;
    d->errorCode = 0;
    return d;
  }
  return nullptr;
}

int ReturnDecodeParam(DecoderContext* context, DecodeParamManager* m, DecodeParam* d) {
  if (!m) return 0;
  ScopedMutex lock(context->bufferMutex);
  for (int32_t i = 0; i < m->count; ++i) {
    if (m->records[i] != d) continue;
    if (m->inUse[i]) {
      m->inUse[i] = 0;
      --m->used;
    }
    return 1;
  }
  return 0;
}
