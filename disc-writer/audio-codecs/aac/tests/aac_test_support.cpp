/*
 * Builds the AAC inputs for the decoder tests, drives the decoder over them and turns both its PCM
 * and FFmpeg's into doubles that can be compared. A stream comes from ffmpeg, optionally through
 * esgen, then goes to decode and to reference; samples brings the decoder's bytes to the
 * reference's scale and snr_db measures the difference per channel. Generators report failure as
 * an empty vector, so callers check for that first. The ADTS helpers step from header to header by
 * the frame length stored in each.
 */
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/testing/testing.h"

using namespace tolva::aacd;

namespace aacd_test {

std::vector<uint8_t> make_stream(const char* format, int rate, int channels, double seconds,
                                 const std::string& extra, const std::string& source) {
  char cmd[2048];
  const std::string src = source.empty()
                              ? "aevalsrc=0.3*sin(2*PI*440*t)+0.05*random(0)|0.2*sin(2*PI*660*t)+0.04*random(1)"
                                "|0.2*sin(2*PI*330*t)|0.1*sin(2*PI*50*t)|0.2*sin(2*PI*880*t)|0.2*sin(2*PI*990*t)"
                              : source;
  // The source gets ":s=...:d=..." appended, so it must already end in an option, as
  // "anoisesrc=a=0.2" does. extra follows -aac_pns 0, so a test can turn noise substitution back
  // on with "-aac_pns 1".
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i '%s:s=%d:d=%.3f' -ac %d -ar %d -c:a aac "
                "-aac_pns 0 %s -f %s '@OUT@'",
                src.c_str(), rate, seconds, channels, rate, extra.c_str(), format);
  const std::string path = quarn::testing::fixture_path("disc-aac-fixtures", cmd, ".aac");
  if (!quarn::testing::make_fixture(path, cmd)) return {};
  std::vector<uint8_t> bytes = quarn::testing::read_bytes(path);
  if (std::string(format) == "adts") set_adts_id(&bytes, 1);
  return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> make_he_stream(int rate, int channels, const std::string& options) {
  const auto core = make_stream("adts", rate, channels, 1.0, "-b:a 64k");
  if (core.empty()) return {};
  // Each call takes its own number, so the files of one stream are not overwritten by the next.
  static std::atomic<int> serial{0};
  const std::string stem = quarn::testing::home() + "/he" + std::to_string(serial++);
  write_file(stem + "-core.aac", core);
  const std::string cmd = quarn::testing::bin_dir() + "/esgen sbr '" + stem + "-core.aac' '" + stem + ".aac' " + options +
                          " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return quarn::testing::read_bytes(stem + ".aac");
}

void set_adts_id(std::vector<uint8_t>* stream, int id) {
  std::vector<uint8_t>& d = *stream;
  for (size_t pos = 0; pos + 7 <= d.size() && d[pos] == 0xFF;) {
    // The 13-bit frame length, header included, is spread over three bytes: for 300, byte 4 holds
    // 37 and the top three bits of byte 5 hold 4, giving 37 * 8 + 4.
    const size_t len = ((d[pos + 3] & 3u) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5);
    d[pos + 1] = uint8_t((d[pos + 1] & ~0x08) | (id << 3));
    // A length below the header's own 7 bytes is broken, and 0 would keep the loop on this header
    // forever.
    if (len < 7) break;
    pos += len;
  }
}

// The caller owns the handle and deletes it; null when creation fails. Items are applied after the
// input size, in the order given.
QVAACD_HANDLE make_handle(const std::vector<Item>& items) {
  QVAACD_HANDLE h = nullptr;
  if (QVAACD_createHandle(&h) != QVAACD_ERR_NONE) return nullptr;
  const uint32_t max_input = 12288;
  QVAACD_setConfigure(h, QVAACD_MAX_INPUT_SIZE, &max_input, nullptr);
  for (const Item& i : items) QVAACD_setConfigure(h, i.item, &i.value, nullptr);
  QVAACD_detectConfigure(h);
  return h;
}

Run decode(const std::vector<uint8_t>& stream, size_t chunk, bool rebuild, const std::vector<Item>& items) {
  Run run;
  QVAACD_HANDLE h = make_handle(items);
  uint32_t max_output = 0;
  QVAACD_getConfigure(h, QVAACD_MAX_OUTPUT_SIZE, &max_output, nullptr);
  std::vector<uint8_t> out(max_output + 64);
  size_t pos = 0;
  int empty_calls = 0;
  while (empty_calls < 3) {
    // With chunk 0 the first call takes everything and later ones get length 0; 10000 bytes in
    // chunks of 4096 go in as 4096, 4096, 1808, then 0.
    size_t n = chunk == 0 ? stream.size() - pos : std::min(chunk, stream.size() - pos);
    size_t written = 0;
    const int32_t r = QVAACD_decode(h, stream.data() + pos, n, out.data(), &written);
    pos += n;
    run.results.push_back(r);
    // A decode error can still come with PCM, so its output is kept too. Other results add no
    // entry to written, which can thus be shorter than results.
    if (r == QVAACD_ERR_NONE || r == QVAACD_ERR_DECODE) {
      run.written.push_back(written);
      run.pcm.insert(run.pcm.end(), out.begin(), out.begin() + written);
      run.max_written = std::max(run.max_written, written);
      if (written) {
        QVAACD_getConfigure(h, QVAACD_FREQ_HZ, &run.freq, nullptr);
        QVAACD_getConfigure(h, QVAACD_AUDIO_CODING_MODE, &run.mode, nullptr);
        QVAACD_getConfigure(h, QVAACD_OUTPUT_CHANNELS, &run.channels, nullptr);
      }
      uint32_t frames = 0;
      if (QVAACD_getConfigure(h, QVAACD_FRAME_COUNT, &frames, nullptr) == 0) run.frames = frames;
    }
    // 15 before the format is known reports input too short to tell it (held for the next call).
    if (r != QVAACD_ERR_NONE && rebuild && !(r == QVAACD_ERR_INPUT && n < 4)) {
      QVAACD_deleteHandle(h);
      h = make_handle(items);
    }
    // Only calls of length 0 count towards the end, and one that still writes PCM starts the count
    // again.
    if (n == 0) empty_calls = written ? 0 : empty_calls + 1;
  }
  QVAACD_deleteHandle(h);
  return run;
}

std::vector<double> reference(const std::vector<uint8_t>& stream, const char* format, int channels) {
  // The stream's bytes are part of the fixture's key, so different streams get different
  // references although the input file's name is fixed.
  const std::string key(stream.begin(), stream.end());
  const std::string in = quarn::testing::home() + "/reference-in.aac";
  const std::string out = quarn::testing::fixture_path("disc-aac-fixtures", "f32 " + key, ".f32");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return {};
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  if (!quarn::testing::make_fixture(out, "ffmpeg -nostdin -loglevel error -y -f " +
                                             std::string(std::string(format) == "latm" ? "loas" : "aac") + " -i '" +
                                             in + "' -f f32le -acodec pcm_f32le '@OUT@'"))
    return {};
  const auto bytes = quarn::testing::read_bytes(out);
  std::vector<double> v;
  // Counted in interleaved floats: 6 channels skip 6144 values.
  const size_t skip = size_t(1024) * channels;
  for (size_t i = skip; i * 4 + 4 <= bytes.size(); ++i) {
    float x;
    std::memcpy(&x, bytes.data() + i * 4, 4);
    v.push_back(double(x) * 32768.0);
  }
  return v;
}

std::vector<double> samples(const std::vector<uint8_t>& pcm, bool pcm24) {
  std::vector<double> v;
  if (pcm24) {
    for (size_t i = 0; i + 3 <= pcm.size(); i += 3) {
      int32_t s = int32_t(pcm[i] | (pcm[i + 1] << 8) | (uint32_t(pcm[i + 2]) << 16));
      // Sign-extends 24 bits: bytes 00 00 80 give 8388608 - 16777216 = -8388608, which is -32768
      // after the division by 256.
      if (s & 0x800000) s -= 0x1000000;
      v.push_back(s / 256.0);
    }
  } else {
    for (size_t i = 0; i + 2 <= pcm.size(); i += 2) v.push_back(int16_t(pcm[i] | (pcm[i + 1] << 8)));
  }
  return v;
}

std::vector<double> snr_db(const std::vector<double>& ref, const std::vector<double>& test, int channels) {
  std::vector<double> sig(channels), err(channels), out(channels);
  // Rounded down to whole sample groups, so each channel sums equally many values.
  const size_t n = std::min(ref.size(), test.size()) / channels * channels;
  for (size_t i = 0; i < n; ++i) {
    sig[i % channels] += ref[i] * ref[i];
    err[i % channels] += (ref[i] - test[i]) * (ref[i] - test[i]);
  }
  // 200 stands for no error at all and avoids dividing by zero. Empty input gives it as well, so
  // sizes need their own check.
  for (int c = 0; c < channels; ++c) out[c] = err[c] == 0 ? 200.0 : 10 * std::log10(sig[c] / err[c]);
  return out;
}

std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& d) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos + 7 <= d.size() && d[pos] == 0xFF && (d[pos + 1] & 0xF0) == 0xF0) {
    const size_t len = ((d[pos + 3] & 3u) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5);
    // A cut-off last frame is dropped; there is no search for a later sync word.
    if (len < 7 || pos + len > d.size()) break;
    frames.emplace_back(d.begin() + pos, d.begin() + pos + len);
    pos += len;
  }
  return frames;
}

}  // namespace aacd_test
