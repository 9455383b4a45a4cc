// dvd-probe as a user runs it, on streams ffmpeg made, against what ffprobe and ffmpeg read of
// the same files: the header parsers, the audio utilities' frames, the pack writer's output and
// the judgement.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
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

// The integer ticks of a time stamp in a time base "1/den" (or "num/den"), at 90 kHz, rounded
// down: ffprobe's pts against the 90 kHz stamps of the stream.
int64_t ticks_90k(int64_t pts, const std::string& time_base) {
  // The text has to hold a slash: n is read before it and d after it. With pts 1152 in "1/48000",
  // n is 1 and d is 48000, so the result is 1152 × 90000 / 48000 = 2160.
  const size_t slash = time_base.find('/');
  const int64_t n = std::stoll(time_base.substr(0, slash)), d = std::stoll(time_base.substr(slash + 1));
  // The product is taken in 128 bits because pts × n × 90000 can exceed 64 bits for a large pts in
  // a fine time base. Multiplying before the one division loses less than a tick. The division
  // truncates toward zero, which is rounding down for stamps that are not negative.
  return static_cast<int64_t>(static_cast<__int128>(pts) * n * 90000 / d);
}

std::string item(const Dictionary& d) { return dvd_fixtures::text(d, "item"); }

// PES packets are matched by file position in both directions, so a packet that either side misses
// or invents shows up. The picture count is then checked twice: against the frames ffprobe
// decodes, and against the same video without its program stream.
TEST(DvdProbe, HeadersAsFfprobeReadsThem) {
  const std::string vob = dvd_fixtures::vob_mp2_ac3();
  ASSERT_FALSE(vob.empty());
  const std::vector<Dictionary> lines = probe("headers '" + vob + "'");
  std::map<int64_t, Dictionary> pes;  // by file position
  const Dictionary* sequence = nullptr;
  size_t pictures = 0;
  for (const Dictionary& d : lines) {
    if (item(d) == "pes") pes[num(d, "pos")] = d;
    // Only the first header is kept, as a stream may repeat it. The pointer goes into `lines`,
    // which stays unchanged until the test ends.
    if (item(d) == "sequence_header" && !sequence) sequence = &d;
    if (item(d) == "picture") ++pictures;
  }
  const quarn::Value packets = dvd_fixtures::ffprobe("-show_packets", vob);
  size_t compared = 0;
  std::set<int64_t> positions;
  for (const Dictionary& p : dvd_fixtures::entries(packets, "packets")) {
    const int64_t pos = num(p, "pos", -1);
    if (pos < 0) continue;  // a frame ffmpeg's parser split from a packet
    positions.insert(pos);
    // This has to stop the test before pes[pos] below: operator[] would insert an empty record for
    // an unknown position, and the later loops over `pes` would count it as a packet.
    ASSERT_TRUE(pes.count(pos)) << pos;
    const Dictionary& ours = pes[pos];
    EXPECT_EQ(num(ours, "pts"), num(p, "pts")) << pos;
    // A PES header carries a DTS only where it differs from the PTS, so a line without one is
    // compared by its PTS.
    EXPECT_EQ(ours.count("dts") ? num(ours, "dts") : num(ours, "pts"), num(p, "dts")) << pos;
    ++compared;
  }
  // Without a minimum, the loop would also pass if ffprobe gave no packets or none with a
  // position.
  EXPECT_GT(compared, 50u);
  // Every packet with a PTS is one that ffprobe gives.
  for (const auto& [pos, d] : pes)
    if (d.count("pts")) {
      EXPECT_TRUE(positions.count(pos)) << pos;
    }
  // Both audio streams: MP2 on 0xC0 and AC-3 on sub-stream 0x80.
  std::set<int64_t> streams, subs;
  for (const auto& [pos, d] : pes) {
    streams.insert(num(d, "stream_id"));
    // Only packets with a sub-stream number add to this set. AC-3 travels in private stream 1
    // (0xBD), so the stream number alone does not tell which audio it is.
    if (d.count("sub_stream_id")) subs.insert(num(d, "sub_stream_id"));
  }
  EXPECT_TRUE(streams.count(0xE0) && streams.count(0xC0) && streams.count(0xBD));
  EXPECT_TRUE(subs.count(0x80));

  // The sequence header against ffprobe's stream record.
  ASSERT_NE(sequence, nullptr);
  const quarn::Value streams_probe = dvd_fixtures::ffprobe("-select_streams v -show_streams", vob);
  const std::vector<Dictionary> video = dvd_fixtures::entries(streams_probe, "streams");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(num(*sequence, "horizontal_size"), num(video[0], "width"));
  EXPECT_EQ(num(*sequence, "vertical_size"), num(video[0], "height"));
  EXPECT_EQ(dvd_fixtures::text(video[0], "r_frame_rate"), "30000/1001");
  EXPECT_EQ(num(*sequence, "frame_rate_code"), 4);
  // One picture lasts 90000 × 1001 / 30000 = 3003 ticks at frame rate code 4, which stands for
  // 30000/1001 frames a second.
  EXPECT_EQ(num(*sequence, "picture_period"), 3003);
  EXPECT_EQ(dvd_fixtures::text(video[0], "display_aspect_ratio"), "4:3");
  // In MPEG-2, code 2 is a 4:3 display, not a ratio of the pixels.
  EXPECT_EQ(num(*sequence, "aspect_ratio_code"), 2);
  EXPECT_EQ(num(*sequence, "version"), 2);
  EXPECT_EQ(dvd_fixtures::text(video[0], "profile"), "Main");
  // The low four bits are the level and are shifted out. Main profile at main level is 0x48, which
  // leaves 4.
  EXPECT_EQ(num(*sequence, "profile_and_level_indication") >> 4, 4);  // main profile
  EXPECT_EQ(num(*sequence, "progressive_sequence"), dvd_fixtures::text(video[0], "field_order") == "progressive");
  const quarn::Value frames = dvd_fixtures::ffprobe("-select_streams v -count_frames -show_entries stream=nb_read_frames", vob);
  // The counts agree only while each frame is coded as one picture; a frame coded as two field
  // pictures would give two picture headers for one decoded frame.
  EXPECT_EQ(static_cast<int64_t>(pictures), num(dvd_fixtures::entries(frames, "streams").at(0), "nb_read_frames"));

  // The same video as an elementary stream: its units alone, the same pictures.
  const std::string es = quarn::testing::home() + "/video.m2v";
  // Starts as a failure, so the assertion below cannot pass on a status that was never set.
  int status = -1;
  quarn::testing::command_output("ffmpeg -v error -y -i '" + vob + "' -map 0:v -c copy -f mpeg2video '" + es + "'", &status);
  ASSERT_EQ(status, 0);
  size_t es_pictures = 0, es_sequences = 0, other = 0;
  for (const Dictionary& d : probe("headers '" + es + "'")) {
    es_pictures += item(d) == "picture";
    es_sequences += item(d) == "sequence_header";
    // Packs and PES packets belong to the program stream layer, so a bare video stream must give
    // neither.
    other += item(d) == "pes" || item(d) == "pack";
  }
  EXPECT_EQ(es_pictures, pictures);
  EXPECT_GE(es_sequences, 1u);
  EXPECT_EQ(other, 0u);
}

