// The OpenGL video renderer on the headless view of an Xvfb of the test's own (Mesa llvmpipe),
// checked by pixel reads of the offscreen pass and of the view.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/opengl_manager.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"
#include "tv-app/stream/render/video_renderer.h"

namespace {

// A picture in the decoders' layout: luma lines, then h/2 lines of Cb (w/2) followed by Cr.
struct Picture {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  Picture(int w, int h, int s) : width(w), height(h), stride(s), bytes(static_cast<size_t>(s) * h * 3 / 2, 0) {}
  uint8_t& y(int x, int row) { return bytes[static_cast<size_t>(row) * stride + x]; }
  uint8_t& cb(int x, int row) { return bytes[static_cast<size_t>(height + row) * stride + x]; }
  uint8_t& cr(int x, int row) { return bytes[static_cast<size_t>(height + row) * stride + width / 2 + x]; }
};

CComPtr<IMediaSample> pictureSample(Picture& p, uint32_t wide, uint32_t interlace, int64_t time) {
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, p.bytes.data(), p.bytes.size(), nullptr);
  buffer->SetCurrentLength(p.bytes.size());
  IMediaSample* raw = nullptr;
  CreateMediaSample(&raw, buffer);
  buffer->Release();
  CComPtr<IMediaSample> s;
  s.Attach(raw);
  s->SetUint32(kQvxTextureStride, static_cast<uint32_t>(p.stride));
  s->SetUint32(kQvxOriginalWidth, static_cast<uint32_t>(p.width));
  s->SetUint32(kQvxOriginalHeight, static_cast<uint32_t>(p.height));
  s->SetUint32(kQvxWidth, static_cast<uint32_t>(p.width));
  s->SetUint32(kQvxHeight, static_cast<uint32_t>(p.height));
  s->SetUint32(kQvxAspectRatio, wide);
  if (interlace) s->SetUint32(kQvxInterlaceInfo, interlace);
  if (time >= 0) s->SetSampleTime(time);
  return s;
}

// The full-range conversion as 8-bit values, rounded as GL stores a normalised float.
void expectedRgb(int Y, int Cb, int Cr, int out[3]) {
  const double y = Y / 255.0, u = Cb / 255.0 - 0.5, v = Cr / 255.0 - 0.5;
  const double c[3] = {y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u};
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0));
}

struct Draws {
  std::vector<VideoRendererX::DrawInfo> infos;
  std::vector<std::vector<uint8_t>> offscreen;  // RGBA, top row first
  static void hook(void* self, const VideoRendererX::DrawInfo& info) {
    auto* d = static_cast<Draws*>(self);
    d->infos.push_back(info);
    std::vector<uint8_t> rgba;
    quarn::gl::ReadFramebuffer(info.offscreen_framebuffer, info.width, info.height, &rgba);
    d->offscreen.push_back(std::move(rgba));
  }
};

class VideoRendererTest : public ::testing::Test {
 protected:
  static bool underThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
  }
  static void SetUpTestSuite() {
    if (underThreadSanitizer()) {
      // Mesa's llvmpipe rasterises on threads of its own and caches shaders on another, and
      // Qt's xcb platform reads X events on a thread of its own, all inside libraries the
      // sanitizer cannot see into (their joins and hand-overs are invisible to it). Drawing on
      // the calling thread (llvmpipe without threads, no shader cache) through Qt's offscreen
      // platform (GLX on the same X server) leaves ThreadSanitizer the renderer's own threads.
      setenv("LP_NUM_THREADS", "0", 1);
      setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    xvfb_ = new quarn::testing::Xvfb();
    ASSERT_TRUE(xvfb_->ok());
    ASSERT_TRUE(quarn::gl::CreateHeadlessView(1280, 720));
  }
  static void TearDownTestSuite() {
    quarn::gl::Shutdown();
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    renderer_ = new VideoRendererX();
    renderer_->Init(VideoRendererInitInfo{}, nullptr);
    const QvRect view{0, 0, 1280, 720};
    renderer_->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, view, view, kVideoAngle0);
    renderer_->SetDrawHook(&Draws::hook, &draws_);
  }
  void TearDown() override {
    if (!renderer_) return;
    renderer_->Terminate();
    renderer_->Release();
  }
  static quarn::testing::Xvfb* xvfb_;
  VideoRendererX* renderer_ = nullptr;
  Draws draws_;
};
quarn::testing::Xvfb* VideoRendererTest::xvfb_ = nullptr;

