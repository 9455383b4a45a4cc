/*
 * Turns NAL units given by the caller into pictures and runs each picture through three worker
 * tasks: decode, complete and reconstruct. On the caller's thread ProcessNALU goes through
 * DecodeNalu to ProcessSlice, which collects slices in the current picture until StartDecode takes
 * a limiter unit and queues it. Workers fetch tasks with GetThreadTask and report to
 * EndThreadTask, which moves the picture's taskState from 0 to 3 and makes dependent tasks ready.
 * Faults on the caller's thread become return statuses, while those of workers wait in
 * pictureError for FoldPictureError. The thread manager's mutex is taken before the task
 * manager's.
 */
#include "tv-app/decoders/h264/hp/pipeline.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tv-app/decoders/h264/hp/output_list.h"
#include "tv-app/decoders/h264/hp/parameter_sets.h"
#include "tv-app/decoders/h264/hp/sei.h"
#include "tv-app/decoders/h264/hp/pictures.h"
#include "tv-app/decoders/h264/hp/deblocking.h"
#include "tv-app/decoders/h264/hp/dpb.h"
#include "tv-app/decoders/h264/hp/picture_setup.h"
#include "tv-app/decoders/h264/hp/macroblock.h"
#include "tv-app/decoders/h264/hp/slice_decode.h"
#include "tv-app/decoders/h264/hp/slice_header.h"

// ---------------------------------------------------------------------------------------------
// NAL unit header and dispatch (caller's thread)

