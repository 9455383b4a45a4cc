// The multiplexer handle over elementary streams made by ffmpeg: configuration and its refusals,
// the start condition and time offsets, the end marks (also before the start), the initial
// delay, the VOBU joins; and the group-of-pictures check of the video input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/dmw.h"
#include "disc-writer/dvd/mux/dvd_mux_ctrl.h"
#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "tools/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DMW_LIB::CDVDMuxCtrl;

std::string video_es(const char* rate, int gop, const char* seconds) {
  return dvd_fixtures::made(std::string("ffmpeg -v error -y ") + dvd_fixtures::kVideo720 + "-t " + seconds +
                                " -c:v mpeg2video -aspect 4:3 -g " + std::to_string(gop) + " -b:v " + rate +
                                " -minrate " + rate + " -maxrate " + rate + " -bufsize 1835k -f mpeg2video @OUT@",
                            ".m2v");
}
std::string mp2_es() { return dvd_fixtures::audio_es("-c:a mp2 -b:a 192k -ar 48000 -f mp2", ".mp2"); }
std::string ac3_es() { return dvd_fixtures::audio_es("-c:a ac3 -b:a 192k -ar 48000 -f ac3", ".ac3"); }

// A configured and locked handle of the given streams (es types), with their pin ids.
struct Handle {
  CDVDMuxCtrl ctrl;
  std::vector<uint32_t> pins;
  Bytes out;
  explicit Handle(std::initializer_list<uint32_t> types) {
    EXPECT_EQ(ctrl.SetConfigure(DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr), 0);
    for (uint32_t t : types) {
      DMW_LIB::_DMW_ES_INFO es{t, 0, 0};
      uint32_t pin = 99;
      EXPECT_EQ(ctrl.SetConfigure(DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&es), &pin), 0);
      pins.push_back(pin);
    }
    EXPECT_EQ(ctrl.DetectConfigure(), 0);
  }
  int64_t Drain() {
    for (;;) {
      const uint8_t* data = nullptr;
      uint32_t n = 0;
      const int64_t r = ctrl.DoMultiplex(&data, &n);
      if (r != 0 || n == 0) return r;
      EXPECT_EQ(n % 2048, 0u);
      out.insert(out.end(), data, data + n);
    }
  }
  // Feeds the bytes in chunks (the first with the time stamp, in 100 ns), draining after each.
  void Feed(size_t stream, const Bytes& data, size_t chunk, int64_t first_time, bool drain = true) {
    for (size_t o = 0; o < data.size(); o += chunk) {
      const uint32_t n = static_cast<uint32_t>(std::min(chunk, data.size() - o));
      EXPECT_EQ(ctrl.InputData(static_cast<uint8_t>(pins[stream]), data.data() + o, n, o == 0 ? first_time : -1, false),
                0);
      if (drain) EXPECT_EQ(Drain(), 0);
    }
  }
  void End(size_t stream, bool drain = true) {
    EXPECT_EQ(ctrl.InputData(static_cast<uint8_t>(pins[stream]), nullptr, 0, 0, true), 0);
    if (drain) EXPECT_EQ(Drain(), 0);
  }
  size_t Count(char kind) const {
    size_t n = 0;
    for (size_t at = 0; at + 2048 <= out.size(); at += 2048) {
      const uint8_t id = out[at + 17];
      n += kind == 'R' ? id == 0xBB : kind == 'V' ? id == 0xE0 : kind == 'A' ? (id == 0xC0 || id == 0xBD) : 0;
    }
    return n;
  }
};