TEST_F(VideoRendererTest, KnownColoursFollowTheFullRangeFormula) {
  // Eight vertical bands of 8 pixels, each with its own Y, Cb and Cr.
  const int bands[8][3] = {{16, 128, 128}, {235, 128, 128}, {128, 40, 200}, {81, 90, 240},
                           {145, 54, 34},  {41, 240, 110},  {200, 16, 16},  {0, 255, 255}};
  Picture p(64, 32, 128);
  for (int row = 0; row < 32; ++row)
    for (int x = 0; x < 64; ++x) p.y(x, row) = static_cast<uint8_t>(bands[x / 8][0]);
  for (int row = 0; row < 16; ++row)
    for (int x = 0; x < 32; ++x) {
      p.cb(x, row) = static_cast<uint8_t>(bands[x / 4][1]);
      p.cr(x, row) = static_cast<uint8_t>(bands[x / 4][2]);
    }
  // Progressive, then interlaced (the first interlaced picture is its own history: no motion).
  for (uint32_t interlace : {0u, 1u}) {
    draws_ = Draws{};
    ASSERT_EQ(renderer_->Present(pictureSample(p, 1, interlace, -1)), 0x40000u);
    ASSERT_EQ(draws_.offscreen.size(), interlace ? 2u : 1u);
    for (const auto& rgba : draws_.offscreen) {
      ASSERT_EQ(rgba.size(), 64u * 32 * 4);
      int worst = 0;
      for (int row = 0; row < 32; ++row)
        for (int x = 0; x < 64; ++x) {
          int want[3];
          expectedRgb(bands[x / 8][0], bands[x / 8][1], bands[x / 8][2], want);
          const uint8_t* px = &rgba[(static_cast<size_t>(row) * 64 + x) * 4];
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(px[c] - want[c]));
          EXPECT_EQ(px[3], 255);
        }
      EXPECT_LE(worst, 1) << "interlace " << interlace;
    }
  }
}

TEST_F(VideoRendererTest, FfmpegFramesConvertAsOurReadback) {
  // 720 x 480 frames FFmpeg made and decoded (MPEG-2 through its own decoder).
  const std::string dir = quarn::testing::home();
  const std::string yuv = dir + "/frames.yuv";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x480:r=30000/1001:d=0.2 "
                         "-c:v mpeg2video -q:v 3 -f mpegts " + dir + "/t.ts && ffmpeg -nostdin -loglevel error -y -i " +
                         dir + "/t.ts -f rawvideo -pix_fmt yuv420p " + yuv).c_str()),
            0);
  const std::vector<uint8_t> raw = quarn::testing::read_bytes(yuv);
  const int W = 720, H = 480;
  const size_t frame = static_cast<size_t>(W) * H * 3 / 2;
  ASSERT_GE(raw.size(), frame * 3);
  for (int f = 0; f < 3; ++f) {
    const uint8_t* src = raw.data() + frame * static_cast<size_t>(f);
    Picture p(W, H, 1024);
    for (int row = 0; row < H; ++row) std::copy(src + row * W, src + row * W + W, &p.y(0, row));
    const uint8_t* u = src + W * H;
    const uint8_t* v = u + W * H / 4;
    for (int row = 0; row < H / 2; ++row) {
      std::copy(u + row * W / 2, u + row * W / 2 + W / 2, &p.cb(0, row));
      std::copy(v + row * W / 2, v + row * W / 2 + W / 2, &p.cr(0, row));
    }
    draws_ = Draws{};
    ASSERT_EQ(renderer_->Present(pictureSample(p, 0, 0, f * 900900LL)), 0x40000u);
    ASSERT_EQ(draws_.offscreen.size(), 1u);
    double noise = 0, signal = 0;
    for (int row = 0; row < H; ++row)
      for (int x = 0; x < W; ++x) {
        int want[3];
        expectedRgb(p.y(x, row), p.cb(x / 2, row / 2), p.cr(x / 2, row / 2), want);
        const uint8_t* px = &draws_.offscreen[0][(static_cast<size_t>(row) * W + x) * 4];
        for (int c = 0; c < 3; ++c) {
          noise += std::pow(px[c] - want[c], 2);
          signal += 255.0 * 255.0;
        }
      }
    const double psnr = noise == 0 ? 99 : 10 * std::log10(signal / noise);
    EXPECT_GE(psnr, 35.0) << "frame " << f;
  }
}

