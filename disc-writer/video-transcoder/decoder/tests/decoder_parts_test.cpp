// The decoder's parts on small inputs: the input buffer and bit reader, the header parser,
// the surface bookkeeping, the pixel kernels against their plain forms, and streams written
// bit by bit for what no encoder writes (vectors leaving the reference, saturated blocks,
// sizes from extension bits).
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "disc-writer/video-transcoder/decoder/bitstream_manager.h"
#include "disc-writer/video-transcoder/decoder/block_kernels.h"
#include "disc-writer/video-transcoder/decoder/buffer_manager.h"
#include "disc-writer/video-transcoder/decoder/header_parser.h"
#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"
#include "disc-writer/video-transcoder/decoder/picture_manager.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "platform/ipp/mpeg2_idct.h"

namespace {

using mvt_test::EsWriter;
using Decoder = std::unique_ptr<Pelkin::MpegVideoDecoder, void (*)(Pelkin::MpegVideoDecoder*)>;

Decoder make_decoder() {
  Decoder d(Pelkin::MpegVideoDecoder::CreateInstance(), Pelkin::MpegVideoDecoder::DestroyInstance);
  if (d) d->DetectConfiguration();
  return d;
}

// A 4:2:0 intra macroblock of an I picture: DC differentials per block, no AC.
void intra_macroblock(EsWriter& w, uint32_t increment, const int dc[6]) {
  w.increment(increment);
  w.bits(1, 1);  // macroblock_type intra
  for (int b = 0; b < 6; ++b) {
    w.dc(dc[b], b < 4);
    w.end_of_block();
  }
}

// An I picture of width x height whose macroblocks have DC levels that vary across the picture.
void intra_picture(EsWriter& w, int width, int height, int temporalReference) {
  w.picture(temporalReference, 1);
  w.picture_coding_extension(1);
  for (int row = 0; row < height / 16; ++row) {
    w.slice(row, 8);
    for (int col = 0; col < width / 16; ++col) {
      // Differentials from the previous block: a ramp along the row, reset each slice.
      const int step = col == 0 ? 20 * (row + 1) : 7;
      const int dc[6] = {step, 3, -2, 5, col == 0 ? -9 : 2, col == 0 ? 11 : -1};
      intra_macroblock(w, 1, dc);
    }
  }
}

// --- Input buffer and bit reader -------------------------------------------------------------

TEST(DecoderInput, LockSizesAndOffsets) {
  bool ok = false;
  Pelkin::MpegBufferManager b(1048576, &ok);
  ASSERT_TRUE(ok);
  std::vector<uint8_t> big(1048577, 0xFF);
  struct Case {
    uint32_t length;
    int result;
  } cases[] = {{1048577, -2}, {1048576, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(b.Lock(big.data(), c.length), c.result) << c.length;
    if (c.result == 0) EXPECT_EQ(b.Lock(big.data(), 1), -1);  // already locked
    b.Unlock();
  }
  EXPECT_EQ(b.Lock(big.data(), 1048576), 0);  // 2 MiB held now
  b.Unlock();
  EXPECT_EQ(b.Lock(big.data(), 1), -2);  // no room beside them
  EXPECT_EQ(b.Flush(), 0);
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(b.Peek(0, 4, &p, &n), -3);  // nothing held
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(b.Lock(big.data(), 10), 0);
  EXPECT_EQ(b.Peek(2, 4, &p, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(b.Peek(2, 20, &p, &n), -3);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(b.PutForward(2, 20), -3);  // all consumed anyway
  EXPECT_EQ(b.Held(), 0u);
  EXPECT_EQ(b.Flush(), -1);  // locked
  b.Unlock();
}

TEST(DecoderInput, ElementsEndWithTheNextStartCode) {
  EsWriter w;
  w.sequence(32, 32, true);
  w.gop(true);
  intra_picture(w, 32, 32, 0);
  std::vector<uint8_t> es = w.finish();
  es.resize(es.size() - 4);  // no sequence end: the last slice stays open
  // Garbage before the first start code goes with the first element.
  const std::vector<uint8_t> garbage = {0x12, 0x00, 0x00, 0x34, 0x00, 0x01, 0xFF};
  es.insert(es.begin(), garbage.begin(), garbage.end());
  const std::vector<size_t> starts = [&] {
    std::vector<size_t> s;
    for (size_t i = 0; i + 3 < es.size(); ++i)
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) s.push_back(i);
    return s;
  }();
  bool ok = false;
  Pelkin::MpegBufferManager b(1048576, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(b.Lock(es.data(), uint32_t(es.size())), 0);
  EXPECT_EQ(b.HasPictures(), 1);  // one picture, nothing after it
  std::vector<std::vector<uint8_t>> elements;
  const uint8_t* e = nullptr;
  uint32_t n = 0;
  while (b.GetElement(&e, &n) == 0) elements.emplace_back(e, e + n);
  // Every element but the last slice, each from its start code through the next one's 4 bytes.
  ASSERT_EQ(elements.size(), starts.size() - 1);
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::vector<uint8_t> want(es.begin() + ptrdiff_t(starts[i]), es.begin() + ptrdiff_t(starts[i + 1] + 4));
    EXPECT_EQ(elements[i], want) << "element " << i;
  }
  EXPECT_EQ(elements[0][3], 0xB3);
  b.Unlock();
  // A lone start code brings the last slice out.
  const uint8_t lone[4] = {0x00, 0x00, 0x01, 0xB2};
  ASSERT_EQ(b.Lock(lone, 4), 0);
  ASSERT_EQ(b.GetElement(&e, &n), 0);
  std::vector<uint8_t> last(es.begin() + ptrdiff_t(starts.back()), es.end());
  last.insert(last.end(), lone, lone + 4);
  EXPECT_EQ(std::vector<uint8_t>(e, e + n), last);
  EXPECT_EQ(b.GetElement(&e, &n), 1);
  EXPECT_EQ(b.GetElement(nullptr, &n), -4);
  b.Unlock();
}

// The start code scan (sixteen positions at a time, then byte by byte) finds the first prefix
// with a byte after it, as a plain scan does: random bytes that are mostly 0 and 1, every length
// up to 80 and every start within a vector's width.
TEST(DecoderInput, StartCodeScanFindsTheFirstPrefix) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 9);
  int hits = 0;
  for (int n = 0; n < 3000; ++n) {
    std::vector<uint8_t> data(96);
    for (uint8_t& v : data) {
      const int r = pick(rng);
      v = uint8_t(r < 5 ? 0 : (r < 7 ? 1 : 2));
    }
    const uint32_t from = uint32_t(n % 16), length = uint32_t(n % 81);
    if (from + length > data.size()) continue;
    const uint8_t* d = data.data() + from;
    int64_t want = -1;
    for (uint32_t i = 0; i + 3 < length && want < 0; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) want = i;
    uint32_t at = 0;
    const bool found = Pelkin::MpegBufferManager::searchStartCode(d, length, &at);
    ASSERT_EQ(found, want >= 0) << "case " << n;
    if (found) {
      ASSERT_EQ(int64_t(at), want) << "case " << n;
    }
    hits += found ? 1 : 0;
  }
  EXPECT_GT(hits, 1000);  // both outcomes were met
}

TEST(DecoderInput, ReadingPastAnElementGivesSequenceEndCodes) {
  const std::vector<uint8_t> data = {0x00, 0x00, 0x01, 0xB2, 0xA5, 0x5A};
  for (size_t offset : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
    std::vector<uint8_t> buf(16, 0xEE);
    memcpy(buf.data() + offset, data.data(), data.size());
    Pelkin::BitstreamManager r;
    r.Initialize(buf.data() + offset, uint32_t(data.size()));
    EXPECT_EQ(r.GetBits(32), 0x000001B2u) << offset;
    EXPECT_EQ(r.GetBitsS(4), -6);  // 0xA as a signed 4-bit value
    EXPECT_EQ(r.GetBits(12), 0x55Au);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.GetBits(32), 0x000001B7u) << offset;
    EXPECT_TRUE(r.PastEnd());
  }
}

