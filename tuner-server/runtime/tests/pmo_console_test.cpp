/*
 * Checks the text that the runtime's console functions produce, by capturing standard output or by
 * receiving it on a loopback UDP socket. Most tests run on the Runtime fixture, while one plain
 * test covers printing before the console is initialised. Expected strings are built in full, so a
 * change in prefix, padding or line ending fails a test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

using ConsoleTest = Runtime;

// Output capture is global to the process, so calls must not be nested.
std::string captured(const std::function<void()> &f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

// Uses no fixture, because the console must not be initialised yet. The reset at the end undoes
// the initialisation made here.
TEST(ConsoleBeforeStart, PrintsNothing) {
    EXPECT_EQ(captured([] { pmo_printf("early %d\n", 1); }), "");
    pmo_printf_libinit();
    EXPECT_EQ(captured([] { pmo_printf("late %d\n", 2); }), "late 2\n");
    pmo_runtime_reset();
}

TEST_F(ConsoleTest, LongLineIsCut) {
    const std::string text(2000, 'x');
    EXPECT_EQ(captured([&] { pmo_printf("%s", text.c_str()); }), std::string(1023, 'x'));
}

TEST_F(ConsoleTest, FailureLinesAndModuleLevels) {
    // PMO_ERR prints its own line number, so the call must stay on the line directly below this
    // one.
    const int line = __LINE__ + 1;
    const std::string err = captured([] { PMO_ERR("demux_main", "bad pid %d\n", 7); });
    char want[64];
    snprintf(want, sizeof want, "demux_main[%4d]: \33[31m[ERR]\33[0mbad pid 7\n", line);
    EXPECT_EQ(err, want);
    EXPECT_EQ(captured([] { PMO_WNG("api", "slow\n"); }).find("api["), 0u);

    // A line prints when the module's level is at least the minimum: module 2 has level 3, so it
    // passes 2 and fails 4. Modules 4 and 1000 lie outside the table and print nothing, even at
    // minimum 0.
    uint8_t levels[4] = {0, 1, 3, 0};
    struct Case {
        uint32_t module, min;
        bool prints;
    };
    const Case cases[] = {{0, 1, false}, {1, 1, true}, {1, 2, false}, {2, 2, true},
                          {2, 4, false}, {3, 0, true}, {4, 0, false}, {1000, 1, false}};
    for (const Case &c : cases) {
        const std::string out = captured([&] { PMO_LOG_LEVEL(levels, c.module, c.min, "m%u\n", c.module); });
        char want[32];
        snprintf(want, sizeof want, "m%u\n", c.module);
        EXPECT_EQ(out, c.prints ? want : "")
            << c.module << " at " << c.min;
    }
}

TEST_F(ConsoleTest, NetworkConsoleSendsOneDatagramPerLine) {
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(tx, 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    pmo_printf_delcon(PMO_CON_STDOUT);
    pmo_printf_addcon(PMO_CON_NETWORK, tx, port.c_str());
    EXPECT_EQ(pmo_printf_getcon(), PMO_CON_NETWORK);
    EXPECT_EQ(captured([] { pmo_printf("to the net %d\n", 5); }), "");
    char buf[64] = {0};
    const ssize_t n = recv(rx, buf, sizeof buf, 0);
    // The check on n keeps a failed recv, which returns -1, from becoming a huge length.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "to the net 5\n");
    close(rx);
    close(tx);
}

TEST_F(ConsoleTest, MemoryDumpLayout) {
    alignas(16) uint8_t mem[32];
    for (int i = 0; i < 32; i++) mem[i] = static_cast<uint8_t>('a' + i % 26);
    mem[15] = 0x01;
    // Four bytes from offset 14 cross a 16-byte boundary, giving two rows: "o" and 0x01, shown as
    // a dot, then "q" and "r". Columns outside the range are blank.
    const std::string out = captured([&] { pmo_dumpmem(mem + 14, 4); });
    char first[128], second[128];
    const unsigned long base = reinterpret_cast<uintptr_t>(mem) & 0xFFFFFFF0u;
    snprintf(first, sizeof first, "%08lx %s6F 01  %so.\n", base, std::string(14 * 3, ' ').c_str(),
             std::string(14, ' ').c_str());
    snprintf(second, sizeof second, "%08lx 71 72 %s qr%s\n", base + 16,
             std::string(14 * 3, ' ').c_str(), std::string(14, ' ').c_str());
    const std::string header =
        "         +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F                 \n" +
        std::string(73, '-') + "\n";
    EXPECT_EQ(out, header + first + second + "\n");
}

}  // namespace
