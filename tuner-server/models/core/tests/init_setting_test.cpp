#include <cstring>

#include "tuner-server/models/core/tests/settings_fixture.h"

namespace {

using InitSetting = Settings;

uint32_t word(const uint8_t* block, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, block + offset, 4);
    return v;
}

TEST_F(InitSetting, FirstStartGivesTheDefaultsAndSavesNothing) {
    const uint8_t* block = DRTPF_PD_InitSet_Block();
    ASSERT_NE(block, nullptr);
    struct Case {
        uint32_t offset, value;
    } cases[] = {
        {0, 0},      {12, 1},      {56, 1},     {80, 4},     {84, 40},    {88, 0},
        {224, 5},    {228, 48},    {232, 41},   {236, 10000}, {240, 39000}, {244, 45},
        {256, 20},   {260, 500},   {272, 39000}, {476, 1},   {480, 9},    {484, 0},
        {488, 18},   {492, 0},     {512, 2},    {516, 3},    {528, 1},    {2048, 0},
        {2052, 7},   {2052 + 24, 3}, {2052 + 28, 1}, {2052 + 44, 6}, {2116 + 60, 1},
        {2244 + 44, 11}, {2244, 0}, {2308, 1},  {2308 + 44, 0}, {2384, 1}, {2388 + 12, 2},
        {2404, 1},   {2424, 3},    {2432, 1},   {2468, 2},   {2476 + 24, 0}, {2476 + 48, 1},
        {2540, 1},   {2556, 5},    {2560, 2},   {2572, 7},   {2584, 1366}, {2588, 1500},
        {2604, 768}, {2608, 825},  {2612, 1},   {2648, 21},  {2656, 94},  {2660, 189},
        {2688, 6},   {2696, 2},    {2712, 255}, {2732, 1},   {2740, 1},   {2744, 156},
        {2748, 56},  {2756, 1},    {2760, 7},   {2768, 53},  {2780, 68},  {2784, 3},
        {2800, 255}, {2804, 1500}, {2824, 10000}, {2828, 5000}, {2836, 1}, {2844, 2103829},
        {2852, 1},   {2864, 1},    {2876, 0},   {2888, 1},   {2896, 1},   {2904, 2},
        {2908, 0},   {2912, 2},    {2916, 0},   {2920, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(word(block, c.offset), c.value) << c.offset;
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 96), "NTX-M100");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 160), "NOT USE A PANEL");
    EXPECT_FALSE(MacPD_isExistSavedData(kInitSetSavedName, nullptr));
}

TEST_F(InitSetting, SavedChangeIsLoadedAtTheNextStart) {
    uint8_t block[kInitSetSize];
    DRTPF_PD_InitSet_GetInitialSetting(block);
    const uint32_t otr = 1;
    std::memcpy(block + 2848, &otr, 4);
    DRTPF_PD_InitSet_SetInitialSetting(block);
    ASSERT_EQ(DRTPF_PD_InitSet_Save(), 0u);
    uint32_t length = 0;
    ASSERT_TRUE(MacPD_isExistSavedData(kInitSetSavedName, &length));
    ASSERT_EQ(length, kInitSetRecordSize);
    InitSetRecord record;
    uint32_t got = 0;
    MacPD_LoadData(kInitSetSavedName, &record, sizeof record, &got);
    EXPECT_EQ(std::memcmp(record.magic, "QVX ", 4), 0);
    EXPECT_EQ(std::memcmp(record.magic_end, "QVX ", 4), 0);

    DRTPF_PD_InitSet_InitInstance();
    EXPECT_EQ(word(DRTPF_PD_InitSet_Block(), 2848), 0u);
    quarn::UserDefaults::reset_standard();
    ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
    EXPECT_EQ(word(DRTPF_PD_InitSet_Block(), 2848), 1u);
    EXPECT_EQ(word(DRTPF_PD_InitSet_Block(), 480), 9u);
}

TEST_F(InitSetting, DamagedRecordsLoadTheDefaults) {
    struct Case {
        const char* what;
        size_t length;
        int damage;  // 0 none, 1 first magic, 2 last magic
        bool loaded;
    } cases[] = {
        {"whole", kInitSetRecordSize, 0, true},
        {"one byte short", kInitSetRecordSize - 1, 0, false},
        {"one byte long", kInitSetRecordSize + 1, 0, false},
        {"first magic", kInitSetRecordSize, 1, false},
        {"last magic", kInitSetRecordSize, 2, false},
        {"block only", kInitSetSize, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.length, 0);
        std::memcpy(bytes.data(), "QVX ", 4);
        if (c.length >= kInitSetRecordSize) std::memcpy(bytes.data() + 4108, "QVX ", 4);
        if (c.damage == 1) bytes[0] = 'X';
        if (c.damage == 2) bytes[4111] = 'X';
        const uint32_t demod = 3;
        std::memcpy(bytes.data() + 4 + 480, &demod, 4);
        ASSERT_TRUE(MacPD_SaveData(kInitSetSavedName, bytes.data(), uint32_t(bytes.size())));
        ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
        EXPECT_EQ(word(DRTPF_PD_InitSet_Block(), 480), c.loaded ? 3u : 9u) << c.what;
    }
}

TEST_F(InitSetting, OverwriteCopiesLowBytesAndTheQuickStartWord) {
    uint8_t block[kInitSetSize];
    DRTPF_PD_InitSet_GetInitialSetting(block);
    const uint32_t parental = 0x112, quality = 0x01020304;
    std::memcpy(block + 2416, &parental, 4);
    std::memcpy(block + 2876, &quality, 4);
    DRTPF_PD_InitSet_SetInitialSetting(block);
    std::vector<uint8_t> pref(kPrefBlockSize, 0xAA);
    ASSERT_EQ(DRTPF_PD_InitSet_OverWrite_Preference(pref.data()), 0u);
    EXPECT_EQ(pref[2574], 0x12);
    EXPECT_EQ(pref[2575], 0xAA);  // the next item is untouched
    EXPECT_EQ(word(pref.data(), 3355), quality);
    EXPECT_EQ(word(pref.data(), 2308), 0x00FFFFFFu);
    EXPECT_EQ(pref[1792 + 6], 3);
    EXPECT_EQ(pref[852 + 20 * 11], 0);  // video_auto_wide of record 11
    EXPECT_EQ(pref[800 + 11], 11);
}

TEST_F(InitSetting, ImportNeedsAFileOfExactly4096Bytes) {
    const std::string path = quarn::testing::home() + "/init.bin";
    std::vector<uint8_t> bytes(kInitSetSize - 1, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ::testing::internal::CaptureStdout();
    EXPECT_NE(init_set_write_nor(path.c_str()), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("expected size is 4096 byte"), std::string::npos) << out;
    EXPECT_FALSE(MacPD_isExistSavedData(kInitSetSavedName, nullptr));

    bytes.assign(kInitSetSize, 0);
    bytes[480] = 5;
    f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    EXPECT_EQ(init_set_write_nor(path.c_str()), 0u);
    EXPECT_EQ(word(DRTPF_PD_InitSet_Block(), 480), 9u);  // takes effect at the next start
    ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
    EXPECT_EQ(word(DRTPF_PD_InitSet_Block(), 480), 5u);
}

TEST_F(InitSetting, FailedSaveIsReported) {
    block_saves();
    EXPECT_EQ(DRTPF_PD_InitSet_Save(), DRTPF_ERR_DEPENDENCY);
}

}  // namespace
