// quarn-server -p 0 with QUARN_DEBUG_SHELL=1: on a pseudo-terminal the debug console answers
// and quit ends the process with exit 0; a scan made there gives a blank home's recorder its
// reservation lists; without a terminal no console starts. quarn-server and rec-client run on a
// test clock five times as fast as the host's (QUARN_TEST_CLOCK), so that the server's start-up
// timers and the scan's waits on empty channels pass in a fifth of their time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

class ShellProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string home = quarn::testing::home();
        const std::string broadcast = home + "/broadcast";
        ASSERT_TRUE(quarn::testing::use_test_broadcast(broadcast));
        setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
        setenv("QUARN_POWER_INJECT", "1", 1);
        setenv("QUARN_DEBUG_SHELL", "1", 1);
        setenv("QUARN_TEST_CLOCK", (std::to_string(static_cast<long long>(::time(nullptr))) + ",5").c_str(), 1);
        driver_ = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
        ASSERT_GT(driver_, 0);
    }
    void TearDown() override {
        if (driver_ > 0) {
            kill(driver_, SIGTERM);
            quarn::testing::wait_program(driver_, 20);
        }
        unsetenv("QUARN_DEBUG_SHELL");
        unsetenv("QUARN_TEST_CLOCK");
    }
    pid_t driver_ = -1;
};

// Reads what the terminal has for us into out (non-blocking).
void drain(int master, std::string* out) {
    char buf[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        out->append(buf, size_t(n));
    }
}

// The shell's prompt at the start of a line (other lines may hold "->" inside).
size_t find_prompt(const std::string& s, size_t from) {
    for (size_t at = s.find("->", from); at != std::string::npos; at = s.find("->", at + 2))
        if (at == 0 || s[at - 1] == '\n' || s[at - 1] == '\r') return at;
    return std::string::npos;
}

bool wait_text(int master, std::string* out, const std::string& text, size_t from = 0) {
    return quarn::testing::wait_for([&] {
        drain(master, out);
        return out->find(text, from) != std::string::npos;
    }, 30);
}

TEST_F(ShellProcess, AnswersOnATerminalAndQuitEndsTheProcess) {
    int master = -1;
    const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    const bool started = wait_text(master, &out, "### Pemmo start 'brisca_r' ###");
    const bool prompt = started && quarn::testing::wait_for([&] {
        drain(master, &out);
        return find_prompt(out, out.find("### Pemmo start")) != std::string::npos;
    }, 30);
    if (!prompt) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(master);
        FAIL() << out;
    }
    auto ask = [&](const std::string& line, const std::string& expect) {
        const size_t from = out.size();
        EXPECT_EQ(write(master, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1));
        EXPECT_TRUE(wait_text(master, &out, expect, from)) << line << "\n" << out.substr(from);
    };
    ask("ver", " | Rev.unknown\r\n");
    ask("state", "SystemManager      : 0x");
    ask("lkup \"sho\"", ":   showpref\r\n");
    // Rows the recorder's title store and the media server add at start-up.
    ask("lkup \"title\"", ":   titleinfo\r\n");
    ask("lkup \"startd\"", ":   startdms\r\n");
    // The tuner model's rows: thresholds kept as levels, the viewing unit, LNA, attenuator.
    ask("setcnD 10", "->");
    ask("getthr", "DTV   CN (Level): 10 ( 20) ");
    ask("setcnS 8", "->");
    ask("getthr", "BS/CS CN (Level):  8 ( 40) ");
    ask("setberD 777", "->");
    ask("getthr", "DTV   BER       :   777 ");
    ask("get_wru", "視聴系統による視聴中。unit_no = 0");
    ask("getlna", " LNA = F");
    ask("getatt", "Current ATT setting: OFF ");
    ask("getatt_conf", "   gpio_port_num:     0 ");
    ask("setisic 1 3", "Set_ISIC() complete! ");
    ask("getisic", "isic.forcethrough \t= 0 ");
    // The live player's: nothing is watched on a fresh home.
    ask("service", "0000\r\n");
    ask("remocon", "\r\n");
    ask("ml 1 3", "->");  // the record prints at the live player's level 3
    ask("eventinfo", "service_id 0x0000 network 0x0000 ts 0x0000");
    ask("setrc", "->");
    ask("injectdtvemerg 1", "this function is disabled");
    ask("getemerg", "enabled=>");
    ask("emergdebug 1", "->");
    ask("totignore 1", "->");
    ask("lkup \"settim\"", ":   settime\r\n");
    ask("lkup \"mailch\"", ":   mailchlistupdate\r\n");
    ask("lkup \"printl\"", ":   printlogo\r\n");
    // The recorder's: nothing reserved or recording on a fresh home.
    ask("rsstate", "recScheduler state=RecSchedState_IDLE\r\n");
    ask("rsotrinfo", "failed, probably no OTR\r\n");
    ask("getotrtimer", "failed, probably no OTR\r\n");
    ask("lkup \"otri\"", ":   otrinf\r\n");
    // The media server's error states (nothing has occurred on a fresh home) and the title
    // store's volume row.
    ask("errstate", "ERR_ARIB_E200" + std::string(32 - 13, ' ') + " is RECOVERED\r\n");
    ask("addHdd", "not supported\r\n");
    // No channel list on a fresh home.
    ask("ch2 1", "num of services 0\r\n");
    ask("frobnicate", "\"frobnicate\" is not entry");
    EXPECT_EQ(write(master, "quit\n", 5), 5);
    const int status = quarn::testing::wait_program(pid, 30);
    drain(master, &out);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}

