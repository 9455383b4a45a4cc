/*
 * Keeps decoded pictures in display order until the caller takes them, and turns separate fields
 * into frames for that order. The usual way out is the head, once it is both released for output
 * and reconstructed, so one unfinished picture holds back those behind it. The writers pair fields
 * into a combined frame, make up a missing field where no partner came, insert the frame and mark
 * it released. The list and the OutBuffer's store each hold their own references to pictures, and
 * each must drop what it holds.
 */
#include "tv-app/decoders/h264/hp/output_list.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "tv-app/decoders/h264/hp/pictures.h"
#include "tv-app/decoders/h264/hp/pipeline.h"

namespace {

bool released(const StorablePicture* p) { return p->outputAtOnce || p->outputReleased; }

bool is_ready(DecoderContext* context, StorablePicture* p) {
  return released(p) && IsPictureReconstructed(context, p);
}

void set_in_output_list(DecoderContext* context, StorablePicture* p, uint32_t value) {
  ScopedMutex lock(context->pictureMutex);
  p->inOutputList = value;
  if (p->topField) p->topField->inOutputList = value;
  if (p->bottomField) p->bottomField->inOutputList = value;
}

void mark_released(StorablePicture* p) {
  p->outputReleased = 1;
  if (p->topField) p->topField->outputReleased = 1;
  if (p->bottomField) p->bottomField->outputReleased = 1;
}

void remove_at(OutputList* list, uint64_t i) {
  memmove(list->entries + i, list->entries + i + 1, sizeof(StorablePicture*) * (list->count - i - 1));
  --list->count;
}

}  // namespace

OutputList* AllocateOutputList() { return new (std::nothrow) OutputList; }

// Frees the array but drops no picture references, so ClearOutputList has to run first on a list
// that still has entries.
void FreeOutputList(OutputList* list) {
  if (!list) return;
  free(list->entries);
  delete list;
}

void InsertOutputList(DecoderContext* context, OutputList* list, StorablePicture* p) {
  if (p->isOutput) return;  // a frame_num gap frame is never output
  if (list->count == list->capacity) {
    const uint64_t capacity = list->capacity ? list->capacity * 2 : 8;
    auto* bigger = static_cast<StorablePicture**>(calloc(capacity, sizeof(StorablePicture*)));
    if (!bigger) ErrorExit(-1);
    if (list->count) memcpy(bigger, list->entries, sizeof(StorablePicture*) * list->count);
    free(list->entries);
    list->entries = bigger;
    list->capacity = capacity;
  }
  // The place is before the first entry that sorts after p, by POC and then by view order; equal
  // keys keep arrival order. With POCs 0, 4 and 8 listed, 6 goes to index 2. Entries whose order
  // is fixed for p are passed over, so a POC of 0 still lands behind a fixed 8.
  uint64_t at = list->count;
  for (uint64_t i = 0; i < list->count; ++i) {
    const StorablePicture* e = list->entries[i];
    if (e->outputOrderFixed == 2 || (e->outputOrderFixed == 1 && e->viewId == p->viewId)) continue;
    if (e->poc > p->poc || (e->poc == p->poc && e->viewOrderIndex > p->viewOrderIndex)) {
      at = i;
      break;
    }
  }
  memmove(list->entries + at + 1, list->entries + at, sizeof(StorablePicture*) * (list->count - at));
  list->entries[at] = p;
  ++list->count;
  set_in_output_list(context, p, 1);
  // Takes one reference each for the picture and its linked fields, which reduceReference gives
  // back one by one; the field links must therefore be set before insertion and stay the same
  // until removal.
  AddRefToStorablePicture(context, p);
  if (p->topField) AddRefToStorablePicture(context, p->topField);
  if (p->bottomField) AddRefToStorablePicture(context, p->bottomField);
}

// Counts ready entries from the head and stops at the first that is not: ready, ready, waiting,
// ready gives 2.
uint64_t GetOutputSize(DecoderContext* context, OutputList* list) {
  uint64_t n = 0;
  while (n < list->count && is_ready(context, list->entries[n])) ++n;
  return n;
}

StorablePicture* GetHeadPicture(DecoderContext* context, OutputList* list) {
  if (list->count == 0 || !is_ready(context, list->entries[0])) return nullptr;
  return list->entries[0];
}

