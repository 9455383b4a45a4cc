// The PCM time-scaler: output counts, silence after a reset, argument checks, splicing of all
// channels at channel 0's offset, pitch and duration of a tone, the stream layer's in-place use,
// and long runs at the rates whose lead creeps towards the end of the output store.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tv-app/decoders/aac/time_scale.h"

namespace {

// Lets unique_ptr hand the unit back through the factory's own DestroyInstance instead of deleting
// it directly.
struct UnitDeleter {
  void operator()(CTimeScaleManager* u) const { CTimeScaleManager::DestroyInstance(u); }
};
using UnitPtr = std::unique_ptr<CTimeScaleUnit, UnitDeleter>;

// The downcast holds because CreateInstance builds a CTimeScaleUnit. SetRate only records the
// rate, and the stores are allocated by the first Transform that writes output.
UnitPtr make_unit(double rate) {
  auto* u = static_cast<CTimeScaleUnit*>(CTimeScaleManager::CreateInstance());
  EXPECT_NE(u, nullptr);
  EXPECT_TRUE(u->SetRate(rate));
  return UnitPtr(u);
}

// A fixed seed makes repeated calls give the same samples. The range of ±20000 leaves room to
// negate any sample within int16_t.
std::vector<int16_t> noise(int frames, int channels, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-20000, 20000);
  std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

// Every channel gets the same sample. The peak of 12000 means an RMS of about 8485, on which the
// gap check of the tone test is based.
std::vector<int16_t> tone(int frames, int channels, double freq, int rate = 48000) {
  std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
  for (int k = 0; k < frames; ++k) {
    const auto s = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * freq * k / rate));
    for (int c = 0; c < channels; ++c) v[static_cast<size_t>(k) * channels + c] = s;
  }
  return v;
}

// Runs the input through the unit in chunks of 1024 frames; the output of every call is appended.
std::vector<int16_t> run(CTimeScaleUnit& u, const std::vector<int16_t>& in, int channels, int rate = 48000,
                         std::vector<int>* counts = nullptr) {
  std::vector<int16_t> out;
  // The lowest rate SetRate accepts, 0.1, turns 1024 frames into 10240, so 11000 frames hold the
  // output of any call.
  std::vector<int16_t> buf(static_cast<size_t>(11000) * channels);
  const int frames = static_cast<int>(in.size() / channels);
  for (int pos = 0; pos < frames; pos += 1024) {
    const int n = std::min(1024, frames - pos);
    int produced = -1;
    EXPECT_EQ(u.Transform(channels, rate, in.data() + static_cast<size_t>(pos) * channels, n, buf.data(), produced), 0);
    if (counts) counts->push_back(produced);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(produced) * channels);
  }
  return out;
}

// A non-zero sample in any channel counts. The result is -1 when everything is silent.
int first_nonzero_frame(const std::vector<int16_t>& v, int channels) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0) return static_cast<int>(i / channels);
  return -1;
}

// Frequency in 0.5 Hz steps between lo and hi with the most energy in channel 0 of the window.
double peak_frequency(const std::vector<int16_t>& v, int channels, int start, int length, double lo, double hi) {
  // Starting below zero lets the first frequency win even on silence, which then returns lo.
  double best_f = lo, best_e = -1;
  for (double f = lo; f <= hi; f += 0.5) {
    const double w = 2.0 * M_PI * f / 48000.0;
    double re = 0, im = 0;
    for (int k = 0; k < length; ++k) {
      const double x = v[static_cast<size_t>(start + k) * channels];
      // The Hann window fades both ends of the stretch, so that a tone that doesn't fit it in
      // whole cycles leaks less into other frequencies.
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / length);
      re += x * hann * std::cos(w * k);
      im -= x * hann * std::sin(w * k);
    }
    const double e = re * re + im * im;
    if (e > best_e) {
      best_e = e;
      best_f = f;
    }
  }
  return best_f;
}

// The count is frames / rate rounded to the nearest whole: 1024 / 1.5 = 682.67 gives 683, and 100
// / 1.5 = 66.67 gives 67. It stays the same in every call, also while the unit is still gathering
// input for its first step.
TEST(TimeScale, OutputCountPerCallFollowsTheRate) {
  struct Case {
    double rate;
    int frames, expected;
  } cases[] = {{2.0, 1024, 512},  {1.5, 1024, 683}, {1.1, 1024, 931},
               {1.0, 1024, 1024}, {1.5, 100, 67},   {0.5, 1024, 2048}};
  for (const auto& c : cases) {
    auto u = make_unit(c.rate);
    const auto in = noise(c.frames * 8, 2);
    for (int i = 0; i < 8; ++i) {
      std::vector<int16_t> out(static_cast<size_t>(c.expected) * 2 + 2);
      int produced = -1;
      ASSERT_EQ(
          u->Transform(2, 48000, in.data() + static_cast<size_t>(i) * c.frames * 2, c.frames, out.data(), produced), 0);
      EXPECT_EQ(produced, c.expected) << "rate " << c.rate;
    }
  }
}