TEST(DvdProbe, AudioFramesAsFfprobeReadsThem) {
  struct Case {
    const char* codec;
    const char* ext;
    const char* format;
    // Bytes per second, the length of a frame in 90 kHz ticks, and the bytes of private data area.
    // At 48 kHz an MP2 frame of 1152 samples lasts 2160 ticks and an AC-3 frame of 1536 samples
    // 2880. At 44.1 kHz, 1152 samples last 2351.02 ticks, and the expected figure is the next
    // whole tick, 2352.
    int64_t byte_rate, time_per_frame, private_len;
  };
  const Case cases[] = {
      {"-c:a mp2 -b:a 192k -ar 48000 -f mp2", ".mp2", "mpa", 24000, 2160, 0},
      {"-c:a mp2 -b:a 192k -ar 44100 -f mp2", ".mp2", "mpa", 24000, 2352, 0},  // padded frames
      {"-c:a ac3 -b:a 192k -f ac3", ".ac3", "ac3", 24000, 2880, 4},
      {"-c:a ac3 -b:a 448k -ac 6 -f ac3", ".ac3", "ac3", 56000, 2880, 4},
  };
  for (const Case& c : cases) {
    const std::string file = dvd_fixtures::audio_es(c.codec, c.ext);
    ASSERT_FALSE(file.empty()) << c.codec;
    std::vector<Dictionary> lines = probe(std::string("audio '") + file + "' --format " + c.format);
    ASSERT_GT(lines.size(), 10u) << c.codec;
    // The last line sums up the file and the others are one per frame. It is copied, not
    // referenced, because pop_back destroys the original.
    const Dictionary summary = lines.back();
    lines.pop_back();
    EXPECT_EQ(num(summary, "byte_rate"), c.byte_rate) << c.codec;
    EXPECT_EQ(num(summary, "time_per_frame"), c.time_per_frame) << c.codec;
    EXPECT_EQ(num(summary, "pstd"), 4096) << c.codec;
    EXPECT_EQ(num(summary, "private_len"), c.private_len) << c.codec;
    EXPECT_EQ(num(summary, "align"), 1) << c.codec;

    const quarn::Value info = dvd_fixtures::ffprobe("-show_frames -show_streams", file);
    const std::string time_base = dvd_fixtures::text(dvd_fixtures::entries(info, "streams").at(0), "time_base");
    const std::vector<Dictionary> frames = dvd_fixtures::entries(info, "frames");
    // With the summary removed the two lists must be equally long, which also keeps lines[i] in
    // range below.
    ASSERT_EQ(lines.size(), frames.size()) << c.codec;
    std::set<int64_t> sizes;
    for (size_t i = 0; i < frames.size(); ++i) {
      // Frame numbers count from 1, unlike the pack slots of the next test, which count from 0.
      EXPECT_EQ(num(lines[i], "index"), static_cast<int64_t>(i + 1));
      EXPECT_EQ(num(lines[i], "start"), num(frames[i], "pkt_pos")) << c.codec << " " << i;
      EXPECT_EQ(num(lines[i], "size"), num(frames[i], "pkt_size")) << c.codec << " " << i;
      EXPECT_EQ(num(lines[i], "end"), num(lines[i], "start") + num(lines[i], "size"));
      // The tool's stamps start at 30000 where ffprobe's ticks start at 0: a frame at tick 2880
      // must read 32880. The expected value is converted from each frame's own pts, so the
      // rounding of time_per_frame must not add up. At 44.1 kHz the second frame is due at 2351,
      // not 2352.
      EXPECT_EQ(num(lines[i], "pts") - 30000, ticks_90k(num(frames[i], "pts"), time_base)) << c.codec << " " << i;
      sizes.insert(num(lines[i], "size"));
    }
    if (std::string(c.codec).find("44100") != std::string::npos) {
      // A frame takes 144 × 192000 / 44100 = 626.94 bytes on average, so the encoder mixes frames
      // of 626 bytes with padded ones of 627. Both sizes must occur, and no other.
      EXPECT_EQ(sizes, (std::set<int64_t>{626, 627}));
    }
  }
}

