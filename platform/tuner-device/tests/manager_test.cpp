/*
 * Drives KQ730ManagerImpl against the simulated tuner, from tuning and level reads through live
 * streams and recordings to the title store and playback. The fixture writes a small broadcast and
 * its channel map, applies the simulator settings and only then creates and starts the manager; a
 * test then selects a channel, sets up a system and starts it before reading. Bytes that come out
 * are compared with the broadcast held in memory, and files on disk with what the calls report.
 * Plug events arrive on another thread and are collected by a delegate that tests wait on.
 */
#include "platform/tuner-device/kq730_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "platform/tuner-device/tests/ts_fixture.h"
#include "platform/tuner-device/ts_stream.h"
#include "tools/testing/testing.h"

namespace {

using namespace quarn::tuner_test;
using quarn::tuner_device::kTsPacket;
using quarn::tuner_device::kTtsPacket;

// The terrestrial carrier of the test map, with the 1/7 MHz offset: 557 MHz + 142,857 Hz.
constexpr uint64_t kFreq = 557142857;
constexpr int32_t kPass = 1;       // system index of the pass-through stream
constexpr int32_t kTranscode = 0;  // system index of the transcoded stream

// One delegate call as it arrived. The thread id is kept so that a test can tell the library's
// thread from its own.
struct Event {
  bool connected;
  std::string serial;
  uint32_t idx;
  uint16_t vid, pid;
  std::thread::id thread;
};

// Collects plug events. The calls come from the library's thread while the test thread reads, so
// events_ is touched only under mu_.
class RecordingDelegate : public KQ730Delegate {
 public:
  void OnDeviceConnected(const char* serial, uint32_t idx, uint16_t vid, uint16_t pid) override {
    push({true, serial, idx, vid, pid, std::this_thread::get_id()});
  }
  void OnDeviceDisconnected(const char* serial, uint32_t idx) override {
    // A disconnect call carries no vendor or product id; both are recorded as 0.
    push({false, serial, idx, 0, 0, std::this_thread::get_id()});
  }
  // Waits (bounded) until n events have arrived.
  std::vector<Event> wait_for(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    // After 10 seconds this returns with whatever has come, so a caller has to check the size
    // before it indexes the result. The predicate also covers events that arrived before the wait
    // began.
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  void push(Event e) {
    std::lock_guard<std::mutex> lk(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// One manager per test, on a test broadcast in fast mode with no lock delay. Tests that need
// pacing, a delay or an absent tuner change the settings themselves.
class TunerDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quarn::testing::home();
    // 40 rounds that lie 0.1 s (9000 ticks of 90 kHz) apart, so a full recording measures 39
    // intervals.
    broadcast_ = make_broadcast(40);
    ts_path_ = dir_ + "/gr1.ts";
    write_file(ts_path_, broadcast_.ts192);
    quarn::tuner_sim::Settings s = quarn::tuner_sim::settings();
    s.map_path = write_channel_map(dir_, "gr1.ts");
    s.fast = true;
    s.lock_delay_ms = 0;
    // Has to come before the manager is made: whether the tuner is plugged in is taken from the
    // settings when it is created.
    quarn::tuner_sim::set_settings(s);
    mgr_ = std::make_unique<KQ730ManagerImpl>(&delegate_);
    ASSERT_EQ(mgr_->start(false), 0);
    const std::string rec = dir_ + "/titles";
    // The length is passed without the terminating zero. Titles recorded by the tests end up as
    // files in this folder.
    ASSERT_EQ(mgr_->setRecContentSavePath(rec.c_str(), rec.size()), 0);
  }
  void TearDown() override {
    // The manager goes first, so that no running tuner sees the settings change and no delegate
    // call arrives during the rest of the teardown.
    mgr_.reset();
    quarn::tuner_sim::reset();
  }

  uint32_t locked(int32_t sys) {
    // 99 is no lock state, so a call that left the value unwritten would fail the comparison in
    // the test.
    uint32_t lock = 99;
    EXPECT_EQ(mgr_->getSignalLevel(0, sys, &lock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
              0);
    return lock;
  }

  // Reads a stream until want bytes have come (fast mode delivers at once).
  // Reads until `want` bytes came; a played title's end code (-501) ends the reads early.
  std::vector<uint8_t> read_stream(int32_t (KQ730ManagerImpl::*get)(uint32_t, void*, uint64_t, uint64_t*, uint8_t),
                                   size_t want, uint64_t chunk = 100 * kTtsPacket + 17, int32_t* last = nullptr) {
    // The default chunk is 17 bytes more than 100 packets: the reader must still get whole packets
    // only, at most 19,200 bytes here. The last chunk is appended whole, so the result can be
    // longer than want.
    std::vector<uint8_t> out;
    std::vector<uint8_t> seg(kq730::kSegmentSize);
    // The bound ends the loop on a stream that delivers nothing; the caller then sees too few
    // bytes.
    for (int i = 0; out.size() < want && i < 10000; ++i) {
      uint64_t count = 0;
      const int32_t r = ((*mgr_).*get)(0, seg.data(), chunk, &count, 1);
      if (last) *last = r;
      // The read that reaches the end may still carry bytes, which are kept. A caller that passes
      // no last does not expect an end, and the code then fails the check for 0 below.
      if (r == kq730::kEndOfTitle && last) {
        out.insert(out.end(), seg.begin(), seg.begin() + long(count));
        break;
      }
      EXPECT_EQ(r, 0);
      EXPECT_EQ(count % kTtsPacket, 0u);
      EXPECT_LE(count, chunk);
      out.insert(out.end(), seg.begin(), seg.begin() + long(count));
    }
    return out;
  }

  // A fresh zeroed record (too large for the stack of every test), kept until the test ends.
  KQ730_ContentInfo_t* info() {
    // Held through pointers, so records handed out earlier stay where they are when the vector
    // grows.
    infos_.push_back(std::make_unique<KQ730_ContentInfo_t>());
    return infos_.back().get();
  }

  // Records one pass of the broadcast (fast mode) and answers the title's id.
  uint32_t record(uint32_t id, bool transcode, uint8_t flag = 0) {
    // The order matters: the channel first, then the recording's settings, then start. In fast
    // mode stopping at once still leaves one complete pass in the file. The id is returned as it
    // was given, so after record(0) the assigned id has to be looked up separately.
    EXPECT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
    EXPECT_EQ(mgr_->setRecInfo(0, kPass, id, flag, transcode, false, 4000, 4000, 3500, 3000, 0, 1280, 720), 0);
    EXPECT_EQ(mgr_->startRecord(0, kPass), 0);
    EXPECT_EQ(mgr_->stopRecord(0, kPass), 0);
    return id;
  }

  std::string dir_;
  Broadcast broadcast_;
  std::string ts_path_;
  RecordingDelegate delegate_;
  // Declared after delegate_, whose address it is given, and therefore destroyed before it.
  std::unique_ptr<KQ730ManagerImpl> mgr_;
  std::vector<std::unique_ptr<KQ730_ContentInfo_t>> infos_;
};

// Tunes a table of wave, frequency and TSID and compares the lock state. The satellite rows hit a
// carrier at 11,727.48 MHz, so 11,727 MHz is 0.48 MHz off and still locks, whereas 6 MHz beside
// the terrestrial carrier does not.
TEST_F(TunerDevice, LocksOnlyOnAMappedChannel) {
  struct Case {
    int32_t wave;
    uint64_t freq;
    uint16_t tsid;
    uint32_t lock;
  } cases[] = {
      {0, kFreq, kTsId, 1},
      {1, 11727000000ull, 0x4010, 1},  // whole MHz, within the capture range
      {1, 11727480000ull, 0x4010, 1},
      {0, kFreq + 6000000, kTsId, 0},  // the next channel: unknown frequency
      {0, 0, kTsId, 0},
      {0, kFreq, kTsId + 1, 1},      // terrestrial: the carrier alone decides
      {0, kFreq, 0, 1},              // as the tuner server tunes it, with no TSID
      {1, 11727480000ull, 0x4011, 0},  // satellite: unknown transport stream
      {1, 1049000000ull, 0x4010, 1},   // BS-1 after the 10,678 MHz converter
      {1, kFreq, kTsId, 0},          // right frequency, other wave
  };
  for (const Case& c : cases) {
    // Selecting succeeds even where nothing can be received; the missing signal shows in the level
    // alone.
    ASSERT_EQ(mgr_->selectChannel(0, kPass, c.wave, c.freq, c.tsid, kSid1), 0);
    EXPECT_EQ(locked(kPass), c.lock) << c.wave << " " << c.freq << " " << c.tsid;
  }
  // An unlocked channel never delivers data.
  ASSERT_EQ(mgr_->startSys2Recv(0, kPass), 0);
  // Starts at 1 so that the 0 below proves the call wrote it. The channel still selected is the
  // last row of the table, which does not lock.
  uint64_t count = 1;
  std::vector<uint8_t> seg(64 * kTtsPacket);
  // No signal is not an error: the read returns 0 with no bytes, so a reader can go on polling.
  EXPECT_EQ(mgr_->getSys2Stream(0, seg.data(), seg.size(), &count, 1), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(locked(kPass), 0u);
}

TEST_F(TunerDevice, LockWaitsForTheConfiguredDelayAndLevelsAreConfigurable) {
  auto s = quarn::tuner_sim::settings();
  // One hour, so the search cannot end while the test runs.
  s.lock_delay_ms = 3600 * 1000;
  s.locked_level.cn = 31;
  quarn::tuner_sim::set_settings(s);
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  EXPECT_EQ(locked(kPass), 2u) << "searching during the lock delay, not 'no signal'";
  // The running tuner picks this up without a new selectChannel. Once the loss is cleared below,
  // the same selection reads as locked.
  s.lock_delay_ms = 0;
  s.signal_lost = true;
  quarn::tuner_sim::set_settings(s);
  EXPECT_EQ(locked(kPass), 0u) << "scripted loss";
  s.signal_lost = false;
  quarn::tuner_sim::set_settings(s);
  // The same loss scripted through the flag file, as a process beside the tuner's makes it.
  const std::string flag = quarn::tuner_sim::signal_lost_flag_path();
  EXPECT_EQ(flag, dir_ + "/tuner-sim/signal-lost");
  ASSERT_TRUE(quarn::tuner_sim::set_signal_lost_flag(true));
  EXPECT_EQ(locked(kPass), 0u) << "flag file";
  ASSERT_TRUE(quarn::tuner_sim::set_signal_lost_flag(false));
  struct stat st {};
  EXPECT_NE(::stat(flag.c_str(), &st), 0);
  EXPECT_TRUE(quarn::tuner_sim::set_signal_lost_flag(false)) << "clearing twice";
  // The start values differ from the expected 1, 31 and 0.0, so each has to be written by the
  // call.
  uint32_t lock = 0, cn = 0;
  float ber = -1;
  ASSERT_EQ(mgr_->getSignalLevel(0, kPass, &lock, nullptr, nullptr, &cn, nullptr, nullptr, &ber, nullptr,
                                 nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(lock, 1u);
  EXPECT_EQ(cn, 31u);
  EXPECT_EQ(ber, 0.0f);
  // The systems are 0 and 1; index 2 is refused.
  EXPECT_EQ(mgr_->getSignalLevel(0, 2, &lock, nullptr, nullptr, &cn, nullptr, nullptr, &ber, nullptr,
                                 nullptr, nullptr, nullptr),
            kq730::kErrArgument);
}

TEST_F(TunerDevice, PassThroughStreamIsTheFilePacketForPacketAndLoops) {
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->setSys2ThroughSettings(0, kPass), 0);
  ASSERT_EQ(mgr_->startSys2Recv(0, kPass), 0);
  const size_t file = broadcast_.ts192.size();
  // The second pass begins with the marks of the wrap (ts_stream_test.cpp), then the file again.
  const std::vector<uint8_t> marked = read_stream(&KQ730ManagerImpl::getSys2Stream, file + 20 * kTtsPacket);
  const std::vector<uint8_t> got = without_wrap_marks(marked);
  // Proves that marks were there at all. They come after the first pass, which is why the next
  // comparison can use the marked bytes directly.
  ASSERT_GT(marked.size(), got.size());
  ASSERT_GE(got.size(), file + 10 * kTtsPacket);
  EXPECT_TRUE(std::equal(broadcast_.ts192.begin(), broadcast_.ts192.end(), marked.begin()));
  EXPECT_TRUE(std::equal(got.begin() + long(file), got.begin() + long(file + 10 * kTtsPacket),
                         broadcast_.ts192.begin()))
      << "the second pass starts at the file's beginning";
  TunerStatus_t st{};
  ASSERT_EQ(mgr_->getTunerStatus(0, kPass, &st), 0);
  EXPECT_TRUE(st.isPreviewing);
  EXPECT_FALSE(st.isTranscoding);
  ASSERT_EQ(mgr_->stopSys2Recv(0), 0);
  uint64_t count = 0;
  std::vector<uint8_t> seg(kTtsPacket);
  // After the stop a read is a state error, unlike the empty success that an unlocked channel
  // gives.
  EXPECT_EQ(mgr_->getSys2Stream(0, seg.data(), seg.size(), &count, 1), kq730::kErrState);
}

TEST_F(TunerDevice, A188ByteFileComesOutTimestamped) {
  // Replaces the file behind the same map entry, before the channel is selected. It holds bare
  // 188-byte packets, so the tuner has to put the 4 timestamp bytes in front itself.
  write_file(ts_path_, broadcast_.ts188);
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->startSys2Recv(0, kPass), 0);
  const std::vector<uint8_t> got = read_stream(&KQ730ManagerImpl::getSys2Stream, broadcast_.packets * kTtsPacket);
  ASSERT_GE(got.size(), broadcast_.packets * kTtsPacket);
  // Skips the timestamp and compares the packet alone; what the 4 bytes hold is not checked here.
  for (size_t i = 0; i < broadcast_.packets; ++i)
    ASSERT_EQ(0, memcmp(&got[i * kTtsPacket + 4], &broadcast_.ts188[i * kTsPacket], kTsPacket)) << i;
}

TEST_F(TunerDevice, TranscodedStreamHoldsOnlyTheServicesPids) {
  ASSERT_EQ(mgr_->selectChannel(0, kTranscode, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->setSys1TranscodeSettings(0, kTranscode, true, false, 4000, 4000, 3500, 3000, 0, 1280, 720,
                                           false, true),
            0);
  ASSERT_EQ(mgr_->startSys1Recv(0), 0);
  std::vector<uint8_t> got = read_stream(&KQ730ManagerImpl::getSys1Stream, 200 * kTtsPacket);
  std::set<uint16_t> pids;
  for (size_t pos = 0; pos < got.size(); pos += kTtsPacket) pids.insert(pid_of(&got[pos + 4]));
  // Compared as a whole set: a PID too many fails as much as a missing one. The four are the PAT
  // and the service's PMT, video and audio.
  EXPECT_EQ(pids, (std::set<uint16_t>{0, kPmt1, kVideo1, kAudio1}));
  // A new service id switches the filter to that service.
  ASSERT_EQ(mgr_->setServiceID(0, kTranscode, kSid2), 0);
  // Replaces the bytes read before, so the set below covers the time after the switch and shows
  // that no packet of the old service follows it.
  got = read_stream(&KQ730ManagerImpl::getSys1Stream, 200 * kTtsPacket);
  pids.clear();
  for (size_t pos = 0; pos < got.size(); pos += kTtsPacket) pids.insert(pid_of(&got[pos + 4]));
  EXPECT_EQ(pids, (std::set<uint16_t>{0, kPmt2, kVideo2, kAudio2}));
  TunerStatus_t st{};
  ASSERT_EQ(mgr_->getTunerStatus(0, kTranscode, &st), 0);
  EXPECT_TRUE(st.isTranscoding);
  EXPECT_EQ(mgr_->pushSys1Stream(0), 0);
}

// A live (paced) recording across the channel file's loops: its length is the stream time the
// file holds, passes added up, and its seconds are that length, not a single pass's.
TEST_F(TunerDevice, ALiveRecordingAcrossLoopsListsTheStreamTimeItsFileHolds) {
  // A channel file of 0.3 s: four rounds 0.1 s apart.
  const Broadcast shortBroadcast = make_broadcast(4);
  write_file(ts_path_, shortBroadcast.ts192);
  quarn::tuner_sim::Settings s = quarn::tuner_sim::settings();
  // Real pacing is the point here: in fast mode a recording would hold one pass and no loop.
  s.fast = false;
  quarn::tuner_sim::set_settings(s);
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->setRecInfo(0, kPass, 9, 0, false, false, 4000, 4000, 3500, 3000, 0, 1280, 720), 0);
  ASSERT_EQ(mgr_->startRecord(0, kPass), 0);
  // About three passes of 0.3 s, enough for the check below that more than two were written.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(mgr_->stopRecord(0, kPass), 0);
  KQ730_ContentInfo_t* rec = info();
  ASSERT_EQ(mgr_->getContentInfo(9, rec), 0);
  // May be a fraction, as the recording stops somewhere within a pass.
  const double passes = double(quarn::testing::read_bytes(dir_ + "/titles/9.ts").size()) /
                        double(shortBroadcast.ts192.size());
  ASSERT_GT(passes, 2.0);
  // Each loop's step back adds nothing: a little less than the passes' time, never more.
  const double pass90k = 3.0 * 9000;
  // From the first to the last PCR a pass covers 3 x 9000 = 27,000 ticks. For exactly 3 passes the
  // length may be at most 81,000 and at least 81,000 - 4 x 9000 = 45,000, which leaves one round
  // per pass and one more for the loops and the cut ends.
  EXPECT_LE(double(rec->titleLength90k), passes * pass90k);
  EXPECT_GE(double(rec->titleLength90k), passes * pass90k - (passes + 1) * 9000) << passes << " passes";
  // Adding half a second before the division rounds to the nearest second: 81,000 ticks give
  // 126,000 / 90,000 = 1, where plain division would give 0.
  EXPECT_EQ(rec->recordedSeconds, int32_t((rec->titleLength90k + 45000) / 90000));
}

TEST_F(TunerDevice, RecordingBecomesATitleWithRecordDatesAndThumbnail) {
  const uint32_t id = record(7, /*transcode=*/false, /*flag=*/0x5a);
  const std::string title_dir = dir_ + "/titles";
  EXPECT_EQ(quarn::testing::read_bytes(title_dir + "/7.ts"), broadcast_.ts192) << "one pass of the channel, unchanged";

  KQ730_ContentInfo_t* rec = info();
  ASSERT_EQ(mgr_->getContentInfo(id, rec), 0);
  EXPECT_EQ(rec->uniqueId, 7u);
  EXPECT_EQ(rec->serviceId, kSid1);
  EXPECT_EQ(rec->wave, 0);
  EXPECT_EQ(rec->recFlag, 0x5a);
  EXPECT_STREQ(rec->name, "Quarn One");
  // The length counts the characters without the terminating zero.
  EXPECT_EQ(rec->nameLength, 9u);
  // 40 rounds have 39 intervals: 351,000 ticks, or 3.9 s.
  EXPECT_EQ(rec->titleLength90k, 39u * 9000);
  // Without a record to fill, the call only answers whether the title exists.
  EXPECT_EQ(mgr_->getContentInfo(id, nullptr), 0);

  // Dates: one, the Japan date of the start time; the capacity given in count is respected.
  uint32_t n = 0;
  ASSERT_EQ(mgr_->getRecDateListCount(&n), 0);
  EXPECT_EQ(n, 1u);
  KQ730_RecDateInfo_t dates[2] = {};
  // On input n is the room in the array, on return the number of entries written.
  n = 2;
  ASSERT_EQ(mgr_->getRecDateList(dates, &n), 0);
  ASSERT_EQ(n, 1u);
  // Shifting by 9 hours and splitting with gmtime_r gives the Japan date whatever time zone the
  // machine uses.
  const time_t jst = time_t(rec->startTime) + 9 * 3600;
  tm t{};
  gmtime_r(&jst, &t);
  EXPECT_EQ(dates[0].year, uint32_t(t.tm_year + 1900));
  EXPECT_EQ(dates[0].month, uint32_t(t.tm_mon + 1));
  EXPECT_EQ(dates[0].day, uint32_t(t.tm_mday));

  // Titles of that date, of all dates, of another date.
  record(8, /*transcode=*/true);
  EXPECT_EQ(mgr_->getRecInfoCount(dates[0]), 2);
  // A date of all zeros stands for every date.
  EXPECT_EQ(mgr_->getRecInfoCount(KQ730_RecDateInfo_t{}), 2);
  EXPECT_EQ(mgr_->getRecInfoCount(KQ730_RecDateInfo_t{dates[0].year + 1, 1, 1}), 0);
  std::vector<KQ730_ContentInfo_t> list(3);
  n = 0;
  ASSERT_EQ(mgr_->getRecInfoList(list.data(), 3, &n, dates[0]), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(list[0].uniqueId, 7u);
  EXPECT_EQ(list[1].uniqueId, 8u);
  // Two titles match but there is room for one, so n reports what was written and not what exists.
  ASSERT_EQ(mgr_->getRecInfoList(list.data(), 1, &n, KQ730_RecDateInfo_t{}), 0);
  EXPECT_EQ(n, 1u);
  // Move title 8 two days back: two dates, and a list of one date writes one entry only.
  KQ730_ContentInfo_t* moved = info();
  ASSERT_EQ(mgr_->getContentInfo(8, moved), 0);
  moved->startTime -= 2 * 86400;
  ASSERT_EQ(mgr_->updateContentInfo(0, 8, *moved), 0);
  ASSERT_EQ(mgr_->getRecDateListCount(&n), 0);
  EXPECT_EQ(n, 2u);
  // Recognisable values: the first must be overwritten, the second must survive a call with room
  // for one entry.
  KQ730_RecDateInfo_t two[2] = {{1, 1, 1}, {2, 2, 2}};
  n = 1;
  ASSERT_EQ(mgr_->getRecDateList(two, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_NE(two[0].year, 1u);
  EXPECT_EQ(two[1].year, 2u) << "nothing written past the capacity";
  EXPECT_EQ(mgr_->getRecInfoCount(two[0]), 1);
  EXPECT_EQ(mgr_->getRecInfoCount(dates[0]), 1);
  // The transcoded recording holds only its service.
  const std::vector<uint8_t> partial = quarn::testing::read_bytes(title_dir + "/8.ts");
  ASSERT_FALSE(partial.empty());
  for (size_t pos = 0; pos < partial.size(); pos += kTtsPacket) {
    const uint16_t pid = pid_of(&partial[pos + 4]);
    EXPECT_TRUE(pid == 0 || pid == kPmt1 || pid == kVideo1 || pid == kAudio1) << pid;
  }

  // Thumbnail: stored, read back whole, and the buffer may be larger than the image.
  std::vector<uint8_t> thumb(600);
  // A changing pattern, so shifted or repeated bytes would show in the comparison.
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = uint8_t(i * 7);
  ASSERT_EQ(mgr_->setThumbnailData(0, id, thumb.data(), uint32_t(thumb.size())), 0);
  std::vector<uint8_t> buf(1000, 0);
  uint64_t len = 0;
  ASSERT_EQ(mgr_->getThumbnailOfRecContent(id, buf.data(), buf.size(), &len), 0);
  EXPECT_EQ(len, 600u);
  EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), buf.begin()));

  // Updating the record keeps its id; the titles survive a new manager on the same path.
  rec->value4396 = 1234;
  // The id given as argument decides; the one inside the record must not rename the title.
  rec->uniqueId = 99;
  ASSERT_EQ(mgr_->updateContentInfo(0, id, *rec), 0);
  // The old manager is destroyed before the new one opens the same folder, so what is read back
  // below comes from disk. The folder has to be set again, as it belongs to the manager.
  mgr_.reset();
  mgr_ = std::make_unique<KQ730ManagerImpl>(&delegate_);
  ASSERT_EQ(mgr_->start(false), 0);
  ASSERT_EQ(mgr_->setRecContentSavePath(title_dir.c_str(), title_dir.size()), 0);
  ASSERT_EQ(mgr_->getContentInfo(id, rec), 0);
  EXPECT_EQ(rec->value4396, 1234u);
  EXPECT_EQ(rec->uniqueId, 7u);

  // Delete removes the title and its files.
  ASSERT_EQ(mgr_->deleteContent(0, id), 0);
  // The title's stream, thumbnail and record files go together, while title 8 stays, as the count
  // of 1 below shows.
  EXPECT_EQ(mgr_->getContentInfo(id, rec), kq730::kErrNotFound);
  struct stat st {};
  EXPECT_NE(stat((title_dir + "/7.ts").c_str(), &st), 0);
  EXPECT_NE(stat((title_dir + "/7.thumb").c_str(), &st), 0);
  EXPECT_NE(stat((title_dir + "/7.rec").c_str(), &st), 0);
  EXPECT_EQ(mgr_->getRecInfoCount(KQ730_RecDateInfo_t{}), 1);
  ASSERT_EQ(mgr_->deleteAllContent(0), 0);
  EXPECT_EQ(mgr_->getRecInfoCount(KQ730_RecDateInfo_t{}), 0);
  // Starts at 5 so that an empty store has to write the 0.
  n = 5;
  ASSERT_EQ(mgr_->getRecDateListCount(&n), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(TunerDevice, UnknownIdsAndSmallBuffersAreRefused) {
  KQ730_ContentInfo_t* rec = info();
  uint64_t len = 0, adjusted = 0;
  uint8_t buf[16];
  EXPECT_EQ(mgr_->getContentInfo(42, rec), kq730::kErrNotFound);
  // The null record does not hide an unknown id: the existence check still says not found.
  EXPECT_EQ(mgr_->getContentInfo(42, nullptr), kq730::kErrNotFound);
  EXPECT_EQ(mgr_->updateContentInfo(0, 42, *rec), kq730::kErrNotFound);
  EXPECT_EQ(mgr_->deleteContent(0, 42), kq730::kErrNotFound);
  EXPECT_EQ(mgr_->setThumbnailData(0, 42, buf, sizeof buf), kq730::kErrNotFound);
  EXPECT_EQ(mgr_->getThumbnailOfRecContent(42, buf, sizeof buf, &len), kq730::kErrNotFound);
  EXPECT_EQ(mgr_->adjustPcrOffset(42, 0, &adjusted), kq730::kErrNotFound);
  EXPECT_EQ(mgr_->setPlayInfo(0, 42, false, false, 0, 0, 0, 0, 0, 0, 0), kq730::kErrNotFound);

  const uint32_t id = record(3, false);
  std::vector<uint8_t> thumb(600, 0x33);
  ASSERT_EQ(mgr_->setThumbnailData(0, id, thumb.data(), uint32_t(thumb.size())), 0);
  // One byte short. The call refuses but still reports the full size, so the caller can come back
  // with a buffer that fits.
  std::vector<uint8_t> small(599);
  EXPECT_EQ(mgr_->getThumbnailOfRecContent(id, small.data(), small.size(), &len), kq730::kErrBufferSmall);
  EXPECT_EQ(len, 600u);
  // Cleared so that the size query has to fill it again.
  len = 0;
  EXPECT_EQ(mgr_->getThumbnailOfRecContent(id, nullptr, 0, &len), kq730::kErrBufferSmall) << "size query";
  EXPECT_EQ(len, 600u);

  // A taken id is refused when it is set up, id 0 takes the next free one.
  EXPECT_EQ(mgr_->setRecInfo(0, kPass, 3, 0, false, false, 0, 0, 0, 0, 0, 0, 0), kq730::kErrInUse);
  // The refused setup left nothing to record with, and the settings of the finished recording 3
  // are used up as well.
  EXPECT_EQ(mgr_->startRecord(0, kPass), kq730::kErrState);
  EXPECT_EQ(mgr_->stopRecord(0, kPass), kq730::kErrState);
  record(0, false);
  // With title 3 on disk, id 0 became 4.
  EXPECT_EQ(mgr_->getContentInfo(4, nullptr), 0);
  // Recording needs its settings first.
  EXPECT_EQ(mgr_->startRecord(0, kPass), kq730::kErrState);
  const char rel[] = "relative/dir";
  // The save path has to be absolute.
  EXPECT_EQ(mgr_->setRecContentSavePath(rel, sizeof rel), kq730::kErrArgument);
}

// The two tuner servers set their recordings up on the two systems at the same moment: an id
// set up or recorded under on one system is refused on the other, so the second takes another
// and both record.
TEST_F(TunerDevice, AnIdSetUpOnOneSystemIsRefusedOnTheOther) {
  // Both systems are tuned before either is set up, because recordings run on them at the same
  // time below.
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->selectChannel(0, kTranscode, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->setRecInfo(0, kPass, 7, 0, false, false, 0, 0, 0, 0, 0, 0, 0), 0);
  // Its own system may set it up again.
  ASSERT_EQ(mgr_->setRecInfo(0, kPass, 7, 0, false, false, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(mgr_->setRecInfo(0, kTranscode, 7, 0, true, false, 0, 0, 0, 0, 0, 0, 0), kq730::kErrInUse);
  // After the refusal the same system can be set up at once with another id.
  ASSERT_EQ(mgr_->setRecInfo(0, kTranscode, 8, 0, true, false, 0, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(mgr_->startRecord(0, kPass), 0);
  ASSERT_EQ(mgr_->startRecord(0, kTranscode), 0);
  // While 7 records, the other system cannot set it up either.
  EXPECT_EQ(mgr_->setRecInfo(0, kTranscode, 7, 0, true, false, 0, 0, 0, 0, 0, 0, 0), kq730::kErrInUse);
  ASSERT_EQ(mgr_->stopRecord(0, kPass), 0);
  ASSERT_EQ(mgr_->stopRecord(0, kTranscode), 0);
  KQ730_ContentInfo_t* rec = info();
  ASSERT_EQ(mgr_->getContentInfo(7, rec), 0);
  // Both ids are checked in the finished titles, so neither recording ended up under the other's
  // number.
  EXPECT_EQ(rec->uniqueId, 7u);
  ASSERT_EQ(mgr_->getContentInfo(8, rec), 0);
  EXPECT_EQ(rec->uniqueId, 8u);
}

TEST_F(TunerDevice, PlaybackStartsAtTheOffset) {
  const uint32_t id = record(5, false);
  uint64_t adjusted = 0;
  // The offset moves up to the next PCR of the title. PCRs lie 9000 apart, so 9001 becomes 18000.
  ASSERT_EQ(mgr_->adjustPcrOffset(id, 9001, &adjusted), 0);
  EXPECT_EQ(adjusted, 18000u);
  EXPECT_EQ(mgr_->startPlay(0, 0), kq730::kErrState) << "no play info yet";
  ASSERT_EQ(mgr_->setPlayInfo(0, id, false, false, 0, 0, 0, 0, 0, 0, 0), 0);
  // Play info has to be set first, and the offset is the adjusted one, so playback begins exactly
  // at a PCR packet.
  ASSERT_EQ(mgr_->startPlay(0, 18000), 0);
  TunerStatus_t st{};
  ASSERT_EQ(mgr_->getTunerStatus(0, kPass, &st), 0);
  EXPECT_TRUE(st.isPlaying);
  // Round 2 (PCR 18000) starts 13 packets per round in, 5 PSI packets before its PCR.
  const size_t start = (2 * 13 + 5) * kTtsPacket;
  const size_t rest = broadcast_.ts192.size() - start;
  int32_t last = 0;
  const std::vector<uint8_t> got =
      read_stream(&KQ730ManagerImpl::getPlayStream, rest + 1, 100 * kTtsPacket + 17, &last);
  ASSERT_EQ(got.size(), rest) << "playback ends at the title's end";
  EXPECT_EQ(last, kq730::kEndOfTitle) << "the read that reached the end says so";
  EXPECT_TRUE(std::equal(got.begin(), got.end(), broadcast_.ts192.begin() + long(start)));
  std::vector<uint8_t> seg(kTtsPacket * 4);
  // Starts at 1 to show that a read after the end sets the count to 0.
  uint64_t count = 1;
  EXPECT_EQ(mgr_->getPlayStream(0, seg.data(), seg.size(), &count, 1), kq730::kEndOfTitle) << "and every read after";
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(mgr_->stopPlay(0), 0);
}

TEST_F(TunerDevice, PlugAndUnplugCallTheDelegateFromTheLibrarysThread) {
  // The first event comes from start() in SetUp and may still be on its way when the test begins.
  std::vector<Event> ev = delegate_.wait_for(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].connected);
  EXPECT_EQ(ev[0].serial, quarn::tuner_sim::settings().serial);
  EXPECT_EQ(ev[0].idx, 0u);
  EXPECT_EQ(ev[0].vid, quarn::tuner_sim::settings().vendor_id);
  EXPECT_NE(ev[0].thread, std::this_thread::get_id());
  EXPECT_EQ(mgr_->getCountOfTuner(), 1u);
  char serial[kq730::kSerialSize];
  ASSERT_EQ(mgr_->getSerialStr(0, serial), 0);
  EXPECT_EQ(std::string(serial), ev[0].serial);
  uint16_t vid = 0, pid = 0;
  ASSERT_EQ(mgr_->getVendorAndProductId(0, &vid, &pid), 0);
  EXPECT_EQ(pid, quarn::tuner_sim::settings().product_id);
  EXPECT_FALSE(quarn::tuner_sim::plug()) << "already plugged in";

  // A stream and a recording running when the tuner goes.
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->startSys2Recv(0, kPass), 0);
  std::vector<uint8_t> seg(64 * kTtsPacket);
  uint64_t count = 0;
  ASSERT_EQ(mgr_->getSys2Stream(0, seg.data(), seg.size(), &count, 1), 0);
  EXPECT_GT(count, 0u);
  // Recording and live stream share one system here, so the unplug hits both at once.
  ASSERT_EQ(mgr_->setRecInfo(0, kPass, 9, 0, false, false, 0, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(mgr_->startRecord(0, kPass), 0);

  ASSERT_TRUE(quarn::tuner_sim::unplug());
  EXPECT_EQ(mgr_->stopRecord(0, kPass), 0) << "a recording stops although its tuner went";
  // What was recorded until the unplug is kept as a title.
  EXPECT_EQ(mgr_->getContentInfo(9, nullptr), 0);
  // The manager's calls know at once that the tuner is gone. The delegate may hear of it later,
  // hence the wait for the second event below.
  EXPECT_EQ(mgr_->getCountOfTuner(), 0u);
  EXPECT_EQ(mgr_->getSerialStr(0, serial), kq730::kErrNoDevice);
  EXPECT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), kq730::kErrNoDevice);
  ev = delegate_.wait_for(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_FALSE(ev[1].connected);
  EXPECT_EQ(ev[1].serial, ev[0].serial);
  EXPECT_NE(ev[1].thread, std::this_thread::get_id());

  ASSERT_TRUE(quarn::tuner_sim::plug());
  ev = delegate_.wait_for(3);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_TRUE(ev[2].connected);
  EXPECT_EQ(mgr_->getCountOfTuner(), 1u);
  // The old stream is dead until the channel is selected again.
  ASSERT_EQ(mgr_->getSys2Stream(0, seg.data(), seg.size(), &count, 1), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(locked(kPass), 0u);
  // Selecting again is enough; the stream delivers without another startSys2Recv.
  EXPECT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  EXPECT_EQ(locked(kPass), 1u);
  ASSERT_EQ(mgr_->getSys2Stream(0, seg.data(), seg.size(), &count, 1), 0);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(0, memcmp(seg.data(), broadcast_.ts192.data(), size_t(count))) << "from the file's start";
}

TEST_F(TunerDevice, StartsUnpluggedWhenToldAndStopsQuietly) {
  // plug() reaches every running manager, and the fixture's already has its tuner, so it has to go
  // before the new one is tested.
  mgr_.reset();
  auto s = quarn::tuner_sim::settings();
  // Read when a tuner is created, so it is set before the manager below is made.
  s.plugged = false;
  quarn::tuner_sim::set_settings(s);
  RecordingDelegate d;
  auto m = std::make_unique<KQ730ManagerImpl>(&d);
  ASSERT_EQ(m->start(false), 0);
  EXPECT_EQ(m->getCountOfTuner(), 0u);
  ASSERT_TRUE(quarn::tuner_sim::plug());
  EXPECT_EQ(d.wait_for(1).size(), 1u);
  m.reset();
  // With the last manager gone there is no tuner left to pull out.
  EXPECT_FALSE(quarn::tuner_sim::unplug()) << "no simulated tuner runs any more";
}

// Runs several readers and a status poll against one manager, then proves from the packet numbers
// that the two readers of the Sys2 stream divided it without gaps or repeats.
TEST_F(TunerDevice, ConcurrentReadersGetWholeConsecutivePackets) {
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  ASSERT_EQ(mgr_->selectChannel(0, kTranscode, 0, kFreq, kTsId, kSid2), 0);
  ASSERT_EQ(mgr_->setSys1TranscodeSettings(0, kTranscode, true, false, 0, 0, 0, 0, 0, 0, 0, false, false), 0);
  ASSERT_EQ(mgr_->startSys2Recv(0, kPass), 0);
  ASSERT_EQ(mgr_->startSys1Recv(0), 0);
  // Two threads share the Sys2 stream, a third reads Sys1, a fourth polls the status.
  constexpr int kReads = 300;
  // Each reader writes its own element, and sys1_pids belongs to one thread, so neither needs a
  // lock. The shared flag bad is atomic.
  std::vector<std::vector<int64_t>> sys2_chunks[2];
  std::vector<uint16_t> sys1_pids;
  std::atomic<bool> bad{false};
  auto sys2_reader = [&](int which) {
    std::vector<uint8_t> seg(64 * kTtsPacket);
    for (int i = 0; i < kReads; ++i) {
      uint64_t count = 0;
      // 5 bytes less than 64 packets leaves room for 63 whole ones; a partial packet would show in
      // the remainder.
      if (mgr_->getSys2Stream(0, seg.data(), seg.size() - 5, &count, 1) != 0 || count % kTtsPacket) bad = true;
      std::vector<int64_t> idx;
      for (size_t p = 0; p < count; p += kTtsPacket) {
        if (seg[p + 4] != 0x47) bad = true;
        const int64_t k = packet_index(&seg[p + 4]);
        // A packet without a number gives a negative index and is left out.
        if (k >= 0) idx.push_back(k);
      }
      sys2_chunks[which].push_back(std::move(idx));
    }
  };
  std::thread a(sys2_reader, 0), b(sys2_reader, 1);
  std::thread c([&] {
    std::vector<uint8_t> seg(64 * kTtsPacket);
    for (int i = 0; i < kReads; ++i) {
      uint64_t count = 0;
      if (mgr_->getSys1Stream(0, seg.data(), seg.size(), &count, 1) != 0) bad = true;
      for (size_t p = 0; p < count; p += kTtsPacket) sys1_pids.push_back(pid_of(&seg[p + 4]));
    }
  });
  std::thread d([&] {
    for (int i = 0; i < kReads; ++i) {
      TunerStatus_t st{};
      if (mgr_->getTunerStatus(0, kPass, &st) != 0) bad = true;
      KQ730_RecDateInfo_t date{};
      mgr_->getRecInfoCount(date);
    }
  });
  // All threads must have ended before the vectors they filled are read.
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_FALSE(bad);
  // Every chunk is a run of consecutive file packets, and together the readers got each
  // packet of a pass once.
  std::map<int64_t, size_t> order;  // file index of each marked packet -> its rank
  // Numbered packets need not be neighbours in the file, so they are ranked. If the first three
  // were 5, 6 and 9, their ranks would be 0, 1 and 2, and "next" means rank + 1.
  for (size_t k = 0; k < broadcast_.packets; ++k)
    if (packet_index(&broadcast_.ts188[k * kTsPacket]) >= 0) order.emplace(int64_t(k), order.size());
  std::map<int64_t, size_t> seen;
  for (auto& chunks : sys2_chunks)
    for (auto& idx : chunks)
      for (size_t i = 0; i < idx.size(); ++i) {
        ++seen[idx[i]];
        if (i == 0) continue;
        const size_t prev = order.at(idx[i - 1]), cur = order.at(idx[i]);
        // Within one read the rank goes up by one, or falls from the last to 0 where the file
        // loops.
        EXPECT_TRUE(cur == prev + 1 || (cur == 0 && prev + 1 == order.size())) << idx[i - 1] << " " << idx[i];
      }
  ASSERT_FALSE(seen.empty());
  size_t lo = SIZE_MAX, hi = 0;
  for (const auto& [k, rank] : order) {
    // A packet that nobody got is inserted with 0 here and so pulls the minimum down.
    lo = std::min(lo, seen[k]);
    hi = std::max(hi, seen[k]);
  }
  // The reads end somewhere within a pass, so packets before that point were seen once more than
  // those after it, for example 73 times against 72. A larger gap means a loss or a repeat.
  EXPECT_LE(hi - lo, 1u) << "no packet lost or handed out twice";
  for (uint16_t pid : sys1_pids) EXPECT_TRUE(pid == 0 || pid == kPmt2 || pid == kVideo2 || pid == kAudio2) << pid;
  EXPECT_FALSE(sys1_pids.empty());
}

TEST_F(TunerDevice, DefaultBroadcastIsGeneratedOnFirstUse) {
  mgr_.reset();
  // A stand-in for tsgen that writes a map and the stream into --out.
  const std::string fake = dir_ + "/fake-tsgen";
  {
    // The inner block closes the file before it is run; a script still open for writing could not
    // be executed.
    std::ofstream sh(fake);
    sh << "#!/bin/sh\n"
          "while [ $# -gt 0 ]; do [ \"$1\" = --out ] && out=$2; shift; done\n"
          "echo \"$@\" > /dev/null\n"
          "cp '" << ts_path_ << "' \"$out/gr1.ts\"\n"
          "cp '" << dir_ << "/channels.json' \"$out/channels.json\"\n";
  }
  // The script has to be executable, as it is started as a program of its own.
  ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
  setenv("QUARN_TSGEN", fake.c_str(), 1);
  unsetenv("QUARN_TUNER_MAP");
  auto s = quarn::tuner_sim::settings();
  // An empty path and no QUARN_TUNER_MAP lead to the default broadcast.
  s.map_path.clear();
  quarn::tuner_sim::set_settings(s);
  std::string err;
  const std::string path = quarn::tuner_sim::channel_map_path(&err);
  // Cleared once the map is made, so the second lookup below cannot run the script again.
  unsetenv("QUARN_TSGEN");
  ASSERT_FALSE(path.empty()) << err;
  EXPECT_EQ(path, dir_ + "/tuner-sim/default/channels.json");
  mgr_ = std::make_unique<KQ730ManagerImpl>(&delegate_);
  ASSERT_EQ(mgr_->start(false), 0);
  // The map names its stream by a relative path, so a lock also shows that the path was resolved
  // beside the generated map.
  ASSERT_EQ(mgr_->selectChannel(0, kPass, 0, kFreq, kTsId, kSid1), 0);
  EXPECT_EQ(locked(kPass), 1u);
  // The second time the generated map is found without running anything.
  EXPECT_EQ(quarn::tuner_sim::channel_map_path(&err), path);
}

}  // namespace