int ConvertRBSPtoNALU(const uint8_t* bytes, int length, NALUnit* n) {
  // Cleared before any test, so a rejected unit leaves a zeroed record and an ordinary unit keeps
  // mvcExtension at 0.
  memset(n, 0, sizeof *n);
  if (!bytes || length < 1) return 0;
  n->nalRefIdc = (bytes[0] >> 5) & 3;
  n->nalUnitType = bytes[0] & 0x1f;
  int header = 1;
  // These two types have three more header bytes, so fewer than four bytes in all is an error.
  // With svc_extension_flag set the bytes are still skipped but mvcExtension stays 0; DecodeNalu
  // then answers -10 for type 14 and ignores type 20.
  if (n->nalUnitType == 14 || n->nalUnitType == 20) {
    if (length < 4) return 0;
    if (!(bytes[1] & 0x80)) {  // svc_extension_flag 0: nal_unit_header_mvc_extension
      // The three bytes are joined with the first one highest. Bytes 0x40 0x00 0x47 give v =
      // 0x400047: nonIdrFlag 1, priorityId 0, viewId 1 (bit 6), temporalId 0, and the anchor,
      // inter-view and reserved bits all 1.
      const uint32_t v = (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
      n->mvcExtension = 1;
      n->nonIdrFlag = (v >> 22) & 1;
      n->priorityId = (v >> 16) & 0x3f;
      n->viewId = (v >> 6) & 0x3ff;
      n->temporalId = (v >> 3) & 7;
      n->anchorPicFlag = (v >> 2) & 1;
      n->interViewFlag = (v >> 1) & 1;
      n->reservedOneBit = v & 1;
    }
    header = 4;
  }
  // The payload points into the caller's bytes, which must stay valid during the call; a slice's
  // bytes are copied later by GetSliceNALU.
  n->payload = bytes + header;
  n->len = n->maxLen = static_cast<uint32_t>(length - header);
  return 1;
}

// Gives a slice of type 1 or 5 the MVC header of the prefix unit directly before it. DecodeNalu
// stores that header when it meets type 14, hence the early return here. A unit of another type in
// between clears the pending flag, so the header cannot reach a later slice.
void ProcessPrevPrefix(DecoderContext* context, NALUnit* n) {
  if (n->nalUnitType == 14) return;
  if (context->prefixPending && (n->nalUnitType == 1 || n->nalUnitType == 5)) {
    const MvcHeader& h = context->prefixHeader;
    n->mvcExtension = 1;
    n->nonIdrFlag = h.nonIdrFlag;
    n->priorityId = h.priorityId;
    n->viewId = h.viewId;
    n->temporalId = h.temporalId;
    n->anchorPicFlag = h.anchorPicFlag;
    n->interViewFlag = h.interViewFlag;
    n->reservedOneBit = h.reservedOneBit;
  }
  context->prefixPending = 0;
}

namespace {

// Maps internal fault codes to the statuses the caller sees: -3 becomes -10, -1 (out of memory)
// becomes -2, and the rest become -1000.
int status_of_fault(int code) {
  if (code == -3) return -10;
  if (code == -1) return -2;
  return -1000;
}

// ReturnSliceNALU clears the slot it is given, so a second pass over the same buffer finds null
// pointers and changes nothing.
void return_slice_payloads(DecoderContext* context, PictureBuffer* b) {
  if (!b) return;
  for (int32_t i = 0; i < b->sliceCount; ++i) ReturnSliceNALU(context->sliceNaluManager, &b->slices[i].nalu);
}


// Abandons the picture being collected after an error on the caller's thread.
void recover_current_picture(H264HPDecHandler*, DecoderContext* context) {
  StorablePicture* p = context->currentPicture;
  if (!p) return;
  // Detached before anything else, so the picture is no longer current whichever way the rest
  // goes.
  context->currentPicture = nullptr;
  if (p->structure != STRUCTURE_FRAME && p->secondField) {
    // Its pair is already in flight: it goes through the workers with the slices it has.
    int r = StartDecode(context->threadManager, p);
    // A failed hand-over replaces the recorded code only where that is 0 or -3; another code, such
    // as -1 for memory, is kept for the status.
    if (r != 0 && (context->errorCode == 0 || context->errorCode == -3)) context->errorCode = r;
    return;
  }
  // This picture will not run through the tasks, so what ProcessReconstruct would do at its end
  // happens here: it is marked reconstructed, its payloads and buffer go back to their pools, and
  // for a frame the references of both field views are dropped before its own.
  SetPictureIsBroken(context, p);
  SetPictureReconstructed(context, p);
  if (p->pictureBuffer) {
    return_slice_payloads(context, p->pictureBuffer);
    ReturnPictureBuffer(context, context->pictureBufferManager, p->pictureBuffer);
    p->pictureBuffer = nullptr;
  }
  if (p->structure == STRUCTURE_FRAME) {
    if (p->topField) ReleaseStorablePicture(context, p->topField);
    if (p->bottomField) ReleaseStorablePicture(context, p->bottomField);
  }
  ReleaseStorablePicture(context, p);
}

}  // namespace

// Hands the picture being collected to the workers. Without a current picture it does nothing, so
// delimiters and end units may call it at any time. The pointer is read before
// ProcessDecodePicture and used for the hand-over afterwards. StartDecode can block here until an
// earlier picture leaves the limiter.
void FinishCurrentPicture(H264HPDecHandler* handle, DecoderContext* context) {
  StorablePicture* p = context->currentPicture;
  if (!p) return;
  ProcessDecodePicture(handle, context, 1);
  int r = StartDecode(context->threadManager, p);
  if (r != 0) ErrorExit(r);
}

void CancelDecode(DecoderContext* context, StorablePicture* p) {
  if (!p) return;
  if (p->pictureBuffer) {
    return_slice_payloads(context, p->pictureBuffer);
    // The payload records are already back in their pool, so the count is zeroed before the buffer
    // is returned for reuse.
    p->pictureBuffer->sliceCount = 0;
    ReturnPictureBuffer(context, context->pictureBufferManager, p->pictureBuffer);
    p->pictureBuffer = nullptr;
  }
  ReleaseStorablePicture(context, p);
}

// Stores in the slice whether each reference is long-term at this moment. Workers read the slice
// later, when the marking of the pictures themselves may have moved on. Entries past listSize are
// set to 0.
void CopyIsLongTerm(DecoderContext* context, const StorablePicture* current, Slice* slice) {
  for (int l = 0; l < REF_LIST_COUNT; ++l)
    for (int32_t i = 0; i < MAX_REF_LIST; ++i) {
      const StorablePicture* e = i < slice->listSize[l] ? slice->refList[l][i] : nullptr;
      // With spatial direct prediction a reference of another view counts as long-term.
      const bool otherView = e && e->viewId != current->viewId && context->header.direct_spatial_mv_pred_flag;
      slice->listIsLongTerm[l][i] = e && (e->isLongTerm || otherView);
    }
  slice->colocatedIsLongTerm[0] = slice->colocatedIsLongTerm[1] = slice->colocatedIsLongTerm[2] = 0;
  // The co-located picture is the first entry of list 1 and exists for B slices alone; for others
  // the three flags stay 0.
  const StorablePicture* e = slice->sliceType == SLICE_B && slice->listSize[1] > 0 ? slice->refList[1][0] : nullptr;
  if (!e) return;
  const bool otherView = e->viewId != current->viewId && context->header.direct_spatial_mv_pred_flag;
  auto mark = [&](const StorablePicture* q) -> uint8_t { return q && (q->isLongTerm || otherView); };
  if (current->structure != STRUCTURE_FRAME) {
    // A field that belongs to a coded frame takes the mark of that frame.
    const StorablePicture* q = e->codedFrame && e->frame ? e->frame : e;
    slice->colocatedIsLongTerm[0] = slice->colocatedIsLongTerm[1] = slice->colocatedIsLongTerm[2] = mark(q);
  } else if (e->codedFrame) {
    slice->colocatedIsLongTerm[0] = slice->colocatedIsLongTerm[1] = slice->colocatedIsLongTerm[2] = mark(e);
  } else {
    const StorablePicture* top = e->topField;
    const StorablePicture* bottom = e->bottomField;
    // For a frame made of two field pictures, entry 0 follows the field nearer in order count,
    // entry 1 the top and entry 2 the bottom. With the current count 8, top 4 and bottom 5, the
    // distances are 4 and 3, so bottom is taken; a tie also takes bottom. The 64-bit difference
    // cannot overflow, and a missing field counts as infinitely far.
    const int64_t dt = top ? std::abs(int64_t{top->poc} - current->poc) : INT64_MAX;
    const int64_t db = bottom ? std::abs(int64_t{bottom->poc} - current->poc) : INT64_MAX;
    slice->colocatedIsLongTerm[0] = mark(dt < db ? top : bottom);
    slice->colocatedIsLongTerm[1] = mark(top);
    slice->colocatedIsLongTerm[2] = mark(bottom);
  }
}

// Parses one slice and adds it to the current picture. Returns 1 when the slice began a new
// picture, 2 when it continued one and -8 when its parameter set cannot be used. Other failures
// leave through ErrorExit and are turned into a status by DecodeNalu.
int ProcessSlice(H264HPDecHandler* handle, DecoderContext* context, NALUnit* n) {
  context->idrFlag = n->nalUnitType == 5 || (n->nalUnitType == 20 && n->nonIdrFlag == 0);
  context->nalUnitType = n->nalUnitType;
  context->nalRefIdc = n->nalRefIdc;
  context->mvcExtension = n->mvcExtension;
  context->mvcHeader = MvcHeader{n->nonIdrFlag, n->priorityId, n->viewId, n->temporalId, n->anchorPicFlag,
                                 n->interViewFlag, n->reservedOneBit};
  Bitstream s;
  InitBitstream(&s, n->payload, static_cast<int32_t>(n->len), &context->errorCode);
  // The header is read in two parts because the first yields pic_parameter_set_id, and the sets it
  // selects must be active before the rest can be parsed.
  FirstPartOfSliceHeader(context, &s);
  if (!UseParameterSet(handle, context->header.pic_parameter_set_id, n)) return -8;
  RestOfSliceHeader(context, &s);
  const SeqParameterSet* sps = context->activeSps;
  int result = 2;
  if (is_new_picture(context, sps->pic_order_cnt_type, n->nalUnitType)) {
    // The previous picture is handed over before init_picture sets up the next one; p below is
    // read after both.
    FinishCurrentPicture(handle, context);
    init_picture(handle, context, n->nalUnitType);
    result = 1;
  }
  StorablePicture* p = context->currentPicture;
  SliceHeaderState& h = context->header;
  Slice slice{};
  slice.sliceType = context->sliceType;
  auto* dpb = DpbOf(context);
  StorablePicture* lists[REF_LIST_COUNT][MAX_REF_LIST] = {};
  int32_t sizes[REF_LIST_COUNT] = {};
  if (context->sliceType != SLICE_I) {
    update_pic_num(dpb, h.structure, static_cast<int32_t>(h.frame_num), context->maxFrameNum);
    // A multiview slice appends the inter-view candidates before the cut to the active counts.
    const bool multiview = n->nalUnitType == 20;
    const int32_t uncut[2] = {MAX_REF_LIST - 1, MAX_REF_LIST - 1};
    init_lists(dpb, context->sliceType, h.structure, p->poc, static_cast<int32_t>(p->viewId),
               multiview ? uncut : h.numRefIdxActive, lists, sizes);
    FrameStore* interview[2][MAX_REF_LIST] = {};
    int32_t interviewCount[2] = {};
    const int anchor = static_cast<int>(context->mvcHeader.anchorPicFlag);
    if (multiview)
      append_interview_lists(dpb, context->activeSubsetSps, context->sliceType, h.structure, p->poc, p->viewId, anchor,
                             h.numRefIdxActive, lists, sizes, interview, interviewCount);
    const int used = context->sliceType == SLICE_B ? 2 : 1;
    for (int l = 0; l < used; ++l) {
      // A hole in the initial list means a reference is absent; the fault code -3 reaches the
      // caller as -10.
      for (int32_t i = 0; i < sizes[l]; ++i)
        if (!lists[l][i]) ErrorExit(-3);
      if (multiview)
        reorder_ref_pic_list_mvc(dpb, lists[l], h.numRefIdxActive[l], h, l, h.structure, context->maxFrameNum,
                                 context->activeSubsetSps, p->viewId, anchor, p->poc, interview[l], interviewCount[l]);
      else
        reorder_ref_pic_list(dpb, lists[l], h.numRefIdxActive[l], h, l, h.structure, context->maxFrameNum);
      if (h.numRefIdxActive[l] > MAX_REF_LIST - 1 || !lists[l][h.numRefIdxActive[l] - 1]) ErrorExit(-3);
      sizes[l] = h.numRefIdxActive[l];
    }
    // The MBAFF field lists are built from the frame lists, so this must follow the reordering.
    if (h.mbAffFrameFlag) init_mbaff_lists(lists, sizes);
  }
  memcpy(slice.refList, lists, sizeof lists);
  memcpy(slice.listSize, sizes, sizeof sizes);
  CopyIsLongTerm(context, p, &slice);
  if (context->sliceType == SLICE_P && p->codingType != 2) p->codingType = 1;
  if (context->sliceType == SLICE_B) p->codingType = 2;
  if (!GetSliceNALU(context->sliceNaluManager, n->payload, n->len, &slice.nalu)) ErrorExit(-1);
  // Until the insertion succeeds the payload record belongs to this function, so it is given back
  // before the exception goes on; otherwise it would stay marked in use. Afterwards the picture
  // buffer holds it.
  try {
    InsertSliceToPictureBuffer(context, p->pictureBuffer, slice);
  } catch (...) {
    ReturnSliceNALU(context->sliceNaluManager, &slice.nalu);
    throw;
  }
  context->recoveryPoint = 0;
  exit_slice(context, sps->pic_order_cnt_type, n->nalUnitType);
  return result;
}

int DecodeNalu(H264HPDecHandler* handle, NALUnit* n) {
  DecoderContext* context = handle->decoderContext;
  // An empty unit is ignored, except for type 14, whose information lies wholly in the header.
  if (n->len == 0 && n->nalUnitType != 14) return 0;
  context->errorCode = 0;
  try {
    switch (n->nalUnitType) {
      case 1:
      case 5:
        return ProcessSlice(handle, context, n);
      case 2:
      case 3:
      case 4:
        return -4;  // data partitioning is not supported
      case 6:
        // A message that needs a parameter set not yet received reports it like a slice.
        return InterpretSEIMessage(handle, n->payload, static_cast<int32_t>(n->len), context) == -1 ? -8 : 0;
      case 7:
        ProcessSPS(handle, n);
        return 0;
      case 8:
        ProcessPPS(handle, n);
        return 0;
      case 15:
        ProcessSubSPS(handle, n);
        return 0;
      case 9:
        ++context->accessUnitCount;
        FinishCurrentPicture(handle, context);
        return 0;
      case 11:
        // The last picture is handed over first, so that the flush of the decoded picture buffer
        // and of the output comes after it.
        FinishCurrentPicture(handle, context);
        flush_dpb(context, handle, -1);
        flush_direct_output(handle, handle->outputList, handle->outBuffer, context);
        FixOutputOrder(handle->outputList, -1, 1);
        return 0;
      case 14:
        if (!n->mvcExtension) return -10;
        context->prefixPending = 1;
        context->prefixHeader = MvcHeader{n->nonIdrFlag, n->priorityId, n->viewId, n->temporalId,
                                          n->anchorPicFlag, n->interViewFlag, n->reservedOneBit};
        return 0;
      case 20:
        return n->mvcExtension ? ProcessSlice(handle, context, n) : 0;
      default:
        return 0;
    }
  } catch (const DecodeFault& f) {
    context->errorCode = f.code;
  } catch (const std::bad_alloc&) {
    context->errorCode = -1;
  }
  // After a fault the half-collected picture is given up. This may change errorCode, so the status
  // is computed after it.
  recover_current_picture(handle, context);
  return status_of_fault(context->errorCode);
}

// Merges an error left by a worker into the status of the current call. The exchange clears it, so
// it is reported once. Workers run behind the caller, so the error may belong to a picture handed
// over several units ago. A status of -2 is kept whatever the worker reported, and an unlisted
// code leaves the status as it was.
int FoldPictureError(H264HPDecHandler* handle, int status) {
  const int32_t pe = handle->pictureError.exchange(0);
  if (pe == 0 || status == -2) return status;
  switch (pe) {
    case -10000:
      return -1000;
    case -4:
      return -12;
    case -3:
      return -10;
    case -1:
      return -2;
    default:
      return status;
  }
}

int32_t ProcessNALU(H264HPDecHandler* handle, const uint8_t* bytes, int length, int* innerStatus) {
  NALUnit n;
  if (!ConvertRBSPtoNALU(bytes, length, &n)) {
    *innerStatus = -10;
    return handle->threadError.load();
  }
  DecoderContext* context = handle->decoderContext;
  ProcessPrevPrefix(context, &n);
  int status = DecodeNalu(handle, &n);
  // Set from the status of this call before folding, so a worker's -1, which FoldPictureError
  // turns into -2, does not raise the flag at this point.
  if (status == -2) handle->fatalError = 1;
  *innerStatus = FoldPictureError(handle, status);
  return handle->threadError.exchange(0);
}

int EndOfStream(H264HPDecHandler* handle) {
  DecoderContext* context = handle->decoderContext;
  context->errorCode = 0;
  try {
    if (context->currentPicture)
      FinishCurrentPicture(handle, context);
    else
      handle->threadError = 0;
    flush_dpb(context, handle, -1);
    flush_direct_output(handle, handle->outputList, handle->outBuffer, context);
    FixOutputOrder(handle->outputList, -1, 1);
    return 0;
  } catch (const DecodeFault& f) {
    context->errorCode = f.code;
  } catch (const std::bad_alloc&) {
    context->errorCode = -1;
  }
  recover_current_picture(handle, context);
  return status_of_fault(context->errorCode);
}

void ProcessEOS(H264HPDecHandler* handle, int* innerStatus) {
  int status = EndOfStream(handle);
  // Waits until the pictures in flight have left the limiter before the error is folded, so
  // failures in the last pictures are reported too. If the wait itself fails, -10000 is folded
  // into -1000.
  if (!WaitProcessEnd(handle->decoderContext->threadManager)) handle->pictureError = -10000;
  *innerStatus = FoldPictureError(handle, status);
}

// ---------------------------------------------------------------------------------------------
// Slice payloads

SliceNALUManager* AllocateSliceNALUManager() {
  auto* m = new (std::nothrow) SliceNALUManager;
  if (!m) return nullptr;
  m->records = static_cast<SliceNALU**>(calloc(8, sizeof(SliceNALU*)));
  m->inUse = static_cast<int32_t*>(calloc(8, sizeof(int32_t)));
  m->mutex = QVXDSL_MUTEX_Create();
  bool ok = m->records && m->inUse && m->mutex;
  for (int i = 0; ok && i < 8; ++i) ok = (m->records[i] = new (std::nothrow) SliceNALU) != nullptr;
  // Set before the failure check, so that FreeSliceNALUManager visits all eight slots; those not
  // reached are null from calloc and are skipped.
  m->count = m->capacity = 8;
  if (!ok) {
    FreeSliceNALUManager(m);
    return nullptr;
  }
  return m;
}

void FreeSliceNALUManager(SliceNALUManager* m) {
  if (!m) return;
  if (m->records) {
    for (int32_t i = 0; i < m->count; ++i) {
      if (!m->records[i]) continue;
      free(m->records[i]->data);
      delete m->records[i];
    }
  }
  free(m->records);
  free(m->inUse);
  QVXDSL_MUTEX_Delete(m->mutex);
  delete m;
}

// Copies a payload into a pooled record. It takes the first free record, else adds one within the
// arrays, else doubles the arrays. With 8 of 8 in use, the capacity becomes 16 and the count 9;
// the next shortage then needs just one new record. Returns 0 with a null record when memory runs
// out.
int GetSliceNALU(SliceNALUManager* m, const uint8_t* payload, uint32_t length, SliceNALU** recordOut) {
  *recordOut = nullptr;
  ScopedMutex lock(m->mutex);
  int32_t at = -1;
  for (int32_t i = 0; i < m->count; ++i) {
    if (!m->inUse[i]) {
      at = i;
      break;
    }
  }
  if (at < 0 && m->count < m->capacity) {
    // Every record is in use but the arrays have room: one more record there.
    auto* fresh = new (std::nothrow) SliceNALU;
    if (!fresh) return 0;
    at = m->count++;
    m->records[at] = fresh;
    m->inUse[at] = 0;
  }
  if (at < 0) {
    if (m->capacity > INT32_MAX / 2) return 0;
    const int32_t capacity = m->capacity * 2;
    auto* records = static_cast<SliceNALU**>(calloc(static_cast<size_t>(capacity), sizeof(SliceNALU*)));
    auto* inUse = static_cast<int32_t*>(calloc(static_cast<size_t>(capacity), sizeof(int32_t)));
    auto* fresh = new (std::nothrow) SliceNALU;
    // All three allocations must succeed before anything is replaced, so a failure leaves the
    // manager as it was.
    if (!records || !inUse || !fresh) {
      free(records);
      free(inUse);
      delete fresh;
      return 0;
    }
    memcpy(records, m->records, sizeof(SliceNALU*) * static_cast<size_t>(m->count));
    memcpy(inUse, m->inUse, sizeof(int32_t) * static_cast<size_t>(m->count));
    // Only the arrays of pointers are replaced. The records keep their addresses, so the pointers
    // held by slices in flight stay valid.
    free(m->records);
    free(m->inUse);
    m->records = records;
    m->inUse = inUse;
    m->capacity = capacity;
    at = m->count++;
    m->records[at] = fresh;
  }
  SliceNALU* r = m->records[at];
  // A zero margin after the payload: the residual readers look a few bytes ahead.
  if (r->capacity < length + kSlicePayloadMargin) {
    // The capacity is the next power of two: a payload and margin of 1000 bytes together get 1024.
    // The old bytes are freed without copying, as the record was not in use.
    uint32_t capacity = 1;
    while (capacity < length + kSlicePayloadMargin) capacity *= 2;
    auto* data = static_cast<uint8_t*>(malloc(capacity));
    if (!data) return 0;
    free(r->data);
    r->data = data;
    r->capacity = capacity;
  }
  if (length) memcpy(r->data, payload, length);
  memset(r->data + length, 0, kSlicePayloadMargin);
  r->len = length;
  // Marked as taken only once the bytes are in place, so the failed allocation above leaves the
  // record free for the next call.
  m->inUse[at] = 1;
  *recordOut = r;
  return 1;
}

// Gives a record back and clears the caller's pointer. The byte buffer stays with the record for
// reuse. Returns 0 when the slot is empty or the record is unknown here.
int ReturnSliceNALU(SliceNALUManager* m, SliceNALU** slot) {
  if (!m || !slot || !*slot) return 0;
  ScopedMutex lock(m->mutex);
  for (int32_t i = 0; i < m->count; ++i) {
    if (m->records[i] == *slot) {
      m->inUse[i] = 0;
      *slot = nullptr;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Limiter

namespace {

// The semaphore starts with one unit for each picture allowed in flight, and the table has as many
// entries, kept in decoding order.
DecodeLimiter* AllocateDecodeLimiter(uint32_t capacity) {
  auto* l = new (std::nothrow) DecodeLimiter;
  if (!l) return nullptr;
  l->semaphore = QVXDSL_SEMAPHORE_Create(static_cast<int>(capacity));
  l->table = static_cast<LimitEntry*>(calloc(capacity, sizeof(LimitEntry)));
  l->mutex = QVXDSL_MUTEX_Create();
  l->capacity = capacity;
  if (!l->semaphore || !l->table || !l->mutex) {
    QVXDSL_SEMAPHORE_Delete(l->semaphore);
    free(l->table);
    QVXDSL_MUTEX_Delete(l->mutex);
    delete l;
    return nullptr;
  }
  return l;
}

void FreeDecodeLimiter(DecodeLimiter* l) {
  if (!l) return;
  QVXDSL_SEMAPHORE_Delete(l->semaphore);
  free(l->table);
  QVXDSL_MUTEX_Delete(l->mutex);
  delete l;
}

}  // namespace

void CancelDecodeLimit(StorablePicture* p, DecodeLimiter* l) {
  bool found = false;
  {
    ScopedMutex lock(l->mutex);
    for (uint32_t i = 0; i < l->used; ++i) {
      if (l->table[i].picture != p) continue;
      memmove(l->table + i, l->table + i + 1, sizeof(LimitEntry) * (l->used - i - 1));
      --l->used;
      found = true;
      break;
    }
  }
  // Released only when an entry was removed, so the semaphore cannot gain a unit that no picture
  // had taken.
  if (found) QVXDSL_SEMAPHORE_Release(l->semaphore);
}

// Blocks until a unit is free. Each table entry stands for one taken unit and is removed before
// that unit is released, so the table cannot run past its capacity.
int StartDecodeLimit(StorablePicture* p, DecodeLimiter* l) {
  if (QVXDSL_SEMAPHORE_WaitOne(l->semaphore) != 0) return 0;
  ScopedMutex lock(l->mutex);
  l->table[l->used++] = LimitEntry{p, 0};
  return 1;
}

void EndDecodeLimit(StorablePicture* p, DecodeLimiter* l) {
  uint32_t freed = 0;
  {
    ScopedMutex lock(l->mutex);
    for (uint32_t i = 0; i < l->used; ++i) {
      // The done test matters because a finished picture's entry can remain behind an unfinished
      // head while the picture itself is reused and entered again; the entry still open is the one
      // to mark. With A, B and C in flight, B finishing first frees nothing; when A finishes, both
      // leave and two units are released.
      if (l->table[i].picture == p && !l->table[i].done) {
        l->table[i].done = 1;
        break;
      }
    }
    // Slots are freed in decoding order: only a finished head gives its unit back.
    while (l->used > 0 && l->table[0].done) {
      memmove(l->table, l->table + 1, sizeof(LimitEntry) * (l->used - 1));
      --l->used;
      ++freed;
    }
  }
  for (uint32_t i = 0; i < freed; ++i) QVXDSL_SEMAPHORE_Release(l->semaphore);
}

// All units can be held at once only when no picture is in flight, so taking every one of them is
// the wait. They are given back afterwards, also after a failed wait, which returns 0.
int WaitLimitCleared(DecodeLimiter* l) {
  uint32_t taken = 0;
  bool ok = true;
  for (; taken < l->capacity; ++taken) {
    if (QVXDSL_SEMAPHORE_WaitOne(l->semaphore) != 0) {
      ok = false;
      break;
    }
  }
  for (uint32_t i = 0; i < taken; ++i) QVXDSL_SEMAPHORE_Release(l->semaphore);
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Task lists

namespace {

bool ensure_task_capacity(ThreadTaskManager* m) {
  // The four arrays share one capacity, yet two counts are enough to test: a picture in the
  // complete or reconstruct list is also in inFlight until its last task ends. EndThreadTask can
  // therefore insert without a check.
  if (m->inFlight.count < m->capacity && m->decode.count < m->capacity) return true;
  const uint32_t capacity = m->capacity ? m->capacity * 2 : 1;
  PictureList* lists[4] = {&m->inFlight, &m->decode, &m->complete, &m->reconstruct};
  StorablePicture** fresh[4] = {};
  // All four arrays are allocated before one is swapped in, so a failure leaves the lists
  // untouched.
  for (int i = 0; i < 4; ++i) {
    fresh[i] = new (std::nothrow) StorablePicture*[capacity]();
    if (!fresh[i]) {
      for (int j = 0; j < i; ++j) delete[] fresh[j];
      return false;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (lists[i]->count) memcpy(fresh[i], lists[i]->items, sizeof(StorablePicture*) * lists[i]->count);
    delete[] lists[i]->items;
    lists[i]->items = fresh[i];
  }
  m->capacity = capacity;
  return true;
}

// Keeps a list in decoding order by searching back from its end. Inserting sequence 6 into 3, 5, 8
// puts it at index 2. The caller must have made sure there is room.
void insert_in_order(PictureList* list, StorablePicture* p) {
  uint32_t at = list->count;
  while (at > 0 && list->items[at - 1]->taskSequence > p->taskSequence) --at;
  memmove(list->items + at + 1, list->items + at, sizeof(StorablePicture*) * (list->count - at));
  list->items[at] = p;
  ++list->count;
}

void remove_from(PictureList* list, StorablePicture* p) {
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != p) continue;
    memmove(list->items + i, list->items + i + 1, sizeof(StorablePicture*) * (list->count - i - 1));
    --list->count;
    return;
  }
}

bool reached(const StorablePicture* ref, int32_t state) {
  // An empty list entry holds nothing back. A field of a coded frame has no task of its own and
  // follows its frame, a frame of two field pictures needs both fields, and other pictures answer
  // for themselves.
  if (!ref) return true;
  if (ref->structure != STRUCTURE_FRAME && ref->frame && ref->frame->codedFrame) return ref->frame->taskState >= state;
  if (ref->structure == STRUCTURE_FRAME && !ref->codedFrame && (ref->topField || ref->bottomField))
    return (!ref->topField || ref->topField->taskState >= state) &&
           (!ref->bottomField || ref->bottomField->taskState >= state);
  return ref->taskState >= state;
}

// A reference whose reconstruct task has begun to count its rows (or is done): a task that
// predicts from it waits for the rows it reads. A frame of two field pictures, whose image is
// taken when both are done, counts only when done.
bool reconstruct_begun(const StorablePicture* ref) {
  if (!ref) return true;
  if (ref->structure != STRUCTURE_FRAME && ref->frame && ref->frame->codedFrame)
    return ref->frame->taskState >= 3 || ref->frame->reconstructStarted;
  if (ref->structure == STRUCTURE_FRAME && !ref->codedFrame && (ref->topField || ref->bottomField))
    return reached(ref, 3);
  return ref->taskState >= 3 || ref->reconstructStarted;
}

bool all_refs_reconstruct_begun(const StorablePicture* p) {
  const PictureBuffer* b = p->pictureBuffer;
  if (!b || b->sliceCount == 0) return true;
  for (int32_t s = 0; s < b->sliceCount; ++s) {
    const Slice& slice = b->slices[s];
    for (int l = 0; l < REF_LIST_COUNT; ++l)
      for (int32_t i = 0; i < slice.listSize[l] && i < MAX_REF_LIST; ++i)
        if (!reconstruct_begun(slice.refList[l][i])) return false;
  }
  return true;
}

// Marks the reconstruct tasks whose references have all begun theirs as ready.
void mark_reconstruct_ready_locked(ThreadTaskManager* m) {
  // A task becomes ready only after its references have begun, so a worker that waits for rows
  // waits for a task already running on another worker, not for one still in a queue. The flag is
  // tested so that each picture is counted once.
  for (uint32_t i = 0; i < m->reconstruct.count; ++i) {
    StorablePicture* e = m->reconstruct.items[i];
    if (!e->reconstructReady && all_refs_reconstruct_begun(e)) {
      e->reconstructReady = 1;
      ++m->reconstructReadyCount;
    }
  }
}

void run_decode(H264HPDecHandler* h, DecoderContext* c, StorablePicture* p) { ProcessDecode(h, c, p); }
void run_complete(H264HPDecHandler* h, DecoderContext* c, StorablePicture* p) { ProcessDecodeComplete(h, c, p); }
void run_reconstruct(H264HPDecHandler* h, DecoderContext* c, StorablePicture* p) { ProcessReconstruct(h, c, p); }

}  // namespace

// Tells whether every reference in the slices of p has reached a task state: 1 after decode, 2
// after complete, 3 after reconstruct. A picture without slices depends on nothing. Its callers
// here hold the task manager's mutex, which guards these states.
int isAllRefPictureCompleted(const StorablePicture* p, int32_t state) {
  const PictureBuffer* b = p->pictureBuffer;
  if (!b || b->sliceCount == 0) return 1;
  for (int32_t s = 0; s < b->sliceCount; ++s) {
    const Slice& slice = b->slices[s];
    for (int l = 0; l < REF_LIST_COUNT; ++l)
      for (int32_t i = 0; i < slice.listSize[l] && i < MAX_REF_LIST; ++i)
        if (!reached(slice.refList[l][i], state)) return 0;
  }
  return 1;
}

int AddDecodePicture(ThreadTaskManager* m, StorablePicture* p) {
  ScopedMutex lock(m->mutex);
  if (!ensure_task_capacity(m)) return 0;
  // Picture records are reused, so the state and row count of an earlier use are reset before the
  // picture becomes visible in the lists. The growing sequence number records decoding order. On
  // failure above, nothing has changed.
  p->taskState = 0;
  p->completeReady = 0;
  p->reconstructReady = 0;
  p->taskSequence = m->nextSequence++;
  p->reconstructStarted = 0;
  PublishRowsReconstructed(p, 0);
  m->inFlight.items[m->inFlight.count++] = p;
  insert_in_order(&m->decode, p);
  ++m->queuedDecode;
  p->decodeQueued = 1;
  return 1;
}

uint32_t GetProcessPictureNum(ThreadTaskManager* m) {
  ScopedMutex lock(m->mutex);
  return m->queuedDecode + m->completeReadyCount + m->reconstructReadyCount;
}

// Chooses the next task; returns 0 when none can start. Ready complete tasks come first, because
// other pictures' complete tasks and their own reconstruct tasks depend on them. After that,
// decode and reconstruct tasks compete.
int GetThreadTask(ThreadTaskManager* m, ThreadTask* task) {
  ScopedMutex lock(m->mutex);
  if (m->queuedDecode + m->completeReadyCount + m->reconstructReadyCount == 0) return 0;
  if (m->completeReadyCount > 0) {
    for (uint32_t i = 0; i < m->complete.count; ++i) {
      StorablePicture* p = m->complete.items[i];
      if (!p->completeReady) continue;
      remove_from(&m->complete, p);
      --m->completeReadyCount;
      *task = ThreadTask{run_complete, p, 1};
      return 1;
    }
  }
  bool decodeIP = false;
  for (uint32_t i = 0; i < m->decode.count; ++i)
    if (m->decode.items[i]->codingType <= 1) decodeIP = true;
  // A ready reconstruct task whose references are all done runs through; one whose references
  // are still being reconstructed waits for their rows, and is taken only when nothing else is
  // there to do.
  bool reconstructIP = false;
  uint32_t unhindered = 0;
  for (uint32_t i = 0; i < m->reconstruct.count; ++i) {
    StorablePicture* e = m->reconstruct.items[i];
    if (!e->reconstructReady || !isAllRefPictureCompleted(e, 3)) continue;
    ++unhindered;
    if (e->codingType <= 1) reconstructIP = true;
  }
  if (m->queuedDecode > 0 &&
      (decodeIP || (!reconstructIP && m->queuedDecode >= unhindered) || unhindered == 0)) {
    StorablePicture* pick = nullptr;
    for (int wanted : {1, 0}) {
      for (uint32_t i = 0; i < m->decode.count && !pick; ++i)
        if (m->decode.items[i]->codingType == wanted) pick = m->decode.items[i];
      if (pick) break;
    }
    if (!pick) pick = m->decode.items[0];
    remove_from(&m->decode, pick);
    --m->queuedDecode;
    pick->decodeQueued = 0;
    *task = ThreadTask{run_decode, pick, 0};
    return 1;
  }
  StorablePicture* pick = nullptr;
  // The first round accepts only tasks whose references are finished. The second also accepts
  // those that must wait for rows and is reached only when the first found nothing. The wanted
  // value -1 stands for any type.
  for (bool waits : {false, true}) {
    if (waits && unhindered > 0) break;
    for (int wanted : {1, 0, -1}) {
      for (uint32_t i = 0; i < m->reconstruct.count && !pick; ++i) {
        StorablePicture* p = m->reconstruct.items[i];
        if (p->reconstructReady && (wanted < 0 || p->codingType == wanted) &&
            (waits || isAllRefPictureCompleted(p, 3)))
          pick = p;
      }
      if (pick) break;
    }
    if (pick) break;
  }
  if (!pick) return 0;
  remove_from(&m->reconstruct, pick);
  --m->reconstructReadyCount;
  *task = ThreadTask{run_reconstruct, pick, 2};
  return 1;
}

void EndThreadTask(ThreadTaskManager* m, const ThreadTask* task) {
  ScopedMutex lock(m->mutex);
  StorablePicture* p = task->picture;
  switch (task->kind) {
    case 0:
      p->taskState = 1;
      insert_in_order(&m->complete, p);
      // The complete task needs its references to be past their own complete tasks. If one is not,
      // the picture stays in the list with its flag at 0 until that reference finishes under kind
      // 1.
      if (isAllRefPictureCompleted(p, 2)) {
        p->completeReady = 1;
        ++m->completeReadyCount;
      }
      break;
    case 1:
      p->taskState = 2;
      insert_in_order(&m->reconstruct, p);
      // This picture has just reached state 2, so others may have been waiting for it alone. If P1
      // refers to P0 and was decoded first, P1 becomes ready here when P0 completes.
      for (uint32_t i = 0; i < m->complete.count; ++i) {
        StorablePicture* e = m->complete.items[i];
        if (!e->completeReady && isAllRefPictureCompleted(e, 2)) {
          e->completeReady = 1;
          ++m->completeReadyCount;
        }
      }
      if (all_refs_reconstruct_begun(p)) {
        p->reconstructReady = 1;
        ++m->reconstructReadyCount;
      }
      break;
    default:
      p->taskState = 3;
      mark_reconstruct_ready_locked(m);
      // The picture leaves inFlight last, which keeps the shared capacity test valid for the other
      // lists until then.
      remove_from(&m->inFlight, p);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Tasks

namespace {

StorablePicture* partner_field(const StorablePicture* p) {
  // Paired fields are linked through their frame; without a frame the field's own pointer to its
  // partner is used.
  if (p->frame) return p->structure == STRUCTURE_TOP ? p->frame->bottomField : p->frame->topField;
  return p->structure == STRUCTURE_TOP ? p->bottomField : p->topField;
}

// Level 0 keeps everything, 1 drops pictures not used for reference, 2 drops those with a B slice,
// 3 keeps just intra pictures, or anchors in a multiview picture, and higher levels drop all.
bool skipped_by_level(const StorablePicture* p, uint32_t level) {
  switch (level) {
    case 0:
      return false;
    case 1:
      return p->nalRefIdc == 0;
    case 2:
      return p->codingType == 2;
    case 3: {
      const StorablePicture* first = p->secondField ? partner_field(p) : nullptr;
      if (p->pictureBuffer && p->pictureBuffer->mvcSlice)
        return !(p->anchorPicFlag || (first && first->anchorPicFlag));
      return !(p->codingType == 0 || (first && first->codingType == 0));
    }
    default:
      return true;
  }
}

void return_payloads(DecoderContext* context, StorablePicture* p) {
  if (p->pictureBuffer) return_slice_payloads(context, p->pictureBuffer);
}

bool has_null_image_ref(const StorablePicture* p) {
  const PictureBuffer* b = p->pictureBuffer;
  if (!b) return false;
  for (int32_t s = 0; s < b->sliceCount; ++s)
    for (int l = 0; l < REF_LIST_COUNT; ++l)
      for (int32_t i = 0; i < b->slices[s].listSize[l] && i < MAX_REF_LIST; ++i) {
        const StorablePicture* r = b->slices[s].refList[l][i];
        if (r && !r->image) return true;
      }
  return false;
}

void decodeOnePicture(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* p) {
  DecodeParam* d = GetDecodeParam(context, context->decodeParamManager);
  p->decodeParam = d;
  // Without a work record the picture is marked broken, which makes the later tasks pass over its
  // samples. The payloads still go back here, since no later task returns them.
  if (!d) {
    handle->pictureError = -1;
    SetPictureIsBroken(context, p);
    return_payloads(context, p);
    return;
  }
  try {
    if (context->stages.decodePicture)
      context->stages.decodePicture(context->stages.user, handle, context, p, d);
    else
      DecodePictureSlices(handle, context, p, d);
  } catch (const DecodeFault& f) {
    // Exceptions end here, since nothing above this on the worker thread catches them; the code is
    // left for the caller's next status.
    handle->pictureError = f.code;
    SetPictureIsBroken(context, p);
  } catch (const std::bad_alloc&) {
    handle->pictureError = -1;
    SetPictureIsBroken(context, p);
  }
  return_payloads(context, p);
}

void announce_reconstruct_begun(ThreadManager* tm, StorablePicture* p);

// Reconstruction, deblocking (strengths and filter) and the sides of the picture band by band (a
// row of macroblocks, of pairs in an MBAFF frame), each band deblocked once the next is
// reconstructed (its intra prediction reads the band above unfiltered) and its rows then
// published for the pictures that predict from this one: all but the last 8 luma lines, which
// the next band's edges may still change (6 in an MBAFF frame). The samples are those of the
// whole-picture order: a band's filter changes only its own and the band above's samples.
void reconstruct_in_bands(DecoderContext* context, StorablePicture* p, DecodeParam* d) {
  // The strengths come from the motion of the default decode-complete task.
  const bool strengths = !context->stages.decodePicture && !context->stages.completePicture && d;
  if (!d || !d->mbs || !p->image || d->widthInMbs <= 0 || d->picSizeInMbs <= 0) {
    ReconstructPicture(p, d);
    if (strengths) MakePictureStrengths(p, d, 0, d->picSizeInMbs);
    if (p->deblock) DeblockAllMB(p, d);
    ExpandPictureHP(p);
    return;
  }
  if (p->structure == STRUCTURE_FRAME) {
    // Field macroblocks of later MBAFF frames predict from this frame's field views.
    ScopedMutex lock(context->pictureStateMutex);
    for (StorablePicture* f : {p->topField, p->bottomField})
      if (f && !f->image) GetImageForPicture(context->imageBufferManager, f);
  }
  // Announced only after the picture and its field views have images, because tasks that predict
  // from it may start at once.
  announce_reconstruct_begun(context->threadManager, p);
  // A picture 120 macroblocks wide with 8160 macroblocks has 68 bands of 120; as an MBAFF frame it
  // has 34 bands of 240. The division rounds up, so an incomplete last row still forms a band.
  const int32_t bandMbs = d->widthInMbs * (d->mbAffFrameFlag ? 2 : 1);
  const int32_t bandLines = d->mbAffFrameFlag ? 32 : 16;
  const int32_t bands = (d->picSizeInMbs + bandMbs - 1) / bandMbs;
  int32_t expanded = 0;
  for (int32_t b = 0; b < bands; ++b) {
    ReconstructMacroblocks(p, d, b * bandMbs, (b + 1) * bandMbs);
    if (b == 0) continue;
    if (strengths) MakePictureStrengths(p, d, (b - 1) * bandMbs, b * bandMbs);
    if (p->deblock) DeblockMacroblocks(p, d, (b - 1) * bandMbs, b * bandMbs);
    // After band 1 is reconstructed and band 0 deblocked, rows up to 16 - 8 = 8 are final, and
    // after band 2 up to 24. In an MBAFF frame the first value is 32 - 8 = 24.
    const int32_t final = b * bandLines - 8;
    if (final <= expanded) continue;
    // The sides are extended before the rows are published, because a reader may start as soon as
    // the count rises and its vectors can point outside the picture.
    ExpandPictureRowsHP(p, expanded, final, false);
    expanded = final;
    PublishRowsReconstructed(p, final);
  }
  // The last band has no successor to wait for, so it is filtered after the loop.
  // ProcessReconstruct publishes the remaining rows once this returns.
  if (strengths) MakePictureStrengths(p, d, (bands - 1) * bandMbs, bands * bandMbs);
  if (p->deblock) DeblockMacroblocks(p, d, (bands - 1) * bandMbs, bands * bandMbs);
  ExpandPictureRowsHP(p, expanded, INT32_MAX, true);
}

}  // namespace

void ProcessDecode(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* p) {
  // A placeholder has nothing to decode, but still passes through the lists so that pictures
  // depending on it can go on.
  if (p->placeholder) return;
  // The skip level in force: raising takes effect at once; lowering at once from 1, at the next
  // P picture from 2 and only at the next I picture from 3 and 4.
  const uint32_t L = handle->skipLevel.load();
  uint32_t A = handle->appliedSkipLevel.load();
  if (p->codingType == 0 || A < L) {
    A = L;
  } else if (A > L) {
    if (A == 2)
      A = p->codingType == 1 ? 1 : 2;
    else if (A == 1)
      A = 0;
  }
  handle->appliedSkipLevel = A;
  if (skipped_by_level(p, A)) SetPictureIsSkipped(context, p);
  if (!p->pictureBuffer || p->pictureBuffer->sliceCount == 0) SetPictureIsBroken(context, p);
  bool skipped, broken;
  {
    ScopedMutex lock(context->pictureStateMutex);
    skipped = p->skipped;
    broken = p->broken;
  }
  if (!skipped && !broken) {
    decodeOnePicture(handle, context, p);
  } else {
    // Skipped and broken pictures take a work record too, which ProcessReconstruct returns, but
    // their payloads are no longer needed.
    p->decodeParam = GetDecodeParam(context, context->decodeParamManager);
    return_payloads(context, p);
  }
}

void ProcessDecodeComplete(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* p) {
  if (p->placeholder) return;
  {
    ScopedMutex lock(context->pictureStateMutex);
    if (p->skipped || p->broken) return;
  }
  const uint32_t mode = handle->deblockingMode.load();
  // Mode 0 filters every picture, mode 1 only those used for reference, and other modes none. The
  // choice is fixed here, before the reconstruct task reads it.
  p->deblock = mode == 0 || (mode == 1 && p->nalRefIdc != 0);
  try {
    if (context->stages.completePicture)
      context->stages.completePicture(context->stages.user, handle, context, p);
    else if (p->decodeParam && !context->stages.decodePicture)  // motion of the default decode task
      MakePictureMotion(p, p->decodeParam);
  } catch (const DecodeFault& f) {
    handle->pictureError = f.code;
    SetPictureIsBroken(context, p);
  } catch (const std::bad_alloc&) {
    handle->pictureError = -1;
    SetPictureIsBroken(context, p);
  }
  // A bad reference counts like a fault, so the reconstruct task will leave out the samples of
  // this picture.
  if (p->badReference) SetPictureIsBroken(context, p);
}

void ProcessReconstruct(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* p) {
  ImageView* image;
  {
    // The field links that decide which image slot a field shares are set by the caller's
    // thread under pictureStateMutex when it pairs the fields.
    ScopedMutex lock(context->pictureStateMutex);
    image = GetImageForPicture(context->imageBufferManager, p);
  }
  if (!image) {
    handle->pictureError = -1;
    handle->fatalError = 1;
  } else {
    // A reference without an image has no samples to predict from, so the picture is skipped
    // instead of being reconstructed.
    if (has_null_image_ref(p)) SetPictureIsSkipped(context, p);
    bool skipped, broken;
    {
      ScopedMutex lock(context->pictureStateMutex);
      skipped = p->skipped;
      broken = p->broken;
    }
    if (!skipped && !broken) {
      try {
        if (context->stages.reconstructPicture)
          context->stages.reconstructPicture(context->stages.user, handle, context, p);
        else
          reconstruct_in_bands(context, p, p->decodeParam);
      } catch (const DecodeFault& f) {
        handle->pictureError = f.code;
        SetPictureIsBroken(context, p);
      } catch (const std::bad_alloc&) {
        handle->pictureError = -1;
        SetPictureIsBroken(context, p);
      }
    }
  }
  // However it ended, nothing more is written into it.
  PublishRowsReconstructed(p, INT32_MAX);
  ScopedMutex stateLock(context->pictureStateMutex);
  if (p->pictureBuffer) {
    ReturnPictureBuffer(context, context->pictureBufferManager, p->pictureBuffer);
    p->pictureBuffer = nullptr;
  }
  if (p->decodeParam) {
    ReturnDecodeParam(context, context->decodeParamManager, p->decodeParam);
    p->decodeParam = nullptr;
  }
  // Completion. Of two fields finishing at once exactly one sees the other reconstructed, since
  // both decide under pictureStateMutex; that one completes the frame.
  if (p->structure != STRUCTURE_FRAME) {
    StorablePicture* frame = p->frame;
    StorablePicture* other = frame ? (p->structure == STRUCTURE_TOP ? frame->bottomField : frame->topField) : nullptr;
    if (other) {
      // Read before this field is marked, and under the state mutex, so the field that finishes
      // second is the one to complete the frame.
      const bool otherDone = IsPictureReconstructed(context, other);
      SetPictureReconstructed(context, p);
      if (otherDone) {
        if (!frame->image) GetImageForPicture(context->imageBufferManager, frame);
        SetPictureReconstructed(context, frame);
        // Both field pointers are saved first, because releasing the frame may end its use and
        // with it the links.
        StorablePicture* top = frame->topField;
        StorablePicture* bottom = frame->bottomField;
        ReleaseStorablePicture(context, frame);
        ReleaseStorablePicture(context, top);
        ReleaseStorablePicture(context, bottom);
      }
    } else {
      // A field without a partner is only marked. Its reference is kept until the second field
      // completes the pair.
      SetPictureReconstructed(context, p);
    }
  } else {
    // The field views of a coded frame get their views of its planes; the split that made them
    // handed their first reference to this task.
    for (StorablePicture* f : {p->topField, p->bottomField}) {
      if (!f) continue;
      if (!f->image && p->image) GetImageForPicture(context->imageBufferManager, f);
      SetPictureReconstructed(context, f);
      ReleaseStorablePicture(context, f);
    }
    SetPictureReconstructed(context, p);
    ReleaseStorablePicture(context, p);
  }
}

// ---------------------------------------------------------------------------------------------
// Threads

namespace {

// Wakes at most as many idle workers as there are ready tasks. The caller holds the thread
// manager's mutex. A worker is marked busy before the interrupt, so that another call does not
// count it as idle again; it clears the mark itself when it runs out of tasks.
void wakeupThreads_locked(ThreadManager* tm) {
  const uint32_t ready = GetProcessPictureNum(tm->taskManager);
  if (ready == 0 || tm->busyCount >= tm->workerCount) return;
  uint32_t woken = 0;
  for (uint32_t i = 0; i < tm->workerCount && woken < ready; ++i) {
    if (tm->busy[i]) continue;
    tm->busy[i] = 1;
    ++tm->busyCount;
    if (QVXDSL_THREAD_Interrupt(tm->workers[i]->thread) != 0) {
      tm->handle->threadError = -1000;
      tm->busy[i] = 0;
      --tm->busyCount;
      continue;
    }
    ++woken;
  }
}

}  // namespace

namespace {

// The reconstruct task of p has its image: the tasks predicting from it may start and wait for
// its rows.
void announce_reconstruct_begun(ThreadManager* tm, StorablePicture* p) {
  if (!tm || !tm->taskManager) return;
  ScopedMutex lock(tm->mutex);
  {
    ScopedMutex taskLock(tm->taskManager->mutex);
    p->reconstructStarted = 1;
    mark_reconstruct_ready_locked(tm->taskManager);
  }
  wakeupThreads_locked(tm);
}

void ExecuteThreadTask(ThreadManager* tm, DecodeWorker* w) {
  for (;;) {
    ThreadTask task;
    {
      ScopedMutex lock(tm->mutex);
      // Finding no task and becoming idle happen under one lock. A hand-over therefore either
      // comes early enough for its task to be found here, or sees this worker idle and wakes it.
      if (!GetThreadTask(tm->taskManager, &task)) {
        tm->busy[w->index] = 0;
        --tm->busyCount;
        return;
      }
    }
    StorablePicture* p = task.picture;
    // The reconstruct task drops references to the picture, yet EndThreadTask and EndDecodeLimit
    // still use it, so the worker holds one of its own until they are done.
    AddRefToStorablePicture(tm->context, p);
    task.function(tm->handle, tm->context, p);
    EndThreadTask(tm->taskManager, &task);
    if (task.kind == 2) EndDecodeLimit(p, tm->limiter);
    ReleaseStorablePicture(tm->context, p);
    ScopedMutex lock(tm->mutex);
    // The finished task may have made several others ready. This worker takes one of them in the
    // next round, and idle workers are woken for the rest.
    wakeupThreads_locked(tm);
  }
}

void* threadFunc(void* argument) {
  auto* w = static_cast<DecodeWorker*>(argument);
  ThreadManager* tm = w->manager;
  while (!w->stop.load()) {
    if (QVXDSL_THREAD_Wait(w->thread) != 0) tm->handle->threadError = -1000;
    // StopThread sets the flag and then interrupts the wait, so it is checked again before looking
    // for tasks.
    if (w->stop.load()) break;
    ExecuteThreadTask(tm, w);
  }
  return nullptr;
}

DecodeWorker* AllocateThread(ThreadManager* tm, int32_t index) {
  auto* w = new (std::nothrow) DecodeWorker;
  if (!w) return nullptr;
  w->index = index;
  w->manager = tm;
  w->thread = QVXDSL_THREAD_CreateHandle(threadFunc, w);
  if (!w->thread) {
    delete w;
    return nullptr;
  }
  return w;
}

void FreeThread(DecodeWorker* w) {
  if (!w) return;
  QVXDSL_THREAD_DestroyHandle(w->thread);
  delete w;
}

int32_t StartThread(DecodeWorker* w, H264HPDecHandler* handle) {
  if (w->started) return -1000;
  w->handle = handle;
  w->stop = 0;
  if (QVXDSL_THREAD_Start(w->thread) != 0) return -2;
  w->started = 1;
  return 0;
}

int32_t ResumeThread(DecodeWorker* w) { return QVXDSL_THREAD_Interrupt(w->thread) == 0 ? 0 : -1000; }

int32_t StopThread(DecodeWorker* w) {
  if (!w->started) return 0;
  // The flag must be set before the interrupt, or the worker could wake, see no stop and go back
  // to waiting while the join blocks.
  w->stop = 1;
  if (ResumeThread(w) != 0) return -1000;
  if (QVXDSL_THREAD_Join(w->thread) != 0) return -3;
  w->started = 0;
  return 0;
}

// The workers must have stopped by now, as their records are deleted. The pointers are cleared, so
// a repeated call does nothing.
void free_thread_records(ThreadManager* tm) {
  if (!tm->workers) return;
  for (uint32_t i = 0; i < tm->workerCount; ++i) FreeThread(tm->workers[i]);
  free(tm->workers);
  free(tm->busy);
  tm->workers = nullptr;
  tm->busy = nullptr;
  tm->busyCount = 0;
}

}  // namespace

uint32_t GetNumOfDecodeParam(const ThreadManager* tm) { return tm->inFlightLimit; }
// One more than the pictures in flight, because the picture still being collected on the caller's
// thread already holds a buffer. Work records are taken by the decode task, so for them the limit
// itself is enough.
uint32_t GetNumOfPictureBuffer(const ThreadManager* tm) { return tm->inFlightLimit + 1; }

ThreadManager* AllocateThreadManager(uint32_t n, H264HPDecHandler* handle, DecoderContext* context) {
  if (n == 0) n = 1;
  auto* tm = new (std::nothrow) ThreadManager;
  if (!tm) return nullptr;
  tm->workerCount = n;
  // Four pictures more than workers may be in flight: 4 workers allow 8. The limiter below gets
  // the same number.
  tm->inFlightLimit = n + 4;
  tm->handle = handle;
  tm->context = context;
  tm->taskManager = new (std::nothrow) ThreadTaskManager;
  if (tm->taskManager) tm->taskManager->mutex = QVXDSL_MUTEX_Create();
  tm->limiter = AllocateDecodeLimiter(n + 4);
  tm->mutex = QVXDSL_MUTEX_Create();
  if (!tm->taskManager || !tm->taskManager->mutex || !tm->limiter || !tm->mutex) {
    if (tm->taskManager) QVXDSL_MUTEX_Delete(tm->taskManager->mutex);
    delete tm->taskManager;
    FreeDecodeLimiter(tm->limiter);
    QVXDSL_MUTEX_Delete(tm->mutex);
    delete tm;
    return nullptr;
  }
  return tm;
}

int32_t StartThreads(ThreadManager* tm) {
  free_thread_records(tm);
  tm->workers = static_cast<DecodeWorker**>(calloc(tm->workerCount, sizeof(DecodeWorker*)));
  tm->busy = static_cast<int32_t*>(calloc(tm->workerCount, sizeof(int32_t)));
  if (!tm->workers || !tm->busy) {
    free(tm->workers);
    free(tm->busy);
    tm->workers = nullptr;
    tm->busy = nullptr;
    return -1;
  }
  // All worker records exist before the first thread starts, so running out of memory is met while
  // no thread runs. A failed start stops those already running before their records are freed.
  for (uint32_t i = 0; i < tm->workerCount; ++i) {
    tm->workers[i] = AllocateThread(tm, static_cast<int32_t>(i));
    if (!tm->workers[i]) {
      StopThreads(tm);
      free_thread_records(tm);
      return -1;
    }
  }
  for (uint32_t i = 0; i < tm->workerCount; ++i) {
    if (StartThread(tm->workers[i], tm->handle) != 0) {
      StopThreads(tm);
      free_thread_records(tm);
      return -2;
    }
  }
  return 0;
}

int32_t StopThreads(ThreadManager* tm) {
  int32_t first = 0;
  if (!tm->workers) return 0;
  for (uint32_t i = 0; i < tm->workerCount; ++i) {
    if (!tm->workers[i]) continue;
    int32_t r = StopThread(tm->workers[i]);
    // The loop goes on after a failure, so every worker is asked to stop, and the first error is
    // the one returned.
    if (r != 0 && first == 0) first = r;
  }
  ScopedMutex lock(tm->mutex);
  for (uint32_t i = 0; i < tm->workerCount; ++i) tm->busy[i] = 0;
  tm->busyCount = 0;
  return first;
}

int WaitProcessEnd(ThreadManager* tm) { return tm ? WaitLimitCleared(tm->limiter) : 1; }

int32_t FreeThreadManager(ThreadManager* tm) {
  if (!tm) return 0;
  // The order matters: pictures in flight finish while the workers still run, then the threads are
  // joined, and only then are the lists and mutexes they use freed. A stop error takes precedence
  // over a failed wait in the result.
  const int waited = WaitProcessEnd(tm);
  int32_t stopError = StopThreads(tm);
  free_thread_records(tm);
  ThreadTaskManager* m = tm->taskManager;
  delete[] m->inFlight.items;
  delete[] m->decode.items;
  delete[] m->complete.items;
  delete[] m->reconstruct.items;
  QVXDSL_MUTEX_Delete(m->mutex);
  delete m;
  FreeDecodeLimiter(tm->limiter);
  QVXDSL_MUTEX_Delete(tm->mutex);
  delete tm;
  if (stopError != 0) return stopError;
  return waited ? 0 : -1000;
}

int StartDecode(ThreadManager* tm, StorablePicture* p) {
  // Waits for a unit before taking the mutex. Workers need that mutex to fetch tasks, so blocking
  // with it held would keep the pictures that must free a unit from finishing.
  if (!StartDecodeLimit(p, tm->limiter)) return -10000;
  ScopedMutex lock(tm->mutex);
  if (!AddDecodePicture(tm->taskManager, p)) {
    // The task lists cannot grow: the slot goes back, so that later hand-overs do not block.
    CancelDecodeLimit(p, tm->limiter);
    return -1;
  }
  wakeupThreads_locked(tm);
  return 0;
}
