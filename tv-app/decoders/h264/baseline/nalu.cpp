// Stream input: NAL-unit cutting at start codes with emulation-prevention removal, the pooled
// payload buffers and the bit reader with its Exp-Golomb readers.
#include <string.h>

#include <initializer_list>

#include "tv-app/decoders/h264/baseline/h264b_internal.h"
#include "tv-app/decoders/h264/baseline/qvx_memcheck.h"

// ---------------------------------------------------------------------------------------------
// DslQueue

int32_t QueueCreateHdl(DslQueue** queue) {
  if (!queue) return -3;
  *queue = static_cast<DslQueue*>(QVX_CALLOC(1, sizeof(DslQueue)));
  return *queue ? 0 : -1;
}

int32_t QueueDestroyHdl(DslQueue* queue) {
  if (!queue) return -3;
  // Only the nodes are freed here, and QueuePop returning 1 on an empty queue ends the loop.
  // Elements still queued are not released, so their owner has to drain the queue first, as
  // NALUManager_Destroy does.
  while (QueuePop(queue) == 0) {
  }
  QVX_FREE(queue);
  return 0;
}

// Returns 0, -3 for a null argument or -1 when no node can be allocated; a failed push leaves the
// queue as it was and the element with the caller. Refusing null elements lets a null from
// QueueFront mean that nothing is queued.
int32_t QueuePush(DslQueue* queue, void* element) {
  if (!queue || !element) return -3;
  DslQueueNode* node = static_cast<DslQueueNode*>(QVX_MALLOC(sizeof(DslQueueNode)));
  if (!node) return -1;
  node->element = element;
  node->next = nullptr;
  if (queue->tail) queue->tail->next = node;
  else queue->head = node;
  queue->tail = node;
  ++queue->count;
  return 0;
}

// Returns 0 after removing a node and 1 when there is none. The element is not handed back, so a
// caller reads QueueFront before popping.
int32_t QueuePop(DslQueue* queue) {
  if (!queue) return -3;
  DslQueueNode* node = queue->head;
  if (!node) return 1;
  queue->head = node->next;
  // The tail has to be cleared along with the last node, or the next push would link its node
  // behind freed memory and leave head null.
  if (!queue->head) queue->tail = nullptr;
  --queue->count;
  QVX_FREE(node);
  return 0;
}

void* QueueFront(const DslQueue* queue) { return queue && queue->head ? queue->head->element : nullptr; }
void* QueueBack(const DslQueue* queue) { return queue && queue->tail ? queue->tail->element : nullptr; }
int32_t QueueSize(const DslQueue* queue) { return queue ? queue->count : 0; }
int32_t QueueEmpty(const DslQueue* queue) { return queue ? (queue->count == 0 ? 1 : 0) : -1; }

// ---------------------------------------------------------------------------------------------
// DslVector

int32_t VectorCreateHdl(DslVector** vector) {
  if (!vector) return -3;
  *vector = static_cast<DslVector*>(QVX_CALLOC(1, sizeof(DslVector)));
  return *vector ? 0 : -1;
}

int32_t VectorDestroyHdl(DslVector* vector) {
  if (!vector) return -3;
  QVX_FREE(vector->items);
  QVX_FREE(vector);
  return 0;
}

// Stores the pointer only; the vector never frees what its elements point to. Capacity grows 8,
// 16, 32 and so on, and a failed allocation returns -1 with the old array still in place.
int32_t VectorPush_Back(DslVector* vector, void* element) {
  if (!vector || !element) return -3;
  if (vector->count == vector->capacity) {
    int32_t capacity = vector->capacity ? vector->capacity * 2 : 8;
    void** items = static_cast<void**>(QVX_MALLOC(sizeof(void*) * size_t(capacity)));
    if (!items) return -1;
    // On the first growth there is no old array, so the copy is skipped rather than given a null
    // source.
    if (vector->count) memcpy(items, vector->items, sizeof(void*) * size_t(vector->count));
    QVX_FREE(vector->items);
    vector->items = items;
    vector->capacity = capacity;
  }
  vector->items[vector->count++] = element;
  return 0;
}

int32_t VectorSize(const DslVector* vector) { return vector ? vector->count : 0; }

