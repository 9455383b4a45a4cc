// The picture scaler and the macroblock-information converter: the platform's resize kernels
// (portable and SSE2) against a plain model of the mapping, bands of any worker count against
// one call, the field options, and the converter's grid rules.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <memory>
#include <random>
#include <vector>

#include "disc-writer/video-transcoder/frontend/mbinfo_converter.h"
#include "disc-writer/video-transcoder/frontend/scaler.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "platform/ipp/ipp.h"

namespace {

using qvx_mpegvt::Rect;
using qvx_mpegvt::Size;

// The mapping: destination (x, y) from source (x / fx, y / fy), bilinear in 128ths, the
// rectangle's last row and column repeating beyond it.
std::vector<uint8_t> model(const std::vector<uint8_t>& src, int sw, int sh, IppiRect sr, int dw, int dh,
                           IppiRect dr, double fx, double fy) {
  std::vector<uint8_t> out(size_t(dw) * dh, 0);
  const int left = std::max(sr.x, 0), top = std::max(sr.y, 0);
  const int right = std::min(sr.x + sr.width, sw) - 1, bottom = std::min(sr.y + sr.height, sh) - 1;
  auto tap = [](double p, int low, int high, int* i0, int* i1, int* w) {
    const double f = std::floor(p);
    *w = 0;
    if (f < low) *i0 = low;
    else if (f >= high) *i0 = high;
    else {
      *i0 = int(f);
      *w = int(std::lround((p - f) * 128));
      if (*w == 128) {
        ++*i0;
        *w = 0;
      }
    }
    *i1 = std::min(*i0 + 1, high);
  };
  for (int y = dr.y; y < dr.y + dr.height; ++y)
    for (int x = dr.x; x < dr.x + dr.width; ++x) {
      int x0, x1, wx, y0, y1, wy;
      tap(x / fx, left, right, &x0, &x1, &wx);
      tap(y / fy, top, bottom, &y0, &y1, &wy);
      auto h = [&](int row) { return src[size_t(row) * sw + x0] * (128 - wx) + src[size_t(row) * sw + x1] * wx; };
      out[size_t(y) * dw + x] = uint8_t((h(y0) * (128 - wy) + h(y1) * wy + 8192) >> 14);
    }
  return out;
}

struct KernelLevel {
  explicit KernelLevel(int level) { ippSetKernelLevel(level); }
  ~KernelLevel() { ippSetKernelLevel(-1); }
};

TEST(ResizeKernels, PortableAndSse2FollowTheModel) {
  std::mt19937 rng(11);
  struct Case {
    int sw, sh;
    IppiRect sr;
    int dw, dh;
    IppiRect dr;
  } cases[] = {
      {1440, 1088, {0, 0, 1440, 1080}, 720, 480, {0, 0, 720, 480}},  // the broadcast to DVD case
      {37, 23, {0, 0, 37, 23}, 19, 11, {0, 0, 19, 11}},              // odd sizes
      {33, 17, {3, 2, 20, 9}, 61, 41, {5, 4, 50, 30}},              // enlarging, inner rectangles
      {16, 16, {7, 7, 1, 1}, 9, 9, {0, 0, 9, 9}},                   // a 1-pixel source rectangle
      {40, 30, {0, 0, 40, 30}, 8, 8, {3, 5, 1, 1}},                 // a 1-pixel destination
  };
  for (int level : {0, 1}) {
    KernelLevel fixed(level);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
      std::vector<uint8_t> src(size_t(c.sw) * c.sh);
      for (uint8_t& v : src) v = uint8_t(rng());
      const double fx = double(c.dr.width) / c.sr.width, fy = double(c.dr.height) / c.sr.height;
      int size = 0;
      ASSERT_EQ(ippiResizeGetBufSize(c.sr, c.dr, 1, IPPI_INTER_LINEAR, &size), ippStsNoErr);
      std::vector<uint8_t> work(static_cast<size_t>(size)), dst(size_t(c.dw) * c.dh, 0);
      ASSERT_EQ(ippiResizeSqrPixel_8u_C1R(src.data(), {c.sw, c.sh}, c.sw, c.sr, dst.data(), c.dw, c.dr, fx, fy, 0, 0,
                                          IPPI_INTER_LINEAR, work.data()),
                ippStsNoErr);
      EXPECT_TRUE(dst == model(src, c.sw, c.sh, c.sr, c.dw, c.dh, c.dr, fx, fy));
    }
  }
  int size = 0;
  EXPECT_EQ(ippiResizeGetBufSize({0, 0, 4, 4}, {0, 0, 4, 4}, 1, 1, &size), ippStsInterpolationErr);
}

