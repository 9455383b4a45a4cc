// The TS splitter (packet sync, sections, PAT and PMT) and the elementary-stream deliverers
// (PES assembly, the time line, preroll, ADTS framing, PID changes), fed real packets.
#include <gtest/gtest.h>

#include <map>

#include "disc-writer/move/dvd-graph/tests/graph_support.h"
#include "disc-writer/move/dvd-graph/ts_splitter.h"

namespace {

using dvdg::Bytes;
using TCD::TSSP::IProgramFindHandler;

constexpr uint16_t kPmtPid = 0x100, kVideo = 0x111, kAudio = 0x112, kPcr = 0x1FF;

using dvdg::Ts;

const std::vector<dvdg::Stream> kProgram = {{0x02, kVideo, 0}, {0x0F, kAudio, 0x10}};

struct Finder : IProgramFindHandler {
  void receiveProgramStreamPID(const PidInfo& info) override { found.push_back(info); }
  std::vector<PidInfo> found;
};

std::vector<IProgramFindHandler::PidInfo> findPrograms(const Bytes& ts, uint8_t wanted = 255) {
  TCD::TSSP::PidSplitter splitter;
  Finder finder;
  TCD::TSSP::ProgramFinder program(wanted, &splitter, &finder);
  splitter.split(ts.data(), ts.size());
  return finder.found;
}

// Respaces 188-byte packets 192 (4-byte prefix) or 204 (16 bytes behind) apart.
Bytes respace(const Bytes& ts, size_t spacing) {
  Bytes out;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    if (spacing == 192) out.insert(out.end(), {0x12, 0x34, 0x56, 0x78});
    out.insert(out.end(), ts.begin() + i, ts.begin() + i + 188);
    if (spacing == 204) out.insert(out.end(), 16, 0xA5);
  }
  return out;
}

TEST(Splitter, PacketSpacingsAndTheFinalPacket) {
  Ts ts;
  ts.psi(kProgram).tail();
  for (size_t spacing : {188u, 192u, 204u}) {
    const auto found = findPrograms(spacing == 188 ? ts.bytes : respace(ts.bytes, spacing));
    ASSERT_EQ(found.size(), 1u) << spacing;
    EXPECT_EQ(found[0].videoPid, kVideo);
    EXPECT_EQ(found[0].audioPid, kAudio);
    EXPECT_EQ(found[0].pcrPid, kPcr);
  }
  // Without packets behind it, the PMT's packet is the final one and is never handled.
  Ts bare;
  bare.psi(kProgram);
  EXPECT_TRUE(findPrograms(bare.bytes).empty());
  // Fed in pieces of odd sizes the packets are found across the joins.
  TCD::TSSP::PidSplitter splitter;
  Finder finder;
  TCD::TSSP::ProgramFinder program(255, &splitter, &finder);
  for (size_t at = 0; at < ts.bytes.size(); at += 77)
    splitter.split(ts.bytes.data() + at, std::min<size_t>(77, ts.bytes.size() - at));
  EXPECT_EQ(finder.found.size(), 1u);
}

TEST(Splitter, ProgramAndStreamChoice) {
  struct Case {
    const char* name;
    std::vector<dvdg::Stream> streams;
    uint8_t wanted;
    uint16_t audio;
  } cases[] = {
      {"wanted 0x11", {{0x02, kVideo, 0}, {0x0F, 0x112, 0x10}, {0x0F, 0x113, 0x11}}, 0x11, 0x113},
      {"none wanted", {{0x02, kVideo, 0}, {0x0F, 0x112, 0x10}, {0x0F, 0x113, 0x11}}, 255, 0x112},
      {"equal tags", {{0x02, kVideo, 0}, {0x0F, 0x112, 0x10}, {0x0F, 0x113, 0x10}}, 255, 0x113},
      {"other types ignored", {{0x06, 0x120, 0}, {0x02, kVideo, 0}, {0x0F, 0x112, -1}}, 255, 0x112},
  };
  for (const Case& c : cases) {
    Ts ts;
    ts.psi(c.streams).tail();
    const auto found = findPrograms(ts.bytes, c.wanted);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].audioPid, c.audio) << c.name;
    EXPECT_EQ(found[0].videoPid, kVideo) << c.name;
  }
}

TEST(Splitter, PatSkipsTheNetworkEntry) {
  Ts ts;
  ts.section(0, dvdg::pat({{0, 0x010}, {5, 0x1F0}})).section(0x1F0, dvdg::pmt(kPcr, kProgram)).tail();
  EXPECT_EQ(findPrograms(ts.bytes).size(), 1u);
}

