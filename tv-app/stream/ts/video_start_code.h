// One MPEG video start code and the bytes that follow it, as the video decoder wrappers keep
// them: the first four bytes (one 32-bit word in memory order), the byte after them, and the
// whole byte stream.
#pragma once

#include <stdint.h>

#include "tv-app/stream/base/qv_mem_buffer.h"

namespace MPEG {
namespace VIDEO {

class VideoStartCode {
 public:
  explicit VideoStartCode(uint8_t code) : code_(code) {}
  uint8_t ObjectStartCode() const { return code_; }
  // The bytes must begin with 00 00 01 and hold at least 5 bytes (else -1, nothing kept).
  int Parse(const uint8_t* bytes, uint32_t length);
  int Init();
  void Clear();
  void Uninit() { Clear(); }
  uint32_t Head() const { return head_; }
  uint8_t NextByte() const { return next_; }
  QvMemBuffer& GetByteStream() { return stream_; }

 private:
  uint32_t head_ = 0;
  uint8_t next_ = 0;
  uint8_t code_;
  QvMemBuffer stream_;
};

}  // namespace VIDEO
}  // namespace MPEG
