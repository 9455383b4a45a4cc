/*
 * Hands out consecutive pieces of a byte stream that arrives in blocks, copying when a piece spans
 * the kept bytes and the new block or when the data runs short. Lock lends a block, Get takes kept
 * bytes before block bytes, and Unlock saves the unread rest in the store for the next round. Get
 * and Unlock need a lent block, and Lock needs the previous one unlocked.
 */
#include "disc-writer/audio-codecs/qv_mpega/mie_buffering.h"

#include <cstdlib>
#include <cstring>

#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

namespace {
// Marks an empty block as lent (the end of a stream), so that inPtr is never null on loan.
const uint8_t kEmptyBlock = 0;

void move_kept_to_front(MieBuffering* id) {
  // The two ranges can overlap, hence memmove.
  if (id->remain != 0 && id->remainPtr != id->store) std::memmove(id->store, id->remainPtr, id->remain);
  id->remainPtr = id->store;
}
}  // namespace

int MIE_bufferingInit(MieBuffering** out, uint32_t maxSize) {
  *out = nullptr;
  auto* id = static_cast<MieBuffering*>(std::calloc(1, sizeof(MieBuffering)));
  if (id == nullptr) return 1;
  id->store = static_cast<uint8_t*>(std::calloc(2 * static_cast<size_t>(maxSize) + 7, 1));
  if (id->store == nullptr) {
    std::free(id);
    return 1;
  }
  id->maxSize = maxSize;
  id->remainPtr = id->store;
  *out = id;
  return 0;
}

int MIE_bufferingLock(MieBuffering* id, const uint8_t* block, uint32_t inSize) {
  MIE_ASSERT(inSize <= id->maxSize, "inSize <= id->maxSize");
  MIE_ASSERT(!id->inPtr, "!id->inPtr");
  id->inPtr = inSize == 0 ? &kEmptyBlock : block;
  id->inSize = inSize;
  return 0;
}

uint32_t MIE_bufferingGetSize(const MieBuffering* id) { return id->remain + id->inSize; }

uint32_t MIE_bufferingGet(MieBuffering* id, uint32_t outSize, const uint8_t** out) {
  MIE_ASSERT(id->inPtr, "id->inPtr");
  MIE_ASSERT(outSize < id->maxSize, "outSize < id->maxSize");
  if (id->remain >= outSize) {
    *out = id->remainPtr;
    id->remainPtr += outSize;
    id->remain -= outSize;
    return outSize;
  }
  // This piece points into the caller's block and lasts only as long as that does.
  if (id->remain == 0 && id->inSize >= outSize) {
    *out = id->inPtr;
    id->inPtr += outSize;
    id->inSize -= outSize;
    return outSize;
  }
  // Joining overwrites the store, including pieces handed out from it earlier. With 100 bytes
  // kept, 1000 in the block and 400 wanted, 300 are copied and 700 stay in the block.
  move_kept_to_front(id);
  // A short piece drains both sources; the result is its length, 0 when nothing was left.
  if (id->remain + id->inSize < outSize) {
    const uint32_t got = id->remain + id->inSize;
    std::memcpy(id->store + id->remain, id->inPtr, id->inSize);
    id->inPtr += id->inSize;
    id->inSize = 0;
    id->remain = 0;
    *out = id->store;
    return got;
  }
  const uint32_t more = outSize - id->remain;
  std::memcpy(id->store + id->remain, id->inPtr, more);
  id->inPtr += more;
  id->inSize -= more;
  id->remain = 0;
  *out = id->store;
  return outSize;
}

int MIE_bufferingUnlock(MieBuffering* id) {
  MIE_ASSERT(id->inPtr, "id->inPtr");
  // The append at store + remain is correct only once the kept bytes start at the front.
  move_kept_to_front(id);
  MIE_ASSERT(id->remain + id->inSize <= id->maxSize, "id->remain + id->inSize <= id->maxSize");
  if (id->inSize != 0) std::memcpy(id->store + id->remain, id->inPtr, id->inSize);
  id->remain += id->inSize;
  id->inSize = 0;
  id->remainPtr = id->store;
  id->inPtr = nullptr;
  return 0;
}

int MIE_bufferingTerm(MieBuffering* id) {
  if (id != nullptr) {
    std::free(id->store);
    std::free(id);
  }
  return 0;
}
