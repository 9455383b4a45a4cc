// Packet readers, the continuity check, the packet composer, the PID filter and the PES and
// section composers on small built packets.
#include <gtest/gtest.h>
#include "platform/broadcast/crc.h"

#include <array>
#include <cstring>
#include <vector>

#include "tv-app/stream/ts/pes_section.h"
#include "tv-app/stream/ts/ts_packet.h"

namespace {

using Packet = std::array<uint8_t, 188>;
using Bytes = std::vector<uint8_t>;

// A packet of `pid` with payload (and an adaptation field of `af` bytes after its length
// byte when af >= 0).
Packet make(uint16_t pid, uint8_t counter, bool start, int af = -1, const std::vector<uint8_t>& payload = {}) {
  Packet p;
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (af >= 0 ? 0x20 : 0) | (counter & 0x0F));
  size_t at = 4;
  if (af >= 0) {
    p[4] = static_cast<uint8_t>(af);
    if (af > 0) p[5] = 0x00;
    at = 5 + static_cast<size_t>(af);
  }
  if (!payload.empty()) std::memcpy(p.data() + at, payload.data(), std::min(payload.size(), 188 - at));
  return p;
}

struct Block {
  std::vector<uint8_t> bytes;
  MemoryResource memory;
  explicit Block(uint32_t size) : bytes(size), memory{bytes.data(), size, nullptr, nullptr} {}
};

TEST(TsPacketTest, ReadersOnShortAndOddPackets) {
  Packet p = make(0x123, 5, true, 7);
  uint16_t pid = 0;
  uint8_t v = 0;
  EXPECT_EQ(TS_Packet_getPid(p.data(), 188, &pid), 0);
  EXPECT_EQ(pid, 0x123);
  EXPECT_EQ(TS_Packet_getPid(p.data(), 3, &pid), -1);
  p[0] = 0x46;
  EXPECT_EQ(TS_Packet_getContinuityCounter(p.data(), 188, &v), -1);
  p[0] = 0x47;
  EXPECT_EQ(TS_Packet_getContinuityCounter(p.data(), 188, &v), 0);
  EXPECT_EQ(v, 5);
  const uint8_t* field = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(TS_Packet_getAdaptationField(p.data(), 188, &field, &n), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(TS_Packet_getAdaptationField(p.data(), 10, &field, &n), -1);  // runs past
  const uint8_t* payload = nullptr;
  EXPECT_EQ(TS_Packet_getPayload(p.data(), 188, &payload, &n), 0);
  EXPECT_EQ(payload, p.data() + 12);
  EXPECT_EQ(n, 176u);
  // The payload ends at the given length, not at byte 188.
  EXPECT_EQ(TS_Packet_getPayload(p.data(), 100, &payload, &n), 0);
  EXPECT_EQ(n, 88u);
  Packet full = make(0x10, 0, false, 183);
  EXPECT_EQ(TS_Packet_getPayload(full.data(), 188, &payload, &n), -1);  // nothing left
  int32_t invalid = 0;
  EXPECT_EQ(TS_Packet_checkValidity(full.data(), 188, &invalid), 0);
  EXPECT_EQ(invalid, -1);  // a payload is announced but has no room
  EXPECT_EQ(TS_Packet_checkValidity(p.data(), 187, &invalid), 0);
  EXPECT_EQ(invalid, -1);
  EXPECT_EQ(TS_Packet_checkValidity(p.data(), 188, &invalid), 0);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(TS_Packet_checkValidity(nullptr, 188, &invalid), -1);
}

TEST(TsPacketTest, AdaptationFieldPcrAndValidity) {
  // PCR base 0x1'2345'6789, extension 0x155.
  uint8_t f[8] = {7, 0x10, 0, 0, 0, 0, 0, 0};
  const uint64_t base = 0x123456789ull;
  f[2] = static_cast<uint8_t>(base >> 25);
  f[3] = static_cast<uint8_t>(base >> 17);
  f[4] = static_cast<uint8_t>(base >> 9);
  f[5] = static_cast<uint8_t>(base >> 1);
  f[6] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | 1);
  f[7] = 0x55;
  uint64_t b = 0;
  uint16_t e = 0;
  ASSERT_EQ(AdaptationField_getPCR(f, 8, &b, &e), 0);
  EXPECT_EQ(b, base);
  EXPECT_EQ(e, 0x155);
  int32_t invalid = 0;
  struct Case {
    std::vector<uint8_t> field;
    int32_t want;
  } cases[] = {
      {{7, 0x10, 0, 0, 0, 0, 0, 0}, 0},
      {{6, 0x10, 0, 0, 0, 0, 0}, -1},                // PCR does not fit
      {{3, 0x02, 1, 0xAA}, 0},                       // private data of 1 byte
      {{3, 0x02, 2, 0xAA}, -1},
      {{8, 0x01, 6, 0x20, 0x21, 0, 0x01, 0, 0x01}, 0},  // seamless splice with its markers
      {{8, 0x01, 6, 0x20, 0x20, 0, 0x01, 0, 0x01}, -1}, // a marker clear
      {{4, 0x00, 0, 0, 0}, -1},                         // field length not below the buffer
  };
  for (const auto& c : cases) {
    const uint32_t length = c.want == -1 && c.field[0] == 4 ? 4 : static_cast<uint32_t>(c.field.size());
    ASSERT_EQ(AdaptationField_checkValidity(c.field.data(), length, &invalid), 0);
    EXPECT_EQ(invalid, c.want) << int{c.field[1]} << "/" << c.field.size();
  }
}