TEST(Splitter, RepeatedTablesChangeNothingAndANewVersionDelivers) {
  Ts ts;
  ts.psi(kProgram).psi(kProgram).psi({{0x02, 0x121, 0}, {0x0F, kAudio, 0x10}}, 1).tail();
  const auto found = findPrograms(ts.bytes);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].videoPid, 0x121);
}

TEST(Splitter, CorruptedSectionAndMissingStream) {
  Bytes bad = dvdg::pmt(kPcr, kProgram);
  bad[14] ^= 0x01;
  Ts corrupt;
  corrupt.section(0, dvdg::pat({{1, kPmtPid}})).section(kPmtPid, bad).tail();
  EXPECT_TRUE(findPrograms(corrupt.bytes).empty());

  // A PMT with only AAC ends the call that carried it with the missing-stream error.
  Ts audioOnly;
  audioOnly.psi({{0x0F, kAudio, 0x10}}).tail();
  dvdg::Capture video, audio;
  TCD::FilterTSSplitter splitter(255, &video, &audio);
  try {
    splitter.receive(TCD::StreamData(TIME_NONE, audioOnly.bytes.data(), audioOnly.bytes.size()));
    FAIL() << "no error";
  } catch (const TCD::FilterErr& e) {
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x8000FFFFu);
  }
}

// ---- Deliverers ----

// A fake ADTS frame: MPEG-2 header with CRC (FF F8), AAC LC, 48 kHz, `length` bytes.
Bytes adts(size_t length, uint8_t second = 0xF8, uint8_t fill = 0x11) {
  Bytes f = {0xFF, second, 0x4C, static_cast<uint8_t>(0x80 | ((length >> 11) & 3)), static_cast<uint8_t>(length >> 3),
             static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xF8};
  f.resize(length, fill);
  return f;
}

Bytes gopPicture(uint16_t tr, bool closed, bool withGop = true) {
  return dvdg::picture({.tr = tr, .sequence = true, .gop = withGop, .closed = closed});
}

struct Graph {
  dvdg::Capture video, audio;
  TCD::FilterTSSplitter splitter{255, &video, &audio};
  void feed(Ts& ts) {
    ts.tail();
    splitter.receive(TCD::StreamData(TIME_NONE, ts.bytes.data(), ts.bytes.size()));
    ts.bytes.clear();
  }
};

TEST(Deliverers, PrerollMovesTheFirstPictureByItsTemporalReference) {
  struct Case {
    bool gop, closed;
    int64_t time;
  } cases[] = {{true, true, 2 * 3003}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    Graph g;
    Ts ts;
    ts.psi(kProgram).unit(kVideo, dvdg::pes(0xE0, 900000, gopPicture(2, c.closed, c.gop)));
    g.feed(ts);
    const auto got = g.video.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, c.time) << c.gop << c.closed;
    EXPECT_EQ(g.video.flushes().front(), TCD::IFilter::FLUSH_RESTART);
  }
}

TEST(Deliverers, TimeLineDropsNegativeTimesAndUnwrapsOldOnes) {
  Graph g;
  const int64_t base = 60000000;
  Ts ts;
  ts.psi(kProgram).unit(kVideo, dvdg::pes(0xE0, base, gopPicture(0, true)));
  // Audio before the first accepted video is dropped, even with a PTS.
  g.video.answer = false;
  Ts early;
  early.psi(kProgram).unit(kAudio, dvdg::pes(0xC0, base, adts(100)));
  g.feed(early);
  EXPECT_TRUE(g.audio.received().empty());
  g.video.answer = true;
  ts.unit(kVideo, dvdg::pes(0xE0, base - 3003, dvdg::picture({.tr = 1, .type = 2})))
      .unit(kVideo, dvdg::pes(0xE0, base - 54000000, dvdg::picture({.tr = 2, .type = 2})))
      .unit(kVideo, dvdg::pes(0xE0, base + 3003, dvdg::picture({.tr = 3, .type = 2})))
      .unit(kAudio, dvdg::pes(0xC0, base + 1000, adts(100)));
  g.feed(ts);
  const auto got = g.video.received();
  std::vector<int64_t> times;
  for (const auto& e : got) times.push_back(e.time);
  // 3003 back is dropped; ten minutes back is a wrapped PTS.
  EXPECT_EQ(times, (std::vector<int64_t>{0, (int64_t(1) << 33) - 54000000, 3003}));
  ASSERT_EQ(g.audio.received().size(), 1u);
  EXPECT_EQ(g.audio.received()[0].time, 1000);
  EXPECT_EQ(g.audio.received()[0].rate, 48000u);
  EXPECT_EQ(g.audio.flushes().front(), TCD::IFilter::FLUSH_AUDIO_RESET);
}