// --- Header parser ---------------------------------------------------------------------------

std::vector<uint8_t> header_bytes(void (*write)(EsWriter&)) {
  EsWriter w;
  write(w);
  return w.finish();
}

TEST(DecoderHeaders, SequenceHeaderChecksAndDefaults) {
  Pelkin::HeaderParser p;
  auto sequence = [](int width, int height, int aspect, int rate) {
    EsWriter w;
    w.start_code(0xB3);
    w.bits(uint32_t(width), 12);
    w.bits(uint32_t(height), 12);
    w.bits(uint32_t(aspect), 4);
    w.bits(uint32_t(rate), 4);
    w.bits(1000, 18);
    w.bits(1, 1);
    w.bits(100, 10);
    w.bits(0, 3);
    return w.finish();
  };
  struct Case {
    int width, height, aspect, rate;
    bool ok;
  } cases[] = {{720, 480, 2, 4, true}, {720, 480, 0, 4, false}, {720, 480, 2, 0, false},
               {0, 480, 2, 4, false},  {720, 0, 2, 4, false}};  // a size of 0 would size empty buffers
  for (const Case& c : cases) {
    const std::vector<uint8_t> es = sequence(c.width, c.height, c.aspect, c.rate);
    EXPECT_EQ(p.ParseHeader(es.data(), uint32_t(es.size())), c.ok) << c.width << "x" << c.height;
  }
  // An MPEG-1 stream (no extensions) decodes as progressive 4:2:0 frame pictures.
  const std::vector<uint8_t> es = sequence(352, 288, 1, 3);
  ASSERT_TRUE(p.ParseHeader(es.data(), uint32_t(es.size())));
  const Pelkin::HeaderData& h = p.Data();
  EXPECT_EQ(h.sequence_extension.progressive_sequence, 1u);
  EXPECT_EQ(h.sequence_extension.chroma_format, 1u);
  EXPECT_EQ(h.picture_coding_extension.picture_structure, 3u);
  EXPECT_EQ(h.block_count, 6u);
  EXPECT_EQ(h.mb_width, 22u);
  EXPECT_EQ(h.mb_height, 18u);
  EXPECT_EQ(h.quant_matrix_extension.intra_quantiser_matrix[1], 16);  // the default matrix, raster order
  EXPECT_EQ(h.quant_matrix_extension.scaled[Pelkin::kNonIntraLuma][0][3][5], 16u * 6);
  EXPECT_EQ(h.quant_matrix_extension.scaled[Pelkin::kIntraLuma][1][31][0], 8u * 112);
}

