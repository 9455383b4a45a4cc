// The AC-3 encoder interface: the handles' items, sizes and refusals, the 44.1 kHz frame-size
// sequence against ffmpeg's own AC-3 encode, and the written streams against FFmpeg's CRC gate,
// ffprobe's layouts and FFmpeg's own encode of the same PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/ac3/ac3e.h"
#include "tools/testing/testing.h"

namespace {

// Interleaved 16-bit PCM of tones, one frequency per channel.
std::vector<uint8_t> tones(int channels, size_t frames, int rate = 48000) {
  std::vector<uint8_t> pcm(frames * size_t(channels) * 2);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double f = 300.0 + 250.0 * c;
      const int16_t s = int16_t(8000 * std::sin(2 * M_PI * f * double(i) / rate));
      pcm[(i * size_t(channels) + size_t(c)) * 2] = uint8_t(s);
      pcm[(i * size_t(channels) + size_t(c)) * 2 + 1] = uint8_t(uint16_t(s) >> 8);
    }
  return pcm;
}

struct Stereo {
  EncoderHandle* h = nullptr;
  explicit Stereo(int32_t mode, int32_t code = 10, int32_t fs = 0, int32_t max_in = 4096) {
    AC3E_CreateHandle(&h);
    AC3E_SetConfigure(h, AC3E_AUDIO_CODING_MODE, &mode);
    AC3E_SetConfigure(h, AC3E_MAX_IN_SIZE, &max_in);
    AC3E_SetConfigure(h, AC3E_SAMPLE_RATE_CODE, &fs);
    AC3E_SetConfigure(h, AC3E_BITRATE_CODE, &code);
  }
  ~Stereo() { AC3E_DeleteHandle(h); }
};

struct Surround {
  AC3E_5_1_EncHdl* h = nullptr;
  explicit Surround(int32_t lfe, int32_t code = 14, int32_t channels = 0, int32_t max_in = 0x4800) {
    AC3E_5_1_CreateHandle(&h);
    const int32_t mode = 7;
    AC3E_5_1_SetConfigure(h, AC3E_5_1_AUDIO_CODING_MODE, &mode);
    if (channels) AC3E_5_1_SetConfigure(h, AC3E_INPUT_CHANNEL_COUNT, &channels);
    AC3E_5_1_SetConfigure(h, AC3E_5_1_LFE_CHANNEL_PRESENT, &lfe);
    const char* order = lfe ? "LRCslr" : "LRClr";
    for (int i = 0; order[i]; ++i) AC3E_5_1_SetConfigure(h, -6 + i, order + i);
    AC3E_5_1_SetConfigure(h, AC3E_5_1_MAX_IN_SIZE, &max_in);
    AC3E_5_1_SetConfigure(h, AC3E_BITRATE_CODE, &code);
  }
  ~Surround() { AC3E_5_1_DeleteHandle(h); }
};

