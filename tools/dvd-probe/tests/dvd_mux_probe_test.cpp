// dvd-probe mux as a user runs it on ffmpeg-made DVD program streams: the output is read back
// pack by pack and with ffprobe and ffmpeg, against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "tools/dvd-probe/tests/probe_run.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

using quarn::Dictionary;
using dvd_fixtures::num;

using dvd_probe_test::probe;

int64_t stamp(const uint8_t* p) {
  return (int64_t{p[0]} >> 1 & 7) << 30 | int64_t{p[1]} << 22 | (int64_t{p[2]} >> 1) << 15 | int64_t{p[3]} << 7 |
         p[4] >> 1;
}

// One 2048-byte pack of the output as read here.
struct Pack {
  int64_t scr_27m = 0;  // base x 300 + extension
  uint32_t mux_rate = 0;
  char kind = '?';  // R RDI, V video, A MPEG audio, C AC-3, P padding
  int64_t pts = -1, dts = -1;
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  uint32_t frames = 0;  // AC-3: frame headers of the private header
};

std::vector<Pack> read_packs(const std::vector<uint8_t>& out) {
  std::vector<Pack> packs;
  for (size_t at = 0; at + 2048 <= out.size(); at += 2048) {
    const uint8_t* p = out.data() + at;
    Pack k;
    EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) << at;
    const int64_t base = (int64_t{p[4]} >> 3 & 7) << 30 | (int64_t{p[4]} & 3) << 28 | int64_t{p[5]} << 20 |
                         (int64_t{p[6]} >> 3) << 15 | (int64_t{p[6]} & 3) << 13 | int64_t{p[7]} << 5 | p[8] >> 3;
    const int64_t ext = (int64_t{p[8]} & 3) << 7 | p[9] >> 1;
    k.scr_27m = base * 300 + ext;
    k.mux_rate = uint32_t{p[10]} << 14 | uint32_t{p[11]} << 6 | p[12] >> 2;
    if (p[17] == 0xBB) {
      k.kind = 'R';
      packs.push_back(k);
      continue;
    }
    const uint8_t id = p[17];
    const uint32_t length = uint32_t{p[18]} << 8 | p[19];
    const uint8_t flags = p[21];
    const uint8_t* h = p + 23;
    if (flags & 0x80) k.pts = stamp(h);
    if ((flags & 0xC0) == 0xC0) k.dts = stamp(h + 5);
    const uint8_t* payload = p + 23 + p[22];
    const uint8_t* end = p + 20 + length;
    if (id >= 0xE0 && id <= 0xEF) k.kind = 'V';
    else if (id >= 0xC0 && id <= 0xDF) k.kind = 'A';
    else if (id == 0xBD) {
      k.kind = 'C';
      k.frames = payload[1];
      payload += 4;
    } else if (id == 0xBE) {
      k.kind = 'P';
    }
    k.payload = payload;
    k.payload_length = static_cast<uint32_t>(end - payload);
    packs.push_back(k);
  }
  return packs;
}

struct Frames {
  std::vector<int64_t> key_pts;    // video key frames, display order
  std::vector<int64_t> audio_pts;  // audio frames
  size_t video = 0;
  // Decode time (90 kHz) and size of each access unit, in stream order.
  std::vector<std::pair<int64_t, int64_t>> video_units, audio_units;
  std::string audio_codec;
};

Frames frames_of(const std::string& file) {
  Frames f;
  const quarn::Value streams = dvd_fixtures::ffprobe("-show_streams", file);
  int64_t video_index = -1;
  for (const Dictionary& s : dvd_fixtures::entries(streams, "streams")) {
    if (dvd_fixtures::text(s, "codec_type") == "video") {
      EXPECT_EQ(dvd_fixtures::text(s, "codec_name"), "mpeg2video");
      video_index = num(s, "index");
    } else if (dvd_fixtures::text(s, "codec_type") == "audio") {
      f.audio_codec = dvd_fixtures::text(s, "codec_name");
    }
  }
  const quarn::Value packets = dvd_fixtures::ffprobe("-show_packets", file);
  for (const Dictionary& p : dvd_fixtures::entries(packets, "packets")) {
    const bool video = num(p, "stream_index") == video_index;
    const int64_t pts = num(p, "pts", -1), dts = num(p, "dts", pts);
    if (video) {
      ++f.video;
      if (dvd_fixtures::text(p, "flags").find('K') != std::string::npos) f.key_pts.push_back(pts);
      f.video_units.push_back({dts, num(p, "size")});
    } else {
      f.audio_pts.push_back(pts);
      f.audio_units.push_back({dts, num(p, "size")});
    }
  }
  std::sort(f.key_pts.begin(), f.key_pts.end());
  return f;
}