TEST(DecoderHeaders, SequenceExtensionSizesAndChecks) {
  Pelkin::HeaderParser p;
  auto parse_all = [&](const std::vector<uint8_t>& es) {
    bool ok = true;
    for (size_t at : mvt_test::start_codes(es, 0xB3)) ok = p.ParseHeader(es.data() + at, uint32_t(es.size() - at)) && ok;
    for (size_t at : mvt_test::start_codes(es, 0xB5)) ok = p.ParseHeader(es.data() + at, uint32_t(es.size() - at)) && ok;
    return ok;
  };
  // Extension bits above the 12: every derived size follows the combined values.
  EsWriter w;
  w.sequence(32, 48, true, 1, 2);
  ASSERT_TRUE(parse_all(w.finish()));
  const Pelkin::HeaderData& h = p.Data();
  EXPECT_EQ(h.sequence_header.horizontal_size, 4096u + 32);
  EXPECT_EQ(h.sequence_header.vertical_size, 8192u + 48);
  EXPECT_EQ(h.mb_width, (4096u + 32 + 15) / 16);
  EXPECT_EQ(h.mb_height, (8192u + 48 + 15) / 16);
  EXPECT_EQ(h.coded_width, h.mb_width * 16);
  EXPECT_EQ(h.chroma_height, h.coded_height / 2);
  // chroma_format 0 is refused.
  EsWriter z;
  z.sequence(32, 32, false);
  z.start_code(0xB5);
  z.bits(1, 4);
  z.bits(0x48, 8);
  z.bits(1, 1);
  z.bits(0, 2);  // chroma_format 0
  z.bits(0, 4 + 12);
  z.bits(1, 1);
  z.bits(0, 16);
  EXPECT_FALSE(parse_all(z.finish()));
}

TEST(DecoderHeaders, FieldPairs) {
  Pelkin::HeaderParser p;
  EsWriter s;
  s.sequence(64, 64, true);
  const std::vector<uint8_t> seq = s.finish();
  for (size_t at : mvt_test::start_codes(seq, 0xB3)) ASSERT_TRUE(p.ParseHeader(seq.data() + at, uint32_t(seq.size() - at)));
  for (size_t at : mvt_test::start_codes(seq, 0xB5)) ASSERT_TRUE(p.ParseHeader(seq.data() + at, uint32_t(seq.size() - at)));
  auto coding = [&](int structure) {
    EsWriter w;
    w.picture_coding_extension(1, structure, false);
    const std::vector<uint8_t> es = w.finish();
    EXPECT_TRUE(p.ParseHeader(es.data(), uint32_t(es.size())));
    return std::make_pair(p.Data().second_field, p.Data().mb_per_picture);
  };
  // field, field (second), field, frame (resets), field, field (second)
  const int structures[] = {1, 2, 1, 3, 2, 1};
  const uint8_t second[] = {0, 1, 0, 0, 0, 1};
  for (size_t i = 0; i < 6; ++i) {
    const auto [s2, mbs] = coding(structures[i]);
    EXPECT_EQ(s2, second[i]) << "picture " << i;
    EXPECT_EQ(mbs, structures[i] == 3 ? 16u : 8u);
  }
}

// --- Surfaces --------------------------------------------------------------------------------

