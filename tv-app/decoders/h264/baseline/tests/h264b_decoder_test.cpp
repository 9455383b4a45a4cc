// The baseline decoder against FFmpeg's h264 decoder on streams libx264 makes at test time,
// and the behaviour of its C interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/baseline/qvh264bdec.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/baseline/tests/h264b_fixtures.h"

using namespace h264b_test;

namespace {

// One stream to make and decode. Width and height must agree with the size written in source,
// since the expected frame size is computed from them.
struct BitExactCase {
  const char* name;
  const char* source;
  int width, height, frames;
  const char* options;
};

// Other tests pick rows by index (1, 2, 6 and 7), so new rows belong at the end.
const BitExactCase kBitExact[] = {
    {"oneseg_320x180_15fps", "testsrc2=size=320x180:rate=15", 320, 180, 12, "-x264-params keyint=6"},
    {"qvga_several_refs", "testsrc2=size=320x240:rate=15", 320, 240, 12, "-x264-params ref=4:keyint=30"},
    {"sd_720x480", "testsrc2=size=720x480:rate=30", 720, 480, 5, "-x264-params ref=3"},
    {"four_slices", "mandelbrot=size=320x180:rate=15", 320, 180, 8, "-x264-params slices=4:ref=2"},
    {"moving_cells_refs", "life=size=320x240:rate=15:mold=10:ratio=0.5", 320, 240, 10, "-x264-params ref=3"},
    {"low_quality", "testsrc2=size=320x180:rate=15", 320, 180, 8, "-qp 46"},
    {"high_quality_intra", "testsrc2=size=320x180:rate=15", 320, 180, 4, "-qp 1 -x264-params keyint=1"},
    {"vui_sei", "testsrc2=size=320x180:rate=15", 320, 180, 8,
     "-vf setsar=4/3 -b:v 200k -x264-params nal-hrd=vbr:vbv-maxrate=256:vbv-bufsize=512"},
    {"constrained_intra", "life=size=320x240:rate=15:mold=10:ratio=0.5", 320, 240, 8,
     "-x264-params constrained-intra=1:slices=2:ref=2"},
    {"filter_offsets", "testsrc2=size=320x180:rate=15", 320, 180, 6, "-qp 36 -x264-params deblock=3,-3"},
    {"all_partitions", "life=size=352x288:rate=15:mold=10:ratio=0.5", 352, 288, 8,
     "-x264-params partitions=all:subme=9:ref=5:me=umh"},
};

class BitExact : public ::testing::TestWithParam<BitExactCase> {};

// Finds the first differing byte instead of comparing whole vectors, so a failure names a position
// rather than printing entire frames. When the frames are equal, diff runs up to the frame size.
void expect_same_frames(const std::vector<std::vector<uint8_t>>& ours,
                        const std::vector<std::vector<uint8_t>>& reference) {
  ASSERT_EQ(ours.size(), reference.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].size(), reference[i].size()) << "frame " << i;
    size_t diff = 0;
    while (diff < ours[i].size() && ours[i][diff] == reference[i][diff]) ++diff;
    EXPECT_EQ(diff, ours[i].size()) << "frame " << i << " first differs at byte " << diff;
  }
}

