// The separator against a plain splitter written here and against the NAL unit types FFmpeg's
// trace_headers filter lists for libx264 streams made at test time, fed in random block sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/tests/failing_new.h"
#include "tv-app/decoders/h264/hp/nalu_separator.h"
#include "tv-app/decoders/h264/hp/qvx_h264_nalu_separator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<Bytes>;

// The obvious splitter: cut at every 00 00 01, drop trailing zeros, drop units whose header has
// the forbidden bit, remove every 03 that follows 00 00.
Units plain_split(const Bytes& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  Units out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t b = starts[k];
    size_t e = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (e > b && s[e - 1] == 0) --e;
    if (e == b || (s[b] & 0x80)) continue;
    Bytes u;
    int zeros = 0;
    for (size_t i = b; i < e; ++i) {
      if (zeros >= 2 && s[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = s[i] == 0 ? zeros + 1 : 0;
      u.push_back(s[i]);
    }
    out.push_back(u);
  }
  return out;
}

// Feeds the blocks and collects every unit the separator hands out, ending with an interrupt.
Units separate(QvxH264NALUSeparatorHandle h, const Bytes& s, const std::vector<size_t>& sizes) {
  Units out;
  auto drain = [&](int count) {
    for (int i = 0; i < count; ++i) {
      uint8_t* data = nullptr;
      int len = 0, type = -1;
      EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 0);
      out.emplace_back(data, data + len);
      EXPECT_EQ(type, data[0] & 0x1f);
      EXPECT_EQ(QvxH264NALUSeparator_Unlock(h), 0);
    }
  };
  size_t pos = 0;
  for (size_t n : sizes) {
    int count = -1;
    EXPECT_EQ(QvxH264NALUSeparator_Parse(h, s.data() + pos, static_cast<int>(n), &count), 0);
    drain(count);
    pos += n;
  }
  int count = -1;
  EXPECT_EQ(QvxH264NALUSeparator_InterruptParse(h, &count), 0);
  drain(count);
  return out;
}

Units separate_whole(const Bytes& s, const std::vector<size_t>& sizes) {
  QvxH264NALUSeparatorHandle h = nullptr;
  EXPECT_EQ(QvxH264NALUSeparator_CreateHandle(&h), 0);
  Units u = separate(h, s, sizes);
  QvxH264NALUSeparator_DestroyHandle(h);
  return u;
}

struct Fixture {
  Bytes stream;
  std::vector<int> types;  // as trace_headers lists them
};

