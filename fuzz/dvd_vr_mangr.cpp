// Fuzz target: the DVD-VR management information parser, then the size and the writer on what
// parsed (a model that parsed is written back whole or refused, never past its size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc-writer/dvd/vrlib/rtr_vmg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  RTR_VMG vmg;
  if (vmg.SetRTR_VMG(data, size) != 0) return 0;
  const uint32_t length = vmg.GetSaveDataSize();
  if (length == 0 || length > (16u << 20)) return 0;
  std::vector<uint8_t> image(length);
  vmg.SetBfr_fromThis(image.data());
  return 0;
}
