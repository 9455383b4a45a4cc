// Big-endian byte writer used by every table, descriptor and packet builder of the generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarn::tsgen {

using Bytes = std::vector<uint8_t>;

class ByteWriter {
 public:
  ByteWriter() { out_.reserve(256); }
  ByteWriter& u8(unsigned v) { out_.push_back(static_cast<uint8_t>(v)); return *this; }
  ByteWriter& u16(unsigned v) { u8(v >> 8); return u8(v); }
  ByteWriter& u24(uint32_t v) { u8(v >> 16); return u16(v & 0xFFFF); }
  ByteWriter& u32(uint32_t v) { u16(v >> 16); return u16(v & 0xFFFF); }
  ByteWriter& bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
  ByteWriter& ascii(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); return *this; }

  // Opens a length field of `width` bytes (1 or 2); `high_bits` are ORed into the top bits
  // that are not part of the length (reserved bits, flags). Close with end_length().
  size_t begin_length(int width, unsigned high_bits = 0) {
    size_t at = out_.size();
    if (width == 2) u16(high_bits << 8); else u8(high_bits);
    marks_.push_back({at, width});
    return at;
  }
  // Closes the innermost open length field with the count of bytes written since it.
  void end_length() {
    Mark m = marks_.back();
    marks_.pop_back();
    size_t len = out_.size() - m.at - static_cast<size_t>(m.width);
    if (m.width == 2) {
      out_[m.at] = static_cast<uint8_t>((out_[m.at] & 0xF0) | ((len >> 8) & 0x0F));
      out_[m.at + 1] = static_cast<uint8_t>(len);
    } else {
      out_[m.at] = static_cast<uint8_t>(len);
    }
  }

  size_t size() const { return out_.size(); }
  Bytes& data() { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  struct Mark { size_t at; int width; };
  Bytes out_;
  std::vector<Mark> marks_;
};

}  // namespace quarn::tsgen