TEST(DecoderSurfaces, ReferencesSkipsAndDisplayOrder) {
  Pelkin::SurfaceControl s;
  EXPECT_EQ(s.Init(3), -1);
  ASSERT_EQ(s.Init(4), 0);
  EXPECT_EQ(s.SetPicInfo(false, true, 0, false), 1);  // a B picture before any picture
  EXPECT_EQ(s.SetPicInfo(false, false, 0, false), 1);  // a P picture too
  // I0 P3 B1 B2 P6 B4 B5: displayed I0 B1 B2 P3 B4 ...
  struct Step {
    bool i, b;
    uint32_t tr;
  } steps[] = {{true, false, 0}, {false, false, 3}, {false, true, 1}, {false, true, 2},
               {false, false, 6}, {false, true, 4}, {false, true, 5}};
  std::vector<uint32_t> shown;
  for (const Step& st : steps) {
    ASSERT_EQ(s.SetPicInfo(st.i, st.b, st.tr, false), 0) << st.tr;
    EXPECT_GE(s.GetCurIndex(), 0);
    uint32_t tr = 0;
    bool skipped = false;
    if (s.GetDisplayInfo(&tr, &skipped) >= 0) shown.push_back(tr);
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  // Both I and B: the error state, and nothing registers after it.
  EXPECT_EQ(s.SetPicInfo(true, true, 9, false), 1);
  EXPECT_EQ(s.SetPicInfo(true, false, 9, false), -1);
  EXPECT_EQ(s.GetCurIndex(), -1);
  // An open GOP's B picture without its forward reference is marked skip; in a closed GOP not.
  s.Flush();
  ASSERT_EQ(s.SetPicInfo(true, false, 2, false), 0);
  ASSERT_EQ(s.SetPicInfo(false, true, 0, false), 0);
  EXPECT_EQ(s.GetCurIndex(), -1);
  ASSERT_EQ(s.SetPicInfo(false, true, 1, true), 0);
  EXPECT_GE(s.GetCurIndex(), 0);
}

// --- Kernels ---------------------------------------------------------------------------------

// cos((2x + 1) u pi / 16) with the DCT's scale of u.
struct DctBasis {
  double c[8][8];
  DctBasis() {
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) c[x][u] = (u ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * u * M_PI / 16) / 2;
  }
};

TEST(DecoderKernels, InverseDctMeetsIeee1180AndSse2FollowsThePlainForm) {
  static const DctBasis basis;
  const auto& c = basis.c;
  std::mt19937 rng(1180);
  struct Range {
    int low, high;
  } ranges[] = {{-256, 255}, {-5, 5}, {-300, 300}};
  for (const Range& range : ranges) {
    std::uniform_int_distribution<int> value(range.low, range.high);
    int peak = 0;
    double errorSum = 0;
    const int blocks = 2000;
    for (int n = 0; n < blocks; ++n) {
      // IEEE 1180's input: random sample differences through the forward DCT, rounded.
      int spatial[64];
      for (int& v : spatial) v = value(rng);
      double rows[64];
      for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
          double s = 0;
          for (int x = 0; x < 8; ++x) s += spatial[y * 8 + x] * c[x][u];
          rows[y * 8 + u] = s;
        }
      int16_t in[64];
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double s = 0;
          for (int y = 0; y < 8; ++y) s += rows[y * 8 + u] * c[y][v];
          const long k = std::lround(s);
          in[v * 8 + u] = int16_t(k < -2048 ? -2048 : (k > 2047 ? 2047 : k));
        }
      // The double-precision inverse, rounded and clamped.
      int want[64];
      double cols[64];
      for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
          double s = 0;
          for (int u = 0; u < 8; ++u) s += in[v * 8 + u] * c[x][u];
          cols[v * 8 + x] = s;
        }
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double s = 0;
          for (int v = 0; v < 8; ++v) s += cols[v * 8 + x] * c[y][v];
          const long r = std::lround(s);
          want[y * 8 + x] = int(r < -256 ? -256 : (r > 255 ? 255 : r));
        }
      int16_t plain[64], sse2[64];
      memcpy(plain, in, sizeof in);
      memcpy(sse2, in, sizeof in);
      Pelkin::FastIDCT_C(plain);
      platform_ipp::idct_chen_wang_SSE2(sse2);
      for (int i = 0; i < 64; ++i) {
        const int e = plain[i] - want[i];
        peak = std::max(peak, std::abs(e));
        errorSum += e;
        ASSERT_LE(std::abs(sse2[i] - plain[i]), 1) << "block " << n << " sample " << i;
      }
    }
    EXPECT_LE(peak, 1) << range.low << ".." << range.high;
    EXPECT_LE(std::fabs(errorSum / (64.0 * blocks)), 0.015) << range.low << ".." << range.high;
  }
}

// The short form for DC-only blocks (with mismatch control's coefficient 63) gives the full
// transform's samples for every DC.
TEST(DecoderKernels, DcOnlyShortFormMatchesTheTransform) {
  for (int t : {-1, 0, 1})
    for (int dc = -2048; dc <= 2047; ++dc) {
      int16_t a[64] = {}, b[64] = {};
      a[0] = b[0] = int16_t(dc);
      a[63] = b[63] = int16_t(t);
      Pelkin::FastIDCT_C(a);
      platform_ipp::idct_chen_wang_dc(b);
      ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "dc " << dc << " t " << t;
    }
}

