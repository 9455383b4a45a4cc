// Fuzz target: the partial-transport-stream creator over arbitrary bytes. The first byte picks
// the mode (1, 5 or 6) and the second the chunk size; the rest goes through
// PARTS_createStream/PARTS_getStream in chunks of that size (the second chunk after a
// discontinuity, the last with the last-chunk flag). Outside bytes must never lead a read
// outside a packet, a section or a descriptor, and the output is always whole 188-byte
// packets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disc-writer/move/partial-ts/partial_ts_creator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static constexpr uint32_t kModes[] = {1, 5, 6};
  PARTS::_PARTS_INIT_PARAMS params;
  params.mode = kModes[data[0] % 3];
  params.main_audio_only = data[0] >> 7;
  const size_t chunk = 1 + static_cast<size_t>(data[1]) * 37;
  data += 2;
  size -= 2;
  void* handle = nullptr;
  using Lib = PARTS::CPartialTSCreatorLib;
  if (Lib::PARTS_createHandle(&handle) != 0) return 0;
  Lib::PARTS_initCreator(handle, &params);
  size_t index = 0;
  for (size_t at = 0; at < size; at += chunk, ++index) {
    const size_t n = size - at < chunk ? size - at : chunk;
    const uint8_t flag = at + n >= size ? 1 : index == 1 ? 2 : 0;
    Lib::PARTS_createStream(handle, data + at, static_cast<uint32_t>(n), flag);
    uint8_t* out = nullptr;
    uint32_t length = 0;
    Lib::PARTS_getStream(handle, &out, &length);
    if (length % 188 != 0) std::abort();
    for (uint32_t k = 0; k < length; k += 188)
      if (out[k] != 0x47) std::abort();
  }
  Lib::PARTS_deleteCreator(handle);
  return 0;
}
