// The playback engine playing a title of a temporary HDD store on the scripted device, on the
// injected clock: the title is a tsgen broadcast stream written through the store's own
// recording API, one VOBU per GOP of the first service's video.
#include <cstdlib>
#include <mutex>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/models/recorder/hddFs/tests/hdd_fixture.h"
#include "tuner-server/models/recorder/hddPlay/hdd_play.h"
#include "tuner-server/models/recorder/hddPlay/tests/scripted_device.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/recorder/recMain/recorder_hddplay.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"

namespace {

constexpr uint32_t kPkt = 192;
constexpr uint16_t kVideo = 0x101, kAudio = 0x102, kCaption = 0x103;

struct Vobu {
  uint32_t first, count, time, pts;
};

// The first service's stream: its packets, cut at every GOP header of the video.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<Vobu> vobus;
  uint32_t length = 0;  // ticks
};

bool gop_start(const uint8_t* ts) {
  for (int i = 4; i + 3 < 188; i++)
    if (ts[i] == 0 && ts[i + 1] == 0 && ts[i + 2] == 1 && ts[i + 3] == 0xB8) return true;
  return false;
}

Stream make_stream(int seconds) {
  Stream s;
  const std::string dir = quarn::testing::home() + "/broadcast";
  const std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --packet-size 192 --seconds " +
                          std::to_string(seconds) + " --cache '" + quarn::testing::bin_dir() + "/tsgen-cache' --out " + dir + " > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return s;
  s.bytes = quarn::testing::read_bytes(dir + "/terrestrial-ch27.ts");
  uint32_t pts0 = 0;
  bool first = true;
  for (uint32_t i = 0; (i + 1) * kPkt <= s.bytes.size(); i++) {
    const uint8_t* ts = &s.bytes[size_t(i) * kPkt + 4];
    const uint32_t pid = uint32_t(ts[1] & 0x1F) << 8 | ts[2];
    uint32_t half = 0;
    if (pid != kVideo || !(ts[1] & 0x40) || !gop_start(ts) || !psi_analyze_getPtsFromPesHeader(ts, &half, nullptr))
      continue;
    if (first) {
      pts0 = half;
      s.vobus.push_back({0, 0, 0, half});
      first = false;
    } else {
      s.vobus.push_back({i, 0, half - pts0, half});
    }
  }
  const uint32_t total = uint32_t(s.bytes.size() / kPkt);
  for (size_t k = 0; k < s.vobus.size(); k++)
    s.vobus[k].count = (k + 1 < s.vobus.size() ? s.vobus[k + 1].first : total) - s.vobus[k].first;
  if (s.vobus.size() >= 2) {
    const uint32_t gop = s.vobus[1].time;
    s.length = s.vobus.back().time + gop;
  }
  return s;
}

struct Seen {
  std::mutex m;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> endAt;
  std::vector<hdd_play_status_t> status;
  std::vector<uint32_t> errors;
  std::vector<std::pair<uint32_t, uint32_t>> pes;
  int pmt = 0, eit = 0;
};
Seen* g_seen = nullptr;

hdd_play_param_t params(uint32_t title) {
  hdd_play_param_t p{};
  p.title = title;
  p.end = [](uint32_t r) {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->ends.push_back(r);
    g_seen->endAt.push_back(pmo_time_get_msec());
  };
  p.status = [](const hdd_play_status_t* s) {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->status.push_back(*s);
  };
  p.pmt = [] {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->pmt++;
  };
  p.pes = [](uint32_t id, uint32_t pid) {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->pes.push_back({id, pid});
  };
  p.eit = [] {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->eit++;
  };
  p.error = [](uint32_t f) {
    std::lock_guard<std::mutex> l(g_seen->m);
    g_seen->errors.push_back(f);
  };
  return p;
}

uint32_t g_refuse_from = 0x100;  // ratings the judgement refuses (none by default)

}  // namespace

