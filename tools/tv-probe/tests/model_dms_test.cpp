// The receiver model in quarn-tv against the real programs in a private network namespace
// (the driver proxy on the simulated tuner, quarn-server "-p 0", quarn-dms "-p 2"): started
// offscreen with its setup done, quarn-tv creates its local-mode receiver model, whose receiver
// comes from ClientMainControl with the transport set as its tuner module (243, answered 0; the
// receiver's type follows the stream's format), and pairs
// with quarn-dms: the device it finds is the one whose UDN a GUPnP control point reads from
// quarn-dms. SIGTERM ends it with status 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

using quarn::testing::bin_dir;

TEST(ModelDms, QuarnTvCreatesItsReceiverAndPairsWithQuarnDms) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_MODEL_DMS_NETNS");
  LiveSet set;
  ASSERT_EQ(set.start("--seconds 4"), "");
  std::system("ip route add 224.0.0.0/4 dev lo 2>/dev/null");
  int status = 0;
  std::string udn = quarn::testing::command_output(
      "/usr/bin/python3 " + quarn::testing::source_dir() + "/tools/tv-probe/tests/gupnp_udn.py", &status);
  ASSERT_EQ(status, 0) << udn;
  while (!udn.empty() && (udn.back() == '\n' || udn.back() == '\r')) udn.pop_back();
  ASSERT_FALSE(udn.empty());

  // The setup is done: quarn-tv goes to the connection window, whose session starts the model
  // (a fresh home would wait on the setup wizard's agreement page).
  {
    quarn::UserDefaults app("tavrel.Kelvane");
    app.set("EasySettingIsDone", quarn::Value(true));
    ASSERT_TRUE(app.synchronize());
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A helper that does nothing: quarn-tv starts the launcher it finds here.
  const std::string libexec = set.home + "/libexec";
  ASSERT_EQ(std::system(("mkdir -p " + libexec + " && printf '#!/bin/sh\\nexit 0\\n' > " + libexec +
                         "/quarn-helper && chmod 700 " + libexec + "/quarn-helper").c_str()), 0);
  setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  const pid_t tv = spawn({bin_dir() + "/quarn-tv"}, set.home + "/quarn-tv.log");
  ASSERT_GT(tv, 0);
  const bool paired = quarn::testing::wait_for(
      [&] { return set.log("quarn-tv.log").find("control: tuner device found: " + udn) != std::string::npos; },
      60);
  const std::string log = set.log("quarn-tv.log");
  EXPECT_TRUE(paired) << log;
  EXPECT_NE(log.find(" created through ClientMainControl; set 243 answered 0"), std::string::npos)
      << log;
  EXPECT_NE(log.find("control: selecting the tuner device " + udn), std::string::npos) << log;
  ::kill(tv, SIGTERM);
  EXPECT_EQ(wait_exit(tv, 20), 0) << set.log("quarn-tv.log");
}

}  // namespace
