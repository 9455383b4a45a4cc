// CPU seconds per stream second: `stream-probe play` of BS 101 from a default-broadcast file
// through the stream layer, against `stream-probe decode` (demultiplexer, wrappers,
// synchroniser and renderers without the player) of the same file in the same run. Both run
// with the null sink and full-HD rendering on an X server of the bench's own; a stream second
// is the span of the presented pictures' time stamps.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

// The child's user and system CPU seconds, or -1 when it failed.
double child_cpu_seconds(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
}

// Seconds between the first and the last presented picture of frames.jsonl.
double presented_seconds(const std::string& dir) {
  std::ifstream in(dir + "/frames.jsonl");
  std::string line;
  long long first = -1, last = -1;
  while (std::getline(in, line)) {
    const size_t at = line.find("\"time\":");
    if (at == std::string::npos) continue;
    const long long t = std::atoll(line.c_str() + at + 7);
    if (first < 0) first = t;
    last = t;
  }
  return first < 0 ? 0 : (last - first) / 27e6;
}

void BM_PlayToDecodeCpuRatio(benchmark::State& state) {
  quarn::testing::Xvfb display;
  if (!display.ok()) return state.SkipWithError("no X server");
  const std::string work = quarn::testing::make_temp_dir("bench-player");
  const std::string bin = quarn::testing::bin_dir();
  const std::string tsgen = bin + "/tsgen --preset default --seconds 8 --out '" + work + "' --cache '" +
                            bin + "/tsgen-cache' >/dev/null";
  if (std::system(tsgen.c_str()) != 0) return state.SkipWithError("tsgen failed");
  setenv("QUARN_AUDIO_SINK", "null", 1);
  const std::string ts = work + "/bs-01.ts";
  double play_cpu = 0, play_s = 0, decode_cpu = 0, decode_s = 0;
  for (auto _ : state) {
    const std::string play_dir = quarn::testing::make_temp_dir("bench-play");
    const std::string decode_dir = quarn::testing::make_temp_dir("bench-decode");
    const double p = child_cpu_seconds(
        {bin + "/stream-probe", "play", ts, "--seconds", "9", "--full-hd", "--service", "101", "--out", play_dir});
    const double d =
        child_cpu_seconds({bin + "/stream-probe", "decode", ts, "--service", "101", "--full-hd", "--out", decode_dir});
    if (p < 0 || d < 0) return state.SkipWithError("stream-probe failed");
    play_cpu += p;
    decode_cpu += d;
    play_s += presented_seconds(play_dir);
    decode_s += presented_seconds(decode_dir);
    std::system(("rm -rf '" + play_dir + "' '" + decode_dir + "'").c_str());
  }
  unsetenv("QUARN_AUDIO_SINK");
  std::system(("rm -rf '" + work + "'").c_str());
  if (play_s <= 0 || decode_s <= 0) return state.SkipWithError("no picture presented");
  state.counters["play_cpu_per_stream_s"] = play_cpu / play_s;
  state.counters["decode_cpu_per_stream_s"] = decode_cpu / decode_s;
  state.counters["ratio"] = (play_cpu / play_s) / (decode_cpu / decode_s);
}
BENCHMARK(BM_PlayToDecodeCpuRatio)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