TEST_F(VideoRendererTest, AFourByThreePictureFillsTheCentreOfTheView) {
  Picture p(64, 48, 128);
  std::fill(p.bytes.begin(), p.bytes.begin() + 128 * 48, 235);
  std::fill(p.bytes.begin() + 128 * 48, p.bytes.end(), 128);
  struct {
    uint32_t wide;
    double left, right;
  } cases[] = {{0, 640 - 0.765 * 640, 640 + 0.765 * 640}, {1, 0, 1280}};
  for (const auto& c : cases) {
    ASSERT_EQ(renderer_->Present(pictureSample(p, c.wide, 0, -1)), 0x40000u);
    std::vector<uint8_t> view;
    int w = 0, h = 0;
    ASSERT_TRUE(quarn::gl::ReadView(&view, &w, &h));
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
      if (view[(static_cast<size_t>(360) * w + x) * 4] > 128) {
        if (first < 0) first = x;
        last = x;
      }
    }
    EXPECT_NEAR(first, c.left, 2.0) << c.wide;
    EXPECT_NEAR(last + 1, c.right, 2.0) << c.wide;
    // The picture overscans the height by 2 %: the top row is picture, not bar.
    EXPECT_GT(view[(static_cast<size_t>(0) * w + 640) * 4], 128);
  }
  int vw = 0, vh = 0;
  quarn::gl::RecordedViewSize(0, &vw, &vh);
  EXPECT_EQ(vw, 1280);
  EXPECT_EQ(vh, 720);
  float xs = 0, ys = 0;
  renderer_->ModelviewScale(false, &xs, &ys);
  EXPECT_FLOAT_EQ(xs, 0.765f);
  EXPECT_FLOAT_EQ(ys, 1.02f);
}

TEST_F(VideoRendererTest, AnInterlacedPictureIsDrawnTwiceHalfAFrameApart) {
  Picture p(64, 32, 512);
  std::fill(p.bytes.begin(), p.bytes.end(), 128);
  // The GL objects are made first, so that their building does not delay the first field.
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, -1)), 0x40000u);
  const int64_t frame27 = 900900;  // 1001/30000 s
  // The second field begins 16,683 us (half a frame) after Present began: measured from just
  // before the call, that is a lower bound the renderer must keep; the upper one only says it
  // was not far later.
  const int64_t times[] = {0,                    // the first picture: 16,683 us
                           frame27,              // a frame later: half the distance
                           frame27 + 2700000};   // 100 ms later, a gap: 16,683 us again
  for (int64_t t : times) {
    ++p.y(0, 0);  // a new picture each time (the same one again would not be drawn)
    draws_ = Draws{};
    const int64_t before = GetMonotonicUs();
    ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 3, t)), 0x40000u);
    ASSERT_EQ(draws_.infos.size(), 2u);
    EXPECT_FALSE(draws_.infos[0].second_field);
    EXPECT_TRUE(draws_.infos[1].second_field);
    const double ms = (draws_.infos[1].began_us - before) / 1000.0;
    EXPECT_GE(ms, 16.6) << t;
    EXPECT_LT(ms, underThreadSanitizer() ? 5000 : 200) << t;  // instrumented drawing is slower
  }
  // A progressive picture is drawn once.
  draws_ = Draws{};
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, 0)), 0x40000u);
  EXPECT_EQ(draws_.infos.size(), 1u);
}

