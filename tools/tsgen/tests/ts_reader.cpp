/*
 * Cuts raw stream bytes into packet views, then rebuilds sections or checks continuity from those
 * views. split_packets runs first, and its views point into the caller's buffer, which must stay
 * alive and unchanged while they are used. Sections are copied out, with no CRC check.
 */
#include "tools/tsgen/tests/ts_reader.h"
#include "platform/broadcast/crc.h"

#include <array>

namespace quarn::tsgen::testing {

bool split_packets(const std::vector<uint8_t>& ts, int size, std::vector<Packet>& out) {
  const size_t unit = static_cast<size_t>(size), skip = unit - 188;
  if (ts.size() % unit) return false;
  // On a missing sync byte, the packets already found stay in out.
  for (size_t at = 0; at < ts.size(); at += unit) {
    const uint8_t* p = ts.data() + at + skip;
    if (p[0] != 0x47) return false;
    uint32_t stamp = 0;
    if (skip) stamp = uint32_t{ts[at]} << 24 | uint32_t{ts[at + 1]} << 16 | uint32_t{ts[at + 2]} << 8 | ts[at + 3];
    out.push_back({p, stamp});
  }
  return true;
}

std::vector<std::vector<uint8_t>> sections_of(const std::vector<Packet>& packets, uint16_t pid) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> cur;
  bool synced = false;
  auto drain = [&](std::vector<uint8_t>& buf) {
    // Pull complete sections off the front of buf.
    while (buf.size() >= 3 && buf[0] != 0xFF) {
      // The length field counts the bytes after itself: 0xB0 0x0D gives 13, so the section takes
      // 16 bytes.
      const size_t len = 3 + ((buf[1] & 0x0F) << 8 | buf[2]);
      if (buf.size() < len) return;
      out.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
    }
    if (!buf.empty() && buf[0] == 0xFF) buf.clear();  // stuffing to the end of the packet
  };
  for (const auto& pk : packets) {
    if (pk.pid() != pid || !pk.has_payload()) continue;
    const uint8_t* d = pk.p + pk.payload_offset();
    size_t n = 188 - pk.payload_offset();
    if (pk.pusi()) {
      const size_t pointer = d[0];
      ++d;
      --n;
      // The bytes before the pointer target finish the section begun in earlier packets. Before
      // the first unit start its head was never seen, so they are dropped.
      if (synced && pointer <= n) {
        cur.insert(cur.end(), d, d + pointer);
        drain(cur);
      }
      cur.clear();
      synced = true;
      if (pointer > n) { synced = false; continue; }
      cur.insert(cur.end(), d + pointer, d + n);
      drain(cur);
    } else if (synced) {
      cur.insert(cur.end(), d, d + n);
      drain(cur);
    }
  }
  return out;
}

std::map<uint16_t, int> continuity_gaps(const std::vector<Packet>& packets) {
  std::map<uint16_t, int> last, gaps;
  for (const auto& pk : packets) {
    if (!pk.has_payload() || pk.pid() == 0x1FFF) continue;
    auto it = last.find(pk.pid());
    // The counter has four bits, so 15 must be followed by 0.
    if (it != last.end() && static_cast<int>((it->second + 1) & 0x0F) != static_cast<int>(pk.cc())) ++gaps[pk.pid()];
    last[pk.pid()] = static_cast<int>(pk.cc());
  }
  return gaps;
}

uint32_t reference_crc32(const uint8_t* data, size_t len) { return quarn::broadcast::crc32_mpeg2(data, len); }

}  // namespace quarn::tsgen::testing
