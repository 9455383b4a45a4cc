// A bounds-checked reader over a byte range, shared by the section and PES parsers: every read
// past the end yields 0 and marks the cursor failed, so a parser reads its fields and checks
// once. Nothing is copied or allocated.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace quarn::receiver {

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
  bool has(size_t n) const { return remaining() >= n; }
  const uint8_t* here() const { return data_ + pos_; }

  // The byte at an absolute offset, without moving.
  uint8_t at(size_t offset) {
    if (offset >= size_) return fail();
    return data_[offset];
  }
  uint8_t u8() {
    if (!has(1)) return fail();
    return data_[pos_++];
  }
  uint16_t u16() {
    if (!has(2)) return fail();
    const uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  bool skip(size_t n) {
    if (!has(n)) {
      fail();
      return false;
    }
    pos_ += n;
    return true;
  }
  bool seek(size_t offset) {
    if (offset > size_) {
      fail();
      return false;
    }
    pos_ = offset;
    return true;
  }

 private:
  uint8_t fail() {
    ok_ = false;
    return 0;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quarn::receiver