// Bands of 1, 3, 7 and 64 workers give the samples of one call; 480 rows on 3 workers are
// bands of 160, on 7 bands of 69 and a last of 66.
TEST(PictureScaler, BandsEqualOneCall) {
  struct Layout {
    uint32_t workers;
    int32_t band, count;
  } layouts[] = {{1, 480, 1}, {3, 160, 3}, {7, 69, 7}, {64, 8, 60}};
  std::mt19937 rng(3);
  std::vector<uint8_t> src(size_t(1440) * 1080);
  for (uint8_t& v : src) v = uint8_t(rng());
  const IppiRect sr = {0, 0, 1440, 1080}, whole = {0, 0, 720, 480};
  const double fx = 0.5, fy = 480.0 / 1080;
  int size = 0;
  ippiResizeGetBufSize(sr, whole, 1, IPPI_INTER_LINEAR, &size);
  std::vector<uint8_t> work(static_cast<size_t>(size)), one(720 * 480), banded(720 * 480);
  ippiResizeSqrPixel_8u_C1R(src.data(), {1440, 1080}, 1440, sr, one.data(), 720, whole, fx, fy, 0, 0, 2, work.data());
  for (const Layout& l : layouts) {
    int32_t band = 0, count = 0;
    qvx_mpegvt::Scaler::BandLayout(480, l.workers, &band, &count);
    EXPECT_EQ(band, l.band);
    EXPECT_EQ(count, l.count);
    EXPECT_EQ(480 - band * (count - 1), l.workers == 7 ? 66 : l.band) << l.workers;
    std::fill(banded.begin(), banded.end(), 0);
    for (int32_t i = 0; i < count; ++i) {
      const IppiRect r = {0, band * i, 720, i + 1 == count ? 480 - band * (count - 1) : band};
      ippiResizeSqrPixel_8u_C1R(src.data(), {1440, 1080}, 1440, sr, banded.data(), 720, r, fx, fy, 0, 0, 2, work.data());
    }
    EXPECT_TRUE(banded == one) << l.workers << " workers";
  }
  // The scaler itself on as many workers as this machine gives, against one.
  std::vector<uint8_t> single(720 * 480), pooled(720 * 480);
  {
    mvt_test::ScopedProcessors narrow(1);
    qvx_mpegvt::Scaler s;
    ASSERT_TRUE(s.Initialize());
    EXPECT_EQ(s.WorkerCount(), 1u);
    ASSERT_TRUE(s.Scale(src.data(), Size(1440, 1080), 1440, Rect(0, 0, 1440, 1080), single.data(), fx, fy, 720,
                        Rect(0, 0, 720, 480)));
  }
  for (int workers : {3, 7}) {
    if (mvt_test::usable_processors() < workers) continue;
    std::unique_ptr<mvt_test::ScopedProcessors> narrow = std::make_unique<mvt_test::ScopedProcessors>(workers);
    qvx_mpegvt::Scaler s;
    ASSERT_TRUE(s.Initialize());
    narrow.reset();
    EXPECT_EQ(s.WorkerCount(), uint32_t(workers));
    ASSERT_TRUE(s.Scale(src.data(), Size(1440, 1080), 1440, Rect(0, 0, 1440, 1080), pooled.data(), fx, fy, 720,
                        Rect(0, 0, 720, 480)));
    EXPECT_TRUE(pooled == single) << workers << " workers";
  }
  EXPECT_TRUE(single == one);
}