// The same picture again (a still) draws nothing while it is on view, but for a redraw half a
// second after the last draw; another picture, a cleared view or a new output size draws again.
TEST_F(VideoRendererTest, AStillPictureIsNotDrawnAgain) {
  Picture p(64, 32, 128);
  std::fill(p.bytes.begin(), p.bytes.end(), 128);
  const int64_t from = GetMonotonicUs();
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, 0)), 0x40000u);
  draws_ = Draws{};
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, i * 900900LL)), 0x40000u);
  // None while it is on view: no more redraws than half seconds went by since the first draw
  // (none on a machine that draws and presents in time; an instrumented build may take longer).
  EXPECT_LE(draws_.infos.size(), static_cast<size_t>((GetMonotonicUs() - from) / 500000));
  draws_ = Draws{};
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, 6 * 900900LL)), 0x40000u);
  EXPECT_EQ(draws_.infos.size(), 1u) << "redrawn after half a second";
  p.y(10, 10) = 16;
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, 7 * 900900LL)), 0x40000u);
  EXPECT_EQ(draws_.infos.size(), 2u) << "a changed picture";
  renderer_->StopRendering();
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, 8 * 900900LL)), 0x40000u);
  EXPECT_EQ(draws_.infos.size(), 3u) << "after the view was cleared";
  const QvRect view{0, 0, 1280, 720}, small{0, 0, 640, 480};
  renderer_->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, small, small, kVideoAngle0);
  ASSERT_EQ(renderer_->Present(pictureSample(p, 1, 0, 9 * 900900LL)), 0x40000u);
  EXPECT_EQ(draws_.infos.size(), 4u) << "after the output changed shape";
}

// The other field's lines are interpolated where the picture moved and has an edge, and kept
// where it did not move; the previous picture is the one presented last.
TEST_F(VideoRendererTest, DeinterlacingFollowsMotionAgainstThePreviousPicture) {
  Picture flat(64, 32, 128), comb(64, 32, 128);
  std::fill(flat.bytes.begin(), flat.bytes.end(), 128);
  std::fill(flat.bytes.begin(), flat.bytes.begin() + 128 * 32, 16);
  comb.bytes = flat.bytes;
  for (int row = 0; row < 32; row += 2) std::fill(&comb.y(0, row), &comb.y(0, row) + 64, 235);  // top field bright
  auto luma = [](const std::vector<uint8_t>& rgba, int row) { return static_cast<int>(rgba[(row * 64 + 32) * 4 + 1]); };
  int bright[3], dark[3];
  expectedRgb(235, 128, 128, bright);
  expectedRgb(16, 128, 128, dark);

  ASSERT_EQ(renderer_->Present(pictureSample(flat, 1, 1, 0)), 0x40000u);
  // The comb after a flat picture: every line moved. Showing the top field, the bottom lines
  // between two bright ones become bright; showing the bottom field, the top lines between two
  // dark ones become dark.
  draws_ = Draws{};
  ASSERT_EQ(renderer_->Present(pictureSample(comb, 1, 1, 900900)), 0x40000u);
  ASSERT_EQ(draws_.offscreen.size(), 2u);
  for (int row = 10; row < 14; ++row) {
    EXPECT_NEAR(luma(draws_.offscreen[0], row), bright[1], 1) << row;
    EXPECT_NEAR(luma(draws_.offscreen[1], row), dark[1], 1) << row;
  }
  // The same comb again (but for one pixel, so that it is drawn): no motion against the
  // previous picture, so every line is kept.
  comb.y(0, 0) = 17;
  draws_ = Draws{};
  ASSERT_EQ(renderer_->Present(pictureSample(comb, 1, 1, 1801800)), 0x40000u);
  ASSERT_EQ(draws_.offscreen.size(), 2u);
  for (const auto& rgba : draws_.offscreen)
    for (int row = 10; row < 14; ++row) EXPECT_NEAR(luma(rgba, row), row % 2 ? dark[1] : bright[1], 1) << row;
}