// The AVX2 transform gives the SSE2 one's samples on every block: sparse and dense, in the
// coefficients' range and beyond it (where both wrap alike); so do its forms that take the
// coefficients transposed and add the samples to a prediction or put them out.
TEST(DecoderKernels, Avx2TransformMatchesTheSse2One) {
  if (!platform_ipp::idct_chen_wang_avx2_usable()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(2);
  const int limits[] = {40, 255, 2047, 32767};
  std::uniform_int_distribution<int> pick(0, 3);
  for (int limit : limits) {
    std::uniform_int_distribution<int> level(-limit - 1, limit);
    for (int rows : {1, 4, 8})
      for (int n = 0; n < 2000; ++n) {
        int16_t a[64] = {}, b[64];
        for (int i = 0; i < 8 * rows; ++i)
          if (pick(rng) == 0 || i == 0) a[i] = int16_t(level(rng));
        a[63] = int16_t(n % 3 - 1);
        memcpy(b, a, sizeof a);
        int16_t c[64];  // transposed
        for (int i = 0; i < 64; ++i) c[(i & 7) * 8 + (i >> 3)] = a[i];
        platform_ipp::idct_chen_wang_SSE2(a);
        platform_ipp::idct_chen_wang_AVX2(b);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "limit " << limit << ", " << rows << " rows, block " << n;
        // The forms that write the samples out at once: the transform followed by the block
        // output, on a prediction inside wider rows; the coefficients stay as they were.
        uint8_t want[8 * 24], got[8 * 24];
        for (uint8_t& v : want) v = uint8_t(rng());
        memcpy(got, want, sizeof want);
        int16_t kept[64];
        memcpy(kept, c, sizeof kept);
        Pelkin::PutNonIntraBlock_SSE2(a, want + 5, 24);
        platform_ipp::idct_chen_wang_add_AVX2(c, got + 5, 24);
        ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "add: limit " << limit << ", " << rows << " rows, block " << n;
        Pelkin::PutIntraBlock_SSE2(a, want + 3, 24);
        platform_ipp::idct_chen_wang_put_AVX2(c, got + 3, 24);
        ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "put: limit " << limit << ", " << rows << " rows, block " << n;
        ASSERT_EQ(memcmp(kept, c, sizeof kept), 0);
      }
  }
}

// Saturated coefficients drive the column sums far beyond the clip table's range: the table
// is indexed only inside it (AddressSanitizer watches), the outputs are its ends.
TEST(DecoderKernels, SaturatedBlocksStayInTheClipTable) {
  const int16_t patterns[][2] = {{2047, -2048}, {-2048, 2047}, {2047, 2047}, {-2048, -2048}, {32767, -32768}};
  for (const auto& pat : patterns) {
    int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = (i + i / 8) & 1 ? pat[0] : pat[1];
    Pelkin::FastIDCT_C(block);
    for (int i = 0; i < 64; ++i) {
      EXPECT_GE(block[i], -256);
      EXPECT_LE(block[i], 255);
    }
  }
  const int16_t* clip = Pelkin::InitializeClipBuf();
  EXPECT_EQ(clip[-512], -256);
  EXPECT_EQ(clip[-256], -256);
  EXPECT_EQ(clip[100], 100);
  EXPECT_EQ(clip[511], 255);
}

TEST(DecoderKernels, Sse2BlockOutputAndPredictionAreBitExact) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pixel(0, 255), residual(-256, 255);
  // Block output.
  for (int n = 0; n < 200; ++n) {
    int16_t block[64];
    for (int16_t& v : block) v = int16_t(residual(rng));
    std::vector<uint8_t> a(8 * 24), b;
    for (uint8_t& v : a) v = uint8_t(pixel(rng));
    b = a;
    Pelkin::PutIntraBlock_C(block, a.data(), 24);
    Pelkin::PutIntraBlock_SSE2(block, b.data(), 24);
    ASSERT_EQ(a, b);
    Pelkin::PutNonIntraBlock_C(block, a.data() + 3, 24);
    Pelkin::PutNonIntraBlock_SSE2(block, b.data() + 3, 24);
    ASSERT_EQ(a, b);
  }
  // Prediction: every half-sample case, frame and field pitches, heights 4, 8 and 16.
  const int W = 64, H = 64;
  std::vector<uint8_t> y(W * H), cb(W * H / 4), cr(W * H / 4);
  for (auto* plane : {&y, &cb, &cr})
    for (uint8_t& v : *plane) v = uint8_t(pixel(rng));
  for (int pitchScale : {1, 2})
    for (int height : {4, 8, 16})
      for (bool average : {false, true})
        for (int mx = -3; mx <= 3; ++mx)
          for (int my = -3; my <= 3; ++my) {
            SCOPED_TRACE(::testing::Message() << mx << "," << my << " h" << height << " average " << average);
            const int64_t pitch = W * pitchScale;
            // The destinations start alike and hold a first prediction to average with.
            std::vector<uint8_t> d1(16 * 16), c1(2 * 64);
            for (uint8_t& v : d1) v = uint8_t(pixel(rng));
            for (uint8_t& v : c1) v = uint8_t(pixel(rng));
            std::vector<uint8_t> d2 = d1, c2 = c1, before = d1;
            const uint8_t* src = y.data() + 8 * pitch + 16;
            Pelkin::FormPredictionY_C(src, pitch, d1.data(), 16, mx, my, height, average);
            Pelkin::FormPredictionY_SSE2(src, pitch, d2.data(), 16, mx, my, height, average);
            ASSERT_EQ(d1, d2);
            const int64_t cp = pitch / 2;
            const uint8_t* scb = cb.data() + 4 * cp + 8;
            const uint8_t* scr = cr.data() + 4 * cp + 8;
            Pelkin::FormPredictionC_C(scb, scr, cp, c1.data(), c1.data() + 64, 8, mx, my, height / 2, average);
            Pelkin::FormPredictionC_SSE2(scb, scr, cp, c2.data(), c2.data() + 64, 8, mx, my, height / 2, average);
            ASSERT_EQ(c1, c2);
            // The plain form is the standard's: (a + b + c + d + 2) / 4 with both halves, and
            // (p + q + 1) / 2 averaged with the first prediction.
            if ((mx & 1) && (my & 1)) {
              const uint8_t* s = src + (my >> 1) * pitch + (mx >> 1);
              const int p = (s[0] + s[1] + s[pitch] + s[pitch + 1] + 2) >> 2;
              EXPECT_EQ(d1[0], average ? uint8_t((before[0] + p + 1) >> 1) : uint8_t(p));
            }
          }
}