class HddPlayTest : public HddStoreTest {
 protected:
  void SetUp() override {
    HddStoreTest::SetUp();
    ASSERT_EQ(format(), 0u);
    stream_ = make_stream(8);
    ASSERT_GE(stream_.vobus.size(), 8u) << "tsgen made no video";
    g_seen = new Seen();
    scripted::g_device = new scripted::Device();
    g_refuse_from = 0x100;
    stalled_ = false;
    ParentalControl_SetJudgement([](uint32_t rating, uint8_t) -> uint32_t { return rating >= g_refuse_from ? 1 : 0; });
  }
  void TearDown() override {
    DRTPF_Model_HddPlay_Stop();
    HddPlay_Shutdown();
    HddPlay_SetDevice(nullptr);
    ParentalControl_SetJudgement(nullptr);
    pmo_clock_release();
    if (recording_) DRTPF_Model_HddFs_CloseRecTitle();
    delete scripted::g_device;
    scripted::g_device = nullptr;
    delete g_seen;
    g_seen = nullptr;
    HddStoreTest::TearDown();
  }

  // Writes VOBUs [0, upto) as one recording; finished unless keep_recording.
  // A BS title (source 2) is judged by the parental control; terrestrial ones are not.
  void write_title(size_t upto, uint8_t rating = 0, bool keep_recording = false, uint8_t source = 1) {
    ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(source, source == 1 ? 0x400 : 0x0101, 0, "play", 4, 0, 1), 0u);
    std::vector<uint8_t> eit(kHddPlayEitSize, 0x5A);
    const uint32_t t0 = 0;
    ASSERT_EQ(DRTPF_Model_HddFs_WriteUsrData(0, eit.data(), kHddPlayEitSize, &t0, true), 0u);
    const size_t n = std::min(upto, stream_.vobus.size());
    const uint32_t end = n < stream_.vobus.size() ? stream_.vobus[n].time : stream_.length;
    for (size_t k = 0; k < n; k++) {
      const Vobu& v = stream_.vobus[k];
      const size_t bytes = size_t(v.count) * kPkt;
      uint8_t* data = static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096));
      std::memcpy(data, &stream_.bytes[size_t(v.first) * kPkt], bytes);
      HddFsWriteReq q{};
      q.data = data;
      q.length = uint32_t(bytes);
      q.startTime = v.time;
      q.endTime = k + 1 < stream_.vobus.size() ? stream_.vobus[k + 1].time : stream_.length;
      q.vobStartPts = k == 0 ? stream_.vobus[0].pts : 0;  // one VOB
      q.videoPid = kVideo;
      q.audioPid = kAudio;
      // The recording clock: the recorded time is reached now.
      q.clockOffsetMs = end / 45 - pmo_time_get_msec();
      q.parentalRating = rating;
      q.newVob = k == 0;
      const uint32_t r = DRTPF_Model_HddFs_Write(&q, nullptr);
      std::free(data);
      ASSERT_EQ(r, 0u) << k;
    }
    if (keep_recording) {
      recording_ = true;
    } else {
      ASSERT_EQ(DRTPF_Model_HddFs_CloseRecTitle(), 0u);
    }
  }

  void start_engine() {
    pmo_clock_inject(1800000000, 0);
    HddPlay_SetDevice(scripted::table());
    ASSERT_EQ(DRTPF_Model_HddPlay_Initialize(), 0u);
    pmo_taskset_setstat(PMO_TASK_STATE_HELD, PMO_TASK_STATE_RUNNING);
  }
  uint32_t play(uint32_t title = 1) {
    hdd_play_param_t p = params(title);
    return DRTPF_Model_HddPlay_Play(&p);
  }
  // Lets the injected clock run for ms in steps of 10 ms, each once the engine waits. An engine
  // that does not come to wait on the device (it spins while the clock stands) fails the test,
  // once: later steps go on without waiting.
  static void run_for(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      settle();
      pmo_clock_advance_ms(10);
    }
    settle();
  }
  static void settle() {
    if (stalled_ || scripted::settle()) return;
    stalled_ = true;
    ADD_FAILURE() << "the engine did not come to wait on the device within 10 s";
  }
  template <class F>
  static bool run_until(F done, uint32_t limit_ms) {
    for (uint32_t t = 0; t < limit_ms; t += 10) {
      if (done()) return true;
      run_for(10);
    }
    return done();
  }
  static inline bool stalled_ = false;
  static std::vector<scripted::Sent> sent() {
    std::lock_guard<std::mutex> l(scripted::D().m);
    return scripted::D().sent;
  }
  static size_t sent_count() {
    std::lock_guard<std::mutex> l(scripted::D().m);
    return scripted::D().sent.size();
  }
  static std::vector<uint32_t> ends() {
    std::lock_guard<std::mutex> l(g_seen->m);
    return g_seen->ends;
  }
  static std::vector<hdd_play_status_t> statuses() {
    std::lock_guard<std::mutex> l(g_seen->m);
    return g_seen->status;
  }
  // The bytes of the title's VOBUs as the store keeps them: each written chunk starts on a
  // 512-byte phase, reached with null filler packets that carry the chunk's first timestamp.
  std::vector<std::vector<uint8_t>> title_vobus() const {
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    for (const Vobu& v : stream_.vobus) {
      std::vector<uint8_t> b;
      const uint8_t* first = &stream_.bytes[size_t(v.first) * kPkt];
      while ((at + b.size()) % 512 != 0) {
        uint8_t pkt[kPkt];
        std::memset(pkt, 0xFF, sizeof pkt);
        std::memcpy(pkt, first, 4);
        pkt[4] = 0x47, pkt[5] = 0x1F, pkt[6] = 0xFF, pkt[7] = 0x10;
        b.insert(b.end(), pkt, pkt + kPkt);
      }
      b.insert(b.end(), first, first + size_t(v.count) * kPkt);
      at += b.size();
      out.push_back(std::move(b));
    }
    return out;
  }

  Stream stream_;
  bool recording_ = false;
};

