// live-probe scans against a separately running UsbOstraDriver on a small tsgen broadcast:
// the lists of terrestrial (UHF) and BS hold every full-segment service of channels.json.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"

namespace {

std::string g_home;

std::string probe(const std::string& args, int* rc) {
    return quarn::testing::command_output("QUARN_HOME='" + g_home + "' " + quarn::testing::bin_dir() +
                                          "/live-probe " + args + " 2>/dev/null", rc);
}

// The summary line of a probe's output, parsed.
bool summary(const std::string& out, picojson::value* v) {
    const size_t at = out.find("{\"summary\":\"lists\"");
    if (at == std::string::npos) return false;
    return quarn::json_parse(out.substr(at, out.find('\n', at) - at), v);
}

class LiveProbeScan : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        g_home = quarn::testing::home();
        broadcast_ = g_home + "/broadcast";
        ASSERT_TRUE(quarn::testing::use_test_broadcast(broadcast_));
        driver_ = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
        ASSERT_GT(driver_, 0);
    }
    static void TearDownTestSuite() {
        if (driver_ > 0) quarn::testing::stop_program(driver_);
    }
    // Service ids of the full-segment services of a wave ("terrestrial", "bs") in channels.json.
    static std::set<uint32_t> full_segment(const std::string& wave) {
        picojson::value map;
        EXPECT_TRUE(quarn::json_parse(quarn::testing::read_text(broadcast_ + "/channels.json"), &map));
        std::set<uint32_t> out;
        for (const auto& ts : map.get("transport_streams").get<picojson::array>()) {
            if (ts.get("wave").get<std::string>() != wave) continue;
            for (const auto& s : ts.get("services").get<picojson::array>())
                if (!s.get("one_segment").get<bool>()) out.insert(uint32_t(s.get("service_id").get<double>()));
        }
        return out;
    }
    static void expect_lists(const std::string& out, const std::string& wave, size_t channels) {
        picojson::value v;
        ASSERT_TRUE(summary(out, &v)) << out;
        EXPECT_EQ(v.get("result").get<double>(), 0) << out;
        EXPECT_EQ(v.get("channels").get<picojson::array>().size(), channels) << out;
        std::set<uint32_t> found;
        for (const auto& s : v.get("services").get<picojson::array>()) {
            found.insert(uint32_t(s.get("service_id").get<double>()));
            EXPECT_FALSE(s.get("name").get<std::string>().empty()) << out;
        }
        EXPECT_EQ(found, full_segment(wave)) << out;
    }
    static inline std::string broadcast_;
    static inline pid_t driver_ = -1;
};

TEST_F(LiveProbeScan, UhfScanOfInput1ListsEveryFullSegmentService) {
    int rc = -1;
    const std::string out = probe("input 1 scan --mode 1", &rc);
    EXPECT_EQ(rc, 0) << out;
    expect_lists(out, "terrestrial", 2);
    EXPECT_NE(out.find("\"frequency_mhz\":557"), std::string::npos) << out;
}

TEST_F(LiveProbeScan, BsScanOfInput2ListsEveryFullSegmentService) {
    int rc = -1;
    const std::string out = probe("input 2 scan --mode 0", &rc);
    EXPECT_EQ(rc, 0) << out;
    expect_lists(out, "bs", 2);
    EXPECT_NE(out.find("{\"tsid\":16625,\"nid\":4,\"frequency_mhz\":1318}"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"tsid\":16400,\"nid\":4,\"frequency_mhz\":1049}"), std::string::npos) << out;
}

TEST_F(LiveProbeScan, ScanNeedsAMode) {
    for (const char* args : {"scan", "input 1 scan", "input 1 scan --mode 4", "input 1 scan --mode"}) {
        int rc = -1;
        probe(args, &rc);
        EXPECT_EQ(rc, 2) << args;
    }
}

}  // namespace