// Both decoders read the same bytes, and the output must match exactly, without tolerance. Picture
// numbers must count up from 0 in output order.
TEST_P(BitExact, MatchesFfmpegFrameByFrame) {
  const auto& c = GetParam();
  const auto stream = make_stream(c.source, c.frames, c.options);
  ASSERT_FALSE(stream.empty());
  // One luma plane plus two chroma planes of a quarter each: 320 x 180 gives 57600 + 2 x 14400 =
  // 86400 bytes.
  const int frameBytes = c.width * c.height * 3 / 2;
  const auto reference = reference_frames(stream, frameBytes);
  ASSERT_EQ(int(reference.size()), c.frames);
  const Decoded d = decode(stream);
  expect_same_frames(d.frames, reference);
  for (size_t i = 0; i < d.infos.size(); ++i) {
    EXPECT_EQ(d.infos[i].width, c.width);
    EXPECT_EQ(d.infos[i].height, c.height);
    EXPECT_EQ(d.infos[i].dataSize, frameBytes);
    EXPECT_EQ(d.pictureNumbers[i], int32_t(i));
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Streams, BitExact, ::testing::ValuesIn(kBitExact),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H264BaselineKernels, PortableKernelsGiveTheSameFrames) {
  const auto& c = kBitExact[1];
  const auto stream = make_stream(c.source, c.frames, c.options);
  const auto reference = reference_frames(stream, c.width * c.height * 3 / 2);
  // The kernel level is set outside the decoder handle, so it is put back right after decoding,
  // before the comparison and before later tests decode anything.
  ASSERT_EQ(ippSetKernelLevel(0), 0);
  const Decoded d = decode(stream);
  ippSetKernelLevel(-1);
  expect_same_frames(d.frames, reference);
}

// Streaming input (analyse type 0): pictures leave when they drop out of the reference
// window or at the end of the stream; pieces of 1000 bytes cut NAL units and start codes
// anywhere. The all-IDR stream tells pictures apart by idr_pic_id alone (frame_num is 0).
TEST(H264BaselineInput, StreamingInputGivesTheFramesWhenTheyLeaveTheWindow) {
  for (const auto& c : {kBitExact[1], kBitExact[6]}) {
    const auto stream = make_stream(c.source, c.frames, c.options);
    const int frameBytes = c.width * c.height * 3 / 2;
    const auto reference = reference_frames(stream, frameBytes);
    QvxH264BDecHandler* h = nullptr;
    ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
    ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemAnalyzeType, 0), 0);
    std::vector<std::vector<uint8_t>> frames;
    // Sized for the larger of the two cases, 320 x 240; the 320 x 180 case fills only the first
    // 86400 bytes.
    alignas(16) static uint8_t buffer[320 * 240 * 3 / 2];
    // Fetches what a decode call made ready. Output returns 1 while more pictures wait and 0 with
    // the last one, so the frame is stored before the result is tested again.
    auto take = [&](int32_t r) {
      if (r != 1 && r != 2) return;
      int32_t more = 1, number = 0;
      while (more == 1) {
        more = QvH264BDec_GetOutputBuffer(h, buffer, &number);
        frames.emplace_back(buffer, buffer + frameBytes);
      }
    };
    QvH264BDecPictureInfo info{};
    for (size_t pos = 0; pos < stream.size(); pos += 1000) {
      const size_t n = std::min<size_t>(1000, stream.size() - pos);
      take(QvH264BDec_Decode(h, stream.data() + pos, int32_t(n), &info));
      // The first 1000 bytes must not yield a picture yet: in this mode pictures are held back
      // until they leave the window.
      if (pos == 0) {
        EXPECT_TRUE(frames.empty()) << c.name;
      }
    }
    EXPECT_LT(frames.size(), reference.size()) << c.name << ": the window still holds pictures";
    // End of stream (type 11) followed by an access unit delimiter (type 9). A byte stream carries
    // no NAL lengths, so the second start code marks where the first unit ends.
    const uint8_t endOfStream[] = {0, 0, 0, 1, 0x0b, 0, 0, 0, 1, 0x09, 0x10};
    take(QvH264BDec_Decode(h, endOfStream, sizeof endOfStream, &info));
    QvH264BDec_DestroyHandle(h);
    expect_same_frames(frames, reference);
  }
}