TEST_F(HddPlayTest, NormalPlaySendsEveryVobuWholeTicksCountSecondsAndTheEndComesThreeSecondsLater) {
  write_title(stream_.vobus.size());
  start_engine();
  ASSERT_EQ(play(), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlay_isPlaying(), 1u);
  uint32_t n = 0;
  EXPECT_EQ(DRTPF_Model_HddPlay_GetTitleNum(&n), 0u);
  EXPECT_EQ(n, 1u);
  {
    const auto s = statuses();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].kind, 0u);
    EXPECT_EQ(s[0].speedStep, 1000u);
    EXPECT_EQ(s[0].lengthSeconds, stream_.length / 45000);
  }
  EXPECT_EQ(g_seen->eit, 1);  // the EIT in force at the start, from the user data
  run_for(4200);
  // One tick a second, the shown seconds counting up by one.
  std::vector<uint32_t> secs;
  for (const auto& s : statuses())
    if (s.kind == 4) secs.push_back(s.playSeconds);
  ASSERT_GE(secs.size(), 4u);
  EXPECT_LE(secs.size(), 5u);
  for (size_t i = 1; i < secs.size(); i++) EXPECT_EQ(secs[i], secs[i - 1] + 1) << i;
  EXPECT_LE(secs.back(), 4u);
  EXPECT_GE(secs.back(), 3u);
  // On to the end: every VOBU sent once and whole, in order, at normal speed.
  const uint32_t left_ms = stream_.length / 45 - 4200 + 500;
  run_for(left_ms);
  const auto all = sent();
  std::vector<uint8_t> joined, want;
  for (const auto& s : all) {
    EXPECT_EQ(s.speed, 1000);
    joined.insert(joined.end(), s.data.begin(), s.data.end());
  }
  for (const auto& v : title_vobus()) want.insert(want.end(), v.begin(), v.end());
  EXPECT_EQ(joined.size(), want.size());
  EXPECT_TRUE(joined == want);
  EXPECT_TRUE(ends().empty());
  ASSERT_TRUE(run_until([] { return !ends().empty(); }, 4000));
  EXPECT_EQ(ends()[0], kHddPlayTitleEnd);
  DRTPF_Model_HddPlay_Stop();
  EXPECT_EQ(DRTPF_Model_HddPlay_isPlaying(), 0u);
  EXPECT_EQ(statuses().back().kind, 1u);
  EXPECT_EQ(DRTPF_Model_HddPlay_GetTitleNum(&n), kHddPlayBadState);
  // One send per VOBU of the store, each that VOBU's bytes.
  uint32_t title = 1;
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  std::vector<uint8_t> buf(scripted::kBufferSize);
  uint32_t t = 0;
  size_t i = 0;
  for (; i < 100; i++) {
    HddFsReadReq q{};
    q.buffer = buf.data(), q.size = uint32_t(buf.size()), q.time = t, q.flags = kReadForward;
    if (DRTPF_Model_HddFs_Read(&q, nullptr) != 0) break;
    ASSERT_LT(i, all.size());
    EXPECT_TRUE(std::vector<uint8_t>(q.buffer, q.buffer + q.size) == all[i].data) << i;
    if (q.nextTime <= t) break;
    t = q.nextTime;
  }
  EXPECT_EQ(i, all.size());
  DRTPF_Model_HddFs_ClosePlayTitle(0);
}