TEST_F(VideoRendererTest, AStrideChangeRecreatesTheTexturesBeforeTheUpload) {
  Picture small(64, 32, 512);
  std::fill(small.bytes.begin(), small.bytes.end(), 60);
  Picture full(1920, 1080, 2048);
  std::fill(full.bytes.begin(), full.bytes.begin() + 2048 * 1080, 200);
  std::fill(full.bytes.begin() + 2048 * 1080, full.bytes.end(), 128);
  full.y(1919, 1079) = 10;  // the last pixel, read through the new stride
  ASSERT_EQ(renderer_->Present(pictureSample(small, 1, 0, -1)), 0x40000u);
  draws_ = Draws{};
  ASSERT_EQ(renderer_->Present(pictureSample(full, 1, 0, -1)), 0x40000u);
  ASSERT_EQ(draws_.offscreen.size(), 1u);
  const auto& rgba = draws_.offscreen[0];
  EXPECT_NEAR(rgba[0], 200, 1);
  EXPECT_NEAR(rgba[(static_cast<size_t>(1079) * 1920 + 1919) * 4], 10, 1);
  EXPECT_NEAR(rgba[(static_cast<size_t>(540) * 1920 + 960) * 4 + 1], 200, 1);
}

TEST_F(VideoRendererTest, RefusedPicturesDrawNothing) {
  Picture p(64, 32, 512);
  // Presentation disabled by a surface other than 2.
  const QvRect view{0, 0, 1280, 720};
  renderer_->SetVideoOutputPosition(reinterpret_cast<void*>(1), view, view, view, view, view, kVideoAngle0);
  EXPECT_EQ(renderer_->Present(pictureSample(p, 1, 0, -1)), 0xC0040000u);
  EXPECT_EQ(renderer_->RepaintVideo(), 0xC0040000u);
  renderer_->SetVideoOutputPosition(reinterpret_cast<void*>(2), view, view, view, view, view, kVideoAngle0);
  EXPECT_EQ(renderer_->RepaintVideo(), 0x40000u);
  // A missing size attribute: the attribute store's failure.
  auto s = pictureSample(p, 1, 0, -1);
  IMediaSample* bare = nullptr;
  CreateMediaSample(&bare, nullptr);
  EXPECT_TRUE(StreamFailed(renderer_->Present(bare)));
  bare->Release();
  EXPECT_EQ(renderer_->Present(nullptr), 0xC0040004u);
  EXPECT_TRUE(draws_.infos.empty());
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(renderer_->QueryInterface(IID_IAttributes, &out), 0xC0010003u);
  EXPECT_EQ(out, nullptr);
}

TEST_F(VideoRendererTest, AShaderThatDoesNotBuildIsReportedAndTheProcessLivesOn) {
  ASSERT_EQ(OpenGLManagerLockNSetCurrentContext(0), 1u);
  EXPECT_EQ(VideoRendererX::BuildShader("#version 120\nvoid main() { this is not glsl }", GL_FRAGMENT_SHADER), 0u);
  EXPECT_EQ(VideoRendererX::BuildProgram("#version 120\nvoid main() { gl_Position = vec4(0.0); }",
                                         "#version 120\nvoid main() { gl_FragColor = undefinedThing; }"),
            0u);
  EXPECT_EQ(OpenGLManagerUnlock(0), 0u);
  // The renderer still draws afterwards.
  Picture p(64, 32, 512);
  EXPECT_EQ(renderer_->Present(pictureSample(p, 1, 0, -1)), 0x40000u);
}

TEST_F(VideoRendererTest, ContextFunctionsAnswerAsGiven) {
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(3), 1001u);
  EXPECT_EQ(OpenGLManagerUnlock(1), 1002u);  // not locked
  EXPECT_FALSE(OpenGLManagerContextExist(1));
  ASSERT_EQ(OpenGLManagerLockNSetCurrentContext(1), 1u);
  EXPECT_TRUE(OpenGLManagerContextExist(1));
  EXPECT_EQ(OpenGLManagerDrawView(1), 0u);
  EXPECT_EQ(OpenGLManagerUnlock(1), 0u);
  OpenGLManagerDestroyContext(1);
  EXPECT_FALSE(OpenGLManagerContextExist(1));
}

}  // namespace