// One-field scaling reads only the even source rows and doubles the vertical factor; with
// separate fields, each output field comes only from the source field of its parity.
TEST(PictureScaler, FieldOptions) {
  const int sw = 1920, sh = 1080, dw = 720, dh = 480;
  std::mt19937 rng(5);
  std::vector<uint8_t> src(size_t(sw) * sh);
  for (uint8_t& v : src) v = uint8_t(rng());
  qvx_mpegvt::Scaler s;
  ASSERT_TRUE(s.Initialize());
  auto scale = [&](const std::vector<uint8_t>& in, bool byFields, bool separate) {
    std::vector<uint8_t> out(size_t(dw) * dh, 0);
    EXPECT_TRUE(s.Scale(in.data(), Size(sw, sh), sw, Rect(0, 0, sw, sh), out.data(), double(dw) / sw,
                        double(dh) / sh, dw, Rect(0, 0, dw, dh), byFields, separate));
    return out;
  };
  auto with_rows = [&](int parity, uint8_t value) {
    std::vector<uint8_t> v = src;
    for (int r = parity; r < sh; r += 2) memset(&v[size_t(r) * sw], value, size_t(sw));
    return v;
  };
  // One field: the odd rows never matter, and it is the even rows' plane scaled with 2 x fy.
  const std::vector<uint8_t> one = scale(src, true, false);
  EXPECT_TRUE(one == scale(with_rows(1, 0), true, false));
  EXPECT_TRUE(one == scale(with_rows(1, 255), true, false));
  std::vector<uint8_t> even(size_t(sw) * (sh / 2));
  for (int r = 0; r < sh / 2; ++r) memcpy(&even[size_t(r) * sw], &src[size_t(2 * r) * sw], size_t(sw));
  std::vector<uint8_t> direct(size_t(dw) * dh);
  ASSERT_TRUE(s.Scale(even.data(), Size(sw, sh / 2), sw, Rect(0, 0, sw, sh / 2), direct.data(), double(dw) / sw,
                      2.0 * dh / sh, dw, Rect(0, 0, dw, dh)));
  EXPECT_TRUE(one == direct);
  // Separate fields: changing one source field changes only the output field of its parity.
  const std::vector<uint8_t> both = scale(src, true, true);
  for (int parity : {0, 1}) {
    const std::vector<uint8_t> changed = scale(with_rows(parity, 255), true, true);
    bool own = false, other = true;
    for (int r = 0; r < dh; ++r) {
      const bool same = memcmp(&changed[size_t(r) * dw], &both[size_t(r) * dw], size_t(dw)) == 0;
      if ((r & 1) == parity) own = own || !same;
      else other = other && same;
    }
    EXPECT_TRUE(own) << "parity " << parity;
    EXPECT_TRUE(other) << "parity " << parity;
  }
  // By frame: the plain scale.
  std::vector<uint8_t> plain(size_t(dw) * dh);
  ASSERT_TRUE(s.Scale(src.data(), Size(sw, sh), sw, Rect(0, 0, sw, sh), plain.data(), double(dw) / sw,
                      double(dh) / sh, dw, Rect(0, 0, dw, dh)));
  EXPECT_TRUE(scale(src, false, true) == plain);
}

