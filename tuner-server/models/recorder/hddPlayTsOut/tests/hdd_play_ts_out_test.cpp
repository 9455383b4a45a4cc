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

#include "tools/testing/testing.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace {

constexpr uint64_t kFrequency = 557142857;  // ch27 with the 1/7 MHz offset
constexpr uint32_t kTsId = 32737;
constexpr uint32_t kServiceId = 1024;
constexpr size_t kTts = 192, kTs = 188;

std::atomic<uint32_t> g_end{0};
std::atomic<int> g_ends{0};
std::atomic<int> g_status_playing{0}, g_status_stopped{0};

class HddPlayTsOut : public ::testing::Test {
 protected:
  void SetUp() override {
    g_end = 0;
    g_ends = 0;
    g_status_playing = 0;
    g_status_stopped = 0;
    const std::string dir = quarn::testing::home() + "/broadcast";
    const std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                            dir + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    file_ = quarn::testing::read_bytes(dir + "/terrestrial-ch27.ts");
    ASSERT_GE(file_.size(), kTs * 100);
    setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    const std::string exe = quarn::testing::bin_dir() + "/UsbOstraDriver";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    MacPD_InitTuner(true);
    ASSERT_TRUE(quarn::testing::wait_for([] {
      return MacPD_getTunerConnectionState() == 0 && UsbOstraDriverInterProcComm::isSocketLinkOpen();
    }));
    ASSERT_EQ(PD_TsOut_Initialize(), 0);
    DRTPF_Model_HddPlayTsOut_Initialize();
  }
  void TearDown() override {
    DRTPF_Model_HddPlayTsOut_Finalize();
    PD_TsOut_Finalize();
    MacPD_shutdownTuner();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  uint32_t record_title() {
    const std::string rec_dir = quarn::testing::home() + "/recordings";
    EXPECT_EQ(MacPD_setRecContentSavePath(rec_dir.c_str(), static_cast<uint32_t>(rec_dir.size())), 0);
    EXPECT_EQ(MacPD_selectChannel(0, kFrequency, kTsId, kServiceId), 0);
    uint32_t locked = 0;
    EXPECT_TRUE(quarn::testing::wait_for([&] {
      return MacPD_getSignalLevel(&locked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
             locked == 1;
    }));
    uint32_t id = 0;
    bool flag = true;
    EXPECT_EQ(MacPD_setRecInfo(&id, 0, 0, 0, 0, 0, 0, 0, 1920, 1080, &flag, 1), 0);
    EXPECT_EQ(MacPD_startRecord(), 0);
    title_file_ = rec_dir + "/" + std::to_string(id) + ".ts";
    const size_t whole = file_.size() / kTs * kTts;
    EXPECT_TRUE(quarn::testing::wait_for([&] { return quarn::testing::read_bytes(title_file_).size() >= whole; }));
    EXPECT_EQ(MacPD_stopRecord(), 0);
    return id;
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

  pid_t pid_ = -1;
  std::vector<uint8_t> file_;
  std::string title_file_;
};

const hdd_play_ts_out_callbacks_t kCallbacks = {
    [](uint32_t code) {
      g_end = code;
      g_ends++;
    },
    [](const hdd_play_ts_out_status_t* s) { (s->status == 0 ? g_status_playing : g_status_stopped)++; },
    nullptr,
};

// The simulated driver answers a played title's end with empty reads, never with its end
// code, so the end callback is not reached here.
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

  const std::vector<uint8_t> read = read_until(title.size());
  ASSERT_GE(read.size(), title.size());
  EXPECT_EQ(0, std::memcmp(read.data(), title.data(), title.size())) << "the title byte for byte";

  EXPECT_EQ(g_ends.load(), 0) << "no read failure";
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Stop(), 0u);
  EXPECT_EQ(g_status_stopped.load(), 1);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 1);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Close(), 0u);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);

  // A title the driver does not know is refused at open.
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_Open(id + 1000), kPlayTsOutDriverRefused);
  EXPECT_EQ(DRTPF_Model_HddPlayTsOut_State(), 0);
}

}  // namespace