TEST(DmwHandle, ConfigurationAndItsRefusals) {
  CDVDMuxCtrl c;
  EXPECT_EQ(c.SetConfigure(DMW_ITEM_FORMAT, 21, nullptr), -30002);
  EXPECT_EQ(c.DetectConfigure(), -30001);  // no format
  EXPECT_EQ(c.SetConfigure(DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr), 0);
  EXPECT_EQ(c.DetectConfigure(), -30001);  // no stream
  for (uint32_t refused : {0u, 2u, 20u}) {
    DMW_LIB::_DMW_ES_INFO es{refused, 0, 0};
    EXPECT_EQ(c.SetConfigure(DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&es), nullptr), -30002) << refused;
  }
  EXPECT_EQ(c.SetConfigure(7, 0, nullptr), 0);  // another item changes nothing
  Bytes chunk(16, 0);
  EXPECT_EQ(c.InputData(0, chunk.data(), 16, 0, false), -30003);
  EXPECT_EQ(c.DoMultiplex(nullptr, nullptr), -30003);

  const struct {
    std::vector<uint32_t> types;
    int64_t detect;
  } configurations[] = {
      {{1, 11}, 0}, {{1, 10, 12}, 0}, {{1, 1}, -30001}, {{11, 10, 12}, -30001}, {{11}, 0},
  };
  for (const auto& k : configurations) {
    CDVDMuxCtrl h;
    ASSERT_EQ(h.SetConfigure(DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr), 0);
    uint32_t expected_pin = 0;
    for (uint32_t t : k.types) {
      DMW_LIB::_DMW_ES_INFO es{t, 0, 0};
      uint32_t pin = 99;
      ASSERT_EQ(h.SetConfigure(DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&es), &pin), 0);
      EXPECT_EQ(pin, expected_pin++);
    }
    EXPECT_EQ(h.DetectConfigure(), k.detect);
    if (k.detect != 0) continue;
    // Locked: configure calls change nothing; a pin no configure call returned reads nothing.
    DMW_LIB::_DMW_ES_INFO more{11, 0, 0};
    EXPECT_EQ(h.SetConfigure(DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&more), nullptr), 0);
    EXPECT_EQ(h.SetConfigure(DMW_ITEM_FORMAT, 3, nullptr), 0);
    EXPECT_EQ(h.Info().streams.size(), k.types.size());
    EXPECT_EQ(h.InputData(static_cast<uint8_t>(k.types.size()), chunk.data(), 16, 0, false), -30002);
    EXPECT_EQ(h.Info().streams.back()->received, 0u);
  }
}

TEST(DmwHandle, StartConditionAndTimeOffsets) {
  const Bytes video = dvd_fixtures::read_bytes(video_es("6M", 15, "1"));
  const Bytes audio = dvd_fixtures::read_bytes(mp2_es());
  ASSERT_GT(video.size(), 100000u);
  ASSERT_GT(audio.size(), 10000u);
  {
    // 2,048 bytes from the sequence header are not enough, 2,049 are; audio needs 100 bytes.
    Handle h({1, 11});
    h.Feed(0, Bytes(video.begin(), video.begin() + 2048), 2048, 0);
    h.Feed(1, Bytes(audio.begin(), audio.begin() + 99), 99, 0);
    EXPECT_FALSE(h.ctrl.Info().started);
    h.Feed(0, Bytes(video.begin() + 2048, video.begin() + 2049), 1, -1);
    EXPECT_FALSE(h.ctrl.Info().started);
    h.Feed(1, Bytes(audio.begin() + 99, audio.begin() + 100), 1, -1);
    EXPECT_TRUE(h.ctrl.Info().started);
    EXPECT_EQ(h.out.size() % 2048, 0u);
  }
  const struct {
    const char* what;
    int64_t video_time, audio_time;  // 100 ns, -2 for no stream
    int64_t offset;
  } offsets[] = {
      {"2.0 s and 2.2 s start at 0.2 s and 0.4 s", 20000000, 22000000, -18000000},
      {"equal 3 s start at 0.5 s", 30000000, 30000000, -25000000},
      {"a single stream at 0.1 s keeps it", 1000000, -2, 0},
  };
  for (const auto& c : offsets) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Handle> h = c.audio_time == -2 ? std::make_unique<Handle>(std::initializer_list<uint32_t>{1})
                                                   : std::make_unique<Handle>(std::initializer_list<uint32_t>{1, 11});
    h->Feed(0, Bytes(video.begin(), video.begin() + 4096), 4096, c.video_time, false);
    if (c.audio_time != -2) h->Feed(1, Bytes(audio.begin(), audio.begin() + 1000), 1000, c.audio_time, false);
    EXPECT_EQ(h->Drain(), 0);
    EXPECT_TRUE(h->ctrl.Info().started);
    EXPECT_EQ(h->ctrl.Info().time_offset, c.offset);
  }
}

