// A small hand-made broadcast for the tuner tests: two services with their PAT, PMTs, PCR,
// video and audio packets, plus NIT and SDT PIDs that a partial stream must drop. Every
// packet carries its index in the file, so readers can tell which packet they got.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::tuner_test {

inline constexpr uint16_t kSid1 = 0x0401, kPmt1 = 0x1001, kVideo1 = 0x0100, kAudio1 = 0x0110;
inline constexpr uint16_t kSid2 = 0x0402, kPmt2 = 0x1002, kVideo2 = 0x0200, kAudio2 = 0x0210;
inline constexpr uint16_t kTsId = 0x7fe1;

struct Broadcast {
  std::vector<uint8_t> ts188;  // the broadcast as 188-byte packets
  std::vector<uint8_t> ts192;  // the same with 4-byte timestamps
  size_t packets = 0;
};

// rounds × (PAT, PMT 1, PMT 2, NIT, SDT, then per service a PCR-carrying video packet, two
// more video packets and one audio packet). The PCR advances pcr_step_90k per round.
Broadcast make_broadcast(int rounds, uint64_t pcr_step_90k = 9000);

// The packet index a fixture packet carries (-1 for PSI packets).
int64_t packet_index(const uint8_t* ts188);
uint16_t pid_of(const uint8_t* ts188);

void write_file(const std::string& path, const std::vector<uint8_t>& data);

// A looped stream of 192-byte packets without the marks a looping reader puts where its file
// starts again (adaptation-field-only packets with the discontinuity_indicator dropped, the
// indicator cleared elsewhere): the file's packets, pass after pass.
std::vector<uint8_t> without_wrap_marks(const std::vector<uint8_t>& tts);

// A channel map: the broadcast on terrestrial 557142857 Hz (tsid kTsId) and a BS stream on
// 11727480 kHz (tsid 0x4010) that plays the same file.
std::string write_channel_map(const std::string& dir, const std::string& ts_file);

}  // namespace quarn::tuner_test