// Encodes a short clip with libx264 and traces its NAL unit headers in the same run.
Fixture make_fixture(const std::string& name, const std::string& x264opts) {
  const std::string dir = quarn::testing::home();
  const std::string file = dir + "/" + name + ".h264";
  const std::string trace = dir + "/" + name + ".trace";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel info -f lavfi -i testsrc=size=320x240:rate=25 "
                          "-frames:v 12 -pix_fmt yuv420p -c:v libx264 " + x264opts +
                          " -bsf:v trace_headers -f h264 -y " + file + " 2>" + trace;
  Fixture f;
  if (std::system(cmd.c_str()) != 0) return f;
  f.stream = quarn::testing::read_bytes(file);
  const std::string text = quarn::testing::read_text(trace);
  static const std::regex line(R"(nal_unit_type\s+[01]+ = (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    f.types.push_back(std::stoi((*it)[1]));
  return f;
}

std::vector<size_t> random_sizes(size_t total, std::mt19937& rng) {
  std::vector<size_t> sizes;
  std::uniform_int_distribution<int> bits(0, 16);
  while (total > 0) {
    size_t limit = size_t{1} << bits(rng);  // spread over 1 byte .. 64 KiB
    size_t n = std::uniform_int_distribution<size_t>(1, limit)(rng);
    if (n > total) n = total;
    sizes.push_back(n);
    total -= n;
  }
  return sizes;
}

class SeparatorOnX264 : public ::testing::TestWithParam<const char*> {};

TEST_P(SeparatorOnX264, RandomBlocksGiveThePlainUnitsAndTheTracedTypes) {
  const std::string opts = GetParam();
  Fixture f = make_fixture("clip" + std::to_string(std::hash<std::string>{}(opts) % 1000), opts);
  ASSERT_FALSE(f.stream.empty()) << "ffmpeg with libx264 failed";
  ASSERT_FALSE(f.types.empty());
  const Units expected = plain_split(f.stream);
  std::vector<int> expectedTypes;
  for (const auto& u : expected) expectedTypes.push_back(u[0] & 0x1f);
  EXPECT_EQ(expectedTypes, f.types);

  std::mt19937 rng(12345);
  for (int round = 0; round < 30; ++round) {
    std::vector<size_t> sizes = round == 0 ? std::vector<size_t>{f.stream.size()}
                                : round == 1 ? std::vector<size_t>(f.stream.size(), 1)
                                             : random_sizes(f.stream.size(), rng);
    ASSERT_EQ(separate_whole(f.stream, sizes), expected) << "round " << round;
  }
}

std::string stream_name(const ::testing::TestParamInfo<const char*>& info) {
  static const char* names[] = {"BFramesSlicesDelimiters", "Interlaced", "CavlcShortGop"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Streams, SeparatorOnX264,
                         ::testing::Values("-bf 3 -slices 4 -x264-params aud=1",
                                           "-bf 2 -flags +ildct+ilme -x264-params interlaced=1:tff=1",
                                           "-coder 0 -bf 0 -x264-params keyint=4"),
                         stream_name);

Bytes bytes(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

TEST(Separator, UnitsOfOneBlockAndAnInterrupt) {
  QvxH264NALUSeparatorHandle h = nullptr;
  ASSERT_EQ(QvxH264NALUSeparator_CreateHandle(&h), 0);
  Bytes s = bytes({0x11, 0x22, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9, 9});
  int count = -1;
  ASSERT_EQ(QvxH264NALUSeparator_Parse(h, s.data(), static_cast<int>(s.size()), &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(QvxH264NALUSeparator_InterruptParse(h, &count), 0);
  EXPECT_EQ(count, 3);
  Units out = separate(h, {}, {});
  EXPECT_EQ(out, (Units{bytes({0x67, 1, 2}), bytes({0x68, 3}), bytes({0x65, 9, 9})}));
  QvxH264NALUSeparator_DestroyHandle(h);
}

TEST(Separator, StartCodeSplitAcrossCalls) {
  const Bytes s = bytes({0, 0, 1, 0x67, 5, 0, 0, 1, 0x65, 7, 8});
  const Units whole = separate_whole(s, {s.size()});
  ASSERT_EQ(whole, (Units{bytes({0x67, 5}), bytes({0x65, 7, 8})}));
  EXPECT_EQ(separate_whole(s, {5, 1, 5}), whole);  // ... 00 | 00 01 65
  EXPECT_EQ(separate_whole(s, {5, 2, 4}), whole);  // ... 00 00 | 01 65
  EXPECT_EQ(separate_whole(s, {7, 1, 3}), whole);  // ... 00 00 01 | 65

  // 00 00 | 01 | 65 ...: carried across three calls, the unit opens at the 65.
  QvxH264NALUSeparatorHandle h = nullptr;
  ASSERT_EQ(QvxH264NALUSeparator_CreateHandle(&h), 0);
  const Bytes a = bytes({0, 0}), b = bytes({1}), c = bytes({0x65, 0x88, 0x84});
  int count = -1;
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, a.data(), 2, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, b.data(), 1, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, c.data(), 3, &count), 0);
  EXPECT_EQ(count, 0);
  // A null block closes the open unit like an interrupt.
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, nullptr, 0, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(separate(h, {}, {}), (Units{c}));
  QvxH264NALUSeparator_DestroyHandle(h);
}

TEST(Separator, ByteStreamCases) {
  struct Case {
    const char* what;
    Bytes in;
    Units out;
  } cases[] = {
      {"00 00 03 01 inside a unit", bytes({0, 0, 1, 0x41, 0, 0, 3, 1, 7}), {bytes({0x41, 0, 0, 1, 7})}},
      {"00 00 03 04: 03 dropped all the same", bytes({0, 0, 1, 0x41, 0, 0, 3, 4, 7}), {bytes({0x41, 0, 0, 4, 7})}},
      {"forbidden bit drops up to the next start code",
       bytes({0, 0, 1, 0xc1, 5, 6, 0, 0, 1, 0x41, 2}),
       {bytes({0x41, 2})}},
      {"bytes before the first start code", bytes({9, 9, 0, 9, 0, 0, 0, 1, 0x09, 0xf0}), {bytes({0x09, 0xf0})}},
      {"trailing zeros and three zeros end a unit", bytes({0, 0, 1, 0x41, 5, 0, 0, 0, 0, 7, 0, 0, 1, 0x06, 1}),
       {bytes({0x41, 5}), bytes({0x06, 1})}},
      {"00 00 02 is data", bytes({0, 0, 1, 0x41, 0, 0, 2, 0, 5}), {bytes({0x41, 0, 0, 2, 0, 5})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(separate_whole(c.in, {c.in.size()}), c.out) << c.what;
    std::vector<size_t> ones(c.in.size(), 1);
    EXPECT_EQ(separate_whole(c.in, ones), c.out) << c.what << " (byte by byte)";
  }
}

TEST(Separator, LockUnlockResultsAndReset) {
  QvxH264NALUSeparatorHandle h = nullptr;
  EXPECT_EQ(QvxH264NALUSeparator_CreateHandle(nullptr), 6);
  ASSERT_EQ(QvxH264NALUSeparator_CreateHanldle(&h), 0);
  uint8_t* data = nullptr;
  int len = -1, type = -1, count = -1;
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 3);
  EXPECT_EQ(len, -1);  // not written
  EXPECT_EQ(QvxH264NALUSeparator_Unlock(h), 4);
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, nullptr, &len, &type), 6);
  EXPECT_EQ(QvxH264NALUSeparator_Parse(nullptr, data, 1, &count), 6);
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, data, 1, nullptr), 6);
  EXPECT_EQ(QvxH264NALUSeparator_InterruptParse(nullptr, &count), 6);
  EXPECT_EQ(QvxH264NALUSeparator_Reset(nullptr), 6);

  const Bytes s = bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1});
  ASSERT_EQ(QvxH264NALUSeparator_Parse(h, s.data(), static_cast<int>(s.size()), &count), 0);
  EXPECT_EQ(count, 1);  // the final 00 00 01 waits for its header byte before it closes 68 02
  ASSERT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 2);
  // Separation may go on while a unit is handed out; the handed-out unit stays at the head.
  const Bytes more = bytes({0x65, 4, 0, 0, 1});
  ASSERT_EQ(QvxH264NALUSeparator_Parse(h, more.data(), static_cast<int>(more.size()), &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(data[0], 0x67);
  EXPECT_EQ(QvxH264NALUSeparator_Unlock(h), 0);
  EXPECT_EQ(QvxH264NALUSeparator_Unlock(h), 4);

  ASSERT_EQ(QvxH264NALUSeparator_Reset(h), 0);
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 3);
  // The carry is gone with the reset: 01 65 alone is no start code.
  const Bytes tail = bytes({1, 0x65, 4});
  ASSERT_EQ(QvxH264NALUSeparator_Parse(h, tail.data(), 3, &count), 0);
  ASSERT_EQ(QvxH264NALUSeparator_InterruptParse(h, &count), 0);
  EXPECT_EQ(count, 0);
  QvxH264NALUSeparator_DestroyHandle(h);
  QvxH264NALUSeparator_DestroyHandle(nullptr);
}