TEST(Ac3Encoder, ItemsSizesAndRefusals) {
  std::vector<uint8_t> out(7680);
  size_t w = 0;
  {
    // 48 kHz, 192 kbit/s: each 6,144-byte call gives one 768-byte frame beginning 0B 77; a
    // 4,000-byte call gives nothing and keeps its bytes.
    Stereo s(2);
    ASSERT_EQ(AC3E_DetectConfigure(s.h), 0);
    uint32_t max_out = 0;
    ASSERT_EQ(AC3E_GetConfigure(s.h, AC3E_MAX_OUT_SIZE, &max_out), 0);
    EXPECT_EQ(max_out, 3840u);
    const auto pcm = tones(2, 1536 * 4);
    ASSERT_EQ(AC3E_Encode(s.h, pcm.data(), 6144, out.data(), &w), 0);
    EXPECT_EQ(w, 768u);
    EXPECT_EQ(out[0], 0x0B);
    EXPECT_EQ(out[1], 0x77);
    ASSERT_EQ(AC3E_Encode(s.h, pcm.data() + 6144, 4000, out.data(), &w), 0);
    EXPECT_EQ(w, 0u);
    ASSERT_EQ(AC3E_Encode(s.h, pcm.data() + 10144, 2144, out.data(), &w), 0);
    EXPECT_EQ(w, 768u);
    // A 24,576-byte call would make four frames, more than item 8 holds: refused, nothing taken.
    EXPECT_EQ(AC3E_Encode(s.h, pcm.data(), 24576, out.data(), &w), AC3E_ERR_INPUT_SIZE);
    ASSERT_EQ(AC3E_Encode(s.h, pcm.data(), 6144, out.data(), &w), 0);
    EXPECT_EQ(w, 768u);
    // Release with half a frame buffered writes one more frame.
    ASSERT_EQ(AC3E_Encode(s.h, pcm.data(), 3072, out.data(), &w), 0);
    EXPECT_EQ(w, 0u);
    ASSERT_EQ(AC3E_ReleaseConfigure(s.h, out.data(), &w), 0);
    EXPECT_EQ(w, 768u);
    EXPECT_EQ(AC3E_GetConfigure(s.h, AC3E_MAX_OUT_SIZE, &max_out), AC3E_ERR_STATE);
  }
  {
    Stereo mono(1, 14);
    EXPECT_EQ(AC3E_DetectConfigure(mono.h), AC3E_ERR_PARAMETER);  // 384 kbit/s is above mono's range
    // Routing to input channels 2 to 5, which two-sample frames do not have, is refused.
    EXPECT_EQ(AC3E_SetConfigure(mono.h, -4, "C"), AC3E_ERR_PARAMETER);
    EXPECT_EQ(AC3E_SetConfigure(mono.h, -5, "R"), 0);
  }
  {
    // 5.1: the default channel count is 6; a maximum input of 0x4800 gives 7,680 bytes.
    Surround s(1);
    ASSERT_EQ(AC3E_5_1_DetectConfigure(s.h), 0);
    uint32_t v = 0;
    AC3E_5_1_GetConfigure(s.h, AC3E_INPUT_CHANNEL_COUNT, &v);
    EXPECT_EQ(v, 6u);
    AC3E_5_1_GetConfigure(s.h, AC3E_MAX_OUT_SIZE, &v);
    EXPECT_EQ(v, 7680u);
    const auto pcm = tones(6, 1536 * 2);
    // Not whole sample frames of six channels (12 bytes each).
    EXPECT_EQ(AC3E_5_1_Encode(s.h, pcm.data(), 18002, out.data(), &w), AC3E_ERR_PARTIAL_FRAME);
    ASSERT_EQ(AC3E_5_1_Encode(s.h, pcm.data(), 18432, out.data(), &w), 0);
    EXPECT_EQ(w, 1536u);
    ASSERT_EQ(AC3E_5_1_Encode(s.h, pcm.data(), 9216, out.data(), &w), 0);
    EXPECT_EQ(w, 0u);
    ASSERT_EQ(AC3E_5_1_ReleaseConfigure(s.h, out.data(), &w), 0);
    EXPECT_EQ(w, 1536u);
    EXPECT_EQ(out[0], 0x0B);
  }
  {
    Surround s(1);
    const int32_t code5 = 5;
    EXPECT_EQ(AC3E_5_1_SetConfigure(s.h, AC3E_BITRATE_CODE, &code5), AC3E_ERR_PARAMETER);
    // Fewer input channels than the coded ones (5 + LFE) are refused at detection.
    Surround few(1, 14, 2);
    EXPECT_EQ(AC3E_5_1_DetectConfigure(few.h), AC3E_ERR_PARAMETER);
  }
}

