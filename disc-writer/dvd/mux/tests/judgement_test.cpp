// The MPEG file analysis and judgement on ffmpeg-made files, against ffprobe's view of them,
// and on files whose time stamps give no duration or wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/mpeg_analysis.h"
#include "disc-writer/dvd/mux/mpeg_judgement.h"
#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "tools/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// With a status pointer the constructor's result goes to the caller; without one, a result other
// than 0 fails the test there. The object is returned in both cases, and r starts at -1 so that a
// constructor that never sets it counts as a failure.
std::unique_ptr<CMpegJudgement> judge(const std::string& path, int32_t* status = nullptr) {
  int32_t r = -1;
  auto j = std::make_unique<CMpegJudgement>(CFSSpec(path), &r);
  if (status) *status = r;
  else EXPECT_EQ(r, 0) << path;
  return j;
}

// Every PES time stamp of a program stream, walked pack by pack, handed to fn (PTS or DTS, its
// five bytes) in file order.
void each_time_stamp(Bytes& ps, const std::function<void(uint8_t* five, bool dts)>& fn) {
  size_t i = 0;
  while (i + 6 <= ps.size()) {
    if (ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1) {
      ++i;
      continue;
    }
    const uint8_t id = ps[i + 3];
    if (id == 0xBA) {
      // An MPEG-2 pack header is 14 bytes plus the stuffing count in the low three bits of byte
      // 13: 0xF8 means none, 0xFA two more.
      i += 14 + (ps[i + 13] & 7);
      continue;
    }
    // Ids below 0xBB, such as slices or the program end code, have no length field to jump by, so
    // the search goes on a byte at a time.
    if (id < 0xBB) {
      ++i;
      continue;
    }
    // The field counts the bytes after itself, hence the 6: 0x07EC gives 2028 + 6 = 2034. Jumping
    // the whole packet keeps start codes inside the payload from being taken for packets.
    const size_t length = 6 + (size_t{ps[i + 4]} << 8 | ps[i + 5]);
    // System headers, padding and private stream 2 have no PES header, so their bytes must not be
    // read as flags. The top bits 10 mark an MPEG-2 PES header.
    if (id != 0xBB && id != 0xBE && id != 0xBF && (ps[i + 6] >> 6) == 2) {
      const uint8_t flags = ps[i + 7] >> 6;
      // The PTS follows six bytes of start code and length, two flag bytes and the header length,
      // so it sits at byte 9; a DTS comes five bytes later.
      if (flags & 2) fn(&ps[i + 9], false);
      if (flags == 3) fn(&ps[i + 14], true);
    }
    i += length;
  }
}

int64_t read_stamp(const uint8_t* b) {
  // The 33 bits lie in groups of 3, 8, 7, 8 and 7 with marker bits between them. 31 00 05 BF 21
  // gives 2 << 15 | 0xBF << 7 | 0x10, which is 90000.
  return int64_t{(b[0] >> 1) & 7} << 30 | int64_t{b[1]} << 22 | int64_t{b[2] >> 1} << 15 | int64_t{b[3]} << 7 |
         (b[4] >> 1);
}

