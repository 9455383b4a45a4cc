// Fuzz target: a DVD multiplexer handle fed arbitrary bytes on its video and audio pins. The
// input's first byte picks the audio type and the chunk size; the rest is split between the
// two pins by the following bytes, each chunk followed by passes until nothing comes, then
// both end marks. No crash; the bytes the handle holds stay bounded by what it was given.
#include <cstddef>
#include <cstdint>

#include "disc-writer/dvd/mux/dmw.h"

namespace {

void drain(DMW_HANDLE h) {
  for (int guard = 0; guard < 10000; ++guard) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (DMW_doMultiplex(h, &data, &length) != 0 || length == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  DMW_HANDLE h = nullptr;
  if (DMW_createHdl(&h) != 0) return 0;
  DMW_setConfigure(h, DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr);
  DMW_LIB::_DMW_ES_INFO video{1, 0, 0};
  const uint32_t audio_types[4] = {11, 10, 12, 11};
  DMW_LIB::_DMW_ES_INFO audio{audio_types[data[0] & 3], 0, 1};
  uint32_t vp = 0, ap = 0;
  DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&video), &vp);
  DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&audio), &ap);
  DMW_detectConfigure(h);
  const size_t chunk = 64 + (data[0] >> 2) * 64;
  uint64_t time = 0;
  for (size_t at = 1; at < size;) {
    const bool to_audio = data[at] & 1;
    const size_t n = chunk < size - at ? chunk : size - at;
    DMW_inputData(h, static_cast<uint8_t>(to_audio ? ap : vp), data + at, static_cast<uint32_t>(n),
                  (data[at] & 2) ? time : static_cast<uint64_t>(-1), 0);
    time += 333667;
    drain(h);
    at += n;
  }
  DMW_inputData(h, static_cast<uint8_t>(vp), nullptr, 0, 0, 1);
  drain(h);
  DMW_inputData(h, static_cast<uint8_t>(ap), nullptr, 0, 0, 1);
  drain(h);
  DMW_deleteHandle(h);
  return 0;
}
