// MieBuffering: takes fixed-size pieces from a stream that arrives in blocks of any size,
// without copying a piece that lies wholly inside the lent block. A block is lent with
// MIE_bufferingLock and must outlive the loan, which MIE_bufferingUnlock ends by keeping the
// bytes not taken; a piece handed out is valid until the next Get or Unlock on the record.
#pragma once

#include <cstdint>

struct MieBuffering {
  uint32_t maxSize;        // fixed at creation
  uint8_t* remainPtr;      // first kept byte
  uint32_t remain;         // kept bytes
  const uint8_t* inPtr;    // the lent block; null when nothing is lent
  uint32_t inSize;         // lent bytes not yet taken
  uint8_t* store;          // 2 * maxSize + 7 bytes
};

int MIE_bufferingInit(MieBuffering** out, uint32_t maxSize);
int MIE_bufferingLock(MieBuffering* id, const uint8_t* block, uint32_t inSize);
uint32_t MIE_bufferingGetSize(const MieBuffering* id);
uint32_t MIE_bufferingGet(MieBuffering* id, uint32_t outSize, const uint8_t** out);
int MIE_bufferingUnlock(MieBuffering* id);
int MIE_bufferingTerm(MieBuffering* id);
