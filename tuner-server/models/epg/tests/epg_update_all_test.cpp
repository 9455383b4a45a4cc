// The update-all scan over a fake DTV dispatcher queue: the model's handlers driven with the
// replies the player, the Io model and the tuner manager would send, on the injected clock,
// with channel and service lists installed as the scanner's peers.
#include <cstring>
#include <map>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/tests/models_fixture.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/epg/epg_update_all.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

using namespace epg;

// 2026-12-17 00:00 local time plus an hour.
constexpr int64_t kClock = 1797606000;

// Byte images of the lists that the scanner peers hand out, keyed by wave (1 terrestrial, 2 BS, 3
// CS). An image is a 32-bit little-endian count followed by 36-byte records. The held counter
// rises with each successful get and falls with each release, whichever list was meant, so a get
// without its release shows up in TearDown as a value above zero.
struct Lists {
    std::map<uint8_t, std::vector<uint8_t>> channels, services;
    int held = 0;
};
Lists g_lists;

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
// Writes the least significant byte first whatever the host's byte order: 78 is stored as 4E 00 00
// 00.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A channel list of `tsids`; terrestrial records carry scan indices, satellite ones a
// frequency of 1,000 + index MHz.
void set_channels(uint8_t wave, const std::vector<uint16_t>& tsids,
                  const std::vector<uint8_t>& indices = {}) {
    std::vector<uint8_t> v(4 + 36 * tsids.size(), 0);
    put32(v, 0, static_cast<uint32_t>(tsids.size()));
    for (size_t i = 0; i < tsids.size(); ++i) {
        // Record i starts at 4 + 36 * i, so for i = 1 the transport_stream_id is at byte 42, the
        // scan index at 46 and the frequency at 72. Index and frequency are both written whatever
        // the wave; the scan picks the one that applies.
        put16(v, 4 + 36 * i + 2, tsids[i]);
        v[4 + 36 * i + 6] = i < indices.size() ? indices[i] : 0;
        put32(v, 4 + 36 * i + 32, static_cast<uint32_t>(1000 + i));
    }
    // Replaces the wave's image in place, so it must not run while a pointer from get_list is
    // still in use.
    g_lists.channels[wave] = v;
}
// Services are {service_id, service type} pairs. The type goes to byte 8 of the record, where the
// completeness check finds out whether a service has to be examined.
void set_services(uint8_t wave, const std::vector<std::pair<uint16_t, uint8_t>>& services) {
    std::vector<uint8_t> v(4 + 36 * services.size(), 0);
    put32(v, 0, static_cast<uint32_t>(services.size()));
    for (size_t i = 0; i < services.size(); ++i) {
        put16(v, 4 + 36 * i + 2, services[i].first);
        v[4 + 36 * i + 8] = services[i].second;
    }
    g_lists.services[wave] = v;
}
// Stands in for both scanner getters. A wave outside 1 to 3 fails before the hold is counted, so a
// caller that gets an error must not release. A valid wave without a list succeeds with a count of
// zero and still has to be released.
uint32_t get_list(std::map<uint8_t, std::vector<uint8_t>>& m, const uint8_t** out, uint8_t wave) {
    if (wave < 1 || wave > 3) return 0x80000001u;
    ++g_lists.held;
    auto it = m.find(wave);
    static const uint8_t empty[4] = {0, 0, 0, 0};
    *out = it == m.end() ? empty : it->second.data();
    return 0;
}

// Waves for which the scan asked for a reservation update, in call order. It is a global because
// the peer lambdas must convert to plain function pointers and so cannot capture the fixture.
std::vector<uint8_t> g_updated_waves;

