#include "tv-app/receiver/runtime/frequency_tr.h"

#include <array>

namespace {

constexpr uint32_t kFirst = 93142857u;   // index 1
constexpr uint32_t kLast = 707142857u;   // index 52
constexpr uint32_t kBelow = 3142857u;    // the window starts 3 MHz below the channel centre
constexpr uint32_t kAbove = 2857142u;    // and ends just short of 3 MHz above it
constexpr uint32_t kStep = 6000000u;

// The table by runs of the 6 MHz raster: (first index, last index, frequency of the first).
struct Run {
  uint32_t first, last, hz;
};
constexpr Run kRuns[] = {
    {1, 3, 93142857u},     {4, 7, 173142857u},  {8, 12, 195142857u},  {13, 52, 473142857u},
    {53, 61, 111142857u},  {62, 62, 167142857u}, {63, 103, 225142857u}, {104, 107, 233142857u},
};

constexpr std::array<uint32_t, 107> build_table() {
  std::array<uint32_t, 107> table{};
  for (const Run& r : kRuns) {
    for (uint32_t i = r.first; i <= r.last; ++i) table[i - 1] = r.hz + kStep * (i - r.first);
  }
  return table;
}

}  // namespace

const std::array<uint32_t, 107> sFrequencyTR = build_table();
static_assert(build_table()[51] == kLast && build_table()[106] == 251142857u, "the table's ends");

extern "C" {

uint32_t getFrequency(uint32_t index) {
  // Every index getChannelNumber can answer, 107 included, tunes to its entry.
  if (index < 1 || index > 107) return 0;
  return sFrequencyTR[index - 1];
}

uint32_t getChannelNumber(uint32_t frequency) {
  if (frequency < kFirst || frequency > kLast) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 107; ++i) {
    const uint32_t e = sFrequencyTR[i];
    if (e - kBelow <= frequency && frequency < e + kAbove) return i + 1;
  }
  return 0xFFFFFFFFu;
}

}  // extern "C"

