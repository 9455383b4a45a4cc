// live-probe's select verb against a separately running UsbOstraDriver on a broadcast with
// video and audio: the Io model selects terrestrial, a type-8 selection completes, and the
// streaming device's output it captures holds the programme for ffprobe.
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

TEST(LiveProbeSelect, ExplicitSelectionCompletesAndItsCaptureHoldsTheProgramme) {
    if (quarn::testing::command_output("command -v ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
    const std::string bin = quarn::testing::bin_dir();
    const std::string dir = quarn::testing::fixture_path("test-broadcasts", "live-probe-select media 4s", "");
    ASSERT_TRUE(quarn::testing::make_fixture(
        dir, bin + "/tsgen --preset default --seconds 4 --out @OUT@ --cache " + bin +
                 "/test-broadcasts/media-cache >/dev/null 2>&1"));
    setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    const std::string home = quarn::testing::home();
    const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver");
    ASSERT_GT(driver, 0);
    const std::string capture = home + "/capture.ts";
    int rc = -1;
    const std::string out = probe(
        home, "input 1 select --type 8 --wave 1 --service 0x0400 --mhz 557 --tsid 0x7FE1 --capture 2 " + capture, &rc);
    quarn::testing::stop_program(driver);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("{\"summary\":\"select\",\"result\":0,\"completed\":1,\"service\":1024}"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"event\":\"M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED\""), std::string::npos) << out;
    const std::string info = quarn::testing::command_output(
        "ffprobe -v error -show_entries program=program_id:stream=codec_type -of compact " + capture + " 2>&1");
    EXPECT_NE(info.find("program_id=1024"), std::string::npos) << info;
    EXPECT_NE(info.find("codec_type=video"), std::string::npos) << info;
    EXPECT_NE(info.find("codec_type=audio"), std::string::npos) << info;
    int bad = -1;
    probe(home, "select --type", &bad);
    EXPECT_EQ(bad, 2);
}

}  // namespace
