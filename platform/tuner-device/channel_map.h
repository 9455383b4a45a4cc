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

// A carrier's own reception, where the map gives one: the fields it names replace those of the
// tuner's locked level while this carrier is locked (a weak carrier for scans, for example).
struct MappedSignal {
  bool present = false;
  bool has_cn = false, has_ber = false, has_agc = false;
  uint32_t cn = 0;
  float ber = 0;  // as the tuner reports it: 0.39 is read by the tuner server as 39,000
  uint32_t agc = 0;
};

struct MappedStream {
  int32_t wave = 0;  // 0 terrestrial, 1 BS, 2 CS
  uint64_t frequency = 0;  // Hz
  uint16_t ts_id = 0;
  uint16_t network_id = 0;
  std::string file;  // absolute
  std::vector<MappedService> services;
  MappedSignal signal;
};

// A tuner locks on a carrier within this distance of the frequency it was given (the map
// holds frequencies rounded to kHz, the tuner server asks in whole MHz for satellites).
inline constexpr uint64_t kCaptureRangeHz = 1000000;

// A satellite frequency below this is an intermediate frequency after the outdoor unit's
// converter (BS-1 at 11,727.48 MHz arrives as 1,049 MHz); the map holds downlink frequencies.
inline constexpr uint64_t kSatelliteConverterHz = 10678000000ull;
inline constexpr uint64_t kSatelliteIfLimitHz = 3000000000ull;

struct ChannelMap {
  std::vector<MappedStream> streams;
  // The stream of that wave whose carrier lies within the capture range of frequency (Hz),
  // the nearest when several do. Satellite streams must carry ts_id, and a frequency below
  // the IF limit is taken back through the converter; terrestrial carriers are matched by
  // frequency alone, as a terrestrial tuning names no transport stream id.
  const MappedStream* find(int32_t wave, uint64_t frequency, uint16_t ts_id) const;
};

// Parses a map. Accepted form: an object with an array "transport_streams" (or "streams",
// "channels"), or that array alone; each entry holds "wave" (0/1/2 or "terrestrial", "bs",
// "cs"), "frequency" (Hz) or "frequency_khz", "transport_stream_id" (or "tsid"), "network_id"
// (optional), "file" (or
// "path"; relative to base_dir), "services" (numbers or objects with "service_id" and
// "name") and "signal" (optional: an object with any of "cn", "ber", "agc"). Returns false with
// *error on malformed input.
bool parse_channel_map(const std::string& json, const std::string& base_dir, ChannelMap* out,
                       std::string* error);
bool load_channel_map(const std::string& path, ChannelMap* out, std::string* error);

}  // namespace quarn::tuner_device