// The three planes of a picture (and their fields) in one hand-off to the workers, each
// worker making its band of every one, give what one worker makes plane by plane; the
// caller's own work runs once meanwhile.
TEST(PictureScaler, ThreePlanesAtOnceEqualPlaneByPlaneOnOneWorker) {
  const int sw = 1440, sh = 1088, dw = 720, dh = 480;
  std::mt19937 rng(9);
  std::vector<uint8_t> src(size_t(sw) * sh * 3 / 2);
  for (uint8_t& v : src) v = uint8_t(rng());
  const uint8_t* cb = src.data() + size_t(sw) * sh;
  const uint8_t* cr = cb + size_t(sw) * sh / 4;
  qvx_mpegvt::Scaler single;
  {
    mvt_test::ScopedProcessors narrow(1);
    ASSERT_TRUE(single.Initialize());
  }
  qvx_mpegvt::Scaler pooled;
  ASSERT_TRUE(pooled.Initialize());
  const double fx = double(dw) / sw, fy = double(dh) / 1080;
  for (int fields = 0; fields < 3; ++fields) {
    SCOPED_TRACE(fields);
    const bool byFields = fields > 0, separate = fields == 2;
    std::vector<uint8_t> want(size_t(dw) * dh * 3 / 2, 1), got(want.size(), 2);
    uint8_t* w = want.data();
    ASSERT_TRUE(single.Scale(src.data(), Size(sw, sh), sw, Rect(0, 4, sw, 1080), w, fx, fy, dw, Rect(0, 0, dw, dh),
                             byFields, separate));
    for (const uint8_t* plane : {cb, cr}) {
      w += plane == cb ? size_t(dw) * dh : size_t(dw) * dh / 4;
      ASSERT_TRUE(single.Scale(plane, Size(sw / 2, sh / 2), sw / 2, Rect(0, 2, sw / 2, 540), w, fx, fy, dw / 2,
                               Rect(0, 0, dw / 2, dh / 2), byFields, separate));
    }
    uint8_t* g = got.data();
    // The caller's work alongside runs once, on this thread.
    struct Meanwhile {
      std::thread::id thread;
      int runs = 0;
    } meanwhile{std::this_thread::get_id()};
    auto note = [](void* p) {
      auto* m = static_cast<Meanwhile*>(p);
      m->runs += m->thread == std::this_thread::get_id() ? 1 : 100;
    };
    ASSERT_TRUE(pooled.ScaleYCbCr420(src.data(), cb, cr, Size(sw, sh), sw, Rect(0, 4, sw, 1080), g,
                                     g + size_t(dw) * dh, g + size_t(dw) * dh * 5 / 4, dw, Rect(0, 0, dw, dh), fx, fy,
                                     byFields, separate, note, &meanwhile));
    EXPECT_TRUE(got == want);
    EXPECT_EQ(meanwhile.runs, 1);
  }
}

// Scalers made on one thread while another's workers scale (each handle of the transcoder has
// its own): making one picks the kernels again, which the running workers read
// (ThreadSanitizer runs this label).
TEST(PictureScaler, MadeWhileAnotherScales) {
  std::vector<uint8_t> src(size_t(720) * 480, 77), dst(size_t(352) * 240);
  qvx_mpegvt::Scaler running;
  ASSERT_TRUE(running.Initialize());
  std::atomic<bool> stop{false};
  std::thread user([&] {
    while (!stop.load())
      running.Scale(src.data(), Size(720, 480), 720, Rect(0, 0, 720, 480), dst.data(), 352.0 / 720, 0.5, 352,
                    Rect(0, 0, 352, 240));
  });
  for (int i = 0; i < 20; ++i) {
    qvx_mpegvt::Scaler other;
    EXPECT_TRUE(other.Initialize());
  }
  stop = true;
  user.join();
  EXPECT_EQ(dst[0], 77);
}