// Decodes one picture twice, once with its natural row length and once into rows of 400 bytes, and
// compares only the visible part of each row. The bytes between the picture edge and the stride
// are not checked.
TEST(H264BaselineOutput, OutputRowsFollowTheGivenStride) {
  const auto units = access_units(make_stream("testsrc2=size=320x180:rate=15", 1, ""));
  const Decoded natural = decode_units(units);
  ASSERT_EQ(natural.frames.size(), 1u);
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  // Exactly the stride-sized picture: 400 x 180 luma plus two chroma planes of 200 x 90 make
  // 108000 bytes.
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 400 * 270), 0);
  QvH264BDecPictureInfo info{};
  ASSERT_EQ(QvH264BDec_Decode(h, units[0].data(), int32_t(units[0].size()), &info), 1);
  alignas(16) static uint8_t out[400 * 270];
  int32_t number = -1;
  EXPECT_EQ(QvH264BDec_GetOutputBufferWithStride(h, out, 400, &number), 0);
  const auto& f = natural.frames[0];
  for (int y = 0; y < 180; ++y) ASSERT_EQ(0, std::memcmp(out + y * 400, f.data() + y * 320, 320)) << y;
  for (int y = 0; y < 90; ++y) {
    // Chroma rows use half the stride. The first chroma plane starts at 72000 and the second at
    // 90000, while in the tightly packed frame they start at 57600 and 72000.
    ASSERT_EQ(0, std::memcmp(out + 180 * 400 + y * 200, f.data() + 320 * 180 + y * 160, 160)) << y;
    ASSERT_EQ(0, std::memcmp(out + 180 * 400 + 90 * 200 + y * 200, f.data() + 320 * 180 * 5 / 4 + y * 160, 160)) << y;
  }
  QvH264BDec_DestroyHandle(h);
}

// Goes from small to large and back in one stream, so planes have to grow and then shrink within
// the same decoder.
TEST(H264BaselineInput, SizeChangeAtAnIdrPicture) {
  // Pooled pictures are taken again with planes of the new size.
  const auto small = make_stream("testsrc2=size=176x144:rate=15", 4, "-x264-params ref=2");
  const auto large = make_stream("mandelbrot=size=320x240:rate=15", 4, "-x264-params ref=2");
  std::vector<uint8_t> both = small;
  both.insert(both.end(), large.begin(), large.end());
  both.insert(both.end(), small.begin(), small.end());
  const Decoded d = decode(both);
  // The references are made separately for each part, because reference_frames cuts its output by
  // a single frame size.
  auto expected = reference_frames(small, 176 * 144 * 3 / 2);
  const auto l = reference_frames(large, 320 * 240 * 3 / 2);
  expected.insert(expected.end(), l.begin(), l.end());
  const auto again = reference_frames(small, 176 * 144 * 3 / 2);
  expected.insert(expected.end(), again.begin(), again.end());
  expect_same_frames(d.frames, expected);
}

TEST(H264BaselineTool, DecodeToolWritesTheFramesFfmpegWrites) {
  const auto& c = kBitExact[2];  // 720 x 480: above the stream layer's default size limit
  const auto stream = make_stream(c.source, c.frames, c.options);
  const std::string in = work_path("tool-in.264"), out = work_path("tool-out.yuv");
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  const std::string tool = quarn::testing::bin_dir() + "/h264b-decode";
  // The tool has to exit with status 0; its messages are dropped to keep the test log readable.
  ASSERT_EQ(std::system((tool + " " + in + " " + out + " 2>/dev/null").c_str()), 0);
  std::vector<uint8_t> expected;
  for (const auto& frame : reference_frames(stream, c.width * c.height * 3 / 2))
    expected.insert(expected.end(), frame.begin(), frame.end());
  // Five frames of 518400 bytes, 2592000 in all. Checking the reference first keeps a short FFmpeg
  // output from being taken for a fault of the tool.
  ASSERT_EQ(expected.size(), size_t(c.width * c.height * 3 / 2 * c.frames));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of bytes.
  EXPECT_TRUE(quarn::testing::read_bytes(out) == expected);
}

