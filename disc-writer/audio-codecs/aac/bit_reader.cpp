// The AAC decoder's bit reader over the held input and its helpers (syncword searches,
// alignment, runs of ones).
#include <cstdlib>
#include <cstring>
#include <new>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"

namespace tolva::aacd {

// Holds compressed bytes in one growing buffer and hands out bits, most significant first, from a
// single bit position. A caller locks to append input, reads, seeks or scans for a syncword, then
// unlocks, which drops the consumed bytes and shifts the rest to the front for the next lock to
// extend. Reads are checked against the end of the held data, and a refused one moves nothing. The
// position and end are bit counts from the buffer's start, so values saved before an unlock no
// longer fit after it.
SA* SA_Create(size_t capacity) {
  if (capacity == 0) capacity = 10240;
  auto* sa = new (std::nothrow) SA();
  if (!sa) return nullptr;
  sa->buffer = static_cast<uint8_t*>(std::calloc(capacity + 16, 1));
  if (!sa->buffer) {
    delete sa;
    return nullptr;
  }
  sa->capacity = capacity;
  return sa;
}

void SA_Destroy(SA* sa) {
  if (!sa) return;
  std::free(sa->buffer);
  delete sa;
}

int SA_Lock(SA* sa, const uint8_t* data, size_t length) {
  if (sa->locked) return 1;
  // An empty lock needs no data pointer: it just reopens what earlier calls left behind.
  if (length == 0) {
    sa->locked = true;
    return 0;
  }
  if (!data) return -1;
  const size_t held = (sa->end + 7) / 8;
  if (sa->capacity - held < length + 4) {
    const size_t grown = 2 * (sa->capacity + length);
    auto* b = static_cast<uint8_t*>(std::realloc(sa->buffer, grown + 16));
    if (!b) return -1;
    std::memset(b + held, 0, grown + 16 - held);
    sa->buffer = b;
    sa->capacity = grown;
  }
  // Held data always ends on a byte boundary: only whole bytes are appended.
  std::memcpy(sa->buffer + held, data, length);
  std::memset(sa->buffer + held + length, 0, 4);
  sa->end = (held + length) * 8;
  sa->locked = true;
  return 0;
}

int SA_Unlock(SA* sa) {
  sa->locked = false;
  sa->cache = 0;
  sa->cache_bits = 0;
  if (sa->position > sa->end) return -1;
  // Only whole consumed bytes go, so the position keeps its offset within a byte: at bit 29 of 80,
  // three bytes are dropped and the position becomes 5 of 56.
  const size_t first = sa->position / 8;
  const size_t held = (sa->end + 7) / 8;
  std::memmove(sa->buffer, sa->buffer + first, held - first);
  std::memset(sa->buffer + (held - first), 0, 4);
  sa->position -= first * 8;
  sa->end -= first * 8;
  return 0;
}

void SA_Clear(SA* sa) {
  sa->position = sa->end = 0;
  sa->cache = sa->cache_bits = 0;
  sa->locked = false;
}

static uint32_t peek(const SA* sa, int n) {
  const uint8_t* p = sa->buffer + sa->position / 8;
  const uint32_t w = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  // At most 7 offset bits plus 16 wanted ones fit the 32-bit word. n must not be 0, as a shift by
  // 32 is undefined; SA_ShowBits answers that case itself.
  return (w << (sa->position & 7)) >> (32 - n);
}

uint32_t SA_ShowBits(SA* sa, int n, bool* ok) {
  if (n == 0) {
    *ok = true;
    return 0;
  }
  if (n < 0 || n > 16 || sa->position >= sa->end || sa->end - sa->position < uint64_t(n)) {
    *ok = false;
    return 0;
  }
  *ok = true;
  return peek(sa, n);
}

uint32_t SA_GetBits(SA* sa, int n, bool* ok) {
  const uint32_t v = SA_ShowBits(sa, n, ok);
  if (*ok) sa->position += n;
  return v;
}

uint32_t SA_GetBitsChecked(SA* sa, int n, bool* ok) {
  if (!*ok) return 0;
  uint32_t v = 0;
  while (n > 0) {
    const int k = n > 16 ? 16 : n;
    bool r;
    const uint32_t part = SA_GetBits(sa, k, &r);
    // Parts read before the failure stay consumed: asking for 32 bits with 20 left advances by 16.
    if (!r) {
      *ok = false;
      return 0;
    }
    v = (v << k) | part;
    n -= k;
  }
  return v;
}

int SA_SeekBits(SA* sa, uint64_t n) {
  // Comparing the remainder avoids overflow of position + n. Success is 1 here, unlike the 0 of
  // the lock and alignment calls.
  if (sa->position > sa->end || sa->end - sa->position < n) return 0;
  sa->position += n;
  return 1;
}

size_t SA_GetAvailableLength(const SA* sa) {
  if (!sa->locked || sa->position >= sa->end) return 0;
  return (sa->end - sa->position) / 8;
}

uint64_t SA_GetCurrentSpentBits(const SA* sa) { return sa->locked ? sa->position : 0; }
const uint8_t* SA_GetStreamBuffer(const SA* sa) { return sa->locked ? sa->buffer : nullptr; }

int SAHelper_ByteAlign(SA* sa) {
  if (sa->position >= sa->end) return -1;
  sa->position = (sa->position + 7) & ~uint64_t(7);
  return 0;
}

int SAHelper_TrailingOnes(SA* sa, int max) {
  int count = 0;
  while (count < max) {
    bool ok;
    const uint32_t b = SA_GetBits(sa, 1, &ok);
    if (!ok) return -1;
    // The ending zero is consumed too, but after max ones no further bit is read.
    if (!b) return count;
    ++count;
  }
  return max;
}

int SAHelper_TrailingSigns(SA* sa, int n, int32_t* values) {
  // Only nonzero values carry a sign bit: a codeword of zeros at the very end of a block reads
  // nothing more.
  int signs = 0;
  for (int i = 0; i < n; ++i) signs += values[i] != 0;
  // Checked before the first sign is read, so on failure neither values nor position change.
  if (sa->position > sa->end || sa->end - sa->position < uint64_t(signs)) return 1;
  for (int i = 0; i < n; ++i) {
    if (values[i] == 0) continue;
    bool ok;
    if (SA_GetBits(sa, 1, &ok)) values[i] = -values[i];
  }
  return 0;
}

// A failed scan consumes all but the bytes that may still begin a syncword, so that input
// without one is never held (and rescanned) call after call.
static void keep_tail(SA* sa, size_t tail) {
  const size_t last = sa->end / 8;
  const size_t from = last > tail ? last - tail : 0;
  // Moves forward only; a position already inside the tail stays.
  if (from * 8 > sa->position) sa->position = from * 8;
}

int SAHelper_SkipToSyncword(SA* sa) {
  if (sa->position < sa->end) sa->position = (sa->position + 7) & ~uint64_t(7);
  const size_t last = sa->end / 8;
  size_t i = sa->position / 8;
  while (i + 1 < last) {
    if (sa->buffer[i] == 0xFF) {
      if (sa->buffer[i + 1] >= 0xF0) {
        sa->position = uint64_t(i) * 8;
        return 0;
      }
      // The second byte is below 0xF0, so it cannot start a syncword either and both are passed.
      i += 2;
    } else {
      ++i;
    }
  }
  keep_tail(sa, 1);
  return -1;
}

int SAHelper_SkipToSyncwordAudioSyncStream(SA* sa, uint32_t* length) {
  *length = 0;
  if (sa->position < sa->end) sa->position = (sa->position + 7) & ~uint64_t(7);
  const size_t last = sa->end / 8;
  for (size_t i = sa->position / 8; i + 2 < last; ++i) {
    // An 11-bit syncword, then a 13-bit length to which the 3 header bytes are added: 56 E1 23
    // gives 256 + 35 + 3 = 294.
    if (sa->buffer[i] == 0x56 && sa->buffer[i + 1] >= 0xE0) {
      sa->position = uint64_t(i) * 8;
      *length = ((sa->buffer[i + 1] & 0x1Fu) << 8) + sa->buffer[i + 2] + 3;
      return 0;
    }
  }
  // Two bytes stay because a match needs three.
  keep_tail(sa, 2);
  return -1;
}

}  // namespace tolva::aacd
