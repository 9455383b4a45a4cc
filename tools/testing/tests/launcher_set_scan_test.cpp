// The launcher's set started once on a blank home: its first start scans every wave and the
// scanned home is kept for the build's later suites (tools/testing/launcher_set.h). A test
// program that is timed on its own, such as one that plays for a minute under load, requires
// this one first, so that the scan's time is not its own.
#include <gtest/gtest.h>

#include "tools/testing/launcher_set.h"

namespace {

TEST_F(BesideTheLauncherSet, TheFirstStartScansAndItsHomeIsKept) {
  QUARN_ENTER_LAUNCHER_SET();
  ASSERT_EQ(setError(), "");
}

}  // namespace