// A blank home has no channel lists, so no TOT gives the recorder a date at start and its
// reservation lists wait: the reservation list is refused. A scan on the console gives the
// lists; from then on the list answers and a reservation is taken, without a restart.
TEST_F(ShellProcess, ReservationsAnswerOnceAScanGaveABlankHomeItsChannelLists) {
    int master = -1;
    const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    const bool prompt = wait_text(master, &out, "### Pemmo start 'brisca_r' ###") && quarn::testing::wait_for([&] {
        drain(master, &out);
        return find_prompt(out, out.find("### Pemmo start")) != std::string::npos;
    }, 30);
    if (!prompt) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(master);
        FAIL() << out;
    }
    const std::string client = quarn::testing::bin_dir() + "/rec-client ";
    auto list = [&] { return quarn::testing::command_output(client + "list 2>&1"); };
    EXPECT_NE(list().find("\"result\":1,"), std::string::npos) << "refused before a scan";
    const size_t from = out.size();
    EXPECT_EQ(write(master, "scana\n", 6), 6);
    EXPECT_TRUE(wait_text(master, &out, "receiveEvent: M_NOTIFY_DTV_SCAN_COMPLETED", from)) << out.substr(from);
    std::string listed;
    EXPECT_TRUE(quarn::testing::wait_for([&] {
        listed = list();
        return listed.find("{\"op\":\"list\",\"result\":0,\"reservations\":[]}") != std::string::npos;
    }, 20)) << listed;
    // The scanned terrestrial list on the console: service 1024 (0x0400) of its stream.
    const size_t at = out.size();
    EXPECT_EQ(write(master, "ch2 1\n", 6), 6);
    EXPECT_TRUE(wait_text(master, &out, " dtv area code: ", at)) << out.substr(at);
    const std::string rows = out.substr(at);
    EXPECT_NE(rows.find("|rc|service name        |ts name             |direct|service|ts     |network|freq (ch)|type|4ntv|"),
              std::string::npos) << rows;
    EXPECT_EQ(rows.find("num of services 0\r\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("|0x0400 |0x"), std::string::npos) << rows;
    const size_t at2 = out.size();
    EXPECT_EQ(write(master, "ch2 4\n", 6), 6);
    EXPECT_TRUE(wait_text(master, &out, "please select digital broadcast", at2)) << out.substr(at2);
    const std::string added = quarn::testing::command_output(client + "add --wave 1 --service 1024 --start +600 --end +700 2>&1");
    EXPECT_NE(added.find("{\"op\":\"add\",\"result\":0,\"id\":"), std::string::npos) << added;
    EXPECT_NE(list().find("\"service\":1024"), std::string::npos);
    EXPECT_EQ(write(master, "quit\n", 5), 5);
    const int status = quarn::testing::wait_program(pid, 30);
    drain(master, &out);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}

TEST_F(ShellProcess, NoShellWithoutATerminal) {
    const std::string out_path = quarn::testing::home() + "/server.out";
    const std::string exe = quarn::testing::bin_dir() + "/quarn-server";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
        _exit(127);
    }
    const char* const kStarted = "### Pemmo start 'brisca_r' ###";
    const bool started = quarn::testing::wait_for(
        [&] { return quarn::testing::read_text(out_path).find(kStarted) != std::string::npos; }, 30);
    usleep(300 * 1000);
    kill(pid, SIGTERM);
    const int status = quarn::testing::wait_program(pid, 30);
    const std::string out = quarn::testing::read_text(out_path);
    ASSERT_TRUE(started) << out;
    EXPECT_EQ(find_prompt(out, out.find(kStarted)), std::string::npos) << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
