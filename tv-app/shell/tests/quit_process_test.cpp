// quarn-tv on a blank home with no tuner server, on an X server of the test's own: its launch
// retries the link to the server for a minute on the main thread; SIGTERM then, the loss of its
// display then, or both at once, end it through its quit sequence with status 0 within 3 s.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/http_server.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

struct Ending {
  bool ended = false;
  int status = -1;
  double seconds = 0;
};

class BlankHomeQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    // A helper that does nothing: no server comes.
    const std::string libexec = home_ + "/libexec";
    mkdir(libexec.c_str(), 0700);
    std::ofstream(libexec + "/quarn-helper") << "#!/bin/sh\nexit 0\n";
    chmod((libexec + "/quarn-helper").c_str(), 0700);
    setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The bridge on a port of its own: quarn-tv's default one may be another test's.
    setenv("QUARN_BRIDGE_PORT", std::to_string(quarn::testing::free_loopback_port()).c_str(), 1);
  }
  void TearDown() override {
    if (tv_ > 0) quarn::testing::stop_program(tv_, 10);
    unsetenv("QUARN_LIBEXEC_DIR");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("QUARN_BRIDGE_PORT");
  }

  std::string log() const { return quarn::testing::read_text(home_ + "/quarn-tv.log"); }

  // quarn-tv on the display until its launch is in the link's retries (its bridge is up, and a
  // second on it has not shown the setup wizard); then `end` and the time until it exits.
  Ending endDuringTheRetries(const std::function<void()>& end) {
    Ending out;
    tv_ = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-tv", nullptr, home_ + "/quarn-tv.log");
    EXPECT_GT(tv_, 0);
    if (tv_ <= 0) return out;
    EXPECT_TRUE(quarn::testing::wait_for([&] { return log().find("bridge: listening") != std::string::npos; }, 30))
        << log();
    ::sleep(1);
    EXPECT_EQ(log().find("setup wizard: shown"), std::string::npos) << "the launch did not wait for the server";
    end();
    const auto from = std::chrono::steady_clock::now();
    out.ended = quarn::testing::wait_for([&] { return waitpid(tv_, &out.status, WNOHANG) == tv_; }, 10);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    if (out.ended) tv_ = -1;
    return out;
  }

  std::string home_;
  pid_t tv_ = -1;
};

TEST_F(BlankHomeQuit, SigtermAndTheDisplaysLossEndTheLinkRetriesAndQuit) {
  struct Case {
    const char* name;
    bool sigterm, display;
  } cases[] = {{"SIGTERM", true, false}, {"the display's loss", false, true}, {"both at once", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    std::remove((home_ + "/quarn-tv.log").c_str());
    std::remove((home_ + "/defaults/tavrel.Kelvane.json").c_str());
    const Ending e = endDuringTheRetries([&] {
      if (c.display) x.kill();
      if (c.sigterm) ::kill(tv_, SIGTERM);
    });
    ASSERT_TRUE(e.ended) << log();
    EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status << "\n" << log();
    EXPECT_LT(e.seconds, 3.0) << log();
    // The quit sequence ran: the defaults of the launch are on disc.
    EXPECT_EQ(access((home_ + "/defaults/tavrel.Kelvane.json").c_str(), F_OK), 0);
  }
}

}  // namespace
