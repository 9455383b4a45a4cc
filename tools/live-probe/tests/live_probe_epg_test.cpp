// live-probe's programme-guide verbs against a separately running UsbOstraDriver on a small
// tsgen broadcast: after a scan has made the terrestrial lists, an update-all reports every
// transport stream in units of 26, ends with status 3 and exports the guide, and a later
// process exports the same guide from what the first one saved.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"

namespace {

std::string g_home;

// 2026-12-17 10:00 Japan time. The looped broadcast carries the guide of one day only, so every
// process runs on a clock started just after the broadcast's time, however near midnight the
// suite itself runs.
constexpr int64_t kBroadcastUtc = 1797555600;
const std::string kClock = "--clock-at " + std::to_string(kBroadcastUtc + 30) + " ";

// The probe's standard output; its standard error (a sanitizer's report, the server's own
// messages) goes to probe.err in the home, which a failure message shows through err().
std::string probe(const std::string& args, int* rc) {
    return quarn::testing::command_output("QUARN_HOME='" + g_home + "' " + quarn::testing::bin_dir() +
                                          "/live-probe " + args + " 2>'" + g_home + "/probe.err'", rc);
}

// The standard error of the last probe run, at most its last 20000 bytes.
std::string err() {
    const std::string text = quarn::testing::read_text(g_home + "/probe.err");
    return "\n--- live-probe stderr ---\n" + (text.size() > 20000 ? text.substr(text.size() - 20000) : text);
}

// The summary lines of one kind, parsed.
std::vector<picojson::value> summaries(const std::string& out, const std::string& kind) {
    std::vector<picojson::value> found;
    const std::string key = "{\"summary\":\"" + kind + "\"";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        picojson::value v;
        if (quarn::json_parse(out.substr(at, out.find('\n', at) - at), &v)) found.push_back(v);
    }
    return found;
}

class LiveProbeEpg : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        g_home = quarn::testing::home();
        ASSERT_TRUE(quarn::testing::use_test_broadcast(g_home + "/broadcast", kBroadcastUtc));
        driver_ = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
        ASSERT_GT(driver_, 0);
    }
    static void TearDownTestSuite() {
        if (driver_ > 0) quarn::testing::stop_program(driver_);
    }
    static inline pid_t driver_ = -1;
};

TEST_F(LiveProbeEpg, UpdateAllReportsEveryStreamAndItsExportSurvivesTheProcess) {
    int rc = -1;
    std::string out = probe("input 1 " + kClock + "scan --mode 1", &rc);
    ASSERT_EQ(rc, 0) << out << err();
    const size_t streams = summaries(out, "lists").at(0).get("channels").get<picojson::array>().size();
    ASSERT_GT(streams, 0u);

    const std::string first = g_home + "/first.epg", second = g_home + "/second.epg";
    out = probe(kClock + "epg update-all --wave 1 --export " + first, &rc);
    ASSERT_EQ(rc, 0) << out << err();
    const std::vector<picojson::value> progress = summaries(out, "epg-progress");
    ASSERT_FALSE(progress.empty()) << out << err();
    const picojson::value& last = progress.back();
    EXPECT_EQ(last.get("status").get<double>(), 3) << out << err();
    EXPECT_EQ(last.get("total").get<double>(), double(26 * streams)) << out;
    EXPECT_EQ(last.get("done").get<double>(), double(26 * streams)) << out;
    for (const picojson::value& p : progress) EXPECT_NE(p.get("status").get<double>(), 2) << out;
    const std::vector<uint8_t> exported = quarn::testing::read_bytes(first);
    EXPECT_GT(exported.size(), 1000u);

    out = probe(kClock + "epg export --wave 1 " + second, &rc);
    ASSERT_EQ(rc, 0) << out << err();
    EXPECT_EQ(quarn::testing::read_bytes(second), exported) << "the next process loads what was saved";

    out = probe("epg export --wave 4 " + second, &rc);
    EXPECT_EQ(rc, 2) << "a wave outside 1 to 3 is a bad command line" << err();
}

}  // namespace
