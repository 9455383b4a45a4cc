// Anchors for the benchmarks: each benchmark times a plain operation on the same data in the
// same run (memcpy of the same bytes, a raw socket exchange, a reference library) and reports
// its own time as a ratio to it, so results compare across machines and loads.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Wall-clock seconds fn() takes.
template <class Fn>
double wall_seconds(Fn&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `rounds` timings of fn(): the anchor's own noise stays out of the ratio.
template <class Fn>
double best_seconds(int rounds, Fn&& fn) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const double s = wall_seconds(fn);
    if (s < best) best = s;
  }
  return best;
}

// Seconds to memcpy `bytes` in pieces of `piece` bytes (best of a few rounds), as a streaming
// copy: the pieces go to ever new places of a destination larger than any processor cache, so
// each round writes memory that is not cached, as the code measured against it does.
inline double memcpy_seconds(const uint8_t* data, size_t bytes, size_t piece = 196608) {
  constexpr size_t kSpan = size_t(128) << 20;
  const size_t span = bytes + piece > kSpan ? bytes + piece : kSpan;
  std::vector<uint8_t> dst(span, 1);  // touched once, outside the timing
  size_t to = 0;
  return best_seconds(5, [&] {
    for (size_t at = 0; at < bytes; at += piece) {
      const size_t n = bytes - at < piece ? bytes - at : piece;
      if (to + n > span) to = 0;
      std::memcpy(dst.data() + to, data + at, n);
      to += n;
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
  });
}

// A 64-bit hash of a picture's rows (FNV-1a over 8-byte words), to check every picture a
// decoder hands out against the reference decode's.
inline uint64_t hash_rows(uint64_t h, const uint8_t* p, size_t width, size_t rows, size_t pitch) {
  for (size_t r = 0; r < rows; ++r, p += pitch) {
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
      uint64_t w;
      std::memcpy(&w, p + x, 8);
      h = (h ^ w) * 0x100000001B3ULL;
    }
    for (; x < width; ++x) h = (h ^ p[x]) * 0x100000001B3ULL;
  }
  return h;
}
constexpr uint64_t kHashStart = 0xCBF29CE484222325ULL;

// CPU seconds (user + system) of this process so far, from /proc/<pid>/stat.
inline double process_cpu_seconds() {
  std::ifstream in("/proc/" + std::to_string(getpid()) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = line.c_str() + close + 2;
  for (int field = 3; field < 14; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p, "%lu %lu", &utime, &stime) != 2) return 0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The processors this process may run on: the N of a decoder benchmark's "at N threads".
inline int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Wall seconds of the decode calls of one run, with the checks between them left out:
// begin() and end() around each call.
class DecodeClock {
 public:
  void begin() { t_ = std::chrono::steady_clock::now(); }
  void end() { seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t_).count(); }
  double seconds() const { return seconds_; }

 private:
  std::chrono::steady_clock::time_point t_;
  double seconds_ = 0;
};

// Reports a ratio to the anchor as the counter "x_<name>" and the anchor's own time.
inline void report_ratio(benchmark::State& state, const char* name, double seconds, double anchor_seconds) {
  state.counters[std::string("x_") + name] = anchor_seconds > 0 ? seconds / anchor_seconds : 0;
  state.counters[std::string(name) + "_ms"] = anchor_seconds * 1e3;
}

}  // namespace bench
