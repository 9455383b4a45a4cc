// A read of the TS output in read mode ends, once the end of the data was marked, with two
// DIT packets (timestamped, PID 0x1E) after the played bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarn::testing {

inline constexpr size_t kEndOfDataBytes = 2 * 192;

// `got` is exactly the `n` bytes at `expected` followed by the end-of-data pair.
inline ::testing::AssertionResult played_then_end(const std::vector<uint8_t>& got, const uint8_t* expected,
                                                  size_t n) {
  if (got.size() != n + kEndOfDataBytes)
    return ::testing::AssertionFailure() << got.size() << " bytes read, " << n << " played + "
                                         << kEndOfDataBytes << " expected";
  if (std::memcmp(got.data(), expected, n) != 0)
    return ::testing::AssertionFailure() << "the played bytes differ from the title";
  for (size_t at = n; at < got.size(); at += 192) {
    const uint8_t* ts = got.data() + at + 4;
    if (ts[0] != 0x47 || (((ts[1] & 0x1F) << 8) | ts[2]) != 0x1E)
      return ::testing::AssertionFailure() << "no DIT packet at " << at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quarn::testing
