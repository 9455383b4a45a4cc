// quarn-server -p 0 on the simulated tuner with its debug console on a pseudo-terminal, seen
// from outside: the Io model's first start writes the seven preset partitions from the
// installed defaults, and its console rows answer (the LED cause the sub-microcontroller model
// set at start, the minute counters).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"

namespace {

void read_terminal(int master, std::string* out) {
    char buf[4096];
    for (struct pollfd p = {master, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        out->append(buf, size_t(n));
    }
}

TEST(IoProcess, PresetsAreWrittenAndTheConsoleRowsAnswer) {
    const std::string home = quarn::testing::home();
    ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
    setenv("QUARN_POWER_INJECT", "1", 1);
    setenv("QUARN_DEBUG_SHELL", "1", 1);
    const pid_t driver = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
    ASSERT_GT(driver, 0);
    int master = -1;
    const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
    const pid_t server = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(server, 0);
    if (server == 0) {
        execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    auto wait_text = [&](const std::string& text, size_t from) {
        return quarn::testing::wait_for([&] {
            read_terminal(master, &out);
            return out.find(text, from) != std::string::npos;
        }, 30);
    };
    const bool started = wait_text("### Pemmo start 'brisca_r' ###", 0);
    auto ask = [&](const std::string& line, const std::string& expect) {
        const size_t from = out.size();
        EXPECT_EQ(write(master, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1));
        EXPECT_TRUE(wait_text(expect, from)) << line << "\n" << out.substr(from);
    };
    if (started) {
        ask("showledcause", "power                  : 0x002");
        ask("totalTime", "on time        = 0");
        // The viewing reminders' rows: an empty list, and a span of days beyond a week refused.
        ask("vrshowinfo", "no view reservation");
        ask("vrallevents 1024 \"10:00\" 8", "0x80000001");
    }
    kill(server, SIGTERM);
    const int status = quarn::testing::wait_program(server, 30);
    read_terminal(master, &out);
    close(master);
    quarn::testing::stop_program(driver);
    unsetenv("QUARN_DEBUG_SHELL");
    ASSERT_TRUE(started) << out;
    const std::string store = quarn::paths::store_root();
    for (const char* name : {"IO_Preset", "IO_Preset_ctemp", "IO_Preset_vnlinear", "IO_Preset_anlinear",
                             "IO_Preset_vpreset", "IO_Preset_apreset", "IO_Preset_vconf"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(quarn::testing::read_bytes(store + "/setting/" + name + ".data").empty());
        EXPECT_EQ(quarn::testing::read_bytes(store + "/bin/resources/default/preset/" + name + "_default.raw").size(),
                  8192u);
    }
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}

}  // namespace