// The store starts with a lead of 5000 silent frames. The first step splices one hop of 2000
// further on, and with nothing to compare it takes the lowest offset, -400, so sound begins at
// 5000 + 2000 - 400 = 6600. Frames handed out before that step reduce the lead by as many, which
// is why the rate makes no difference.
TEST(TimeScale, FirstOutputAfterCreationOrResetIsSilent) {
  for (double rate : {1.0, 1.1, 1.3, 1.5, 1.7, 2.0}) {
    auto u = make_unit(rate);
    const auto in = noise(48000, 2);
    auto out = run(*u, in, 2);
    EXPECT_EQ(first_nonzero_frame(out, 2), 6600) << "rate " << rate;

    // This only sets a flag. The stores are cleared by the next Transform that gets past its
    // argument checks.
    u->InitializeBuffer();
    out = run(*u, in, 2);
    EXPECT_EQ(first_nonzero_frame(out, 2), 6600) << "after a reset, rate " << rate;
  }
}

// Each change is made alone, with the other parameters kept from the run before, so each expected
// 6600 can come only from that one change.
TEST(TimeScale, RateChangeChannelChangeAndSampleRateChangeReset) {
  auto u = make_unit(1.5);
  const auto in = noise(30000, 2);
  run(*u, in, 2);
  // A reset follows only if the rate differs from the one in effect. Setting 1.5 again would carry
  // the stream on.
  ASSERT_TRUE(u->SetRate(1.2));
  EXPECT_EQ(first_nonzero_frame(run(*u, in, 2), 2), 6600);
  EXPECT_EQ(first_nonzero_frame(run(*u, in, 2, 44100), 2), 6600);
  const auto mono = noise(30000, 1);
  EXPECT_EQ(first_nonzero_frame(run(*u, mono, 1, 44100), 1), 6600);
  // Unchanged parameters carry the stream on.
  EXPECT_EQ(first_nonzero_frame(run(*u, mono, 1, 44100), 1), 0);
}

// The range is 0.1 to 3.5 with both ends included. NAN is refused because every comparison with it
// is false.
TEST(TimeScale, SetRateAcceptsOnlyItsRange) {
  auto u = make_unit(1.5);
  struct Case {
    double rate;
    bool accepted;
  } cases[] = {{3.6, false}, {0.05, false}, {-1.0, false}, {NAN, false}, {0.1, true}, {3.5, true}, {2.0, true}};
  for (const auto& c : cases) EXPECT_EQ(u->SetRate(c.rate), c.accepted) << c.rate;
  // The refused values left the last accepted rate (2.0) in effect.
  const auto in = noise(1024, 2);
  std::vector<int16_t> out(4096);
  int produced = 0;
  ASSERT_TRUE(u->SetRate(2.0));
  // A refused rate isn't stored, so the next call still halves 1024 frames to 512.
  ASSERT_FALSE(u->SetRate(4.0));
  ASSERT_EQ(u->Transform(2, 48000, in.data(), 1024, out.data(), produced), 0);
  EXPECT_EQ(produced, 512);
}

TEST(TimeScale, BadArgumentsAreRefusedAndChangeNothing) {
  auto u = make_unit(1.5);
  const auto in = noise(30000, 2);
  run(*u, in, 2);  // past the silence
  // Fill and lead move with every call that produces output, so equal values at the end show that
  // none of the calls between touched the stream.
  const int fill = u->output_fill(), lead = u->output_lead();
  std::vector<int16_t> out(8192);
  int produced = -1;
  EXPECT_EQ(u->Transform(2, 48000, in.data(), 0, out.data(), produced), 0);
  EXPECT_EQ(produced, 0);
  // 1024 frames is the most a call takes. The frame count is checked before channels and sample
  // rate, and a null input before all of them.
  EXPECT_EQ(u->Transform(2, 48000, in.data(), 1025, out.data(), produced), -2);
  EXPECT_EQ(u->Transform(2, 48000, in.data(), -1, out.data(), produced), -2);
  EXPECT_EQ(u->Transform(2, 48000, nullptr, 1024, out.data(), produced), -1);
  EXPECT_EQ(u->Transform(7, 48000, in.data(), 1024, out.data(), produced), -3);
  EXPECT_EQ(u->Transform(0, 48000, in.data(), 1024, out.data(), produced), -3);
  EXPECT_EQ(u->Transform(2, 0, in.data(), 1024, out.data(), produced), -4);
  // A valid channel change with a bad sample rate stores neither.
  EXPECT_EQ(u->Transform(3, 0, in.data(), 1024, out.data(), produced), -4);
  // Transform clears the count on entry, so a refused call reports 0 and not the value of an
  // earlier call.
  EXPECT_EQ(produced, 0);
  // A null output only asks for the size: 1024 / 1.5 gives 683 frames and the input isn't
  // consumed.
  EXPECT_EQ(u->Transform(2, 48000, in.data(), 1024, nullptr, produced), 0);
  EXPECT_EQ(produced, 683);
  EXPECT_EQ(u->output_fill(), fill);
  EXPECT_EQ(u->output_lead(), lead);
  // No reset happened: the next call continues with sound.
  ASSERT_EQ(u->Transform(2, 48000, in.data(), 1024, out.data(), produced), 0);
  // After a reset the whole output would be silent and the result would be -1.
  EXPECT_EQ(first_nonzero_frame(std::vector<int16_t>(out.begin(), out.begin() + produced * 2), 2), 0);
}

