// The decoder on streams that ffmpeg (and esgen, for field pictures) make at test time,
// against FFmpeg's decode: a broadcast-like 1440x1080 interlaced stream, 720x480 progressive,
// MPEG-1, intra-only and field pairs; with one slice worker and with all of them; chunked any
// way; cut to start inside a GOP; damaged by noise, repeated and reordered slices.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"

namespace {

using mvt_test::Decoded;

struct Fixture {
  const char* name;
  std::string path;
  int width, height;
  double mean, worst;  // least luma PSNR against FFmpeg
};

const std::string kBroadcastSource =
    "testsrc2=s=1440x1080:r=30000/1001,scroll=horizontal=0.0013:vertical=0.0021,noise=alls=12:allf=t,setfield=tff";

// 1440x1080i as broadcasts send it: field DCT and field prediction, closed GOP of 15 with two
// B pictures, intra VLC, alternate scan, the non-linear quantiser, 18 Mbit/s.
std::string broadcast_stream() {
  return mvt_test::ffmpeg_stream(kBroadcastSource,
                                 "-frames:v 30 -c:v mpeg2video -profile:v 4 -level:v 4 -flags +ildct+ilme+cgop "
                                 "-sc_threshold 1000000000 -top 1 -g 15 -bf 2 -intra_vlc 1 -non_linear_quant 1 "
                                 "-alternate_scan 1 -qmax 28 -b:v 18M -maxrate 18M -bufsize 9781248 -f mpeg2video");
}
// 720x480 progressive with open GOPs of 15 and two B pictures.
std::string progressive_stream() {
  return mvt_test::ffmpeg_stream("testsrc2=s=720x480:r=30000/1001",
                                 "-frames:v 30 -c:v mpeg2video -b:v 6M -g 15 -bf 2 -f mpeg2video");
}
std::string mpeg1_stream() {
  return mvt_test::ffmpeg_stream("testsrc2=s=352x288:r=25",
                                 "-frames:v 30 -c:v mpeg1video -b:v 1500k -g 12 -bf 2 -f mpeg1video", ".m1v");
}
std::string intra_stream() {
  return mvt_test::ffmpeg_stream("testsrc2=s=720x480:r=30000/1001",
                                 "-frames:v 10 -c:v mpeg2video -g 1 -q:v 3 -f mpeg2video");
}
std::string field_stream() { return mvt_test::esgen_stream("mpeg2-fields 6 --gop 6 --b 2", 720, 480, 12); }

std::vector<Fixture> fixtures() {
  return {{"broadcast 1440x1080i", broadcast_stream(), 1440, 1080, 45, 40},
          {"progressive 720x480", progressive_stream(), 720, 480, 45, 40},
          {"MPEG-1 352x288", mpeg1_stream(), 352, 288, 45, 40},
          {"intra-only 720x480", intra_stream(), 720, 480, 50, 50},
          {"field pairs 720x480", field_stream(), 720, 480, 45, 40}};
}

bool same_records(const std::vector<stMBInfo>& a, const std::vector<stMBInfo>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(stMBInfo)) == 0;
}

// Pictures, records and headers (but the coded size, when the streams' bytes differ).
void expect_same(const Decoded& a, const Decoded& b, const char* what, bool sameBytes = true) {
  ASSERT_EQ(a.pictures.frames.size(), b.pictures.frames.size()) << what;
  for (size_t i = 0; i < a.pictures.frames.size(); ++i) {
    EXPECT_TRUE(a.pictures.frames[i] == b.pictures.frames[i]) << what << ": picture " << i;
    EXPECT_TRUE(same_records(a.records[i], b.records[i])) << what << ": records of picture " << i;
    stPicHdrInfo h = b.headers[i];
    if (!sameBytes) h.coded_size = a.headers[i].coded_size;
    EXPECT_EQ(memcmp(&a.headers[i], &h, sizeof(stPicHdrInfo)), 0) << what << ": header " << i;
  }
}