TEST(H264BaselineInfo, VuiAndSeiFieldsReachThePictureRecord) {
  const auto stream = make_stream(kBitExact[7].source, kBitExact[7].frames, kBitExact[7].options);
  const Decoded d = decode(stream);
  ASSERT_FALSE(d.infos.empty());
  const auto& first = d.infos[0];
  EXPECT_EQ(first.hasVUI, 1);
  EXPECT_EQ(first.sarWidth, 4);
  EXPECT_EQ(first.sarHeight, 3);
  // libx264 sends the buffering period, its user data and the picture timing in three SEI
  // NAL units; only the messages of the last one before a picture reach it.
  EXPECT_EQ(first.hasBufferingPeriod, 0);
  EXPECT_EQ(first.hasPictureTiming, 1);
  EXPECT_EQ(first.isIDR, 1);
  // An ASSERT, because the next check divides by this value.
  ASSERT_GT(first.numUnitsInTick, 0);
  EXPECT_EQ(first.timeScale / first.numUnitsInTick, 30);  // two ticks per frame at 15 fps
  EXPECT_EQ(d.infos[1].isIDR, 0);
  // The removal delay counts clock ticks, and at two ticks per frame neighbouring pictures lie 2
  // apart.
  EXPECT_EQ(d.infos[2].cpbRemovalDelay - d.infos[1].cpbRemovalDelay, 2);

  // The buffering period itself is read with the HRD's delay lengths.
  std::vector<uint8_t> head;
  for (const auto& nal : nal_units(stream)) {
    head.insert(head.end(), nal.begin(), nal.end());
    // The start code is three or four bytes long, so the header byte is at index 3 or 4; its low
    // five bits give the type. Type 6 is SEI, so head ends with the first SEI unit and includes
    // the parameter sets before it.
    if ((nal[nal[2] == 1 ? 3 : 4] & 0x1f) == 6) break;
  }
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  // Feeds headers only, without any slice, so the messages are still waiting when the record is
  // read. Reading them once takes them over, and the second read finds none.
  EXPECT_EQ(QvH264BDec_SetQvH264BDecPictureInfo(h, head.data(), int32_t(head.size())), 3);
  QvH264BDecPictureInfo info{};
  EXPECT_EQ(QvH264BDec_GetQvH264BDecPictureInfo(h, &info), 3);
  EXPECT_EQ(info.hasBufferingPeriod, 1);
  EXPECT_EQ(info.hasPictureTiming, 0);
  QvH264BDec_GetQvH264BDecPictureInfo(h, &info);
  EXPECT_EQ(info.hasBufferingPeriod, 0) << "the messages are taken over";
  QvH264BDec_DestroyHandle(h);
}

// Compares the size and the sample aspect ratio read from the headers with what ffprobe prints for
// the same file. The second stream has no aspect option, so its default ratio is covered as well.
TEST(H264BaselineInfo, AnalyseOnlyGivesWhatFfprobeReports) {
  const std::string sources[] = {"testsrc2=size=320x180:rate=15", "testsrc2=size=720x480:rate=30"};
  const std::string options[] = {"-vf setsar=10/7", ""};
  for (int k = 0; k < 2; ++k) {
    const auto stream = make_stream(sources[k], 2, options[k]);
    const std::string path = work_path("probe-" + std::to_string(k) + ".264");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    std::string probe = run("ffprobe -v error -select_streams v:0 -show_entries "
                            "stream=width,height,sample_aspect_ratio -of csv=p=0 " + path);
    int w = 0, h = 0, sw = 0, sh = 0;
    // All four numbers are needed; a ratio that ffprobe prints as text would stop the scan at two
    // and fail here.
    ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d:%d", &w, &h, &sw, &sh), 4) << probe;
    QvxH264BDecHandler* handle = nullptr;
    ASSERT_EQ(QvH264BDec_CreateHandle(&handle), 0);
    QvH264BDecPictureInfo info;
    // The filler makes a field the call does not write stand out: width must come back as 0 even
    // though nothing has been analysed.
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(QvH264BDec_GetQvH264BDecPictureInfo(handle, &info), 0);
    EXPECT_EQ(info.width, 0);
    const auto units = access_units(stream);
    EXPECT_EQ(QvH264BDec_SetQvH264BDecPictureInfo(handle, units[0].data(), int32_t(units[0].size())), 3);
    EXPECT_EQ(QvH264BDec_GetQvH264BDecPictureInfo(handle, &info), 3);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_EQ(info.sarWidth, sw);
    EXPECT_EQ(info.sarHeight, sh);
    EXPECT_EQ(QvH264BDec_Decode(handle, nullptr, 0, &info), 0) << "analysis decodes no picture";
    QvH264BDec_DestroyHandle(handle);
  }
}

