// The fixed-size texts of a found device's record (DevFinder::DmsDevice): reading one never
// goes past its field, even when the peer's text filled it without a terminating zero, and
// writing one copies at most the field size - 1 bytes and always terminates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace mirsk {

template <size_t N>
std::string dmsText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

template <size_t N>
void setDmsText(char (&field)[N], const std::string& text) {
  static_assert(N > 0);
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

}  // namespace mirsk