// The offset is searched in channel 0 alone and used for all channels. If another channel were
// spliced elsewhere, the exact relation between the channels would break at the first splice.
TEST(TimeScale, AllChannelsAreSplicedAtChannelZerosOffset) {
  for (int channels : {1, 2, 6}) {
    auto u = make_unit(1.3);
    const auto base = noise(40000, 1, 7);
    std::vector<int16_t> in(base.size() * channels);
    // Odd channels carry the negated signal: the truncating cross-fade keeps the negation exact.
    for (size_t k = 0; k < base.size(); ++k)
      for (int c = 0; c < channels; ++c) in[k * channels + c] = static_cast<int16_t>(c & 1 ? -base[k] : base[k]);
    const auto out = run(*u, in, channels);
    // 40000 frames at rate 1.3 give about 30770, so the comparison reaches well past the initial
    // silence and over several splices.
    ASSERT_GT(out.size(), static_cast<size_t>(20000 * channels));
    for (size_t k = 0; k < out.size() / channels; ++k)
      for (int c = 1; c < channels; ++c)
        ASSERT_EQ(out[k * channels + c], c & 1 ? -out[k * channels] : out[k * channels])
            << channels << " channels, frame " << k;
  }
}

// With equal signs everywhere each candidate with an overlap scores 1. Only a strictly better
// score replaces the winner, so the first one tried, -400, stays.
TEST(TimeScale, ConstantSignalChoosesTheLowestOffset) {
  auto u = make_unit(1.5);
  std::vector<int16_t> in(static_cast<size_t>(20000) * 2, 1000);
  int steps = 0;
  std::vector<int16_t> out(4096);
  for (int pos = 0; pos < 20000; pos += 1000) {
    int produced;
    const int fill = u->output_fill();
    ASSERT_EQ(u->Transform(2, 48000, in.data() + static_cast<size_t>(pos) * 2, 1000, out.data(), produced), 0);
    // A call without a step only takes its output off the fill. Any other change means that a
    // segment was spliced in, which at rate 1.5 needs 3000 input frames and so happens about every
    // third call.
    if (u->output_fill() != fill - produced) {
      ++steps;
      EXPECT_EQ(u->last_offset(), -400);
    }
  }
  EXPECT_GT(steps, 3);
}

TEST(TimeScale, SignBitsAndBitCounts) {
  const int16_t samples[] = {-1, 5, 3, -2, -7, 0, 0, 0, 4, -3};  // two channels: channel 0 at even indices
  // Filled with ones to show that ExtractSigns clears the words before it sets bits.
  uint32_t words[3] = {~0u, ~0u, ~0u};
  CTimeScaleUnit::ExtractSigns(words, samples, 5, 2);
  // Channel 0 reads -1, 3, -7, 0, 4. Frame 0 is the top bit, so frames 0 and 2 set bits 31 and 29.
  // Zero counts as not negative.
  EXPECT_EQ(words[0], 0xA0000000u);  // frames 0 and 2 negative
  const uint32_t pair[2] = {0x12345678u, 0x9ABCDEF0u};
  EXPECT_EQ(CTimeScaleUnit::GetSign(pair, 0), 0x12345678u);
  EXPECT_EQ(CTimeScaleUnit::GetSign(pair, 8), 0x3456789Au);
  // Offset 31 takes the last bit of the first word, a 0, followed by the upper 31 bits of the
  // second: 0x9ABCDEF0 >> 1 = 0x4D5E6F78.
  EXPECT_EQ(CTimeScaleUnit::GetSign(pair, 31), 0x4D5E6F78u);
  CTimeScaleUnit u;
  for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 0xF0F0F0F0u}) {
    EXPECT_EQ(u.PopCnt(v), static_cast<uint32_t>(__builtin_popcount(v)));
    EXPECT_EQ(CTimeScaleUnit::PopCntCalc(v), static_cast<uint32_t>(__builtin_popcount(v)));
  }
}

