// Fuzz target: ARIB 8-unit text, DRCS and bitmap data units. Byte 0 picks the slot type, byte 1
// is the data_unit_parameter, the rest is the unit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tuner-server/broadcast/aribtext/arib_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t type = data[0] % 3;
  DRTPF_DataUnitParser_Init(static_cast<uint32_t>(type));
  static std::vector<uint8_t> out(1 << 16);
  size_t count = 0;
  DRTPF_DataUnitParser_Parse(type, data[1], data + 2, size - 2, out.data(), out.size(), &count);
  return 0;
}