// Drives the model without threads for the player, the tuner or the Io model: a test passes a
// reply to run(), which calls the handler directly, and then drains the fake queues to see what
// the handler posted. A request stays unanswered until the test supplies its reply, so the states
// between two replies can be checked one by one.
class EpgUpdateAllTest : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        pmo_clock_inject(kClock, 1);
        ASSERT_EQ(pmo_mtd_libinit(), 0);
        quarn::UserDefaults::reset_standard();
        MacPD_removeAllSaveData();
        // Nobody reads these two queues except the tests. The handlers' posts pile up until
        // drain() takes them, so a drain returns everything since the previous one.
        gDtvQueue = fake_queue("DtvDispatcher", 400);
        gModelQueue = fake_queue("ModelDispatcher", 50);
        // The preference block loads its defaults from the server's resources.
        quarn::Bundle::set_main(
            quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
        DRTPF_Model_Pref_Reset();
        ASSERT_EQ(DRTPF_Model_Pref_Initialize(), 0u);
        ASSERT_EQ(Epg_Initialize(), 0u);
        // The load has to be over before a test touches the store or starts a scan, hence the wait
        // straight after the task is created.
        ASSERT_EQ(Epg_SaveTaskCreate(true), 0);
        wait_load_finish();
        g_lists = Lists{};
        g_updated_waves.clear();
        model_peers_t p{};
        p.scanner_get_channel_list = [](const uint8_t** l, uint8_t w) {
            return get_list(g_lists.channels, l, w);
        };
        p.scanner_release_channel_list = [] { --g_lists.held; };
        p.scanner_get_service_list = [](const uint8_t** l, uint8_t w) {
            return get_list(g_lists.services, l, w);
        };
        p.scanner_release_service_list = [] { --g_lists.held; };
        // Records the wave and reports success. The tests compare the whole vector, so a repeated
        // or missing call for a wave fails them as well as a wrong order.
        p.recorder_update_reservations = [](uint8_t wave) -> uint32_t {
            g_updated_waves.push_back(wave);
            return 0;
        };
        DRTPF_Model_SetPeers(p);
    }
    // The hold count is checked first, before any model is taken down. The rest undoes SetUp from
    // the programme-guide model outwards, with the injected clock released only after the models
    // are finalised.
    void TearDown() override {
        EXPECT_EQ(g_lists.held, 0) << "a list lock was left held";
        Epg_Finalize();
        DRTPF_Model_Pref_Finalize();
        DRTPF_Model_Pref_Reset();
        quarn::Bundle::reset_main();
        pmo_mtd_finalize();
        quarn::UserDefaults::reset_standard();
        pmo_clock_release();
        ModelCore::TearDown();
    }
    static std::vector<_event_t> drain(int32_t queue) {
        std::vector<_event_t> out;
        // Reads with a zero time-out, so it returns as soon as the queue is empty. The events are
        // consumed: a test that needs several kinds from one step must keep the vector and filter
        // it with of_type.
        _event_t e;
        while (pmo_msgq_read_timed(queue, &e, 0) == 1) out.push_back(e);
        return out;
    }
    static std::vector<_event_t> of_type(const std::vector<_event_t>& v, uint32_t type) {
        std::vector<_event_t> out;
        for (const _event_t& e : v)
            if (e.header.type == type) out.push_back(e);
        return out;
    }
    // Delivers one event to the model and returns when the handler has finished. For the replies
    // p0 is the result, zero for success; for a start request p0 is the kind and p1 the wave.
    static void run(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
        epg_model_handle_event(event(type, 0x55, 7, p0, p1));
    }
    // The progress notices among `sent`, as {status, done, total, tsid}.
    static std::vector<std::vector<uint32_t>> progress(const std::vector<_event_t>& sent) {
        std::vector<std::vector<uint32_t>> out;
        for (const _event_t& e : of_type(sent, M_NOTIFY_EPG_UPDATE_PROGRESS))
            out.push_back({static_cast<uint32_t>(e.params[0]), static_cast<uint32_t>(e.params[1]),
                           static_cast<uint32_t>(e.params[2]), static_cast<uint32_t>(e.params[3])});
        return out;
    }
    // Gives up the transport stream being collected: two silent receive time-outs.
    static void give_up() {
        // Works only for a stream from which no section has been noticed. After a section, two
        // silent time-outs are not enough and the stopwatch has to run out too, as the second
        // stream of the one-wave test shows.
        ASSERT_EQ(epg_model_state(), kEpgUpdateCollecting);
        epga_receive_timeout();
        epga_receive_timeout();
        ASSERT_EQ(epg_model_state(), kEpgUpdateStopping);
    }
    // A start and its stop-play reply: the scan tunes its first transport stream.
    static std::vector<_event_t> start(uint32_t kind, uint32_t wave = 0) {
        // Returns only what the start itself posted. The tests pass
        // M_DTVPLAYER_REPLY_SELECT_CHANNEL themselves, and an accepted scan stays in
        // kEpgUpdateStarting until they do.
        run(M_EPG_REQUEST_START_UPDATE_ALL, kind, wave);
        std::vector<_event_t> sent = drain(gDtvQueue);
        return sent;
    }
};

