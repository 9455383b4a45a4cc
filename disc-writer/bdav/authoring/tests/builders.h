// Builders of the BDAV database tests: analysis results and titles made by hand, and a reader
// of big-endian fields at byte offsets of a laid-out file, written from the layout tables (so
// that the checks do not go through the library's own loaders).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/info_comm.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace bdav_db_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const _dataCONTAINTER& c) { return c.data ? Bytes(c.data, c.data + c.length) : Bytes(); }

inline void write_file(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Big-endian fields of a file, `bits` wide from bit `bit` (0 the most significant) of byte `at`.
inline uint64_t field(const Bytes& b, size_t at, int bits, int bit = 0) {
  uint64_t v = 0;
  for (int i = 0; i < bits; ++i) {
    const size_t k = at + static_cast<size_t>(bit + i) / 8;
    const int shift = 7 - (bit + i) % 8;
    v = v << 1 | (k < b.size() ? (b[k] >> shift & 1) : 0);
  }
  return v;
}
inline uint32_t be32(const Bytes& b, size_t at) { return static_cast<uint32_t>(field(b, at, 32)); }
inline uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(field(b, at, 16)); }
inline std::string text(const Bytes& b, size_t at, size_t n) {
  return at + n <= b.size() ? std::string(reinterpret_cast<const char*>(b.data() + at), n) : std::string();
}

// Entry points `step` 90 kHz ticks apart from `pts`, each `spn_step` source packets on.
inline std::vector<_BDAVS_ELEMENTARY_STREAM_NODE> entries(size_t n, int64_t pts, int64_t step, int64_t spn = 0,
                                                          int64_t spn_step = 100, uint32_t i_end = 50000) {
  std::vector<_BDAVS_ELEMENTARY_STREAM_NODE> out;
  for (size_t i = 0; i < n; ++i) {
    _BDAVS_ELEMENTARY_STREAM_NODE e;
    e.closed = 1;
    e.PTS = pts + static_cast<int64_t>(i) * step;
    e.SPN = spn + static_cast<int64_t>(i) * spn_step;
    e.I_end_video = e.I_end_all = i_end;
    out.push_back(e);
  }
  return out;
}

inline _BDAVS_VIDEO_STREAM_INFO video(uint16_t pid, uint16_t coding_type, uint16_t lines, uint8_t progressive,
                                      uint8_t frame_rate = 4) {
  _BDAVS_VIDEO_STREAM_INFO v;
  v.PID = pid;
  v.stream_type = v.stream_coding_type = coding_type;
  v.horizontal_size = lines == 1080 ? 1920 : lines == 720 ? 1280 : 720;
  v.vertical_size = lines;
  v.progressive = progressive;
  v.frame_rate = frame_rate;
  v.aspect_ratio = 3;
  return v;
}

inline _BDAVS_AUDIO_STREAM_INFO audio(uint16_t pid, uint16_t coding_type = 0x0F, uint8_t channels = 2,
                                      uint32_t frequency = 48000) {
  _BDAVS_AUDIO_STREAM_INFO a;
  a.PID = pid;
  a.stream_coding_type = coding_type;
  a.channels = channels;
  a.sampling_frequency = frequency;
  return a;
}

// One STC sequence of a clip: packets [spn, spn_end), presentation from pts for `seconds`,
// with one MPEG-2 video stream of entry points every half second.
inline _BDAVS_STC_STREAM_INFO sequence(int64_t spn, int64_t spn_end, int64_t pts, double seconds,
                                       uint16_t coding_type = 0x02, uint16_t lines = 1080) {
  _BDAVS_STC_STREAM_INFO s;
  s.start_position = spn * 192;
  s.end_position = spn_end * 192;
  s.presentation_start = pts;
  s.presentation_end = pts + static_cast<int64_t>(seconds * 90000);
  s.PCR_PID = 0x01FF;
  s.PMT_PID = 0x01F0;
  s.transport_stream_id = 0x7FE0;
  s.program_number = 0x0400;
  s.recording_rate = 2000000;
  _BDAVS_VIDEO_STREAM_INFO v = video(0x0111, coding_type, lines, 0);
  const size_t n = static_cast<size_t>(seconds * 2);
  v.entries = entries(n, pts, 45000, spn, (spn_end - spn) / static_cast<int64_t>(n ? n : 1));
  s.main_video_PID = v.PID;
  s.video.push_back(v);
  s.audio.push_back(audio(0x0112));
  return s;
}

inline _BDAVS_ATC_STREAM_INFO analysis(std::vector<_BDAVS_STC_STREAM_INFO> stc) {
  _BDAVS_ATC_STREAM_INFO a;
  a.stc = std::move(stc);
  a.packet_count = a.stc.empty() ? 0 : static_cast<uint32_t>(a.stc.back().end_position / 192);
  return a;
}

// A title of the given clips (their analysis results not owned), each clip's MPEG-4 AVC flag
// from its first video stream.
inline _BDAV_TITLE_INFO title_of(uint8_t id, const std::vector<const _BDAVS_ATC_STREAM_INFO*>& clips,
                                 uint32_t stream_type = BDAV_STREAM_BROADCAST) {
  _BDAV_TITLE_INFO t;
  t.title_id = id;
  const char name[] = "Title";
  std::memcpy(t.playlist.name, name, 5);
  t.playlist.name_length = 5;
  t.playlist.time_zone = 9;
  t.playlist.record_time = {2024, 5, 6, 7, 8, 9};
  for (size_t i = 0; i < clips.size(); ++i) {
    _BDAV_FILE_INFO f;
    f.title_id = id;
    f.file_id = static_cast<uint8_t>(i);
    f.stream_type = stream_type;
    f.stream_info = clips[i];
    f.mpeg4_avc = !clips[i]->stc.empty() && !clips[i]->stc[0].video.empty() &&
                  clips[i]->stc[0].video[0].stream_coding_type == 0x1B;
    if (f.mpeg4_avc) t.playlist.mpeg4_avc = 1;
    t.files.push_back(std::move(f));
  }
  return t;
}

// The clip-information name map of a title whose clips are numbered from `first`.
inline std::vector<_BDAV_INFO_NAME_MAP> clip_names(const _BDAV_TITLE_INFO& t, uint32_t first) {
  std::vector<_BDAV_INFO_NAME_MAP> out;
  for (size_t k = 0; k < t.files.size(); ++k) {
    _BDAV_INFO_NAME_MAP m;
    m.owner_id = t.title_id;
    m.file_index = static_cast<uint8_t>(k);
    _BDAV_AUTHORING_LIB::CUMEUtility::CreateInfoNameISO646(m.name, first + static_cast<uint32_t>(k), ".clpi");
    out.push_back(m);
  }
  return out;
}

}  // namespace bdav_db_test
