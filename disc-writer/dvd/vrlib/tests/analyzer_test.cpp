// The VRO stream analyser on packs the test lays out (VOBU sizes, repeated fields, the odd
// field of a VOBU start time, an open GOP, the audio attribute tables, refused packs) and on
// program streams that dvd-probe packs wrote from ffmpeg sources (MP2, AC-3 5.1 with LFE at
// 448 kbit/s, a 16:9 picture, an open GOP), fed whole and in 2,048- and 32,768-byte buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "disc-writer/dvd/vrlib/tests/vro_packs.h"
#include "disc-writer/dvd/vrlib/vro_analyzer.h"
#include "tools/testing/testing.h"

namespace {

using namespace vro_packs;

struct Result {
  std::vector<std::array<uint32_t, 4>> entries;  // number, 1STREF_SZ, VOBU_PB_TM, VOBU_SZ
  stVOB_STI sti{};
  _PTM_ start, end;
  int32_t status = 0;
};

// Analyses the stream in buffers of `buffer` bytes (0: whole), changing it in place.
Result analyse(Bytes& stream, size_t buffer = 0, stVOB_STI sti = {}) {
  Result r;
  r.sti = sti;
  VOBU_ENT_mg list;
  CVROAnalyzer a;
  a.AnalyzeParams(&list, &r.sti);
  if (buffer == 0) buffer = stream.size();
  for (size_t at = 0; at < stream.size() && r.status == 0; at += buffer)
    r.status = a.AnalyzeVOB(stream.data() + at, static_cast<uint32_t>(std::min(buffer, stream.size() - at)));
  a.SetLastEntry();
  for (const VOBU_ENT_mg::Node* n = list.First(); n; n = n->next)
    r.entries.push_back({n->number, n->first_ref_size, n->playback_time, n->size});
  r.start = a.StartTime();
  r.end = a.EndTime();
  return r;
}

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

TEST(VroAnalyzer, VobuSizesCountTheirPacks) {
  Bytes s;
  rdi(s);
  pes_pack(s, 0xE0, gop() + picture(0, 1), 90000);
  for (int i = 0; i < 98; ++i) pes_pack(s, 0xE0, {});
  rdi(s);
  pes_pack(s, 0xE0, gop() + picture(0, 1), 93003);
  pes_pack(s, 0xE0, {});
  const Result r = analyse(s);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0][3], 100u);  // the RDI pack and 99 video packs
  EXPECT_EQ(r.entries[1][3], 3u);    // the last VOBU counts its last pack
  EXPECT_EQ(r.status, 0);
}

TEST(VroAnalyzer, RepeatedFieldsWithTheProgressiveFlagForgottenAtTheRdiPack) {
  // 15 frames, 3 of them progressive frames with repeat_first_field; the sequence extension
  // says progressive_sequence, but the early analysis before the first RDI pack is forgotten.
  Bytes es = sequence_header(720, 480, 2) + sequence_extension(true) + gop();
  for (uint16_t i = 0; i < 15; ++i) {
    es = es + picture(i, i == 0 ? 1 : 2);
    if (i % 5 == 1) es = es + coding_extension(true, true, true);
  }
  Bytes s;
  rdi(s);
  pes_pack(s, 0xE0, es, 90000);
  const Result r = analyse(s);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0][2], 33u);
  // 16.5 frames from the start.
  EXPECT_EQ(r.end, (_PTM_{90000 + 16 * 3003 + 1501, 150}));
}