TEST(Deliverers, AdtsFramesAcrossPesAndUnrecognisedHeaders) {
  Graph g;
  Ts ts;
  ts.psi(kProgram).unit(kVideo, dvdg::pes(0xE0, 90000, gopPicture(0, true)));
  Bytes first = adts(200), second = adts(300, 0xF8, 0x22), third = adts(150, 0xF8, 0x33);
  Bytes a = first;
  a.insert(a.end(), second.begin(), second.begin() + 100);
  Bytes b(second.begin() + 100, second.end());
  b.insert(b.end(), third.begin(), third.end());
  // Headers not taken: no CRC (FF F9), MPEG-4 (FF F0), a length below the header's own.
  Bytes c = adts(120, 0xF9);
  const Bytes d = adts(120, 0xF0), shortLength = {0xFF, 0xF8, 0x4C, 0x80, 0x00, 0x1F, 0xF8};
  c.insert(c.end(), d.begin(), d.end());
  c.insert(c.end(), shortLength.begin(), shortLength.end());
  ts.unit(kAudio, dvdg::pes(0xC0, 90000 + 500, a))
      .unit(kAudio, dvdg::pes(0xC0, 90000 + 9000, b))
      .unit(kAudio, dvdg::pes(0xC0, 90000 + 20000, c));
  g.feed(ts);
  const auto got = g.audio.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes, first);
  EXPECT_EQ(got[0].time, 500);
  EXPECT_EQ(got[1].bytes, second);
  EXPECT_EQ(got[1].time, 500 + 1920);  // the split frame follows the earlier PES's last frame
  EXPECT_EQ(got[2].bytes, third);
  EXPECT_EQ(got[2].time, 9000);
}

struct PesSink : TCD::TSSP::IPESPacketHandler {
  void receivePes(uint16_t, const uint8_t* p, uint64_t n, bool error) override {
    packets.emplace_back(p, p + n);
    errors.push_back(error);
  }
  std::vector<Bytes> packets;
  std::vector<bool> errors;
};

TEST(Deliverers, PesEndsAtItsLengthOrAtASequenceEnd) {
  // A bounded PES with stuffing behind it inside its last packet.
  PesSink sink;
  TCD::TSSP::PesConstructor constructor(&sink);
  const Bytes bounded = dvdg::pes(0xE0, 1000, Bytes(50, 0x44));
  Bytes unit = bounded;
  unit.resize(184, 0xFF);  // stuffing bytes in the payload after the PES
  uint8_t cc = 0;
  Bytes packets = dvdg::tsPackets(kVideo, unit, &cc);
  // An unbounded PES that ends in a sequence end code (then zero padding).
  Bytes tail = dvdg::picture({});
  tail.insert(tail.end(), {0, 0, 1, 0xB7, 0, 0});
  const Bytes unbounded = dvdg::pes(0xE0, 4000, tail, false);
  const Bytes more = dvdg::tsPackets(kVideo, unbounded, &cc);
  packets.insert(packets.end(), more.begin(), more.end());
  for (size_t i = 0; i < packets.size(); i += 188) constructor.receiveTs(kVideo, packets.data() + i, 188);
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0], bounded);
  EXPECT_TRUE(sink.errors[0]);  // no counter seen before the first packet
  EXPECT_EQ(sink.packets[1], Bytes(unbounded.begin(), unbounded.end() - 6));
  EXPECT_FALSE(sink.errors[1]);
}

TEST(Deliverers, OldPidRunsUntilTheNewOneDelivers) {
  Graph g;
  Ts ts;
  ts.psi(kProgram)
      .unit(kVideo, dvdg::pes(0xE0, 90000, gopPicture(0, true)))
      .psi({{0x02, 0x121, 0}, {0x0F, kAudio, 0x10}}, 1)
      .unit(kVideo, dvdg::pes(0xE0, 93003, dvdg::picture({.tr = 1, .type = 2})))
      .unit(0x121, dvdg::pes(0xE0, 96006, gopPicture(0, true)))
      .unit(kVideo, dvdg::pes(0xE0, 99009, dvdg::picture({.tr = 2, .type = 2})))
      .unit(0x121, dvdg::pes(0xE0, 99009, dvdg::picture({.tr = 1, .type = 2})));
  g.feed(ts);
  std::vector<int64_t> times;
  for (const auto& e : g.video.received()) times.push_back(e.time);
  // The new PID continues the time line; the old one stops once the new one delivered.
  EXPECT_EQ(times, (std::vector<int64_t>{0, 3003, 6006, 9009}));
  const auto flushes = g.video.flushes();
  EXPECT_EQ(std::count(flushes.begin(), flushes.end(), TCD::IFilter::FLUSH_RESTART), 2);
}

}  // namespace