TEST(DmwHandle, EndMarksAndDataAfterThem) {
  const Bytes video = dvd_fixtures::read_bytes(video_es("6M", 15, "1"));
  const Bytes audio = dvd_fixtures::read_bytes(mp2_es());
  // Data given after a stream's end mark is dropped without an error.
  Handle h({1, 11});
  h.Feed(0, video, 4000, 0);
  h.Feed(1, audio, 1500, 0);
  h.End(1);
  const int64_t tail = h.ctrl.Info().streams[1]->pin()->Tail();
  EXPECT_EQ(h.ctrl.InputData(static_cast<uint8_t>(h.pins[1]), audio.data(), 1000, 0, false), 0);
  EXPECT_EQ(h.ctrl.Info().streams[1]->pin()->Buffered(), 0u);
  EXPECT_EQ(h.ctrl.Info().streams[1]->pin()->Tail(), tail);
  h.End(0);
  EXPECT_TRUE(h.ctrl.Info().finished);
  EXPECT_GT(h.Count('V'), 100u);
  EXPECT_GT(h.Count('A'), 10u);

  // A video of 1,643 bytes (three pictures) and its audio both end before the start: the end
  // marks are kept and the streams multiplexed whole.
  const std::string tiny_path = dvd_fixtures::made(
      "ffmpeg -v error -y -f lavfi -i color=gray:size=352x240:rate=30000/1001 -frames:v 3 -c:v mpeg2video "
      "-g 15 -f mpeg2video @OUT@",
      ".m2v");
  const Bytes tiny = dvd_fixtures::read_bytes(tiny_path);
  ASSERT_GT(tiny.size(), 1000u);
  ASSERT_LT(tiny.size(), 2048u);
  Handle s({1, 11});
  s.Feed(0, tiny, 1500, 0, false);
  s.Feed(1, Bytes(audio.begin(), audio.begin() + 576 * 4), 576, 0, false);
  s.End(0, false);
  s.End(1, false);
  EXPECT_EQ(s.Drain(), 0);
  EXPECT_TRUE(s.ctrl.Info().finished);
  EXPECT_EQ(s.Count('R'), 1u);
  EXPECT_GE(s.Count('V'), 1u);
  EXPECT_EQ(s.Count('A'), 2u);  // four frames, three to a pack
  const std::string out = dvd_fixtures::write_bytes("short.vob", s.out);
  const quarn::Value v = dvd_fixtures::ffprobe("-count_frames -show_streams -select_streams v", out);
  const auto streams = dvd_fixtures::entries(v, "streams");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(dvd_fixtures::num(streams[0], "nb_read_frames"), 3);

  // A first group without any time cannot be timed: the start fails, and so does every later
  // call (the pins hold part of the streams).
  Handle t({1, 11});
  t.Feed(0, video, 8192, -1, false);
  t.Feed(1, Bytes(audio.begin(), audio.begin() + 2000), 1000, 0, false);
  EXPECT_EQ(t.Drain(), -1);
  EXPECT_EQ(t.Drain(), -1);
  EXPECT_EQ(t.ctrl.InputData(static_cast<uint8_t>(t.pins[1]), audio.data(), 100, 0, false), -1);

  // A video without any sequence header cannot be multiplexed: nothing, and no failure.
  Handle n({1, 11});
  n.Feed(0, Bytes(3000, 0x11), 1500, 0, false);
  n.Feed(1, Bytes(audio.begin(), audio.begin() + 2000), 1000, 0, false);
  n.End(0, false);
  n.End(1, false);
  EXPECT_EQ(n.Drain(), 0);
  EXPECT_FALSE(n.ctrl.Info().started);
  EXPECT_TRUE(n.out.empty());
}

