// live-probe's input prefix against a separately running UsbOstraDriver on the default test
// broadcast: the Io model selects BS, and a tune that leaves the source out (as the live player
// sends it) locks on BS-1.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

std::string probe(const std::string& home, const std::string& args, int* rc) {
    const std::string cmd =
        "QUARN_HOME='" + home + "' " + quarn::testing::bin_dir() + "/live-probe " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int status = p != nullptr ? pclose(p) : -1;
    *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(LiveProbeInput, BsSelectedThenASourcelessTuneLocks) {
    const std::string home = quarn::testing::home();
    ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
    const pid_t driver = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
    ASSERT_GT(driver, 0);
    int rc = -1;
    const std::string out = probe(home, "input 2 tune --unit 0 --wave 0 --mhz 1049 --tsid 16400 --seconds 1", &rc);
    int bad = -1;
    probe(home, "input", &bad);
    quarn::testing::stop_program(driver);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("{\"summary\":\"input\",\"result\":0,\"input\":2}"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"summary\":\"tune\",\"unit\":0,\"sync\":1,"), std::string::npos) << out;
    EXPECT_EQ(bad, 2) << "input needs a source";
}

}  // namespace
