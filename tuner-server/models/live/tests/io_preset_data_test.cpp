// The preset tables: where each slot lives in a file, the preset source of each input, the
// step tables and the mappings from preference values to device values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/live/model/io/io_preset_data.h"

namespace {

// Every slot is reached by arithmetic: a source block is 498 bytes, made of 4 picture modes of 7
// slots (336 bytes), 3 sound modes of 3 slots (108) and 3 colour-temperature levels of 18 bytes
// (54), with 12 bytes per slot. The files are stored as raw bytes, so a changed offset would make
// partitions already written read back wrongly.
TEST(IoPresetData, SlotsSitAtTheirFileOffsetsAndOutOfRangeIsRefused) {
    auto file = std::make_unique<IoPresetFile>();
    // Turns a pointer into its byte distance from the start of the file. For source 12, mode 3,
    // item 5 that is 5976 + 26 * 12 = 6288.
    const auto at = [&](const void* p) {
        return static_cast<size_t>(static_cast<const uint8_t*>(p) -
                                   reinterpret_cast<const uint8_t*>(file.get()));
    };
    // source 12, "game" contrast; source 3, "normal" balance; source 7, "high" entry.
    EXPECT_EQ(at(io_preset_picture_slot(*file, 12, 3, 5)), 12u * 498 + (3 * 7 + 5) * 12);
    // The sound slots follow the 336 picture bytes of the same source: 1494 + 336 + 8 * 12 = 1926.
    EXPECT_EQ(at(io_preset_sound_slot(*file, 3, 2, 2)), 3u * 498 + 336 + (2 * 3 + 2) * 12);
    EXPECT_EQ(at(io_preset_color_temp(*file, 7, 2)), 7u * 498 + 444 + 2 * 18);
    // The very first slot starts at offset 0, so this shows that the 8 curve bytes come after 4
    // bytes at the head of the slot.
    EXPECT_EQ(at(io_preset_picture_slot(*file, 0, 0, 0)->curve), 4u);

    // Each index is tried just past its last valid value, so the lookups have to check source,
    // mode and item separately; an item of 7 would otherwise land in the next mode's first slot.
    // 0xFFFFFFFF would be -1 as a signed number and pass a check of the upper limit alone.
    struct Bad {
        const char* what;
        const void* slot;
    } bad[] = {
        {"picture source 13", io_preset_picture_slot(*file, 13, 0, 0)},
        {"picture user mode", io_preset_picture_slot(*file, 0, 4, 0)},
        {"picture item 7", io_preset_picture_slot(*file, 0, 0, 7)},
        {"picture huge mode", io_preset_picture_slot(*file, 0, 0xFFFFFFFFu, 0)},
        {"sound mode 3", io_preset_sound_slot(*file, 0, 3, 0)},
        {"sound item 3", io_preset_sound_slot(*file, 0, 0, 3)},
        {"sound source 255", io_preset_sound_slot(*file, 255, 0, 0)},
        {"colour level 3", io_preset_color_temp(*file, 0, 3)},
        {"colour source 13", io_preset_color_temp(*file, 13, 0)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(b.slot, nullptr);
    }
}

// Preference modes outnumber the stored slots, so each lookup folds them in its own way. Mode 4
// takes picture curve 1 and sound curve 2 but has no sound preset, while mode 3 shares sound slot
// 2 with mode 2. Anything above 4 gives kIoPresetBadMode, including 0x80000000, which is negative
// when read as signed.
TEST(IoPresetData, ModesFoldOntoTheirSlots) {
    struct Case {
        uint32_t mode, pictureCurve, soundCurve, soundPreset;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 1},
        {2, 2, 2, 2},
        {3, 3, 2, 2},
        {4, 1, 2, kIoPresetBadMode},
        {5, kIoPresetBadMode, kIoPresetBadMode, kIoPresetBadMode},
        {0x80000000u, kIoPresetBadMode, kIoPresetBadMode, kIoPresetBadMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(io_picture_curve_mode(c.mode), c.pictureCurve);
        EXPECT_EQ(io_sound_curve_mode(c.mode), c.soundCurve);
        EXPECT_EQ(io_sound_preset_mode(c.mode), c.soundPreset);
    }
}

// Most inputs map to one fixed source, but 129 and 130 depend on the detected terminals. Input 129
// gives 6 only when cvbs1 is set and d is not, otherwise 9; input 130 gives 7 only when cvbs2 is
// set without s, otherwise 8. Inputs without presets, such as 0, 6, 128 and 139, give 255, which
// callers must treat as no source.
TEST(IoPresetData, InputsHaveTheirPresetSources) {
    struct Case {
        uint32_t input;
        IoTerminalDetect detect;
        uint8_t source;
    } cases[] = {
        {1, {}, 0},    {2, {}, 1},    {3, {}, 2},     {132, {}, 3},   {136, {}, 3},
        {138, {}, 3},  {133, {}, 4},  {4, {}, 5},     {131, {}, 10},  {135, {}, 11},
        {5, {}, 12},   {134, {}, 9},  {0, {}, 255},   {6, {}, 255},   {139, {}, 255},
        {128, {}, 255},
        {129, {.cvbs1 = true}, 6},   {129, {.cvbs1 = true, .d = true}, 9}, {129, {}, 9},
        {130, {.cvbs2 = true}, 7},   {130, {.cvbs2 = true, .s = true}, 8}, {130, {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(io_preset_source_of_input(c.input, c.detect), c.source);
    }
    EXPECT_STREQ(io_preset_source_name(0), "dtv tr");
    EXPECT_STREQ(io_preset_source_name(12), "r1");
    EXPECT_EQ(io_preset_source_name(13), nullptr);
}

// Five step values cut a preference range into the four segments used by the curve mapping. The 0
// to 50 ranges have whole-number steps, so their segments are unequal: 12, 13, 12 and 13 wide.
TEST(IoPresetData, StepTablesSplitEachRange) {
    int8_t steps[kIoCurvePoints];
    ASSERT_TRUE(io_preset_pref_steps(0, steps));
    EXPECT_EQ(std::memcmp(steps, (const int8_t[]){0, 25, 50, 75, 100}, 5), 0);
    for (uint32_t i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(io_preset_pref_steps(i, steps));
        // Index 4 belongs to picture item 3, because picture items use their number plus one here;
        // it is the one index from 1 to 8 whose range runs to 100.
        if (i == 4) EXPECT_EQ(std::memcmp(steps, (const int8_t[]){0, 25, 50, 75, 100}, 5), 0);
        else EXPECT_EQ(std::memcmp(steps, (const int8_t[]){0, 12, 25, 37, 50}, 5), 0);
    }
    // Index 9 has no step table, yet it still has a clamping range, as the next line shows.
    EXPECT_FALSE(io_preset_pref_steps(9, steps));
    EXPECT_EQ(io_preset_clamp(9, -51), -50);
    EXPECT_EQ(io_preset_clamp(1, 51), 50);
    EXPECT_EQ(io_preset_clamp(0, -1), 0);
}

// The mapping finds the segment holding the value and interpolates between the two curve points,
// dropping the fraction. For 30 on the rising curve: 40 + (30 - 25) * 20 / 12 = 48. For 30 on the
// falling one: 5 * -50 / 12 = -20.8, which becomes -20. Values outside the steps, such as 51 and
// -1, give 0; that is also a valid result, so a caller cannot tell the two apart and has to clamp
// first.
TEST(IoPresetData, NonLinearMappingFollowsTheCurve) {
    const int8_t steps[5] = {0, 12, 25, 37, 50};
    const int8_t curve[5] = {0, 20, 40, 60, 127};
    const int8_t falling[5] = {100, 50, 0, -50, -100};
    struct Case {
        const int8_t* curve;
        int32_t value, pd;
    } cases[] = {
        {curve, 30, 48}, {curve, 25, 40},  {curve, 37, 60},    {curve, 0, 0},
        {curve, 50, 127}, {curve, 6, 10},  {curve, 44, 96},    {curve, 51, 0},
        {curve, -1, 0},   {falling, 0, 100}, {falling, 50, -100}, {falling, 30, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(io_scale_non_linear_to_pd(c.value, steps, c.curve), c.pd);
    }
}

// The fraction is dropped from the final value, not from the scaled distance. For 0 in -50..50 the
// result is -128 + 127.5 = -0.5, hence 0; cutting 127.5 to 127 first would give -1. The reversed
// range shows the same: 3 - 2.1 = 0.9 gives 0, not 1. An empty input range (5..5) returns the
// start of the output range instead of dividing by zero.
TEST(IoPresetData, LinearMappingTruncatesAndClamps) {
    struct Case {
        int32_t v, a, b, c, d;
        int8_t pd;
    } cases[] = {
        {50, -50, 50, -128, 127, 127},  {-50, -50, 50, -128, 127, -128},
        {0, -50, 50, -128, 127, 0},     {1, -50, 50, -128, 127, 2},
        {-1, -50, 50, -128, 127, -3},   {80, -50, 50, -128, 127, 127},
        {7, 0, 10, 0, 3, 2},            {7, 0, 10, 3, 0, 0},
        {5, 5, 5, 9, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " in " << c.a << ".." << c.b << " -> " << c.c
                                        << ".." << c.d);
        EXPECT_EQ(io_scale_pref_to_pd(c.v, c.a, c.b, c.c, c.d), c.pd);
    }
    // Balance uses the linear mapping's end points, so the full -50..50 range reaches both limits
    // of a signed byte.
    EXPECT_EQ(io_balance_to_pd(-50), -128);
    EXPECT_EQ(io_balance_to_pd(50), 127);
}

// The first argument, 0 to 127, is squeezed into the range from the floor (20 here) up to 127, so
// 0 still gives 20. For 64 the result is 20 + 6848 / 127 = 73. With the flag set the floor is
// returned even for 127.
TEST(IoPresetData, BacklightPanelValue) {
    EXPECT_EQ(io_backlight_panel_value(127, 20, false), 127);
    EXPECT_EQ(io_backlight_panel_value(127, 20, true), 20);
    EXPECT_EQ(io_backlight_panel_value(0, 20, false), 20);
    EXPECT_EQ(io_backlight_panel_value(64, 20, false), 20 + 64 * 107 / 127);
}

// The lookup goes by partition number, not by table position, and returns null on either side of
// 43 to 49, so callers must check the pointer before using it.
TEST(IoPresetData, PartitionsInOrder) {
    for (uint32_t p = 43; p <= 49; ++p) {
        SCOPED_TRACE(p);
        ASSERT_NE(io_preset_partition(p), nullptr);
        EXPECT_EQ(io_preset_partition(p)->partition, p);
    }
    EXPECT_STREQ(io_preset_partition(43)->defaultFile, "preset/IO_Preset_default.raw");
    EXPECT_STREQ(io_preset_partition(49)->flashFile, "./setting/IO_Preset_vconf.data");
    EXPECT_EQ(io_preset_partition(42), nullptr);
    EXPECT_EQ(io_preset_partition(50), nullptr);
}

// Colour-temperature buffer with every value distinct, so a change anywhere shows.
struct CtempFixture {
    std::unique_ptr<IoPresetFile> file = std::make_unique<IoPresetFile>();
    IoFactoryOffsets offsets{};
    CtempFixture() {
        // Each value encodes its own place, for example source 7, level 2, index 1 holds 721. The
        // largest is 1228, so all fit in 16 bits, and none is negative.
        for (uint32_t s = 0; s < kIoPresetSources; ++s)
            for (uint32_t l = 0; l < 3; ++l)
                for (int k = 0; k < 9; ++k)
                    file->sources[s].colorTemp[l].v[k] = static_cast<int16_t>(s * 100 + l * 10 + k);
    }
    int16_t at(uint32_t s, uint32_t l, int k) const { return file->sources[s].colorTemp[l].v[k]; }
    // Recomputes the value a place held before the call under test, so no copy of the buffer is
    // needed. It must use the same formula as the constructor.
    static int16_t was(uint32_t s, uint32_t l, int k) { return static_cast<int16_t>(s * 100 + l * 10 + k); }
};

// The sub-command decides how far one entry spreads. 0 writes all nine values to the current
// source; 1 and 2 write just the three gains to a group chosen by the current source, 2 using
// smaller groups than 1. 4 writes whole entries to sources 0 to 10, leaves 11 and 12 alone and
// needs no current source, so 255 is accepted.
TEST(IoPresetData, ColourTemperatureReachesItsSources) {
    DRTPF_ColorTemp_t entry{};
    // The entry holds -1 to -9, which cannot equal a fixture value, so every write is visible.
    for (int k = 0; k < 9; ++k) entry.v[k] = static_cast<int16_t>(-1 - k);
    // Sub-command, current source, and which sources take the whole entry or the gains.
    struct Case {
        uint32_t sub;
        uint8_t current;
        std::vector<uint32_t> whole, gains;
    } cases[] = {
        {0, 6, {6}, {}},
        {1, 6, {}, {5, 6, 7, 8}},
        {1, 12, {}, {0, 1, 2, 3, 4, 9, 10, 11, 12}},
        {2, 3, {}, {0, 1, 2, 3, 4}},
        {2, 9, {}, {9}},
        {2, 11, {}, {11}},
        {4, 255, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sub " << c.sub << " from " << int(c.current));
        CtempFixture f;
        // A fresh fixture for each case keeps earlier writes from hiding a missing one. The
        // offsets are all zero here, so the entry arrives unaltered.
        ASSERT_EQ(io_preset_adjust_color_temp(*f.file, c.sub, 1, entry, c.current, f.offsets, 0), 0u);
        for (uint32_t s = 0; s < kIoPresetSources; ++s) {
            const bool whole = std::find(c.whole.begin(), c.whole.end(), s) != c.whole.end();
            const bool gains = std::find(c.gains.begin(), c.gains.end(), s) != c.gains.end();
            for (uint32_t l = 0; l < 3; ++l)
                for (int k = 0; k < 9; ++k) {
                    // Only level 1 was asked for, so levels 0 and 2 must keep their values in
                    // every source, and a source that takes the gains keeps indexes 3 to 8.
                    const bool changed = l == 1 && (whole || (gains && k < 3));
                    EXPECT_EQ(f.at(s, l, k), changed ? entry.v[k] : f.was(s, l, k))
                        << "source " << s << " level " << l << " value " << k;
                }
        }
    }
}

// The sub-command and level are refused with one code and a missing current source with another.
// The source matters only to sub-commands that start from it: 1 refuses 255 here, while 3 and 4
// accept it in the neighbouring tests.
TEST(IoPresetData, ColourTemperatureRefusals) {
    CtempFixture f;
    const DRTPF_ColorTemp_t entry{};
    EXPECT_EQ(io_preset_adjust_color_temp(*f.file, 5, 0, entry, 0, f.offsets, 0), kIoPresetOutOfRange);
    EXPECT_EQ(io_preset_adjust_color_temp(*f.file, 0, 3, entry, 0, f.offsets, 0), kIoPresetOutOfRange);
    EXPECT_EQ(io_preset_adjust_color_temp(*f.file, 4, 0xFFFFFFFFu, entry, 0, f.offsets, 0),
              kIoPresetOutOfRange);
    EXPECT_EQ(io_preset_adjust_color_temp(*f.file, 1, 0, entry, 255, f.offsets, 0), kIoPresetNoSource);
    // Checked once after all four calls, so a refusal that had already written part of the buffer
    // would show here.
    for (uint32_t s = 0; s < kIoPresetSources; ++s)
        for (uint32_t l = 0; l < 3; ++l)
            for (int k = 0; k < 9; ++k) ASSERT_EQ(f.at(s, l, k), f.was(s, l, k));
}

// Sub-command 3 rebuilds the colour temperatures of the sources from one base source plus each
// source's own offsets. The level and entry arguments do not limit it: level 0 is passed, yet
// levels 1 and 2 change too.
TEST(IoPresetData, RecomputeBuildsOnTheBaseInSourceOrder) {
    // A base above 12 stands for source 7.
    {
        CtempFixture f;
        f.offsets.colorTemp[3][2].v[1] = 5;
        ASSERT_EQ(io_preset_adjust_color_temp(*f.file, 3, 0, {}, 255, f.offsets, 13), 0u);
        // The base is source 7, whose value here is 721, so source 3 ends at 726.
        EXPECT_EQ(f.at(3, 2, 1), f.was(7, 2, 1) + 5);
        EXPECT_EQ(f.at(0, 0, 0), f.was(7, 0, 0));
        EXPECT_EQ(f.at(12, 1, 5), f.was(7, 1, 5));
        EXPECT_EQ(f.at(12, 1, 6), f.was(12, 1, 6));  // the raw offsets stay
        EXPECT_EQ(io_preset_white_balance_base(12), 12);
        // The limit has to be applied before the number is narrowed to a byte: 0x100 cut to 8 bits
        // would be 0, a valid source.
        EXPECT_EQ(io_preset_white_balance_base(0x100), 7);
    }
    // The base's own offset is applied in its turn: sources before it use its old value,
    // sources after it the new one.
    {
        CtempFixture f;
        f.offsets.colorTemp[2][0].v[0] = 1000;
        // Source 2 starts at 200 and is rewritten in place to 1200 when its turn comes. Source 1
        // therefore gets 200 and source 3 gets 1200; changing the loop order or working from a
        // saved copy of the base would change the results.
        ASSERT_EQ(io_preset_adjust_color_temp(*f.file, 3, 0, {}, 255, f.offsets, 2), 0u);
        EXPECT_EQ(f.at(1, 0, 0), f.was(2, 0, 0));
        EXPECT_EQ(f.at(2, 0, 0), f.was(2, 0, 0) + 1000);
        EXPECT_EQ(f.at(3, 0, 0), f.was(2, 0, 0) + 1000);
    }
}

// The fifth argument sets the spread: 2 reaches all sources and modes, 1 reaches beyond the given
// mode and current source, and 0 writes the single slot of the current source and given mode.
TEST(IoPresetData, PictureCurveSpreads) {
    IoFactoryOffsets offsets{};
    for (uint32_t s = 0; s < kIoPresetSources; ++s)
        offsets.contrastStep5[s] = static_cast<int8_t>(s % 2 ? 100 : -100);
    const int8_t curve[8] = {0, 10, 20, 30, 60, 1, 2, 3};
    {
        auto file = std::make_unique<IoPresetFile>();
        // Mode 9 and source 255 are accepted because this spread uses neither. Each source's
        // contrast offset is added to the last curve point, which is then held within 0 to 127: 60
        // + 100 becomes 127 and 60 - 100 becomes 0.
        ASSERT_EQ(io_preset_set_picture_curve(*file, 9, 5, curve, 2, 255, offsets), 0u);
        for (uint32_t s = 0; s < kIoPresetSources; ++s)
            for (uint32_t m = 0; m < kIoPictureModes; ++m) {
                const int8_t* c = file->sources[s].picture[m][5].curve;
                EXPECT_EQ(c[4], s % 2 ? 127 : 0) << s;
                EXPECT_EQ(c[3], 30);
                EXPECT_EQ(file->sources[s].picture[m][4].curve[4], 0);  // other items untouched
            }
    }
    {
        auto file = std::make_unique<IoPresetFile>();
        ASSERT_EQ(io_preset_set_picture_curve(*file, 0, 5, curve, 1, 255, offsets), 0u);
        // Source 12 has an offset of -100, yet all 8 bytes match the given curve, so this spread
        // does not apply the contrast offsets.
        EXPECT_EQ(std::memcmp(file->sources[12].picture[3][5].curve, curve, 8), 0);
    }
    {
        auto file = std::make_unique<IoPresetFile>();
        ASSERT_EQ(io_preset_set_picture_curve(*file, 2, 0, curve, 0, 4, offsets), 0u);
        EXPECT_EQ(std::memcmp(file->sources[4].picture[2][0].curve, curve, 8), 0);
        EXPECT_EQ(file->sources[4].picture[1][0].curve[1], 0);
        EXPECT_EQ(file->sources[3].picture[2][0].curve[1], 0);
        // The user mode, a large mode or item, and no current source are refused untouched.
        const auto before = std::make_unique<IoPresetFile>(*file);
        // Mode 4 is refused even though io_picture_curve_mode would fold it onto slot 1; the
        // setter takes slot numbers, not preference modes.
        EXPECT_EQ(io_preset_set_picture_curve(*file, 4, 0, curve, 0, 4, offsets), kIoPresetOutOfRange);
        EXPECT_EQ(io_preset_set_picture_curve(*file, 0x7FFFFFFF, 0, curve, 0, 4, offsets),
                  kIoPresetOutOfRange);
        EXPECT_EQ(io_preset_set_picture_curve(*file, 0, 7, curve, 1, 4, offsets), kIoPresetOutOfRange);
        EXPECT_EQ(io_preset_set_picture_curve(*file, 0, 0, curve, 0, 255, offsets), kIoPresetNoSource);
        EXPECT_EQ(std::memcmp(file.get(), before.get(), sizeof(IoPresetFile)), 0);
    }
}

TEST(IoPresetData, NeutralDefaults) {
    auto file = std::make_unique<IoPresetFile>();
    // A non-zero fill shows both what a refused call leaves alone and that a successful one
    // overwrites every field checked below, the reserved bytes included.
    std::memset(file.get(), 0x5A, sizeof(IoPresetFile));
    EXPECT_FALSE(io_preset_make_default(42, *file, "x"));
    EXPECT_EQ(file->backlightFloor, 0x5A);  // untouched
    ASSERT_TRUE(io_preset_make_default(43, *file, "QVX_PRODUCT_WITH_A_VERY_LONG_IDENTIFIER"));
    // A long identifier is cut to 31 characters and still ends with a terminator.
    EXPECT_STREQ(file->identifier, "QVX_PRODUCT_WITH_A_VERY_LONG_ID");
    int8_t steps[kIoCurvePoints];
    for (uint32_t s = 0; s < kIoPresetSources; ++s) {
        SCOPED_TRACE(s);
        for (uint32_t m = 0; m < kIoPictureModes; ++m) {
            for (uint32_t item = 0; item < kIoPictureItems; ++item) {
                const IoPresetSlot& slot = *io_preset_picture_slot(*file, s, m, item);
                // The curve must rise strictly over its five points, otherwise different
                // preference values would give the same panel value across a whole segment.
                for (uint32_t i = 0; i + 1 < kIoCurvePoints; ++i) EXPECT_LT(slot.curve[i], slot.curve[i + 1]);
                if (item == 6) {
                    EXPECT_EQ(slot.value, 1);  // "std"
                    continue;
                }
                // The preset value sits mid-range and maps to the middle of the panel range.
                ASSERT_TRUE(io_preset_pref_steps(item + 1, steps));
                // The middle step is 50 for item 3 and 25 for the other items, and both meet the
                // curve's third point, 64.
                EXPECT_EQ(slot.value, steps[2]);
                EXPECT_EQ(io_scale_non_linear_to_pd(slot.value, steps, slot.curve), 64);
            }
        }
        for (uint32_t m = 0; m < kIoSoundModes; ++m) {
            const IoPresetSlot& balance = *io_preset_sound_slot(*file, s, m, 2);
            EXPECT_EQ(balance.value, 0);
            const IoPresetSlot& treble = *io_preset_sound_slot(*file, s, m, 0);
            ASSERT_TRUE(io_preset_pref_steps(7, steps));
            EXPECT_EQ(io_scale_non_linear_to_pd(treble.value, steps, treble.curve), 0);
        }
        EXPECT_EQ(file->sources[s].colorTemp[1].v[0], file->sources[s].colorTemp[1].v[2]);
        EXPECT_EQ(file->sources[s].colorTemp[1].v[3], 0);
    }
    ASSERT_TRUE(io_preset_pref_steps(0, steps));
    // The volume curve equals its step table, so interpolation returns the value itself, also
    // between the points as for 30 and 77.
    for (int32_t v : {0, 30, 77, 100}) EXPECT_EQ(io_scale_non_linear_to_pd(v, steps, file->volumeCurve), v);
    EXPECT_EQ(file->backlightFloor, 0);
    EXPECT_EQ(std::memcmp(file->ecoCurve1, file->sources[0].picture[0][0].curve, 8), 0);
    EXPECT_EQ(file->reserved[0], 0);

    // The buffer still holds partition 43's defaults, where this preset value was 25; the 0 below
    // shows that partition 49 has different contents.
    ASSERT_TRUE(io_preset_make_default(49, *file, "ID"));
    EXPECT_STREQ(file->identifier, "ID");
    EXPECT_EQ(file->sources[0].picture[0][0].value, 0);
}

TEST(IoPresetData, PresetValuesInTheirExchangeOrder) {
    auto file = std::make_unique<IoPresetFile>();
    const int8_t video[7] = {11, 12, 13, 14, 15, 16, 17};
    ASSERT_EQ(io_preset_set_video_values(*file, 12, 3, video), 0u);
    // black level, contrast, sharpness, saturation, hue, backlight, colour temperature
    const uint32_t items[7] = {1, 5, 4, 2, 3, 0, 6};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(file->sources[12].picture[3][items[i]].value, video[i]) << i;
    int8_t back[7] = {};
    ASSERT_EQ(io_preset_get_video_values(*file, 12, 3, back), 0u);
    EXPECT_EQ(std::memcmp(back, video, 7), 0);

    // Sound values bass, treble; mode 3 is the "normal" slot.
    const int8_t audio[2] = {-7, 9};
    ASSERT_EQ(io_preset_set_audio_values(*file, 0, 3, audio), 0u);
    EXPECT_EQ(file->sources[0].sound[2][1].value, -7);
    EXPECT_EQ(file->sources[0].sound[2][0].value, 9);
    int8_t sound[2] = {};
    // Reading with mode 2 returns what was written with mode 3, because both fold onto slot 2.
    ASSERT_EQ(io_preset_get_audio_values(*file, 0, 2, sound), 0u);
    EXPECT_EQ(std::memcmp(sound, audio, 2), 0);

    const int8_t curve[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int8_t out[8] = {};
    // All 8 curve bytes are exchanged, although the mapping uses just the first five.
    ASSERT_EQ(io_preset_set_sound_curve(*file, 5, 1, 2, curve), 0u);
    ASSERT_EQ(io_preset_get_sound_curve(*file, 5, 1, 2, out), 0u);
    EXPECT_EQ(std::memcmp(out, curve, 8), 0);
    EXPECT_EQ(std::memcmp(file->sources[5].sound[1][2].curve, curve, 8), 0);
    ASSERT_EQ(io_preset_get_picture_curve(*file, 5, 0, 0, out), 0u);
    EXPECT_EQ(out[0], 0);
}

// The calls run while the table is being built, so the loop only compares their results. A source
// that is 255 or past the table gives kIoPresetNoSource, a bad mode or item kIoPresetOutOfRange.
TEST(IoPresetData, PresetRequestsOutOfRangeAreRefusedUntouched) {
    auto file = std::make_unique<IoPresetFile>();
    std::memset(file.get(), 0x11, sizeof(IoPresetFile));
    const auto before = std::make_unique<IoPresetFile>(*file);
    int8_t values[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const int8_t given[8] = {};
    struct Case {
        const char* what;
        uint32_t result, expected;
    } cases[] = {
        {"set video user mode", io_preset_set_video_values(*file, 0, 4, given), kIoPresetOutOfRange},
        {"set video huge mode", io_preset_set_video_values(*file, 0, 0xFFFFFFFFu, given), kIoPresetOutOfRange},
        {"set video no source", io_preset_set_video_values(*file, 255, 0, given), kIoPresetNoSource},
        {"set audio user mode", io_preset_set_audio_values(*file, 0, 4, given), kIoPresetOutOfRange},
        {"set audio source 13", io_preset_set_audio_values(*file, 13, 0, given), kIoPresetNoSource},
        {"set sound curve mode 3", io_preset_set_sound_curve(*file, 0, 3, 0, given), kIoPresetOutOfRange},
        {"set sound curve item 3", io_preset_set_sound_curve(*file, 0, 0, 3, given), kIoPresetOutOfRange},
        {"get video user mode", io_preset_get_video_values(*file, 0, 4, values), kIoPresetOutOfRange},
        {"get audio mode 5", io_preset_get_audio_values(*file, 0, 5, values), kIoPresetOutOfRange},
        {"get sound curve item 9", io_preset_get_sound_curve(*file, 0, 0, 9, values), kIoPresetOutOfRange},
        {"get picture curve mode 4", io_preset_get_picture_curve(*file, 0, 4, 0, values), kIoPresetOutOfRange},
        {"get picture curve item 7", io_preset_get_picture_curve(*file, 0, 0, 7, values), kIoPresetOutOfRange},
        {"get picture curve no source", io_preset_get_picture_curve(*file, 255, 0, 0, values), kIoPresetNoSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
    }
    // The setters were given zeros and the file holds 0x11, so even a partial write would show.
    // The nines do the same for the getters, which must leave the caller's buffer alone when they
    // refuse.
    EXPECT_EQ(std::memcmp(file.get(), before.get(), sizeof(IoPresetFile)), 0);
    for (int8_t v : values) EXPECT_EQ(v, 9);
}

// The build's default files: each of the seven is the neutral default of its partition, named
// as the reload looks it up, with the product identifier of the default initial settings.
TEST(IoPresetData, BuiltDefaultFilesAreTheNeutralDefaults) {
    const std::string dir = quarn::testing::bin_dir() + "/../share/quarn/bin/resources/default/";
    // The settings have to be initialised before the identifier is read, since it is written into
    // every expected file.
    DRTPF_PD_InitSet_InitInstance();
    const char* id = DRTPF_PD_GetPRODUCTFWID(nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    auto expected = std::make_unique<IoPresetFile>();
    for (const IoPresetPartition& p : kIoPresetPartitions) {
        SCOPED_TRACE(p.defaultFile);
        const std::vector<uint8_t> bytes = quarn::testing::read_bytes(dir + p.defaultFile);
        ASSERT_EQ(bytes.size(), sizeof(IoPresetFile));
        // One buffer serves all seven partitions; this works because each call fills the whole
        // structure and leaves nothing of the previous partition behind.
        ASSERT_TRUE(io_preset_make_default(p.partition, *expected, id));
        EXPECT_EQ(std::memcmp(bytes.data(), expected.get(), bytes.size()), 0);
    }
}

}  // namespace