int run(const std::string& cmd) {
  const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string output_of(const std::string& cmd) {
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

// The whole PCM through a handle in the filter's calls of 1536 frames, then the release.
template <typename Encode, typename Release>
std::vector<uint8_t> encode_all(const std::vector<uint8_t>& pcm, size_t call, Encode encode, Release release) {
  std::vector<uint8_t> stream, out(7680);
  for (size_t at = 0; at + call <= pcm.size(); at += call) {
    size_t w = 0;
    EXPECT_EQ(encode(pcm.data() + at, call, out.data(), &w), 0);
    stream.insert(stream.end(), out.begin(), out.begin() + long(w));
  }
  size_t w = 0;
  release(out.data(), &w);
  stream.insert(stream.end(), out.begin(), out.begin() + long(w));
  return stream;
}

TEST(Ac3Encoder, FortyFourKilohertzFrameSizesFollowFfmpeg) {
  const size_t frames = 2000;
  const auto pcm = tones(2, 1536 * frames, 44100);
  Stereo s(2, 10, 1);
  ASSERT_EQ(AC3E_DetectConfigure(s.h), 0);
  const auto stream = encode_all(
      pcm, 6144, [&](const uint8_t* p, size_t n, uint8_t* o, size_t* w) { return AC3E_Encode(s.h, p, n, o, w); },
      [](uint8_t*, size_t* w) { *w = 0; });
  // Our frame sizes, from the headers.
  std::vector<int> ours;
  for (size_t at = 0; at + 6 < stream.size();) {
    const int bytes = 2 * (192 * 320 / 147 + (stream[at + 4] & 1));
    ours.push_back(bytes);
    at += size_t(bytes);
  }
  ASSERT_EQ(ours.size(), frames);
  EXPECT_EQ(ours[0], 834);
  const std::string dir = quarn::testing::home();
  put(dir + "/in441.s16", pcm);
  ASSERT_EQ(run("ffmpeg -nostdin -y -f s16le -ar 44100 -ac 2 -i '" + dir + "/in441.s16' -c:a ac3 -b:a 192k '" + dir +
                "/ref441.ac3'"),
            0);
  const std::string sizes = output_of("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + dir + "/ref441.ac3'");
  std::vector<int> theirs;
  for (size_t at = 0; at < sizes.size();) {
    const size_t end = sizes.find('\n', at);
    theirs.push_back(std::atoi(sizes.substr(at, end - at).c_str()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!theirs.empty() && theirs.back() == 0) theirs.pop_back();
  ASSERT_GE(theirs.size(), frames);
  theirs.resize(frames);
  EXPECT_EQ(ours, theirs);
}

// Calls that split frames (960 sample frames each) keep the rest for the next call: the stream
// is the one whole-frame calls give, with six channels and with five (a slot left per frame).
TEST(Ac3Encoder, CallsSplittingFramesGiveTheSameStream) {
  for (const int32_t lfe : {1, 0}) {
    const int channels = 5 + lfe;
    const auto pcm = tones(channels, 1536 * 5);
    std::vector<uint8_t> streams[2];
    const size_t calls[2] = {3072 * size_t(channels), 1920 * size_t(channels)};
    for (int k = 0; k < 2; ++k) {
      Surround s(lfe, 14, channels);
      ASSERT_EQ(AC3E_5_1_DetectConfigure(s.h), 0);
      streams[k] = encode_all(
          pcm, calls[k], [&](const uint8_t* p, size_t n, uint8_t* o, size_t* w) { return AC3E_5_1_Encode(s.h, p, n, o, w); },
          [&](uint8_t* o, size_t* w) { AC3E_5_1_ReleaseConfigure(s.h, o, w); });
    }
    EXPECT_EQ(streams[0].size(), 5u * 1536);
    EXPECT_TRUE(streams[0] == streams[1]) << channels << " channels";
  }
}

// SNR in dB of decoded 16-bit PCM against the source, channel c of n, skipping the encoder delay.
double snr_against(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& source, int n, int c, int delay) {
  double s = 0, e = 0;
  const size_t frames = std::min(decoded.size(), source.size()) / (2 * size_t(n));
  for (size_t i = 4096; i + size_t(delay) < frames; ++i) {
    auto at = [&](const std::vector<uint8_t>& v, size_t k) {
      return double(int16_t(v[(k * size_t(n) + size_t(c)) * 2] | (v[(k * size_t(n) + size_t(c)) * 2 + 1] << 8)));
    };
    const double r = at(source, i), t = at(decoded, i + size_t(delay));
    s += r * r, e += (r - t) * (r - t);
  }
  return 10 * std::log10((s + 1) / (e + 1));
}

TEST(Ac3Encoder, StreamsPassFfmpegAndMatchItsOwnEncode) {
  struct Case {
    int32_t mode, lfe, channels;
    const char* layout;
    int kbps;
  } cases[] = {{1, 0, 1, "mono", 192}, {2, 0, 2, "stereo", 192}, {0, 0, 2, "stereo", 192},
               {7, 0, 5, "5.0(side)", 384}, {7, 1, 6, "5.1(side)", 384}};
  const std::string dir = quarn::testing::home();
  for (const Case& c : cases) {
    const auto pcm = tones(c.channels, 1536 * 40);
    std::vector<uint8_t> stream;
    if (c.mode != 7) {
      Stereo s(c.mode, 10);
      ASSERT_EQ(AC3E_DetectConfigure(s.h), 0);
      EXPECT_EQ(AC3E_CodedMode(s.h), c.mode == 0 ? 2 : c.mode);
      stream = encode_all(
          pcm, 3072 * size_t(c.channels),
          [&](const uint8_t* p, size_t n, uint8_t* o, size_t* w) { return AC3E_Encode(s.h, p, n, o, w); },
          [&](uint8_t* o, size_t* w) { AC3E_ReleaseConfigure(s.h, o, w); });
    } else {
      Surround s(c.lfe, 14, c.channels);
      ASSERT_EQ(AC3E_5_1_DetectConfigure(s.h), 0);
      stream = encode_all(
          pcm, 3072 * size_t(c.channels),
          [&](const uint8_t* p, size_t n, uint8_t* o, size_t* w) { return AC3E_5_1_Encode(s.h, p, n, o, w); },
          [&](uint8_t* o, size_t* w) { AC3E_5_1_ReleaseConfigure(s.h, o, w); });
    }
    const std::string ours = dir + "/ours.ac3", src = dir + "/src.s16", ref = dir + "/ref.ac3";
    put(ours, stream);
    put(src, pcm);
    EXPECT_EQ(run("ffmpeg -nostdin -xerror -err_detect crccheck+explode -i '" + ours + "' -f null -"), 0) << c.layout;
    const std::string probe = output_of("ffprobe -v error -show_entries stream=channel_layout,sample_rate,bit_rate -of csv=p=0 '" + ours + "'");
    EXPECT_NE(probe.find(c.layout), std::string::npos) << probe;
    EXPECT_NE(probe.find("48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::to_string(c.kbps * 1000)), std::string::npos) << probe;
    // FFmpeg's own encode of the same PCM at the same rate and layout, both decoded.
    const std::string layout = c.mode == 0 ? "stereo" : c.layout;
    ASSERT_EQ(run("ffmpeg -nostdin -y -f s16le -ar 48000 -ch_layout '" + layout + "' -i '" + src + "' -c:a ac3 -b:a " +
                  std::to_string(c.kbps) + "k '" + ref + "'"),
              0);
    ASSERT_EQ(run("ffmpeg -nostdin -y -i '" + ours + "' -f s16le '" + dir + "/ours.s16'"), 0);
    ASSERT_EQ(run("ffmpeg -nostdin -y -i '" + ref + "' -f s16le '" + dir + "/ref.s16'"), 0);
    const auto a = quarn::testing::read_bytes(dir + "/ours.s16"), b = quarn::testing::read_bytes(dir + "/ref.s16");
    for (int ch = 0; ch < c.channels; ++ch) {
      const double mine = snr_against(a, pcm, c.channels, ch, 256), theirs = snr_against(b, pcm, c.channels, ch, 256);
      EXPECT_NEAR(mine, theirs, 0.1) << c.layout << " channel " << ch;
      if (c.mode == 0) {
        EXPECT_GT(mine, 20.0) << "dual mono channel " << ch << " carries its own tone";
      }
    }
  }
}

}  // namespace
