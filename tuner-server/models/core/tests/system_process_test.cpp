// quarn-server -p 0 on the simulated tuner: the system model's plain start (cause 256 from
// the sub-microcontroller stand-in) adjusts and sets the clock before the start-up releases
// the held tasks, and SIGTERM ends the process cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

TEST(SystemProcess, PlainStartSetsTheClockBeforeTheReleaseAndEndsOnSigterm) {
    const std::string out_path = quarn::testing::home() + "/server.out";
    const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
        _exit(127);
    }
    const char* const kStarted = "### Pemmo start 'brisca_r' ###";
    const bool started = quarn::testing::wait_for([&] {
        return quarn::testing::read_text(out_path).find(kStarted) != std::string::npos;
    });
    kill(pid, SIGTERM);
    int status = 0;
    if (!quarn::testing::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string out = quarn::testing::read_text(out_path);
    ASSERT_TRUE(started) << out;
    const size_t adjust = out.find("start adjust clock");
    const size_t clock = out.find("set system clock");
    const size_t release = out.find(kStarted);
    ASSERT_NE(adjust, std::string::npos) << out;
    ASSERT_NE(clock, std::string::npos) << out;
    EXPECT_LT(adjust, release);
    EXPECT_LT(clock, release);
    EXPECT_NE(out.find("cause = DRTPF_SM_CAUSE_INIT_TIMER"), std::string::npos) << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
