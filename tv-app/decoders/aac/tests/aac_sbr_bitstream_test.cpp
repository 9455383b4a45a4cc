// The SBR payload reader: bit reader limits, CRC-10, header reset rules, the four grid classes
// with their refused forms, and the skipped extended data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tv-app/decoders/aac/sbr_bitstream.h"

namespace {

struct Bits {
  std::vector<uint8_t> bytes;
  uint64_t n = 0;
  Bits& put(uint32_t v, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> b) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    return *this;
  }
  // Pads to whole bytes (the reader loads whole bytes only).
  BIT_BUFFER reader() {
    BIT_BUFFER r;
    initBitBuffer(&r, bytes.data(), bytes.size() * 8);
    return r;
  }
};

// CRC-10 by polynomial long division of the message times x^10 (x^10 + x^9 + x^5 + x^4 + x + 1).
uint32_t crc_by_division(const std::vector<int>& bits) {
  std::vector<int> m(bits);
  m.resize(bits.size() + 10, 0);
  const int g[11] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1};
  for (size_t i = 0; i < bits.size(); ++i)
    if (m[i])
      for (int k = 0; k < 11; ++k) m[i + k] ^= g[k];
  uint32_t crc = 0;
  for (size_t i = bits.size(); i < m.size(); ++i) crc = (crc << 1) | static_cast<uint32_t>(m[i]);
  return crc;
}

TEST(SbrBits, ReaderLimits) {
  Bits b;
  b.put(0xABCD, 16).put(0x5, 3);
  BIT_BUFFER r = b.reader();
  int32_t ok = 0;
  EXPECT_EQ(BufGetBits(&r, 17, &ok), 0u);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(QvGetNrBitsAvailable(&r), 24);
  EXPECT_EQ(BufGetBits(&r, 4, &ok), 0xAu);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(BufGetBits(&r, 16, &ok), 0xBCDAu);  // across three bytes: BCD then the top of 0xA0
  EXPECT_EQ(BufGetBits(&r, 4, &ok), 0x0u);
  EXPECT_EQ(QvGetNrBitsAvailable(&r), 0);
  EXPECT_EQ(BufGetBits(&r, 1, &ok), 0u);
  EXPECT_EQ(ok, 0);
  // A length that is not whole bytes: the last partial byte is never loaded.
  const uint8_t two[2] = {0xFF, 0xFF};
  initBitBuffer(&r, two, 12);
  EXPECT_EQ(BufGetBits(&r, 8, &ok), 0xFFu);
  BufGetBits(&r, 4, &ok);
  EXPECT_EQ(ok, 0);
}

TEST(SbrBits, CrcMatchesAndMismatches) {
  std::vector<int> msg;
  uint32_t x = 12345;
  for (int i = 0; i < 77; ++i) {
    x = x * 1103515245u + 12345u;
    msg.push_back(static_cast<int>((x >> 16) & 1));
  }
  const uint32_t crc = crc_by_division(msg);
  auto payload = [&](uint32_t field, int flip) {
    Bits b;
    b.put(field, 10);
    for (size_t i = 0; i < msg.size(); ++i) b.put(static_cast<uint32_t>(msg[i] ^ (static_cast<int>(i) == flip)), 1);
    return b;
  };
  Bits good = payload(crc, -1);
  BIT_BUFFER r = good.reader();
  EXPECT_EQ(SbrCrcCheck(&r, 77), 1);
  EXPECT_EQ(r.consumed_bits, 10u);  // the caller's reader stands behind the field
  // More bits asked than the payload holds: the CRC runs over what is there (77 plus padding 0s).
  std::vector<int> padded(msg);
  padded.resize((10 + msg.size() + 7) / 8 * 8 - 10, 0);
  Bits all = payload(crc_by_division(padded), -1);
  r = all.reader();
  EXPECT_EQ(SbrCrcCheck(&r, 5000), 1);
  Bits bad = payload(crc, 40);
  r = bad.reader();
  EXPECT_EQ(SbrCrcCheck(&r, 77), 0);
  Bits wrong_field = payload(crc ^ 1, -1);
  r = wrong_field.reader();
  EXPECT_EQ(SbrCrcCheck(&r, 77), 0);
  Bits short_payload;
  short_payload.put(1, 8);
  r = short_payload.reader();
  EXPECT_EQ(SbrCrcCheck(&r, 77), 0);  // no room for the field
}