TEST(TsPacketTest, LastPcrOfABlockOnEitherPacketGrid) {
  // A packet carrying PCR base `base` (extension 0) in its adaptation field.
  auto withPcr = [](uint64_t base) {
    Packet p = make(0x100, 0, false, 7);
    p[5] = 0x10;
    p[6] = static_cast<uint8_t>(base >> 25);
    p[7] = static_cast<uint8_t>(base >> 17);
    p[8] = static_cast<uint8_t>(base >> 9);
    p[9] = static_cast<uint8_t>(base >> 1);
    p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
    p[11] = 0;
    return p;
  };
  // Packets laid out in units of `unit` bytes, each preceded by a time stamp whose bytes look
  // like sync bytes, after `lead` bytes of garbage.
  auto block = [](size_t lead, size_t unit, const std::vector<Packet>& packets) {
    Bytes b(lead, 0x00);
    for (const Packet& p : packets) {
      b.insert(b.end(), unit - 188, 0x47);
      b.insert(b.end(), p.begin(), p.end());
    }
    return b;
  };
  const Packet plain = make(0x100, 0, false);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t unit, sync;
    int32_t want;
    int64_t pcr;
  } cases[] = {
      {"188, last of two", block(0, 188, {withPcr(1000), plain, withPcr(2000), plain}), 188, 0, 0, 2000 * 300},
      {"192 stamped before, aligned", block(0, 192, {plain, withPcr(3000), plain}), 192, 4, 0, 3000 * 300},
      {"188 after garbage", block(5, 188, {plain, withPcr(4000), plain}), 188, 0, 0, 4000 * 300},
      {"no PCR", block(0, 188, {plain, plain, plain}), 188, 0, 1, -1},
      {"fewer than three packets", block(0, 188, {withPcr(1), plain}), 188, 0, 1, -1},
      {"no grid", Bytes(600, 0x12), 188, 0, 1, -1},
  };
  for (const Case& c : cases) {
    int64_t pcr = -1;
    EXPECT_EQ(TS_findLastPcr(c.bytes.data(), c.bytes.size(), c.unit, c.sync, &pcr), c.want) << c.name;
    EXPECT_EQ(pcr, c.pcr) << c.name;
  }
  int64_t pcr = 0;
  EXPECT_EQ(TS_findLastPcr(nullptr, 10, 188, 0, &pcr), -1);
  EXPECT_EQ(TS_findLastPcr(cases[0].bytes.data(), cases[0].bytes.size(), 192, 5, &pcr), -1);
}

