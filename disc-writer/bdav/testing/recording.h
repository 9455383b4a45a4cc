// Recording fixtures of the BDAV tests: a tsgen broadcast of the first terrestrial stream,
// recorded as the simulated tuner's device library records a title (its file read in fast
// mode under the partial-stream filter: the service's PAT, its PMT, PCR, elementary streams,
// time tables and its own present/following EIT), handed over as the 188-byte packets the
// move path receives (the timestamps dropped). Test code only, never in TolvaMain.
//
//   bdav_testing::RecordingSpec spec;
//   spec.width = 1440, spec.height = 1080, spec.interlaced = true;
//   const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
//   ASSERT_TRUE(r.error.empty()) << r.error;
//
// A recording is made once per process and spec; ffmpeg's encodes are kept as tsgen keeps them
// (the machine's fixture cache, else beside the test programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tsgen/media.h"

namespace bdav_testing {

constexpr size_t kTs = 188;

struct PcrJump {
  double at = 0;     // stream seconds: the first video key frame at or after it
  double shift = 0;  // seconds the PCR, PTS and DTS carry more from there (may be negative)
};

struct RecordingSpec {
  quarn::tsgen::VideoCodec codec = quarn::tsgen::VideoCodec::kMpeg2;  // H.264: High, level 4.0
  int width = 720, height = 480;
  bool interlaced = false;  // MPEG-2 +ilme+ildct top field first; H.264 MBAFF
  double seconds = 4;
  int bitrate_kbps = 0;         // 0: 1,500 at 720x480, 8,000 above
  bool constant_rate = false;   // MPEG-2 at the bit rate throughout (stuffing where it must)
  std::optional<PcrJump> pcr_jump;
  // DIT pairs inserted before these packet indexes of the recording (as recorded), as the move
  // engine's partial-stream creator writes them: an adaptation-field-only packet on PID 0x001E
  // with the discontinuity indicator, then the table.
  std::vector<size_t> dit_at;
  bool copy_192 = false;  // also the recording as recorded, with the tuner's 4-byte timestamps
  // The AAC as broadcasts carry it (MPEG-2 ADTS with CRC), the only form the DVD-VR graph takes.
  bool adts_crc = false;
  int64_t utc = 1796000400;  // the broadcast's start (2026-11-30 10:00 in Japan)
};

struct Recording {
  std::string error;  // empty when made
  std::vector<uint8_t> packets;     // 188-byte packets
  std::vector<uint8_t> packets192;  // with copy_192
  uint16_t service_id = 0, pmt_pid = 0, video_pid = 0, audio_pid = 0, pcr_pid = 0;
  size_t count() const { return packets.size() / kTs; }
};

// The recording of service 0x0400 for the spec, made on the first call.
const Recording& make_recording(const RecordingSpec& spec);

// The video of the recorded service as tsgen is asked to make it.
quarn::tsgen::VideoParams video_params(const RecordingSpec& spec);

// The whole default broadcast with the spec's video on service 0x0400, written as tsgen
// writes it (the streams and channels.json) into `dir`, seconds long, for a simulated tuner;
// "" or the reason it failed.
std::string write_broadcast(const RecordingSpec& spec, double seconds, const std::string& dir);

// From the first packet of a video key frame on PID video_pid whose latest PCR lies at least
// jump.at seconds after the first PCR: every PCR, PTS and DTS carries jump.shift seconds more,
// and two PCR packets of the new time base go before that packet (the first with the
// discontinuity indicator). packet_size is 188, or 192 with a 4-byte header before each.
// False when no such key frame comes.
bool apply_pcr_jump(std::vector<uint8_t>& packets, size_t packet_size, uint16_t video_pid, uint16_t pcr_pid,
                    const PcrJump& jump);

// Adds `shift` ticks to every PCR, and shift / 300 to every PTS and DTS, of the packets from
// index `from` on (each of packet_size bytes, the TS packet last).
void shift_timestamps(std::vector<uint8_t>& packets, size_t packet_size, size_t from, int64_t shift);

// The two packets of a DIT as the move engine's partial-stream creator writes them.
std::vector<uint8_t> dit_pair();

}  // namespace bdav_testing