// --- Streams written bit by bit -------------------------------------------------------------

// A P picture of 64x32 (4 x 2 macroblocks) after an I picture, each macroblock chosen for one
// record rule; the bit positions of the first slice's macroblocks are noted while writing.
struct PStream {
  std::vector<uint8_t> es;
  uint64_t sliceBits = 0;  // from the first increment to the end of the row's last macroblock
};

PStream p_stream() {
  PStream s;
  EsWriter w;
  w.sequence(64, 32, true);
  w.gop(true);
  intra_picture(w, 64, 32, 0);
  w.picture(1, 2);
  w.picture_coding_extension(1);
  w.slice(0, 8);
  const size_t begin = w.bit_count();
  // MB 0: motion, not coded, vector (-16, 0): 8 samples left of the picture.
  w.increment(1);
  w.p_macroblock_type(0x08);
  w.motion(-16, 1);
  w.motion(0, 1);
  // MB 1: motion and one coefficient in block 0 (vector (-2, 0) from the predictor (-16, 0)).
  w.increment(1);
  w.p_macroblock_type(0x0A);
  w.motion(14, 1);
  w.motion(0, 1);
  w.cbp(32);
  w.bits(0x2, 2);  // first coefficient "1s": run 0, level +1
  w.end_of_block();
  // MB 2 skipped; MB 3: no motion compensation, coded.
  w.increment(2);
  w.p_macroblock_type(0x02);
  w.cbp(32);
  w.bits(0x3, 2);  // run 0, level -1
  w.end_of_block();
  s.sliceBits = w.bit_count() - begin;
  // Second row: an intra macroblock with one AC coefficient per luma block, then one without
  // motion compensation.
  w.slice(1, 8);
  w.increment(1);
  w.bits(0x3, 5);  // macroblock_type intra (00011)
  for (int b = 0; b < 6; ++b) {
    w.dc(b < 4 ? 4 : 0, b < 4);
    if (b < 4) w.escape(2, 9);
    w.end_of_block();
  }
  w.increment(1);
  w.p_macroblock_type(0x02);
  w.cbp(1);
  w.escape(0, 3);
  w.end_of_block();
  s.es = w.finish();
  return s;
}

TEST(DecoderRecords, MacroblockRecordsOfAPPicture) {
  const PStream s = p_stream();
  for (int workers : {1, 0}) {
    const mvt_test::Decoded d = mvt_test::decode(s.es, 65536, workers);
    ASSERT_EQ(d.pictures.frames.size(), 2u) << workers;
    const std::vector<stMBInfo>& r = d.records[1];
    ASSERT_EQ(r.size(), 8u);
    // MB 0: the vector reaching outside is predicted and stored as (0, 0).
    EXPECT_EQ(r[0].macroblock_type, uint32_t(kMbMotionForward));
    EXPECT_EQ(r[0].motion_vector[0][0][0], 0);
    EXPECT_EQ(r[0].motion_vector[0][0][1], 0);
    EXPECT_EQ(r[0].motion_type, uint32_t(kMotionFrame));
    EXPECT_EQ(r[0].coefficient_count, 0u);
    // MB 1: its vector, its one coefficient.
    EXPECT_EQ(r[1].motion_vector[0][0][0], -2);
    EXPECT_EQ(r[1].coefficient_count, 1u);
    // MB 2: skipped: zero vectors, the previous flags, no bits of its own.
    EXPECT_EQ(r[2].skipped, 1u);
    EXPECT_EQ(r[2].coded_bits, 0u);
    EXPECT_EQ(r[2].macroblock_type, uint32_t(kMbMotionForward | kMbPattern));
    EXPECT_EQ(r[2].motion_vector[0][0][0], 0);
    // MB 3: no motion compensation: zero vector, frame motion.
    EXPECT_EQ(r[3].macroblock_type, uint32_t(kMbPattern));
    EXPECT_EQ(r[3].motion_type, uint32_t(kMotionFrame));
    // The row's macroblock bits add up to its data.
    EXPECT_EQ(uint64_t(r[0].coded_bits) + r[1].coded_bits + r[2].coded_bits + r[3].coded_bits, s.sliceBits);
    // MB 4: intra, four AC coefficients; the DC ones are not counted.
    EXPECT_EQ(r[4].macroblock_type, uint32_t(kMbIntra));
    EXPECT_EQ(r[4].coefficient_count, 4u);
    EXPECT_EQ(r[5].coefficient_count, 1u);
    // MB 0 of the P picture is the I picture's co-located macroblock (not coded, zero vector).
    const std::vector<uint8_t>& i = d.pictures.frames[0];
    const std::vector<uint8_t>& p = d.pictures.frames[1];
    for (int row = 0; row < 16; ++row)
      EXPECT_EQ(memcmp(&i[size_t(row) * 64], &p[size_t(row) * 64], 16), 0) << "row " << row;
  }
}

