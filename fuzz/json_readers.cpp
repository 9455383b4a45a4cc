// Fuzz target: every reader of outside JSON (user defaults and bundle values, the simulated
// tuner's channel map).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/json_read.h"
#include "platform/foundation/value_json.h"
#include "platform/tuner-device/channel_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  picojson::value v;
  quarn::json_parse(text, &v);
  quarn::Value out;
  if (quarn::from_json(text, &out)) quarn::to_json(out);
  quarn::tuner_device::ChannelMap map;
  std::string error;
  quarn::tuner_device::parse_channel_map(text, "/base", &map, &error);
  return 0;
}
