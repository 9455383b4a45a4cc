// The Io model in this process: preset partitions on the file store (the build's default files
// reach the store's resources at the runtime's start), mutes and volume, output-configuration
// items, input selection with the tuner's watch source and the device volume and LEDs seen
// through the model's test hooks, and the minute counters on a test clock.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/live/model/io/io_preset_data.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

using live_test::eventually;

std::mutex g_mu;
std::vector<uint32_t> g_volumes;
std::vector<std::pair<uint32_t, uint32_t>> g_leds;
std::vector<uint32_t> g_watch;
uint32_t g_watch_result = 0;
uint8_t g_system_state = 4;
uint32_t g_hotel_max = 255;

uint32_t hook_volume(uint32_t v) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_volumes.push_back(v);
    return 0;
}
void hook_led(uint32_t led, uint32_t pattern) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_leds.emplace_back(led, pattern);
}
uint32_t hook_watch(uint32_t source) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_watch.push_back(source);
    return g_watch_result;
}
uint32_t fake_state(uint8_t* s) {
    *s = g_system_state;
    return 0;
}
uint32_t fake_privcfg(uint32_t item, uint32_t* v) {
    if (item == 521) *v = g_hotel_max;
    else if (item == 522) *v = 255;
    else return 0x80000002u;
    return 0;
}

std::vector<uint8_t> read_partition(uint32_t partition, uint32_t size) {
    std::vector<uint8_t> buf(size);
    const int32_t h = pmo_mtd_open(0, partition, PMO_MTD_MODE_READ);
    if (h < 0) return {};
    const bool ok = pmo_mtd_read(uint32_t(h), 0, buf.data(), size) == 0;
    pmo_mtd_close(uint32_t(h));
    return ok ? buf : std::vector<uint8_t>{};
}
void write_partition(uint32_t partition, const void* data, uint32_t size) {
    const int32_t h = pmo_mtd_open(0, partition, PMO_MTD_MODE_WRITE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(pmo_mtd_write(uint32_t(h), 0, data, size), 0);
    pmo_mtd_close(uint32_t(h));
}

uint8_t pref(uint32_t offset) {
    uint8_t v = 0;
    DRTPF_Model_Pref_GetData(offset, &v, 1);
    return v;
}
void set_pref(uint32_t offset, uint8_t v) { DRTPF_Model_Pref_SetData(offset, &v, 1); }

class IoModel : public live_test::LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        io_model_reset_for_tests();
        DRTPF_Model_Pref_Reset();
        ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
        g_volumes.clear();
        g_leds.clear();
        g_watch.clear();
        g_watch_result = 0;
        g_system_state = 4;
        g_hotel_max = 255;
        io_model_set_test_hooks({hook_volume, hook_led, hook_watch});
        model_peers_t peers{};
        peers.system_get_state = fake_state;
        peers.privcfg_get_effective = fake_privcfg;
        DRTPF_Model_SetPeers(peers);
        model_queue_ = gModelQueue = fake_queue("ModelDispatcher", 100);
    }
    void start() {
        ASSERT_EQ(DRTPF_Model_Io_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Io_Spawn(), 0u);
        drain();
    }
    void stop_models() override { DRTPF_Model_Io_Stop(); }
    void TearDown() override {
        LiveModels::TearDown();
        io_model_reset_for_tests();
        DRTPF_Model_Pref_Reset();
    }

    // Handles a request as the task does and returns the reply (or the first event sent).
    _event_t request(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
                     uint64_t p4 = 0) {
        io_model_handle_event(event(type, 7, 99, p0, p1, p2, p3, p4));
        _event_t r{};
        EXPECT_TRUE(take(model_queue_, &r, 1000));
        return r;
    }
    _event_t select(uint8_t input) {
        io_model_handle_event(event(M_IO_REQUEST_SELECT_INPUT_SOURCE, 7, 99, input));
        for (_event_t r; take(model_queue_, &r, 1000);)
            if (r.header.type == M_IO_REPLY_SELECT_INPUT_SOURCE) return r;
        ADD_FAILURE() << "no select reply";
        return {};
    }
    _event_t config(uint32_t item, int64_t value, uint64_t p2 = 0) {
        return request(M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, item, uint64_t(value), p2);
    }
    std::vector<_event_t> drain() {
        std::vector<_event_t> out;
        for (_event_t e; pmo_msgq_read_timed(model_queue_, &e, 0) == 1;) out.push_back(e);
        return out;
    }
    static std::vector<uint32_t> volumes() {
        std::lock_guard<std::mutex> lk(g_mu);
        std::vector<uint32_t> v = g_volumes;
        g_volumes.clear();
        return v;
    }
    static int32_t pd_volume(int32_t volume) {
        uint8_t curve[8];
        EXPECT_EQ(DRTPF_Model_Io_GetPresetVolumeNonlinear(curve), 0u);
        int8_t steps[5];
        io_preset_pref_steps(0, steps);
        return io_scale_non_linear_to_pd(volume, steps, reinterpret_cast<int8_t*>(curve));
    }

    int32_t model_queue_ = 0;
};