// The picture's own reference goes last, so it is still held while its fields are released.
void reduceReference(DecoderContext* context, StorablePicture* p) {
  StorablePicture* top = p->topField;
  StorablePicture* bottom = p->bottomField;
  set_in_output_list(context, p, 0);
  if (top) ReleaseStorablePicture(context, top);
  if (bottom) ReleaseStorablePicture(context, bottom);
  ReleaseStorablePicture(context, p);
}

int RemoveHeadPicture(DecoderContext* context, OutputList* list) {
  StorablePicture* head = GetHeadPicture(context, list);
  if (!head) return 0;
  remove_at(list, 0);
  reduceReference(context, head);
  return 1;
}

int RemoveDPBPicture(DecoderContext* context, OutputList* list, StorablePicture* p) {
  for (uint64_t i = 0; i < list->count; ++i) {
    if (list->entries[i] != p) continue;
    if (released(p)) return 0;  // released for output: it stays until the caller unlocks it
    remove_at(list, i);
    reduceReference(context, p);
    return 1;
  }
  return 0;
}

// Mark 2 holds an entry's place against later pictures of every view, mark 1 only against those of
// its own view, and a 2 is not lowered to 1. InsertOutputList then passes over the marked entries
// whatever their POC.
void FixOutputOrder(OutputList* list, int32_t viewId, int all) {
  for (uint64_t i = 0; i < list->count; ++i) {
    StorablePicture* e = list->entries[i];
    if (all || viewId == -1)
      e->outputOrderFixed = 2;
    else if (static_cast<int32_t>(e->viewId) == viewId && e->outputOrderFixed != 2)
      e->outputOrderFixed = 1;
  }
}

// Returns 0 when there is no released head to wait for and 1 after a wait, with *failed set if the
// wait itself failed. The picture stays in the list.
int WaitHeadPicture(OutputList* list, int* failed) {
  *failed = 0;
  if (list->count == 0 || !released(list->entries[0])) return 0;
  QVXDSL_SEMAPHORE s = list->entries[0]->reconstructedSemaphore;
  if (QVXDSL_SEMAPHORE_WaitOne(s) != 0) {
    *failed = 1;
    return 1;
  }
  QVXDSL_SEMAPHORE_Release(s);
  return 1;
}

void ClearOutputList(DecoderContext* context, OutputList* list) {
  if (!list) return;
  // Released from the tail so that no entry moves while the list empties.
  while (list->count > 0) {
    StorablePicture* p = list->entries[--list->count];
    reduceReference(context, p);
  }
}

// ---------------------------------------------------------------------------------------------
// Writers

