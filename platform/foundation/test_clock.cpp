#include "platform/foundation/test_clock.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quarn::test_clock {

namespace {

std::atomic<int64_t> g_origin_ns{0};
std::atomic<unsigned> g_rate{1};
// Monotonic and wall clock at the moment the test clock came into force.
std::atomic<int64_t> g_mono_at{0};

int64_t host_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int parse(const char* text, int64_t* origin_sec, unsigned* rate) {
  if (!text || !*text) return 0;
  long long origin = 0;
  unsigned r = 0;
  int used = 0;
  if (sscanf(text, "%lld,%u%n", &origin, &r, &used) != 2 || text[used] != '\0' || origin < 0 ||
      r < 1 || r > 1000)
    return -1;
  if (origin_sec) *origin_sec = origin;
  if (rate) *rate = r;
  return 1;
}

int from_environment() {
  const char* text = getenv("QUARN_TEST_CLOCK");
  int64_t origin = 0;
  unsigned r = 1;
  const int got = parse(text, &origin, &r);
  if (got < 0) fprintf(stderr, "QUARN_TEST_CLOCK is <origin>,<rate> (UTC seconds, rate 1-1000): ignored\n");
  if (got <= 0) return got;
  g_origin_ns = origin * 1000000000;
  g_mono_at = host_ns(CLOCK_MONOTONIC);
  g_rate = r;
  fprintf(stderr, "test clock in force: %s\n", text);
  return 1;
}

void reset() {
  g_rate = 1;
  g_origin_ns = 0;
  g_mono_at = 0;
}

unsigned rate() { return g_rate.load(); }

double utc_now() {
  const int64_t host = host_ns(CLOCK_REALTIME);
  const unsigned r = g_rate.load();
  if (r == 1) return static_cast<double>(host) / 1e9;
  const int64_t origin = g_origin_ns.load();
  return static_cast<double>(origin + (host - origin) * static_cast<int64_t>(r)) / 1e9;
}

int64_t steady_ms() {
  const int64_t host = host_ns(CLOCK_MONOTONIC);
  const unsigned r = g_rate.load();
  const int64_t at = g_mono_at.load();
  return (at + (host - at) * static_cast<int64_t>(r)) / 1000000;
}

}  // namespace quarn::test_clock