// The packs of a source's streams: whole 2048-byte packs that ffprobe reads as an MPEG program
// stream, whose elementary streams equal the source's byte for byte.
TEST(DvdProbe, PacksCarryTheSourceStreams) {
  struct Case {
    std::string source;
    const char* audio_codec;
    const char* audio_format;
  };
  for (const Case& c : {Case{dvd_fixtures::vob_mp2_ac3(), "mp2", "mp2"}, Case{dvd_fixtures::vob_ac3(), "ac3", "ac3"}}) {
    ASSERT_FALSE(c.source.empty());
    const std::string home = quarn::testing::home();
    // The codec in the name keeps the two rounds' packs apart; the extracted streams further down
    // reuse their names and are overwritten by -y.
    const std::string out = home + "/packs_" + c.audio_codec + ".vob";
    const std::vector<Dictionary> lines = probe("packs --in '" + c.source + "' --out '" + out + "'");
    ASSERT_GT(lines.size(), 10u);
    const std::vector<uint8_t> bytes = quarn::testing::read_bytes(out);
    ASSERT_EQ(bytes.size() % 2048, 0u);
    // The last line gives the total of packs, which must match the size of the file.
    ASSERT_EQ(bytes.size() / 2048, static_cast<size_t>(num(lines.back(), "packs")));
    for (size_t at = 0; at < bytes.size(); at += 2048)
      ASSERT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xBA) << at;
    // One pack per slot, the first an RDI pack, leftovers always under the room.
    EXPECT_EQ(dvd_fixtures::text(lines[0], "kind"), "rdi");
    // The bound leaves out that last line, which is a total and not a slot.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(num(lines[i], "slot"), static_cast<int64_t>(i));
      EXPECT_GE(num(lines[i], "leftover"), 0);
    }

    const quarn::Value info = dvd_fixtures::ffprobe("-show_streams -show_format", out);
    // Points into `info`, which has to outlive it.
    const Dictionary* format = info.dictionary() ? info.dictionary()->at("format").dictionary() : nullptr;
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(dvd_fixtures::text(*format, "format_name"), "mpeg");
    std::set<std::string> codecs;
    for (const Dictionary& s : dvd_fixtures::entries(info, "streams")) codecs.insert(dvd_fixtures::text(s, "codec_name"));
    EXPECT_TRUE(codecs.count("mpeg2video")) << c.audio_codec;
    EXPECT_TRUE(codecs.count(c.audio_codec)) << c.audio_codec;

    // Extracts one stream without re-encoding, which strips packs and PES headers. Source and
    // output pass through the same ffmpeg command, so a difference in the results comes from the
    // payload. A failure is noted with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const auto copy = [&](const std::string& from, const std::string& map, const char* fmt, const std::string& to) {
      int status = -1;
      quarn::testing::command_output("ffmpeg -v error -y -i '" + from + "' -map " + map + " -c copy -f " + fmt + " '" +
                                         to + "' 2>&1",
                                     &status);
      EXPECT_EQ(status, 0) << from;
      return quarn::testing::read_bytes(to);
    };
    const std::vector<uint8_t> v_src = copy(c.source, "0:v:0", "mpeg2video", home + "/src.m2v");
    const std::vector<uint8_t> v_out = copy(out, "0:v:0", "mpeg2video", home + "/out.m2v");
    // Two empty extractions would compare equal, so a minimum size comes first.
    EXPECT_GT(v_src.size(), 100000u);
    EXPECT_TRUE(v_src == v_out) << v_src.size() << " " << v_out.size();
    // Takes the first audio stream only; a second one in the source is not compared.
    const std::vector<uint8_t> a_src = copy(c.source, "0:a:0", c.audio_format, home + "/src.audio");
    const std::vector<uint8_t> a_out = copy(out, "0:a:0", c.audio_format, home + "/out.audio");
    EXPECT_GT(a_src.size(), 10000u);
    EXPECT_TRUE(a_src == a_out) << a_src.size() << " " << a_out.size();
  }
}