// Same picture count as FFmpeg, luma within the fixture's PSNR; the same pictures and records
// with one slice worker and with one per usable processor.
TEST(DecoderStreams, AgreesWithFfmpegOnEveryWorkerCount) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.path.empty());
    const std::vector<uint8_t> es = mvt_test::bytes_of(f.path);
    const Decoded all = mvt_test::decode(es);
    const mvt_test::Frames reference = mvt_test::ffmpeg_frames(f.path, f.width, f.height);
    ASSERT_EQ(all.pictures.frames.size(), reference.frames.size());
    const mvt_test::Agreement a = mvt_test::compare(all.pictures, reference);
    EXPECT_GE(a.mean, f.mean);
    EXPECT_GE(a.worst, f.worst);
    for (const stPicHdrInfo& h : all.headers) EXPECT_EQ(h.field_picture, strstr(f.name, "field") ? 1u : 0u);
    expect_same(all, mvt_test::decode(es, 65536, 1), "one worker");
  }
}

// Chunks of 1 byte up to a whole picture (and the whole stream) give the same pictures.
TEST(DecoderStreams, EveryChunkingGivesTheSamePictures) {
  const std::string path = mvt_test::ffmpeg_stream("testsrc2=s=176x144:r=25",
                                                   "-frames:v 8 -c:v mpeg2video -b:v 800k -g 6 -bf 2 -f mpeg2video");
  const std::vector<uint8_t> es = mvt_test::bytes_of(path);
  const Decoded whole = mvt_test::decode(es, 0);
  ASSERT_EQ(whole.pictures.frames.size(), 8u);
  uint32_t largest = 0;
  for (const stPicHdrInfo& h : whole.headers) largest = std::max(largest, h.coded_size);
  for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(188), size_t(1000), size_t(largest)})
    expect_same(whole, mvt_test::decode(es, chunk), ("chunks of " + std::to_string(chunk)).c_str());
}

// 2.5 MiB of noise between two GOPs: the held bytes that never make an element are dropped
// instead of leaving no room, and decoding resumes at the next GOP.
TEST(DecoderStreams, NoiseBetweenGopsIsDroppedAndDecodingResumes) {
  const std::vector<uint8_t> es = mvt_test::bytes_of(broadcast_stream());
  const std::vector<size_t> sequences = mvt_test::start_codes(es, 0xB3);
  ASSERT_GE(sequences.size(), 2u);
  std::vector<uint8_t> damaged(es.begin(), es.begin() + ptrdiff_t(sequences[1]));
  std::mt19937 rng(2);
  for (size_t i = 0; i < 5 * 512 * 1024; ++i) damaged.push_back(uint8_t(rng()));
  damaged.insert(damaged.end(), es.begin() + ptrdiff_t(sequences[1]), es.end());
  const Decoded clean = mvt_test::decode(es);
  const Decoded d = mvt_test::decode(damaged);
  EXPECT_EQ(std::count(d.results.begin(), d.results.end(), -3), 0);
  // The second GOP whole (its 15 pictures are the last in display order).
  ASSERT_GE(d.pictures.frames.size(), 15u);
  for (size_t i = 1; i <= 15; ++i)
    EXPECT_TRUE(d.pictures.frames[d.pictures.frames.size() - i] == clean.pictures.frames[clean.pictures.frames.size() - i])
        << "picture " << i << " from the end";
}

// A stream that starts with an open GOP's B pictures, or with a P picture, gives no picture
// before the first I picture, nor the B pictures that need the picture before it; the
// pictures after it are those of the whole stream.
TEST(DecoderStreams, StartsInsideAGop) {
  const std::vector<uint8_t> es = mvt_test::bytes_of(progressive_stream());
  const Decoded clean = mvt_test::decode(es);
  ASSERT_EQ(clean.pictures.frames.size(), 30u);
  const std::vector<size_t> sequences = mvt_test::start_codes(es, 0xB3);
  const std::vector<size_t> pictures = mvt_test::start_codes(es, 0x00);
  ASSERT_GE(sequences.size(), 2u);
  ASSERT_GE(pictures.size(), 3u);
  const std::vector<uint8_t> header(es.begin(), es.begin() + ptrdiff_t(pictures[0]));
  // From the second GOP (I, then its two leading B pictures of the open GOP), and from the
  // first GOP's first P picture (the sequence headers first).
  std::vector<uint8_t> fromGop(es.begin() + ptrdiff_t(sequences[1]), es.end());
  std::vector<uint8_t> fromP(header);
  fromP.insert(fromP.end(), es.begin() + ptrdiff_t(pictures[1]), es.end());
  // The second GOP's I picture and what follows it in display order.
  size_t second = 0;
  for (size_t i = 0, seen = 0; i < clean.headers.size(); ++i)
    if (clean.headers[i].picture_coding_type == 1 && ++seen == 2) second = i;
  ASSERT_GT(second, 0u);
  for (const auto* cut : {&fromGop, &fromP}) {
    const Decoded d = mvt_test::decode(*cut);
    ASSERT_EQ(d.pictures.frames.size(), clean.pictures.frames.size() - second);
    EXPECT_EQ(d.headers.front().picture_coding_type, 1u);
    for (size_t i = 0; i < d.pictures.frames.size(); ++i)
      EXPECT_TRUE(d.pictures.frames[i] == clean.pictures.frames[second + i]) << "picture " << i;
  }
}

