// The disc writer's idle inhibitor: without a system bus to ask, none is held and nothing
// waits.
#include "platform/power/idle_inhibitor.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DiscWriterIdleInhibitor, NoneWithoutASystemBus) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quarn-no-bus", 1);
  const quarn::power::IdleInhibitor awake("Quarn Disk Writer", "test");
  EXPECT_FALSE(awake.held());
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