void* VectorAt(const DslVector* vector, int32_t index) {
  return (vector && index >= 0 && index < vector->count) ? vector->items[index] : nullptr;
}

// Keeps the order of the remaining elements. With 5 elements and index 1, the 3 behind it move
// down one slot; the ranges overlap, hence memmove. An index out of range is ignored.
void VectorEraseAt(DslVector* vector, int32_t index) {
  if (!vector || index < 0 || index >= vector->count) return;
  memmove(vector->items + index, vector->items + index + 1,
          sizeof(void*) * size_t(vector->count - index - 1));
  --vector->count;
}

// Removes the first match only and returns 1, or 0 if the pointer is absent. A null vector counts
// as size 0, so the loop body never dereferences it.
int32_t VectorRemove(DslVector* vector, void* element) {
  for (int32_t i = 0; i < VectorSize(vector); ++i) {
    if (vector->items[i] == element) {
      VectorEraseAt(vector, i);
      return 1;
    }
  }
  return 0;
}

int32_t VectorContains(const DslVector* vector, const void* element) {
  for (int32_t i = 0; i < VectorSize(vector); ++i)
    if (vector->items[i] == element) return 1;
  return 0;
}

// The array and its capacity are kept for reuse; only the count drops.
void VectorClear(DslVector* vector) {
  if (vector) vector->count = 0;
}

// ---------------------------------------------------------------------------------------------
// BufferManager

namespace {

// The padding lies beyond the stated capacity, so BufferManager_CloseStream can write it even
// behind a payload that fills the buffer.
uint8_t* allocate_payload(uint32_t capacity) {
  return static_cast<uint8_t*>(QVX_MALLOC(size_t(capacity) + kPayloadPadding));
}

}  // namespace

BufferManager* BufferManager_Create(void) {
  BufferManager* b = static_cast<BufferManager*>(QVX_CALLOC(1, sizeof(BufferManager)));
  if (!b) return nullptr;
  b->data = allocate_payload(2048);
  // A failed payload allocation still yields a manager, but with capacity 0 and addable 0, so
  // later pushes return 0 and NALU_GetStream returns null.
  b->capacity = b->data ? 2048 : 0;
  b->addable = b->data ? 1 : 0;
  return b;
}

void BufferManager_Destroy(BufferManager* b) {
  if (!b) return;
  QVX_FREE(b->data);
  QVX_FREE(b);
}

// Keeps the allocation, so a recycled NAL unit reuses the largest buffer it has grown to, and
// reopens it for pushes after a close.
void BufferManager_Clear(BufferManager* b) {
  b->length = 0;
  b->addable = b->data ? 1 : 0;
  b->filledByte = 0;
}

int32_t BufferManager_PushBack(BufferManager* b, const uint8_t* bytes, uint32_t count) {
  if (!bytes || !count || !b->addable) return 0;
  // Growth already happens when the bytes would fill the buffer exactly. With capacity 2048 and
  // length 2000, a push of 48 reallocates to 2 * 2048 = 4096. Length never exceeds capacity, so
  // the unsigned subtraction cannot wrap.
  if (count >= b->capacity - b->length) {
    uint64_t wanted = 2ull * (uint64_t(b->length) + count);
    // The sum is formed in 64 bits and capped at 1 GiB before it is narrowed to 32 bits. Refusing
    // here leaves the contents and length unchanged.
    if (wanted > 0x40000000ull) return 0;
    uint8_t* data = allocate_payload(uint32_t(wanted));
    if (!data) return 0;
    memcpy(data, b->data, b->length);
    // Only the part behind the incoming bytes is filled; the gap for them is written by the copy
    // after this block.
    memset(data + b->length + count, b->filledByte, size_t(wanted - b->length - count));
    QVX_FREE(b->data);
    b->data = data;
    b->capacity = uint32_t(wanted);
  }
  memcpy(b->data + b->length, bytes, count);
  b->length += count;
  return 1;
}

