// Fixtures of the high-profile decoder's syntax tests: streams made by libx264 through ffmpeg
// at test time (cached beside the test programs), the NAL units the separator cuts from them,
// and the header fields FFmpeg's trace_headers bitstream filter prints for each unit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hp_test {

// Encodes `frames` frames of a lavfi source with libx264 and returns the stream's bytes.
std::vector<uint8_t> make_stream(const std::string& source, int frames, const std::string& options);

// NAL units as the separator hands them out (header byte on, emulation prevention removed).
std::vector<std::vector<uint8_t>> nal_units(const std::vector<uint8_t>& stream);

// One unit of the trace: its kind ("Sequence Parameter Set", "Slice Header", ...) and its
// syntax elements in stream order, named as FFmpeg names them.
struct TraceUnit {
  std::string kind;
  std::vector<std::pair<std::string, int64_t>> fields;
  // The value of the first element of that name at or after `from`; false when absent.
  bool get(const std::string& name, int64_t* value, size_t from = 0, size_t* at = nullptr) const;
};
// The units of the stream's packets (the extradata copy of the parameter sets is left out).
std::vector<TraceUnit> trace_headers(const std::vector<uint8_t>& stream);

// Writes bytes to a cached file named by their hash and returns its path.
std::string stream_file(const std::vector<uint8_t>& stream);
std::string run(const std::string& command);

}  // namespace hp_test
