// Where the simulated tuner's playback of a recorded title (192-byte timestamped packets) from
// a time begins: the offset of its first packet with a PCR of the title's clock at least that
// far after its first PCR, or the title's size when none is. Playback from 0 thus begins at
// the first PCR packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tuner-device/ts_stream.h"

namespace dms_test {

inline size_t title_offset_at(const std::vector<uint8_t>& title, uint32_t ms) {
  constexpr size_t kTts = quarn::tuner_device::kTtsPacket;
  int pid = -1;
  int64_t origin = -1;
  for (size_t at = 0; at + kTts <= title.size(); at += kTts) {
    const uint8_t* ts = title.data() + at + 4;
    const int64_t pcr = quarn::tuner_device::packet_pcr(ts);
    if (pcr < 0) continue;
    if (pid < 0) pid = quarn::tuner_device::packet_pid(ts);
    if (quarn::tuner_device::packet_pid(ts) != pid) continue;
    if (origin < 0) origin = pcr;
    if (uint64_t(pcr - origin) / 300 >= uint64_t(ms) * 90) return at;
  }
  return title.size();
}

}  // namespace dms_test
