// Program-stream packs laid out byte by byte for the VRO analyser and its callers: pack
// headers, RDI packs, PES packs of one stream, and the MPEG-2 video headers they open with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vro_packs {

using Bytes = std::vector<uint8_t>;

inline void pack_header(Bytes& s) {
  const uint8_t h[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
  s.insert(s.end(), h, h + 14);
}

// An RDI pack: pack header, system header, a private-stream-2 packet of 2010 bytes.
inline void rdi(Bytes& s) {
  pack_header(s);
  const uint8_t sys[24] = {0, 0, 1, 0xBB, 0, 18, 0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  s.insert(s.end(), sys, sys + 24);
  s.insert(s.end(), {0, 0, 1, 0xBF, 0x07, 0xD4});
  s.insert(s.end(), 2004, 0);
}

inline void put_pts(uint8_t* p, uint8_t prefix, int64_t pts) {
  p[0] = static_cast<uint8_t>(prefix << 4 | ((pts >> 29) & 0x0E) | 1);
  p[1] = static_cast<uint8_t>(pts >> 22);
  p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(pts >> 7);
  p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

// One pack of stream `id` whose PES payload opens with `es` (the rest 0xFF), with a PTS when
// pts >= 0. With `exact` the packet holds `es` alone and 0xFF bytes fill the pack after it.
inline void pes_pack(Bytes& s, uint8_t id, const Bytes& es, int64_t pts = -1, bool exact = false) {
  pack_header(s);
  const size_t at = s.size();
  s.insert(s.end(), {0, 0, 1, id, 0x07, 0xEC, 0x81, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0), static_cast<uint8_t>(pts >= 0 ? 5 : 0)});
  if (pts >= 0) {
    s.insert(s.end(), 5, 0);
    put_pts(&s[at + 9], 2, pts);
  }
  if (exact) {
    const size_t length = s.size() - at - 6 + es.size();
    s[at + 4] = static_cast<uint8_t>(length >> 8), s[at + 5] = static_cast<uint8_t>(length);
  }
  const size_t room = 2048 - (s.size() - at) - 14;
  EXPECT_LE(es.size(), room);
  s.insert(s.end(), es.begin(), es.end());
  s.insert(s.end(), room - es.size(), 0xFF);
}

inline Bytes sequence_header(uint32_t width, uint32_t height, uint8_t aspect) {
  return {0, 0, 1, 0xB3, static_cast<uint8_t>(width >> 4), static_cast<uint8_t>((width & 15) << 4 | height >> 8),
          static_cast<uint8_t>(height), static_cast<uint8_t>(aspect << 4 | 4), 0xFF, 0xFF, 0xE0, 0x18};
}
inline Bytes sequence_extension(bool progressive) {
  return {0, 0, 1, 0xB5, 0x14, static_cast<uint8_t>(0x82 | (progressive ? 0x08 : 0)), 0x00, 0x01, 0x00, 0x00};
}
inline Bytes gop() { return {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40}; }
inline Bytes picture(uint16_t tr, uint8_t type) {
  return {0, 0, 1, 0, static_cast<uint8_t>(tr >> 2), static_cast<uint8_t>((tr & 3) << 6 | type << 3), 0xFF, 0xF8};
}
inline Bytes coding_extension(bool tff, bool rff, bool progressive_frame) {
  return {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, static_cast<uint8_t>(tff << 7 | rff << 1), static_cast<uint8_t>(progressive_frame << 7)};
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A VOB of two VOBUs: an RDI pack, a sequence header with the first I picture, video packs (11 and 6 packs).
inline Bytes two_vobus() {
  Bytes s;
  rdi(s);
  pes_pack(s, 0xE0, sequence_header(720, 480, 2) + sequence_extension(false) + gop() + picture(0, 1), 90000);
  for (int i = 0; i < 9; ++i) pes_pack(s, 0xE0, picture(static_cast<uint16_t>(i + 1), 2));
  rdi(s);
  pes_pack(s, 0xE0, gop() + picture(0, 1), 90000 + 10 * 3003);
  for (int i = 0; i < 4; ++i) pes_pack(s, 0xE0, picture(static_cast<uint16_t>(i + 1), 2));
  return s;
}

}  // namespace vro_packs