// Every coefficient escape-coded at the largest level with the largest quantiser: saturated
// blocks decode (within the clip table) to a picture.
TEST(DecoderRecords, SaturatedCoefficientsDecode) {
  EsWriter w;
  w.sequence(16, 16, true);
  w.gop(true);
  w.picture(0, 1);
  w.picture_coding_extension(1);
  w.slice(0, 31);
  w.increment(1);
  w.bits(1, 1);
  for (int b = 0; b < 6; ++b) {
    w.dc(b & 1 ? 255 : -255, b < 4);
    for (int k = 1; k < 64; ++k) w.escape(0, (k + b) & 1 ? 2047 : -2047);
    w.end_of_block();
  }
  const mvt_test::Decoded d = mvt_test::decode(w.finish());
  ASSERT_EQ(d.pictures.frames.size(), 1u);
  EXPECT_EQ(d.records[0][0].coefficient_count, 6u * 63);
}

// Extension size bits: the buffers, the records and the picture information all follow the
// combined size, so nothing reads past the decoded picture; a sequence header of size 0 sizes
// nothing and decodes nothing.
TEST(DecoderRecords, SizesFromSequenceExtensionBits) {
  EsWriter w;
  w.sequence(32, 32, true, 1, 0);
  w.gop(true);
  intra_picture(w, 32, 32, 0);
  const std::vector<uint8_t> es = w.finish();
  Decoder dec = make_decoder();
  ASSERT_TRUE(dec);
  bool fresh = false;
  Pelkin::stPictureInfo info{};
  std::vector<uint8_t> data = es;
  ASSERT_EQ(dec->Process(data.data(), uint32_t(data.size()), &info, &fresh), 0);
  EXPECT_TRUE(fresh);
  uint32_t bw = 0, bh = 0;
  dec->GetDisplaySize(&bw, &bh);
  EXPECT_EQ(info.horizontal_size, 4096u + 32);
  EXPECT_GE(bw, info.horizontal_size);
  EXPECT_GE(bh, info.vertical_size);
  std::vector<stMBInfo> records(size_t(bw / 16) * (bh / 16));
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  stPicHdrInfo header{};
  ASSERT_EQ(dec->GetCurrentBuffer(&buffer, &size, &header, records.data(), nullptr), 0);
  EXPECT_EQ(size, bw * bh * 3 / 2);
  EXPECT_EQ(records[1].macroblock_type, uint32_t(kMbIntra));  // the slices' first macroblocks, on the wide grid

  EsWriter z;
  z.sequence(0, 32, false);
  z.picture(0, 1, 1, false);
  z.slice(0, 8);
  const int dc[6] = {0, 0, 0, 0, 0, 0};
  intra_macroblock(z, 1, dc);
  const mvt_test::Decoded none = mvt_test::decode(z.finish());
  EXPECT_TRUE(none.pictures.frames.empty());
  EXPECT_NE(std::find(none.results.begin(), none.results.end(), -1), none.results.end());
}