// The first start finds no preset partition and writes all seven from the default files; a
// later start keeps them; a main partition of another product makes every partition reload
// from its default.
TEST_F(IoModel, PresetPartitionsComeFromTheDefaultFiles) {
    start();
    const std::string dir = quarn::paths::store_root() + "/bin/resources/default/";
    std::vector<std::vector<uint8_t>> defaults;
    for (const IoPresetPartition& p : kIoPresetPartitions) {
        SCOPED_TRACE(p.defaultFile);
        defaults.push_back(quarn::testing::read_bytes(dir + p.defaultFile));
        ASSERT_EQ(defaults.back().size(), sizeof(IoPresetFile)) << "installed below the store";
        EXPECT_EQ(read_partition(p.partition, sizeof(IoPresetFile)), defaults.back());
    }
    DRTPF_Model_Io_Stop();

    // The defaults carry this product's identifier: the next start keeps what is stored.
    std::vector<uint8_t> changed = defaults[2];
    changed[4] ^= 0x55;  // a curve point of the picture curves
    write_partition(45, changed.data(), uint32_t(changed.size()));
    start();
    EXPECT_EQ(read_partition(45, sizeof(IoPresetFile)), changed);
    DRTPF_Model_Io_Stop();

    std::vector<uint8_t> foreign = defaults[0];
    std::memcpy(foreign.data() + offsetof(IoPresetFile, identifier), "OTHER_PRODUCT", 14);
    write_partition(43, foreign.data(), uint32_t(foreign.size()));
    start();
    for (uint32_t i = 0; i < kIoPresetFiles; ++i)
        EXPECT_EQ(read_partition(kIoPresetPartitions[i].partition, sizeof(IoPresetFile)), defaults[i]) << i;
}