// Unsupported streams are passed over rather than reported as errors: every decode call returns 0
// and no frame comes out. The last case has 80 x 45 = 3600 macroblocks.
TEST(H264BaselineRefusal, StreamsOutsideTheProfileGiveNoPicture) {
  struct Case {
    const char* name;
    const char* source;
    const char* options;
  } cases[] = {
      {"cabac", "testsrc2=size=320x180:rate=15", "-profile:v main -bf 0"},
      {"b_slices", "testsrc2=size=320x180:rate=15", "-profile:v main -coder 0 -bf 2"},
      {"interlaced", "testsrc2=size=320x240:rate=30", "-profile:v main -flags +ildct+ilme -x264-params interlaced=1"},
      {"high_profile", "testsrc2=size=320x180:rate=15", "-profile:v high"},
      {"more_than_1620_macroblocks", "testsrc2=size=1280x720:rate=15", "-profile:v baseline -level 3.0"},
  };
  for (const auto& c : cases) {
    const auto stream = make_stream(c.source, 4, c.options);
    ASSERT_FALSE(stream.empty()) << c.name;
    const Decoded d = decode(stream);
    EXPECT_TRUE(d.frames.empty()) << c.name;
    for (int32_t r : d.results) EXPECT_EQ(r, 0) << c.name;
  }
}

// Recomputes every pixel of the first frame from the planar output and compares it with each other
// colour space, so the planar result serves as the reference here.
TEST(H264BaselineOutput, ColourSpacesFollowTheIntegerFormulas) {
  const auto stream = make_stream("testsrc2=size=320x180:rate=15", 2, "");
  const int W = 320, H = 180;
  const Decoded planar = decode(stream);
  ASSERT_EQ(planar.frames.size(), 2u);
  const auto& f = planar.frames[0];
  auto Y = [&](int x, int y) { return int(f[y * W + x]); };
  // One chroma sample serves a 2 x 2 block of pixels: pixel (5, 3) reads column 2 of chroma row 1.
  // The Cr plane follows Cb, at 5/4 of the luma size.
  auto Cb = [&](int x, int y) { return int(f[W * H + (y / 2) * (W / 2) + x / 2]); };
  auto Cr = [&](int x, int y) { return int(f[W * H * 5 / 4 + (y / 2) * (W / 2) + x / 2]); };
  auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  auto rgb = [&](int x, int y, int& R, int& G, int& B) {
    // Fixed-point arithmetic: luma has 7 fraction bits and chroma 13, with 4096 added to round.
    // 2384 is 149 x 16, so Y 16 gives 0, and Y 235 with neutral chroma gives 32631 >> 7 = 254, not
    // 255. Changing a shift or the rounding breaks exact equality.
    const int l = (149 * Y(x, y) - 2384) >> 7, u = Cb(x, y) - 128, v = Cr(x, y) - 128;
    R = clip(l + ((13075 * v + 4096) >> 13));
    G = clip(l - ((3209 * u + 6660 * v + 4096) >> 13));
    B = clip(l + ((16525 * u + 4096) >> 13));
  };
  for (int cs = 1; cs <= 6; ++cs) {
    Settings s;
    s.colorSpace = cs;
    const Decoded d = decode(stream, s);
    ASSERT_EQ(d.frames.size(), 2u) << cs;
    // Bytes per pixel, with space 2 standing apart: it is planar, has its own size check and
    // leaves the loop before this value is used.
    const int bpp = cs == 1 ? 4 : (cs == 2 ? 1 : 2);
    const auto& o = d.frames[0];
    if (cs == 2) {
      ASSERT_EQ(int(o.size()), W * H * 3 / 2);
      EXPECT_EQ(0, std::memcmp(o.data(), f.data(), W * H));
      EXPECT_EQ(0, std::memcmp(o.data() + W * H, f.data() + W * H * 5 / 4, W * H / 4)) << "Cr first";
      EXPECT_EQ(0, std::memcmp(o.data() + W * H * 5 / 4, f.data() + W * H, W * H / 4));
      continue;
    }
    ASSERT_EQ(int(o.size()), W * H * bpp) << cs;
    int bad = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const uint8_t* p = o.data() + (y * W + x) * bpp;
        int R, G, B;
        rgb(x, y, R, G, B);
        // Reads the pixel as a little-endian 16-bit word. In space 3, red 255, green 0 and blue 8
        // give 31 << 11 | 1 = 63489.
        const unsigned word = p[0] | (bpp > 1 ? p[1] << 8 : 0);
        bool ok = true;
        // Spaces 5 and 6 are packed 4:2:2: even pixels carry Cb and odd ones Cr, with luma in the
        // first byte for 5 and in the second for 6. Both pixels of a pair look up the same chroma
        // column.
        switch (cs) {
          case 1: ok = p[0] == B && p[1] == G && p[2] == R && p[3] == 0xA5; break;
          case 3: ok = word == unsigned(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3)); break;
          case 4: ok = word == unsigned(((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3)); break;
          case 5: ok = p[0] == Y(x, y) && p[1] == ((x & 1) ? Cr(x, y) : Cb(x, y)); break;
          case 6: ok = p[1] == Y(x, y) && p[0] == ((x & 1) ? Cr(x, y) : Cb(x, y)); break;
        }
        // Mismatches are counted, so a wrong formula gives one failure per colour space instead of
        // up to 57600.
        bad += !ok;
      }
    }
    EXPECT_EQ(bad, 0) << "colour space " << cs;
  }
}

