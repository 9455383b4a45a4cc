#include "tuner-server/runtime/macpd/macpd_log.h"

#include <cstdarg>
#include <cstdio>

void macpd_log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}
