// The simulated tuner's channel map: which transport-stream file plays for a (wave,
// frequency, transport stream id), as written next to the files by tsgen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::tuner_device {

struct MappedService {
  uint16_t service_id = 0;
  std::string name;
};

struct MappedStream {
  int32_t wave = 0;  // 0 terrestrial, 1 BS, 2 CS
  uint64_t frequency = 0;
  uint16_t ts_id = 0;
  uint16_t network_id = 0;
  std::string file;  // absolute
  std::vector<MappedService> services;
};

struct ChannelMap {
  std::vector<MappedStream> streams;
  const MappedStream* find(int32_t wave, uint64_t frequency, uint16_t ts_id) const;
};

// Parses a map. Accepted form: an object with an array "transport_streams" (or "streams",
// "channels"), or that array alone; each entry holds "wave" (0/1/2 or "terrestrial", "bs",
// "cs"), "frequency", "transport_stream_id" (or "tsid"), "network_id" (optional), "file" (or
// "path"; relative to base_dir) and "services" (numbers or objects with "service_id" and
// "name"). Returns false with *error on malformed input.
bool parse_channel_map(const std::string& json, const std::string& base_dir, ChannelMap* out,
                       std::string* error);
bool load_channel_map(const std::string& path, ChannelMap* out, std::string* error);

}  // namespace quarn::tuner_device
