// Small transport packets for the BDAV tests: PCR packets, PES starts and PATs with adaptation
// fields of a chosen length, and streams of them; the source packets a stream becomes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disc-writer/bdav/source_packetizer.h"

namespace bdav_test {

using Packet = std::vector<uint8_t>;
constexpr uint16_t kPcrPid = 0x01FF, kVideoPid = 0x0111, kAudioPid = 0x0112, kFillPid = 0x0100, kPmtPid = 0x01F0;

inline void put_pcr(uint8_t* f, int64_t ticks) {
  const int64_t base = ticks / 300, ext = ticks % 300;
  f[0] = uint8_t(base >> 25), f[1] = uint8_t(base >> 17), f[2] = uint8_t(base >> 9), f[3] = uint8_t(base >> 1);
  f[4] = uint8_t((base & 1) << 7 | 0x7E | ext >> 8), f[5] = uint8_t(ext);
}
inline void put_pts(uint8_t* f, int64_t pts, uint8_t marker = 0x21) {
  f[0] = uint8_t(marker | ((pts >> 29) & 0x0E));
  f[1] = uint8_t(pts >> 22), f[2] = uint8_t(((pts >> 14) & 0xFE) | 1);
  f[3] = uint8_t(pts >> 7), f[4] = uint8_t(((pts << 1) & 0xFE) | 1);
}

// A packet header; `adaptation` bytes of adaptation field (length byte included, 0 = none)
// before the payload, stuffed with 0xFF; with `payload` false the field fills the packet.
inline Packet packet(uint16_t pid, bool unit_start, size_t adaptation, bool payload = true, uint8_t cc = 0) {
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((unit_start ? 0x40 : 0) | (pid >> 8));
  p[2] = uint8_t(pid);
  const unsigned afc = payload ? (adaptation ? 3 : 1) : 2;
  if (!payload) adaptation = 184;
  p[3] = uint8_t(afc << 4 | (cc & 0x0F));
  if (adaptation) {
    p[4] = uint8_t(adaptation - 1);
    if (adaptation > 1) p[5] = 0x00;
  }
  return p;
}

// An adaptation-field-only packet carrying a PCR; `field` bytes of adaptation field after its
// length byte (7 is the least a PCR needs).
inline Packet pcr_packet(uint16_t pid, int64_t ticks, uint8_t field = 183, bool discontinuity = false) {
  Packet p = packet(pid, false, 0, false);
  p[4] = field;
  p[5] = uint8_t(0x10 | (discontinuity ? 0x80 : 0));
  put_pcr(p.data() + 6, ticks);
  return p;
}

// A PES start of `stream_id` with a PTS (0: none) and `data` after the header, behind an
// adaptation field of `adaptation` bytes; the data is cut at the packet's end.
inline Packet pes_start(uint16_t pid, uint8_t stream_id, int64_t pts, const std::vector<uint8_t>& data,
                        size_t adaptation = 0) {
  Packet p = packet(pid, true, adaptation);
  size_t at = 4 + adaptation;
  const uint8_t header[] = {0, 0, 1, stream_id, 0, 0, 0x80, uint8_t(pts ? 0x80 : 0), uint8_t(pts ? 5 : 0)};
  std::vector<uint8_t> pes(header, header + sizeof header);
  if (pts) {
    pes.resize(14);
    put_pts(pes.data() + 9, pts);
  }
  pes.insert(pes.end(), data.begin(), data.end());
  for (size_t i = 0; i < pes.size() && at < 188; ++i) p[at++] = pes[i];
  return p;
}

// A PAT section behind an adaptation field of `adaptation` bytes: the network entry
// (programme 0) first, as broadcasts send it, then one programme.
inline Packet pat_packet(uint16_t pmt_pid, size_t adaptation = 0) {
  Packet p = packet(0x0000, true, adaptation);
  const uint8_t section[] = {0x00, 0x00, 0xB0, 0x11, 0x7F, 0xE1, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x10,
                             0x04, 0x00, uint8_t(0xE0 | pmt_pid >> 8), uint8_t(pmt_pid), 0x12, 0x34, 0x56, 0x78};
  size_t at = 4 + adaptation;
  for (size_t i = 0; i < sizeof section && at < 188; ++i) p[at++] = section[i];
  return p;
}

inline void append(std::vector<uint8_t>& stream, const Packet& p) { stream.insert(stream.end(), p.begin(), p.end()); }

// `segments` stretches of `per_segment` packets on kFillPid, each opened by a PCR packet; the
// PCRs `step` ticks apart from `first`.
inline std::vector<uint8_t> paced_stream(int segments, int per_segment, int64_t step, int64_t first = 27000000) {
  std::vector<uint8_t> s;
  for (int k = 0; k < segments; ++k) {
    append(s, pcr_packet(kPcrPid, first + k * step));
    for (int i = 1; i < per_segment; ++i) append(s, packet(kFillPid, false, 0, true, uint8_t(i)));
  }
  return s;
}

// The 30-bit arrival time stamp of source packet i.
inline uint32_t ats(const uint8_t* source_packets, size_t i) {
  const uint8_t* h = source_packets + i * 192;
  return uint32_t((h[0] & 0x3F) << 24 | h[1] << 16 | h[2] << 8 | h[3]);
}

// What the packetizer makes of a stream put in chunks of `chunk` bytes, with its flush.
inline std::vector<uint8_t> source_packets(const std::vector<uint8_t>& stream, size_t chunk = 188 * 2048) {
  BDAV_SP::CBDAVSourcePacketizer p;
  std::vector<uint8_t> all;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  int64_t progress = 0;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    p.PacketizeData(stream.data() + at, uint32_t(std::min(chunk, stream.size() - at)), &out, &length, &progress, 0);
    all.insert(all.end(), out, out + length);
  }
  p.PacketizeData(nullptr, 0, &out, &length, &progress, 1);
  all.insert(all.end(), out, out + length);
  return all;
}

}  // namespace bdav_test
