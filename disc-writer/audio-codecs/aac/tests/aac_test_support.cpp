#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

#include <cstdio>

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

void set_adts_id(std::vector<uint8_t>* stream, int id) {
  std::vector<uint8_t>& d = *stream;
  for (size_t pos = 0; pos + 7 <= d.size() && d[pos] == 0xFF;) {
    const size_t len = ((d[pos + 3] & 3u) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5);
    d[pos + 1] = uint8_t((d[pos + 1] & ~0x08) | (id << 3));
    if (len < 7) break;
    pos += len;
  }
}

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
    size_t n = chunk == 0 ? stream.size() - pos : std::min(chunk, stream.size() - pos);
    size_t written = 0;
    const int32_t r = QVAACD_decode(h, stream.data() + pos, n, out.data(), &written);
    pos += n;
    run.results.push_back(r);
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
    if (n == 0) empty_calls = written ? 0 : empty_calls + 1;
  }
  QVAACD_deleteHandle(h);
  return run;
}

std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& d) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos + 7 <= d.size() && d[pos] == 0xFF && (d[pos + 1] & 0xF0) == 0xF0) {
    const size_t len = ((d[pos + 3] & 3u) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5);
    if (len < 7 || pos + len > d.size()) break;
    frames.emplace_back(d.begin() + pos, d.begin() + pos + len);
    pos += len;
  }
  return frames;
}

}  // namespace aacd_test
