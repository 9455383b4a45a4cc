// Test fixture for suites that run on the live path (see driver_fixture.h).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tuner-server/device/live/tests/driver_fixture.h"

namespace live_test {

// A suite on the live path: the driver proxy and its link start once for the whole suite
// (with the console's trace lines off), and every test starts from a reset platform tuner
// (5 ms lock polls), streaming device and partializer through reset_live_path().
class LivePathTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Fails the test unless the suite's driver is up and the tuner is selected, then resets.
    static void reset_live_path();
    static inline bool ok_ = false;
    static inline std::string error_;
    static inline MapChannel channel_;
};

}  // namespace live_test