TEST(TsPacketTest, ContinuitySkipWithoutStartLeavesStateAtNone) {
  ContinuityState s{0xFF, 0};
  int32_t d = 0;
  Packet a = make(0x100, 3, true), b = make(0x100, 5, false), c = make(0x100, 11, false);
  UpdateContinuityCounter(a.data(), &s, &d);
  EXPECT_EQ(d, 0);
  UpdateContinuityCounter(b.data(), &s, &d);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(s.lastCounter, 0xFF);
  UpdateContinuityCounter(c.data(), &s, &d);  // accepted whatever its counter
  EXPECT_EQ(d, 0);
  EXPECT_EQ(s.lastCounter, 11);
}

TEST(TsPacketTest, ComposerSkipsGarbageAndJoinsSplitPackets) {
  Block block(TS_PacketComposer_getMemorySize());
  TS_PacketComposer* c = TS_PacketComposer_create("t", &block.memory);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> stream(13, 0x00);  // leading garbage without a sync byte
  for (int i = 0; i < 3; ++i) {
    Packet p = make(static_cast<uint16_t>(0x200 + i), 0, false);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  std::vector<uint16_t> pids;
  auto drain = [&] {
    while (const uint8_t* p = TS_PacketComposer_getTSPacket(c)) pids.push_back(static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]));
  };
  TS_PacketComposer_setBuffer(c, stream.data(), 100);  // ends inside the first packet
  drain();
  TS_PacketComposer_setBuffer(c, stream.data() + 100, static_cast<uint32_t>(stream.size() - 100));
  drain();
  EXPECT_EQ(pids, (std::vector<uint16_t>{0x200, 0x201, 0x202}));
  uint64_t in = 0, out = 0;
  TS_PacketComposer_getStatistics(c, &in, &out);
  EXPECT_EQ(in, stream.size());
  EXPECT_EQ(out, 3u * 188);
  EXPECT_EQ(TS_PacketComposer_setTsPacketSize(c, 190), -1);
  TS_PacketComposer_assumeAlignment(c, 1);
  EXPECT_EQ(TS_PacketComposer_setBuffer(c, stream.data(), 50), 1);  // aligned input must start with 0x47
  TS_PacketComposer_delete(c);
}

void count_packet(const uint8_t*, void* user) { ++*static_cast<int*>(user); }

TEST(TsPacketTest, PidFilterDuplicatesAndLimit) {
  Block block(PID_Filter_getMemorySize());
  PID_Filter* f = PID_Filter_create(&block.memory);
  ASSERT_NE(f, nullptr);
  int a = 0, b = 0;
  ASSERT_EQ(PID_Filter_addHandler(f, 0x100, count_packet, &a, "a handler with a long name"), 0);
  ASSERT_EQ(PID_Filter_addHandler(f, 0x101, count_packet, &b, "b"), 0);
  EXPECT_EQ(PID_Filter_addHandler(f, 0x101, count_packet, &b, "b"), -1);
  EXPECT_EQ(PID_Filter_addHandler(f, 8191, count_packet, &b, "null"), -1);
  Packet p = make(0x100, 1, false), q = make(0x101, 1, false);
  EXPECT_EQ(PID_Filter_setTSPacket(f, p.data(), 188), 0);
  EXPECT_EQ(PID_Filter_setTSPacket(f, p.data(), 188), 1);  // duplicate
  EXPECT_EQ(PID_Filter_setTSPacket(f, q.data(), 188), 0);
  EXPECT_EQ(PID_Filter_setTSPacket(f, p.data(), 188), 0);  // after another PID: again
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  for (uint16_t pid = 0x300; pid < 0x300 + 48; ++pid) ASSERT_EQ(PID_Filter_addHandler(f, pid, count_packet, &b, "x"), 0);
  EXPECT_EQ(PID_Filter_addHandler(f, 0x400, count_packet, &b, "51st"), -1);
  uint32_t count = 0;
  EXPECT_EQ(PID_Filter_getPIDList(f, nullptr, 0, &count), 0);
  EXPECT_EQ(count, 50u);
  EXPECT_EQ(PID_Filter_removeHandler(f, 0x100, count_packet), 0);
  EXPECT_EQ(PID_Filter_removeHandler(f, 0x100, count_packet), 1);
  uint16_t pids[2];
  EXPECT_EQ(PID_Filter_getPIDList(f, pids, 2, &count), 0);
  EXPECT_EQ(pids[0], 0x300 + 47);  // the last entry moved into the freed place
  PID_Filter_delete(f);
}

