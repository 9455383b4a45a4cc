#include "tv-app/decoders/h264/hp/tests/decode_compare.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/decoder.h"
#include "tv-app/decoders/h264/hp/qvx_h264_hp_dec.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace hp_test {

namespace {

void append_plane(std::vector<uint8_t>& out, const uint8_t* p, uint32_t pitch, int w, int h) {
  for (int y = 0; y < h; ++y) out.insert(out.end(), p + size_t(y) * pitch, p + size_t(y) * pitch + w);
}

}  // namespace

Frames decode_units(const std::vector<std::vector<uint8_t>>& units, uint32_t workers, uint32_t deblocking) {
  Frames f;
  H264HPDecHandler* h = nullptr;
  EXPECT_EQ(CreateDecoderWithWorkers(&h, workers), 0u);
  if (!h) return f;
  if (deblocking) {
    QvxH264HPDecBehaviors behaviors{};
    EXPECT_EQ(QvxH264HPDec_GetBehaviors(h, &behaviors), 0u);
    behaviors.deblocking = deblocking;
    EXPECT_EQ(QvxH264HPDec_SetBehaviors(h, behaviors), 0u);
  }
  auto take = [&](int ready) {
    for (int i = 0; i < ready; ++i) {
      QvxH264HPDecPictureInfo info;
      ASSERT_EQ(QvxH264HPDec_Lock(h, &info), 0u);
      f.broken += info.broken ? 1 : 0;
      std::vector<uint8_t> frame;
      f.width = info.width;
      f.height = info.height;
      append_plane(frame, info.y, info.yPitch, info.width, info.height);
      append_plane(frame, info.cb, info.cbPitch, int(info.cbWidth), int(info.cbHeight));
      append_plane(frame, info.cr, info.crPitch, int(info.crWidth), int(info.crHeight));
      f.frames.push_back(std::move(frame));
      ASSERT_EQ(QvxH264HPDec_Unlock(h, 0), 0u);
    }
  };
  for (const auto& u : units) {
    int ready = 0;
    const uint32_t r = QvxH264HPDec_Decode(h, u.data(), int(u.size()), &ready, 0);
    // A picture timing message ahead of the first SPS activation is reported, as it must be.
    if (r != 0 && !((u[0] & 0x1f) == 6 && r == 0x80000007u)) ++f.refused;
    take(ready);
  }
  for (;;) {
    int ready = 0;
    if (QvxH264HPDec_FinishDecode(h, 0, &ready) != 0 || ready == 0) break;
    take(ready);
  }
  QvxH264HPDec_DestroyHandle(h);
  return f;
}

Frames decode(const std::vector<uint8_t>& stream, uint32_t workers, uint32_t deblocking) {
  return decode_units(hp_test::nal_units(stream), workers, deblocking);
}

std::vector<uint8_t> reference(const std::vector<uint8_t>& stream, const std::string& inputOptions) {
  const std::string in = hp_test::stream_file(stream);
  const std::string cmd = "ffmpeg -nostdin -v error -y " + (inputOptions.empty() ? "" : inputOptions + " ") + "-i " +
                          in + " -f rawvideo -pix_fmt yuv420p @OUT@";
  const std::string path = quarn::testing::tool_fixture_path("h264hp-fixtures", cmd, ".yuv");
  if (!quarn::testing::make_fixture(path, cmd)) return {};
  return quarn::testing::read_bytes(path);
}

void expect_bit_exact(const std::vector<uint8_t>& stream, uint32_t workers, uint32_t deblocking) {
  ASSERT_FALSE(stream.empty());
  static const char* const kSkip[3] = {"", "-skip_loop_filter noref", "-skip_loop_filter all"};
  const std::vector<uint8_t> ref = reference(stream, kSkip[deblocking > 2 ? 0 : deblocking]);
  ASSERT_FALSE(ref.empty());
  const Frames got = decode(stream, workers, deblocking);
  EXPECT_EQ(got.refused, 0);
  EXPECT_EQ(got.broken, 0);
  ASSERT_FALSE(got.frames.empty());
  const size_t frameSize = got.frames[0].size();
  ASSERT_EQ(frameSize, size_t(got.width) * size_t(got.height) * 3 / 2);
  ASSERT_EQ(ref.size() % frameSize, 0u);
  ASSERT_EQ(got.frames.size(), ref.size() / frameSize);
  for (size_t i = 0; i < got.frames.size(); ++i) {
    const uint8_t* r = ref.data() + i * frameSize;
    size_t first = 0;
    while (first < frameSize && got.frames[i][first] == r[first]) ++first;
    EXPECT_EQ(first, frameSize) << "frame " << i << " differs first at byte " << first << " (luma x "
                                << (first % size_t(got.width)) << " y " << (first / size_t(got.width)) << ")";
  }
}

}  // namespace hp_test
