// A title recorded through the recorder's reservation path, played out through the recorder's
// stream-output wrapper into the TS output in read mode: what the reader gets is the title file,
// ffprobe reads it as the service, the title's end and a driver error reach the opener as the
// output's status, and a seek starts the driver where it should.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/end_of_data.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/models/recorder/tests/recording_fixture.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace rec_test {
namespace {

constexpr size_t kTts = 192;
std::atomic<int> g_calls{0};

uint32_t play_status() {
  uint32_t s = 0;
  DRTPF_Model_Recorder_GetStatusPlayTsOut(&s);
  return s;
}

class RecorderPlayback : public RecorderRecording {
 protected:
  void SetUp() override {
    g_calls = 0;
    RecorderRecording::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PD_TsOut_Initialize(), 0);
    // Long enough for a seek 2 s in to leave some of it.
    uid_ = record_reserved(3);
    ASSERT_NE(uid_, 0u);
    file_ = title_file(uid_);
    ASSERT_FALSE(file_.empty());
    title_ = quarn::testing::read_bytes(file_);
    ASSERT_GT(title_.size(), 100 * kTts);
    ASSERT_EQ(title_.size() % kTts, 0u);
    DRTPF_PD_Player_EnableReadTTSData();  // as the media-server back end reads the output
    // Played back as fast as the reader takes it.
    auto settings = quarn::tuner_sim::settings();
    settings.fast = true;
    quarn::tuner_sim::set_settings(settings);
  }
  void TearDown() override {
    harness_.stop();
    PD_TsOut_Finalize();
    RecorderRecording::TearDown();
  }

  // Opens the title, seeks to `position` (45 kHz) and starts the output.
  void start(uint32_t position) {
    ASSERT_EQ(DRTPF_Model_Recorder_OpenPlayTsOut(uid_, 0, [] { g_calls++; }), 0u);
    ASSERT_EQ(DRTPF_Model_Recorder_SeekPlayTsOut(&position), 0u);
    ASSERT_EQ(DRTPF_Model_Recorder_StartPlayTsOut(), 0u);
  }
  // What the TS output hands the reader until the output's status is `until` (or `bytes` came).
  std::vector<uint8_t> read(uint32_t until, size_t bytes = SIZE_MAX, int seconds = 60) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
      uint8_t* p = nullptr;
      uint64_t pos = 0;
      uint32_t len = 0;
      DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
      if (p) {
        got.insert(got.end(), p, p + len);
        continue;
      }
      if (play_status() == until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  // Offset in the title of its first PCR packet 2 s (180,000 ticks of 90 kHz) or more after the
  // first PCR: where playback from that offset begins.
  size_t two_seconds_in() const {
    size_t found = title_.size();
    int64_t origin = -1;
    for_each_pcr(title_.data(), title_.size(), [&](size_t at, int64_t pcr) {
      if (origin < 0) origin = pcr;
      if ((pcr - origin) / 300 < 180000) return true;
      found = at;
      return false;
    });
    return found;
  }

  uint32_t uid_ = 0;
  std::string file_;
  std::vector<uint8_t> title_;
};

TEST_F(RecorderPlayback, ATitlePlaysOutWholeAndItsEndReachesTheOpener) {
  start(0);
  EXPECT_EQ(play_status(), 0u) << "playing";
  const std::vector<uint8_t> got = read(kRecPlayStatusEnd);
  EXPECT_TRUE(quarn::testing::played_then_end(got, title_.data(), title_.size()));
  ASSERT_TRUE(quarn::testing::wait_for([] { return play_status() == kRecPlayStatusEnd; }));
  EXPECT_GE(g_calls.load(), 2) << "told of the start and of the end";

  // ffprobe reads what was played as the service, with video and audio.
  const std::string out = quarn::testing::home() + "/played.m2ts";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(got.data()), std::streamsize(got.size()));
  const std::string programs = quarn::testing::command_output(
      "ffprobe -v error -show_entries program=program_id:stream=codec_type -of compact '" + out + "' 2>/dev/null");
  EXPECT_NE(programs.find("program_id=" + std::to_string(channel_.service_id)), std::string::npos) << programs;
  EXPECT_NE(programs.find("codec_type=video"), std::string::npos) << programs;
  EXPECT_NE(programs.find("codec_type=audio"), std::string::npos) << programs;

  EXPECT_EQ(DRTPF_Model_Recorder_StopPlayTsOut(), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0u);
}

// The volume given up while a title plays: the call does not wait for the playback (both take
// the model's lock), answers not supported and marks the volume absent; the title already open
// plays on to its end (only a volume that is gone stops it) and the output closes cleanly.
TEST_F(RecorderPlayback, InvalidHddWhileATitlePlaysMarksTheVolumeAbsentAndThePlaybackEnds) {
  start(0);
  // The output goes as fast as it is read: with no reader it waits, still playing.
  std::vector<uint8_t> got = read(kRecPlayStatusEnd, 10 * kTts);
  ASSERT_FALSE(got.empty());
  auto invalid = std::async(std::launch::async, [] { return DRTPF_Model_Recorder_InvalidHdd(); });
  ASSERT_EQ(invalid.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "InvalidHdd waits";
  EXPECT_EQ(invalid.get(), 0x8000003Fu);
  uint32_t state = 99;
  EXPECT_EQ(DRTPF_Model_Recorder_Hdd_StateInfo(&state), 0u);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(play_status(), 0u) << "still playing";
  const std::vector<uint8_t> rest = read(kRecPlayStatusEnd);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_TRUE(quarn::testing::played_then_end(got, title_.data(), title_.size()));
  ASSERT_TRUE(quarn::testing::wait_for([] { return play_status() == kRecPlayStatusEnd; }));
  EXPECT_EQ(DRTPF_Model_Recorder_StopPlayTsOut(), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0u);
}

TEST_F(RecorderPlayback, ASeekOfTwoSecondsStartsTheDriverThere) {
  const size_t from = two_seconds_in();
  ASSERT_LT(from, title_.size());
  start(90000);  // 45 kHz: the driver is started at 180,000 ticks of 90 kHz
  const std::vector<uint8_t> got = read(kRecPlayStatusEnd);
  EXPECT_TRUE(quarn::testing::played_then_end(got, title_.data() + from, title_.size() - from));
}

TEST_F(RecorderPlayback, ADriverErrorReachesTheOpenerAsFailed) {
  // Paced, so that the title is still being played when the driver fails.
  auto settings = quarn::tuner_sim::settings();
  settings.fast = false;
  settings.play_paced = true;
  quarn::tuner_sim::set_settings(settings);
  start(0);
  ASSERT_FALSE(read(kRecPlayStatusEnd, 10 * kTts).empty());
  // The driver's playback stops behind the output's back: its next reads fail.
  ASSERT_EQ(UsbOstraDriverInterProcComm::stopPlay(uint32_t(MacPDWrapper::getInstance().tunerIndex())), 0);
  read(kRecPlayStatusError);
  ASSERT_TRUE(quarn::testing::wait_for([] { return play_status() == kRecPlayStatusError; }));
  EXPECT_EQ(DRTPF_Model_Recorder_StopPlayTsOut(), 0u);
}

}  // namespace
}  // namespace rec_test
