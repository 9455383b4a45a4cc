// The streaming device's live output read as the media server's contents controller reads it:
// the live transcode setting for the service on screen, the stream started, blocks of 192-byte
// timestamped units taken for a while, the stream stopped. The units are written to a file as
// plain 188-byte packets (the arrival timestamps dropped), the null units of an idle preview left
// out, so that ffprobe and other readers take it as a transport stream.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::probe {

// Captures `seconds` of the live output of `service_id` on input source `source` (1 terrestrial,
// 2 BS, 3 CS) into `path`; false with *error. *bytes gets the bytes written.
bool capture_live_stream(uint32_t source, uint16_t service_id, double seconds, const std::string& path,
                         uint64_t* bytes, std::string* error);

}  // namespace quarn::probe
