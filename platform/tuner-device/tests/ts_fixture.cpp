/*
 * Builds a synthetic transport stream in memory and offers helpers to inspect it and write it to
 * disk. make_broadcast drives a Muxer that appends 188-byte packets to the Broadcast and counts
 * them, then derives the timestamped 192-byte copy in a second pass once the 188-byte stream is
 * complete. Non-table packets embed their own position, which packet_index reads back, so the
 * layout written by es and the one parsed there must change together.
 */
#include "platform/tuner-device/tests/ts_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/broadcast/crc.h"
#include "platform/tuner-device/ts_stream.h"

namespace quarn::tuner_test {
namespace {

struct Muxer {
  Broadcast* b;
  uint8_t cc[0x2000] = {};
  uint64_t pcr90k = 0;

  // The returned pointer goes into ts188, so the next call may invalidate it by resizing. The 0xff
  // fill doubles as stuffing after a section. The counter runs per PID and wraps cleanly, as 256
  // is a multiple of 16.
  uint8_t* next(uint16_t pid, bool pusi) {
    b->ts188.resize(b->ts188.size() + 188, 0xff);
    uint8_t* p = &b->ts188[b->ts188.size() - 188];
    p[0] = 0x47;
    p[1] = uint8_t((pusi ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (cc[pid]++ & 0x0f));
    ++b->packets;
    return p;
  }

  // Takes a section with blank length bytes and no CRC. The length counts what follows its own
  // field, CRC included: the 20-byte PAT gives 21. It must be set before the CRC is computed. The
  // finished section has to fit the 183 bytes after the pointer field, as nothing is split across
  // packets.
  void section(uint16_t pid, std::vector<uint8_t> s) {
    const uint16_t len = uint16_t(s.size() + 4 - 3);
    s[1] = uint8_t(0xb0 | (len >> 8));
    s[2] = uint8_t(len);
    const uint32_t crc = broadcast::crc32_mpeg2(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
    uint8_t* p = next(pid, true);
    p[4] = 0;
    std::memcpy(p + 5, s.data(), s.size());
  }

  void es(uint16_t pid, bool with_pcr) {
    uint8_t* p = next(pid, false);
    size_t off = 4;
    if (with_pcr) {
      p[3] = uint8_t((p[3] & 0x0f) | 0x30);
      // Flags byte plus six PCR bytes, so the payload starts at 4 + 1 + 7 = 12. The extension
      // stays zero, making the PCR exactly base * 300.
      p[4] = 7;
      p[5] = 0x10;
      const uint64_t base = pcr90k;
      p[6] = uint8_t(base >> 25);
      p[7] = uint8_t(base >> 17);
      p[8] = uint8_t(base >> 9);
      p[9] = uint8_t(base >> 1);
      p[10] = uint8_t(((base & 1) << 7) | 0x7e);
      p[11] = 0;
      off = 12;
    }
    // next() has already counted this packet, hence the minus one.
    const uint64_t index = b->packets - 1;
    p[off] = 0xa5;  // marks a packet that carries its index
    for (int i = 0; i < 8; ++i) p[off + 1 + i] = uint8_t(index >> (8 * i));
  }
};

std::vector<uint8_t> pmt(uint16_t sid, uint16_t pcr_pid, uint16_t video, uint16_t audio) {
  return {0x02, 0, 0, uint8_t(sid >> 8), uint8_t(sid), 0xc1, 0, 0,
          uint8_t(0xe0 | (pcr_pid >> 8)), uint8_t(pcr_pid), 0xf0, 0,
          0x02, uint8_t(0xe0 | (video >> 8)), uint8_t(video), 0xf0, 0,
          0x0f, uint8_t(0xe0 | (audio >> 8)), uint8_t(audio), 0xf0, 0};
}

}  // namespace

Broadcast make_broadcast(int rounds, uint64_t pcr_step_90k) {
  Broadcast b;
  Muxer m{&b};
  const std::vector<uint8_t> pat = {0x00, 0, 0, uint8_t(kTsId >> 8), uint8_t(kTsId), 0xc1, 0, 0,
                                    0x00, 0x00, 0xe0, 0x10,  // network PID
                                    uint8_t(kSid1 >> 8), uint8_t(kSid1), uint8_t(0xe0 | (kPmt1 >> 8)), uint8_t(kPmt1),
                                    uint8_t(kSid2 >> 8), uint8_t(kSid2), uint8_t(0xe0 | (kPmt2 >> 8)), uint8_t(kPmt2)};
  for (int r = 0; r < rounds; ++r) {
    m.pcr90k = uint64_t(r) * pcr_step_90k;
    m.section(0x0000, pat);
    m.section(kPmt1, pmt(kSid1, kVideo1, kVideo1, kAudio1));
    m.section(kPmt2, pmt(kSid2, kVideo2, kVideo2, kAudio2));
    m.es(0x0010, false);  // NIT stand-in
    m.es(0x0011, false);  // SDT stand-in
    for (uint16_t v : {kVideo1, kVideo2}) {
      m.es(v, true);
      m.es(v, false);
      m.es(v, false);
      // The audio PIDs sit 0x10 above their video PIDs: 0x0100 gives 0x0110.
      m.es(uint16_t(v + 0x10), false);
    }
  }
  for (size_t i = 0; i < b.packets; ++i) {
    const uint32_t stamp = uint32_t(i * 1000);
    const uint8_t ts[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8), uint8_t(stamp)};
    b.ts192.insert(b.ts192.end(), ts, ts + 4);
    b.ts192.insert(b.ts192.end(), b.ts188.begin() + i * 188, b.ts188.begin() + (i + 1) * 188);
  }
  return b;
}

uint16_t pid_of(const uint8_t* ts) { return uint16_t(((ts[1] & 0x1f) << 8) | ts[2]); }

int64_t packet_index(const uint8_t* ts) {
  size_t off = 4;
  // Skips the length byte and the field it measures; a PCR packet has length 7, so the marker is
  // at 12.
  if (ts[3] & 0x20) off += 1 + ts[4];
  if (off + 9 > 188 || ts[off] != 0xa5) return -1;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(ts[off + 1 + i]) << (8 * i);
  return int64_t(v);
}

std::vector<uint8_t> without_wrap_marks(const std::vector<uint8_t>& tts) {
  std::vector<uint8_t> out;
  out.reserve(tts.size());
  for (size_t at = 0; at + 192 <= tts.size(); at += 192) {
    const uint8_t* ts = &tts[at + 4];
    const unsigned afc = (ts[3] >> 4) & 3;
    const bool indicator = (afc & 2) && ts[4] > 0 && (ts[5] & 0x80);
    // An adaptation-only packet with a PCR is kept, and just loses its indicator below.
    if (indicator && afc == 2 && !(ts[5] & 0x10)) continue;  // a mark of its own (no PCR)
    out.insert(out.end(), tts.begin() + long(at), tts.begin() + long(at + 192));
    // Offset of the flags byte in the packet just appended: 4 timestamp bytes, then byte 5.
    if (indicator) out[out.size() - 192 + 4 + 5] &= 0x7F;
  }
  return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// ts_file goes into the JSON unescaped, so it must hold no quotes or backslashes. The decimal ids
// must match the header's constants: 32737 is kTsId, 1025 kSid1, 1026 kSid2.
std::string write_channel_map(const std::string& dir, const std::string& ts_file) {
  const std::string path = dir + "/channels.json";
  std::ofstream out(path, std::ios::trunc);
  out << R"({"transport_streams": [
    {"wave": "terrestrial", "frequency": 557142857, "transport_stream_id": 32737,
     "network_id": 32737, "file": ")"
      << ts_file << R"(", "services": [{"service_id": 1025, "name": "Quarn One"}, 1026]},
    {"wave": "bs", "frequency_khz": 11727480, "tsid": 16400, "file": ")"
      << ts_file << R"("}
  ]})";
  return path;
}

}  // namespace quarn::tuner_test