// A picture of exactly the maximum size passes, while 352 x 240 needs 126720 bytes and is dropped.
// Dropping is not an error: decoding returns 0, and the output call returns 0 with picture number
// 0.
TEST(H264BaselineOutput, PictureAboveTheMaximumSizeIsDropped) {
  Settings s;
  s.maximumSize = 115200;  // 320 x 240 x 1.5, the stream layer's buffer
  const auto fits = make_stream("testsrc2=size=320x240:rate=15", 3, "");
  EXPECT_EQ(decode(fits, s).frames.size(), 3u);
  const auto larger = make_stream("testsrc2=size=352x240:rate=15", 3, "");
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 115200), 0);
  alignas(16) static uint8_t buffer[115200];
  for (const auto& unit : access_units(larger)) {
    QvH264BDecPictureInfo info{};
    EXPECT_EQ(QvH264BDec_Decode(h, unit.data(), int32_t(unit.size()), &info), 0);
    int32_t number = -1;
    EXPECT_EQ(QvH264BDec_GetOutputBuffer(h, buffer, &number), 0);
    EXPECT_EQ(number, 0);
  }
  QvH264BDec_DestroyHandle(h);
}

TEST(H264BaselineOutput, OutputBufferChecksEveryPictureAgainstTheMaximum) {
  // Two pictures wait (streaming input, one window flush at the end of stream); the size
  // limit holds for each picture handed out, not only for the one the record describes.
  const auto stream = make_stream("testsrc2=size=352x240:rate=15", 3, "");
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemAnalyzeType, 0), 0);
  QvH264BDecPictureInfo info{};
  QvH264BDec_Decode(h, stream.data(), int32_t(stream.size()), &info);
  const uint8_t endOfStream[] = {0, 0, 0, 1, 0x0b, 0, 0, 0, 1, 0x09, 0x10};
  EXPECT_EQ(QvH264BDec_Decode(h, endOfStream, sizeof endOfStream, &info), 1);
  // Lowered only after the pictures are decoded, so a check made at decoding time alone would let
  // them through.
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 115200), 0);
  // Filled with a known byte so that any write shows. The 16 spare bytes allow the start to be
  // rounded up to a 16-byte boundary, and the 4096 leave slack behind the limit.
  std::vector<uint8_t> guard(115200 + 4096 + 16, 0x77);
  uint8_t* buffer = reinterpret_cast<uint8_t*>((uintptr_t(guard.data()) + 15) & ~uintptr_t(15));
  int32_t number = -1, r;
  int handed = 0;
  // Counts every call up to and including the one that returns 0; a negative result ends the loop
  // uncounted. Three are expected, one per frame of the stream.
  while ((r = QvH264BDec_GetOutputBuffer(h, buffer, &number)) >= 0) {
    ++handed;
    if (r == 0) break;
  }
  EXPECT_EQ(handed, 3);
  for (size_t i = 0; i < 115200; ++i) ASSERT_EQ(buffer[i], 0x77) << "nothing is copied";
  QvH264BDec_DestroyHandle(h);
}

