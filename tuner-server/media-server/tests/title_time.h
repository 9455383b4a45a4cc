// Times in a recorded title (192-byte timestamped packets). Where the simulated tuner's playback
// of it from a time begins: the offset of its first packet with a PCR of the title's clock at least that
// far after its first PCR, or the title's size when none is. Playback from 0 thus begins at
// the first PCR packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tuner-device/ts_stream.h"

namespace dms_test {

// Calls visit(offset, pcr) for each packet carrying a PCR of the title's clock (the PID of the
// first PCR), in order, until visit answers false.
template <typename Visit>
void for_each_title_pcr(const std::vector<uint8_t>& title, Visit visit) {
  constexpr size_t kTts = quarn::tuner_device::kTtsPacket;
  int pid = -1;
  for (size_t at = 0; at + kTts <= title.size(); at += kTts) {
    const uint8_t* ts = title.data() + at + 4;
    const int64_t pcr = quarn::tuner_device::packet_pcr(ts);
    if (pcr < 0) continue;
    if (pid < 0) pid = quarn::tuner_device::packet_pid(ts);
    if (quarn::tuner_device::packet_pid(ts) != pid) continue;
    if (!visit(at, pcr)) return;
  }
}

inline size_t title_offset_at(const std::vector<uint8_t>& title, uint32_t ms) {
  int64_t origin = -1;
  size_t found = title.size();
  for_each_title_pcr(title, [&](size_t at, int64_t pcr) {
    if (origin < 0) origin = pcr;
    if (uint64_t(pcr - origin) / 300 < uint64_t(ms) * 90) return true;
    found = at;
    return false;
  });
  return found;
}

// The time from the title's first PCR to its last, in milliseconds.
inline uint32_t title_span_ms(const std::vector<uint8_t>& title) {
  int64_t first = -1, last = -1;
  for_each_title_pcr(title, [&](size_t, int64_t pcr) {
    if (first < 0) first = pcr;
    last = pcr;
    return true;
  });
  return first < 0 || last < first ? 0 : uint32_t((last - first) / 27000);
}

}  // namespace dms_test
