/*
 * Turns plain ADTS frames into frames protected by a CRC. trace_adts cuts the stream into frames
 * and reads from the decoder's handle where each element lies; adts_with_crc feeds the header and
 * those bit ranges to Crc and puts the result between header and payload. broadcast_adts chains
 * the steps, and the header fields have to be patched before the trace, because the CRC covers the
 * header bits as they then stand.
 */
#include "tools/tsgen/adts.h"

#include "tv-app/decoders/aac/qvaacd.h"

namespace quarn::tsgen {

namespace {

uint32_t bit_at(const uint8_t* p, uint32_t pos) { return (p[pos >> 3] >> (7 - (pos & 7))) & 1; }

// The 13-bit length lies across three bytes: a length of 371 is 0 in the low bits of h[3], 46 in
// h[4] and 3 in the top bits of h[5], and 46 * 8 + 3 gives 371 again.
size_t frame_length(const uint8_t* h) { return ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5); }

// Fed bit by bit.
struct Crc {
  uint32_t reg = 0xFFFF;
  void bit(uint32_t b) {
    const uint32_t top = ((reg >> 15) & 1) ^ b;
    reg = (reg << 1) & 0xFFFF;
    if (top) reg ^= 0x8005;
  }
  // Bits [from, to) of p, cut or padded with zeros to length.
  void range(const uint8_t* p, uint32_t from, uint32_t to, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) bit(from + i < to ? bit_at(p, from + i) : 0);
  }
};

}  // namespace

void set_adts_frame_length(uint8_t* hdr, size_t len) {
  hdr[3] = static_cast<uint8_t>((hdr[3] & ~3u) | ((len >> 11) & 3));
  hdr[4] = static_cast<uint8_t>(len >> 3);
  hdr[5] = static_cast<uint8_t>((hdr[5] & 0x1F) | ((len & 7) << 5));
}

std::vector<AdtsFrame> trace_adts(const Bytes& d) {
  std::vector<AdtsFrame> frames;
  QVAACD_HANDLE handle = nullptr;
  if (QVAACD_createHandle(&handle) != 0) return frames;
  QVAACD_setConfigure(handle, QVAACD_ITEM_MAX_INPUT, 12288, nullptr);
  QVAACD_setConfigure(handle, QVAACD_ITEM_LC_TOOLS, 1, nullptr);
  QVAACD_setConfigure(handle, QVAACD_ITEM_SBR, 0, nullptr);
  QVAACD_detectConfigure(handle);
  auto* h = static_cast<qvx_aac_dec::DecoderHandle*>(handle);
  Bytes pcm(32 * 12288 + 196608);
  size_t pos = 0;
  while (pos + 7 <= d.size()) {
    if (d[pos] != 0xFF || (d[pos + 1] & 0xF6) != 0xF0) {
      ++pos;
      continue;
    }
    const size_t len = frame_length(&d[pos]);
    // A length below 9 or past the end of the data ends the walk, so a cut last frame is left out.
    if (len < 9 || pos + len > d.size()) break;
    AdtsFrame f;
    f.bytes.assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + len));
    f.header = (d[pos + 1] & 1) ? 7 : 9;
    uint64_t written = 0;
    // Reset by hand because the decode's result is not checked and the count is read straight
    // after it.
    h->element_count = 0;
    QVAACD_decode(handle, f.bytes.data(), f.bytes.size(), pcm.data(), &written);
    f.elements.assign(h->elements, h->elements + h->element_count);
    f.end_position = h->end_position;
    frames.push_back(std::move(f));
    pos += len;
  }
  QVAACD_deleteHandle(handle);
  return frames;
}

Bytes adts_with_crc(const AdtsFrame& f, bool spoil) {
  const size_t body = f.bytes.size() - f.header;
  Bytes out(f.bytes.begin(), f.bytes.begin() + 7);
  out[1] &= 0xFE;  // protection_absent 0
  // The new length must be in the header before the CRC runs over its 56 bits. A CRC that the
  // frame already had is dropped, as the payload begins after it.
  set_adts_frame_length(out.data(), body + 9);
  Crc crc;
  crc.range(out.data(), 0, 56, 56);
  const uint8_t* p = f.payload();
  for (const auto& e : f.elements) {
    const uint32_t from = e.start + 3;
    switch (e.id) {
      case qvx_aac_dec::ID_SCE:
      case qvx_aac_dec::ID_LFE:
      case qvx_aac_dec::ID_CCE:
        crc.range(p, from, e.end, 192);
        break;
      case qvx_aac_dec::ID_CPE:
        crc.range(p, from, e.end, 192);
        crc.range(p, e.second_start, e.second_end, 128);
        break;
      case qvx_aac_dec::ID_DSE:
      case qvx_aac_dec::ID_PCE:
        crc.range(p, from, e.end, e.end - from);
        break;
      default:
        break;
    }
  }
  // Spoiling flips the lowest bit of both CRC bytes.
  const uint32_t value = crc.reg ^ (spoil ? 0x0101u : 0u);
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
  out.insert(out.end(), p, p + body);
  return out;
}

bool set_broadcast_headers(Bytes* stream) {
  Bytes& s = *stream;
  for (size_t i = 0; i + 7 <= s.size();) {
    s[i + 1] |= 0x08;
    const uint32_t fullness = 0x400;
    s[i + 5] = static_cast<uint8_t>((s[i + 5] & 0xE0) | (fullness >> 6));
    s[i + 6] = static_cast<uint8_t>((s[i + 6] & 0x03) | ((fullness & 0x3F) << 2));
    const size_t n = frame_length(&s[i]);
    // A length of 0 would keep the loop on the same header for ever.
    if (n < 7) return false;
    i += n;
  }
  return true;
}

std::vector<Bytes> broadcast_adts(Bytes stream) {
  std::vector<Bytes> out;
  if (!set_broadcast_headers(&stream)) return out;
  for (const AdtsFrame& f : trace_adts(stream)) out.push_back(adts_with_crc(f));
  return out;
}

}  // namespace quarn::tsgen