// Volume and mute rule: device volume calls and what is stored, from the start state (automatic
// mute on, user mute off).
TEST_F(IoModel, MuteAndVolumeRules) {
    start();
    struct Case {
        const char* what;
        bool autoMuteOff;
        bool userMute;
        uint8_t stored;
        uint32_t hotelMax;
        int32_t step;
        std::vector<int32_t> device;  // volumes handed to the device after the setup
        uint8_t storedAfter;
        uint32_t userMuteAfter;
    };
    const Case cases[] = {
        {"automatic mute on: only stored", false, false, 20, 255, +1, {}, 21, 0},
        {"user mute, +1: sound again", true, true, 20, 255, +1, {21}, 21, 0},
        {"user mute, -1: only stored", true, true, 20, 255, -1, {}, 19, 1},
        {"hotel maximum 30 at 50", true, false, 50, 30, 0, {30}, 50, 0},
        {"clamped at 100", true, false, 100, 255, +1, {100}, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        io_model_reset_for_tests();
        io_model_set_test_hooks({hook_volume, hook_led, hook_watch});
        start();
        g_hotel_max = c.hotelMax;
        set_pref(257, c.stored);
        set_pref(8184, 0);
        if (c.autoMuteOff) {
            ASSERT_EQ(DRTPF_Model_Io_SetAudioMute(0), 0u);
        }
        if (c.userMute) {
            EXPECT_EQ(config(2, 1).params[0], 0u);
        }
        volumes();
        const _event_t r = config(1, c.step);
        EXPECT_EQ(r.params[0], 0u);
        EXPECT_EQ(r.params[1], 1u);
        EXPECT_EQ(r.params[2], c.storedAfter);
        std::vector<uint32_t> expected;
        for (int32_t v : c.device) expected.push_back(uint32_t(pd_volume(v)));
        EXPECT_EQ(volumes(), expected);
        EXPECT_EQ(pref(257), c.storedAfter);
        EXPECT_EQ(io_model_view().userMute, c.userMuteAfter);
        EXPECT_EQ(pref(8184), c.userMuteAfter);
    }
}

// The first unmute after start applies the stored volume; unmuting is refused outside the
// system states 1 to 4; item 2 as the system model sends it releases the user mute, and a
// negative value only lowers the stored volume.
TEST_F(IoModel, UnmuteAndItemTwo) {
    start();
    EXPECT_EQ(io_model_view().autoMute, 1u);
    set_pref(257, 40);
    g_system_state = 0;
    EXPECT_EQ(DRTPF_Model_Io_SetAudioMute(0), 0x80000002u);
    EXPECT_EQ(io_model_view().autoMute, 1u);
    EXPECT_TRUE(volumes().empty());
    g_system_state = 3;
    EXPECT_EQ(DRTPF_Model_Io_SetAudioMute(0), 0u);
    EXPECT_EQ(volumes(), std::vector<uint32_t>{uint32_t(pd_volume(40))});

    EXPECT_EQ(config(2, 1).params[0], 0u);
    EXPECT_EQ(volumes(), std::vector<uint32_t>{0});
    const _event_t lowered = config(2, -1);
    EXPECT_EQ(lowered.params[2], 1u);
    EXPECT_EQ(lowered.params[3], 39u);
    EXPECT_TRUE(volumes().empty());
    const _event_t released = config(2, 0);
    EXPECT_EQ(released.params[0], 0u);
    EXPECT_EQ(released.params[1], 2u);
    EXPECT_EQ(released.params[3], 39u);
    EXPECT_EQ(volumes(), std::vector<uint32_t>{uint32_t(pd_volume(39))});
    EXPECT_EQ(pref(8184), 0);
}

TEST_F(IoModel, SelectionTransitionsAndReplies) {
    start();
    // N -> TR -> TR: the second selection runs no transition.
    _event_t r = select(1);
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 1u);
    EXPECT_EQ(r.header.type, M_IO_REPLY_SELECT_INPUT_SOURCE);
    EXPECT_EQ(r.header.transactionId, 7);
    EXPECT_EQ(r.header.responseMsq, 99);
    r = select(1);
    EXPECT_EQ(r.params[1], 1u);
    EXPECT_EQ(g_watch, std::vector<uint32_t>{1});
    // TR -> 5 keeps the tuner on TR; 5 -> TR calls nothing either.
    EXPECT_EQ(select(5).params[1], 5u);
    EXPECT_EQ(select(1).params[1], 1u);
    EXPECT_EQ(g_watch, std::vector<uint32_t>{1});
    EXPECT_EQ(io_model_view().tunerSource, 1);

    // A failed transition answers with the unchanged input; the next selection is served.
    g_watch_result = 0x8000000Au;
    r = select(2);
    EXPECT_EQ(r.params[0], 0x8000000Au);
    EXPECT_EQ(r.params[1], 1u);
    EXPECT_EQ(io_model_view().state, 0u);
    g_watch_result = 0;
    r = select(3);
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 3u);
    const _event_t cfg = config(0, 0);
    EXPECT_EQ(cfg.header.type, M_IO_REPLY_SET_OUTPUT_CONFIGURATION) << "output configuration is served too";
}

// An external input reports its input error once, on the 31st tick after the selection; the
// next selection clears it.
TEST_F(IoModel, ExternalInputErrorOnThe31stTick) {
    start();
    EXPECT_EQ(select(129).params[1], 129u);
    EXPECT_EQ(io_model_view().state, 3u);
    EXPECT_EQ(g_watch, std::vector<uint32_t>{5});
    drain();
    auto errors = [&] {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const _event_t& e : drain())
            if (e.header.type == M_NOTIFY_ERROR_EVENT) out.emplace_back(e.params[0], e.params[1]);
        return out;
    };
    for (int i = 0; i < 30; ++i) io_model_tick();
    EXPECT_TRUE(errors().empty());
    io_model_tick();
    EXPECT_EQ(errors(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, kIoInputError}}));
    for (int i = 0; i < 40; ++i) io_model_tick();
    EXPECT_TRUE(errors().empty()) << "once";
    io_model_handle_event(event(M_IO_REQUEST_SELECT_INPUT_SOURCE, 0, 0, 1));
    EXPECT_EQ(errors(), (std::vector<std::pair<uint64_t, uint64_t>>{{1, kIoInputError}}));
    EXPECT_EQ(io_model_view().state, 0u);
}

