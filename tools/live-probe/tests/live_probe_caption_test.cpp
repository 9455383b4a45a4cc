// live-probe's caption and clock lines against a separately running UsbOstraDriver: after a
// selection of 0x0400 the probe prints the generator's caption text, which names the service
// as channels.json does, and the superimposed text; the sub-microcontroller's clock request
// carries Japan time from the stream's TOT.
#include <picojson.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Runs the probe through the shell and returns its standard output, with standard error discarded.
// The home is quoted but args is not, so the shell splits it into words. *rc is the exit status,
// or -1 when the probe could not be run or did not exit normally.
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

std::vector<picojson::value> json_lines(const std::string& out) {
    std::vector<picojson::value> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        picojson::value v;
        // picojson returns an error text, so empty means the line parsed. Lines that aren't JSON
        // objects are dropped, which lets the probe print other text in between.
        if (picojson::parse(v, line).empty() && v.is<picojson::object>()) lines.push_back(v);
    }
    return lines;
}

TEST(LiveProbeCaption, CaptionTextNamesTheServiceAndTheClockRequestCarriesTheStreamTime) {
    const std::string bin = quarn::testing::bin_dir();
    const std::string dir = quarn::testing::fixture_path("test-broadcasts", "live-probe-caption 8s", "");
    // The generator writes an 8-second broadcast and the channels.json that the expected values
    // below are read from.
    ASSERT_TRUE(quarn::testing::make_fixture(
        dir, bin + "/tsgen --preset default --seconds 8 --no-media --out @OUT@ >/dev/null 2>&1"));
    const std::string map_path = dir + "/channels.json";
    std::ifstream in(map_path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value map;
    ASSERT_TRUE(picojson::parse(map, text.str()).empty());
    std::string name;
    // The service name comes from the generator's own map, so the caption check follows a change
    // of name there.
    for (const picojson::value& ts : map.get("transport_streams").get<picojson::array>())
        for (const picojson::value& sv : ts.get("services").get<picojson::array>())
            if (sv.get("service_id").get<double>() == 0x0400) name = sv.get("name").get<std::string>();
    ASSERT_FALSE(name.empty());
    _pmo_datetime_t dt{};
    ASSERT_EQ(std::sscanf(map.get("jst_start").get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d", &dt.year,
                          &dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second),
              6);
    pmo_time_t start = 0;
    ASSERT_EQ(pmo_datetime_to_time(&dt, &start), 0);
    // Two seconds of slack are added to the stream's length: with 8 seconds, clock requests from
    // start to start + 10 are accepted.
    const pmo_time_t end = start + static_cast<pmo_time_t>(map.get("seconds").get<double>()) + 2;

    // Set before the driver is spawned, so that it inherits the map and the fast setting.
    setenv("QUARN_TUNER_MAP", map_path.c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    const std::string home = quarn::testing::home();
    const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver");
    ASSERT_GT(driver, 0);
    int rc = -1;
    const std::string out =
        probe(home, "input 1 select --type 8 --wave 1 --service 0x0400 --mhz 557 --tsid 0x7FE1 --seconds 3", &rc);
    // The driver is stopped before the checks on the result, because a failing ASSERT leaves the
    // test at once and would leave it running.
    quarn::testing::stop_program(driver);
    ASSERT_EQ(rc, 0) << out.substr(0, 4000);
    // The probe prints the service in decimal, so 0x0400 appears as 1024.
    EXPECT_NE(out.find("{\"summary\":\"select\",\"result\":0,\"completed\":1,\"service\":1024}"), std::string::npos);

    size_t statements = 0, superimposed = 0, clocks = 0, clocks_in_stream = 0;
    for (const picojson::value& v : json_lines(out)) {
        if (v.contains("caption")) {
            // Only lines with update 0 are checked for their text and counted.
            if (v.get("update").get<double>() != 0) continue;
            const std::string t = v.get("text").get<std::string>();
            if (v.get("caption").get<double>() == 0) {
                ++statements;
                // rfind from position 0 can match only at the start, so this tests for a prefix.
                EXPECT_EQ(t.rfind("字幕テスト", 0), 0u) << t;
                EXPECT_NE(t.find("：" + name + "をご覧の皆さん、こんにちは。"), std::string::npos) << t;
            } else {
                ++superimposed;
                EXPECT_EQ(t, "お知らせ：これはテスト放送です。");
            }
        } else if (v.contains("event") && v.get("event").get<std::string>() == "M_SUBMICOM_REQUEST_SET_SYSCLK") {
            ++clocks;
            const auto t = static_cast<pmo_time_t>(v.get("p").get<picojson::array>()[0].get<double>());
            // The comparison adds 1 or 0, so the two counters stay equal only if no request falls
            // outside the window.
            clocks_in_stream += t >= start && t <= end;
        }
    }
    // The checks inside the loop pass trivially when no line of a kind arrives, so each kind must
    // have been seen at least once.
    EXPECT_GT(statements, 0u) << out.substr(0, 4000);
    EXPECT_GT(superimposed, 0u);
    EXPECT_GT(clocks, 0u);
    EXPECT_EQ(clocks_in_stream, clocks) << "every clock request within the stream's time";
}

}  // namespace