// D pictures (picture_coding_type 4) are parsed but never decoded or handed out.
TEST(DecoderStreams, DPicturesAreParsedNotDecoded) {
  std::vector<uint8_t> es = mvt_test::bytes_of(mpeg1_stream());
  const Decoded clean = mvt_test::decode(es);
  size_t turned = 0;
  for (size_t at : mvt_test::start_codes(es, 0x00)) {
    uint8_t& b = es[at + 5];  // temporal_reference's last 2 bits, picture_coding_type, vbv_delay
    if (((b >> 3) & 7) == 3) {
      b = uint8_t((b & ~0x38) | (4 << 3));
      ++turned;
    }
  }
  ASSERT_GT(turned, 0u);
  const Decoded d = mvt_test::decode(es);
  EXPECT_EQ(d.pictures.frames.size(), clean.pictures.frames.size() - turned);
  for (const stPicHdrInfo& h : d.headers) EXPECT_LE(h.picture_coding_type, 2u);
}

// A slice repeated and two slices swapped (a duplicated transport packet, a flipped
// slice_vertical_position bit): a slice that does not start above the last one is dropped, so
// no two workers write one macroblock. The repeated slice changes nothing; both damaged
// streams give one result however many workers decode them (ThreadSanitizer runs this too).
TEST(DecoderStreams, RepeatedAndReorderedSlicesAreDropped) {
  const std::vector<uint8_t> es = mvt_test::bytes_of(progressive_stream());
  const std::vector<size_t> pictures = mvt_test::start_codes(es, 0x00);
  ASSERT_GE(pictures.size(), 3u);
  // The second picture's slices (0x01..0x1E for 30 rows).
  std::vector<size_t> slices;
  for (size_t i = pictures[1]; i + 3 < pictures[2]; ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] >= 0x01 && es[i + 3] <= 0xAF) slices.push_back(i);
  ASSERT_GE(slices.size(), 10u);
  auto piece = [&](size_t k) {
    return std::vector<uint8_t>(es.begin() + ptrdiff_t(slices[k]), es.begin() + ptrdiff_t(slices[k + 1]));
  };
  std::vector<uint8_t> repeated(es.begin(), es.begin() + ptrdiff_t(slices[5]));
  const std::vector<uint8_t> five = piece(4);
  repeated.insert(repeated.end(), five.begin(), five.end());  // slice 4 once more after itself
  repeated.insert(repeated.end(), es.begin() + ptrdiff_t(slices[5]), es.end());
  std::vector<uint8_t> swapped(es.begin(), es.begin() + ptrdiff_t(slices[7]));
  const std::vector<uint8_t> seven = piece(7), eight = piece(8);
  swapped.insert(swapped.end(), eight.begin(), eight.end());
  swapped.insert(swapped.end(), seven.begin(), seven.end());
  swapped.insert(swapped.end(), es.begin() + ptrdiff_t(slices[9]), es.end());
  const Decoded clean = mvt_test::decode(es);
  const Decoded rep = mvt_test::decode(repeated);
  expect_same(clean, rep, "repeated slice", false);
  expect_same(rep, mvt_test::decode(repeated, 65536, 1), "repeated slice, one worker");
  const Decoded sw = mvt_test::decode(swapped);
  ASSERT_EQ(sw.pictures.frames.size(), clean.pictures.frames.size());
  expect_same(sw, mvt_test::decode(swapped), "swapped slices, again");
  expect_same(sw, mvt_test::decode(swapped, 65536, 1), "swapped slices, one worker");
}

}  // namespace