TEST(VroAnalyzer, OddFieldInTheNextVobuStartTime) {
  const uint32_t s0 = 900000;
  Bytes es = gop() + picture(0, 1);
  for (uint16_t i = 1; i < 45; ++i) {
    es = es + picture(i, 2);
    if (i == 7) es = es + coding_extension(false, true, true);
  }
  for (size_t buffer : {size_t{0}, size_t{2048}}) {
    Bytes s;
    rdi(s);
    pes_pack(s, 0xE0, sequence_header(720, 480, 2) + sequence_extension(false) + es, s0);
    rdi(s);
    pes_pack(s, 0xE0, gop() + picture(0, 1), s0 + 45 * 3003 + 1501);
    const Result r = analyse(s, buffer);
    const uint8_t* second = &s[2 * 2048 + 38];
    EXPECT_EQ(second[6], 0x50);
    EXPECT_EQ(be32(second + 9), s0 + 45 * 3003 + 1501) << buffer;
    EXPECT_EQ(second[13], 0);
    EXPECT_EQ(second[14], 150);
    EXPECT_EQ(std::vector<uint8_t>(second + 18, second + 23), std::vector<uint8_t>(5, 0xFF));
    EXPECT_EQ(r.start, (_PTM_{s0, 0}));
    // The first RDI pack takes the I picture's time only while its buffer is analysed.
    const uint8_t* first = &s[38];
    EXPECT_EQ(be32(first + 9), buffer == 0 ? s0 : 0xFFFFFFFFu) << buffer;
    EXPECT_EQ(r.entries[0][2], 91u);
  }
}

TEST(VroAnalyzer, OpenGopLeadingPicturesMoveTheStartTime) {
  const uint32_t t = 450450;
  Bytes s;
  rdi(s);
  pes_pack(s, 0xE0, sequence_header(720, 480, 2) + sequence_extension(false) + gop() + picture(2, 1) +
                        picture(0, 3) + picture(1, 3) + picture(5, 2), t);
  rdi(s);
  const Result r = analyse(s);
  EXPECT_EQ(r.start, (_PTM_{t - 2 * 3003, 0}));
  EXPECT_EQ(be32(&s[38 + 9]), t - 2 * 3003);
}

TEST(VroAnalyzer, SequenceAndAudioAttributes) {
  // A 16:9 sequence header: the attributes say 16:9 and the data says 4:3.
  Bytes s;
  rdi(s);
  pes_pack(s, 0xE0, sequence_header(720, 480, 3) + sequence_extension(false) + gop() + picture(0, 1), 90000);
  const uint8_t mp2[] = {0xFF, 0xFD, 0xA4, 0x04};  // MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo
  pes_pack(s, 0xC0, Bytes(mp2, mp2 + 4), 90000);
  // AC-3 3/2 with LFE at 448 kbit/s: frmsizecod 30, acmod 7, cmixlev, surmixlev, lfeon.
  const uint8_t ac3[] = {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 30, 0x40, 0xE1};
  pes_pack(s, 0xBD, Bytes(ac3, ac3 + 11), 90000);
  const Result r = analyse(s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.sti.video_compression_mode, 1);
  EXPECT_EQ(r.sti.tv_system, 0);
  EXPECT_EQ(r.sti.aspect_ratio, 1);
  EXPECT_EQ(r.sti.video_resolution, 0);
  EXPECT_EQ(r.sti.video_application_flag, 1);
  EXPECT_EQ(s[2048 + 14 + 9 + 5 + 7] >> 4, 2);
  EXPECT_EQ(r.sti.AST_Ns, 1);
  // The AC-3 sub-stream 0x80 is audio stream 0 too: the last analysed wins.
  EXPECT_EQ(r.sti.audio[0].coding_mode, 0);
  EXPECT_EQ(r.sti.audio[0].channels, 5);
  EXPECT_EQ(r.sti.audio[0].bitrate, 12);
  EXPECT_EQ(r.sti.audio[0].quantization_drc, 3);
  EXPECT_EQ(r.sti.audio[0].application_flag, 1);  // the channel code changed from MP2's

  const struct {
    const char* what;
    Bytes payload;
    uint8_t id;
    uint8_t coding, channels, bitrate;
    bool exact = false;
  } cases[] = {
      {"MP2 stereo 192 kbit/s", Bytes(mp2, mp2 + 4), 0xC0, 2, 1, 7},
      {"MPEG-2 audio on 0xD0, single channel", {0xFF, 0xFD, 0xA4, 0xC4}, 0xD0, 3, 0, 7},
      {"dual channel, forbidden bit-rate index", {0xFF, 0xFD, 0xF4, 0x84}, 0xC0, 2, 9, 0},
      {"AC-3 2/0 at 192 kbit/s", {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 20, 0x40, 0x40}, 0xBD, 0, 1, 7},
      {"AC-3 frame size code 38 leaves the rate", {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 38, 0x40, 0x40}, 0xBD, 0, 1, 0},
      {"AC-3 payload of 10 bytes is not read", {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 20, 0x40}, 0xBD, 0, 0, 0, true},
      {"AC-3 payload of 11 bytes is", {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0, 20, 0x40, 0x40}, 0xBD, 0, 1, 7, true},
      {"linear PCM stereo", {0xA0, 1, 0, 4, 0x00, 0x01, 0x80}, 0xBD, 4, 1, 14},
      {"linear PCM mono", {0xA0, 1, 0, 4, 0x00, 0x00, 0x80}, 0xBD, 4, 0, 13},
  };
  for (const auto& c : cases) {
    Bytes a;
    pes_pack(a, c.id, c.payload, 90000, c.exact);
    const Result x = analyse(a);
    EXPECT_EQ(x.sti.AST_Ns, 1) << c.what;
    EXPECT_EQ(x.sti.audio[0].coding_mode, c.coding) << c.what;
    EXPECT_EQ(x.sti.audio[0].channels, c.channels) << c.what;
    EXPECT_EQ(x.sti.audio[0].bitrate, c.bitrate) << c.what;
  }
  Bytes second;
  pes_pack(second, 0xC1, Bytes(mp2, mp2 + 4), 90000);
  const Result x = analyse(second);
  EXPECT_EQ(x.sti.AST_Ns, 2);
  EXPECT_EQ(x.sti.audio[1].coding_mode, 3);
}