// Item 9 in the cinema mode copies the cinema values into the user record, switches to the
// user mode and stores sharpness + 1; a broken video target is repaired and written back.
TEST_F(IoModel, PictureItemInCinemaModeAndBrokenTarget) {
    start();
    set_pref(768 + 8, 7);     // broken: neither 0 nor 8
    set_pref(848 + 20 * 8, 2);  // record 8: cinema
    EXPECT_EQ(select(5).params[0], 0u);
    ASSERT_EQ(DRTPF_Model_Io_LoadOutputConfiguration(), 0u);
    EXPECT_EQ(pref(768 + 8), 8) << "repaired and written back";
    int8_t cinema[7];
    uint8_t src = 0;
    ASSERT_EQ(DRTPF_Model_Io_GetPresetVideoPreset(2, cinema, &src), 0u);
    EXPECT_EQ(src, 12);
    const _event_t r = config(9, 1);
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 9u);
    EXPECT_EQ(r.params[2], uint64_t(cinema[2] + 1));
    uint8_t rec[20];
    DRTPF_Model_Pref_GetData(848 + 20 * 8, rec, sizeof rec);
    EXPECT_EQ(rec[0], 4) << "user mode";
    EXPECT_EQ(rec[6], 2) << "base mode cinema";
    // user: backlight, black level, colour, hue, sharpness, contrast, colour temperature
    const int8_t expected[7] = {cinema[5], cinema[0], cinema[3], cinema[4], int8_t(cinema[2] + 1), cinema[1],
                                cinema[6]};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(int8_t(rec[7 + i]), expected[i]) << i;
}

// On the PC input only items 5 to 11 and 33 run; no input refuses the picture items.
TEST_F(IoModel, PcRefusals) {
    start();
    EXPECT_EQ(config(7, 0).params[0], 0x80000002u) << "no input selected";
    EXPECT_EQ(select(131).params[1], 131u);
    EXPECT_EQ(config(3, 6).params[0], 0x80000002u);
    EXPECT_EQ(config(30, 6).params[0], 0x80000002u);
    EXPECT_EQ(config(13, 1).params[0], 0x80000001u);
    EXPECT_EQ(config(7, 1).params[0], 0u);
    EXPECT_EQ(config(34, 0).params[0], 0x80000001u);
}

TEST_F(IoModel, SdDisplayCycle) {
    start();
    EXPECT_EQ(select(1).params[0], 0u);
    IoPictureInfo sd{};
    sd.kind = 2;
    sd.sizeClass = 1;
    sd.width = 720;
    sd.height = 480;
    io_model_set_picture_for_tests(sd);
    EXPECT_EQ(config(16, 1).params[0], 0u);  // automatic wide on
    io_model_set_picture_for_tests(sd);
    ASSERT_EQ(DRTPF_Io_Set_display_mode(1), 0u);
    std::vector<uint64_t> modes;
    for (int i = 0; i < 3; ++i) modes.push_back(config(28, 1).params[2]);
    EXPECT_EQ(modes, (std::vector<uint64_t>{3, 4, 1}));
    EXPECT_EQ(config(28, -7).params[2], 4u) << "a step beyond the length stays in the cycle (-7 is -1)";
}