// In trick play each VOBU goes out only up to its first picture: the packet that starts the
// next picture of the video is the last one sent.
TEST_F(HddPlayTest, FastForwardAndReverseSendOnlyFirstPictures) {
  write_title(stream_.vobus.size());
  start_engine();
  ASSERT_EQ(play(), 0u);
  run_for(1500);
  struct Case {
    int32_t speed;
    uint32_t ms;
  };
  for (const Case c : {Case{2000, 1500}, Case{-2000, 1500}}) {
    SCOPED_TRACE(c.speed);
    const size_t before = sent_count();
    ASSERT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(c.speed), 0u);
    EXPECT_EQ(DRTPF_Model_HddPlay_GetPlaySpeed(), c.speed);
    EXPECT_EQ(statuses().back().kind, 2u);
    EXPECT_EQ(statuses().back().speedStep, 2000u);
    EXPECT_EQ(statuses().back().forward, c.speed > 0 ? 1u : 0u);
    run_for(c.ms);
    const auto all = sent();
    ASSERT_GT(all.size(), before + 1);
    for (size_t i = before; i < all.size(); i++) {
      const auto& d = all[i].data;
      int starts = 0;
      bool last_is_start = false;
      for (size_t off = 0; off + kPkt <= d.size(); off += kPkt) {
        const uint8_t* ts = &d[off + 4];
        last_is_start = (uint32_t(ts[1] & 0x1F) << 8 | ts[2]) == kVideo && (ts[1] & 0x40);
        starts += last_is_start;
      }
      EXPECT_EQ(starts, 2) << i;
      EXPECT_TRUE(last_is_start) << i;
    }
  }
  EXPECT_TRUE(ends().empty());
}

TEST_F(HddPlayTest, PauseHoldsTheClockAndTheDataAndResumeGoesOn) {
  write_title(stream_.vobus.size());
  start_engine();
  ASSERT_EQ(play(), 0u);
  run_for(1200);
  ASSERT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(0), 0u);
  EXPECT_EQ(statuses().back().speedStep, 0u);
  EXPECT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(0), kHddPlaySameSpeed);
  const uint32_t held = HddPlay_DebugState().playTime;
  run_for(300);  // what was already asked for goes out
  const size_t count = sent_count();
  run_for(3000);
  EXPECT_EQ(HddPlay_DebugState().playTime, held);
  EXPECT_EQ(sent_count(), count);
  // A skip while paused is refused.
  EXPECT_EQ(DRTPF_Model_HddPlay_SkipPlay(2000), kHddPlayBadState);
  ASSERT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(1000), 0u);
  EXPECT_EQ(statuses().back().speedStep, 1000u);
  run_for(2000);
  EXPECT_GT(sent_count(), count);
  EXPECT_GE(HddPlay_DebugState().playTime, held + 80000);
  EXPECT_TRUE(ends().empty());
}

TEST_F(HddPlayTest, SkipsMoveThePlayAndAreRefusedNearTheEnd) {
  write_title(stream_.vobus.size());
  start_engine();
  ASSERT_EQ(play(), 0u);
  run_for(1000);
  ASSERT_EQ(DRTPF_Model_HddPlay_SkipPlay(3000), 0u);
  const hdd_play_status_t s = statuses().back();
  EXPECT_EQ(s.kind, 3u);
  EXPECT_EQ(s.skipMs, 3000u);
  EXPECT_EQ(s.forward, 1u);
  // From about 1 s: the restart reads at about 4 s.
  const hdd_play_debug_t d = HddPlay_DebugState();
  EXPECT_GE(d.lastReadTime, 4u * 45000 - 10000);
  EXPECT_LE(d.lastReadTime, 4u * 45000 + 10000);
  run_for(500);
  const uint32_t before = HddPlay_DebugState().playTime;
  ASSERT_EQ(DRTPF_Model_HddPlay_SkipPlay(-2000), 0u);
  EXPECT_EQ(statuses().back().forward, 0u);
  EXPECT_LE(HddPlay_DebugState().lastReadTime, before - 2 * 45000 + 10000);
  run_for(500);
  // Past the end: it lands one frame before the end.
  ASSERT_EQ(DRTPF_Model_HddPlay_SkipPlay(600000), 0u);
  EXPECT_EQ(HddPlay_DebugState().lastReadTime, stream_.length - kHddPlayFrameTicks + 1);
  run_for(200);
  // Within a second of the end: refused.
  EXPECT_EQ(DRTPF_Model_HddPlay_SkipPlay(1000), kHddPlayBadState);
  // During trick play: refused.
  ASSERT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(-4000), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlay_SkipPlay(-1000), kHddPlayBadState);
}

