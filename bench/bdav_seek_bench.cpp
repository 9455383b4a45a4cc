// The stream analysis of a 2 GiB clip read in 196,608-byte chunks, as the BDAV stream seeker
// feeds it while the clip is written, against ffprobe counting the same clip's packets in the
// same run. The clip: ten seconds of 1440x1080i MPEG-2 at 15 Mbit/s with AAC audio (made by
// ffmpeg once, kept in /tmp/quarn-bench-bdav-seek), as 192-byte source packets, repeated.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/bdav/seek/bdavs.h"
#include "tools/testing/testing.h"

namespace {

constexpr size_t kClipBytes = size_t(2) << 30;
const char* kDir = "/tmp/quarn-bench-bdav-seek";

std::string clip_path() {
  static std::string path;
  if (!path.empty()) return path;
  std::system((std::string("mkdir -p ") + kDir).c_str());
  const std::string segment = std::string(kDir) + "/segment.ts";
  const std::string cmd = std::string(BDAV_SEEK_BENCH_FFMPEG) +
                          " -v error -y -f lavfi -i testsrc2=size=1440x1080:rate=30000/1001 -f lavfi -i "
                          "sine=frequency=1000:sample_rate=48000 -t 10 -c:v mpeg2video -flags +ilme+ildct -top 1 -g 15 "
                          "-b:v 15M -maxrate 15M -bufsize 7M -c:a aac -b:a 192k -f mpegts @OUT@";
  if (!quarn::testing::make_fixture(segment, cmd)) return "";
  const std::string clip = std::string(kDir) + "/clip.m2ts";
  FILE* probe = std::fopen(clip.c_str(), "rb");
  if (probe) {
    std::fseek(probe, 0, SEEK_END);
    const long size = std::ftell(probe);
    std::fclose(probe);
    if (static_cast<size_t>(size) >= kClipBytes) return path = clip;
  }
  const std::vector<uint8_t> ts = quarn::testing::read_bytes(segment);
  std::vector<uint8_t> packets;
  packets.reserve(ts.size() / 188 * 192);
  FILE* out = std::fopen(clip.c_str(), "wb");
  if (!out) return "";
  uint32_t t = 0;
  for (size_t written = 0; written < kClipBytes;) {
    packets.clear();
    for (size_t at = 0; at + 188 <= ts.size(); at += 188, t += 1200) {
      const uint32_t ats = t & 0x3FFFFFFF;
      const uint8_t head[4] = {uint8_t(ats >> 24), uint8_t(ats >> 16), uint8_t(ats >> 8), uint8_t(ats)};
      packets.insert(packets.end(), head, head + 4);
      packets.insert(packets.end(), ts.begin() + static_cast<std::ptrdiff_t>(at), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
    written += std::fwrite(packets.data(), 1, packets.size(), out);
  }
  std::fclose(out);
  return path = clip;
}

// Reads the clip in seeker-sized chunks and analyses it; the number of entry points found.
size_t analyse(const std::string& path) {
  BDAVS_HANDLE h = nullptr;
  BDAVS_createSeekHdl(&h);
  _BDAVS_CONFIGURE config{0, 0, 0};
  BDAVS_setConfigure(h, 1, &config, 0);
  BDAVS_detectConfigure(h);
  std::vector<uint8_t> chunk(196608);
  FILE* f = std::fopen(path.c_str(), "rb");
  for (size_t n; f && (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;)
    BDAVS_seekStream(h, chunk.data(), static_cast<uint32_t>(n), 0);
  if (f) std::fclose(f);
  BDAVS_seekStream(h, nullptr, 0, 1);
  _BDAVS_ATC_STREAM_INFO* info = nullptr;
  size_t entries = 0;
  if (BDAVS_getProperty(h, &info) == 0 && info)
    for (const auto& s : info->stc)
      for (const auto& v : s.video) entries += v.entries.size();
  BDAVS_deleteHandle(h);
  return entries;
}

void BM_AnalyseTwoGiB(benchmark::State& state) {
  const std::string path = clip_path();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::string ffprobe = std::string(BDAV_SEEK_BENCH_FFPROBE) + " -v quiet -count_packets -show_streams '" +
                              path + "' > /dev/null";
  // Both read the clip from the page cache: one read warms it.
  analyse(path);
  for (auto _ : state) {
    size_t entries = 0;
    const double ours = bench::best_seconds(3, [&] { entries = analyse(path); });
    const double anchor = bench::best_seconds(3, [&] {
      if (std::system(ffprobe.c_str()) != 0) state.SkipWithError("ffprobe failed");
    });
    state.SetIterationTime(ours);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["MiB_per_s"] = kClipBytes / ours / (1 << 20);
    bench::report_ratio(state, "ffprobe", ours, anchor);
  }
}
BENCHMARK(BM_AnalyseTwoGiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