std::vector<int64_t> steps(const std::vector<int64_t>& v) {
  std::vector<int64_t> out;
  for (size_t i = 1; i < v.size(); ++i) out.push_back(v[i] - v[i - 1]);
  return out;
}

// The P-STD buffer of one stream at every SCR: the payload of a pack enters at its SCR, an
// access unit leaves at its decode time. The largest fill seen.
int64_t peak_fill(const std::vector<Pack>& packs, char kind, const std::vector<std::pair<int64_t, int64_t>>& units) {
  int64_t entered = 0, left = 0, peak = 0;
  size_t next = 0;
  for (const Pack& k : packs) {
    const double scr = static_cast<double>(k.scr_27m) / 300;
    while (next < units.size() && units[next].first < std::ceil(scr)) left += units[next++].second;
    if (k.kind != kind) continue;
    entered += k.payload_length;
    peak = std::max(peak, entered - left);
  }
  return peak;
}

TEST(DvdMux, ProgramStreamsAsFfprobeReadsThem) {
  for (const bool ac3 : {false, true}) {
    SCOPED_TRACE(ac3 ? "AC-3" : "MP2");
    const std::string src = dvd_fixtures::vob_6m(ac3);
    ASSERT_FALSE(src.empty());
    const std::string out = quarn::testing::home() + "/out.vob";
    const std::vector<Dictionary> lines = probe("mux --in '" + src + "' --out '" + out + "' --chunk 1500");
    ASSERT_FALSE(lines.empty());
    const Dictionary& summary = lines.back();
    int64_t blocks = 0;
    for (const Dictionary& d : lines) {
      EXPECT_EQ(d.count("call"), 0u) << dvd_fixtures::text(d, "call") << " " << num(d, "result");
      if (d.count("block")) {
        ++blocks;
        EXPECT_EQ(num(d, "block") % 2048, 0);
      }
    }
    EXPECT_GT(blocks, 4);

    const std::vector<uint8_t> bytes = dvd_fixtures::read_bytes(out);
    ASSERT_EQ(bytes.size() % 2048, 0u);
    const std::vector<Pack> packs = read_packs(bytes);
    ASSERT_GT(packs.size(), 100u);
    EXPECT_EQ(num(summary, "packs"), static_cast<int64_t>(packs.size()));

    // The SCR grid, the mux rate, the opening packs.
    // Slots in which no stream could send are skipped: the next pack's SCR shows the gap.
    int64_t previous_slot = -1, gaps = 0;
    for (const Pack& k : packs) {
      EXPECT_EQ(k.mux_rate, 25200u);
      EXPECT_EQ(k.scr_27m % 43886, 0);
      EXPECT_GT(k.scr_27m / 43886, previous_slot);
      if (previous_slot >= 0) gaps += k.scr_27m / 43886 - previous_slot - 1;
      previous_slot = k.scr_27m / 43886;
    }
    EXPECT_GT(gaps, 0);
    EXPECT_EQ(num(summary, "skipped_slots"), gaps);
    EXPECT_EQ(packs[0].kind, 'R');
    ASSERT_EQ(packs[1].kind, 'V');
    EXPECT_EQ(std::vector<uint8_t>(packs[1].payload, packs[1].payload + 4), (std::vector<uint8_t>{0, 0, 1, 0xB3}));

    // VOBUs: each opens with an RDI pack, holds at most 1,023 packs and the next follows
    // within 3 s of SCR.
    std::vector<size_t> rdi;
    for (size_t i = 0; i < packs.size(); ++i)
      if (packs[i].kind == 'R') rdi.push_back(i);
    EXPECT_EQ(num(summary, "rdi"), static_cast<int64_t>(rdi.size()));
    EXPECT_GE(rdi.size(), 8u);  // one a group of 15 pictures
    for (size_t v = 0; v < rdi.size(); ++v) {
      const size_t end = v + 1 < rdi.size() ? rdi[v + 1] : packs.size();
      EXPECT_LE(end - rdi[v], 1023u);
      if (v + 1 < rdi.size()) EXPECT_LE(packs[rdi[v + 1]].scr_27m - packs[rdi[v]].scr_27m, 270000 * 300);
    }

    // Whole audio frames in every MP2 pack (576 bytes at 192 kbit/s and 48 kHz), and no video
    // picture more than a second ahead of its decoding.
    for (const Pack& k : packs) {
      if (k.kind == 'A') {
        EXPECT_EQ(k.payload_length % 576, 0u);
        EXPECT_EQ(k.payload[0], 0xFF);
      }
      if (k.kind == 'C') EXPECT_GE(k.frames, 1u);
      if (k.kind == 'V' && k.dts >= 0) EXPECT_LE(k.dts - k.scr_27m / 300, 90000);
    }

    // ffmpeg decodes it without an error; frame counts and time steps are the source's.
    int status = -1;
    quarn::testing::command_output("ffmpeg -v error -xerror -i '" + out + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    const Frames a = frames_of(src), b = frames_of(out);
    EXPECT_EQ(b.audio_codec, ac3 ? "ac3" : "mp2");
    EXPECT_EQ(b.video, a.video);
    EXPECT_EQ(b.audio_pts.size(), a.audio_pts.size());
    EXPECT_EQ(steps(b.key_pts), steps(a.key_pts));
    EXPECT_EQ(steps(b.audio_pts), steps(a.audio_pts));
    ASSERT_FALSE(a.key_pts.empty() || b.key_pts.empty() || a.audio_pts.empty() || b.audio_pts.empty());
    EXPECT_NEAR(b.audio_pts[0] - b.key_pts[0], a.audio_pts[0] - a.key_pts[0], 2);

    // The P-STD buffers never overflow.
    EXPECT_LE(peak_fill(packs, 'V', b.video_units), 237568);
    EXPECT_LE(peak_fill(packs, ac3 ? 'C' : 'A', b.audio_units), ac3 ? 59392 : 4096);
  }
}

TEST(DvdMux, LongGroupFailsTheThreeSecondRule) {
  // A group of 5 s before a second one: no RDI pack can follow within 3 s of SCR, and the pass
  // that multiplexes the first group fails.
  const std::string src = dvd_fixtures::vob_6m(false, 150, "6");
  ASSERT_FALSE(src.empty());
  const std::vector<Dictionary> lines =
      probe("mux --in '" + src + "' --out '" + quarn::testing::home() + "/long.vob'");
  bool failed = false;
  for (const Dictionary& d : lines)
    if (dvd_fixtures::text(d, "call") == "DMW_doMultiplex") failed = failed || num(d, "result") == -31000;
  EXPECT_TRUE(failed);
}

}  // namespace