TEST_F(IoModel, PresetRequestsOutOfRangeAreRefused) {
    start();
    EXPECT_EQ(select(1).params[0], 0u);
    int8_t values[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t curve[8] = {};
    struct Case {
        const char* what;
        uint32_t result;
    };
    const Case cases[] = {
        {"picture values mode 4",
         uint32_t(request(M_IO_REQUEST_SET_PRESET, 5, 4, uint64_t(uintptr_t(values))).params[0])},
        {"sound values mode 9",
         uint32_t(request(M_IO_REQUEST_SET_PRESET, 6, 9, uint64_t(uintptr_t(values))).params[0])},
        {"picture curve item 7",
         uint32_t(request(M_IO_REQUEST_SET_PRESET, 2, 0, 7, uint64_t(uintptr_t(curve)), 0).params[0])},
        {"colour temperature level 3",
         uint32_t(request(M_IO_REQUEST_SET_PRESET, 1, 0, 3, uint64_t(uintptr_t(values))).params[0])},
        {"item 8", uint32_t(request(M_IO_REQUEST_SET_PRESET, 8).params[0])},
        {"getter mode 4", DRTPF_Model_Io_GetPresetVideoNonlinear(4, 0, curve, nullptr)},
        {"getter level 3", DRTPF_Model_Io_GetPresetColorTemp(3, nullptr, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, 0x80000001u) << c.what;
    EXPECT_EQ(request(M_IO_REQUEST_SET_BACKLIGHT, 1, 1).params[0], 0x80000001u) << "p1 must be 2";
}

// LED causes work before the model is initialised; the patterns depend on the LED group.
TEST_F(IoModel, LedPatternsPerGroup) {
    auto group = [](uint8_t g) {
        uint8_t block[kInitSetSize];
        DRTPF_PD_InitSet_GetInitialSetting(block);
        block[2912] = g;
        DRTPF_PD_InitSet_SetInitialSetting(block);
    };
    using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
    auto calls = [] {
        std::lock_guard<std::mutex> lk(g_mu);
        Calls c = g_leds;
        g_leds.clear();
        return c;
    };
    group(0);
    DRTPF_Model_Io_SetLedPatternCouse(0x001);
    EXPECT_EQ(calls(), (Calls{{0, 0}, {1, 0}}));
    DRTPF_Model_Io_SetLedPatternCouse(0x001);
    EXPECT_TRUE(calls().empty()) << "the cause already in its slot";
    DRTPF_Model_Io_SetLedPatternCouse(0x002);
    DRTPF_Model_Io_SetLedPatternCouse(0x102);
    calls();
    DRTPF_Model_Io_SetLedPatternCouse(0x101);
    EXPECT_TRUE(calls().empty()) << "0x102 sticks";
    EXPECT_EQ(io_model_view().ledCause[1], 0x102u);
    DRTPF_Model_Io_SetLedPatternCouse(0xB00);
    EXPECT_TRUE(calls().empty()) << "no such group";

    io_model_reset_for_tests();
    io_model_set_test_hooks({hook_volume, hook_led, hook_watch});
    group(1);
    DRTPF_Model_Io_SetLedPatternCouse(0x002);
    EXPECT_EQ(calls(), (Calls{{2, 2}}));
    DRTPF_Model_Io_SetLedPatternCouse(0x601);
    calls();
    DRTPF_Model_Io_SetLedPatternCouse(0x503);
    EXPECT_EQ(calls(), (Calls{{2, 2}, {3, 2}}));
    DRTPF_Model_Io_SetLedPatternCouse(0x302);
    EXPECT_EQ(calls(), (Calls{{2, 6}, {3, 6}}));

    io_model_reset_for_tests();
    io_model_set_test_hooks({hook_volume, hook_led, hook_watch});
    group(2);
    DRTPF_Model_Io_SetLedPatternCouse(0x002);
    calls();
    DRTPF_Model_Io_SetLedPatternCouse(0xA01);
    EXPECT_EQ(calls(), (Calls{{2, 2}, {3, 3}}));
    DRTPF_Model_Io_SetLedPatternCouse(0x901);
    EXPECT_EQ(calls(), (Calls{{2, 2}, {3, 1}}));
}

// The task counts power-on minutes on the runtime clock and saves the totals every 60 counted
// minutes; a request for the power-on minutes saves them as well.
TEST_F(IoModel, TotalsSavedAfterSixtyMinutes) {
    pmo_clock_inject(1700000000, 0);
    start();
    pmo_taskset_setstat(0, 1);
    auto advance = [](int minutes) {
        ASSERT_TRUE(eventually([] { return pmo_clock_waiters() > 0; }));
        pmo_clock_advance_ms(int64_t(minutes) * 60000);
    };
    advance(59);
    ASSERT_TRUE(eventually([] { return io_model_view().totalOn == 59; }));
    EXPECT_TRUE(read_partition(55, 8).empty()) << "not saved before 60 counted minutes";
    advance(1);
    ASSERT_TRUE(eventually([] { return io_model_view().totalOn == 60; }));
    ASSERT_TRUE(eventually([] { return !read_partition(55, 8).empty(); }));
    const std::vector<uint8_t> saved = read_partition(55, 8);
    EXPECT_EQ(saved, (std::vector<uint8_t>{0, 0, 0, 0, 60, 0, 0, 0})) << "backlight minutes first";
    advance(2);
    ASSERT_TRUE(eventually([] { return io_model_view().totalOn == 62; }));
    EXPECT_EQ(read_partition(55, 8)[4], 60);
    EXPECT_EQ(DRTPF_Model_Io_GetTotalOnTime(), 62u);
    EXPECT_EQ(read_partition(55, 8)[4], 62);
}

}  // namespace
