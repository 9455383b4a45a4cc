// The DVD-VR program-stream multiplexer as the DVD filter graph drives it: a minute of 720x480
// 29.97 Hz MPEG-2 at 9.6 Mbit/s and MP2 at 192 kbit/s handed to a DMW_ handle in 2,048-byte
// chunks (video and audio interleaved by their byte rates, the first chunk of each with its
// time), DMW_doMultiplex after each until it gives no bytes, the packs written to a file. The
// anchor, in the same run on the same streams, is ffmpeg writing them into a VOB
// (`-c copy -f vob`). Goal: at most twice the anchor's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/dvd/mux/dmw.h"
#include "tools/testing/testing.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

std::string fixture(const std::string& command, const char* ext) {
  const std::string path = quarn::testing::tool_fixture_path("bench-dvd-psmux", command, ext);
  return quarn::testing::make_fixture(path, command) ? path : std::string();
}

// The bytes of packs written.
uint64_t multiplex(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio, const std::string& out) {
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return 0;
  DMW_HANDLE h = nullptr;
  DMW_createHdl(&h);
  DMW_setConfigure(h, DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr);
  DMW_LIB::_DMW_ES_INFO v{1, 0, 0}, a{11, 0, 0};
  uint32_t vp = 0, ap = 0;
  DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&v), &vp);
  DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&a), &ap);
  DMW_detectConfigure(h);
  uint64_t written = 0;
  const auto drain = [&] {
    for (;;) {
      const uint8_t* data = nullptr;
      uint32_t n = 0;
      if (DMW_doMultiplex(h, &data, &n) != 0 || n == 0) return;
      written += std::fwrite(data, 1, n, f);
    }
  };
  size_t vo = 0, ao = 0;
  while (vo < video.size() || ao < audio.size()) {
    // The stream that is behind in its share of bytes goes next.
    const bool video_next = ao >= audio.size() ||
                            (vo < video.size() && static_cast<double>(vo) / video.size() <= static_cast<double>(ao) / audio.size());
    const std::vector<uint8_t>& s = video_next ? video : audio;
    size_t& o = video_next ? vo : ao;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(2048, s.size() - o));
    DMW_inputData(h, static_cast<uint8_t>(video_next ? vp : ap), s.data() + o, n, o == 0 ? 0 : static_cast<uint64_t>(-1), 0);
    o += n;
    drain();
  }
  DMW_inputData(h, static_cast<uint8_t>(vp), nullptr, 0, 0, 1);
  drain();
  DMW_inputData(h, static_cast<uint8_t>(ap), nullptr, 0, 0, 1);
  drain();
  DMW_deleteHandle(h);
  std::fclose(f);
  return written;
}

void BM_DvdPsMux(benchmark::State& state) {
  const std::string video_path = fixture(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 60 -c:v mpeg2video "
      "-aspect 4:3 -g 15 -b:v 9.6M -minrate 9.6M -maxrate 9.6M -bufsize 1835k -f mpeg2video @OUT@",
      ".m2v");
  const std::string audio_path = fixture(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -ac 2 -c:a mp2 -b:a 192k "
      "-f mp2 @OUT@",
      ".mp2");
  if (video_path.empty() || audio_path.empty()) {
    state.SkipWithError("the streams could not be made");
    return;
  }
  const std::vector<uint8_t> video = read_all(video_path), audio = read_all(audio_path);
  quarn::testing::TempDir dir("bench-dvd-psmux");
  const std::string ours_out = dir.path() + "/ours.vob", anchor_out = dir.path() + "/anchor.vob";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y -i '" + video_path + "' -i '" + audio_path +
                             "' -c copy -f vob '" + anchor_out + "'";
  for (auto _ : state) {
    uint64_t bytes = 0;
    const double anchor = bench::best_seconds(2, [&] {
      if (std::system(ffmpeg.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    });
    const double ours = bench::best_seconds(2, [&] { bytes = multiplex(video, audio, ours_out); });
    state.SetIterationTime(ours);
    state.counters["seconds"] = ours;
    state.counters["anchor_seconds"] = anchor;
    state.counters["ratio"] = ours / anchor;
    state.counters["MB_per_s"] = double(video.size() + audio.size()) / 1e6 / ours;
    state.counters["packs"] = double(bytes / 2048);
    std::printf("dvd_psmux: %.2f s, ffmpeg %.2f s, ratio %.2f (goal <= 2), %s\n", ours, anchor, ours / anchor,
                ours <= 2 * anchor ? "goal met" : "goal missed");
  }
}
BENCHMARK(BM_DvdPsMux)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
