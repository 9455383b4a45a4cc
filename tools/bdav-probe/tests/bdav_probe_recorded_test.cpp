// From outside, as a new user would: quarn-server records a title of a 1440x1080 interlaced
// MPEG-2 broadcast on the simulated tuner, and bdav-probe packetize turns the recording (as
// the move path receives it: 188-byte packets) into a clip. The clip, its arrival times and its
// buffer models are then read by tools and code of their own: ffprobe, and a leaky-bucket
// check of the transport buffers written here from the standard's rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "platform/foundation/json_read.h"
#include "tools/bdav-probe/tests/probe_run.h"
#include "tools/testing/testing.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

constexpr size_t kTs = 188, kSp = 192;

uint16_t pid_of(const uint8_t* ts) { return uint16_t((ts[1] & 0x1F) << 8 | ts[2]); }
bool has_pcr(const uint8_t* ts) { return (ts[3] & 0x20) && ts[4] >= 7 && (ts[5] & 0x10); }
int64_t pcr_of(const uint8_t* ts) {
  const uint8_t* f = ts + 6;
  const int64_t base = int64_t{f[0]} << 25 | int64_t{f[1]} << 17 | int64_t{f[2]} << 9 | int64_t{f[3]} << 1 | (f[4] >> 7);
  return base * 300 + ((f[4] & 1) << 8 | f[5]);
}

