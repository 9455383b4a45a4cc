// Packets and sections for the partial-TS creator's tests: sections from tsgen's builders cut
// into 188-byte packets, and a creator run that records what the parser reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "disc-writer/move/partial-ts/partial_ts_creator.h"
#include "tools/tsgen/sections.h"

namespace parts_test {

using Bytes = std::vector<uint8_t>;
using quarn::tsgen::PatProgram;
using quarn::tsgen::PmtStream;

// One packet: header, optional adaptation field of `adaptation` bytes after its length byte
// (-1: none), then payload bytes (cut at the packet's end), stuffed with 0xFF.
inline Bytes packet(uint16_t pid, bool unit_start, const Bytes& payload, uint8_t cc = 0, int adaptation = -1) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  const bool has_payload = !payload.empty() || adaptation < 0;
  p[3] = static_cast<uint8_t>((adaptation >= 0 ? 0x20 : 0) | (has_payload ? 0x10 : 0) | (cc & 0x0F));
  size_t at = 4;
  if (adaptation >= 0) {
    p[4] = static_cast<uint8_t>(adaptation);
    if (adaptation > 0) p[5] = 0;
    at = 5 + static_cast<size_t>(adaptation);
  }
  for (size_t i = 0; i < payload.size() && at + i < 188; ++i) p[at + i] = payload[i];
  return p;
}

// `bytes` (a pointer_field and sections) cut into packets on pid, the first starting a unit.
inline Bytes packets(uint16_t pid, const Bytes& bytes, uint8_t* cc) {
  Bytes out;
  for (size_t at = 0; at < bytes.size() || at == 0; at += 184) {
    const Bytes piece(bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 184)));
    const Bytes p = packet(pid, at == 0, piece, (*cc)++);
    out.insert(out.end(), p.begin(), p.end());
    if (bytes.empty()) break;
  }
  return out;
}

// Sections after a pointer_field of 0, in packets.
inline Bytes table(uint16_t pid, std::initializer_list<Bytes> sections, uint8_t* cc) {
  Bytes bytes{0};
  for (const Bytes& s : sections) bytes.insert(bytes.end(), s.begin(), s.end());
  return packets(pid, bytes, cc);
}

inline void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// A PES start with a PTS (stream_id 0xE0 video, 0xC0 audio), then the elementary bytes.
inline Bytes pes(const Bytes& es, uint8_t stream_id = 0xE0) {
  Bytes p = {0x00, 0x00, 0x01, stream_id, 0x00, 0x00, 0x80, 0x80, 0x05, 0x21, 0x00, 0x03, 0x00, 0x03};
  append(p, es);
  return p;
}

inline Bytes pat(uint8_t version, std::vector<PatProgram> programs) {
  return quarn::tsgen::pat(1, version, programs);
}
inline Bytes pmt(uint16_t program, uint8_t version, uint16_t pcr, const Bytes& program_descriptors,
                 std::vector<PmtStream> streams) {
  return quarn::tsgen::pmt(program, version, pcr, program_descriptors, streams);
}
inline Bytes spoiled(Bytes s) {
  s.back() ^= 0xFF;
  return s;
}

// A creator in a mode, fed through the C-style interface; records the parser's events.
struct Creator {
  void* handle = nullptr;
  std::vector<PARTS::SectionEvent> events;
  Bytes out;
  explicit Creator(uint32_t mode = 1, uint16_t service = 0, uint16_t pmt_pid = 0)
      : Creator([&] {
          PARTS::_PARTS_INIT_PARAMS p;
          p.mode = mode;
          p.program_number = service;
          p.pmt_pid = pmt_pid;
          return p;
        }()) {}
  explicit Creator(const PARTS::_PARTS_INIT_PARAMS& p) {
    PARTS::CPartialTSCreatorLib::PARTS_createHandle(&handle);
    init_result = PARTS::CPartialTSCreatorLib::PARTS_initCreator(handle, &p);
    creator().parser().SetListener([this](const PARTS::SectionEvent& e) { events.push_back(e); });
  }
  ~Creator() { PARTS::CPartialTSCreatorLib::PARTS_deleteCreator(handle); }
  PARTS::CPartialTSCreator& creator() { return *static_cast<PARTS::CPartialTSCreator*>(handle); }
  PARTS::CMPEGHeader& parser() { return creator().parser(); }
  int32_t feed(const Bytes& b, uint8_t flag = 0) { return feed(b.data(), static_cast<uint32_t>(b.size()), flag); }
  int32_t feed(const uint8_t* d, uint32_t n, uint8_t flag = 0) {
    const int32_t r = PARTS::CPartialTSCreatorLib::PARTS_createStream(handle, d, n, flag);
    uint8_t* o = nullptr;
    uint32_t len = 0;
    PARTS::CPartialTSCreatorLib::PARTS_getStream(handle, &o, &len);
    if (len) out.insert(out.end(), o, o + len);
    return r;
  }
  size_t count(PARTS::SectionEvent::Kind kind, uint8_t table) const {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == kind && e.table == table;
    return n;
  }
  int32_t init_result = 0;
};

}  // namespace parts_test