void dpb_combine_field(DecoderContext* context, FrameStore* fs) {
  StorablePicture* top = fs->topField;
  StorablePicture* bottom = fs->bottomField;
  StorablePicture* frame = GetPicture(context->pictureManager, context, POOL_COMBINED_FRAME);
  if (!frame) ErrorExit(-1);
  frame->structure = STRUCTURE_FRAME;
  frame->codedFrame = 0;
  frame->topPoc = top->poc;
  frame->bottomPoc = bottom->poc;
  // The frame is ordered by its earlier field: POCs 8 and 9 give 8, and both fields get that as
  // framePoc.
  frame->poc = frame->framePoc = std::min(top->poc, bottom->poc);
  top->framePoc = bottom->framePoc = frame->poc;
  frame->accessUnitNumber = std::min(top->accessUnitNumber, bottom->accessUnitNumber);
  frame->idrFlag = top->idrFlag;
  frame->nalRefIdc = std::max(top->nalRefIdc, bottom->nalRefIdc);
  frame->chromaFormatIdc = top->chromaFormatIdc;
  frame->codingType = std::max(top->codingType, bottom->codingType);
  frame->vuiPresent = top->vuiPresent;
  frame->aspectRatioIdc = top->aspectRatioIdc;
  frame->sarWidth = top->sarWidth;
  frame->sarHeight = top->sarHeight;
  frame->overscanAppropriateFlag = top->overscanAppropriateFlag;
  frame->timeScale = top->timeScale;
  frame->numUnitsInTick = top->numUnitsInTick;
  frame->fixedFrameRateFlag = top->fixedFrameRateFlag;
  frame->frameCroppingFlag = top->frameCroppingFlag;
  frame->cropLeft = top->cropLeft;
  frame->cropRight = top->cropRight;
  frame->cropTop = top->cropTop;
  frame->cropBottom = top->cropBottom;
  frame->numViews = top->numViews;
  frame->viewId = top->viewId;
  frame->viewOrderIndex = top->viewOrderIndex;
  frame->outputAtOnce = top->outputAtOnce;
  // Links and marks under pictureStateMutex: a field's reconstruct task reads them there to
  // decide whether it completes the frame.
  ScopedMutex stateLock(context->pictureStateMutex);
  frame->skipped = top->skipped || bottom->skipped;
  frame->broken = top->broken || bottom->broken;
  frame->topField = top;
  frame->bottomField = bottom;
  top->frame = bottom->frame = frame;
  top->motionOwner = bottom->motionOwner = frame;
  top->bottomField = bottom;
  bottom->topField = top;
  fs->frame = frame;
  // If both fields are already reconstructed, no field task is left to complete the frame, so it
  // gets its image and mark here. The test must share the lock with the links above, or a field
  // finishing between them could leave the frame incomplete.
  if (IsPictureReconstructed(context, top) && IsPictureReconstructed(context, bottom)) {
    GetImageForPicture(context->imageBufferManager, frame);
    SetPictureReconstructed(context, frame);
  } else {
    // Dropped by the field whose reconstruct task completes the frame.
    AddRefToStorablePicture(context, frame);
  }
}

namespace {

// Copies cropping, VUI and view data because dpb_combine_field takes the frame's from the top
// field, which may be the made one.
StorablePicture* make_missing_field(DecoderContext* context, StorablePicture* from, int32_t structure) {
  StorablePicture* f = GetPicture(context->pictureManager, context, POOL_FIELD_VIEW);
  if (!f) ErrorExit(-1);
  f->accessUnitNumber = from->accessUnitNumber;
  f->framePoc = from->framePoc;
  f->topPoc = from->topPoc;
  f->bottomPoc = from->bottomPoc;
  // The made field takes the POC of the field that is there: the opposite-parity POC of a field
  // picture is not computed (0 or left over), and a frame taking it would jump ahead in display order.
  f->poc = from->poc;
  f->structure = structure;
  f->chromaFormatIdc = from->chromaFormatIdc;
  f->frameCroppingFlag = from->frameCroppingFlag;
  f->cropLeft = from->cropLeft;
  f->cropRight = from->cropRight;
  f->cropTop = from->cropTop;
  f->cropBottom = from->cropBottom;
  f->vuiPresent = from->vuiPresent;
  f->aspectRatioIdc = from->aspectRatioIdc;
  f->sarWidth = from->sarWidth;
  f->sarHeight = from->sarHeight;
  f->overscanAppropriateFlag = from->overscanAppropriateFlag;
  f->timeScale = from->timeScale;
  f->numUnitsInTick = from->numUnitsInTick;
  f->fixedFrameRateFlag = from->fixedFrameRateFlag;
  f->numViews = from->numViews;
  f->mvcPresent = from->mvcPresent;
  f->nonBaseView = from->nonBaseView;
  f->priorityId = from->priorityId;
  f->viewId = from->viewId;
  f->temporalId = from->temporalId;
  f->viewOrderIndex = from->viewOrderIndex;
  f->anchorPicFlag = 0;
  f->interViewFlag = 0;
  f->skipped = from->skipped;
  // dpb_combine_field ORs this flag into the frame, so a frame with a made field counts as broken.
  f->broken = 1;
  f->secondField = 1;
  return f;
}

}  // namespace

