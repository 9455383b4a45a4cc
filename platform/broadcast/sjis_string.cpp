// Shift-JIS string functions.
#include "platform/broadcast/sjis_string.h"

#include <cstring>

namespace {

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

bool valid_index(const SjisString* s, int index) { return index >= 0 && index < s->count; }

int char_bytes(const SjisString* s, int index) {
  return s->offsets[index + 1] - s->offsets[index];
}

int text_length(const SjisString* s) { return s->offsets[s->count]; }

// Removes `bytes` bytes at byte offset `at` and the character entries first .. first + n - 1.
void remove_span(SjisString* s, int first, int n, int bytes) {
  const int at = s->offsets[first];
  const int len = text_length(s);
  std::memmove(s->text + at, s->text + at + bytes, static_cast<size_t>(len - at - bytes) + 1);
  for (int k = first; k + n <= s->count; ++k) {
    s->offsets[k] = static_cast<uint8_t>(s->offsets[k + n] - bytes);
  }
  s->count = static_cast<uint8_t>(s->count - n);
}

}  // namespace

extern "C" {

int Sjis_Initialize(SjisString* s, char* buffer, int length) {
  std::memset(s, 0, sizeof *s);
  s->text = buffer;
  if (buffer == nullptr) return 0;
  int n = length < 0 ? 0 : (length > SJIS_MAX_BYTES ? SJIS_MAX_BYTES : length);
  buffer[n] = '\0';
  n = static_cast<int>(std::strlen(buffer));
  int i = 0;
  while (i < n) {
    if (is_lead(static_cast<uint8_t>(buffer[i]))) {
      if (i + 1 >= n) {
        buffer[i] = '\0';  // the second byte was cut off: drop the character
        n = i;
        break;
      }
      s->offsets[s->count++] = static_cast<uint8_t>(i);
      i += 2;
    } else {
      s->offsets[s->count++] = static_cast<uint8_t>(i);
      i += 1;
    }
  }
  s->offsets[s->count] = static_cast<uint8_t>(n);
  return n;
}

int Sjis_Size(const SjisString* s) { return s->count; }

int Sjis_Empty(const SjisString* s) { return s->count == 0 ? 1 : 0; }

int Sjis_At(const SjisString* s, int index, char out[3]) {
  out[0] = '\0';
  if (!valid_index(s, index)) return 0;
  const char* p = s->text + s->offsets[index];
  if (char_bytes(s, index) == 2) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = '\0';
    return static_cast<uint8_t>(p[1]);
  }
  out[0] = p[0];
  out[1] = '\0';
  return 0;
}

void Sjis_ReplaceAt(SjisString* s, int index, const char* replacement) {
  if (!valid_index(s, index) || replacement == nullptr) return;
  const size_t r = std::strlen(replacement);
  const int old = char_bytes(s, index);
  char* p = s->text + s->offsets[index];
  if (r > 2) return;
  if (r == 0) {
    Sjis_Erase(s, index, 1);
  } else if (static_cast<int>(r) == old) {
    std::memcpy(p, replacement, r);
  } else if (r == 1 && old == 2) {
    p[0] = replacement[0];
    const int at = s->offsets[index] + 1;
    const int len = text_length(s);
    std::memmove(s->text + at, s->text + at + 1, static_cast<size_t>(len - at - 1) + 1);
    for (int k = index + 1; k <= s->count; ++k) --s->offsets[k];
  }
}

int Sjis_Erase(SjisString* s, int index, int n) {
  if (!valid_index(s, index) || n <= 0) return 0;
  if (n > s->count - index) n = s->count - index;
  const int bytes = s->offsets[index + n] - s->offsets[index];
  remove_span(s, index, n, bytes);
  return n;
}

int Sjis_Find(const SjisString* s, const char* pattern, int from) {
  if (pattern == nullptr || from < 0 || from > s->count || s->text == nullptr) return -1;
  const char* hit = std::strstr(s->text + s->offsets[from], pattern);
  if (hit == nullptr) return -1;
  const int at = static_cast<int>(hit - s->text);
  for (int k = from; k <= s->count; ++k) {
    if (s->offsets[k] == at) return k;
    if (s->offsets[k] > at) break;
  }
  return -1;
}

int Sjis_Substr(const SjisString* s, int index, int n, SjisString* target, char* buffer,
                size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  int bytes = 0;
  if (index >= 0 && index < s->count && n > 0) {
    int last = index + n;
    if (last > s->count) last = s->count;
    // Whole characters only, with room for the NUL.
    while (last > index && static_cast<size_t>(s->offsets[last] - s->offsets[index]) >= capacity) {
      --last;
    }
    bytes = s->offsets[last] - s->offsets[index];
    std::memcpy(buffer, s->text + s->offsets[index], static_cast<size_t>(bytes));
  }
  buffer[bytes] = '\0';
  if (target != nullptr) Sjis_Initialize(target, buffer, bytes);
  return bytes;
}

}  // extern "C"