// The converter on the 1440x1088 grid to 720x480: 2 source columns and 1 or 2 source rows per
// target macroblock (a row straddling two target rows is covered by neither), so at most 4
// candidates a direction, scaled by 0.5 and 480 / 1088 toward zero.
TEST(MacroblockConverter, GridCandidatesAndFlags) {
  const int sw = 1440, sh = 1088, cols = 90, rows = 68, dw = 720, dh = 480;
  std::vector<stMBInfo> src(size_t(cols) * rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      stMBInfo& m = src[size_t(r) * cols + c];
      m = stMBInfo{};
      m.macroblock_type = kMbMotionForward | kMbPattern;
      m.motion_type = kMotionFrame;
      m.motion_vector[0][0][0] = 2 * c + 1;
      m.motion_vector[0][0][1] = -(3 * r + 1);
      m.coded_bits = uint32_t(r * 1000 + c);
    }
  // Row 40 all intra; a field macroblock at (row 44, column 10).
  for (int c = 0; c < cols; ++c) src[size_t(40) * cols + c].macroblock_type = kMbIntra;
  stMBInfo& f = src[size_t(44) * cols + 10];
  f.motion_type = kMotionField;
  f.motion_vector[1][0][0] = 7;
  f.motion_vector[1][0][1] = 9;
  f.motion_vertical_field_select[0][0] = 1;
  std::vector<stMBInfo> single(size_t(45) * 30), pooled(size_t(45) * 30);
  {
    mvt_test::ScopedProcessors narrow(1);
    qvx_mpegvt::MBInfoConverter one;
    ASSERT_TRUE(one.Initialize());
    ASSERT_EQ(one.Convert(src.data(), sw, sh, Rect(0, 0, 1440, 1080), single.data(), dw, dh), 0);
  }
  qvx_mpegvt::MBInfoConverter all;
  ASSERT_TRUE(all.Initialize());
  ASSERT_EQ(all.Convert(src.data(), sw, sh, Rect(0, 0, 1440, 1080), pooled.data(), dw, dh), 0);
  EXPECT_EQ(memcmp(single.data(), pooled.data(), single.size() * sizeof(stMBInfo)), 0);
  // The same records made on the calling thread of a converter with workers.
  std::vector<stMBInfo> here(pooled.size());
  ASSERT_EQ(all.Convert(src.data(), sw, sh, Rect(0, 0, 1440, 1080), here.data(), dw, dh, true), 0);
  EXPECT_EQ(memcmp(here.data(), pooled.data(), here.size() * sizeof(stMBInfo)), 0);
  const double vs = 480.0 / 1088;
  for (int i = 0; i < 30; ++i) {
    const int r0 = int(std::ceil(36.0 * i / 16)), r1 = int(std::floor(36.0 * (i + 1) / 16));
    for (int j = 0; j < 45; ++j) {
      const stMBInfo& t = single[size_t(i) * 45 + j];
      SCOPED_TRACE(::testing::Message() << "target " << i << "," << j);
      const bool intraRow = r0 <= 40 && 40 < r1;
      EXPECT_EQ(t.motion_vector[0][0][0], 0);  // never written
      EXPECT_LE(t.forward_count, 4u);
      EXPECT_EQ(t.backward_count, 0u);
      EXPECT_EQ(t.coded_bits, uint32_t(r0 * 1000 + 2 * j));  // the first covered source
      if (intraRow && r1 - r0 == 1) {
        EXPECT_EQ(t.macroblock_type, uint32_t(kMbIntra));  // all covered sources intra
        EXPECT_EQ(t.forward_count, 0u);
        continue;
      }
      EXPECT_EQ(t.forward_count, uint32_t(2 * (r1 - r0 - (intraRow ? 1 : 0))));
      const int r = r0 == 40 ? 41 : r0;
      EXPECT_EQ(t.forward_first[0][0], int32_t((2 * (2 * j) + 1) * 0.5));
      EXPECT_EQ(t.forward_first[0][1], int32_t(-(3 * r + 1) * vs));
      const bool field = r0 <= 44 && 44 < r1 && j == 5;
      EXPECT_EQ(t.motion_type, field ? uint32_t(kMotionField) : uint32_t(kMotionFrame));
    }
  }
  // The field macroblock's candidate: vertical doubled, the second vector its own.
  const stMBInfo& t = single[size_t(19) * 45 + 5];  // target row 19 covers source rows 43, 44
  ASSERT_EQ(t.forward_count, 4u);
  EXPECT_EQ(t.forward_first[2][1], int32_t(-(3 * 44 + 1) * vs) * 2);
  EXPECT_EQ(t.forward_second[2][0], int32_t(7 * 0.5));
  EXPECT_EQ(t.forward_second[2][1], int32_t(9 * vs * 2));
  EXPECT_EQ(t.forward_second[0][0], 0);
  // A target covering more than 8 sources keeps 8.
  std::vector<stMBInfo> small(size_t(11) * 9);
  ASSERT_EQ(all.Convert(src.data(), sw, sh, Rect(), small.data(), 176, 144), 0);
  EXPECT_EQ(small[0].forward_count, 8u);
}

}  // namespace
