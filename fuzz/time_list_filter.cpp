// Fuzz target: the time-list filter over arbitrary bytes and mutated partial streams. The first
// byte picks the chunk size, the next four two ranges (in 100 ms); the rest goes through
// TLF_filter in chunks, then a final call. Outside bytes must never lead a read outside a
// packet, a section or a header, and the output is always whole 188-byte packets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disc-writer/move/cutter/time_list_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t chunk = 1 + static_cast<size_t>(data[0]) * 997;
  TLF_LIB::_TLF_TIME_LIST_UNIT ranges[2] = {{data[1] * 100, data[1] * 100 + data[2] * 100},
                                            {(data[1] + data[2] + data[3]) * 100, TLF_LIB::TLF_TIME_NONE}};
  if (data[4] & 1) ranges[1].end = ranges[1].start + data[4] * 100;
  data += 5;
  size -= 5;
  void* h = nullptr;
  if (TLF_createHandle(&h) != 0) return 0;
  TLF_LIB::_TLF_TIME_LIST list{2, ranges};
  TLF_setConfigure(h, TLF_LIB::TLF_SET_TIME_LIST, reinterpret_cast<uintptr_t>(&list), 0);
  TLF_detectConfigure(h);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  int64_t in = 0, kept = 0;
  auto check = [&] {
    if (length % 188 != 0) std::abort();
    for (uint32_t k = 0; k < length; k += 188)
      if (out[k] != 0x47) std::abort();
  };
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    TLF_filter(h, data + at, static_cast<uint32_t>(n), &out, &length, &in, &kept, false);
    check();
  }
  TLF_filter(h, nullptr, 0, &out, &length, &in, &kept, true);
  check();
  TLF_deleteHandle(h);
  return 0;
}
