// The text and memory functions of the Win32 emulation layer.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "disc-writer/base/win32/win32.h"

namespace {

// Copies n units and a terminator when they fit in size; else the empty text (when there is
// room for it) and ERANGE.
template <class C>
errno_t bounded_copy(C* destination, size_t size, const C* source, size_t n) {
  // With size 4, "abc" (n = 3) fits along with its terminator, while "abcd" (n = 4) leaves the
  // empty text and gives ERANGE. The text is never cut to fit.
  if (!destination || !source) return EINVAL;
  if (n + 1 > size) {
    if (size) destination[0] = 0;
    return ERANGE;
  }
  std::memcpy(destination, source, n * sizeof(C));
  destination[n] = 0;
  return 0;
}

// At most count units are read, so a source without a terminator is fine when it has count units.
// A null source counts as 0 here and bounded_copy then reports it as EINVAL.
size_t bounded_length(const char* text, size_t count) { return text ? strnlen(text, count) : 0; }
size_t bounded_length(const wchar_t* text, size_t count) { return text ? wcsnlen(text, count) : 0; }

// The cast through signed char gives the same result whether plain char is signed or not: byte
// 0xE9 becomes 0xFFFFFFE9 in a 32-bit wchar_t. narrow keeps the low byte, so it gets 0xE9 back.
wchar_t widen(char c) { return static_cast<wchar_t>(static_cast<signed char>(c)); }
char narrow(wchar_t c) { return static_cast<char>(static_cast<uint32_t>(c) & 0xFF); }

}  // namespace

// Only count shortens the text: size 4 and count 3 turn "abcdef" into "abc", but count 5 gives
// ERANGE and the empty text.
errno_t strncpy_s(char* destination, size_t size, const char* source, size_t count) {
  return bounded_copy(destination, size, source, bounded_length(source, count));
}
errno_t _tcsncpy_s(char* destination, size_t size, const char* source, size_t count) {
  return strncpy_s(destination, size, source, count);
}
errno_t wcsncpy_s(wchar_t* destination, size_t size, const wchar_t* source, size_t count) {
  return bounded_copy(destination, size, source, bounded_length(source, count));
}
errno_t strcpy_s(char* destination, size_t size, const char* source) {
  return bounded_copy(destination, size, source, source ? std::strlen(source) : 0);
}
errno_t _tcscpy_s(char* destination, size_t size, const char* source) { return strcpy_s(destination, size, source); }

errno_t memcpy_s(void* destination, size_t size, const void* source, size_t count) {
  if (destination && source) std::memcpy(destination, source, std::min(size, count));
  return 0;
}
// Unlike with memcpy_s, the two ranges may overlap.
errno_t memmove_s(void* destination, size_t size, const void* source, size_t count) {
  if (destination && source) std::memmove(destination, source, std::min(size, count));
  return 0;
}

int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || !format || size == 0) return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int written = std::vsnprintf(buffer, size, format, args);
#pragma GCC diagnostic pop
  // vsnprintf returns the length the whole text needs, so a result equal to size already means a
  // cut: "abcd" in 4 bytes returns 4. The cut text is dropped, and the caller gets either all of
  // it or the empty text and -1.
  if (written < 0 || static_cast<size_t>(written) >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return written;
}

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = vsprintf_s(buffer, size, format, args);
  va_end(args);
  return written;
}

