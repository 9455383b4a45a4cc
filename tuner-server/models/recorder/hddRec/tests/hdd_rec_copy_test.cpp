// The device recorder's producer: the receive thread's copy path fills a TTS ring of the
// recorder's size in segments of 10,920 units with the packets of demux channel 1's
// pass-through PIDs, writes the "pvrrec" event log of the video's pictures, reports the last
// partial segment with a non-zero flag word at stop, and its thread is joined.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/models/recorder/hddRec/tests/hdd_rec_fixture.h"
#include "tuner-server/runtime/core/pmo_lib.h"

using namespace hdd_rec_test;

namespace {

constexpr uint32_t kUnit = 192;
constexpr uint32_t kRingUnits = PD_REC_TTS_RING_SIZE / kUnit;
constexpr uint32_t kSegmentUnits = kRingUnits / PD_REC_TTS_SEGMENTS;
constexpr uint16_t kVideo = 0x0101, kAudio = 0x0102, kPcr = 0x01FF;

struct Segment {
  uint32_t ts_start, ts_end, log_start, log_end, flags;
};
std::mutex g_mu;
std::vector<Segment> g_segments;

void on_segment(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t flags) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_segments.push_back({a, b, c, d, flags});
}
int32_t copy_units(void* dst, const void* src, uint32_t n) {
  std::memcpy(dst, src, n);
  return int32_t(n);
}
size_t segments() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_segments.size();
}

uint16_t pid_of(const uint8_t* unit) { return uint16_t((unit[5] & 0x1F) << 8 | unit[6]); }

// The 45 kHz PTS of the PES that starts in a unit; -1 when none starts there.
int64_t pes_pts(const uint8_t* unit) {
  const uint8_t* ts = unit + 4;
  if (!(ts[1] & 0x40)) return -1;
  uint32_t at = 4;
  if (((ts[3] >> 4) & 3) == 3) at += 1u + ts[4];
  const uint8_t* p = ts + at;
  if (p[0] != 0 || p[1] != 0 || p[2] != 1 || !(p[7] & 0x80)) return -1;
  const uint64_t pts = (uint64_t(p[9] & 0x0E) << 29) | (uint64_t(p[10]) << 22) | (uint64_t(p[11] & 0xFE) << 14) |
                       (uint64_t(p[12]) << 7) | (p[13] >> 1);
  return int64_t(pts >> 1);
}

class CopyPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pmo_libinit(), 0);
    ASSERT_TRUE(load_broadcast());
    pmo_clock_inject(kStreamUtc, kRate);
    PD_Demux_SetStreamDemand(nullptr, nullptr);
    ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
    video_ = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, PD_DEMUX_FILTER_ID_VIDEO, nullptr, 0, 1, &video_);
    audio_ = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, 100, nullptr, 0, 1, &audio_);
    DRTPF_PD_Demux_EnablePidFilter(1, video_, kVideo);
    DRTPF_PD_Demux_EnablePidFilter(1, audio_, kAudio);
    DRTPF_PD_Demux_SetPcrPid(1, kPcr);
    SetStreamThreadPreviewSource(feed_source);
    ring_.assign(PD_REC_TTS_RING_SIZE, 0);
    log_.assign(PD_REC_EVENT_LOG_SIZE / sizeof(pd_rec_event_log_t), {0x6018004Du, ~0u, ~0u, 0, 0, 0});
    std::lock_guard<std::mutex> lk(g_mu);
    g_segments.clear();
  }
  void TearDown() override {
    StreamThreadResetForTests();
    PD_Demux_Release();
    clear_feed();
    pmo_runtime_reset();
  }
  RecordStreamBuffer description() {
    RecordStreamBuffer b{};
    b.data = ring_.data();
    b.total_size = PD_REC_TTS_RING_SIZE;
    b.unit_count = PD_REC_TTS_SEGMENTS;
    b.tts_buffer = reinterpret_cast<void*>(&on_segment);
    b.tts_second = log_.data();
    b.flags = PD_REC_EVENT_LOG_SIZE;
    b.tts_index = reinterpret_cast<void*>(&copy_units);
    return b;
  }
  uint32_t video_ = 0, audio_ = 0;
  std::vector<uint8_t> ring_;
  std::vector<pd_rec_event_log_t> log_;
};

}  // namespace

