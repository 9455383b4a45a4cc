#include "tv-app/receiver/runtime/frequency_tr.h"

namespace {

constexpr uint32_t kFirst = 93142857u;   // index 1
constexpr uint32_t kLast = 707142857u;   // index 52
constexpr uint32_t kBelow = 3142857u;    // the window starts 3 MHz below the channel centre
constexpr uint32_t kAbove = 2857142u;    // and ends just short of 3 MHz above it
constexpr uint32_t kStep = 6000000u;

constexpr uint32_t run(uint32_t first, int k) { return first + kStep * static_cast<uint32_t>(k); }

}  // namespace

extern "C" {

const uint32_t sFrequencyTR[107] = {
    // 1-3
    93142857u, 99142857u, 105142857u,
    // 4-7
    run(173142857u, 0), run(173142857u, 1), run(173142857u, 2), run(173142857u, 3),
    // 8-12
    run(195142857u, 0), run(195142857u, 1), run(195142857u, 2), run(195142857u, 3), run(195142857u, 4),
    // 13-52
    run(473142857u, 0), run(473142857u, 1), run(473142857u, 2), run(473142857u, 3), run(473142857u, 4),
    run(473142857u, 5), run(473142857u, 6), run(473142857u, 7), run(473142857u, 8), run(473142857u, 9),
    run(473142857u, 10), run(473142857u, 11), run(473142857u, 12), run(473142857u, 13), run(473142857u, 14),
    run(473142857u, 15), run(473142857u, 16), run(473142857u, 17), run(473142857u, 18), run(473142857u, 19),
    run(473142857u, 20), run(473142857u, 21), run(473142857u, 22), run(473142857u, 23), run(473142857u, 24),
    run(473142857u, 25), run(473142857u, 26), run(473142857u, 27), run(473142857u, 28), run(473142857u, 29),
    run(473142857u, 30), run(473142857u, 31), run(473142857u, 32), run(473142857u, 33), run(473142857u, 34),
    run(473142857u, 35), run(473142857u, 36), run(473142857u, 37), run(473142857u, 38), run(473142857u, 39),
    // 53-61
    run(111142857u, 0), run(111142857u, 1), run(111142857u, 2), run(111142857u, 3), run(111142857u, 4),
    run(111142857u, 5), run(111142857u, 6), run(111142857u, 7), run(111142857u, 8),
    // 62
    167142857u,
    // 63-103
    run(225142857u, 0), run(225142857u, 1), run(225142857u, 2), run(225142857u, 3), run(225142857u, 4),
    run(225142857u, 5), run(225142857u, 6), run(225142857u, 7), run(225142857u, 8), run(225142857u, 9),
    run(225142857u, 10), run(225142857u, 11), run(225142857u, 12), run(225142857u, 13), run(225142857u, 14),
    run(225142857u, 15), run(225142857u, 16), run(225142857u, 17), run(225142857u, 18), run(225142857u, 19),
    run(225142857u, 20), run(225142857u, 21), run(225142857u, 22), run(225142857u, 23), run(225142857u, 24),
    run(225142857u, 25), run(225142857u, 26), run(225142857u, 27), run(225142857u, 28), run(225142857u, 29),
    run(225142857u, 30), run(225142857u, 31), run(225142857u, 32), run(225142857u, 33), run(225142857u, 34),
    run(225142857u, 35), run(225142857u, 36), run(225142857u, 37), run(225142857u, 38), run(225142857u, 39),
    run(225142857u, 40),
    // 104-107
    233142857u, 239142857u, 245142857u, 251142857u,
};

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

static_assert(sizeof(sFrequencyTR) / sizeof(sFrequencyTR[0]) == 107, "one entry per channel index");