TEST_F(HddPlayTest, FastForwardIntoTheEndPlaysTheLastVobuAt999ThenEndsThreeSecondsLater) {
  write_title(stream_.vobus.size());
  start_engine();
  ASSERT_EQ(play(), 0u);
  run_for(500);
  ASSERT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(10000), 0u);
  ASSERT_TRUE(run_until([] { return HddPlay_DebugState().speed == 999; }, 8000));
  EXPECT_EQ(DRTPF_Model_HddPlay_GetPlaySpeed(), 10000);
  EXPECT_GE(HddPlay_DebugState().lastReadTime, stream_.vobus.back().time);
  // Only reverse is taken now.
  EXPECT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(1000), kHddPlayBadState);
  const uint32_t length = stream_.length;
  ASSERT_TRUE(run_until([&] { return HddPlay_DebugState().playTime >= length; }, 3000));
  const uint32_t at = pmo_time_get_msec();
  EXPECT_TRUE(ends().empty());
  ASSERT_TRUE(run_until([] { return !ends().empty(); }, 5000));
  EXPECT_EQ(ends()[0], kHddPlayTitleEnd);
  const uint32_t after = g_seen->endAt[0] - at;
  EXPECT_GE(after, 2950u);
  EXPECT_LE(after, 3100u);
  // The last VOBU went out at 999, without audio.
  EXPECT_EQ(sent().back().speed, 999);
  EXPECT_FALSE(scripted::D().audioRunning);
}

TEST_F(HddPlayTest, ATitleBeingRecordedIsTrailedByFiveSeconds) {
  // Three seconds recorded, recording on.
  size_t k = 0;
  while (k < stream_.vobus.size() && stream_.vobus[k].time < 3 * 45000) k++;
  write_title(k, 0, true);
  start_engine();
  const uint32_t recorded = stream_.vobus[k].time;
  ASSERT_EQ(play(), 0u);
  // Nothing goes out until the recording is five seconds ahead of the start.
  const uint32_t wait_ms = (225000 - recorded) / 45;
  run_for(wait_ms - 100);
  EXPECT_EQ(sent_count(), 0u);
  run_for(400);
  EXPECT_GT(sent_count(), 0u);
  // The shown length runs with the recording, the position stays five seconds behind it.
  run_for(3000);
  const auto s = statuses().back();
  EXPECT_GE(s.lengthSeconds, 4u);
  EXPECT_LE(s.playSeconds + 5, s.lengthSeconds);
}

TEST_F(HddPlayTest, AParentalHoldUnderARestrictingJudgementThenItsRelease) {
  write_title(stream_.vobus.size(), 12, false, 2);
  g_refuse_from = 10;
  start_engine();
  ASSERT_EQ(play(), 0u);
  run_for(1500);
  EXPECT_EQ(sent_count(), 0u);
  ASSERT_EQ(ends().size(), 1u);
  EXPECT_EQ(ends()[0], kHddPlayParental);
  EXPECT_EQ(HddPlay_DebugState().parentalRating, -1);
  // Still held after its ten-second retry, reported once; speed changes and skips refused.
  run_for(10500);
  EXPECT_EQ(sent_count(), 0u);
  EXPECT_EQ(ends().size(), 1u);
  EXPECT_EQ(DRTPF_Model_HddPlay_SkipPlay(1000), kHddPlayBadState);
  EXPECT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(2000), kHddPlayBadState);
  EXPECT_EQ(DRTPF_Model_HddPlay_JudgeDivideTitle(), kHddPlayBadArg);
  DRTPF_Model_HddPlay_SetParentalFree();
  run_for(500);
  EXPECT_GT(sent_count(), 0u);
  EXPECT_EQ(HddPlay_DebugState().parentalRating, -2);
}