// PES bytes with a 5-byte PTS header: 00 00 01 E0 len 80 80 05 PTS...
std::vector<uint8_t> pes(uint32_t payload, uint32_t pts, bool bounded) {
  std::vector<uint8_t> v = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
  v.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  v.push_back(static_cast<uint8_t>(pts >> 22));
  v.push_back(static_cast<uint8_t>((pts >> 14) | 1));
  v.push_back(static_cast<uint8_t>(pts >> 7));
  v.push_back(static_cast<uint8_t>((pts << 1) | 1));
  for (uint32_t i = 0; i < payload; ++i) v.push_back(static_cast<uint8_t>(i));
  if (bounded) {
    const size_t len = v.size() - 6;
    v[4] = static_cast<uint8_t>(len >> 8);
    v[5] = static_cast<uint8_t>(len);
  }
  return v;
}

std::vector<Packet> packetise(uint16_t pid, const std::vector<uint8_t>& bytes, uint8_t& counter) {
  std::vector<Packet> out;
  for (size_t at = 0; at < bytes.size(); at += 184) {
    const size_t n = std::min<size_t>(184, bytes.size() - at);
    Packet p;
    if (n == 184) {
      p = make(pid, counter, at == 0, -1, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
    } else {
      p = make(pid, counter, at == 0, static_cast<int>(183 - n), std::vector<uint8_t>(bytes.begin() + at, bytes.end()));
    }
    counter = (counter + 1) & 0x0F;
    out.push_back(p);
  }
  return out;
}

struct Fragments {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<PesHeaderInfo> info;
  static void on(const uint8_t* b, uint32_t n, const PesHeaderInfo& i, void* self) {
    auto* f = static_cast<Fragments*>(self);
    f->bytes.emplace_back(b, b + n);
    f->info.push_back(i);
  }
};

struct PesRig {
  Block filter_block{PID_Filter_getMemorySize()};
  PID_Filter* filter = PID_Filter_create(&filter_block.memory);
  PesHandler handler{"video"};
  Fragments got;
  PesRig() {
    EXPECT_EQ(handler.Initialize(), 0x30000u);
    EXPECT_EQ(handler.SetPid(0x111, filter), 0x30000u);
    handler.SetReceivePesFragmentHandler(&Fragments::on, &got);
  }
  ~PesRig() { handler.SetPid(0xFFFF, filter); }
  void feed(const std::vector<Packet>& packets) {
    for (const auto& p : packets) PID_Filter_setTSPacket(filter, p.data(), 188);
  }
};

TEST(PesHandlerTest, UnboundedPesComesInRecordSizedFragmentsUntilTheNextStart) {
  PesRig rig;
  uint8_t counter = 0;
  auto first = pes(3000, 90000, false), second = pes(10, 93003, false);
  rig.feed(packetise(0x111, first, counter));
  rig.feed(packetise(0x111, second, counter));
  size_t total = 0;
  for (size_t i = 0; i < rig.got.bytes.size(); ++i) {
    EXPECT_LE(rig.got.bytes[i].size(), 1016u);
    total += rig.got.bytes[i].size();
  }
  ASSERT_GE(rig.got.bytes.size(), 3u);
  EXPECT_EQ(total, first.size());
  EXPECT_TRUE(rig.got.info[0].hasPesHeader);
  EXPECT_TRUE(rig.got.info[0].hasPts);
  EXPECT_EQ(rig.got.info[0].pts, 90000 * 300);
  EXPECT_TRUE(rig.got.info[0].discontinuity);  // the first after SetPid
  EXPECT_FALSE(rig.got.info[1].hasPesHeader);
}

TEST(PesHandlerTest, BoundedPesEndsByLengthAndBreakSetsDiscontinuity) {
  PesRig rig;
  uint8_t counter = 0;
  auto a = pes(500, 1000, true), b = pes(500, 4000, true);
  rig.feed(packetise(0x111, a, counter));
  ASSERT_EQ(rig.got.bytes.size(), 1u);  // complete by its length, without waiting
  EXPECT_EQ(rig.got.bytes[0], a);
  auto packets = packetise(0x111, b, counter);
  packets.erase(packets.begin() + 1);  // a continuity break in the middle
  rig.feed(packets);
  rig.feed(packetise(0x111, a, counter));
  // The handler drops the broken packet's partial data; the next one is marked.
  ASSERT_EQ(rig.got.bytes.size(), 2u);
  EXPECT_TRUE(rig.got.info.back().discontinuity);
  EXPECT_EQ(rig.got.bytes.back(), a);
}

// A bounded packet longer than one record still ends by its length, with no later start.
TEST(PesHandlerTest, BoundedPesOverSeveralRecordsEndsByLength) {
  PesRig rig;
  uint8_t counter = 0;
  auto big = pes(3000, 7, true);
  rig.feed(packetise(0x111, big, counter));
  Bytes joined;
  for (const auto& b : rig.got.bytes) joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(joined, big);
  EXPECT_GE(rig.got.bytes.size(), 3u);
}

// A head-only record of 8 bytes must not make the time-stamp readers look past it.
TEST(PesHandlerTest, HeadOnlyRecordsCarryNoStamp) {
  PesRig rig;
  uint8_t counter = 0;
  std::vector<uint8_t> junk(400, 0x55);  // no start-code prefix
  rig.feed(packetise(0x111, junk, counter));
  rig.feed(packetise(0x111, pes(10, 1, true), counter));
  for (const auto& info : rig.got.info) EXPECT_FALSE(info.hasPts && !info.hasPesHeader);
}

std::vector<uint8_t> section(uint8_t table_id, bool syntax, size_t body, uint8_t fill = 0x11) {
  std::vector<uint8_t> s = {table_id, static_cast<uint8_t>((syntax ? 0x80 : 0) | 0x30), 0};
  const size_t length = syntax ? 5 + body + 4 : body;
  s[1] |= static_cast<uint8_t>(length >> 8);
  s[2] = static_cast<uint8_t>(length);
  if (syntax) {
    s.insert(s.end(), {0x00, 0x01, 0xC1, 0x00, 0x00});
  }
  s.insert(s.end(), body, fill);
  if (syntax) {
    const uint32_t crc = quarn::broadcast::crc32_mpeg2(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  }
  return s;
}

TEST(SectionTest, ValidateSectionSyntaxTable) {
  struct Case {
    std::vector<uint8_t> s;
    StreamResult want;
  } cases[] = {
      {section(0x00, true, 8), 0x30000},
      {section(0x00, false, 8), 0xC0030004},  // PAT without the long form
      {section(0x73, true, 8), 0xC0030004},   // TOT with it
      {section(0x70, false, 5), 0x30000},     // TDT: not checked for syntax
      {{0x00}, 0xC0030004},
  };
  for (auto& c : cases) EXPECT_EQ(ValidateSection(c.s.data(), static_cast<uint32_t>(c.s.size())), c.want) << int{c.s[0]};
  auto bad = section(0x42, true, 20);
  bad.back() ^= 1;
  EXPECT_EQ(ValidateSection(bad.data(), static_cast<uint32_t>(bad.size())), 0xC0030007u);
}

struct Sections {
  std::vector<std::vector<uint8_t>> got;
  static void on(uint16_t, const uint8_t* s, uint32_t n, void* self) { static_cast<Sections*>(self)->got.emplace_back(s, s + n); }
};

IsdbDemuxerSectionHandlerInfo request(uint16_t pid, Sections* sink, uint8_t value0, uint8_t mask0, uint8_t mode0, bool enable = true) {
  IsdbDemuxerSectionHandlerInfo r{};
  r.enable = enable ? 1 : 0;
  r.pid = pid;
  r.value[0] = value0;
  r.mask[0] = mask0;
  r.mode[0] = mode0;
  r.callback = &Sections::on;
  r.user = sink;
  return r;
}

TEST(SectionTest, FilterMaskTable) {
  auto pat = section(0x00, true, 8), pmt = section(0x02, true, 8);
  struct Case {
    uint8_t value, mask, mode;
    bool pat, pmt;
  } cases[] = {
      {0x00, 0x00, 0x00, true, true},    // no mask: everything
      {0x00, 0xFF, 0xFF, true, false},   // positive: equal
      {0x00, 0xFF, 0x00, false, true},   // negative: at least one bit differs
      {0x02, 0x02, 0x02, false, true},   // one positive bit
      {0x00, 0x0F, 0x0C, false, false},  // bits 2-3 equal 0 and one of 0-1 differs: 0x02 has bit 1
  };
  cases[4].pmt = true;
  for (const auto& c : cases) {
    Sections sink;
    auto r = request(0x20, &sink, c.value, c.mask, c.mode);
    EXPECT_EQ(SectionHandler::Notify(r, 0x20, pat.data(), static_cast<uint32_t>(pat.size())), c.pat);
    EXPECT_EQ(SectionHandler::Notify(r, 0x20, pmt.data(), static_cast<uint32_t>(pmt.size())), c.pmt);
    EXPECT_FALSE(SectionHandler::Notify(r, 0x21, pat.data(), static_cast<uint32_t>(pat.size())));  // other PID
  }
}

TEST(SectionTest, HandlerAssemblesAcrossPacketsAndSharesComposers) {
  Block block(PID_Filter_getMemorySize());
  PID_Filter* filter = PID_Filter_create(&block.memory);
  SectionHandler handler("psi");
  ASSERT_EQ(handler.Initialize(), 0x30000u);
  Sections all, pats;
  IsdbDemuxerSectionHandlerInfo both[2] = {request(0x30, &all, 0, 0, 0), request(0x30, &pats, 0x00, 0xFF, 0xFF)};
  ASSERT_EQ(handler.SetSectionFilter(filter, {2, both}), 0x30000u);
  uint32_t count = 0;
  PID_Filter_getPIDList(filter, nullptr, 0, &count);
  EXPECT_EQ(count, 1u);
  // Two sections, the second spanning three packets, then stuffing.
  auto a = section(0x00, true, 8), b = section(0x42, true, 400);
  std::vector<uint8_t> bytes = {0};  // pointer_field
  bytes.insert(bytes.end(), a.begin(), a.end());
  bytes.insert(bytes.end(), b.begin(), b.end());
  uint8_t counter = 0;
  std::vector<Packet> packets;
  for (size_t at = 0; at < bytes.size(); at += 184) {
    std::vector<uint8_t> chunk(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 184));
    packets.push_back(make(0x30, counter++, at == 0, -1, chunk));
  }
  for (const auto& p : packets) PID_Filter_setTSPacket(filter, p.data(), 188);
  ASSERT_EQ(all.got.size(), 2u);
  EXPECT_EQ(all.got[0], a);
  EXPECT_EQ(all.got[1], b);
  EXPECT_EQ(pats.got.size(), 1u);
  // A packet starting with stuffing yields nothing.
  Packet stuffing = make(0x30, counter++, true, -1, {0x00, 0xFF, 0xFF});
  PID_Filter_setTSPacket(filter, stuffing.data(), 188);
  EXPECT_EQ(all.got.size(), 2u);
  // Removing one of the two requests keeps the PID registered.
  IsdbDemuxerSectionHandlerInfo off = both[1];
  off.enable = 0;
  ASSERT_EQ(handler.SetSectionFilter(filter, {1, &off}), 0x30000u);
  PID_Filter_getPIDList(filter, nullptr, 0, &count);
  EXPECT_EQ(count, 1u);
  IsdbDemuxerSectionHandlerInfo off_all = both[0];
  off_all.enable = 0;
  ASSERT_EQ(handler.SetSectionFilter(filter, {1, &off_all}), 0x30000u);
  PID_Filter_getPIDList(filter, nullptr, 0, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handler.SetSectionFilter(nullptr, {1, &off_all}), 0xC0030004u);
}

}  // namespace
