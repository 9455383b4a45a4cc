// A clean platform layer (bundle with its resources, fresh defaults) and a clean runtime and
// device-layer state for each test of the device services.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/device/services/pd_neighbours.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/tests/macpd_test_support.h"
#include "tuner-server/proxy/proxy_options.h"

// Resets the device modules before and after each test, so that settings made by one test do not
// reach the next. Setup goes from the platform base through the runtime to the device modules, and
// teardown takes the opposite order. Derived fixtures call this setup first and add their own
// state on top.
class ServicesTest : public MacPDTest {
 protected:
  void SetUp() override {
    MacPDTest::SetUp();
    ASSERT_EQ(pmo_libinit(), 0);
    reset_device();
  }
  void TearDown() override {
    reset_device();
    pmo_runtime_reset();
    MacPDTest::TearDown();
  }
  static void reset_device() {
    DRTPF_PD_SetPrefAccess(nullptr);
    DRTPF_PD_ResetCommonForTests();
    DRTPF_PD_IO_ResetForTests();
    DRTPF_PD_Communication_ResetForTests();
    uint8_t zero[PD_INITSET_SIZE] = {};
    DRTPF_PD_InitSet_SetInitialSetting(zero);
    TunerIFProxy_SetStartOptions(0, 1);
  }
  // Writes bytes into the initial-setting block.
  static void initset(uint32_t offset, const void* bytes, size_t n) {
    uint8_t block[PD_INITSET_SIZE];
    DRTPF_PD_InitSet_GetInitialSetting(block);
    // The block is read, patched and written back whole, so bytes outside the range keep their
    // values; offset + n must stay within PD_INITSET_SIZE.
    std::memcpy(block + offset, bytes, n);
    DRTPF_PD_InitSet_SetInitialSetting(block);
  }
  // gtest holds one stdout capture at a time, so f must not call captured() itself.
  static std::string captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
};