// Succeeds once per filling: a second close returns 0, as does one on a buffer that has no
// storage. Pushes are refused from here on, so the zeroed padding stays directly behind the
// payload.
int32_t BufferManager_CloseStream(BufferManager* b) {
  if (!b->addable) return 0;
  b->addable = 0;
  // The whole padding is zeroed: the reader loads up to four bytes ahead of its position.
  memset(b->data + b->length, 0, kPayloadPadding);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// NALU

NALU* NALU_Create(void) { return static_cast<NALU*>(QVX_CALLOC(1, sizeof(NALU))); }

void NALU_Destroy(NALU* nalu) {
  if (!nalu) return;
  BufferManager_Destroy(nalu->buffer);
  QVX_FREE(nalu->stream);
  QVX_FREE(nalu);
}

// Frees the reader before the buffer is reused, because the reader points into that buffer. Stream
// pointers obtained from this NAL unit are dead afterwards.
void NALU_Clear(NALU* nalu) {
  QVX_FREE(nalu->stream);
  nalu->stream = nullptr;
  nalu->nalRefIdc = 0;
  nalu->nalUnitType = 0;
  if (nalu->buffer) BufferManager_Clear(nalu->buffer);
}

// Splits the one-byte header: 0x67 gives nalRefIdc 3 and nalUnitType 7. A set top bit is rejected
// with 0 before anything changes. The buffer is created on first use and kept when the unit is
// recycled.
int32_t NALU_SetNALUHeader(NALU* nalu, uint8_t byte) {
  if (byte & 0x80) return 0;
  nalu->nalRefIdc = (byte >> 5) & 3;
  nalu->nalUnitType = byte & 0x1f;
  if (!nalu->buffer) nalu->buffer = BufferManager_Create();
  return nalu->buffer ? 1 : 0;
}

int32_t NALU_PushBack(NALU* nalu, const uint8_t* bytes, uint32_t count) {
  if (!nalu->buffer) {
    nalu->buffer = BufferManager_Create();
    if (!nalu->buffer) return 0;
    nalu->buffer->filledByte = 128;
  }
  return BufferManager_PushBack(nalu->buffer, bytes, count);
}

int32_t NALU_CloseStream(NALU* nalu) {
  return nalu->buffer ? BufferManager_CloseStream(nalu->buffer) : 0;
}

// The reader is created on the first call and handed out again at its current position by later
// ones, so parsing continues rather than restarts. It holds raw pointers into the buffer, so call
// this only when the payload is complete: a later push could move the data.
NALUStream* NALU_GetStream(NALU* nalu) {
  if (!nalu->buffer || !nalu->buffer->data) return nullptr;
  if (!nalu->stream) {
    nalu->stream = static_cast<NALUStream*>(QVX_CALLOC(1, sizeof(NALUStream)));
    if (!nalu->stream) return nullptr;
    NALUStream_Init(nalu->stream, nalu->buffer->data, nalu->buffer->length, nalu->nalRefIdc,
                    nalu->nalUnitType);
  }
  return nalu->stream;
}

// ---------------------------------------------------------------------------------------------
// NALUManager

NALUManager* NALUManager_Create(int32_t endsWithInput) {
  NALUManager* m = static_cast<NALUManager*>(QVX_CALLOC(1, sizeof(NALUManager)));
  if (!m) return nullptr;
  if (QueueCreateHdl(&m->readyQueue) || QueueCreateHdl(&m->unusedQueue)) {
    // If the first queue could not be created this pointer is null, which QueueDestroyHdl accepts.
    QueueDestroyHdl(m->readyQueue);
    QVX_FREE(m);
    return nullptr;
  }
  m->endsWithInput = endsWithInput;
  return m;
}

void NALUManager_Destroy(NALUManager* m) {
  if (!m) return;
  for (DslQueue* q : {m->readyQueue, m->unusedQueue}) {
    // The queued NAL units belong to the manager, so they are destroyed here before the queue
    // itself goes; QueueDestroyHdl would free just the nodes.
    while (QueueSize(q) > 0) {
      NALU_Destroy(static_cast<NALU*>(QueueFront(q)));
      QueuePop(q);
    }
    QueueDestroyHdl(q);
  }
  NALU_Destroy(m->currentNALU);
  QVX_FREE(m);
}

int32_t NALUManager_GetNumOfNalu(const NALUManager* m) { return QueueSize(m->readyQueue); }

NALU* NALUManager_GetFrontNalu(NALUManager* m) {
  return static_cast<NALU*>(QueueFront(m->readyQueue));
}

int32_t NALUManager_HasOpenNalu(const NALUManager* m) { return m->currentNALU != nullptr; }

// Recycles the front NAL unit for a later start code. Its reader is freed and its buffer marked
// empty, so the caller must have finished parsing it. If it cannot be put on the unused queue it
// is destroyed instead of leaked.
int32_t NALUManager_DequeueNalu(NALUManager* m) {
  NALU* nalu = NALUManager_GetFrontNalu(m);
  if (!nalu) return 0;
  QueuePop(m->readyQueue);
  NALU_Clear(nalu);
  if (QueuePush(m->unusedQueue, nalu) != 0) NALU_Destroy(nalu);
  return 1;
}

namespace {

NALU* get_unused_nalu(NALUManager* m, uint8_t header) {
  NALU* nalu = static_cast<NALU*>(QueueFront(m->unusedQueue));
  if (nalu) {
    // The header is tried while the unit is still at the front of the unused queue. On failure it
    // is only cleared and stays there for the next start code; it is popped once the header has
    // been accepted.
    if (!NALU_SetNALUHeader(nalu, header)) {
      NALU_Clear(nalu);
      return nullptr;
    }
    QueuePop(m->unusedQueue);
    return nalu;
  }
  nalu = NALU_Create();
  if (!nalu) return nullptr;
  if (!NALU_SetNALUHeader(nalu, header)) {
    NALU_Destroy(nalu);
    return nullptr;
  }
  return nalu;
}

// Ends the NAL unit being filled: queued when its buffer was open, dropped otherwise.
void close_current(NALUManager* m) {
  NALU* nalu = m->currentNALU;
  if (!nalu) return;
  m->currentNALU = nullptr;
  // Once pushed, the unit belongs to the ready queue. A failed close or push falls through to the
  // destroy, since currentNALU no longer refers to it.
  if (NALU_CloseStream(nalu) && QueuePush(m->readyQueue, nalu) == 0) return;
  NALU_Destroy(nalu);
}

// Bytes that arrive while no NAL unit is open, such as those before the first start code or behind
// a rejected header, are dropped here.
void append(NALUManager* m, const uint8_t* bytes, uint32_t count) {
  if (m->currentNALU) NALU_PushBack(m->currentNALU, bytes, count);
}

// End of the bytes from `from` on that cannot begin a start code or an emulation-prevention
// sequence: the first 00 00, or a 00 that is the last byte. Lone zero bytes are data, so they
// are appended with the run around them.
uint32_t run_to_zero(const uint8_t* b, uint32_t from, uint32_t count) {
  uint32_t i = from;
  while (i < count) {
    const void* z = memchr(b + i, 0, count - i);
    if (!z) return count;
    const uint32_t j = uint32_t(static_cast<const uint8_t*>(z) - b);
    // In 41 00 42 00 00 01 the zero at index 1 is followed by 42 and passed over; the result is 3,
    // where 00 00 begins. A zero in last place also stops the run, as the byte that decides its
    // meaning has not arrived.
    if (j + 1 >= count || b[j + 1] == 0) return j;
    i = j + 1;
  }
  return count;
}

// One step of the start-code scanner at b[0..count): 0 go on, 1 more bytes needed, 2 go on
// after a defect. *consumed is the number of bytes used.
int32_t sepalate_nalu(NALUManager* m, const uint8_t* b, uint32_t count, uint32_t* consumed) {
  *consumed = 0;
  if (count == 0) return 1;
  if (b[0] != 0) {
    uint32_t n = run_to_zero(b, 0, count);
    append(m, b, n);
    *consumed = n;
    return 0;
  }
  // A single zero cannot be classified yet: it may be data or the first byte of a start code.
  if (count < 2) return 1;
  if (b[1] != 0) {
    uint32_t n = run_to_zero(b, 2, count);
    append(m, b, n);
    *consumed = n;
    return 0;
  }
  if (count < 3) return 1;
  // Of three zeros only the first is consumed, and it is not stored. The scan slides along a
  // longer run of zeros this way until its last two stand before a non-zero byte.
  if (b[2] == 0) {
    *consumed = 1;
    return 0;
  }
  if (b[2] == 1 || b[2] == 3) {
    // Both patterns need their fourth byte: the NAL header after 01, or the byte that is checked
    // after 03. So a result of 1 means that at most three bytes are left, which is what the carry
    // in NALUManager_AddStream relies on.
    if (count < 4) return 1;
    if (b[2] == 1) {
      // The next start code is what ends the previous NAL unit, so that unit is queued even if the
      // new header turns out to be unusable.
      close_current(m);
      NALU* nalu = get_unused_nalu(m, b[3]);
      if (!nalu) {
        *consumed = 3;
        return 2;
      }
      m->currentNALU = nalu;
      *consumed = 4;
      return 0;
    }
    // 00 00 03 is stored as 00 00 and the 03 is dropped. The byte after it is not consumed, so it
    // is scanned afresh. If that byte is above 3 the step reports a defect, yet the output is the
    // same.
    append(m, b, 2);
    *consumed = 3;
    return b[3] > 3 ? 2 : 0;
  }
  // 00 00 followed by 02, or by anything above 03, is stored as plain payload.
  uint32_t n = run_to_zero(b, 3, count);
  append(m, b, n);
  *consumed = n;
  return 0;
}

}  // namespace

// Cuts one chunk of the byte stream into NAL units. With endsWithInput set, the end of the chunk
// also ends the open unit; otherwise the unit stays open and up to three undecided bytes wait in
// carry for the next call. Returns 0 only for null data; a length of 0 returns 1 and changes
// nothing.
int32_t NALUManager_AddStream(NALUManager* m, const uint8_t* data, uint32_t length) {
  if (!data) return 0;
  if (length == 0) return 1;
  uint32_t pos = 0;
  // Carried bytes are resolved first, joined with just enough new ones to make four. With 00 00
  // carried and 01 67 arriving, the joined step consumes 4 bytes, so the main loop starts at pos
  // 2.
  while (!m->endsWithInput && m->carryLength > 0) {
    uint8_t joined[8];
    uint32_t carried = uint32_t(m->carryLength);
    uint32_t take = 4 - carried < length ? 4 - carried : length;
    memcpy(joined, m->carry, carried);
    memcpy(joined + carried, data, take);
    uint32_t consumed = 0;
    // Four bytes are always enough for a decision, so a result of 1 means the whole new chunk was
    // taken into joined; all of it is carried on and nothing is lost.
    if (sepalate_nalu(m, joined, carried + take, &consumed) == 1) {
      memcpy(m->carry, joined, carried + take);
      m->carryLength = int32_t(carried + take);
      return 1;
    }
    if (consumed >= carried) {
      pos = consumed - carried;
      m->carryLength = 0;
    } else {
      // The step used only part of the carry, for instance one zero of a longer run; the rest
      // moves to the front and is tried again with the same new data.
      memmove(m->carry, m->carry + consumed, carried - consumed);
      m->carryLength = int32_t(carried - consumed);
    }
  }
  while (pos < length) {
    uint32_t consumed = 0;
    int32_t r = sepalate_nalu(m, data + pos, length - pos, &consumed);
    if (r == 1) {
      if (m->endsWithInput) {
        // No more input will complete the pattern, so the undecided tail is stored as it stands
        // before the unit is closed.
        append(m, data + pos, length - pos);
        close_current(m);
      } else {
        memcpy(m->carry, data + pos, length - pos);
        m->carryLength = int32_t(length - pos);
      }
      return 1;
    }
    pos += consumed;
  }
  if (m->endsWithInput) close_current(m);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Bit reader (the inline reads are in h264b_internal.h).

namespace {

// Bytes at or past the end read as 0, so the cache can be filled near the end of the payload
// without reading beyond it.
inline uint32_t load_byte(const NALUStream* s, const uint8_t* p) { return p < s->end ? *p : 0; }

// Consumed bits are those loaded less the 16 - bitCount still unread in the cache. The result is
// -2 as soon as the position reaches the last byte's end, not only when it has gone past it.
inline int32_t status_after_refill(const NALUStream* s) {
  const int64_t consumedBits = int64_t(s->current - s->start) * 8 - (16 - s->bitCount);
  return consumedBits / 8 >= int64_t(s->end - s->start) ? -2 : 0;
}

}  // namespace

// Sets up a 32-bit cache with the next unread bit at the top, and current pointing behind the
// bytes already loaded. The reader's central rule is that the cache holds 16 - bitCount unread
// bits, so -16 stands for a full cache.
void NALUStream_Init(NALUStream* s, const uint8_t* bytes, uint32_t length, int32_t nalRefIdc,
                     int32_t nalUnitType) {
  s->start = bytes;
  s->end = bytes + length;
  s->cache = 0;
  for (int i = 0; i < 4; ++i) s->cache = (s->cache << 8) | load_byte(s, bytes + i);
  s->current = bytes + 4;
  s->bitCount = length == 1 ? -8 : -16;
  s->nalRefIdc = nalRefIdc;
  s->nalUnitType = nalUnitType;
}

void BSMan_Refill(NALUStream* s, int32_t* status) {
  // Two bytes inside the payload after a flush of at most 16 bits: the reader cannot have
  // passed the payload's end (the cache still holds 16 or more unread bits), so the status is 0.
  if (s->bitCount <= 16 && s->end - s->current >= 2) {
    // With bitCount 3 there are 13 unread bits at the top; shifting the two new bytes left by 3
    // puts them directly behind. bitCount becomes -13, which is 29 unread bits.
    s->cache |= ((uint32_t(s->current[0]) << 8) | s->current[1]) << s->bitCount;
    s->bitCount -= 16;
    s->current += 2;
    return;
  }
  const uint32_t two = (load_byte(s, s->current) << 8) | load_byte(s, s->current + 1);
  s->cache |= two << s->bitCount;
  s->bitCount -= 16;
  s->current += 2;
  *status = status_after_refill(s);
}

void BSMan_SeekBits(NALUStream* s, int32_t n, int32_t* status) {
  *status = 0;
  if (n == 0) return;
  if (n > 32) {
    *status = -3;
    return;
  }
  // A single flush takes at most 16 bits because a refill supplies only two bytes, so a skip of 32
  // is done as 16 and 16. The first error stops it.
  while (n > 16) {
    BSMan_flush(s, 16, status);
    if (*status) return;
    n -= 16;
  }
  BSMan_flush(s, n, status);
}

void BSMan_Seek(NALUStream* s, uint32_t n, int32_t* status) {
  *status = 0;
  // A skip that leaves the payload stops at its end: the bytes behind it are not ours to read.
  if (int64_t(n) > int64_t(BSMan_GetNumOfRemain(s))) {
    // These values make BSMan_GetNumOfRemain come out at exactly 0: -16 + 16 - 0.
    s->current = s->end + 2;
    s->bitCount = 0;
    s->cache = 0;
    *status = -2;
    return;
  }
  if (n <= 16) {
    BSMan_flush(s, int32_t(n), status);
    return;
  }
  // c is the target counted in bits from the start of the cache window, four bytes before current.
  // From a fresh reader, n = 40 gives c = 40: current advances 4 bytes, the cache reloads bytes 4
  // to 7, and a shift by 8 leaves byte 5 on top.
  const int64_t c = int64_t(n) + s->bitCount + 16;
  s->current += 2 * (c / 16);
  s->cache = 0;
  for (int i = -4; i < 0; ++i) s->cache = (s->cache << 8) | load_byte(s, s->current + i);
  const int32_t rem = int32_t(c % 16);
  s->cache = rem ? s->cache << rem : s->cache;
  s->bitCount = rem - 16;
}

int32_t BSMan_IsByteAligned(const NALUStream* s) { return (s->bitCount & 7) == 0; }

int32_t BSMan_GetNumOfRemain(const NALUStream* s) {
  // Bits not yet loaded plus those unread in the cache. The first term turns negative near the
  // end, where the cache contains zeros that are not payload, and it cancels them out.
  const int64_t r = int64_t(s->end - s->current) * 8 + 16 - s->bitCount;
  return r > 0 ? int32_t(r) : 0;
}

namespace {

[[gnu::always_inline]] inline uint32_t exp_golomb_suffix(NALUStream* s, int32_t* status) {
  // The returned value still includes the leading 1 bit, so it is the code number plus one: 00101
  // has two leading zeros, reads 5 bits and gives 5. The callers undo the offset.
  const int32_t z = BSMan_LeadingZeros(s);
  if (z <= 7 && s->end - s->current >= 2) {
    // The zeros and the suffix in one read of at most 15 bits: its one refill, if any, reads
    // bytes of the payload, so the state and status are those of the two reads below.
    const int32_t n = 2 * z + 1;
    const uint32_t v = s->cache >> (32 - n);
    BSMan_flush(s, n, status);
    return v;
  }
  // Codes with 16 or more leading zeros are refused, so the largest unsigned value is 65534. The
  // parsers depend on that bound when they add 1 or cast to int32_t.
  if (z >= 16) {
    *status = -1;
    return 0;
  }
  BSMan_flush(s, z, status);
  if (*status) return 0;
  return BSMan_GetBits(s, z + 1, status);
}

// Coded block patterns indexed by the Exp-Golomb code number, for intra and inter macroblocks.
// Code 0 is the commonest pattern of its kind: 47 for intra, 0 for inter.
const uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

}  // namespace

uint32_t NALUStream_GetUEV(NALUStream* s, int32_t* status) {
  const uint32_t v = exp_golomb_suffix(s, status);
  return *status ? 0 : v - 1;
}

int32_t NALUStream_GetSEV(NALUStream* s, int32_t* status) {
  const uint32_t v = exp_golomb_suffix(s, status);
  if (*status) return 0;
  // Even values are positive and odd ones negative: 2 gives 1, 3 gives -1, 5 gives -2, and 1 gives
  // 0.
  return (v & 1) ? -int32_t(v / 2) : int32_t(v / 2);
}

uint32_t NALUStream_GetTEV(NALUStream* s, int32_t rangeIsOne, int32_t* status) {
  if (rangeIsOne) {
    const uint32_t b = BSMan_Get1Bit(s, status);
    // When the syntax element can only be 0 or 1 it is sent as one inverted bit: a 1 bit means 0.
    return *status ? 0 : !b;
  }
  return NALUStream_GetUEV(s, status);
}

uint32_t NALUStream_GetMEVforIntra(NALUStream* s, int32_t* status) {
  const uint32_t code = NALUStream_GetUEV(s, status);
  if (*status) return 0;
  // The check must precede the lookup, since code numbers run far beyond the 48 table entries.
  if (code >= 48) {
    *status = -1;
    return 0;
  }
  return kCbpIntra[code];
}

uint32_t NALUStream_GetMEVforInter(NALUStream* s, int32_t* status) {
  const uint32_t code = NALUStream_GetUEV(s, status);
  if (*status) return 0;
  if (code >= 48) {
    *status = -1;
    return 0;
  }
  return kCbpInter[code];
}

// Takes up to 32 bits in two reads, high part first: 24 bits are read as 8 and then 16.
uint32_t NALUStream_GetLongBits(NALUStream* s, int32_t n, int32_t* status) {
  if (n <= 16) return BSMan_GetBits(s, n, status);
  const uint32_t hi = BSMan_GetBits(s, n - 16, status);
  if (*status) return 0;
  const uint32_t lo = BSMan_GetBits(s, 16, status);
  return *status ? 0 : (hi << 16) | lo;
}

void NALUStream_TrailingBits(NALUStream* s, int32_t* status) {
  *status = 0;
  if (BSMan_GetNumOfRemain(s) == 0) {
    *status = -2;
    return;
  }
  const uint32_t bit = BSMan_Get1Bit(s, status);
  if (bit != 1) {
    *status = -1;
    return;
  }
  // Bits left to the next byte boundary: right after the stop bit at bitCount -15 this is 7. The
  // flush may land on the end of the payload, which counts as -2 there, so its status goes into a
  // local and is dropped.
  const int32_t align = (-s->bitCount) & 7;
  int32_t st = 0;
  BSMan_flush(s, align, &st);
}

int32_t NALUStream_HaveMoreRbspData(const NALUStream* s) {
  const int32_t remain = BSMan_GetNumOfRemain(s);
  if (remain > 8) return 1;
  if (remain == 0) return 0;
  // In the last byte, a 1 followed by zeros is just the trailing bits. With 3 bits left, 100
  // equals 1 << 2 and means no more data, while 101 means there is some.
  const uint32_t bits = s->cache >> (32 - remain);
  return bits == (1u << (remain - 1)) ? 0 : 1;
}