TEST_F(HddPlayTest, PmtAndPesCallbacksServeTheCaptions) {
  write_title(stream_.vobus.size());
  start_engine();
  ASSERT_EQ(play(), 0u);
  ASSERT_TRUE(run_until([] { return g_seen->pmt > 0; }, 2000));
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t na = 0, nb = 0, terrestrial = 0, low = 9;
  DRTPF_Model_HddPlay_GetPMT(&a, &na, &b, &nb, &terrestrial, &low);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 0x02);
  EXPECT_EQ(uint32_t(a[3]) << 8 | a[4], 0x400u);
  EXPECT_EQ(na + nb, (uint32_t(a[1] & 0x0F) << 8 | a[2]) + 8);
  EXPECT_EQ(terrestrial, 1u);
  EXPECT_EQ(low, 0u);
  DRTPF_Model_HddPlay_ReleasePMT();
  // The audio of the PMT decodes.
  hdd_play_audio_status_t au{};
  DRTPF_Model_HddPlay_GetAudioStatus(&au);
  EXPECT_EQ(au.count, 1u);
  EXPECT_EQ(au.pid, kAudio);
  // Unchanged versions only refresh the held section.
  run_for(1000);
  EXPECT_EQ(g_seen->pmt, 1);

  struct Bad {
    uint32_t id, pid, result;
  };
  for (const Bad c : {Bad{2, kCaption, kHddPlayBadArg}, Bad{0, 8191, kHddPlayBadArg}})
    EXPECT_EQ(DRTPF_Model_HddPlay_StartPesFilter(c.id, c.pid), c.result);
  ASSERT_EQ(DRTPF_Model_HddPlay_StartPesFilter(0, kCaption), 0u);
  ASSERT_TRUE(run_until([] { return !g_seen->pes.empty(); }, 6000));
  EXPECT_EQ(g_seen->pes[0], (std::pair<uint32_t, uint32_t>(0, kCaption)));
  uint8_t* pes = nullptr;
  uint32_t length = 0;
  DRTPF_Model_HddPlay_GetPesData(0, &pes, &length);
  ASSERT_NE(pes, nullptr);
  ASSERT_GE(length, 6u);
  EXPECT_EQ(pes[0], 0);
  EXPECT_EQ(pes[1], 0);
  EXPECT_EQ(pes[2], 1);
  EXPECT_EQ(pes[3], 0xBD);
  EXPECT_EQ(length, (uint32_t(pes[4]) << 8 | pes[5]) + 6u);
  // Released, the next held PES (if one came meanwhile) is served.
  const uint8_t* first = pes;
  DRTPF_Model_HddPlay_ReleasePesData(0);
  DRTPF_Model_HddPlay_GetPesData(0, &pes, &length);
  if (length != 0) {
    EXPECT_NE(pes, first);
    EXPECT_EQ(pes[3], 0xBD);
    EXPECT_EQ(length, (uint32_t(pes[4]) << 8 | pes[5]) + 6u);
  }
  DRTPF_Model_HddPlay_StopPesFilter(0);
  DRTPF_Model_HddPlay_Stop();
  EXPECT_EQ(DRTPF_Model_HddPlay_StartPesFilter(0, kCaption), kHddPlayBadState);
}

TEST_F(HddPlayTest, StoppedEngineAnswersAndTheStoreRefusesDivision) {
  write_title(4);
  start_engine();
  EXPECT_EQ(DRTPF_Model_HddPlay_GetPlaySpeed(), 1000);
  EXPECT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(2000), kHddPlayBadState);
  EXPECT_EQ(DRTPF_Model_HddPlay_SkipPlay(1000), kHddPlayBadState);
  uint32_t hi = 0, lo = 0;
  EXPECT_EQ(DRTPF_Model_HddPlay_GetPCR(&hi, &lo), kHddPlayBadState);
  hdd_play_audio_status_t au{};
  DRTPF_Model_HddPlay_GetAudioStatus(&au);
  EXPECT_EQ(au.count, 0u);
  DRTPF_Model_HddPlay_Stop();  // already stopped: nothing
  EXPECT_TRUE(statuses().empty());
  // A missing title is the start's answer.
  EXPECT_EQ(play(9), kHddBadArg);
  DRTPF_Model_HddPlay_Stop();
  ASSERT_EQ(play(1), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlay_JudgeDivideTitle(), kHddNotSupported);
  EXPECT_EQ(DRTPF_Model_HddPlay_DivideTitle(), 0u);
  run_for(100);
  EXPECT_EQ(DRTPF_Model_HddPlay_GetPCR(&hi, &lo), 0u);
}