TEST(DvdProbe, JudgeNtscDvd) {
  const std::string mpg = dvd_fixtures::ntsc_dvd(15, false);
  ASSERT_FALSE(mpg.empty());
  const std::vector<Dictionary> lines = probe("judge '" + mpg + "'");
  ASSERT_EQ(lines.size(), 1u);
  const Dictionary& j = lines[0];
  // The judgement is a dictionary nested in the single output line, and its flags are read as
  // integers, non-zero meaning yes.
  const Dictionary& judgement = *j.at("judgement").dictionary();
  EXPECT_TRUE(judgement.at("dvd_video_ntsc").to_integer());
  EXPECT_FALSE(judgement.at("dvd_video_pal").to_integer());
  EXPECT_TRUE(judgement.at("dvd_vr_ntsc").to_integer());
  EXPECT_TRUE(judgement.at("dvd_video_audio").to_integer());
  EXPECT_FALSE(judgement.at("vcd_video_ntsc").to_integer());
  const Dictionary& video = *j.at("video").dictionary();
  // The same 15 that was given to the fixture above.
  EXPECT_EQ(num(video, "max_gop"), 15);
  EXPECT_EQ(num(j, "system"), 2);

  const quarn::Value info = dvd_fixtures::ffprobe("-show_streams -show_format", mpg);
  for (const Dictionary& s : dvd_fixtures::entries(info, "streams"))
    if (dvd_fixtures::text(s, "codec_name") == "mpeg2video") {
      EXPECT_EQ(num(video, "horizontal_size"), num(s, "width"));
      EXPECT_EQ(num(video, "vertical_size"), num(s, "height"));
    }
  const double duration = std::stod(dvd_fixtures::text(*info.dictionary()->at("format").dictionary(), "duration"));
  // The tool's duration is in 90 kHz ticks and ffprobe's in seconds; the tolerance of 0.1 s is
  // 9000 ticks.
  EXPECT_NEAR(num(j, "duration") / 90000.0, duration, 0.1);
  // A bit-rate limit below the stream's, and a wrong command line.
  const std::vector<Dictionary> limited = probe("judge '" + mpg + "' --bitrate-limit 1000000");
  ASSERT_EQ(limited.size(), 1u);
  // The same file was accepted above without the option, so the limit alone turns the answer.
  EXPECT_FALSE(limited[0].at("judgement").dictionary()->at("dvd_video_ntsc").to_integer());
  int status = 0;
  // Passing &status keeps probe from reporting the expected non-zero exit as a test failure. The
  // variable starts at 0, so 2 can only come from the run.
  probe("judge '" + mpg + "' --bitrate-limit x", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