// The records handed out are whole: the caller's array may hold anything (here all ones), its
// target words come back zero and the source words are the picture's.
TEST(DecoderRecords, HandedOutRecordsAreWholeWhateverTheArrayHeld) {
  EsWriter w;
  w.sequence(32, 32, true);
  w.gop(true);
  intra_picture(w, 32, 32, 0);
  intra_picture(w, 32, 32, 1);
  std::vector<uint8_t> es = w.finish();
  Decoder dec = make_decoder();
  ASSERT_TRUE(dec);
  std::vector<stMBInfo> first(4), second(4);
  memset(first.data(), 0xFF, first.size() * sizeof(stMBInfo));
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(dec->Process(es.data(), uint32_t(es.size()), nullptr, nullptr), 0);
  ASSERT_EQ(dec->GetCurrentBuffer(&buffer, &size, nullptr, first.data(), nullptr), 0);
  ASSERT_EQ(dec->Process(nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(dec->GetCurrentBuffer(&buffer, &size, nullptr, second.data(), nullptr), 0);
  for (size_t i = 0; i < first.size(); ++i) {
    const auto* words = reinterpret_cast<const uint32_t*>(&first[i]);
    for (size_t k = offsetof(stMBInfo, forward_count) / 4; k < sizeof(stMBInfo) / 4; ++k)
      ASSERT_EQ(words[k], 0u) << "record " << i << " word " << k;
    EXPECT_EQ(first[i].macroblock_type, uint32_t(kMbIntra));
    EXPECT_EQ(first[i].skipped, 0u);
    EXPECT_EQ(first[i].motion_type, 0u);
  }
  // Two alike pictures give alike records.
  EXPECT_EQ(memcmp(first.data(), second.data(), first.size() * sizeof(stMBInfo)), 0);
}

// A sequence extension alone (no sequence header) changing the size: the buffers follow it, and
// the records handed out are those of the picture's own grid (the fuzz target's first find: the
// copy ran past the caller's array and the decoder's own).
TEST(DecoderRecords, SizeChangedByAnExtensionAlone) {
  EsWriter w;
  w.sequence(32, 32, true);
  w.gop(true);
  intra_picture(w, 32, 32, 0);
  w.start_code(0xB5);  // a sequence extension with the horizontal size bits set
  w.bits(1, 4);
  w.bits(0x48, 8);
  w.bits(1, 1);
  w.bits(1, 2);
  w.bits(1, 2);
  w.bits(0, 2 + 12);
  w.bits(1, 1);
  w.bits(0, 16);
  intra_picture(w, 32, 32, 1);
  const mvt_test::Decoded d = mvt_test::decode(w.finish());
  ASSERT_EQ(d.pictures.frames.size(), 2u);
  EXPECT_EQ(d.records[0].size(), 4u);
  EXPECT_EQ(d.records[1].size(), size_t((4096 + 32) / 16) * 2);
  // Each picture at its own size.
  EXPECT_EQ(d.pictures.frames[0].size(), size_t(32) * 32 * 3 / 2);
  EXPECT_EQ(d.pictures.frames[1].size(), size_t(4096 + 32) * 32 * 3 / 2);
}

// --- Decoder control -------------------------------------------------------------------------

TEST(DecoderControl, ContractOfTheCalls) {
  Decoder raw(Pelkin::MpegVideoDecoder::CreateInstance(), Pelkin::MpegVideoDecoder::DestroyInstance);
  ASSERT_TRUE(raw);
  uint8_t byte = 0;
  EXPECT_EQ(raw->Process(&byte, 1, nullptr, nullptr), -4);  // before DetectConfiguration
  raw->DetectConfiguration();
  uint32_t fourcc = 0;
  raw->GetOutputFormat(&fourcc);
  EXPECT_EQ(fourcc, 0x32315659u);
  std::vector<uint8_t> big(1048577, 0);
  EXPECT_EQ(raw->Process(big.data(), 1048577, nullptr, nullptr), -3);
  EXPECT_EQ(raw->Process(big.data(), 1048576, nullptr, nullptr), 1);  // accepted: no element yet

  // Three pictures: I P P. Retrieve gives nothing before the third; each GetCurrentBuffer once.
  EsWriter w;
  w.sequence(32, 32, true);
  w.gop(true);
  intra_picture(w, 32, 32, 0);
  for (int tr = 1; tr <= 2; ++tr) {
    w.picture(tr, 2);
    w.picture_coding_extension(1);
    w.slice(0, 8);
    w.increment(1);
    w.p_macroblock_type(0x08);
    w.motion(0, 1);
    w.motion(0, 1);
  }
  std::vector<uint8_t> es = w.finish();
  Decoder dec = make_decoder();
  ASSERT_TRUE(dec);
  std::vector<int> retrieved;
  int32_t r = dec->Process(es.data(), uint32_t(es.size()), nullptr, nullptr);
  int pictures = 0;
  while (r != 1) {
    ASSERT_EQ(r, 0);
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(dec->GetCurrentBuffer(&buffer, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dec->GetCurrentBuffer(&buffer, &size, nullptr, nullptr, nullptr), 1);  // handed out once
    EXPECT_EQ(buffer, nullptr);
    ++pictures;
    uint32_t tr = 99;
    bool skipped = false;
    retrieved.push_back(dec->Retrieve(&buffer, &size, &tr, &skipped) == 0 ? int(tr) : -1);
    r = dec->Process(nullptr, 0, nullptr, nullptr);
  }
  EXPECT_EQ(pictures, 3);
  EXPECT_EQ(retrieved, (std::vector<int>{-1, -1, 0}));
}

}  // namespace