// Each transport stream is worth 26 units, so three make a total of 78. Finishing a stream moves
// the count to the next multiple of 26 however many periodic notices came before: 26, then 27 to
// 29, then 52, then 78.
TEST_F(EpgUpdateAllTest, OneWaveTunesEveryTransportStreamAndReportsInUnitsOf26) {
    system_model_set_state_for_test(0, 1, 0);
    set_channels(1, {0x7FE0, 0x7FE1, 0x7FE2}, {63, 64, 12});
    std::vector<_event_t> sent = start(kEpgUpdateAll1Wave);
    ASSERT_EQ(of_type(sent, M_EPG_REPLY_START_UPDATE_ALL).size(), 1u);
    EXPECT_EQ(of_type(sent, M_EPG_REPLY_START_UPDATE_ALL)[0].params[0], 0u);
    ASSERT_EQ(of_type(sent, M_DTVPLAYER_REQUEST_SELECT_CHANNEL).size(), 1u);  // stop play
    EXPECT_EQ(epg_model_state(), kEpgUpdateStarting);
    // The table: terrestrial frequencies from the plan (U 13 at 473 MHz, C 22 at 167 MHz).
    ASSERT_EQ(epga_ts_count(), 3u);
    // The records also carry 1000 to 1002 as their frequency, which a terrestrial scan ignores in
    // favour of the scan index. Indices 63 and 64 are neighbouring channels 6 MHz apart, giving
    // 473 and 479.
    EXPECT_EQ(epga_ts_frequency(0), 473);
    EXPECT_EQ(epga_ts_frequency(1), 479);
    EXPECT_EQ(epga_ts_frequency(2), 167);

    run(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    sent = drain(gDtvQueue);
    std::vector<_event_t> tune = of_type(sent, TUNER_REQUEST_START_TRANSFER);
    ASSERT_EQ(tune.size(), 1u);
    EXPECT_EQ(tune[0].params[0], 473u);
    EXPECT_EQ(tune[0].params[1], 0u);  // terrestrial: no transport_stream_id
    EXPECT_EQ(epg_model_state(), kEpgUpdateTuning);

    run(TUNER_REPLY_START_TRANSFER, 0);
    EXPECT_EQ(epg_model_state(), kEpgUpdateCollecting);
    EXPECT_EQ(of_type(drain(gDtvQueue), DEMUX_REQUEST_START_FILTER).size(), 5u);
    give_up();
    sent = drain(gDtvQueue);
    EXPECT_EQ(of_type(sent, TUNER_REQUEST_STOP_TRANSFER).size(), 1u);
    // Status 2 marks a stream that was given up. Periodic notices and a stream that completed
    // carry status 1, and the end of the whole update carries 3.
    EXPECT_EQ(progress(sent), (std::vector<std::vector<uint32_t>>{{2, 26, 78, 0x7FE0}}));

    // The second transport stream: periodic notices count 27, 28, 29 while sections arrive.
    run(TUNER_REPLY_STOP_TRANSFER, 0);
    run(TUNER_REPLY_START_TRANSFER, 0);
    drain(gDtvQueue);
    for (int i = 0; i < 3; ++i) {
        // Each 31-second step is long enough for one more periodic notice, so three steps give
        // exactly three.
        pmo_clock_advance_ms(31000);
        epga_section_notice();
        epga_section_stored(0x58);  // an extended section never completes a stream
    }
    EXPECT_EQ(progress(drain(gDtvQueue)),
              (std::vector<std::vector<uint32_t>>{{1, 27, 78, 0x7FE1}, {1, 28, 78, 0x7FE1},
                                                  {1, 29, 78, 0x7FE1}}));
    // Sections were seen, so silence gives up only when the 792-s stopwatch has run out.
    epga_receive_timeout();
    epga_receive_timeout();
    EXPECT_EQ(epg_model_state(), kEpgUpdateCollecting);
    pmo_clock_advance_ms(kEpgUpdateTsStopwatchMs);
    epga_receive_timeout();
    EXPECT_EQ(epg_model_state(), kEpgUpdateStopping);
    EXPECT_EQ(progress(drain(gDtvQueue)),
              (std::vector<std::vector<uint32_t>>{{2, 52, 78, 0x7FE1}}));

    run(TUNER_REPLY_STOP_TRANSFER, 0);
    run(TUNER_REPLY_START_TRANSFER, 0);
    give_up();
    // Drops the third stream's own notice, so that the next drain holds only the final one, whose
    // transport_stream_id is 0.
    drain(gDtvQueue);
    run(TUNER_REPLY_STOP_TRANSFER, 0);
    sent = drain(gDtvQueue);
    EXPECT_EQ(progress(sent), (std::vector<std::vector<uint32_t>>{{3, 78, 78, 0}}));
    EXPECT_EQ(epg_model_state(), kEpgIdle);
    // One call for the wave, not one for each of its three transport streams.
    EXPECT_EQ(g_updated_waves, std::vector<uint8_t>{1});
}

TEST_F(EpgUpdateAllTest, RefusedStarts) {
    struct Case {
        uint32_t kind, wave;
    };
    // No wave has channels; a select of wave 4; an unknown kind.
    for (Case c : {Case{kEpgUpdateAll3Wave, 0}, Case{kEpgUpdateSelect1Wave, 4}, Case{7, 0}}) {
        SCOPED_TRACE(c.kind);
        system_model_set_state_for_test(0, 1, 0);
        std::vector<_event_t> sent = start(c.kind, c.wave);
        // The refusal is the only event posted. No stop-play request goes out, so a refused start
        // leaves the player alone.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header.type, M_EPG_REPLY_START_UPDATE_ALL);
        EXPECT_EQ(sent[0].params[0], 0x80000001u);
        EXPECT_EQ(epg_model_state(), kEpgIdle);
    }
}

TEST_F(EpgUpdateAllTest, ThreeWavesFromBsRunBsCsThenTerrestrialAndStampThePreference) {
    system_model_set_state_for_test(0, 2, 0);
    epg_set_current_wave(2);
    set_channels(1, {0x7FE0});
    set_channels(2, {0x4010, 0x4011});
    set_channels(3, {0x6020});
    std::vector<_event_t> sent = start(kEpgUpdateAll3Wave);
    EXPECT_TRUE(of_type(sent, M_IO_REQUEST_SELECT_INPUT_SOURCE).empty());  // BS is the input
    run(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    std::vector<uint32_t> tuned_ts;
    std::vector<uint64_t> inputs;
    // Four streams and two input changes need six passes; the limit of 12 keeps a scan that never
    // returns to idle from hanging the test.
    for (int step = 0; step < 12 && epg_model_state() != kEpgIdle; ++step) {
        sent = drain(gDtvQueue);
        for (const _event_t& e : of_type(sent, TUNER_REQUEST_START_TRANSFER))
            tuned_ts.push_back(static_cast<uint32_t>(e.params[1]));
        std::vector<_event_t> input = of_type(sent, M_IO_REQUEST_SELECT_INPUT_SOURCE);
        // A new wave needs its input first. The tune request is posted only after the Io reply, so
        // this pass ends here and the next one picks the request up.
        if (!input.empty()) {
            inputs.push_back(input[0].params[0]);
            run(M_IO_REPLY_SELECT_INPUT_SOURCE, 0);
            continue;
        }
        run(TUNER_REPLY_START_TRANSFER, 0);
        give_up();
        run(TUNER_REPLY_STOP_TRANSFER, 0);
    }
    EXPECT_EQ(epg_model_state(), kEpgIdle);
    // The last entry is the terrestrial stream 0x7FE0, which is tuned by frequency alone and
    // passes 0 as its transport_stream_id.
    EXPECT_EQ(tuned_ts, (std::vector<uint32_t>{0x4010, 0x4011, 0x6020, 0}));
    EXPECT_EQ(inputs, (std::vector<uint64_t>{3, 1}));
    EXPECT_EQ(g_updated_waves, (std::vector<uint8_t>{2, 3, 1}));
    uint32_t stamp = 0;
    ASSERT_EQ(DRTPF_Model_Pref_GetData(kPrefLastEpgUpdateAll, &stamp, 4), 0u);
    const uint32_t now = pmo_time_getsystem();
    EXPECT_TRUE(stamp == now || stamp + 1 == now) << stamp << " " << now;  // the clock runs
}

TEST_F(EpgUpdateAllTest, TuningFailsFourTimesThenTheUpdateEnds) {
    system_model_set_state_for_test(0, 3, 0);
    epg_set_current_wave(3);
    set_channels(3, {0x6020, 0x6021});
    start(kEpgUpdateAll1Wave);
    run(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    drain(gDtvQueue);
    // The first request and three repeats make four attempts, all for 0x6020.
    for (int i = 0; i < 3; ++i) {
        run(TUNER_REPLY_START_TRANSFER, 0x80000003u);
        std::vector<_event_t> again = of_type(drain(gDtvQueue), TUNER_REQUEST_START_TRANSFER);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].params[1], 0x6020u);
        EXPECT_EQ(epg_model_state(), kEpgUpdateTuning);
    }
    run(TUNER_REPLY_START_TRANSFER, 0x80000003u);
    // The fourth failure ends the whole update instead of moving on to 0x6021. The stream in hand
    // counts as a full 26, so the final notice says 26 of 52.
    EXPECT_EQ(progress(drain(gDtvQueue)), (std::vector<std::vector<uint32_t>>{{3, 26, 52, 0}}));
    EXPECT_EQ(epg_model_state(), kEpgIdle);
}

TEST_F(EpgUpdateAllTest, StopWhileTuningAnswersAndReportsToTheModelDispatcher) {
    system_model_set_state_for_test(0, 1, 0);
    set_channels(1, {0x7FE0});
    start(kEpgUpdateAll1Wave);
    run(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    drain(gDtvQueue);
    run(M_EPG_REQUEST_STOP_UPDATE_ALL);
    std::vector<_event_t> sent = drain(gDtvQueue);
    // The stop does not wait for the tuner: filters, transfer and reply are all posted within this
    // one call, and the model is idle afterwards.
    EXPECT_EQ(of_type(sent, DEMUX_REQUEST_STOP_FILTER).size(), 1u);
    EXPECT_EQ(of_type(sent, TUNER_REQUEST_STOP_TRANSFER).size(), 1u);
    ASSERT_EQ(of_type(sent, M_EPG_REPLY_STOP_UPDATE_ALL).size(), 1u);
    EXPECT_EQ(of_type(sent, M_EPG_REPLY_STOP_UPDATE_ALL)[0].params[0], 0u);
    EXPECT_TRUE(progress(sent).empty());
    // Unlike a scan that ends by itself, a requested stop sends its final notice to gModelQueue,
    // while the reply above goes to gDtvQueue.
    EXPECT_EQ(progress(drain(gModelQueue)), (std::vector<std::vector<uint32_t>>{{3, 26, 26, 0}}));
    // The late start-transfer reply is ignored in state 0.
    run(TUNER_REPLY_START_TRANSFER, 0);
    EXPECT_TRUE(drain(gDtvQueue).empty());
    EXPECT_EQ(epg_model_state(), kEpgIdle);
}

// A transport stream with one TV service (0x0400) and one radio service (0x0401); the TV
// service's 64 segments complete at version 3 (day 4 on: 5), received today.
class EpgCompletenessTest : public EpgUpdateAllTest {
protected:
    void SetUp() override {
        EpgUpdateAllTest::SetUp();
        store = epg_store_of(1);
        const uint32_t now = epg_now();
        // Rounds down to the start of the day, so that segment 0 of day 0 is the first three hours
        // of today.
        store->data_day = now - now % kDaySeconds;
        epgTsList_t* ts = new_ts(store, 0x7FE0);
        insert_ts(store, ts);
        for (uint16_t id : {0x0400, 0x0401}) {
            epgServiceList_t* s = new_service(store, id);
            // Takes the address of s and may change it, so the insertion below must use s as it
            // stands after this call.
            ASSERT_EQ(new_sch_event(store, &s), 0u);
            insert_service_in_ts(ts, s);
        }
        tv = get_service(store, 0x0400);
        for (uint32_t i = 0; i < 64; ++i) {
            // The 64 segments are eight days of eight. Indices 0 to 31 (days 0 to 3) must agree on
            // one version and 32 to 63 (days 4 to 7) on another; the two groups may differ.
            tv->segment_list[i / 8][i % 8].version = i < 32 ? 3 : 5;
            tv->segment_list[i / 8][i % 8].receive_time = now;
        }
        set_services(1, {{0x0400, 0x01}, {0x0401, 0x02}});
    }
    epgSubData_t* store = nullptr;
    epgServiceList_t* tv = nullptr;
};

// Every change is undone before the next one, so that each expected 0 has a single cause.
TEST_F(EpgCompletenessTest, SegmentRules) {
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 1);
    EXPECT_EQ(epga_is_complete(store, 0x7FE1), 0);  // not in the store
    // One segment of another version, or received on another day, breaks completeness.
    tv->segment_list[6][3].version = 4;
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 0);
    tv->segment_list[6][3].version = 5;
    tv->segment_list[2][1].receive_time -= kDaySeconds;
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 0);
    tv->segment_list[2][1].receive_time += kDaySeconds;
    // Day 4's first segment still without a basic section.
    tv->segment_list[4][0].version = -1;
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 0);
    tv->segment_list[4][0].version = 5;
    // The radio service's empty schedule never prevents completion; a TV service of an
    // unknown type is not examined either.
    set_services(1, {{0x0400, 0xC0}, {0x0401, 0x02}});
    // The same gap that prevented completion above is harmless now, because type 0xC0 takes the
    // service out of the check.
    tv->segment_list[4][0].version = -1;
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 1);
}