TEST(DmwHandle, InitialDelayNoVideoAndVobuJoins) {
  // The initial delay of 9.6 Mbit/s video at 29.97 Hz: one slot, one frame, the video buffer
  // at its rate, and three slots for MPEG audio or thirty for AC-3, whose rate is not known yet.
  const Bytes video = dvd_fixtures::read_bytes(video_es("9.6M", 15, "1"));
  ASSERT_GT(video.size(), 100000u);
  const struct {
    uint32_t type;
    std::string file;
    uint64_t delay;
  } delays[] = {{11, mp2_es(), 21406}, {10, ac3_es(), 25356}};
  for (const auto& c : delays) {
    SCOPED_TRACE(c.type);
    Handle h({1, c.type});
    h.Feed(0, Bytes(video.begin(), video.begin() + 8192), 8192, 0, false);
    const Bytes audio = dvd_fixtures::read_bytes(c.file);
    h.Feed(1, Bytes(audio.begin(), audio.begin() + 4000), 4000, 0, false);
    EXPECT_EQ(h.Drain(), 0);
    ASSERT_NE(h.ctrl.Core(), nullptr);
    EXPECT_EQ(h.ctrl.Core()->InitialDelay(), c.delay);
    EXPECT_FALSE(h.ctrl.Core()->HighRate());
  }

  // Without video no pack is written.
  const Bytes audio = dvd_fixtures::read_bytes(mp2_es());
  Handle a({11});
  a.Feed(0, audio, 2000, 0);
  a.End(0);
  EXPECT_TRUE(a.ctrl.Info().finished);
  EXPECT_TRUE(a.out.empty());

  // Groups of 0.2 s and 0.3 s join the VOBU of the RDI pack before them while they start
  // within 0.5 s of it; groups of 0.5 s each open their own.
  const struct {
    int gop;
    size_t groups_per_vobu;
  } joins[] = {{6, 3}, {9, 2}, {15, 1}};
  const auto run = [](const Bytes& v, size_t* groups) {
    auto h = std::make_unique<Handle>(std::initializer_list<uint32_t>{1, 11});
    h->Feed(0, v, 8192, 0);
    h->End(0);
    h->End(1);
    *groups = 0;
    for (size_t i = 0; i + 4 <= v.size(); ++i) *groups += v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == 0xB8;
    return h;
  };
  for (const auto& c : joins) {
    SCOPED_TRACE(c.gop);
    size_t groups = 0;
    const auto h = run(dvd_fixtures::read_bytes(video_es("6M", c.gop, "3")), &groups);
    EXPECT_EQ(h->Count('R'), (groups + c.groups_per_vobu - 1) / c.groups_per_vobu);
    EXPECT_EQ(h->ctrl.Core()->SkippedRdi(), groups - h->Count('R'));
  }
  // Groups of about 0.2, 0.5, 0.5 and 0.3 s: the second is too long to be merged (a new VOBU
  // is advised) but starts within 0.4 s of the RDI pack, so it joins; the third opens a VOBU;
  // the last, before the end code and ending within 1 s of that VOBU's start, is merged.
  size_t groups = 0;
  const auto forced = run(dvd_fixtures::read_bytes(dvd_fixtures::made(
                              std::string("ffmpeg -v error -y ") + dvd_fixtures::kVideo720 +
                                  "-t 1.5 -c:v mpeg2video -aspect 4:3 -g 1000 -force_key_frames 0,0.2,0.7,1.2 "
                                  "-b:v 6M -minrate 6M -maxrate 6M -bufsize 1835k -f mpeg2video @OUT@",
                              ".m2v")),
                          &groups);
  EXPECT_EQ(groups, 4u);
  EXPECT_EQ(forced->Count('R'), 2u);
  EXPECT_EQ(forced->ctrl.Core()->SkippedRdi(), 1u);
}

}  // namespace