TEST(H264BaselineConcealment, MissingSlicesAreConcealedAndBrokenDataIsReported) {
  const auto stream = make_stream("testsrc2=size=320x180:rate=15", 6, "-x264-params slices=3:keyint=100");
  auto units = access_units(stream);
  ASSERT_EQ(units.size(), 6u);
  // Copies an access unit but leaves out slice number drop, counted from 0, or keeps only its
  // first half when truncate is set. Parameter sets and other units pass unchanged.
  auto without_slice = [](const std::vector<uint8_t>& au, size_t drop, bool truncate) {
    std::vector<uint8_t> out;
    size_t slice = 0;
    for (const auto& nal : nal_units(au)) {
      const size_t hdr = nal[2] == 1 ? 3 : 4;
      const int type = nal[hdr] & 0x1f;
      if (type == 1 || type == 5) {
        // The count goes up for every slice, dropped or not, so at most one slice matches.
        if (slice++ == drop) {
          if (!truncate) continue;
          out.insert(out.end(), nal.begin(), nal.begin() + long(nal.size() / 2));
          continue;
        }
      }
      out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
  };
  // The third picture loses its middle slice and the fifth has its first slice cut in half, which
  // separates the two outcomes: concealment gives 1 and broken data gives 2.
  units[2] = without_slice(units[2], 1, false);
  units[4] = without_slice(units[4], 0, true);
  const Decoded d = decode_units(units);
  ASSERT_EQ(d.results.size(), 6u);
  EXPECT_EQ(d.results[0], 1);
  EXPECT_EQ(d.results[1], 1);
  EXPECT_EQ(d.results[2], 1) << "a missing slice is concealed, not broken data";
  EXPECT_EQ(d.results[3], 1);
  EXPECT_EQ(d.results[4], 2) << "slice data that fails makes the picture broken";
  EXPECT_EQ(d.results[5], 1);
  const auto reference = reference_frames(stream, 320 * 180 * 3 / 2);
  ASSERT_EQ(d.frames.size(), 6u);
  // Only the two pictures before the damage are compared. From the third on, concealed areas
  // differ from the reference and later pictures predict from them.
  EXPECT_EQ(d.frames[0], reference[0]);
  EXPECT_EQ(d.frames[1], reference[1]);
}

// With no earlier picture to copy from, SliceManager_FinishPicture leaves the missing macroblocks
// as they are, so the colour the picture was prepared with stays visible.
TEST(H264BaselineConcealment, FirstPictureWithoutSliceShowsTheBackgroundColour) {
  const auto stream = make_stream("testsrc2=size=320x180:rate=15", 1, "-x264-params slices=3");
  std::vector<uint8_t> unit;
  size_t slice = 0;
  for (const auto& nal : nal_units(stream)) {
    const int type = nal[nal[2] == 1 ? 3 : 4] & 0x1f;
    // The type is tested first, so only IDR slices are counted, and the one with index 2 is left
    // out.
    if (type == 5 && slice++ == 2) continue;  // the bottom third
    unit.insert(unit.end(), nal.begin(), nal.end());
  }
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemBGColorType, 7), 0);
  QvH264BDecPictureInfo info{};
  ASSERT_EQ(QvH264BDec_Decode(h, unit.data(), int32_t(unit.size()), &info), 1);
  alignas(16) static uint8_t buffer[320 * 180 * 3 / 2];
  int32_t number = -1;
  EXPECT_EQ(QvH264BDec_GetOutputBuffer(h, buffer, &number), 0);
  // The first pixel of the last luma row and of the last row of the first chroma plane, both
  // inside the missing third.
  EXPECT_EQ(buffer[320 * 179], 255);
  EXPECT_EQ(buffer[320 * 180 + 160 * 89], 128);
  QvH264BDec_DestroyHandle(h);
}

