// The header and chunk walks of the linear PCM file inputs: RIFF WAVE (little-endian sizes and
// samples) and AIFF (big-endian). Both pad every chunk of odd size with one byte, which the
// walks pass over with the chunk. A header whose frames would have no bytes (no channels, no
// sample size, no block align) is refused with -50.
#include <algorithm>
#include <cstring>

#include "disc-writer/dvd/mux/audio_util.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The bytes a chunk takes after its 8-byte header: its size and the pad byte of an odd size.
uint64_t padded(uint32_t size) { return uint64_t{size} + (size & 1u); }

// The sample rate of an 80-bit extended value: the top 32 bits of the mantissa shifted right
// by 30 - (the exponent's low byte), rounded by the last bit shifted out; a shift out of 0 to
// 31 gives 0 (a rate that is not framed).
uint32_t extended_rate(const uint8_t* ten) {
  const int shift = 30 - ten[1];
  const uint32_t mantissa = be32(ten + 2);
  if (shift < 0 || shift > 31) return 0;
  if (shift == 0) return mantissa;
  return (mantissa >> shift) + ((mantissa >> (shift - 1)) & 1u);
}

// The WAV "fmt " payload's fields.
struct WaveFormat {
  uint16_t tag, channels, block_align, bits;
  uint32_t rate;
};
WaveFormat wave_format(const uint8_t* payload, uint32_t size) {
  WaveFormat f{};
  if (size < 16) return f;
  f.tag = le16(payload);
  f.channels = le16(payload + 2);
  f.rate = le32(payload + 4);
  f.block_align = le16(payload + 12);
  f.bits = le16(payload + 14);
  // Another format than integer PCM names its sample size after the standard payload.
  if (f.tag != 1 && size >= 18) f.bits = le16(payload + 16);
  return f;
}

// The file walks read through the analysis reader: a header of n bytes at the position.
int32_t read_exact(CFileUtil& u, uint8_t* to, uint32_t n, bool* got_all) {
  uint32_t got = 0;
  const int32_t r = u.ReadFileInternal(to, n, &got);
  *got_all = got == n;
  return r;
}

}  // namespace

// ---- WAV ----

int32_t CWaveUtil::GetPcmInfoAndRawSize() {
  raw_size_ = 0;
  int32_t r = ResetFilePosInternal();
  if (r != kMuxOk) return r;
  uint8_t head[12];
  bool whole = false;
  if ((r = read_exact(*this, head, 12, &whole)) != kMuxOk) return r;
  if (!whole || !is_id(head, "RIFF") || !is_id(head + 8, "WAVE")) return kMuxOk;  // no frames
  bool format_seen = false;
  for (;;) {
    uint8_t chunk[8];
    if ((r = read_exact(*this, chunk, 8, &whole)) != kMuxOk) return r;
    if (!whole) break;
    const uint32_t size = le32(chunk + 4);
    const int64_t left = CachedFileSize() - AnalysisPosition();
    if (is_id(chunk, "fmt ")) {
      uint8_t payload[40] = {};
      const uint32_t n = std::min<uint32_t>(size, sizeof payload);
      if ((r = read_exact(*this, payload, n, &whole)) != kMuxOk) return r;
      if (!whole) break;
      const WaveFormat f = wave_format(payload, n);
      if ((r = SetPcmParams(f.tag, f.channels, f.rate, f.bits, f.block_align)) != kMuxOk) return r;
      format_seen = true;
      if ((r = SetFilePosInternal(static_cast<int64_t>(padded(size)) - n, 3)) != kMuxOk) return r;
      continue;
    }
    if (is_id(chunk, "data")) raw_size_ += std::min<int64_t>(size, std::max<int64_t>(0, left));
    if (static_cast<int64_t>(padded(size)) >= left) break;
    if ((r = SetFilePosInternal(static_cast<int64_t>(padded(size)), 3)) != kMuxOk) return r;
  }
  if (!format_seen) raw_size_ = 0;
  const uint32_t frame = SizeOfCurrFrame();
  if (frame) raw_size_ -= raw_size_ % frame;
  return ResetFilePosInternal();
}