namespace {

// An MPEG-1 stream of 352x240 I-pictures at 29.97 Hz: a sequence header, then groups of the
// temporal references given, each picture with `slices` slices (numbered from 1).
struct GroupSpec {
  std::vector<uint32_t> references;
  std::vector<uint32_t> slices;  // per picture; empty: one each
};
Bytes mpeg1_stream(const std::vector<GroupSpec>& groups) {
  Bytes b = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0x00};
  for (const GroupSpec& g : groups) {
    b.insert(b.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    for (size_t i = 0; i < g.references.size(); ++i) {
      const uint32_t t = g.references[i] & 0x3FF;
      b.insert(b.end(), {0, 0, 1, 0x00, static_cast<uint8_t>(t >> 2), static_cast<uint8_t>((t & 3) << 6 | 1 << 3 | 7),
                         0xFF, 0xF8});
      const uint32_t slices = g.slices.empty() ? 1 : g.slices[i];
      for (uint32_t s = 1; s <= slices; ++s) b.insert(b.end(), {0, 0, 1, static_cast<uint8_t>(s), 0x12, 0x34});
    }
  }
  b.insert(b.end(), {0, 0, 1, 0xB7});
  return b;
}

TEST(GopCheck, OnlyWholeGroupsOfEachReferenceOnce) {
  std::vector<uint32_t> long_group(1025);
  for (uint32_t i = 0; i < 1025; ++i) long_group[i] = i;
  std::vector<uint32_t> longest(1024);
  for (uint32_t i = 0; i < 1024; ++i) longest[i] = i;
  const std::vector<GroupSpec> groups = {
      {{0, 1, 2}, {}},      // taken
      {{0, 0, 3}, {}},      // sums to n(n-1)/2 but is no permutation: dropped
      {{2, 0, 1}, {}},      // taken
      {long_group, {}},     // 1,025 pictures: dropped
      {{0, 1}, {1, 2}},     // pictures with different slice counts: dropped
      {longest, {}},        // 1,024 pictures: taken
      {{1, 0}, {2, 2}},     // taken
  };
  const Bytes stream = mpeg1_stream(groups);
  CMpegVideoGopParser parser;
  std::vector<std::vector<int64_t>> taken;  // the pictures' PTS in coded order, per batch
  uint32_t dropped_batches = 0;
  size_t at = 0;
  bool first_time = true;
  // Only the very first picture carries a time: the others are spaced from it.
  const auto time_at = [&](uint32_t) {
    const int64_t t = first_time ? 0 : -1;
    first_time = false;
    return t;
  };
  for (int guard = 0; guard < 100 && at < stream.size(); ++guard) {
    CMpegVideoGopParser::Batch batch;
    uint32_t drop = 0;
    int32_t status = 0;
    const auto r = parser.Scan(stream.data() + at, static_cast<uint32_t>(stream.size() - at), time_at, &batch, &drop,
                               &status);
    EXPECT_EQ(status, 0);
    if (r == CMpegVideoGopParser::kWait) break;
    if (r == CMpegVideoGopParser::kDropped) {
      ++dropped_batches;
      at += drop;
      continue;
    }
    std::vector<int64_t> pts;
    for (const auto& u : batch.units)
      if (u.code == kPictureStartCode) pts.push_back(u.pts);
    taken.push_back(pts);
    at += batch.end;
  }
  EXPECT_EQ(dropped_batches, 3u);
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0], (std::vector<int64_t>{0, 3003, 6006}));
  // The next group taken starts where the last taken one ended, in display order.
  EXPECT_EQ(taken[1], (std::vector<int64_t>{9009 + 2 * 3003, 9009, 9009 + 3003}));
  ASSERT_EQ(taken[2].size(), 1024u);
  EXPECT_EQ(taken[2][1023], 18018 + 1023 * 3003);
  EXPECT_EQ(taken[3], (std::vector<int64_t>{18018 + 1024 * 3003 + 3003, 18018 + 1024 * 3003}));
}

}  // namespace