std::string ffprobe(const std::string& file, const std::string& entries) {
  return quarn::testing::command_output("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + file + "'");
}

// The stream types of the PMT of PID pmt_pid, by elementary PID (the first whole section).
std::map<uint16_t, uint8_t> pmt_streams(const std::vector<uint8_t>& ts, uint16_t pmt_pid) {
  std::map<uint16_t, uint8_t> out;
  for (size_t at = 0; at + kTs <= ts.size(); at += kTs) {
    const uint8_t* p = ts.data() + at;
    if (pid_of(p) != pmt_pid || !(p[1] & 0x40) || ((p[3] >> 4) & 3) != 1) continue;
    const uint8_t* s = p + 5 + p[4];
    const size_t length = size_t((s[1] & 0x0F) << 8 | s[2]);
    if (length + 3 > kTs - 5 - p[4]) continue;
    size_t i = 12 + size_t((s[10] & 0x0F) << 8 | s[11]);
    while (i + 5 <= 3 + length - 4) {
      out[uint16_t((s[i + 1] & 0x1F) << 8 | s[i + 2])] = s[i];
      i += 5 + size_t((s[i + 3] & 0x0F) << 8 | s[i + 4]);
    }
    return out;
  }
  return out;
}

// The MPEG-2 video buffer of the standard's tables for ffprobe's profile and level names.
struct Buffer {
  uint32_t mb_size, mb_leak, rx;
};
bool standard_video_buffer(const std::string& profile, int level, Buffer* out) {
  // Main and High profiles at the levels broadcasts use (ISO/IEC 13818-1 T-STD).
  const std::map<std::pair<std::string, int>, Buffer> table = {
      {{"Main", 8}, {10000, 1875000, 2250000}},   {{"Main", 6}, {40000, 7500000, 9000000}},
      {{"Main", 4}, {53333, 10000000, 12000000}}, {{"High", 8}, {13333, 2500000, 3000000}},
      {{"High", 6}, {53333, 10000000, 12000000}}, {{"High", 4}, {66666, 12500000, 15000000}}};
  const auto it = table.find({profile, level});
  if (it == table.end()) return false;
  *out = it->second;
  return true;
}

// Packets that enter a transport buffer of 512 bytes that is already too full to take them,
// the buffer leaking at `rate` bytes a second over the arrival times; the packets are those of
// `pids`, from the first PCR to the last (before it the arrival times follow no clock), and
// the buffer starts empty again where the PCR runs back.
std::set<size_t> full_buffer_entries(const std::vector<uint8_t>& clip, size_t packets, const std::set<uint16_t>& pids,
                                     double rate, uint16_t pcr_pid, bool from_first_unit_start) {
  std::set<size_t> out;
  size_t first_pcr = packets, last_pcr = 0;
  for (size_t i = 0; i < packets; ++i)
    if (pid_of(clip.data() + i * kSp + 4) == pcr_pid && has_pcr(clip.data() + i * kSp + 4)) {
      first_pcr = std::min(first_pcr, i);
      last_pcr = i;
    }
  const std::vector<int64_t> times = bdav_probe_test::arrival_times(clip);
  double fill = 0;
  int64_t last_pcr_value = -1;
  bool started = !from_first_unit_start;
  for (size_t i = first_pcr; i < last_pcr; ++i) {
    const uint8_t* ts = clip.data() + i * kSp + 4;
    if (pid_of(ts) == pcr_pid && has_pcr(ts)) {
      const int64_t pcr = pcr_of(ts);
      if (last_pcr_value >= 0 && pcr <= last_pcr_value) fill = 0, started = !from_first_unit_start;
      last_pcr_value = pcr;
    }
    if (i > first_pcr) fill = std::max(0.0, fill - rate * double(times[i] - times[i - 1]) / 27e6);
    if (!pids.count(pid_of(ts))) continue;
    if (!started && (ts[1] & 0x40)) started = true;
    if (!started) continue;
    if (fill + 188 > 512) out.insert(i);
    fill += 188;
  }
  return out;
}

TEST(BdavProbeRecorded, ARecordedHdTitleBecomesAClipThatToolsReadBack) {
  bdav_testing::RecordingSpec spec;
  spec.width = 1440;
  spec.height = 1080;
  spec.interlaced = true;
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error, [&](const std::string& dir) { return bdav_testing::write_broadcast(spec, 12, dir); }))
      << error << p.log();
  rec_test::ProcessTitle title;
  ASSERT_TRUE(rec_test::record_short_title(p, &title, &error)) << error << p.log();
  p.stop();

  // The recording as the move path receives it: the tuner's timestamps dropped.
  const std::vector<uint8_t> stored = quarn::testing::read_bytes(title.file);
  ASSERT_GT(stored.size(), 1000u * kSp);
  ASSERT_EQ(stored.size() % kSp, 0u);
  std::vector<uint8_t> recording;
  for (size_t at = 0; at < stored.size(); at += kSp) recording.insert(recording.end(), &stored[at + 4], &stored[at + kSp]);
  const size_t packets = recording.size() / kTs;
  const std::string rec_path = quarn::testing::home() + "/recording.ts";
  ASSERT_TRUE(bdav_probe_test::write_file(rec_path, recording));
  const std::string trace_path = quarn::testing::home() + "/trace.jsonl";
  const bdav_probe_test::ProbeRun run = bdav_probe_test::packetize(rec_path, "--trace '" + trace_path + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<uint8_t> clip = quarn::testing::read_bytes(run.clip);

  // Whole aligned units: every recorded packet in order, its scrambling bits cleared, then null
  // packets.
  ASSERT_EQ(clip.size() % 6144, 0u);
  ASSERT_GE(clip.size() / kSp, packets);
  for (size_t i = 0; i < packets; ++i) {
    uint8_t ts[kTs];
    std::memcpy(ts, recording.data() + i * kTs, kTs);
    ts[3] &= 0x3F;
    ASSERT_EQ(std::memcmp(clip.data() + i * kSp + 4, ts, kTs), 0) << "packet " << i;
  }
  for (size_t i = packets; i < clip.size() / kSp; ++i) ASSERT_EQ(pid_of(clip.data() + i * kSp + 4), 0x1FFF) << i;

  // Arrival times: forward from packet to packet; from one PCR packet to the next exactly the
  // PCR difference, wherever the PCR runs on (not back, not by more than 1.5 s).
  uint16_t pcr_pid = 0;
  for (size_t i = 0; i < packets && !pcr_pid; ++i)
    if (has_pcr(recording.data() + i * kTs)) pcr_pid = pid_of(recording.data() + i * kTs);
  ASSERT_NE(pcr_pid, 0);
  size_t pcr_pairs = 0;
  int64_t previous_pcr = -1, previous_ats = 0;
  const std::vector<int64_t> times = bdav_probe_test::arrival_times(clip);
  for (size_t i = 0; i < clip.size() / kSp; ++i) {
    const int64_t now = times[i];
    if (i > 0) ASSERT_GT(now, times[i - 1]) << "packet " << i;
    const uint8_t* ts = clip.data() + i * kSp + 4;
    if (i >= packets || pid_of(ts) != pcr_pid || !has_pcr(ts)) continue;
    const int64_t pcr = pcr_of(ts);
    if (previous_pcr >= 0 && pcr > previous_pcr && pcr - previous_pcr <= 40500000) {
      ASSERT_EQ(now - previous_ats, pcr - previous_pcr) << "PCR packet " << i;
      ++pcr_pairs;
    }
    previous_pcr = pcr, previous_ats = now;
  }
  EXPECT_GT(pcr_pairs, 50u);

  // ffprobe reads the clip with the recording's streams, packets and times.
  const std::string streams = "stream=index,codec_type,codec_name,profile,level";
  EXPECT_EQ(ffprobe(run.clip, streams), ffprobe(rec_path, streams));
  const std::string packet_times = ffprobe(rec_path, "packet=stream_index,pts");
  EXPECT_GT(packet_times.size(), 1000u);
  EXPECT_EQ(ffprobe(run.clip, "packet=stream_index,pts"), packet_times);

  // The video buffer is configured as the standard's tables give it for what ffprobe finds.
  const std::string video = ffprobe(rec_path, "stream=codec_name,profile,level -select_streams v:0");
  std::vector<std::string> fields;
  for (size_t at = 0; fields.size() < 3;) {
    const size_t comma = video.find_first_of(",\n", at);
    fields.push_back(video.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  ASSERT_EQ(fields.size(), 3u) << video;
  ASSERT_EQ(fields[0], "mpeg2video") << video;
  Buffer want{};
  ASSERT_TRUE(standard_video_buffer(fields[1], std::atoi(fields[2].c_str()), &want)) << video;
  const std::map<uint16_t, uint8_t> types = pmt_streams(recording, 0x01F0);
  uint16_t video_pid = 0;
  std::set<uint16_t> audio_pids;
  for (const auto& [pid, type] : types) {
    if (type == 0x02) video_pid = pid;
    if (type == 0x0F) audio_pids.insert(pid);
  }
  ASSERT_NE(video_pid, 0);
  ASSERT_FALSE(audio_pids.empty());
  size_t configured = 0;
  std::set<size_t> kept;
  const std::string trace = quarn::testing::read_text(trace_path);
  for (size_t at = 0; at < trace.size();) {
    const size_t end = trace.find('\n', at);
    picojson::value v;
    ASSERT_TRUE(quarn::json_parse(trace.substr(at, end - at), &v)) << trace.substr(at, end - at);
    at = end + 1;
    if (v.contains("mb_size")) {
      if (v.get("pid").get<double>() != video_pid) continue;
      ++configured;
      EXPECT_EQ(v.get("mb_size").get<double>(), want.mb_size);
      EXPECT_EQ(v.get("mb_leak").get<double>(), want.mb_leak);
      EXPECT_EQ(v.get("rx").get<double>(), want.rx);
    } else if (v.get("moved_to").is<picojson::null>()) {
      kept.insert(size_t(v.get("packet").get<double>()));
    }
  }
  EXPECT_EQ(configured, 1u);

  // Packets entering a full audio transport buffer (2 Mbit/s) or the system one (PAT, CAT,
  // PMT at 1 Mbit/s) are there, and the models kept each of them where it was: none fitted
  // anywhere else in its stretch between two PCRs.
  const std::set<size_t> audio_full = full_buffer_entries(clip, packets, audio_pids, 250000, pcr_pid, true);
  const std::set<size_t> system_full = full_buffer_entries(clip, packets, {0x0000, 0x0001, 0x01F0}, 125000, pcr_pid, false);
  EXPECT_GT(audio_full.size() + system_full.size(), 0u);
  for (const std::set<size_t>* full : {&audio_full, &system_full})
    for (size_t i : *full) EXPECT_TRUE(kept.count(i)) << "packet " << i << " entered a full buffer unreported";
}

}  // namespace
