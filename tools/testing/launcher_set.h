// The fixture of process tests beside the set that the launcher's run script starts (without a
// display it starts the driver proxy, both tuner servers and quarn-dms, and scans every wave),
// brought up once for all tests of the suite inside their private network namespace, with
// multicast on the loopback and the TV application's setup marked done.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"

// The first lines of every test of the suite: libupnp's descriptor handling is not
// ThreadSanitizer-clean, so the suite skips itself there; elsewhere the test runs inside the
// suite's namespace, once the set runs.
#if defined(__SANITIZE_THREAD__)
#define QUARN_ENTER_LAUNCHER_SET() GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean"
#else
#define QUARN_ENTER_LAUNCHER_SET()                 \
  do {                                             \
    QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside); \
    ASSERT_EQ(setError(), "");                     \
  } while (0)
#endif

class BesideTheLauncherSet : public ::testing::Test {
 public:
  static constexpr const char* kInside = "QUARN_LAUNCHER_SET_NETNS";
  // Without a --time of its own, the set's broadcast holds each programme on air at its start
  // this many seconds at the least (tsgen --hold-present): its streams loop the
  // present/following they were made with, and a programme that ended while a suite ran would
  // stay on air in them, so that a direct recording of it would be refused as over.
  static constexpr int64_t kPresentHoldSeconds = 1200;

 protected:
  static void SetUpTestSuite() { startSet(4); }
  // The set on a test broadcast whose streams last broadcastSeconds (before they loop): a
  // suite that measures recordings longer than 4 s calls it from its own SetUpTestSuite. A
  // clockRate above 1 runs the set's tuner servers, and the tools the suite starts after it
  // (rec-client, the probes), on a shared test clock that many times as fast, for a suite
  // whose timer recordings (a minute at the least) need not last their length in real time.
  // tsgenOptions go to the broadcast's generator as they stand (its time, programme changes);
  // a suite that gives a --time lays its programmes out itself and gets no hold.
  static void startSet(int broadcastSeconds, int clockRate = 1, const std::string& tsgenOptions = "") {
    if (!std::getenv(kInside)) return;
    suiteHome_ = quarn::testing::home();
    if (clockRate > 1)
      setenv("QUARN_TEST_CLOCK",
             (std::to_string(static_cast<long long>(::time(nullptr))) + "," + std::to_string(clockRate)).c_str(), 1);
    error_ = start(broadcastSeconds, tsgenOptions);
  }
  // Every test of the suite works in the set's home, as quarn-tv beside it would: the setup
  // marked done there, the set's files beside the test's.
  void SetUp() override {
    if (std::getenv(kInside) && !suiteHome_.empty()) setenv("QUARN_HOME", suiteHome_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (run_ > 0) quarn::testing::stop_program(run_, 30);
    run_ = -1;
    unsetenv("QUARN_TEST_CLOCK");
  }
  // Empty once the set runs, else what failed.
  static const std::string& setError() { return error_; }
  static std::string home() { return suiteHome_.empty() ? quarn::testing::home() : suiteHome_; }
  // The TV application's launch (quarn-tv, ui-probe) beside the set finds a quarn-helper that
  // does nothing, as the set runs already; false when it cannot be written.
  static bool useIdleHelper() { return quarn::testing::use_idle_helper(home()); }

 private:
  static std::string start(int broadcastSeconds, const std::string& tsgenOptions) {
    using quarn::testing::bin_dir;
    using quarn::testing::read_text;
    if (std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
      return "no loopback with multicast";
    // The broadcast's media (what ffmpeg encodes, most of tsgen's time) are shared with the
    // other test programs of the build beside them.
    const std::string hold = tsgenOptions.find("--time") == std::string::npos
                                 ? " --hold-present " + std::to_string(kPresentHoldSeconds) + " "
                                 : " ";
    if (std::system((bin_dir() + "/tsgen --preset default --seconds " + std::to_string(broadcastSeconds) +
                     " --cache '" + bin_dir() + "/tsgen-cache'" + hold + tsgenOptions + " --out '" + home() +
                     "/broadcast' > /dev/null 2>&1").c_str()) != 0)
      return "tsgen failed";
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string out = home() + "/run.out";
    run_ = quarn::testing::spawn_program(std::string(QUARN_SOURCE_DIR) + "/scripts/run.d/main",
                                         (bin_dir() + "/..").c_str(), out);
    if (run_ <= 0) return "the run script did not start";
    if (!quarn::testing::wait_for([&] { return read_text(out).find("A live channel:") != std::string::npos; }, 120))
      return "the set did not come up:\n" + read_text(out);
    quarn::UserDefaults app("tavrel.Kelvane");
    app.set("EasySettingIsDone", quarn::Value(true));
    if (!app.synchronize()) return "the setup could not be marked done";
    return "";
  }

  static inline pid_t run_ = -1;
  static inline std::string error_;
  static inline std::string suiteHome_;
};