void write_stamp(uint8_t* b, int64_t v) {
  // Keeping 33 bits makes the value wrap as the stream's clock does: 2^33 is written as 0. The
  // upper four bits of byte 0, which tell PTS from DTS, are kept, and the marker bits are set
  // again.
  v &= 0x1FFFFFFFFll;
  b[0] = static_cast<uint8_t>((b[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
  b[1] = static_cast<uint8_t>(v >> 22);
  b[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  b[3] = static_cast<uint8_t>(v >> 7);
  b[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

std::string save(const std::string& name, const Bytes& bytes) {
  const std::string path = quarn::testing::home() + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // caller opens the returned path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(MpegJudgement, NtscDvdStreams) {
  const std::string crc = dvd_fixtures::ntsc_dvd(15, true);
  const std::string plain = dvd_fixtures::ntsc_dvd(15, false);
  const std::string long_groups = dvd_fixtures::ntsc_dvd(19, false);
  ASSERT_FALSE(crc.empty() || plain.empty() || long_groups.empty());

  auto j = judge(crc);
  EXPECT_TRUE(j->SuitVideoForDVDVideo(ETM_TVSYS_NTSC));
  EXPECT_FALSE(j->SuitVideoForDVDVideo(ETM_TVSYS_PAL));
  EXPECT_TRUE(j->SuitVideoForDVDVR(ETM_TVSYS_NTSC));
  EXPECT_FALSE(j->SuitVideoForDVDVR(ETM_TVSYS_PAL));
  EXPECT_FALSE(j->SuitVideoForVideoCD(ETM_TVSYS_NTSC));
  EXPECT_FALSE(j->SuitAudioForVideoCD());  // 48 kHz
  EXPECT_FALSE(j->SuitAudioForDVDVideo());  // MP2 with CRC
  // The permit acts on the next question to the same object; the file is not opened again. The
  // stream without CRC passes without it.
  j->SetMpegAudioDontCRCCheckPermit(true);
  EXPECT_TRUE(j->SuitAudioForDVDVideo());
  EXPECT_TRUE(judge(plain)->SuitAudioForDVDVideo());
  // A bit-rate limit below the stream's fails its video.
  j->SetVideoBitrateLimit(1000000);
  EXPECT_FALSE(j->SuitVideoForDVDVideo(ETM_TVSYS_NTSC));

  // Groups of 19 pictures: too long for DVD-Video, fine for DVD-VR.
  auto g19 = judge(long_groups);
  EXPECT_EQ(std::ceil(g19->Analysis()->MaxGop()), 19);
  EXPECT_FALSE(g19->SuitVideoForDVDVideo(ETM_TVSYS_NTSC));
  EXPECT_TRUE(g19->SuitVideoForDVDVR(ETM_TVSYS_NTSC));

  // What the analysis found, against ffprobe.
  const CSystemStreamAnalyze& a = *j->Analysis();
  const quarn::Value probe = dvd_fixtures::ffprobe("-show_streams -show_format", crc);
  // If ffprobe reports no format entry, -1 stays and the comparison below fails, as the stream
  // runs for about two seconds.
  double duration = -1;
  for (const quarn::Dictionary& s : dvd_fixtures::entries(probe, "streams")) {
    const std::string codec = dvd_fixtures::text(s, "codec_name");
    if (codec == "mpeg2video") {
      EXPECT_EQ(a.Video().horizontal_size, dvd_fixtures::num(s, "width"));
      EXPECT_EQ(a.Video().vertical_size, dvd_fixtures::num(s, "height"));
      EXPECT_EQ(dvd_fixtures::text(s, "r_frame_rate"), "30000/1001");
    } else if (codec == "mp2") {
      // The count is asserted first because the lines below read track 0.
      ASSERT_EQ(a.AudioCount(), 1u);
      EXPECT_EQ(a.Audio(0).params.fs, dvd_fixtures::num(s, "sample_rate"));
      // The analysis keeps kbit/s and ffprobe gives bit/s: 192 against 192000.
      EXPECT_EQ(a.Audio(0).params.bit_rate * 1000, dvd_fixtures::num(s, "bit_rate"));
      // Here the id carries the start code's 0x100; the property record further down holds the
      // byte 0xC0 alone.
      EXPECT_EQ(a.Audio(0).params.stream_id, 0x1C0u);
    }
  }
  if (const quarn::Dictionary* f = probe.dictionary() ? probe.dictionary()->at("format").dictionary() : nullptr)
    duration = std::stod(dvd_fixtures::text(*f, "duration"));
  EXPECT_NEAR(a.Duration() / 90000.0, duration, 0.1);
  EXPECT_EQ(a.SystemKind(), ETM_SYSSTRM_MPEG2);
  // In bit/s. The pack header counts units of 50 bytes a second, so 25,200 x 50 x 8 = 10,080,000.
  EXPECT_EQ(a.MuxRate(), 10080000u);
  EXPECT_EQ(a.Video().mpeg, 2u);
  EXPECT_EQ(a.Video().aspect_type, 2u);
  EXPECT_EQ(a.Video().frame_rate_code, 4u);
  // 90 kHz ticks for a picture at 30000/1001 Hz: 90000 x 1001 / 30000 = 3003.
  EXPECT_EQ(a.Video().picture_period, 3003u);
  EXPECT_GT(a.StartTime(), 0);
  // The argument is the number of units in a second, and the division drops the remainder: 180,180
  // ticks would give 2002 ms.
  EXPECT_EQ(j->GetTotalPlayLong(1000), a.Duration() * 1000 / 90000);
  EXPECT_EQ(j->GetVideoFrameNum(nullptr, nullptr), 60);
  EXPECT_EQ(std::ceil(a.MaxGop()), 15);  // counted again, the rest of the analysis unchanged

  MPEG_STREAM_PROPERTY p;
  ASSERT_EQ(j->GetMPEGStreamProperty(&p), 0);
  EXPECT_EQ(p.system_kind, 2u);
  EXPECT_EQ(p.horizontal_size, 720u);
  EXPECT_EQ(p.tv_system, 0);
  EXPECT_EQ(p.audio_count, 1u);
  EXPECT_EQ(p.audio[0].coding, 2);
  EXPECT_EQ(p.audio[0].frequency_code, 0);
  EXPECT_EQ(p.audio[0].stream_id, 0xC0);
  MPEG_STREAM_PROPERTY2 p2;
  ASSERT_EQ(j->GetMPEGStreamProperty2(&p2), 0);
  EXPECT_EQ(p2.system_kind2, 2u);
  EXPECT_EQ(p2.audio[0].bit_rate, 192u);
}

TEST(MpegJudgement, CInterface) {
  const std::string path = dvd_fixtures::ntsc_dvd(15, false);
  ASSERT_FALSE(path.empty());
  CMpegJudgement* j = nullptr;
  // The caller owns the object from here until DeleteCMpegJudgement.
  ASSERT_EQ(CreateCMpegJudgement(path.c_str(), &j), 0);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(MpegJudgementQueryMaxGopSize(j), 15u);
  // ffmpeg codes this progressive source as progressive frames of a progressive sequence.
  const quarn::Value probe = dvd_fixtures::ffprobe("-select_streams v -show_streams", path);
  ASSERT_EQ(dvd_fixtures::entries(probe, "streams").size(), 1u);
  ASSERT_EQ(dvd_fixtures::text(dvd_fixtures::entries(probe, "streams")[0], "field_order"), "progressive");
  // The answer 1 goes with progressive material here, so it must not be read as "interlaced" on
  // the strength of the function's name.
  EXPECT_EQ(MpegJudgementVideoInterlacd(j), 1);
  EXPECT_EQ(MpegJudgementProgressiveSequence(j), 1u);
  EXPECT_EQ(MpegJudgementVideoFieldOrder(j), 1);  // top_field_first is 0
  uint32_t n = 0, d = 0;
  EXPECT_EQ(MpegJudgementFrameAspectRatio(j, &n, &d), 0);
  // Cross-multiplied, so that a ratio not in lowest terms, such as 720 to 540, passes as 4:3 too.
  EXPECT_EQ(n * 3, d * 4);
  EXPECT_EQ(MpegJudgementFrameAspectRatio(j, nullptr, &d), kMuxNullArgument);
  MPEG_SEQ_DISP_EXT ext;
  EXPECT_GE(MpegJudgementQuerySeqDispExt(j, &ext), 0);
  EXPECT_EQ(SetPermitDualChannelAudio(j, 1), 0);
  DeleteCMpegJudgement(j);
  EXPECT_EQ(CreateCMpegJudgement(path.c_str(), nullptr), kMuxNullArgument);
  EXPECT_EQ(SetPermitDualChannelAudio(nullptr, 1), kMuxNullArgument);
  // Functions that return a value and no status have null answers of their own: 0 for the group
  // size, -1 for the field order.
  EXPECT_EQ(MpegJudgementQueryMaxGopSize(nullptr), 0u);
  EXPECT_EQ(MpegJudgementVideoFieldOrder(nullptr), -1);
}

TEST(MpegJudgement, ElementaryAudioAndOtherContainers) {
  const std::string mp2 = dvd_fixtures::audio_es("-c:a mp2 -b:a 192k -f mp2", ".mp2");
  ASSERT_FALSE(mp2.empty());
  auto a = judge(mp2);
  EXPECT_EQ(a->Analysis()->SystemKind(), ETM_SYSSTRM_ELEMENTARY);
  ASSERT_EQ(a->GetAudioNum(), 1u);
  stAudioParams p;
  ASSERT_EQ(a->GetAudioInfo(&p, 0), 0);
  EXPECT_EQ(p.fs, 48000u);
  EXPECT_EQ(p.bit_rate, 192u);
  EXPECT_EQ(p.layer, 2u);
  EXPECT_TRUE(a->SuitAudioForDVDVideo());
  EXPECT_EQ(a->GetTotalPlayLong(1000), 0);  // no system layer, no time stamps

  const std::string avi = dvd_fixtures::made(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg4 -f avi @OUT@", ".avi");
  // With faststart the movie box comes before the media data, right behind the file type box.
  // Without it, cutting the first box would not leave the movie box in front.
  const std::string mov = dvd_fixtures::made(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg4 -movflags +faststart -f mov @OUT@",
      ".mov");
  ASSERT_FALSE(avi.empty() || mov.empty());
  // A QuickTime movie of the older form opens with its movie box.
  Bytes movie = quarn::testing::read_bytes(mov);
  ASSERT_GT(movie.size(), 40u);
  // A box opens with its size, big-endian and counting its own header, so erasing that many bytes
  // removes exactly the first box: 00 00 00 14 would be 20 bytes.
  const size_t ftyp = size_t{movie[0]} << 24 | size_t{movie[1]} << 16 | size_t{movie[2]} << 8 | movie[3];
  movie.erase(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(ftyp));
  const std::string moov = save("old.mov", movie);
  struct Case {
    std::string path;
    ETM_SYSSTRMTYP kind;
  };
  for (const Case& c : {Case{avi, ETM_SYSSTRM_AVI}, Case{moov, ETM_SYSSTRM_QUICKTIME}}) {
    auto j = judge(c.path);
    EXPECT_EQ(j->Analysis()->SystemKind(), c.kind) << c.path;
    for (ETM_TVSYSTYP tv : {ETM_TVSYS_NTSC, ETM_TVSYS_PAL}) {
      EXPECT_FALSE(j->SuitVideoForVideoCD(tv));
      EXPECT_FALSE(j->SuitVideoForDVDVideo(tv));
      EXPECT_FALSE(j->SuitVideoForDVDVR(tv));
    }
    EXPECT_FALSE(j->SuitAudioForVideoCD());
    EXPECT_FALSE(j->SuitAudioForDVDVideo());
  }
  int32_t status = 0;
  const std::string tiny = save("tiny", Bytes(11, 0));
  // The status is asked for because judge would otherwise report the expected refusal as a test
  // failure.
  judge(tiny, &status);
  EXPECT_EQ(status, kMuxParamErr);
}

// A stream of variable video rate gets its rate from the file size and the duration: with one
// time stamp there is no duration (and no rate), and a duration across the 33-bit wrap counts
// from the start.
TEST(MpegJudgement, DurationFromFewOrWrappedTimeStamps) {
  const std::string vbr = dvd_fixtures::made(
      std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001,noise=alls=20:allf=t ") +
          dvd_fixtures::kSine48 + "-t 3 -c:v mpeg2video -q:v 4 -g 15 -c:a mp2 -b:a 192k -f vob @OUT@",
      ".vob");
  ASSERT_FALSE(vbr.empty());
  auto plain = judge(vbr);
  // Large enough that the time stamps at the start and at the end come from blocks of their own.
  ASSERT_GT(plain->Analysis()->FileSizeBytes(), 3 * 262140);
  const int64_t duration = plain->Analysis()->Duration();
  ASSERT_GT(duration, 90000);
  const int64_t rate = plain->Analysis()->Video().bit_rate;
  EXPECT_GT(rate, 0);  // derived from the size and the duration

  Bytes one = quarn::testing::read_bytes(vbr);
  bool first = true;
  each_time_stamp(one, [&](uint8_t* five, bool dts) {
    // For a PTS, five points at byte 9 of the packet, so five[-2] is the flag byte 7. For a DTS it
    // would hit the PTS instead, hence the test of dts. The walker has read the flags already, so
    // a DTS call still follows.
    if (!first && !dts) five[-2] &= 0x3F;  // PTS_DTS_flags 00
    if (!dts) first = false;
  });
  auto single = judge(save("single.vob", one));
  EXPECT_EQ(single->Analysis()->Duration(), 0);
  EXPECT_EQ(single->Analysis()->Video().bit_rate, -1);
  EXPECT_EQ(single->GetTotalPlayLong(1000), 0);

  Bytes wrapped = quarn::testing::read_bytes(vbr);
  int64_t start = -1;
  each_time_stamp(wrapped, [&](uint8_t* five, bool) {
    const int64_t v = read_stamp(five);
    if (start < 0) start = v;
    // The first stamp becomes 2^33 - 135000, and one 135000 ticks later becomes 2^33, which
    // write_stamp stores as 0. PTS and DTS move by the same amount, so their distances stay.
    write_stamp(five, v - start + (int64_t{1} << 33) - 135000);  // the wrap 1.5 s in
  });
  auto w = judge(save("wrapped.vob", wrapped));
  // One picture period of tolerance, in ticks; the 40 ms below is a little more than one picture
  // of 33.4 ms.
  EXPECT_NEAR(static_cast<double>(w->Analysis()->Duration()), static_cast<double>(duration), 3003);
  EXPECT_GT(w->Analysis()->Video().bit_rate, 0);
  EXPECT_NEAR(static_cast<double>(w->GetTotalPlayLong(1000)), duration / 90.0, 40);
}

}  // namespace