// The arguments go to vsscanf as they are, so %s and %c take just their destination here, without
// the size that Microsoft's sscanf_s expects after it.
int sscanf_s(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int fields = std::vsscanf(text, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  return fields;
}

uint64_t _strtoui64(const char* text, char** end, int base) { return std::strtoull(text, end, base); }

namespace {

// The conversion both ways: destination length 0 asks for the length needed; a destination
// too small keeps the empty text and gives 0.
template <class From, class To, class Convert>
int convert_text(const From* source, size_t length, To* destination, int destinationLength, Convert convert) {
  // The length includes the terminator, so "abc" asks for 4. It is answered before destination is
  // looked at, which may therefore be null.
  if (destinationLength == 0) return static_cast<int>(length + 1);
  // The negative case must be tested before the cast to size_t, which would turn it into a huge
  // length that any text fits.
  if (!destination || destinationLength < 0 || length + 1 > static_cast<size_t>(destinationLength)) {
    if (destination && destinationLength > 0) destination[0] = 0;
    return 0;
  }
  for (size_t i = 0; i < length; ++i) destination[i] = convert(source[i]);
  destination[length] = 0;
  return static_cast<int>(length + 1);
}

}  // namespace

// The code page, the flags and the source length are ignored: the source must end in a zero, and
// each byte becomes one wide character. A character of several bytes thus becomes several wide
// characters.
int MultiByteToWideChar(UINT, DWORD, const char* source, int, wchar_t* destination, int destinationLength) {
  if (!source) return 0;
  return convert_text(source, std::strlen(source), destination, destinationLength, widen);
}

// The mirror of MultiByteToWideChar: each wide character is reduced to its low byte, so text
// widened there comes back unchanged.
int WideCharToMultiByte(UINT, DWORD, const wchar_t* source, int, char* destination, int destinationLength,
                        const char*, BOOL*) {
  if (!source) return 0;
  return convert_text(source, std::wcslen(source), destination, destinationLength, narrow);
}

// Splits at the last '/' and the last dot after it. "/a/b/movie.m2ts" gives "/a/b", "movie" and
// "m2ts": the folder has no trailing slash and the extension no dot. There are no drives, so that
// buffer is just zeroed.
errno_t _splitpath_s(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* name,
                     size_t nameSize, char* ext, size_t extSize) {
  if (!path) return EINVAL;
  if (drive && driveSize) std::memset(drive, 0, driveSize);
  const std::string text = path;
  const size_t slash = text.rfind('/');
  // A file directly under the root keeps "/" as its folder, which tells "/x" from the relative "x"
  // with its empty folder.
  const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : text.substr(0, slash);
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
  const std::string suffix = dot == std::string::npos ? last : last.substr(dot + 1);
  const bool with_name = name && nameSize;
  // The extension is written only when the name is asked for too.
  const bool with_ext = with_name && ext && extSize;
  // Every requested part is measured before one is written, so the caller gets either all of them
  // or, with ERANGE, empty texts.
  const bool fits = (!dir || folder.size() < dirSize) && (!with_name || stem.size() < nameSize) &&
                    (!with_ext || suffix.size() < extSize);
  if (!fits) {
    if (dir && dirSize) dir[0] = '\0';
    if (name && nameSize) name[0] = '\0';
    if (ext && extSize) ext[0] = '\0';
    return ERANGE;
  }
  if (dir) bounded_copy(dir, dirSize, folder.c_str(), folder.size());
  if (with_name) bounded_copy(name, nameSize, stem.c_str(), stem.size());
  if (with_ext) bounded_copy(ext, extSize, suffix.c_str(), suffix.size());
  return 0;
}

// Multiplies by 31 and adds the next byte, modulo 2^32: "ab" gives 97 * 31 + 98 = 3105. Reading
// unsigned bytes keeps the result the same where char is signed. Null and the empty text both give
// 0.
uint32_t QV_hash(const char* text) {
  uint32_t h = 0;
  if (!text) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = h * 31 + *p;
  return h;
}

int32_t HashData(const uint8_t* data, DWORD length, uint8_t* out, DWORD outLength) {
  if (outLength != 4 || !data || !out) return 0;
  // The hash stops at the first zero byte or at length. The copy supplies the terminator QV_hash
  // needs, which data may lack.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
  const uint32_t h = QV_hash(text.c_str());
  // The four bytes are in the machine's order, so a little-endian one stores 3105 as 21 0C 00 00
  // in hexadecimal.
  std::memcpy(out, &h, sizeof h);
  return 0;
}

// Widens byte by byte as MultiByteToWideChar does; a null text adds nothing.
CA2W::CA2W(const char* text) {
  if (text)
    for (const char* p = text; *p; ++p) m_text += widen(*p);
}

CW2A::CW2A(const wchar_t* text) {
  if (text)
    for (const wchar_t* p = text; *p; ++p) m_text += narrow(*p);
}