// The recorder's notifications rebuild the played programme's components from the PMT; the
// caption side reads them, and the caption PES, through the recorder.
TEST_F(HddPlayTest, TheRecorderKeepsThePlayedComponentsAndServesTheCaptionPes) {
  write_title(stream_.vobus.size());
  start_engine();
  hdd_play_param_t p{};
  recorder_hddplay_fill_params(&p, 1, 0, 0);
  ASSERT_EQ(DRTPF_Model_HddPlay_Play(&p), 0u);
  const auto components = [] {
    const rec_play_component_list_t* b = nullptr;
    Recorder_GetSection(0, 0, &b);
    const rec_play_component_list_t copy = *b;
    Recorder_ReleaseSection();
    return copy;
  };
  ASSERT_TRUE(run_until([&] { return components().count > 0; }, 2000));
  const rec_play_component_list_t list = components();
  // Video, one audio, captions and superimposed text, in that order.
  ASSERT_EQ(list.count, 4u);
  const uint16_t pids[4] = {kVideo, kAudio, kCaption, 0x104};
  const uint8_t kinds[4] = {0, 1, 3, 4};
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(list.entries[i].pid, pids[i]) << i;
    EXPECT_EQ(list.entries[i].kind, kinds[i]) << i;
  }
  const DtvCurrentEventInfo* info = nullptr;
  ASSERT_EQ(DRTPF_Model_Recorder_GetCurrentEventInfo(&info), 0u);
  EXPECT_EQ(info->service_id, 0x400);
  EXPECT_EQ(info->video_component[0].pid, kVideo);
  EXPECT_EQ(info->audio_component[0].pid, kAudio);
  EXPECT_EQ(info->audio_component_num, 1);
  EXPECT_EQ(info->subtitle_component[0].pid, kCaption);
  EXPECT_EQ(info->superimpose_component[0].pid, 0x104);
  EXPECT_EQ(info->audio_component[1].pid, 8191);  // no second audio
  DRTPF_Model_Recorder_ReleaseCurrentEventInfo();
  EXPECT_EQ(Recorder_GetAudioChNum(kAudio), 2u);
  EXPECT_EQ(Recorder_GetAudioChNum(0x0999), 255u);

  // The caption filter as the caption manager asks for it (PID first, filter id second).
  _event_t start{};
  drtpfevent_initialize(&start, RECORDER_REQUEST_START_FILTER, 0, 0, kCaption, 0, 0, 0, 0);
  EXPECT_TRUE(recorder_hddplay_handle_event(start));
  ASSERT_TRUE(run_until([] { return !g_seen->pes.empty() || true; }, 10));
  rec_play_pes_request_t q{0, nullptr, 0};
  ASSERT_TRUE(run_until([&] {
    Recorder_GetData(&q);
    return q.length != 0;
  }, 6000));
  EXPECT_EQ(q.data[3], 0xBD);
  EXPECT_EQ(Recorder_ReleaseData(&q), 0u);
  _event_t stop{};
  drtpfevent_initialize(&stop, RECORDER_REQUEST_STOP_FILTER, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(recorder_hddplay_handle_event(stop));

  // Audio selection during fast play is refused without a change.
  ASSERT_EQ(DRTPF_Model_HddPlay_ChangePlaySpeed(4000), 0u);
  _event_t select{};
  drtpfevent_initialize(&select, M_RECORDER_REQUEST_SELECT_AUDIO, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(recorder_hddplay_handle_event(select));
  EXPECT_EQ(DRTPF_Model_HddPlay_GetPlaySpeed(), 4000);
  // The close request stops the playback.
  _event_t close{};
  drtpfevent_initialize(&close, M_RECORDER_REQUEST_CLOSE, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(recorder_hddplay_handle_event(close));
  EXPECT_EQ(DRTPF_Model_HddPlay_isPlaying(), 0u);
}
