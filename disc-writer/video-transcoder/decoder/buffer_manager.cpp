#include "disc-writer/video-transcoder/decoder/buffer_manager.h"

#include <emmintrin.h>
#include <string.h>

#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

namespace Pelkin {

BufferManager::BufferManager(uint32_t capacity, bool* ok) : capacity_(capacity) {
  base_ = static_cast<uint8_t*>(AlignedMalloc(size_t(capacity) * 2, 16));
  read_ = base_;
  if (ok) *ok = base_ != nullptr;
}

BufferManager::~BufferManager() {
  if (base_) AlignedFree(base_);
}

int BufferManager::Lock(const uint8_t* data, uint32_t length) {
  if (locked_) return -1;
  if (!base_) return -2;
  if (!data) length = 0;
  if (length > capacity_ || uint64_t(held_) + length > uint64_t(capacity_) * 2) return -2;
  // The held bytes start the area (Unlock moved them there, unless bytes were consumed while
  // unlocked); the new ones follow.
  if (read_ != base_) {
    if (held_) memmove(base_, read_, held_);
    read_ = base_;
  }
  if (length) memcpy(read_ + held_, data, length);
  held_ += length;
  locked_ = true;
  return 0;
}

int BufferManager::Unlock() {
  if (!locked_) return -1;
  if (held_ && read_ != base_) memmove(base_, read_, held_);
  read_ = base_;
  locked_ = false;
  return 0;
}

int BufferManager::Peek(uint32_t offset, uint32_t length, const uint8_t** out, uint32_t* outLength) {
  if (!out || !outLength) return -2;
  if (offset >= held_) {
    *out = nullptr;
    *outLength = 0;
    return -3;
  }
  *out = read_ + offset;
  const uint32_t rest = held_ - offset;
  *outLength = length && length <= rest ? length : rest;
  return length > rest ? -3 : 0;
}

int BufferManager::PutForward(uint32_t offset, uint32_t length) {
  const uint64_t want = uint64_t(offset) + length;
  int r = 0;
  uint32_t n;
  if (length == 0 || want > held_) {
    if (length && want > held_) r = -3;
    n = held_;
  } else {
    n = uint32_t(want);
  }
  read_ += n;
  held_ -= n;
  return r;
}

int BufferManager::Flush() {
  if (locked_) return -1;
  read_ = base_;
  held_ = 0;
  return 0;
}

void MpegBufferManager::clearSearch() {
  elementStartFound_ = false;
  elementStart_ = 0;
  scanOffset_ = 0;
}

int MpegBufferManager::Flush() {
  clearSearch();
  return BufferManager::Flush();
}

bool MpegBufferManager::searchStartCode(const uint8_t* data, uint32_t length, uint32_t* offset) {
  if (!data || !offset) return false;
  uint32_t i = 0;
  // Sixteen candidate positions at a time (the serial scan of a picture's slices otherwise
  // holds the slice workers back): 00 00 01 at p, with the byte after it (p + 3) in the data,
  // as the byte loop below asks. The first such p, as that loop finds it.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; uint64_t(i) + 19 <= length; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                      _mm_cmpeq_epi8(c, one));
    const int mask = _mm_movemask_epi8(hit);
    if (mask) {
      *offset = i + uint32_t(__builtin_ctz(unsigned(mask)));
      return true;
    }
  }
  while (i + 3 < length) {
    if (data[i + 2] > 1) {
      i += 3;
    } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      *offset = i;
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

int MpegBufferManager::GetElement(const uint8_t** element, uint32_t* length) {
  if (!element || !length) return -4;
  *element = nullptr;
  *length = 0;
  for (;;) {
    // Fewer than 4 bytes after the scan offset: no prefix with a byte after it can be there.
    if (scanOffset_ > held_ || held_ - scanOffset_ < 4) return 1;
    uint32_t at = 0;
    if (!searchStartCode(read_ + scanOffset_, held_ - scanOffset_, &at)) {
      // Start again from the last bytes next time, which may begin a prefix.
      scanOffset_ = held_ - 3;
      return 1;
    }
    const uint32_t prefix = scanOffset_ + at;
    if (!elementStartFound_) {
      elementStart_ = prefix;
      scanOffset_ = prefix + 4;
      elementStartFound_ = true;
      continue;
    }
    // The next start code: the element is up to it plus its 4 bytes (one at least follows the
    // prefix; the fourth may still be missing).
    if (held_ - prefix < 4) return 1;
    *element = read_ + elementStart_;
    *length = prefix + 4 - elementStart_;
    // Everything before the next start code is consumed (it stays in place until Unlock).
    PutForward(0, prefix);
    clearSearch();
    return 0;
  }
}

bool MpegBufferManager::HasElement() const {
  uint32_t first = 0, second = 0;
  if (!searchStartCode(read_, held_, &first)) return false;
  const uint32_t from = first + 4;
  if (from >= held_ || !searchStartCode(read_ + from, held_ - from, &second)) return false;
  return held_ - (from + second) >= 4;
}

void MpegBufferManager::DropAllButTail() {
  if (held_ > 3) {
    memmove(base_, read_ + held_ - 3, 3);
    held_ = 3;
  } else if (held_ && read_ != base_) {
    memmove(base_, read_, held_);
  }
  read_ = base_;
  clearSearch();
}

int MpegBufferManager::HasPictures() {
  bool picture = false;
  for (uint32_t i = 0; i + 3 < held_;) {
    uint32_t at = 0;
    if (!searchStartCode(read_ + i, held_ - i, &at)) break;
    const uint8_t code = read_[i + at + 3];
    if (picture && (code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8)) return 0;
    if (code == 0x00) picture = true;
    i += at + 3;
  }
  return 1;
}

}  // namespace Pelkin