TEST(VroAnalyzer, RefusedPacks) {
  CVROAnalyzer unbound;
  Bytes s;
  rdi(s);
  EXPECT_EQ(unbound.AnalyzeVOB(s.data(), 2048), -1);
  const struct {
    const char* what;
    size_t at;
    uint8_t value;
    int32_t result;
  } cases[] = {{"no pack start code", 3, 0xBB, 15000},
               {"padding stream", 14 + 3, 0xBE, 15000},
               {"no start code after the pack header", 14 + 2, 0x02, 15000},
               {"a short buffer analyses nothing", 0, 0, 0}};
  for (const auto& c : cases) {
    Bytes t;
    rdi(t);
    pes_pack(t, 0xE0, picture(0, 1), 9000);
    if (c.result) t[2048 + c.at] = c.value;
    VOBU_ENT_mg list;
    stVOB_STI sti{};
    CVROAnalyzer a;
    a.AnalyzeParams(&list, &sti);
    EXPECT_EQ(a.AnalyzeVOB(t.data(), c.result ? 4096 : 2047), c.result) << c.what;
  }
  EXPECT_EQ(CVROAnalyzer::GetVideoPTS(s.data(), 13), -1);
  Bytes v;
  pes_pack(v, 0xE0, {}, 0x1FFFFFFFF);
  EXPECT_EQ(CVROAnalyzer::GetVideoPTS(&v[14], 2034), 0x1FFFFFFFF);
  v[14 + 11] &= 0xFE;
  EXPECT_EQ(CVROAnalyzer::GetVideoPTS(&v[14], 2034), -2);
  v[14 + 7] = 0;
  EXPECT_EQ(CVROAnalyzer::GetVideoPTS(&v[14], 2034), -10);
}

// ---- program streams written by dvd-probe packs ----

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// dvd-probe packs of an ffmpeg source, written into a folder of the test.
Bytes packed(const std::string& source, const std::string& dir) {
  const std::string out = dir + "/packed.vro";
  int status = -1;
  quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/dvd-probe' packs --in '" + source + "' --out '" +
                                     out + "' > /dev/null",
                                 &status);
  EXPECT_EQ(status, 0) << source;
  return read_file(out);
}

std::string source(const char* args) {
  return dvd_fixtures::made(std::string("ffmpeg -v error -y ") + dvd_fixtures::kVideo720 + dvd_fixtures::kSine48 +
                                "-t 2 -c:v mpeg2video -g 15 -b:v 4M " + args + " -f vob @OUT@",
                            ".vob");
}

