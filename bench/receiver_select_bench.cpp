// Channel selection to the first picture: `receiver-probe engine --map` on BS 101 of a
// default-broadcast map, from the line before execute 309 to the first-picture note, against
// `receiver-probe platform --file` on the same file (the platform adapter and the stream player
// alone), from its start to its first-picture note, in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tools/testing/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from the first line holding `from` (empty: the start) to the first holding `to`;
// -1 when it never came.
double seconds_between(const std::string& command, const std::string& from, const std::string& to) {
  FILE* out = popen((command + " 2>/dev/null").c_str(), "r");
  if (out == nullptr) return -1;
  const Clock::time_point start = Clock::now();
  Clock::time_point mark = start;
  bool marked = from.empty();
  double result = -1;
  char line[65536];
  while (fgets(line, sizeof line, out) != nullptr) {
    const std::string l = line;
    if (!marked && l.find(from) != std::string::npos) {
      mark = Clock::now();
      marked = true;
    }
    if (marked && result < 0 && l.find(to) != std::string::npos)
      result = std::chrono::duration<double>(Clock::now() - mark).count();
  }
  pclose(out);
  return result;
}

void BM_SelectToFirstPictureRatio(benchmark::State& state) {
  const std::string work = quarn::testing::make_temp_dir("bench-select");
  const std::string bin = quarn::testing::bin_dir();
  const std::string tsgen = bin + "/tsgen --preset default --seconds 8 --packet-size 188 --out '" + work +
                            "' --cache '" + bin + "/tsgen-cache' >/dev/null";
  if (std::system(tsgen.c_str()) != 0) return state.SkipWithError("tsgen failed");
  setenv("QUARN_AUDIO_SINK", "null", 1);
  setenv("QUARN_HOME", work.c_str(), 1);
  const std::string engine = bin + "/receiver-probe engine --map '" + work +
                             "/channels.json' --type 258 --service 101 --seconds 15";
  const std::string platform =
      bin + "/receiver-probe platform --file '" + work + "/bs-01.ts' --type 258 --service 101 --seconds 4";
  double engine_s = 0, platform_s = 0;
  for (auto _ : state) {
    const double e = seconds_between(engine, "{\"set\":217", "{\"note\":17,\"event\":0,");
    const double p = seconds_between(platform, "", "{\"note\":21,\"sub\":100,\"word1\":0,");
    if (e < 0 || p < 0) return state.SkipWithError("no first picture");
    engine_s += e;
    platform_s += p;
  }
  std::system(("rm -rf '" + work + "'").c_str());
  state.counters["engine_select_s"] = engine_s / state.iterations();
  state.counters["platform_start_s"] = platform_s / state.iterations();
  state.counters["ratio"] = engine_s / platform_s;
}
BENCHMARK(BM_SelectToFirstPictureRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
