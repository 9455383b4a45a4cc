// A small transport-stream reader for the probe: the packets of one PID of a file (188-byte
// packets, or 192 with a 4-byte timestamp in front), joined into PES packets or sections.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::receiver_probe {

using Bytes = std::vector<uint8_t>;
using Sink = std::function<void(const Bytes&)>;

// Reads the file's packets of `pid` and hands each reassembled unit to `sink`: a PES packet
// runs from one payload_unit_start to the next (the last one to the end of the file); sections
// are cut by their section_length from the pointer field on. False when the file cannot be
// read or holds no packet sync.
bool read_pes(const std::string& path, uint16_t pid, const Sink& sink);
bool read_sections(const std::string& path, uint16_t pid, const Sink& sink);

}  // namespace quarn::receiver_probe
