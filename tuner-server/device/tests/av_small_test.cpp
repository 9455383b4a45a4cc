// Small device modules: preference flag, resource paths, watchdog marker, fixed answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/foundation/paths.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

// Exercises small modules whose effects show up as a stored preference byte, a path string, a
// marker file or a fixed return value. The tests set up the state they need in the store, call the
// module and then look at the result from outside: through the raw preference access, the file
// system or captured standard output. The last one checks that the AV handles live from player
// initialise to finalise.
bool exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST(AvSmall, WatchTvWithRecordingTunerFlagOnlyYesFor0xA1) {
    DRTPF_PD_SetPrefAccess(nullptr);
    // The flag is not a plain boolean: 0x01 and 0xFF are nonzero and still read as no, and so does
    // 0xA0, one below the yes value.
    for (uint8_t b : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xA0}, uint8_t{0xFF}}) {
        ASSERT_EQ(DRTPF_PD_Pref_SetData(DRTPF_PREF_OFFSET_WATCH_TV_WITH_REC_TUNER, &b, 1), 0);
        EXPECT_EQ(DRTPF_PD_Player_isWatchTvWithRecTunerUnit(), 0) << int(b);
    }
    // Any caller value is not stored as given: 7 turns into the byte 0xA1, which the raw read
    // below confirms.
    EXPECT_EQ(DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(7), 0);
    uint8_t b = 0;
    ASSERT_EQ(DRTPF_PD_Pref_GetData(DRTPF_PREF_OFFSET_WATCH_TV_WITH_REC_TUNER, &b, 1), 0);
    EXPECT_EQ(b, 0xA1);
    EXPECT_EQ(DRTPF_PD_Player_isWatchTvWithRecTunerUnit(), 1);
    DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(0);
    EXPECT_EQ(DRTPF_PD_Player_isWatchTvWithRecTunerUnit(), 0);
    DRTPF_PD_SetPrefAccess(nullptr);
}

TEST(AvSmall, ResourcePathFallsBackToDefaultFolder) {
    const std::string root = quarn::paths::store_root();
    const std::string data = root + "/";
    ASSERT_TRUE(quarn::paths::make_dirs(root + "/bin/resources/default"));
    ASSERT_TRUE(quarn::paths::make_dirs(root + "/bin/resources/P1"));
    std::ofstream(root + "/bin/resources/default/only_default.png") << "x";
    std::ofstream(root + "/bin/resources/P1/both.png") << "x";
    std::ofstream(root + "/bin/resources/default/both.png") << "x";
    struct Case { const char* name; int use_default; std::string want; };
    // With use_default 0, a file missing from P1 is looked up in the default folder. With 1 the P1
    // path is returned even though the file is not there. missing.png is in neither folder and
    // still gets the default path, so a non-null result does not mean the file exists.
    const Case cases[] = {
        {"only_default.png", 0, data + "bin/resources/default/only_default.png"},
        {"only_default.png", 1, data + "bin/resources/P1/only_default.png"},
        {"both.png", 0, data + "bin/resources/P1/both.png"},
        {"missing.png", 0, data + "bin/resources/default/missing.png"},
    };
    for (const Case& c : cases) {
        char* p = PD_PathGenerator_CreateFor("P1", c.use_default, c.name);
        // Has to stop the test, because building a std::string from null is undefined. Each path
        // that is returned is given back with DRTPF_PD_PathGenerator_Free.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p), c.want) << c.name << " " << c.use_default;
        DRTPF_PD_PathGenerator_Free(p);
    }
    // A 300-character name gives null, not a shortened path.
    EXPECT_EQ(PD_PathGenerator_CreateFor("P1", 0, std::string(300, 'a').c_str()), nullptr);
    char* p = DRTPF_PD_PathGenerator_Create("x.png");
    ASSERT_NE(p, nullptr);
    // rfind from position 0 matches only at the start, so this is a prefix check. The folder after
    // it is left open, because this call is not told which one to use.
    EXPECT_EQ(std::string(p).rfind(data + "bin/resources/", 0), 0u);
    DRTPF_PD_PathGenerator_Free(p);
}

TEST(AvSmall, WatchdogMarkerAndUsage) {
    const std::string marker = quarn::paths::join(quarn::paths::store_root(), PD_WATCHDOG_MARKER);
    // Command 2 creates the marker and 3 removes it. The order matters: the second check proves
    // something only because the file was there before.
    WatchDog_Debug(2);
    EXPECT_TRUE(exists(marker));
    WatchDog_Debug(3);
    EXPECT_FALSE(exists(marker));
    // The usage text is looked for in captured standard output, so that console is added before
    // the capture starts.
    pmo_printf_addcon(PMO_CON_STDOUT, 0, nullptr);
    ::testing::internal::CaptureStdout();
    // 4 is not a command, which brings up the usage text.
    WatchDog_Debug(4);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("usage:\n    -> watchdog [cmd]\n          cmd = 1 : stop watch dog timer.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("3 : remove a marker file to disable watch dog timer.\n"), std::string::npos);
}

TEST(AvSmall, FixedAnswers) {
    uint32_t hz = 0;
    EXPECT_EQ(DRTPF_PD_Player_GetClockFrequency(&hz), 0);
    EXPECT_EQ(hz, 270000000u);
    // The outputs here start with values other than the expected ones (9, "abc"), so a call that
    // wrote nothing would be noticed.
    uint8_t oc = 9;
    DRTPF_PD_USB_GetOverCurrentDetect(&oc);
    EXPECT_EQ(oc, 0);
    char label[4] = "abc";
    DRTPF_PD_USB_GetVolumeLabel(0, label);
    EXPECT_EQ(label[0], '\0');
    EXPECT_EQ(DRTPF_PD_USB_GetDetectUpdaterFinished(), 1);
    EXPECT_EQ(DRTPF_PD_USB_ReadFile(nullptr, 0), -1);
    // The code has its top bit set and would be negative as a signed int, hence the cast before
    // comparing.
    EXPECT_EQ(static_cast<uint32_t>(DRTPF_PD_USB_ReadDir(nullptr)), 0x80000001u);
    // Passed as the image argument to show that the call reports 0 and leaves the memory it is
    // given unchanged.
    int marker = 5;
    EXPECT_EQ(DRTPF_PD_JPEG_DecodeImage(&marker, nullptr, nullptr), 0);
    EXPECT_EQ(marker, 5);
    EXPECT_EQ(DRTPF_PD_Ostra_IsTranscoding(), 0);
    uint16_t v = 0x55;
    // Only the return value is checked; what v holds afterwards is left open.
    EXPECT_EQ(DRTPF_PD_Ostra_read_lsi_register(0x1028, &v), 0);
}

TEST(AvSmall, PlayerInitialiseStartsFilterAndAvControllers) {
    ASSERT_EQ(DRTPF_PD_Player_Initialize(), 0);
    pd_av_handle_t* v = nullptr;
    // Works without any further setup, so initialising the player has already started the
    // controllers behind the handle.
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_VIDEO, &v), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_GetFilterHandle(v)->filterNo, 101u);
    EXPECT_EQ(DRTPF_PD_Player_Finalize(), 0);
    // After finalise the lookup finds no video handle, and v must not be used any more.
    EXPECT_EQ(DRTPF_PD_Av_GetAvHandle(PD_AV_INDEX_VIDEO), nullptr);
}
