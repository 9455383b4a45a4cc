/*
 * Cuts an H.264 byte stream that arrives in blocks of any size into NAL units, without start codes
 * and emulation prevention bytes. SeparateNALU runs makeNALU over a block, which repeats seekNALU;
 * each step copies into the open stream, closes it onto the queue or opens another from the pools.
 * Up to three undecided bytes wait in carry_ for the next block. A reader takes the queue's head
 * with LockStream and must give it back with UnlockStream before it can take the next.
 */
#include "tv-app/decoders/h264/hp/nalu_separator.h"

#include <cstring>
#include <new>

namespace NaluSeparator {

NALUStream::NALUStream() : NALUStream(defaultLength__) {}

NALUStream::NALUStream(uint32_t capacity) : buffer_(new uint8_t[capacity]), length_(0), capacity_(capacity) {}

NALUStream::~NALUStream() { delete[] buffer_; }

void NALUStream::Push(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  while (capacity_ < length_ + count) reallocateBuffer(length_ + count);
  std::memcpy(buffer_ + length_, bytes, count);
  length_ += count;
}

// Picks the first doubling above needed, so one call is enough for Push: at capacity 128, 129
// needed bytes give 256 and 256 give 512. The new buffer is allocated before the old one goes, so
// if new throws, the stream keeps its bytes.
void NALUStream::reallocateBuffer(uint32_t needed) {
  uint32_t capacity = capacity_ ? capacity_ : 1;
  while (capacity <= needed) capacity *= 2;
  uint8_t* fresh = new uint8_t[capacity];
  if (length_) std::memcpy(fresh, buffer_, length_);
  delete[] buffer_;
  buffer_ = fresh;
  capacity_ = capacity;
}

NALUStreamManager::NALUStreamManager() {
  // A destructor does not run for an object whose constructor throws, so the streams made so far
  // are deleted here.
  try {
    for (size_t i = 0; i < initialEntries; ++i) addEntry(small_, smallInitialCapacity);
    for (size_t i = 0; i < initialEntries; ++i) addEntry(large_, largeInitialCapacity);
  } catch (...) {
    for (auto& e : small_) delete e.stream;
    for (auto& e : large_) delete e.stream;
    throw;
  }
}

NALUStreamManager::~NALUStreamManager() {
  for (auto& e : small_) delete e.stream;
  for (auto& e : large_) delete e.stream;
}

void NALUStreamManager::addEntry(std::vector<NALUStreamEntry>& pool, uint32_t capacity) {
  pool.reserve(pool.size() + 1);  // so that push_back below cannot throw after the stream exists
  NALUStreamEntry entry;
  entry.stream = new NALUStream(capacity);
  pool.push_back(entry);
}

NALUStream* NALUStreamManager::GetNALUStream(int nalUnitType) {
  const bool large = nalUnitType >= 0 && nalUnitType <= 5;
  auto& pool = large ? large_ : small_;
  for (auto& e : pool) {
    if (!e.inUse) {
      e.inUse = 1;
      return e.stream;
    }
  }
  addEntry(pool, large ? largeInitialCapacity : smallInitialCapacity);
  pool.back().inUse = 1;
  return pool.back().stream;
}

bool NALUStreamManager::releaseIn(std::vector<NALUStreamEntry>& pool, NALUStream* stream) {
  for (auto& e : pool) {
    if (e.stream == stream) {
      e.inUse = 0;
      stream->clear();
      return true;
    }
  }
  return false;
}

bool NALUStreamManager::ReleaseNALUStream(NALUStream* stream, int /*nalUnitType*/) {
  // The stream's own pool is found by searching; the type only chose it when the unit opened.
  return releaseIn(large_, stream) || releaseIn(small_, stream);
}

NALUSeparator::NALUSeparator()
    : manager_(new NALUStreamManager()), carry_{0, 0, 0}, carryCount_(0), open_(nullptr), locked_(false) {}

NALUSeparator::~NALUSeparator() { delete manager_; }

void NALUSeparator::append(const uint8_t* p, size_t n) {
  // With no unit open the bytes are dropped, as before the first start code or after a refused
  // header.
  if (open_) open_->Push(p, static_cast<uint32_t>(n));
}

void NALUSeparator::closeUnit() {
  if (!open_) return;
  queue_.push_back(open_);
  open_ = nullptr;
}

// Takes one step from p. NeedMore consumes nothing and comes only with fewer than four bytes left,
// so what remains fits the three bytes of carry_.
NALUSeparator::Step NALUSeparator::seekNALU(const uint8_t* p, size_t n, size_t* consumed) {
  *consumed = 0;
  if (n == 0) return Step::NeedMore;
  auto runEnd = [&](size_t from) {
    size_t i = from;
    while (i < n && p[i] != 0) ++i;
    return i;
  };
  if (p[0] != 0) {
    size_t end = runEnd(0);
    append(p, end);
    *consumed = end;
    return Step::Appended;
  }
  if (n < 2) return Step::NeedMore;
  if (p[1] != 0) {
    size_t end = runEnd(1);
    append(p, end);
    *consumed = end;
    return Step::Appended;
  }
  if (n < 3) return Step::NeedMore;
  if (p[2] == 0) {
    // A run of three zero bytes ends a unit; the zeros themselves belong to no unit.
    *consumed = 1;
    if (open_) {
      closeUnit();
      return Step::Closed;
    }
    return Step::Appended;
  }
  if (p[2] == 1) {
    // The header byte must be there before the unit opens, since its type chooses the pool. It is
    // not consumed here, so later steps see it as the unit's first byte.
    if (n < 4) return Step::NeedMore;
    if (open_) {
      closeUnit();  // the next step sees the start code again
      return Step::Closed;
    }
    *consumed = 3;
    if (p[3] & 0x80) return Step::Error;  // forbidden_zero_bit: drop the unit up to the next start code
    open_ = manager_->GetNALUStream(p[3] & 0x1f);
    return Step::Opened;
  }
  if (p[2] == 3) {
    if (n < 4) return Step::NeedMore;
    append(p, 2);  // emulation prevention: 00 00 03 carries 00 00
    *consumed = 3;
    return p[3] > 3 ? Step::Error : Step::Appended;
  }
  size_t end = runEnd(3);
  append(p, end);
  *consumed = end;
  return Step::Appended;
}

size_t NALUSeparator::makeNALU(const uint8_t* p, size_t n, bool* error) {
  size_t pos = 0;
  // The loop ends because a step that consumes nothing is either NeedMore or Closed at a start
  // code, after which open_ is null and the next step moves on.
  for (;;) {
    size_t used = 0;
    Step step = seekNALU(p + pos, n - pos, &used);
    if (step == Step::NeedMore) return pos;
    if (step == Step::Error) *error = true;
    pos += used;
  }
}

bool NALUSeparator::SeparateNALU(const uint8_t* data, uint32_t length, int* count) {
  bool error = false;
  size_t offset = 0;
  if (carryCount_ > 0) {
    const size_t k = carryCount_;
    const size_t take = length < 3 ? length : 3;
    // Joins the carry to the block's first bytes, so a pattern split between blocks is seen whole.
    // With 00 00 carried and 01 65 88 arriving, used is 5 and offset 3, and the main pass starts
    // after those three bytes.
    uint8_t window[6];
    std::memcpy(window, carry_, k);
    std::memcpy(window + k, data, take);
    size_t used = makeNALU(window, k + take, &error);
    // makeNALU leaves at most three bytes, so this happens only when fewer than three new bytes
    // came, and the unread rest fits in next.
    if (used < k) {
      // Still undecided (the block is shorter than 3 bytes): carry everything unconsumed.
      uint8_t next[3];
      size_t m = 0;
      for (size_t i = used; i < k; ++i) next[m++] = carry_[i];
      for (size_t i = 0; i < length; ++i) next[m++] = data[i];
      std::memcpy(carry_, next, m);
      carryCount_ = static_cast<uint32_t>(m);
      *count = static_cast<int>(queue_.size());
      return !error;
    }
    offset = used - k;
  }
  size_t used = makeNALU(data + offset, length - offset, &error);
  const size_t rest = length - offset - used;
  std::memcpy(carry_, data + offset + used, rest);
  carryCount_ = static_cast<uint32_t>(rest);
  *count = static_cast<int>(queue_.size());
  return !error;
}

void NALUSeparator::InterruptSeparation(int* count) {
  closeUnit();
  *count = static_cast<int>(queue_.size());
}

bool NALUSeparator::LockStream(NALUStream** stream) {
  if (locked_) return false;
  if (queue_.empty()) {
    *stream = nullptr;
    return true;
  }
  *stream = queue_.front();
  locked_ = true;
  return true;
}

// The head leaves the queue only here, and its pool entry stays in use until then, so no new unit
// can overwrite it while it is being read.
bool NALUSeparator::UnlockStream() {
  if (!locked_) return false;
  NALUStream* head = queue_.front();
  queue_.pop_front();
  manager_->ReleaseNALUStream(head, head->length() ? head->data()[0] & 0x1f : 0);
  locked_ = false;
  return true;
}

}  // namespace NaluSeparator
