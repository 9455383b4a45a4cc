#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/pref_setting_file.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

struct Write {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

struct LineCase {
    const char* line;
    int result;
    std::vector<Write> writes;
};

TEST(PrefSettingFile, Lines) {
    const LineCase cases[] = {
        {" lastUsed_info . last_volume\t=  20 \r\n", 0, {{257, {20}}}},
        {"lastUsed_info.last_TR_channel_info.serviceID = 0x08, 0x04", 0, {{261, {0x08, 0x04}}}},
        {"lastUsed_info.last_TR_channel_info = 1", -1, {}},
        {"lastUsed_info = 1", -1, {}},
        {"dispModeData[2].video_3DNR = 1", 0, {{890, {1}}}},
        {"dispModeData[16].video_3DNR = 1", -1, {}},
        {"dispModeData[x].video_3DNR = 1", -1, {}},
        {"dispModeData[2]x.video_user.hue = 3", 0, {{848 + 40 + 10, {3}}}},
        {"dispModeData[2].video_user = 3", -1, {}},
        {"view_book_info[19].event_name = 0x41, 0x42", 0, {{3591 + 108 * 19 + 10, {0x41, 0x42}}}},
        {"view_book_info[20].wave_id = 1", -1, {}},
        {"overscan_HD = abc", -1, {}},
        {"overscan_HD = abc, 7", 0, {{1824, {7}}}},
        {"overscan_HD = 300", 0, {{1824, {44}}}},
        {"overscan_HD = 0x1FF", 0, {{1824, {0xFF}}}},
        {"overscan_HD = 12abc", 0, {{1824, {12}}}},
        {"// overscan_HD = 1", -2, {}},
        {"  \t \r\n", -2, {}},
        {"overscan_HD = 1 = 2", -1, {}},
        {"overscan_HD == 2", 0, {{1824, {2}}}},
        {"no_save_data.nSave_Mute = 1, 2, 3", -1, {}},
        {"no_save_data.nSave_Mute = 1, 2", 0, {{8184, {1, 2}}}},
        {"Overscan_HD = 1", -1, {}},  // names keep their case
        {"wifi.auto_mode = 1", 0, {{2901, {1}}}},
        {"wifi.wifi_auto_mode = 1", -1, {}},
        {"epg_fontSize = 2", 0, {{3585, {2}}}},
        {"wifi.st_mode.pass_phrase = 0x41", -1, {}},  // the file cannot set credentials
        {"ombrel.user_passward = 0x41", -1, {}},
        {"ombrel.interval = 1, 0, 0, 0", 0, {{3303, {1, 0, 0, 0}}}},
        {"hotelMode_setting.max_volume.extra.parts = 9", 0, {{521, {9}}}},
        {"= 1", -1, {}},
        {"overscan_HD =", -1, {}},
    };
    for (const LineCase& c : cases) {
        std::vector<uint8_t> block(kPrefBlockSize, 0xCC);
        EXPECT_EQ(Model_Pref_ReflectSetting(block.data(), c.line), c.result) << c.line;
        std::vector<uint8_t> want(kPrefBlockSize, 0xCC);
        for (const Write& w : c.writes) std::memcpy(want.data() + w.offset, w.bytes.data(), w.bytes.size());
        EXPECT_TRUE(block == want) << c.line;
    }
}

TEST(PrefSettingFile, Index) {
    EXPECT_EQ(get_index("dispModeData[12]"), 12);
    EXPECT_EQ(get_index("dispModeData[12]tail"), 12);
    EXPECT_EQ(get_index("dispModeData"), -1);
    EXPECT_EQ(get_index("dispModeData[]"), -1);
    EXPECT_EQ(get_index("dispModeData[1 ]"), -1);
    EXPECT_EQ(get_index("a[1][2]"), -1);
}

TEST(PrefSettingFile, FileReportsRefusedLinesAndAppliesTheRest) {
    ASSERT_EQ(pmo_libinit(), 0);
    const std::string path = quarn::testing::home() + "/settings.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("overscan_HD = 3\n", f);
    std::fputs("no_such_item_with_a_long_name = 1\n", f);  // 30 characters before the blanks
    std::fputs("// comment\n", f);
    std::fputs("bad = 1\n", f);
    std::fputs(("overscan_SD = " + std::string(600, ' ') + "4\n").c_str(), f);
    std::fclose(f);
    std::vector<uint8_t> block(kPrefBlockSize, 0);
    ::testing::internal::CaptureStdout();
    const int refused = Model_Pref_LoadSettingFile(block.data(), path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(block[1824], 3);
    EXPECT_NE(out.find("failed in 2th line (no_such_item_with_a_...)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("failed in 4th line (bad = 1)\n"), std::string::npos) << out;
    // The 600 blanks split the line: the first 511 characters are one read, the rest another.
    EXPECT_NE(out.find("failed in 5th line ("), std::string::npos) << out;
    EXPECT_NE(out.find("failed in 6th line ("), std::string::npos) << out;
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(block[1825], 0);
    EXPECT_EQ(Model_Pref_LoadSettingFile(block.data(), (path + ".none").c_str()), -1);
    pmo_runtime_reset();
}

// The default table the build turned into the default block parses without a refusal.
TEST(PrefSettingFile, DefaultBlockIsTheTableApplied) {
    const std::string path = quarn::testing::bin_dir() + "/../share/quarn/SettingInfo_default.data";
    const std::vector<uint8_t> bytes = quarn::testing::read_bytes(path);
    ASSERT_EQ(bytes.size(), size_t(kPrefSavedSize)) << path;
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[257], 20);
    EXPECT_EQ(bytes[3585], 1);
}

}  // namespace
