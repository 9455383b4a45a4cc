// Fuzz target: the receiver library's in-place parsers on one buffer: the PES packet
// functions, the private-section check and getters and the descriptor-loop walk. The buffer
// is copied to memory of exactly its size, so a read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tv-app/receiver/runtime/pes_packet.h"
#include "tv-app/receiver/runtime/private_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  std::memcpy(copy.get(), data, size);
  const uint8_t* p = copy.get();
  const auto n = static_cast<uint32_t>(size);
  int32_t verdict = 0;
  uint8_t b = 0;
  uint16_t w16 = 0;
  uint32_t w = 0;
  uint64_t ts = 0;
  const uint8_t* piece = nullptr;
  PES_checkValidity(p, n, &verdict);
  PES_getStreamId(p, n, &b);
  PES_getPacketLength(p, n, &w);
  PES_getHeaderDataLength(p, n, &b);
  PES_getPTS(p, n, &ts);
  PES_getDTS(p, n, &ts);
  PES_getPayload(p, n, &piece, &w);
  PrivateSection_checkValidity(p, n, &verdict);
  PrivateSection_getTableIdExtension(p, n, &w16);
  PrivateSection_getVersionNumber(p, n, &b);
  PrivateSection_getLastSectionNumber(p, n, &b);
  PrivateSection_getCRC32(p, n, &w);
  if (PrivateSection_getPrivateData(p, n, &piece, &w) == 0 && w > 0) {
    // Walk the private data as a descriptor loop, by count and by every index.
    uint32_t count = 0;
    getNumberOfDescriptors(piece, w, &count);
    for (int32_t i = 0; i < 64; ++i) {
      const uint8_t* descriptor = nullptr;
      uint32_t found = 0;
      if (getDescriptorFromDescriptors(piece, w, -1, i, &descriptor, &found) != 0) break;
      const uint8_t* payload = nullptr;
      uint32_t length = 0;
      Descriptor_getPrivateData(descriptor, found, &payload, &length);
    }
  }
  return 0;
}
