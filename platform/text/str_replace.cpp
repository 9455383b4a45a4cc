#include "platform/text/str_replace.h"

#include <cstring>

namespace quarn::text {

char* str_replace(char* text, const char* from, const char* to) {
  if (!text || !from || !to || !*from) return text;
  const size_t from_length = std::strlen(from), to_length = std::strlen(to);
  char* at = text;
  while ((at = std::strstr(at, from)) != nullptr) {
    std::memmove(at + to_length, at + from_length, std::strlen(at + from_length) + 1);
    std::memcpy(at, to, to_length);
    at += to_length;
  }
  return text;
}

}  // namespace quarn::text