TEST_F(CopyPath, FillsTheRingInSegmentsWithThePicturesLoggedAndFlagsTheStop) {
  const RecordStreamBuffer b = description();
  SetCopyStreamThreadDataBuffer(eIndex_ReceiveTSOut1, &b, kUnit);
  ASSERT_EQ(StartCopyStreamThreadData(), 0);
  ASSERT_TRUE(quarn::testing::wait_for([] { return GetRecordStreamCopyState(eIndex_ReceiveTSOut1) == 2; }, 10));
  ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 196608, 0, 0), 0);
  ASSERT_TRUE(quarn::testing::wait_for([] { return segments() >= 1; }, 60));
  ASSERT_EQ(StopCopyStreamThreadData(), 0);
  ASSERT_TRUE(quarn::testing::wait_for([] { return GetRecordStreamCopyState(eIndex_ReceiveTSOut1) == 0; }, 10));
  StopStreamThread(eIndex_ReceiveTSOut1);
  StreamThreadStopCopyThread();

  std::vector<Segment> got;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    got = g_segments;
  }
  ASSERT_GE(got.size(), 2u);
  // Whole segments of 10,920 units without a flag, joined end to start; the stop's last
  // segment with a flag word.
  for (size_t i = 0; i + 1 < got.size(); i++) {
    EXPECT_EQ(got[i].ts_end - got[i].ts_start, kSegmentUnits * kUnit) << i;
    EXPECT_EQ(got[i].flags, 0u);
    EXPECT_EQ(got[i + 1].ts_start, got[i].ts_end);
    EXPECT_EQ(got[i + 1].log_start, got[i].log_end);
  }
  EXPECT_NE(got.back().flags, 0u);
  EXPECT_EQ(got.front().ts_start, 0u);
  EXPECT_EQ(got.front().log_start, 0u);
  // A stop that comes just as a whole segment was handed over leaves the flagged last segment
  // empty (a loaded machine's copy thread may write nothing between the two).
  const uint32_t units = got.back().ts_end / kUnit;
  ASSERT_GE(units, kSegmentUnits);

  // Only the pass-through PIDs and the PCR reached the ring.
  for (uint32_t u = 0; u < units; u++) {
    const uint16_t pid = pid_of(&ring_[size_t(u) * kUnit]);
    ASSERT_TRUE(pid == kVideo || pid == kAudio || pid == kPcr) << u << " " << pid;
  }
  // The log: GOP starts with their I-picture at a video PES start with its 45 kHz PTS and a
  // picture count of one GOP (15); P-pictures between them, in packet order.
  const uint32_t entries = got.back().log_end / uint32_t(sizeof(pd_rec_event_log_t));
  uint32_t gops = 0, pictures = 0, last_pos = 0;
  std::vector<uint32_t> counts;
  for (uint32_t i = 0; i < entries; i++) {
    const pd_rec_event_log_t& e = log_[i];
    ASSERT_EQ(e.targetId, kVideo);
    ASSERT_LT(e.pos, units);
    ASSERT_GE(e.pos, last_pos);
    last_pos = e.pos;
    const uint8_t* unit = &ring_[size_t(e.pos) * kUnit];
    EXPECT_EQ(pid_of(unit), kVideo);
    EXPECT_EQ(pes_pts(unit), int64_t(e.info)) << i;
    if (e.flags == 0x44u) {
      gops++;
      counts.push_back(e.picSize);
    } else {
      EXPECT_TRUE(e.flags == 0x08u || e.flags == 0x04u) << std::hex << e.flags;
    }
    pictures++;
  }
  EXPECT_GT(gops, 5u);
  for (size_t g = 0; g + 1 < counts.size(); g++) EXPECT_EQ(counts[g], 15u) << g;  // the last one is cut by the stop
  EXPECT_LE(counts.back(), 15u);
  EXPECT_GT(pictures, gops * 10);
  EXPECT_EQ(log_[0].flags, 0x44u);
}