TEST(Separator, PoolsReuseStreamsWithTheirGrownCapacity) {
  NaluSeparator::NALUStreamManager m;
  EXPECT_EQ(m.smallPoolSize(), 3u);
  EXPECT_EQ(m.largePoolSize(), 3u);
  NaluSeparator::NALUStream* s[4];
  for (auto& p : s) p = m.GetNALUStream(5);
  EXPECT_EQ(m.largePoolSize(), 4u);
  EXPECT_EQ(s[3]->capacity(), 16384u);
  std::vector<uint8_t> big(40000, 1);
  s[0]->Push(big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_EQ(s[0]->capacity(), 65536u);  // doubled until greater than the need
  EXPECT_TRUE(m.ReleaseNALUStream(s[0], 5));
  NaluSeparator::NALUStream* again = m.GetNALUStream(1);
  EXPECT_EQ(again, s[0]);
  EXPECT_EQ(again->length(), 0u);
  EXPECT_EQ(again->capacity(), 65536u);
  EXPECT_EQ(m.GetNALUStream(7)->capacity(), 128u);
  NaluSeparator::NALUStream stranger;
  EXPECT_FALSE(m.ReleaseNALUStream(&stranger, 7));
}

}  // namespace

namespace {

TEST(Separator, OutOfMemoryResetsTheSeparatorAndAFailedResetAnswersSeven) {
  if (!g_allocationFailuresAvailable) GTEST_SKIP() << "allocation failures cannot be injected in this build";
  QvxH264NALUSeparatorHandle h = nullptr;
  ASSERT_EQ(QvxH264NALUSeparator_CreateHandle(&h), 0);
  const Bytes first = bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65});
  int count = -1;
  ASSERT_EQ(QvxH264NALUSeparator_Parse(h, first.data(), static_cast<int>(first.size()), &count), 0);
  EXPECT_EQ(count, 2);
  // A slice larger than its stream: the stream cannot grow.
  Bytes big(40000, 0x11);
  g_allocationsUntilFailure = 0;
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, big.data(), static_cast<int>(big.size()), &count), 7);
  g_allocationsUntilFailure = -1;
  EXPECT_EQ(count, 0);
  uint8_t* data = nullptr;
  int len = 0, type = 0;
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 3);  // every queued unit is gone
  const Bytes again = bytes({0, 0, 1, 0x09, 0xf0, 0, 0, 1});
  ASSERT_EQ(QvxH264NALUSeparator_Parse(h, again.data(), static_cast<int>(again.size()), &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(QvxH264NALUSeparator_InterruptParse(h, &count), 0);
  EXPECT_EQ(count, 1);

  // The reset cannot make a new separator: every call but destruction answers 7.
  g_allocationsUntilFailure = 0;
  EXPECT_EQ(QvxH264NALUSeparator_Reset(h), 7);
  g_allocationsUntilFailure = -1;
  EXPECT_EQ(QvxH264NALUSeparator_Parse(h, again.data(), static_cast<int>(again.size()), &count), 7);
  EXPECT_EQ(QvxH264NALUSeparator_InterruptParse(h, &count), 7);
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 7);
  EXPECT_EQ(QvxH264NALUSeparator_Unlock(h), 7);
  EXPECT_EQ(QvxH264NALUSeparator_Reset(h), 0);  // a later reset may succeed
  EXPECT_EQ(QvxH264NALUSeparator_Lock(h, &data, &len, &type), 3);
  QvxH264NALUSeparator_DestroyHandle(h);

  QvxH264NALUSeparatorHandle none = nullptr;
  g_allocationsUntilFailure = 1;  // the cell is made, the separator is not
  EXPECT_EQ(QvxH264NALUSeparator_CreateHandle(&none), 7);
  g_allocationsUntilFailure = -1;
  EXPECT_EQ(none, nullptr);
}

}  // namespace