// Fixes the return codes callers depend on: -2 for a null handle or a bad argument, 0 for success.
TEST(H264BaselineInterface, ArgumentsAndConfiguration) {
  QvH264BDecPictureInfo info{};
  int32_t number = 0;
  EXPECT_EQ(QvH264BDec_CreateHandle(nullptr), -2);
  EXPECT_EQ(QvH264BDec_DestroyHandle(nullptr), -2);
  EXPECT_EQ(QvH264BDec_Decode(nullptr, nullptr, 0, &info), -2);
  EXPECT_EQ(QvH264BDec_GetOutputBuffer(nullptr, nullptr, &number), -2);
  EXPECT_EQ(QvH264BDec_SetConfiguration(nullptr, 0, 0), -2);
  EXPECT_EQ(QvH264BDec_Clear(nullptr), -2);
  EXPECT_EQ(QvH264BDec_GetVersion(), 0x06000101u);

  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  // Null data is refused only together with a length; with length 0 it is a valid query.
  EXPECT_EQ(QvH264BDec_Decode(h, nullptr, 5, &info), -2);
  EXPECT_EQ(QvH264BDec_Decode(h, nullptr, 0, &info), 0);
  // Colour spaces run from 0 to 6, so 7 is the first value refused. An unknown item number, as in
  // the next call, is ignored and returns 0.
  EXPECT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemColorSpace, 7), -2);
  EXPECT_EQ(QvH264BDec_SetConfiguration(h, 12345, 1), 0);
  EXPECT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemAnalyzeType, 0), 0);
  EXPECT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemAnalyzeType, 1), 0);

  // Clear keeps the size limit, colour space and analyse type: a 4:2:2 picture of 320 x 180
  // (115200 bytes) still fits, and pictures still come out one per call.
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 115200), 0);
  // Two bytes per pixel make 115200 bytes, exactly the limit. Had Clear reset the colour space,
  // dataSize below would differ.
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemColorSpace, 5), 0);
  EXPECT_EQ(QvH264BDec_Clear(h), 0);
  const auto units = access_units(make_stream("testsrc2=size=320x180:rate=15", 2, ""));
  EXPECT_EQ(QvH264BDec_Decode(h, units[0].data(), int32_t(units[0].size()), &info), 1);
  EXPECT_EQ(info.dataSize, 320 * 180 * 2);
  // Numbering starts at 0 for the first picture decoded after Clear.
  EXPECT_EQ(info.pictureNumber, 0);
  EXPECT_EQ(QvH264BDec_Decode(h, nullptr, 0, &info), 1) << "length 0 only reports";
  ASSERT_EQ(QvH264BDec_SetConfiguration(h, QvH264BDecItemColorSpace, 1), 0);
  EXPECT_EQ(QvH264BDec_Decode(h, units[1].data(), int32_t(units[1].size()), &info), 0)
      << "BGRA output of 230400 bytes exceeds the kept limit";
  QvH264BDec_DestroyHandle(h);
}

}  // namespace