size_t rdi_packs(const Bytes& s) {
  size_t n = 0;
  for (size_t at = 0; at + 2048 <= s.size(); at += 2048) n += s[at + 17] == 0xBB;
  return n;
}

TEST(VroAnalyzerStreams, SameResultInEveryBufferSize) {
  quarn::testing::TempDir dir;
  const struct {
    const char* what;
    std::string source;
    uint8_t coding, channels, bitrate, aspect;
  } cases[] = {
      {"MP2", source("-aspect 4:3 -c:a mp2 -b:a 192k -ac 2"), 2, 1, 7, 0},
      {"AC-3 5.1 at 448 kbit/s", dvd_fixtures::vob_ac3(), 0, 5, 12, 0},
      {"16:9", source("-aspect 16:9 -c:a mp2 -b:a 192k -ac 2"), 2, 1, 7, 1},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.source.empty()) << c.what;
    const Bytes stream = packed(c.source, dir.path());
    ASSERT_GT(stream.size(), 0u) << c.what;
    Bytes whole = stream, small = stream, large = stream;
    const Result a = analyse(whole), b = analyse(small, 2048), d = analyse(large, 32768);
    EXPECT_EQ(a.status, 0) << c.what;
    EXPECT_EQ(a.entries.size(), rdi_packs(stream)) << c.what;
    uint32_t sectors = 0;
    for (const auto& e : a.entries) sectors += e[3];
    EXPECT_EQ(sectors, stream.size() / 2048) << c.what;
    EXPECT_EQ(a.entries, b.entries) << c.what;
    EXPECT_EQ(a.entries, d.entries) << c.what;
    EXPECT_EQ(a.start, b.start) << c.what;
    EXPECT_EQ(a.start, d.start) << c.what;
    EXPECT_EQ(a.end, b.end) << c.what;
    EXPECT_EQ(a.end, d.end) << c.what;
    EXPECT_EQ(a.sti.audio[0].coding_mode, c.coding) << c.what;
    EXPECT_EQ(a.sti.audio[0].channels, c.channels) << c.what;
    EXPECT_EQ(a.sti.audio[0].bitrate, c.bitrate) << c.what;
    EXPECT_EQ(a.sti.aspect_ratio, c.aspect) << c.what;
    EXPECT_EQ(a.sti.video_compression_mode, 1) << c.what;
    // Every sequence header of the analysed data says 4:3.
    for (size_t at = 0; at + 2048 <= whole.size(); at += 2048)
      for (size_t i = at + 14; i + 8 < at + 2048; ++i)
        if (whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1 && whole[i + 3] == 0xB3) {
          EXPECT_NE(whole[i + 7] >> 4, 3) << c.what;
        }
  }
}

TEST(VroAnalyzerStreams, OpenGopWithTwoLeadingPictures) {
  // ffmpeg's groups after the first are open: cutting the stream at its second RDI pack makes
  // a VOB whose first VOBU shows two B pictures before its I picture.
  quarn::testing::TempDir dir;
  const std::string src = source("-aspect 4:3 -bf 2 -c:a mp2 -b:a 192k -ac 2");
  ASSERT_FALSE(src.empty());
  const Bytes stream = packed(src, dir.path());
  // The cut: an RDI pack after the first whose group's first video pack carries the I
  // picture's PTS.
  size_t cut = 0;
  int64_t t = -1;
  for (size_t at = 2048; at + 4096 <= stream.size() && !cut; at += 2048)
    if (stream[at + 17] == 0xBB && stream[at + 2048 + 17] == 0xE0 && (stream[at + 2048 + 21] & 0x80)) {
      cut = at;
      t = CVROAnalyzer::GetVideoPTS(&stream[at + 2048 + 14], 2034);
    }
  ASSERT_GT(cut, 0u);
  ASSERT_GT(t, 0);
  Bytes vob(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
  const Result r = analyse(vob);
  EXPECT_EQ(r.start.base, static_cast<uint32_t>(t - 2 * 3003));
  EXPECT_EQ(be32(&vob[38 + 9]), static_cast<uint32_t>(t - 2 * 3003));
}

}  // namespace
