// What the MPEG-2 encoder benchmarks share: a yuv420p source that ffmpeg makes from a lavfi
// graph into the fixture cache, an encoder handle made on one processor with the items the
// transcoder's front end sets, and the timed race against libavcodec's encoder.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/lavc_mpeg2_encode.h"
#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/testing/testing.h"

namespace bench {

// `pictures` pictures of the lavfi graph as yuv420p (empty when ffmpeg failed).
inline std::vector<uint8_t> ffmpeg_yuv(const std::string& ffmpeg, const std::string& key, const std::string& graph,
                                       int pictures) {
  const std::string cmd = ffmpeg + " -nostdin -loglevel error -y -f lavfi -i '" + graph + "' -frames:v " +
                          std::to_string(pictures) + " -f rawvideo -pix_fmt yuv420p '@OUT@'";
  const std::string path = quarn::testing::fixture_path(key, cmd, ".yuv");
  if (!quarn::testing::make_fixture(path, cmd)) return {};
  return quarn::testing::read_bytes(path);
}

// A handle with one worker and the front end's items (MPEG-2 NTSC, width x height, the rate
// and maximum, buffer `vbv` units when not 0), detected; null when that failed.
inline stMpegVideoEncoder* front_end_encoder(int32_t width, int32_t height, int32_t rate, int32_t maxRate,
                                             int32_t vbv = 0) {
  stMpegVideoEncoder* h = nullptr;
  {
    mvt_test::ScopedProcessors one(1);
    if (MVE_createHandle(&h) != 0) return nullptr;
  }
  auto set = [&](uint64_t item, int32_t a, int32_t b = 0) { MVE_setConfigure(h, item, &a, &b); };
  set(3, 1);
  set(4, width, height);
  set(18, 0);
  set(8, 5);
  set(30, 1);
  set(23, 1);
  set(15, 7);
  set(22, 2);
  set(33, rate, maxRate);
  if (vbv) set(10, vbv);
  if (MVE_detectConfigure(h) != 0) {
    MVE_deleteHandle(h);
    return nullptr;
  }
  return h;
}

// Each iteration runs ours (ours(&seconds) gives the stream; it must equal `reference`) and
// libavcodec with `settings` on the same pictures; counters fps, lavc_fps, ratio (ours over
// libavcodec's, in pictures per second), bytes and lavc_bytes.
template <class Ours>
void race_lavc(benchmark::State& state, const std::vector<uint8_t>& yuv, int pictures,
               const std::vector<uint8_t>& reference, const LavcMpeg2Settings& settings, Ours&& ours) {
  double ourSeconds = 0, lavcSeconds = 0;
  size_t lavcBytes = 0;
  int64_t coded = 0;
  for (auto _ : state) {
    double seconds = 0;
    if (ours(&seconds) != reference) return state.SkipWithError("our stream differs from the set-up run");
    LavcMpeg2Encoder lavc;
    lavcBytes = lavc.run(settings, yuv, pictures);
    ourSeconds += seconds;
    lavcSeconds += lavc.seconds;
    coded += pictures;
  }
  const double ourFps = ourSeconds > 0 ? double(coded) / ourSeconds : 0;
  const double lavcFps = lavcSeconds > 0 ? double(coded) / lavcSeconds : 0;
  state.counters["fps"] = ourFps;
  state.counters["lavc_fps"] = lavcFps;
  state.counters["ratio"] = lavcFps > 0 ? ourFps / lavcFps : 0;
  state.counters["bytes"] = double(reference.size());
  state.counters["lavc_bytes"] = double(lavcBytes);
}

}  // namespace bench
