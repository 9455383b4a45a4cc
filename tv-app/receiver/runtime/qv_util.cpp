#include "tv-app/receiver/runtime/qv_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/broadcast/crc.h"
#include "platform/text/str_replace.h"

extern "C" {

uint32_t QV_ComputeCrc32(uint32_t value, const uint8_t* data, int32_t length) {
  if (!data) return 0xFFFFFFFFu;
  if (length <= 0) return value;
  return quarn::broadcast::crc32_mpeg2(data, static_cast<size_t>(length), value);
}

uint16_t QV_ComputeCrc16(uint16_t value, const uint8_t* data, int32_t length) {
  if (!data) return 0;
  if (length <= 0) return value;
  return quarn::broadcast::crc16_xmodem(data, static_cast<size_t>(length), value);
}

void* getAlignedAddress(void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<void*>((a + 3u) & ~static_cast<uintptr_t>(3u));
}

bool isAligedAddress(uintptr_t address) { return (address & 3u) == 0; }

int util_skipBuffer(const uint8_t** cursor, uint32_t* remaining, uint32_t n) {
  if (!cursor || !remaining || !*cursor || *remaining < n) return -1;
  *cursor += n;
  *remaining -= n;
  return 0;
}

char* StrShift(char* string, size_t n) {
  if (!string) return nullptr;
  std::memmove(string + n, string, std::strlen(string) + 1);
  return string + n;
}

char* StrReplace(char* string, const char* from, const char* to) {
  return quarn::text::str_replace(string, from, to);
}

void printf_stderr(const char* format, ...) {
  if (!format) return;
  char converted[1024];
  const char* use = format;
  if (std::strstr(format, "%I64")) {
    util_copyStringWithTruncation(converted, format, sizeof converted);
    // "%I64" (4 bytes) becomes "%ll" (3): the text only gets shorter.
    StrReplace(converted, "%I64", "%ll");
    use = converted;
  }
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vfprintf(stderr, use, args);
#pragma GCC diagnostic pop
  va_end(args);
}

const char* memstr(const char* haystack, const char* needle, size_t length) {
  if (!haystack || !needle) return nullptr;
  const size_t n = std::strlen(needle);
  if (length < n) return nullptr;
  for (size_t p = 0; p + n <= length; ++p)
    if (std::memcmp(haystack + p, needle, n) == 0) return haystack + p;
  return nullptr;
}

uint32_t util_getBit(uint32_t value, uint32_t bit) { return bit < 32 ? (value >> bit) & 1u : 0; }

int util_setBit(uint8_t* byte, uint32_t bit, uint32_t value) {
  if (!byte || bit > 7 || value > 1) return -1;
  *byte = static_cast<uint8_t>((*byte & ~(1u << bit)) | (value << bit));
  return 0;
}

void util_copyStringWithTruncation(char* destination, const char* source, size_t size) {
  if (!destination || size == 0) return;
  size_t n = 0;
  if (source)
    while (n + 1 < size && source[n]) ++n;
  if (n) std::memcpy(destination, source, n);
  destination[n] = '\0';
}

int util_writeToFile(const char* path, const uint8_t* bytes, size_t length) {
  if (!path || (!bytes && length)) return -1;
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  const bool written = length == 0 || std::fwrite(bytes, 1, length, f) == length;
  const bool closed = std::fclose(f) == 0;
  return written && closed ? 0 : -1;
}

long util_readFromFile(uint8_t* buffer, long bufferLength, const char* path) {
  if (!buffer) {
    std::printf("buf is NULL!");
    return 0;
  }
  if (!path) {
    std::printf("fileName is NULL!");
    return 0;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::printf("Cannot open file %s!\n", path);
    return 0;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::printf("Cannot find the end of data file!");
  } else if ((size = std::ftell(f)) < 0) {
    std::printf("Cannot get the size of data file!");
  } else if (size > bufferLength) {
    std::printf("buf length is not enough (buf length %ld, data size %ld)!\n", bufferLength, size);
    size = -1;
  } else if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::printf("fseek failed");
    size = -1;
  } else if (size > 0 && std::fread(buffer, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
    std::printf("Read Error!");
    size = -1;
  }
  std::fclose(f);
  return size < 0 ? 0 : size;
}

}  // extern "C"
