// Command-line number parsing shared by receiver-probe's modes.
#pragma once

#include <errno.h>
#include <stdlib.h>

namespace quarn::receiver_probe {

// A whole number in C notation (decimal, 0x hex, 0 octal) no larger than max; a sign, trailing
// characters or overflow refuse it.
inline bool number(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace quarn::receiver_probe