TEST_F(EpgCompletenessTest, OnlySegmentsFromNowOnAreExamined) {
    // 22:30: segment 7 onwards; the day-0 reference is slot 7.
    pmo_clock_inject(kClock - 3600 + 22 * 3600 + 1800, 1);
    for (uint32_t i = 0; i < 64; ++i) tv->segment_list[i / 8][i % 8].receive_time = epg_now();
    // Segments 0 to 6 are already over at 22:30 (22.5 / 3 = 7.5, so the current one is 7). Their
    // differing version must not count.
    for (uint32_t i = 0; i < 7; ++i) tv->segment_list[0][i].version = 1;
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 1);
    tv->segment_list[0][7].version = 1;  // the reference itself differs from segments 8..31
    EXPECT_EQ(epga_is_complete(store, 0x7FE0), 0);
}

TEST_F(EpgCompletenessTest, ACompleteStreamEndsItsCollection) {
    system_model_set_state_for_test(0, 1, 0);
    epg_set_current_wave(1);
    set_channels(1, {0x7FE0, 0x7FE1});
    start(kEpgUpdateAll1Wave);
    run(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0);
    run(TUNER_REPLY_START_TRANSFER, 0);
    drain(gDtvQueue);
    // The store was filled by SetUp, so a single basic section is enough to trigger the check and
    // find the stream complete. Table 0x58 in the one-wave test does not have this effect.
    epga_section_stored(0x50);
    std::vector<_event_t> sent = drain(gDtvQueue);
    EXPECT_EQ(progress(sent), (std::vector<std::vector<uint32_t>>{{1, 26, 52, 0x7FE0}}));
    EXPECT_EQ(of_type(sent, TUNER_REQUEST_STOP_TRANSFER).size(), 1u);
    EXPECT_EQ(epg_model_state(), kEpgUpdateStopping);
}

}  // namespace