namespace {

TEST(DvdMux, DetectAndTimeMapCommands) {
  const struct {
    std::string file;
    int64_t category, format, kind;
  } cases[] = {
      {dvd_fixtures::audio_es("-c:a mp2 -b:a 192k -ar 48000 -f mp2", ".mp2"), 2, 2, 3},
      {dvd_fixtures::audio_es("-c:a ac3 -b:a 192k -ar 48000 -f ac3", ".ac3"), 2, 4, 4},
      {dvd_fixtures::made("sox -n -r 48000 -c 2 -b 16 -t wav @OUT@ synth 0.1 sine 440", ".wav"), 2, 5, 5},
      {dvd_fixtures::made(std::string("ffmpeg -v error -y ") + dvd_fixtures::kVideo720 +
                              "-t 0.5 -c:v mpeg2video -f mpeg2video @OUT@",
                          ".m2v"),
       1, 2, 2},
      {dvd_fixtures::made("sh -c 'head -c 5000 /dev/zero > \"$1\"' sh @OUT@", ".bin"), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.file.empty());
    const std::vector<Dictionary> lines = probe("detect '" + c.file + "'");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(num(lines[0], "category"), c.category);
    EXPECT_EQ(num(lines[0], "format"), c.format);
    EXPECT_EQ(num(lines[0], "input_kind"), c.kind);
  }
  // Two 20-byte big-endian records: flags, output position, PTS.
  std::vector<uint8_t> map(40, 0);
  map[1] = 0x12, map[2] = 0x34, map[3] = 0x08, map[10] = 0x08, map[19] = 0x5A;
  map[31] = 0x10, map[39] = 0x01;
  const std::string path = dvd_fixtures::write_bytes("map.tmap", map);
  const std::vector<Dictionary> records = probe("timemap '" + path + "'");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(num(records[0], "distance"), 0x1234);
  EXPECT_EQ(num(records[0], "position"), 2048);
  EXPECT_EQ(num(records[0], "pts"), 0x5A);
  EXPECT_EQ(num(records[1], "position"), 16);
  EXPECT_EQ(num(records[1], "pts"), 1);
  EXPECT_EQ(dvd_fixtures::read_bytes(path), map);  // read only
}

}  // namespace