void write_unpaired_field(DecoderContext* context, FrameStore* fs, H264HPDecHandler* handle, OutputList* list) {
  StorablePicture* made = nullptr;
  // Bit 0 of isUsed stands for the top field and bit 1 for the bottom, so 1 means the bottom is
  // missing and 2 the top. With 0 or 3 nothing is made.
  if ((fs->isUsed & 3) == 1) {
    made = make_missing_field(context, fs->topField, STRUCTURE_BOTTOM);
    fs->bottomField = made;
  } else if ((fs->isUsed & 3) == 2) {
    made = make_missing_field(context, fs->bottomField, STRUCTURE_TOP);
    fs->topField = made;
  }
  if (made) {
    dpb_combine_field(context, fs);
    InsertOutputList(context, list, fs->frame);
    mark_released(fs->frame);
    made->placeholder = 1;
    // This reference comes on top of the store's own, which clear_out_buffer may drop soon after
    // the field is handed to StartDecode.
    if (!AddRefToStorablePicture(context, made)) handle->threadError = -3;
    int r = StartDecode(context->threadManager, made);
    if (r != 0) ErrorExit(r);
  }
  // With both bits set, a later write_stored_frame on this store finds it complete and makes no
  // second field.
  fs->isUsed = 3;
}

void flush_direct_output(H264HPDecHandler* handle, OutputList* list, OutBuffer* ob, DecoderContext* context) {
  FrameStore* fs = ob->store;
  if (!fs || fs->isUsed == 0) return;
  write_unpaired_field(context, fs, handle, list);
  clear_out_buffer(context, ob);
}

// A field waits in the store for one of opposite parity; another of the same parity first flushes
// the waiting one. With top, top, bottom, the first top goes out with a made bottom and the second
// pairs with the real one. Fields need the store that init_out_buffer allocates.
void direct_output(DecoderContext* context, StorablePicture* p, H264HPDecHandler* handle, OutputList* list,
                   OutBuffer* ob) {
  FrameStore* fs = ob->store;
  if (p->structure == STRUCTURE_FRAME) {
    flush_direct_output(handle, list, ob, context);
    InsertOutputList(context, list, p);
    mark_released(p);
    return;
  }
  if (p->structure == STRUCTURE_TOP) {
    if (fs->isUsed & 1) flush_direct_output(handle, list, ob, context);
    AddRefToStorablePicture(context, p);
    fs->topField = p;
    fs->isUsed |= 1;
  } else {
    if (fs->isUsed & 2) flush_direct_output(handle, list, ob, context);
    AddRefToStorablePicture(context, p);
    fs->bottomField = p;
    fs->isUsed |= 2;
  }
  if ((fs->isUsed & 3) == 3) {
    p->secondField = 1;
    dpb_combine_field(context, fs);
    InsertOutputList(context, list, fs->frame);
    mark_released(fs->frame);
    // The list took its own references in InsertOutputList, so the store can drop its own here.
    clear_out_buffer(context, ob);
  }
}

// A complete frame is only marked here, not inserted, so it must already be in the list to go out.
// A lone field is completed, inserted and marked by write_unpaired_field.
void write_stored_frame(DecoderContext* context, FrameStore* fs, H264HPDecHandler* handle, OutputList* list,
                        OutBuffer* ob) {
  flush_direct_output(handle, list, ob, context);
  if ((fs->isUsed & 3) == 3 && fs->frame)
    mark_released(fs->frame);
  else
    write_unpaired_field(context, fs, handle, list);
  fs->isOutput = 1;
}

OutBuffer* init_out_buffer(OutBuffer* ob) {
  ob->store = static_cast<FrameStore*>(calloc(1, sizeof(FrameStore)));
  ob->flag = 0;
  return ob->store ? ob : nullptr;
}

void clear_out_buffer(DecoderContext* context, OutBuffer* ob) {
  ob->flag = 0;
  FrameStore* fs = ob->store;
  if (!fs) return;
  fs->isUsed = 0;
  StorablePicture* top = fs->topField;
  StorablePicture* bottom = fs->bottomField;
  StorablePicture* frame = fs->frame;
  // The pointers are cleared before the releases, so the store does not refer to a picture it no
  // longer holds.
  fs->topField = fs->bottomField = fs->frame = nullptr;
  if (top) ReleaseStorablePicture(context, top);
  if (bottom) ReleaseStorablePicture(context, bottom);
  if (frame) ReleaseStorablePicture(context, frame);
}

// Frees the store but releases no pictures, so clear_out_buffer must run first if it still holds
// some.
void uninit_out_buffer(OutBuffer* ob) {
  if (!ob) return;
  free(ob->store);
  ob->store = nullptr;
}
