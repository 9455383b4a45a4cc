#include "disc-writer/bdav/testing/recording.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/tuner-device/ts_stream.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"

namespace bdav_testing {
namespace {

using quarn::tsgen::VideoCodec;
using quarn::tsgen::VideoParams;

constexpr uint16_t kRecordedService = 0x0400;
constexpr int64_t kPcrWrap = (int64_t{1} << 33) * 300;
constexpr int64_t kPtsWrap = int64_t{1} << 33;

uint16_t pid_of(const uint8_t* ts) { return static_cast<uint16_t>((ts[1] & 0x1F) << 8 | ts[2]); }
bool has_pcr(const uint8_t* ts) { return (ts[3] & 0x20) && ts[4] >= 7 && (ts[5] & 0x10); }

int64_t read_pcr(const uint8_t* f) {
  const int64_t base = int64_t{f[0]} << 25 | int64_t{f[1]} << 17 | int64_t{f[2]} << 9 | int64_t{f[3]} << 1 | (f[4] >> 7);
  return base * 300 + ((f[4] & 1) << 8 | f[5]);
}
void write_pcr(int64_t ticks, uint8_t* f) {
  ticks = ((ticks % kPcrWrap) + kPcrWrap) % kPcrWrap;
  const int64_t base = ticks / 300, ext = ticks % 300;
  f[0] = static_cast<uint8_t>(base >> 25);
  f[1] = static_cast<uint8_t>(base >> 17);
  f[2] = static_cast<uint8_t>(base >> 9);
  f[3] = static_cast<uint8_t>(base >> 1);
  f[4] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | ext >> 8);
  f[5] = static_cast<uint8_t>(ext);
}
int64_t read_timestamp(const uint8_t* f) {
  return int64_t{(f[0] >> 1) & 7} << 30 | int64_t{f[1]} << 22 | int64_t{f[2] >> 1} << 15 | int64_t{f[3]} << 7 | (f[4] >> 1);
}
void write_timestamp(int64_t t, uint8_t* f) {
  t = ((t % kPtsWrap) + kPtsWrap) % kPtsWrap;
  f[0] = static_cast<uint8_t>((f[0] & 0xF1) | ((t >> 29) & 0x0E));
  f[1] = static_cast<uint8_t>(t >> 22);
  f[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
  f[3] = static_cast<uint8_t>(t >> 7);
  f[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

// The payload of a packet: its offset, or 188 when it has none.
size_t payload_at(const uint8_t* ts) {
  const int afc = (ts[3] >> 4) & 3;
  if (afc == 1) return 4;
  if (afc == 3) return std::min<size_t>(kTs, 5 + size_t{ts[4]});
  return kTs;
}

// Shifts the PTS and DTS of a PES that starts in this packet.
void shift_pes(uint8_t* ts, int64_t shift90k) {
  if (!(ts[1] & 0x40)) return;
  const size_t at = payload_at(ts);
  if (at + 14 > kTs) return;
  uint8_t* pes = ts + at;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
  const uint8_t id = pes[3];
  if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF || id == 0xF2 || id == 0xF8)
    return;  // no optional PES header
  const int flags = pes[7] >> 6;
  if (flags & 2) write_timestamp(read_timestamp(pes + 9) + shift90k, pes + 9);
  if (flags == 3 && at + 19 <= kTs) write_timestamp(read_timestamp(pes + 14) + shift90k, pes + 14);
}

std::vector<uint8_t> pcr_packet(uint16_t pid, int64_t pcr, bool discontinuity, uint8_t cc) {
  std::vector<uint8_t> p(kTs, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x20 | (cc & 0x0F));
  p[4] = 183;
  p[5] = static_cast<uint8_t>((discontinuity ? 0x80 : 0) | 0x10);
  write_pcr(pcr, p.data() + 6);
  return p;
}

std::string spec_key(const RecordingSpec& s) {
  std::string k = std::to_string(static_cast<int>(s.codec)) + ":" + std::to_string(s.width) + "x" +
                  std::to_string(s.height) + (s.interlaced ? "i" : "p") + ":" + std::to_string(s.seconds) + ":" +
                  std::to_string(s.bitrate_kbps) + (s.constant_rate ? "c" : "v") + ":" + std::to_string(s.utc);
  if (s.pcr_jump) k += ":j" + std::to_string(s.pcr_jump->at) + "," + std::to_string(s.pcr_jump->shift);
  for (size_t at : s.dit_at) k += ":d" + std::to_string(at);
  if (s.copy_192) k += ":192";
  if (s.adts_crc) k += ":crc";
  return k;
}

quarn::tsgen::BroadcastSpec broadcast_of(const RecordingSpec& spec) {
  quarn::tsgen::BroadcastSpec b = quarn::tsgen::default_preset(spec.utc);
  for (quarn::tsgen::ServiceSpec& s : b.streams.front().services)
    if (s.service_id == kRecordedService) s.video = video_params(spec);
  return b;
}

std::string media_cache() { return quarn::testing::bin_dir() + "/../test-broadcasts/ffmpeg-cache"; }

void make(const RecordingSpec& spec, Recording* r) {
  quarn::tsgen::BroadcastSpec b = broadcast_of(spec);
  b.streams.resize(1);
  for (const quarn::tsgen::ServiceSpec& s : b.streams.front().services) {
    if (s.service_id != kRecordedService) continue;
    r->service_id = s.service_id;
    r->pmt_pid = s.pmt_pid;
    r->video_pid = s.video_pid;
    r->audio_pid = s.audio_pid;
  }
  quarn::tsgen::GenerateOptions options;
  options.seconds = spec.seconds;
  options.cache_dir = media_cache();
  options.adts_crc = spec.adts_crc;
  quarn::testing::TempDir dir("bdav-recording");
  const std::string path = dir.path() + "/broadcast.ts";
  const quarn::tsgen::GeneratedStream g = quarn::tsgen::generate_transport_stream_file(b, 0, options, path);
  if (!g.error.empty()) {
    r->error = "tsgen: " + g.error;
    return;
  }
  // One pass of the file, as the simulated tuner records a title in fast mode.
  std::unique_ptr<quarn::tuner_device::TsFileReader> reader =
      quarn::tuner_device::TsFileReader::open(path, /*loop=*/true, /*fast=*/true);
  if (!reader) {
    r->error = "cannot read " + path;
    return;
  }
  quarn::tuner_device::PartialStreamFilter filter(kRecordedService);
  std::vector<uint8_t> buffer(quarn::tuner_device::kTtsPacket * 2048), recorded;
  for (;;) {
    const size_t raw = reader->read(buffer.data(), buffer.size());
    if (reader->passes() > 0 || raw == 0) break;
    const size_t kept = filter.filter(buffer.data(), raw);
    recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  for (size_t at = 0; at + 192 <= recorded.size(); at += 192) {
    const uint8_t* ts = recorded.data() + at + 4;
    if (r->pcr_pid == 0 && has_pcr(ts)) r->pcr_pid = pid_of(ts);
  }
  if (spec.pcr_jump && !apply_pcr_jump(recorded, 192, r->video_pid, r->pcr_pid, *spec.pcr_jump)) {
    r->error = "no video key frame for the PCR jump";
    return;
  }
  // DIT pairs before the packets named, counted as recorded; they take the timestamp of the
  // packet they precede.
  std::vector<size_t> dits = spec.dit_at;
  std::sort(dits.begin(), dits.end(), std::greater<size_t>());
  const std::vector<uint8_t> pair = dit_pair();
  for (size_t at : dits) {
    const size_t offset = std::min(at * 192, recorded.size());
    std::vector<uint8_t> stamped;
    for (size_t k = 0; k < 2; ++k) {
      const uint8_t* stamp = offset < recorded.size() ? recorded.data() + offset : recorded.data() + offset - 192;
      stamped.insert(stamped.end(), stamp, stamp + 4);
      stamped.insert(stamped.end(), pair.begin() + static_cast<std::ptrdiff_t>(k * kTs),
                     pair.begin() + static_cast<std::ptrdiff_t>((k + 1) * kTs));
    }
    recorded.insert(recorded.begin() + static_cast<std::ptrdiff_t>(offset), stamped.begin(), stamped.end());
  }
  r->packets.reserve(recorded.size() / 192 * kTs);
  for (size_t at = 0; at + 192 <= recorded.size(); at += 192)
    r->packets.insert(r->packets.end(), recorded.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      recorded.begin() + static_cast<std::ptrdiff_t>(at + 192));
  if (spec.copy_192) r->packets192 = std::move(recorded);
  if (r->packets.empty()) r->error = "the recording is empty";
}

}  // namespace

VideoParams video_params(const RecordingSpec& spec) {
  VideoParams v;
  v.codec = spec.codec;
  v.width = spec.width;
  v.height = spec.height;
  v.seconds = spec.seconds;
  v.bitrate_kbps = spec.bitrate_kbps > 0 ? spec.bitrate_kbps : spec.width * spec.height > 720 * 576 ? 8000 : 1500;
  const std::string rate = std::to_string(v.bitrate_kbps) + "k";
  if (spec.codec == VideoCodec::kH264) {
    std::string x264 = "aud=1:scenecut=0:bframes=0";
    if (spec.interlaced) x264 += ":interlaced=1:tff=1";  // MBAFF
    v.encoder_options = {"-profile:v", "high", "-level:v", "4.0", "-bf", "0", "-x264-params", x264};
  } else {
    if (spec.interlaced) v.encoder_options = {"-flags", "+ilme+ildct", "-top", "1"};
    if (spec.constant_rate) {
      const std::vector<std::string> cbr = {"-minrate", rate, "-maxrate", rate, "-bufsize", std::to_string(v.bitrate_kbps / 2) + "k"};
      v.encoder_options.insert(v.encoder_options.end(), cbr.begin(), cbr.end());
    }
  }
  return v;
}

const Recording& make_recording(const RecordingSpec& spec) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Recording>> made;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Recording>& r = made[spec_key(spec)];
  if (!r) {
    r = std::make_unique<Recording>();
    make(spec, r.get());
  }
  return *r;
}

std::string write_broadcast(const RecordingSpec& spec, double seconds, const std::string& dir) {
  quarn::tsgen::GenerateOptions options;
  options.seconds = seconds;
  options.cache_dir = media_cache();
  options.adts_crc = spec.adts_crc;
  return quarn::tsgen::write_broadcast(broadcast_of(spec), options, dir);
}

bool apply_pcr_jump(std::vector<uint8_t>& packets, size_t packet_size, uint16_t video_pid, uint16_t pcr_pid,
                    const PcrJump& jump) {
  const size_t head = packet_size - kTs;
  const size_t count = packets.size() / packet_size;
  int64_t first = -1, latest = -1;
  uint8_t pcr_cc = 0;
  size_t from = count;
  for (size_t i = 0; i < count && from == count; ++i) {
    const uint8_t* ts = packets.data() + i * packet_size + head;
    if (pid_of(ts) == pcr_pid && has_pcr(ts)) {
      latest = read_pcr(ts + 6);
      if (first < 0) first = latest;
      pcr_cc = ts[3] & 0x0F;
    }
    const bool key = pid_of(ts) == video_pid && (ts[1] & 0x40) && (ts[3] & 0x20) && ts[4] > 0 && (ts[5] & 0x40);
    if (key && first >= 0 && latest - first >= static_cast<int64_t>(jump.at * 27e6)) from = i;
  }
  if (from == count) return false;
  const int64_t shift = static_cast<int64_t>(jump.shift * 27e6);
  shift_timestamps(packets, packet_size, from, shift);
  // Two packets of the new time base before the key frame, so that no elementary packet of
  // that base comes before the second.
  std::vector<uint8_t> inserted;
  for (int k = 0; k < 2; ++k) {
    const uint8_t* next = packets.data() + from * packet_size;
    inserted.insert(inserted.end(), next, next + head);  // the key frame's timestamp
    const std::vector<uint8_t> p = pcr_packet(pcr_pid, latest + shift + k * 5400, k == 0, pcr_cc);
    inserted.insert(inserted.end(), p.begin(), p.end());
  }
  packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(from * packet_size), inserted.begin(), inserted.end());
  return true;
}

void shift_timestamps(std::vector<uint8_t>& packets, size_t packet_size, size_t from, int64_t shift) {
  const size_t head = packet_size - kTs;
  for (size_t i = from; i < packets.size() / packet_size; ++i) {
    uint8_t* ts = packets.data() + i * packet_size + head;
    if (has_pcr(ts)) write_pcr(read_pcr(ts + 6) + shift, ts + 6);
    shift_pes(ts, shift / 300);
  }
}

std::vector<uint8_t> dit_pair() {
  std::vector<uint8_t> pair(2 * kTs, 0xFF);
  uint8_t* first = pair.data();
  // Adaptation field only, with the discontinuity indicator.
  first[0] = 0x47, first[1] = 0x00, first[2] = 0x1E, first[3] = 0x20, first[4] = 183, first[5] = 0x80;
  uint8_t* table = pair.data() + kTs;
  // discontinuity_information_section: table_id 0x7E, section_length 1, transition_flag 1.
  const uint8_t head[] = {0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x70, 0x01, 0xFF};
  std::memcpy(table, head, sizeof head);
  return pair;
}

}  // namespace bdav_testing
