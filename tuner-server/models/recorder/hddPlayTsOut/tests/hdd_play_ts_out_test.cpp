// The recorded-stream output over the simulated tuner (UsbOstraDriver in fast mode): a title
// recorded on the driver is played out into the TS output in read mode and read back.
#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/end_of_data.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/tests/recorded_title_fixture.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

using namespace recorded_title;

std::atomic<uint32_t> g_end{0};
std::atomic<int> g_ends{0};
std::atomic<int> g_status_playing{0}, g_status_stopped{0};

class HddPlayTsOut : public RecordedTitleTest {
 protected:
  void SetUp() override {
    g_end = 0;
    g_ends = 0;
    g_status_playing = 0;
    g_status_stopped = 0;
    RecordedTitleTest::SetUp();
    if (HasFatalFailure()) return;
    DRTPF_Model_HddPlayTsOut_Initialize();
  }
  void TearDown() override {
    DRTPF_Model_HddPlayTsOut_Finalize();
    RecordedTitleTest::TearDown();
  }

  // Reads what the TS output hands the reader until `bytes` came (or the end callback).
  std::vector<uint8_t> read_until(size_t bytes, int seconds = 30) {
    std::vector<uint8_t> read;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (read.size() < bytes && g_ends.load() == 0 && std::chrono::steady_clock::now() < until) {
      uint8_t* p = nullptr;
      uint64_t pos = 0;
      uint32_t len = 0;
      DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
      if (p) read.insert(read.end(), p, p + len);
      else usleep(2000);
    }
    return read;
  }

};

const hdd_play_ts_out_callbacks_t kCallbacks = {
    [](uint32_t code) {
      g_end = code;
      g_ends++;
    },
    [](const hdd_play_ts_out_status_t* s) { (s->status == 0 ? g_status_playing : g_status_stopped)++; },
    nullptr,
};

TEST_F(HddPlayTsOut, ATitlePlaysOutWholeAndStopsAndClosesInOrder) {
  // Before an open: seek and close refused or empty, play starts nothing.
  const uint32_t zero = 0;
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Seek(&zero), kPlayTsOutWrongState);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Play(&kCallbacks), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Close(), 0u);

  const uint32_t id = record_title();
  ASSERT_GT(id, 0u);
  const std::vector<uint8_t> title = quarn::testing::read_bytes(title_file_);
  ASSERT_EQ(title.size() % kTts, 0u);

  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Open(id), 0u);
  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Seek(&zero), 0u);
  DRTPF_PD_Player_EnableReadTTSData();
  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Play(&kCallbacks), 0u);
  EXPECT_EQ(g_status_playing.load(), 1);
  uint32_t uid = 0;
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_GetUniqueId(&uid), 0u);
  EXPECT_EQ(uid, id);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Open(id), kPlayTsOutWrongState) << "open while playing";
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Seek(&zero), kPlayTsOutWrongState) << "seek while playing";
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Close(), kPlayTsOutWrongState) << "close while playing";

  // The driver ends the title with its end code, which reaches the output with the last bytes:
  // the reader gets the whole title and the two DIT packets that mark the end of the data. The
  // end is told once the reader has taken every byte, and then at each later data request
  // while the output stays empty.
  const std::vector<uint8_t> read = read_until(title.size() + quarn::testing::kEndOfDataBytes + 1);
  EXPECT_TRUE(quarn::testing::played_then_end(read, title.data(), title.size()));
  ASSERT_TRUE(quarn::testing::wait_for([] { return g_ends.load() > 0; }));
  EXPECT_EQ(g_end.load(), kPlayTsOutTitleEnd);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Stop(), 0u);
  EXPECT_EQ(g_status_stopped.load(), 1);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 1);

  // Played again from past its end, the driver has no bytes left at all: the end still reaches
  // the reader, and only then is it told.
  g_ends = 0;
  const uint32_t beyond = 45000u * 3600;
  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Seek(&beyond), 0u);
  DRTPF_PD_Player_EnableReadTTSData();
  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Play(&kCallbacks), 0u);
  const std::vector<uint8_t> tail = read_until(quarn::testing::kEndOfDataBytes + 1, 10);
  EXPECT_TRUE(quarn::testing::played_then_end(tail, title.data(), 0));
  ASSERT_TRUE(quarn::testing::wait_for([] { return g_ends.load() > 0; }));
  EXPECT_EQ(g_end.load(), kPlayTsOutTitleEnd);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Stop(), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Close(), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);

  // A title the driver does not know is refused at open.
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Open(id + 1000), kPlayTsOutDriverRefused);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);
}

// A device whose playback reads end anywhere, here every 1,000 bytes (five packets and 40
// bytes of the sixth): the output still hands the player whole packets on their boundaries,
// the start of a packet cut by one read going at the head of the next buffer, so the reader
// gets the title byte for byte and every piece it reads is whole packets.
class HddPlayTsOutCutReads : public HddPlayTsOut {
 protected:
  void SetUp() override {
    setenv("QUARN_TUNER_PLAY_READ_BYTES", "1000", 1);
    HddPlayTsOut::SetUp();
  }
  void TearDown() override {
    HddPlayTsOut::TearDown();
    unsetenv("QUARN_TUNER_PLAY_READ_BYTES");
  }
};