int32_t CWaveUtil::MakeFrameInfoProcess() {
  int32_t r = kMuxOk;
  for (;;) {
    if (HandOverPending(true, &r)) return r;
    if (r != kMuxOk) return r;
    const uint32_t n = buffer_.Length();
    if (n < 8) return kMuxOk;
    const uint8_t* c = buffer_.Data();
    const uint32_t size = le32(c + 4);
    if (is_id(c, "RIFF")) {
      AdvanceWindow(8);
    } else if (is_id(c, "WAVE")) {
      AdvanceWindow(4);
    } else if (is_id(c, "fmt ")) {
      // The fields first (what a long extension holds is passed over as it comes).
      const uint32_t fields = std::min<uint32_t>(size, 40);
      if (n < 8 + fields) return kMuxOk;
      const WaveFormat f = wave_format(c + 8, fields);
      if ((r = SetPcmParams(f.tag, f.channels, f.rate, f.bits, f.block_align)) != kMuxOk) return r;
      const uint64_t all = 8 + padded(size);
      const uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(all, n));
      AdvanceWindow(now);
      skip_over_ = static_cast<uint32_t>(all - now);
    } else if (is_id(c, "data")) {
      AdvanceWindow(8);
      hand_over_ = size;
      skip_over_ = size & 1u;
    } else {
      // Any other chunk (LIST, fact, cue ...) is passed over with its pad byte.
      const uint64_t all = 8 + padded(size);
      const uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(all, n));
      AdvanceWindow(now);
      skip_over_ = static_cast<uint32_t>(std::min<uint64_t>(all - now, UINT32_MAX));
    }
  }
}

// ---- AIFF ----

int32_t CAiffUtil::GetPcmInfoAndRawSize() {
  raw_size_ = 0;
  int32_t r = ResetFilePosInternal();
  if (r != kMuxOk) return r;
  bool whole = false, common_seen = false;
  for (;;) {
    uint8_t chunk[8];
    if ((r = read_exact(*this, chunk, 8, &whole)) != kMuxOk) return r;
    if (!whole) break;
    const uint32_t size = be32(chunk + 4);
    if (is_id(chunk, "FORM")) {
      uint8_t type[4];
      if ((r = read_exact(*this, type, 4, &whole)) != kMuxOk) return r;
      if (!whole || int64_t{size} != CachedFileSize() - 8 || !is_id(type, "AIFF")) break;
      continue;
    }
    const int64_t left = CachedFileSize() - AnalysisPosition();
    if (is_id(chunk, "COMM")) {
      if (size != 18) break;
      uint8_t c[18];
      if ((r = read_exact(*this, c, 18, &whole)) != kMuxOk) return r;
      if (!whole) break;
      const uint32_t channels = be16(c), bits = be16(c + 6);
      if ((r = SetPcmParams(1, channels, extended_rate(c + 8), bits, bits * channels / 8)) != kMuxOk) return r;
      common_seen = true;
      continue;
    }
    if (is_id(chunk, "SSND") && size >= 8) raw_size_ += std::min<int64_t>(size - 8, std::max<int64_t>(0, left - 8));
    if (static_cast<int64_t>(padded(size)) >= left) break;
    if ((r = SetFilePosInternal(static_cast<int64_t>(padded(size)), 3)) != kMuxOk) return r;
  }
  if (!common_seen) raw_size_ = 0;
  const uint32_t frame = SizeOfCurrFrame();
  if (frame) raw_size_ -= raw_size_ % frame;
  return ResetFilePosInternal();
}

int32_t CAiffUtil::MakeFrameInfoProcess() {
  int32_t r = kMuxOk;
  for (;;) {
    if (HandOverPending(false, &r)) return r;
    if (r != kMuxOk) return r;
    const uint32_t n = buffer_.Length();
    if (n < 8) return kMuxOk;
    const uint8_t* c = buffer_.Data();
    const uint32_t size = be32(c + 4);
    if (is_id(c, "FORM")) {
      if (n < 12) return kMuxOk;
      AdvanceWindow(int64_t{size} == CachedFileSize() - 8 && is_id(c + 8, "AIFF") ? 12u : 4u);
    } else if (is_id(c, "COMM")) {
      if (n < 26) return kMuxOk;
      if (size != 18) {
        AdvanceWindow(4);
        continue;
      }
      const uint32_t channels = be16(c + 8), bits = be16(c + 14);
      if ((r = SetPcmParams(1, channels, extended_rate(c + 16), bits, bits * channels / 8)) != kMuxOk) return r;
      AdvanceWindow(26);
    } else if (is_id(c, "SSND")) {
      if (n < 16) return kMuxOk;
      AdvanceWindow(16);
      hand_over_ = size >= 8 ? size - 8 : 0;
      skip_over_ = size & 1u;
    } else {
      const uint64_t all = 8 + padded(size);
      const uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(all, n));
      AdvanceWindow(now);
      skip_over_ = static_cast<uint32_t>(std::min<uint64_t>(all - now, UINT32_MAX));
    }
  }
}