namespace {

TEST(DvdMux, FileInputsWithLinearPcmAndTimeMap) {
  const std::string video = dvd_fixtures::made(std::string("ffmpeg -v error -y ") + dvd_fixtures::kVideo720 +
                                                   "-t 2 -c:v mpeg2video -aspect 4:3 -g 15 -b:v 6M -minrate 6M "
                                                   "-maxrate 6M -bufsize 1835k -f mpeg2video @OUT@",
                                               ".m2v");
  ASSERT_FALSE(video.empty());
  for (const char* type : {"wav", "aiff"}) {
    SCOPED_TRACE(type);
    // 2 s and 100 samples: the last 100 samples are no whole 1/600 s frame.
    const std::string audio = dvd_fixtures::made(
        std::string("sox -n -r 48000 -c 2 -b 16 -t ") + type + " @OUT@ synth 96100s sine 440", type[0] == 'w' ? ".wav" : ".aiff");
    ASSERT_FALSE(audio.empty());
    const std::string out = quarn::testing::home() + "/files.vob", map = quarn::testing::home() + "/files.tmap";
    const std::vector<Dictionary> lines =
        probe("mux-files --video '" + video + "' --audio '" + audio + "' --out '" + out + "' --time-map '" + map + "'");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GT(num(lines[0], "packs"), 500);
    EXPECT_GT(num(lines[0], "time_map"), 3);

    const quarn::Value streams = dvd_fixtures::ffprobe("-show_streams -select_streams a", out);
    const auto a = dvd_fixtures::entries(streams, "streams");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(dvd_fixtures::text(a[0], "codec_name"), "pcm_dvd");
    int status = -1;
    quarn::testing::command_output("ffmpeg -v error -xerror -i '" + out + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string decoded = quarn::testing::home() + "/decoded.raw", reference = quarn::testing::home() + "/ref.raw";
    quarn::testing::command_output("ffmpeg -v error -y -i '" + out + "' -map 0:a -f s16be -c:a pcm_s16be '" + decoded + "'",
                                   &status);
    ASSERT_EQ(status, 0);
    quarn::testing::command_output("sox '" + audio + "' -t raw -e signed -b 16 -B '" + reference + "'", &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> want = dvd_fixtures::read_bytes(reference);
    want.resize(want.size() / 320 * 320);  // whole frames of 80 stereo samples
    EXPECT_EQ(dvd_fixtures::read_bytes(decoded), want);

    // Every record names a video pack at its output position that carries the record's PTS.
    const std::vector<uint8_t> bytes = dvd_fixtures::read_bytes(out);
    const std::vector<Pack> packs = read_packs(bytes);
    const std::vector<Dictionary> records = probe("timemap '" + map + "'");
    EXPECT_EQ(static_cast<int64_t>(records.size()), num(lines[0], "time_map"));
    for (const Dictionary& r : records) {
      const int64_t position = num(r, "position");
      ASSERT_EQ(position % 2048, 0);
      ASSERT_LT(position / 2048, static_cast<int64_t>(packs.size()));
      const Pack& k = packs[static_cast<size_t>(position / 2048)];
      EXPECT_EQ(k.kind, 'V');
      EXPECT_EQ(k.pts, num(r, "pts"));
    }
  }
  // A rate that is not framed would never be consumed: refused at once.
  const std::string slow = dvd_fixtures::made("sox -n -r 44100 -c 2 -b 16 -t wav @OUT@ synth 1 sine 440", ".wav");
  int status = 0;
  const std::vector<Dictionary> refused = probe(
      "mux-files --video '" + video + "' --audio '" + slow + "' --out '" + quarn::testing::home() + "/no.vob'", &status);
  EXPECT_NE(status, 0);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(dvd_fixtures::text(refused[0], "call"), "init");
  EXPECT_EQ(num(refused[0], "result"), -50);
}

}  // namespace