namespace {

TEST(FileInputs, SubpictureUnitGoesAloneWhenDue) {
  // A 3,000-byte subpicture unit shown from 0.5 s (its one display control sequence points to
  // itself) beside a video file.
  Bytes unit(3000, 0);
  unit[0] = 3000 >> 8, unit[1] = 3000 & 0xFF;
  unit[2] = 2990 >> 8, unit[3] = 2990 & 0xFF;
  unit[2990 + 2] = 2990 >> 8, unit[2990 + 3] = 2990 & 0xFF;
  unit[2990 + 4] = 0x01, unit[2990 + 5] = 0xFF;
  for (size_t i = 4; i < 2990; ++i) unit[i] = static_cast<uint8_t>(0x40 + i % 64);
  const std::string sub = dvd_fixtures::write_bytes("unit.sup", unit);
  const std::string video = video_es("6M", 15, "1");
  CFileWrapper vf{CFSSpec(video), CFileWrapper::kRead}, sf{CFSSpec(sub), CFileWrapper::kRead};
  int32_t status = 1;
  stMultiPlexInputFile vd(&vf, MPB_MPINPUT_UNKNOWN, ETM_ENCTYP_DVDVR, &status, 0);
  ASSERT_EQ(status, 0);
  stMultiPlexInputFile sd(&sf, MPB_MPINPUT_UNKNOWN, ETM_ENCTYP_DVDVR, &status, 0);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(sd.input_kind, MPB_MPINPUT_SUBPICTURE);
  for (stMultiPlexInputFile* d : {&vd, &sd}) d->presentation_start = 0, d->presentation_start_given = 1, d->time_scale = 1000;
  sd.presentation_start = 500;
  const std::string out = quarn::testing::home() + "/sub.vob";
  CFileWrapper of{CFSSpec(out), CFileWrapper::kWrite};
  int32_t r = 0;
  CFileWriter writer(&of, &r);
  ASSERT_EQ(r, 0);
  CMultiPlexer mux;
  stMultiPlexInputFile* list[] = {&vd, &sd};
  ASSERT_EQ(mux.Init(ETM_ENCTYP_DVDVR, list, 2, &writer), 0);
  int64_t done = 0;
  for (int guard = 0; guard < 100000 && !mux.IsProcessFinished(); ++guard) ASSERT_EQ(mux.Process(100, &done), 0);
  ASSERT_TRUE(mux.IsProcessFinished());
  EXPECT_EQ(done, 100);
  const Bytes bytes = dvd_fixtures::read_bytes(out);
  Bytes payload;
  int64_t pts = -1;
  for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
    const uint8_t* p = bytes.data() + at;
    if (p[17] != 0xBD || p[23 + p[22]] != 0x20) continue;
    const uint8_t* h = p + 23;
    if (pts < 0 && (p[21] & 0x80))
      pts = (int64_t{h[0]} >> 1 & 7) << 30 | int64_t{h[1]} << 22 | (int64_t{h[2]} >> 1) << 15 | int64_t{h[3]} << 7 | h[4] >> 1;
    const uint8_t* begin = p + 23 + p[22] + 1;
    const uint8_t* end = p + 20 + (uint32_t{p[18]} << 8 | p[19]);
    payload.insert(payload.end(), begin, end);
  }
  EXPECT_EQ(payload, unit);
  EXPECT_EQ(pts, 45000 + static_cast<int64_t>(mux.InitialDelay()));
}

}  // namespace
