// Fixture of the tests that play a recorded title back: the default broadcast made by tsgen,
// UsbOstraDriver in fast mode as a child process, the platform layer's tuner link and the TS
// output; record_title() records the first terrestrial stream's first service on the driver
// for one whole loop of its file and answers the title's id (title_file_ is its stream file).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

namespace recorded_title {

inline constexpr uint64_t kFrequency = 557142857;  // ch27 with the 1/7 MHz offset
inline constexpr uint32_t kTsId = 32737;
inline constexpr uint32_t kServiceId = 1024;
inline constexpr size_t kTts = 192, kTs = 188;

class RecordedTitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  }
  void TearDown() override {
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

  pid_t pid_ = -1;
  std::vector<uint8_t> file_;
  std::string title_file_;
};

}  // namespace recorded_title
