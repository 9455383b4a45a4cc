// Damaged streams under AddressSanitizer and UBSan: fixtures cut short anywhere and with bits
// flipped give pictures of the stream's size (or none), never a read or write out of bounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"

namespace {

struct Source {
  const char* name;
  std::string path;
};

std::vector<Source> sources() {
  return {
      {"interlaced", mvt_test::ffmpeg_stream("testsrc2=s=352x288:r=25,setfield=tff",
                                             "-frames:v 8 -c:v mpeg2video -flags +ildct+ilme -top 1 -g 6 -bf 2 "
                                             "-intra_vlc 1 -non_linear_quant 1 -qmax 28 -alternate_scan 1 -b:v 2M -f mpeg2video")},
      {"MPEG-1", mvt_test::ffmpeg_stream("testsrc2=s=176x144:r=25", "-frames:v 8 -c:v mpeg1video -g 6 -bf 2 -f mpeg1video",
                                         ".m1v")},
      {"field pairs", mvt_test::esgen_stream("mpeg2-fields 8 --gop 4 --b 1", 176, 144, 4)},
  };
}

void expect_sane(const mvt_test::Decoded& d, size_t most, const char* what) {
  EXPECT_LE(d.pictures.frames.size(), most) << what;
  for (const auto& f : d.pictures.frames)
    EXPECT_EQ(f.size(), size_t(d.pictures.width) * d.pictures.height * 3 / 2) << what;
}

TEST(DecoderRobustness, TruncatedStreams) {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> es = mvt_test::bytes_of(s.path);
    ASSERT_FALSE(es.empty());
    const size_t all = mvt_test::decode(es).pictures.frames.size();
    for (size_t cut = 1; cut < es.size(); cut += 1 + es.size() / 37) {
      const std::vector<uint8_t> part(es.begin(), es.begin() + ptrdiff_t(cut));
      expect_sane(mvt_test::decode(part, 4096), all, "cut");
    }
  }
}

TEST(DecoderRobustness, FlippedBits) {
  std::mt19937 rng(99);
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> es = mvt_test::bytes_of(s.path);
    ASSERT_FALSE(es.empty());
    for (int variant = 0; variant < 24; ++variant) {
      std::vector<uint8_t> damaged = es;
      const int flips = 1 + variant % 8;
      for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
      // One worker and all of them: the same bytes must not make the workers meet either.
      expect_sane(mvt_test::decode(damaged, 65536, variant & 1 ? 1 : 0), es.size(), "flipped");
    }
  }
}

}  // namespace
