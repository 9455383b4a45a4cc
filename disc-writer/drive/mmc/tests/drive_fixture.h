// The drive module over two simulated drives (0: a blank DVD-R, 1: a blank BD-RE), the way the
// disc writer starts it; each test gets fresh images in its own home.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/drive/mmc/dev_ctrl.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/scsi/sim_drive.h"
#include "tools/testing/testing.h"

namespace drive_test {

using quarn::scsi::SimDrive;

class DriveModule : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    const std::string declared = declare();
    setenv("QUARN_SIM_DRIVES", declared.c_str(), 1);
    setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
    ASSERT_TRUE(DevCtrl::InitializeDriveModule());
    sims_ = DevCtrl::getDeviceData()->catalog().sim_drives();
    ASSERT_EQ(sims_.size(), static_cast<size_t>(std::count(declared.begin(), declared.end(), ',') + 1));
    for (auto& s : sims_) s->take_received();
  }
  // The drives of QUARN_SIM_DRIVES, in the home (a fixture of more drives gives its own list).
  virtual std::string declare() { return "dvd-r:" + home_ + "/A,bd-re:" + home_ + "/B"; }
  void TearDown() override {
    DevCtrl::TerminateDriveModule();
    sims_.clear();
    unsetenv("QUARN_SIM_DRIVES");
    unsetenv("QUARN_SIM_DRIVES_ONLY");
    quarn::RunLoop::reset_main();
    quarn::NotificationCenter::reset_default();
  }
  SimDrive& dvd() { return *sims_[0]; }
  SimDrive& bd() { return *sims_[1]; }
  static constexpr int kDvd = 0, kBd = 1;
  // The CDB of the one command the drive received since the last call (all of them checked).
  std::vector<uint8_t> only_cdb(SimDrive& d) {
    const auto got = d.take_received();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? std::vector<uint8_t>{} : got.back().cdb;
  }
  SLastErrorInfo last_error() {
    SLastErrorInfo info{};
    DevCtrl::getLastErrorInfo(&info);
    return info;
  }
  // Polls the drive until it is ready again.
  void settle(int index) {
    for (int i = 0; i < 20 && DevCtrl::TestUnitReady(index) != DevCtrl::kReady; ++i) {
    }
    ASSERT_EQ(DevCtrl::TestUnitReady(index), DevCtrl::kReady);
  }

  std::string home_;
  std::vector<std::shared_ptr<SimDrive>> sims_;
};

}  // namespace drive_test