TEST(TimeScale, ToneKeepsItsPitchAndLastsOneOverTheRate) {
  const int frames = 4 * 48000;
  const auto in = tone(frames, 2, 440.0);
  for (double rate : {1.1, 1.3, 1.5, 1.7, 2.0}) {
    auto u = make_unit(rate);
    const auto out = run(*u, in, 2);
    const int out_frames = static_cast<int>(out.size() / 2);
    // Each of the 188 calls rounds its count by at most half a frame, so the total stays within
    // this tolerance.
    EXPECT_NEAR(out_frames, frames / rate, frames / 1024 + 1) << rate;
    // 8000 lies behind the 6600 silent frames. 24000 frames are half a second, which separates
    // frequencies about 2 Hz apart.
    const int start = 8000, length = 24000;
    ASSERT_GE(out_frames, start + length);
    EXPECT_NEAR(peak_frequency(out, 2, start, length, 380, 500), 440.0, 2.0) << rate;
    // The tone plays on without gaps after the initial silence.
    for (int w = start; w + 2400 <= out_frames - 2800; w += 2400) {
      double e = 0;
      for (int k = 0; k < 2400; ++k) e += std::pow(out[static_cast<size_t>(w + k) * 2], 2);
      // 2400 frames hold 22 whole cycles of 440 Hz, so an unbroken tone measures about 8485. The
      // limit of 70 percent, about 5940, allows for cross-fades that weaken it but not for a gap.
      EXPECT_GT(std::sqrt(e / 2400), 12000 / std::sqrt(2.0) * 0.7) << rate << " at " << w;
    }
  }
}

// The stream layer writes each chunk's output into the block behind what earlier chunks produced.
TEST(TimeScale, InPlaceUseOverABlockMatchesSeparateOutput) {
  auto a = make_unit(1.4), b = make_unit(1.4);
  const int block_frames = 2600;
  for (int blk = 0; blk < 20; ++blk) {
    auto block = noise(block_frames, 2, 100 + blk);
    // The reference has to be made first, because the loop below overwrites the block.
    const auto reference = run(*b, block, 2);
    int produced = 0;
    for (int pos = 0; pos < block_frames; pos += 1024) {
      const int n = std::min(1024, block_frames - pos);
      int got = 0;
      // Transform takes in its whole input before it writes output. At 1.4 the chunks of 1024,
      // 1024 and 552 frames give 731, 731 and 394, so the write position stays behind the input
      // still to be read.
      ASSERT_EQ(a->Transform(2, 48000, block.data() + static_cast<size_t>(pos) * 2, n,
                             block.data() + static_cast<size_t>(produced) * 2, got),
                0);
      produced += got;
    }
    ASSERT_EQ(static_cast<size_t>(produced) * 2, reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), block.begin())) << "block " << blk;
  }
}

// Rounded hops make the lead creep at these rates; minutes of play never leave the output store.
// One case a rate, so that a sharded run spreads the long runs.
class TimeScaleLongPlay : public ::testing::TestWithParam<double> {};

TEST_P(TimeScaleLongPlay, KeepsTheLeadInsideTheStore) {
  const int minutes = 10;
  const double rate = GetParam();
  auto u = make_unit(rate);
  // One second holds exactly 440 cycles, so playing the chunk again and again gives a tone without
  // jumps.
  const auto chunk = tone(48000, 2, 440.0);
  std::vector<int16_t> out(4096);
  int max_lead = 0, max_fill = 0;
  for (int second = 0; second < minutes * 60; ++second) {
    // At rate 1.2 a second is 46 chunks of 1024 frames and one of 896, which give 46 * 853 + 747 =
    // 39985 frames, while the steps add 40000 on average. The lead so grows by about 15 frames a
    // second, or 9000 in ten minutes.
    for (int pos = 0; pos < 48000; pos += 1024) {
      const int n = std::min(1024, 48000 - pos);
      int produced;
      ASSERT_EQ(u->Transform(2, 48000, chunk.data() + static_cast<size_t>(pos) * 2, n, out.data(), produced), 0);
      // The capacity counts samples and the fill counts frames, hence the factor of two channels.
      ASSERT_LE(u->output_fill() * 2, u->output_capacity());
      max_lead = std::max(max_lead, u->output_lead());
      max_fill = std::max(max_fill, u->output_fill());
    }
  }
  EXPECT_LE(max_lead, CTimeScaleUnit::kMaxLead) << rate;
  // The run reaches beyond 12288 / rate + 5000 frames, where a store of that size would end.
  EXPECT_GT(max_fill, static_cast<int>(12288 / rate + 5000)) << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, TimeScaleLongPlay, ::testing::Values(1.2, 1.4, 1.7));

}  // namespace