// Header bits: amp_res, start, stop, xover, reserved, extra flags and their fields.
Bits header_bits(int amp, int start, int stop, int xover, int extra1, int fs, int as, int nb, int extra2, int lb,
                 int lg, int inter, int smooth) {
  Bits b;
  b.put(amp, 1).put(start, 4).put(stop, 4).put(xover, 3).put(0, 2).put(extra1, 1).put(extra2, 1);
  if (extra1) b.put(fs, 2).put(as, 1).put(nb, 2);
  if (extra2) b.put(lb, 2).put(lg, 2).put(inter, 1).put(smooth, 1);
  return b;
}

TEST(SbrBits, HeaderResetsUnlessActiveAndUnchanged) {
  SBR_HEADER_DATA h;
  initHeaderData(&h, 24000);
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(h.upsampling_mode, 1);
  SBR_HEADER_DATA h48;
  initHeaderData(&h48, 48000);
  EXPECT_EQ(h48.upsampling_mode, 0);

  struct Case {
    const char* what;
    int sync, start, stop, xover, lg, amp;
    int result, table_change;
  } cases[] = {
      {"first header, not initialised", SBR_NOT_INITIALISED, 5, 9, 0, 2, 1, 1, 1},
      {"same header while upsampling", SBR_UPSAMPLING, 5, 9, 0, 2, 1, 1, 0},
      {"only the limiter gains, active", SBR_ACTIVE, 5, 9, 0, 3, 1, 0, 0},
      {"only the amplitude resolution, active", SBR_ACTIVE, 5, 9, 0, 3, 0, 0, 0},
      {"crossover changed, active", SBR_ACTIVE, 5, 9, 2, 3, 0, 1, 0},
      {"start changed, active", SBR_ACTIVE, 7, 9, 2, 3, 0, 1, 1},
  };
  for (const auto& c : cases) {
    Bits b = header_bits(c.amp, c.start, c.stop, c.xover, 1, 2, 1, 2, 1, 2, c.lg, 1, 1);
    BIT_BUFFER r = b.reader();
    EXPECT_EQ(sbrGetHeaderData(&h, &r, 0, c.sync), c.result) << c.what;
    EXPECT_EQ(h.status, c.result == 1 ? 1 : 0) << c.what;
    EXPECT_EQ(h.table_change, c.table_change) << c.what;
    EXPECT_EQ(h.limiter_gains, c.lg) << c.what;
    EXPECT_EQ(h.amp_res, c.amp) << c.what;
    EXPECT_EQ(h.xover_band, c.xover) << c.what;
  }
  // Without the extra parts the defaults come back.
  Bits b = header_bits(1, 7, 9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  BIT_BUFFER r = b.reader();
  sbrGetHeaderData(&h, &r, 0, SBR_ACTIVE);
  EXPECT_EQ(h.limiter_gains, 2);
  EXPECT_EQ(h.freq_scale, 2);
  EXPECT_EQ(h.noise_bands, 2);
  // A header cut short fails and leaves the stored one.
  Bits cut;
  cut.put(0x3F, 8);
  r = cut.reader();
  EXPECT_EQ(sbrGetHeaderData(&h, &r, 0, SBR_ACTIVE), 3);
  EXPECT_EQ(h.start_freq, 7);
}

TEST(SbrBits, GridClasses) {
  struct Case {
    const char* what;
    Bits bits;
    int result;
    std::vector<int> borders, freq_res;
    int transient;
    std::vector<int> noise_borders;
  };
  std::vector<Case> cases;
  cases.push_back({"FIXFIX one envelope, low", Bits().put(0, 2).put(0, 2).put(0, 1), 0, {0, 16}, {0}, -1, {0, 16}});
  cases.push_back(
      {"FIXFIX two envelopes, high", Bits().put(0, 2).put(1, 2).put(1, 1), 0, {0, 8, 16}, {1, 1}, -1, {0, 8, 16}});
  cases.push_back({"FIXFIX four envelopes",
                   Bits().put(0, 2).put(2, 2).put(1, 1),
                   0,
                   {0, 4, 8, 12, 16},
                   {1, 1, 1, 1},
                   -1,
                   {0, 8, 16}});
  cases.push_back({"FIXFIX eight envelopes refused", Bits().put(0, 2).put(3, 2).put(1, 1), -1, {}, {}, 0, {}});
  // FIXVAR: var_bord_1 2 (last border 18), two relative borders 2v+2 = 4 and 6, pointer 2 of 2 bits,
  // resolutions read last to first (1, 0, 1 stored as env2=1, env1=0, env0=1).
  cases.push_back({"FIXVAR",
                   Bits().put(1, 2).put(2, 2).put(2, 2).put(1, 2).put(2, 2).put(2, 2).put(1, 1).put(0, 1).put(1, 1),
                   0,
                   {0, 8, 14, 18},
                   {1, 0, 1},
                   2,
                   {0, 14, 18}});
  // VARFIX: var_bord_0 1, one relative border 2*3+2 = 8, pointer 2 of 2 bits: transient 1.
  cases.push_back({"VARFIX",
                   Bits().put(2, 2).put(1, 2).put(1, 2).put(3, 2).put(2, 2).put(0, 1).put(1, 1),
                   0,
                   {1, 9, 16},
                   {0, 1},
                   1,
                   {1, 9, 16}});
  // VARVAR: var_bord_0 0, var_bord_1 1, one relative from each end (4 and 2), pointer 0 of 2 bits.
  cases.push_back(
      {"VARVAR",
       Bits().put(3, 2).put(0, 2).put(1, 2).put(1, 2).put(1, 2).put(1, 2).put(0, 2).put(0, 2).put(1, 1).put(1, 1).put(
           0, 1),
       0,
       {0, 4, 15, 17},
       {1, 1, 0},
       -1,
       {0, 15, 17}});
  cases.push_back({"VARVAR with six envelopes refused",
                   Bits().put(3, 2).put(0, 2).put(0, 2).put(3, 2).put(2, 2),
                   -1,
                   {},
                   {},
                   0,
                   {}});
  // FIXVAR whose relative borders run below the frame start.
  cases.push_back({"FIXVAR falling borders refused",
                   Bits().put(1, 2).put(0, 2).put(3, 2).put(3, 2).put(3, 2).put(3, 2).put(0, 3).put(0, 4),
                   -1,
                   {},
                   {},
                   0,
                   {}});
  cases.push_back({"grid cut short", Bits().put(1, 2).put(0, 2).put(3, 2).put(3, 2), -1, {}, {}, 0, {}});
  for (auto& c : cases) {
    SBR_FRAME_DATA f{};
    initFrameInfo(&f.frame_info);
    BIT_BUFFER r = c.bits.reader();
    ASSERT_EQ(extractFrameInfo(&r, &f), c.result) << c.what;
    if (c.result != 0) continue;
    const SBR_FRAME_INFO& fi = f.frame_info;
    ASSERT_EQ(fi.n_envelopes + 1, static_cast<int>(c.borders.size())) << c.what;
    for (size_t l = 0; l < c.borders.size(); ++l) EXPECT_EQ(fi.borders[l], c.borders[l]) << c.what << " border " << l;
    for (size_t l = 0; l < c.freq_res.size(); ++l) EXPECT_EQ(fi.freq_res[l], c.freq_res[l]) << c.what << " res " << l;
    EXPECT_EQ(fi.transient_env, c.transient) << c.what;
    ASSERT_EQ(fi.n_noise_envelopes + 1, static_cast<int>(c.noise_borders.size())) << c.what;
    for (size_t l = 0; l < c.noise_borders.size(); ++l)
      EXPECT_EQ(fi.noise_borders[l], c.noise_borders[l]) << c.what << " noise border " << l;
  }
}

TEST(SbrBits, DirectionInverseFilteringSinusoidsAndExtendedData) {
  SBR_FRAME_DATA f{};
  initSbrFrameData(&f, 7, 14, 3);
  EXPECT_EQ(f.offset, 0);
  f.frame_info.n_envelopes = 2;
  f.frame_info.n_noise_envelopes = 2;
  Bits b;
  b.put(0b10, 2).put(0b01, 2);            // direction flags
  b.put(1, 2).put(2, 2).put(3, 2);        // inverse filtering
  b.put(0, 2).put(3, 2).put(1, 2);        // a second frame's
  b.put(1, 1).put(0b10000000000001, 14);  // sinusoid flags
  b.put(1, 1).put(15, 4).put(0, 8);       // extended data of 15 bytes
  for (int i = 0; i < 15; ++i) b.put(0xA5, 8);
  b.put(0x3, 2);
  BIT_BUFFER r = b.reader();
  ASSERT_EQ(sbrGetDirectionControlData(&f, &r), 1);
  EXPECT_EQ(f.domain_env[0], 1);
  EXPECT_EQ(f.domain_env[1], 0);
  EXPECT_EQ(f.domain_noise[1], 1);
  ASSERT_EQ(sbrGetInverseFiltering(&f, &r), 1);
  ASSERT_EQ(sbrGetInverseFiltering(&f, &r), 1);
  EXPECT_EQ(f.invf_mode[1], 3);
  EXPECT_EQ(f.invf_mode_prev[1], 2);
  ASSERT_EQ(sbrGetAdditionalData(&f, &r), 0);
  EXPECT_EQ(f.add_harmonic[0], 1);
  EXPECT_EQ(f.add_harmonic[1], 0);
  EXPECT_EQ(f.add_harmonic[13], 1);
  const uint64_t before = r.consumed_bits;
  ASSERT_EQ(extractExtendedData(&r), 1);
  EXPECT_EQ(r.consumed_bits - before, 1u + 4 + 8 + 120);
  int32_t ok = 0;
  EXPECT_EQ(BufGetBits(&r, 2, &ok), 3u);
  // Extended data that claims more than the payload holds fails.
  Bits c;
  c.put(1, 1).put(4, 4).put(0, 8);
  r = c.reader();
  EXPECT_EQ(extractExtendedData(&r), 0);
}

// Random payloads through the readers: every accepted grid lies inside the frame.
TEST(SbrBits, RandomPayloadsGiveResultsInsideTheFrame) {
  std::mt19937 rng(5);
  int accepted = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<uint8_t> data(1 + rng() % 24);
    for (auto& v : data) v = static_cast<uint8_t>(rng());
    BIT_BUFFER r;
    initBitBuffer(&r, data.data(), data.size() * 8);
    SBR_HEADER_DATA h;
    initHeaderData(&h, 24000);
    sbrGetHeaderData(&h, &r, 0, static_cast<int32_t>(rng() % 3));
    SBR_FRAME_DATA f{};
    initSbrFrameData(&f, 7, 14, static_cast<int32_t>(rng() % 6));
    initFrameInfo(&f.frame_info);
    if (extractFrameInfo(&r, &f) != 0) continue;
    ++accepted;
    const SBR_FRAME_INFO& fi = f.frame_info;
    ASSERT_GE(fi.n_envelopes, 1);
    ASSERT_LE(fi.n_envelopes, SBR_MAX_ENVELOPES);
    for (int l = 0; l < fi.n_envelopes; ++l) ASSERT_LT(fi.borders[l], fi.borders[l + 1]);
    ASSERT_GE(fi.borders[0], 0);
    ASSERT_LE(fi.borders[fi.n_envelopes], SBR_TIME_SLOTS + 3);
    ASSERT_GE(fi.transient_env, -1);
    ASSERT_LE(fi.transient_env, fi.n_envelopes);
    for (int l = 0; l <= fi.n_noise_envelopes; ++l) {
      ASSERT_GE(fi.noise_borders[l], fi.borders[0]);
      ASSERT_LE(fi.noise_borders[l], fi.borders[fi.n_envelopes]);
    }
    sbrGetDirectionControlData(&f, &r);
    sbrGetInverseFiltering(&f, &r);
    sbrGetAdditionalData(&f, &r);
    extractExtendedData(&r);
    ASSERT_GE(QvGetNrBitsAvailable(&r), 0);
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