TEST_F(HddPlayTsOutCutReads, AReadEndingInsideAPacketHandsOutOnlyWholePackets) {
  const uint32_t id = record_title();
  ASSERT_GT(id, 0u);
  const std::vector<uint8_t> title = quarn::testing::read_bytes(title_file_);
  ASSERT_GT(title.size(), 10 * kTts);
  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Open(id), 0u);
  DRTPF_PD_Player_EnableReadTTSData();
  ASSERT_EQ(DRTPF_Model_HddPlayTsOut_Play(&kCallbacks), 0u);
  std::vector<uint8_t> read;
  size_t pieces = 0, cut = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read.size() < title.size() + quarn::testing::kEndOfDataBytes && g_ends.load() == 0 &&
         std::chrono::steady_clock::now() < until) {
    uint8_t* p = nullptr;
    uint64_t pos = 0;
    uint32_t len = 0;
    DRTPF_PD_Player_ReadTTSData(&p, &pos, &len);
    if (!p) {
      usleep(2000);
      continue;
    }
    ++pieces;
    if (len % kTts != 0) ++cut;
    read.insert(read.end(), p, p + len);
  }
  EXPECT_GT(pieces, 0u);
  EXPECT_EQ(cut, 0u) << "pieces that are not whole packets";
  // A last read of exactly one packet that is a null packet (PID 0x1FFF) is taken by the TS
  // output for the end marker the output sends when the driver has nothing more, and dropped:
  // it carries nothing.
  const uint8_t* last = title.data() + title.size() - kTts + 4;
  const bool null_last = last[0] == 0x47 && (((last[1] & 0x1F) << 8) | last[2]) == 0x1FFF;
  const size_t played = null_last && read.size() + kTts == title.size() + quarn::testing::kEndOfDataBytes
                            ? title.size() - kTts
                            : title.size();
  EXPECT_TRUE(quarn::testing::played_then_end(read, title.data(), played));
  ASSERT_TRUE(quarn::testing::wait_for([] { return g_ends.load() > 0; }));
  EXPECT_EQ(g_end.load(), kPlayTsOutTitleEnd);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Stop(), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Close(), 0u);
}

}  // namespace

namespace {

std::atomic<int> g_recorder_cb{0};

// The recorder's wrapper: the delayed close on the injected clock, carried out as the recorder
// task does once the delay is over.
TEST_F(HddPlayTsOut, TheRecorderClosesFiveSecondsAfterTheRequestUnlessReopened) {
  const uint32_t id = record_title();
  ASSERT_GT(id, 0u);
  const uint32_t other = record_title();
  ASSERT_GT(other, 0u);
  ASSERT_NE(other, id);
  DRTPF_Model_HddPlayTsOut_Finalize();  // the recorder owns the output from here
  ASSERT_EQ(pmo_libinit(), 0);
  pmo_clock_inject(1797390000, 0);
  ASSERT_EQ(DRTPF_Model_Recorder_Initialize(), 0u);
  // The recorder's start selects the device's own volume: back to the one recorded on.
  const std::string rec_dir = quarn::testing::home() + "/recordings";
  ASSERT_EQ(MacPD_setRecContentSavePath(rec_dir.c_str(), static_cast<uint32_t>(rec_dir.size())), 0);
  const auto close_if_due = [] {
    RecorderModelLock l;
    recorder_playout_close_if_due();
  };
  rec_play_ts_out_cb_t cb = [] { g_recorder_cb++; };

  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0x80000002u) << "nothing open";
  EXPECT_EQ(DRTPF_Model_Recorder_IsPlayingTsOut(), 0u);
  ASSERT_EQ(DRTPF_Model_Recorder_OpenPlayTsOut(id, 1, cb), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_IsPlayingTsOut(), 1u);
  uint32_t status = 99;
  EXPECT_EQ(DRTPF_Model_Recorder_GetStatusPlayTsOut(&status), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(DRTPF_Model_Recorder_IsMovingPlayTsOut(), 0u) << "open, not moving yet";
  EXPECT_EQ(DRTPF_Model_Recorder_StartPlayTsOut(), 0x80000002u) << "the volume is not mounted";

  // A reopen of the same title within the delay keeps the output.
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_IsPlayingTsOut(), 0u) << "a close is pending";
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0x80000002u) << "a second close";
  pmo_clock_advance_ms(4999);
  close_if_due();
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 1);
  ASSERT_EQ(DRTPF_Model_Recorder_OpenPlayTsOut(id, 0, cb), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_IsPlayingTsOut(), 1u) << "reopened";
  pmo_clock_advance_ms(10000);
  close_if_due();
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 1) << "the reopen cancelled the close";

  // Closed 5,000 ms after the request.
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0u);
  pmo_clock_advance_ms(5000);
  close_if_due();
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);
  EXPECT_EQ(DRTPF_Model_Recorder_IsPlayingTsOut(), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0x80000002u);

  // Another title while a close is pending closes the first at once and opens the second.
  ASSERT_EQ(DRTPF_Model_Recorder_OpenPlayTsOut(id, 0, cb), 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0u);
  ASSERT_EQ(DRTPF_Model_Recorder_OpenPlayTsOut(other, 0, cb), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 1);
  pmo_clock_advance_ms(6000);
  close_if_due();
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 1) << "the second title has no close pending";

  // Deleting the title the output holds closes the output first.
  DRTPF_Model_Recorder_DeleteTitleByUid(other);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);
  EXPECT_EQ(DRTPF_Model_Recorder_ClosePlayTsOut(), 0x80000002u) << "no title open any more";
  EXPECT_EQ(DRTPF_Model_Recorder_IsPlayingTsOut(), 0u);

  DRTPF_Model_Recorder_Finalize();
  pmo_clock_release();
  pmo_runtime_reset();
  DRTPF_Model_HddPlayTsOut_Initialize();  // for the fixture's tear-down
}

}  // namespace
