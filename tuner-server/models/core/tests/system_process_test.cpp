// quarn-server -p 0 on the simulated tuner: the system model's plain start (cause 256 from
// the sub-microcontroller stand-in) adjusts and sets the clock before the start-up releases
// the held tasks, and SIGTERM ends the process cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

// Starts a program of the build with its output in `out` (or thrown away); the child's pid.
pid_t spawn(const std::string& exe, const char* arg, const std::string& out) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
    _exit(127);
}

// Sends SIGTERM and waits for the end (SIGKILL after 20 s); the wait status.
int stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    if (!quarn::testing::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

TEST(SystemProcess, PlainStartSetsTheClockBeforeTheReleaseAndEndsOnSigterm) {
    // The simulated tuner plays the default test broadcast in fast mode.
    const std::string home = quarn::testing::home();
    const std::string broadcast = home + "/broadcast";
    const std::string gen = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                            broadcast + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const pid_t driver = spawn(quarn::testing::bin_dir() + "/UsbOstraDriver", nullptr, "");
    ASSERT_GT(driver, 0);

    const std::string out_path = home + "/server.out";
    const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
    const pid_t pid = spawn(exe, "-p 0", out_path);
    ASSERT_GT(pid, 0);
    const char* const kStarted = "### Pemmo start 'brisca_r' ###";
    const bool started = quarn::testing::wait_for([&] {
        return quarn::testing::read_text(out_path).find(kStarted) != std::string::npos;
    });
    const int status = stop(pid);
    stop(driver);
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
