// The live player on the simulated tuner: the driver proxy runs in this process (the device
// layer's live-path fixture) and the live harness runs the model and DTV dispatchers with the
// whole reception (demux, section manager, tuner manager, channel lists, live player). The
// channel lists are written as saved items from the broadcast's channels.json before the
// models start, so the player finds them as it would after a scan.
#include "tools/probe-harness/stream_capture.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"
#include "tuner-server/models/live/tests/live_player_fixture.h"

namespace {

using live_test::eventually;
using live_test::LivePlayer;
using live_test::MapService;
using live_test::MapStream;


TEST_F(LivePlayer, ServiceIdSelectionOnTerrestrialAndBs) {
    const MapStream& gr = stream(1);
    select_and_complete(gr.services[0].sid, 0);
    expect_playing(gr.services[0]);
    // BS after the Io model's input switch.
    _event_t io{};
    ASSERT_TRUE(harness_.select_input(2, &io, 10000));
    ASSERT_EQ(io.params[0], 0u);
    const MapStream& bs = stream(2);
    select_and_complete(bs.services[0].sid, 0);
    expect_playing(bs.services[0]);
}

// The hand-over to the TV application: the streaming device's output holds the programme.
TEST_F(LivePlayer, StreamingOutputHoldsTheSelectedProgramme) {
    if (quarn::testing::command_output("command -v ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
    const MapStream& gr = stream(1);
    select_and_complete(gr.services[0].sid, 0);
    const std::string file = quarn::testing::home() + "/capture.ts";
    uint64_t bytes = 0;
    std::string err;
    ASSERT_TRUE(quarn::probe::capture_live_stream(1, gr.services[0].sid, 2.0, file, &bytes, &err)) << err;
    ASSERT_GT(bytes, 0u);
    const std::string out = quarn::testing::command_output(
        "ffprobe -v error -show_entries program=program_id:stream=codec_type -of compact " + file + " 2>&1");
    EXPECT_NE(out.find("program_id=" + std::to_string(gr.services[0].sid)), std::string::npos) << out;
    EXPECT_NE(out.find("codec_type=video"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_type=audio"), std::string::npos) << out;
}

TEST_F(LivePlayer, SelectionTypes) {
    const MapStream& gr27 = stream(1, 0);
    const MapStream& gr25 = stream(1, 1);
    // 1: the three-digit number of the second service of the first stream.
    const uint16_t number = uint16_t(gr27.key * 10 + 2);
    uint32_t r = 1;
    size_t from = mark();
    ASSERT_TRUE(reply(select(1, number % 1000, number / 1000), &r));
    EXPECT_EQ(r, 0u);
    ASSERT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr27.services[1].sid, from));
    // 2: the key of the second stream (assigned from its remote-control key id).
    from = mark();
    ASSERT_TRUE(reply(select(2, gr25.key), &r));
    EXPECT_EQ(r, 0u);
    ASSERT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr25.services[0].sid, from));
    int key = 0;
    DRTPF_Model_DtvPlayer_GetLastRemoconKey(&key);
    EXPECT_EQ(key, gr25.key);
    // 5 (up) from the last TV service of the list wraps to the first one.
    const uint16_t* keys = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetRemoconKeyList(&keys, 1), 0u);
    DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList();
    const DPlayerUpDownList* lists = nullptr;
    DRTPF_Model_DtvPlayer_GetUpDownList(&lists);
    const DPlayerUpDownList tr = lists[0];
    DRTPF_Model_DtvPlayer_ReleaseUpDownList();
    ASSERT_GE(tr.count, 4u);
    uint32_t lastTv = 0, firstTv = tr.count;
    for (uint32_t i = 0; i < tr.count; i++)
        if (tr.entries[i].service_type == 0x01) {
            lastTv = i;
            if (firstTv == tr.count) firstTv = i;
        }
    select_and_complete(tr.entries[lastTv].service_id, tr.entries[lastTv].channelInfoIndex);
    from = mark();
    ASSERT_TRUE(reply(select(5), &r));
    EXPECT_EQ(r, 0u);
    EXPECT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, tr.entries[firstTv].service_id, from));
    // 6 (down) from there wraps back to the last one.
    from = mark();
    ASSERT_TRUE(reply(select(6), &r));
    EXPECT_EQ(r, 0u);
    EXPECT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, tr.entries[lastTv].service_id, from));
    // 8: explicit tuning data of a service the lists do not hold by its wave.
    from = mark();
    const MapStream& bs = stream(2);
    BandInfo band{};
    const uint32_t mhz = DRTPF_Model_DtvScanner_GetBandInfo(uint32_t(bs.channel), &band, 2);
    _event_t io{};
    ASSERT_TRUE(harness_.select_input(2, &io, 10000));
    ASSERT_TRUE(reply(select(8, 2, bs.services[1].sid, mhz, bs.tsid), &r));
    EXPECT_EQ(r, 0u);
    EXPECT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, bs.services[1].sid, from));
    // 7: automatic, on the stream already received: the PAT gives the service.
    from = mark();
    ASSERT_TRUE(reply(select(7, bs.services[0].sid), &r));
    EXPECT_EQ(r, 0u);
    EXPECT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, bs.services[0].sid, from));
}

TEST_F(LivePlayer, RefusedRequests) {
    // 9 and above never reach the player's task.
    uint32_t r = 0;
    ASSERT_TRUE(reply(select(9), &r));
    EXPECT_EQ(r, 0x80000001u);
    EXPECT_TRUE(eventually([] { return dtv_state() == DTV_IDLE; }, 5000));
    // A slot beyond the channel list, and an empty key.
    ASSERT_TRUE(reply(select(3, 0x0400, 40), &r));
    EXPECT_EQ(r, 0x80000001u);
    ASSERT_TRUE(reply(select(2, 12), &r));
    EXPECT_EQ(r, 0x80000001u);
}

TEST_F(LivePlayer, QuickSelectionsEndOnTheLastOne) {
    const MapStream& gr27 = stream(1, 0);
    const MapStream& gr25 = stream(1, 1);
    select_and_complete(gr27.services[0].sid, 0);
    const size_t from = mark();
    const uint16_t a = select(3, gr25.services[0].sid, 1);
    const uint16_t b = select(3, gr27.services[1].sid, 0);
    const uint16_t c = select(3, gr25.services[1].sid, 1);
    uint32_t ra = 9, rb = 9, rc = 9;
    ASSERT_TRUE(reply(a, &ra));
    ASSERT_TRUE(reply(b, &rb));
    ASSERT_TRUE(reply(c, &rc));
    EXPECT_EQ(rc, 0u);
    // The overtaken ones are answered as superseded (by the player) or with 0 (by the
    // dispatcher's pending store); none completes after the last one.
    for (uint32_t x : {ra, rb}) EXPECT_TRUE(x == kDtvPlayerSuperseded || x == 0) << std::hex << x;
    ASSERT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr25.services[1].sid, from));
    const DtvCurrentEventInfo* info = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    EXPECT_EQ(info->service_id, gr25.services[1].sid);
    EXPECT_EQ(info->transport_stream_id, gr25.tsid);
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
}

TEST_F(LivePlayer, StopPlaying) {
    const MapStream& gr = stream(1);
    select_and_complete(gr.services[0].sid, 0);
    uint32_t r = 1;
    ASSERT_TRUE(reply(select(0), &r));
    EXPECT_EQ(r, 0u);
    EXPECT_TRUE(eventually([] { return dtv_state() == DTV_IDLE; }, 5000));
    uint32_t status = 9;
    DtvPlayer_GetStatus(&status);
    EXPECT_EQ(status & 0x0F, kDtvPlayerPhaseStopped);
    EXPECT_EQ(DRTPF_Model_Tuner_GetTunerStatus(0), 0u);
    const DtvCurrentEventInfo* info = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    EXPECT_EQ(info->service_id, 0xFFFF);
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
}

TEST_F(LivePlayer, ServiceMissingFromThePatRaisesE203AndNeverCompletes) {
    const size_t from = mark();
    uint32_t r = 1;
    ASSERT_TRUE(reply(select(3, 0x0777, 0), &r));
    EXPECT_EQ(r, 0u) << "answered once tuning starts";
    EXPECT_TRUE(seen(M_NOTIFY_ERROR_EVENT, 0, from, 20000, ERR_ARIB_E203_PAT));
    EXPECT_FALSE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, 0x0777, from, 500));
    uint32_t status = 0;
    DtvPlayer_GetStatus(&status);
    EXPECT_NE(status & kDtvPlayerPatError, 0u);
    // The next selection withdraws the error.
    const MapStream& gr = stream(1);
    const size_t next = mark();
    select_and_complete(gr.services[0].sid, 0);
    EXPECT_TRUE(seen(M_NOTIFY_ERROR_EVENT, 1, next, 1000, ERR_ARIB_E203_PAT));
}

// An automatic selection holds only for itself: the next service-id selection tunes to its own
// stream and plays its own service, not the first of the PAT received.
TEST_F(LivePlayer, AutomaticSelectionEndsWithTheNextRequest) {
    const MapStream& gr27 = stream(1, 0);
    const MapStream& gr25 = stream(1, 1);
    select_and_complete(gr27.services[0].sid, 0);
    uint32_t r = 1;
    size_t from = mark();
    ASSERT_TRUE(reply(select(7, 0x0FFF), &r));
    EXPECT_EQ(r, 0u);
    // No such service: the PAT's first one is taken.
    ASSERT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr27.services[0].sid, from));
    select_and_complete(gr25.services[1].sid, 1);
    expect_playing(gr25.services[1]);
    const DtvCurrentEventInfo* info = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    EXPECT_EQ(info->transport_stream_id, gr25.tsid);
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
}

// ---- emergency warning -----------------------------------------------------------------------

// A broadcast whose first terrestrial stream announces an emergency on its second service for
// its first 6 s of every 10-s pass. The simulated tuner plays the file at its own pace here and
// from its start at every tuning, so a selection on that stream always begins inside the window.
std::string emergency_map(const std::string& window) {
    const std::string cache = quarn::testing::bin_dir() + "/../test-broadcasts/device-live/.cache";
    const std::string dir = quarn::testing::fixture_path("test-broadcasts", "live-player-emergency " + window, "");
    const std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 10 --emergency " + window +
                            " --cache " + cache + " --out @OUT@ >/dev/null 2>&1";
    return quarn::testing::make_fixture(dir, cmd) ? dir + "/channels.json" : "";
}

class LivePlayerEmergency : public LivePlayer {
   protected:
    static void start_with(const std::string& window) {
        DRTPF_PD_Live_SetTraceLines(0);
        std::string err;
        // The default broadcast first: its media cache serves this one too.
        live_test::start_driver(&err);
        live_test::stop_driver();
        const std::string map = emergency_map(window);
        ok_ = !map.empty() && live_test::start_driver_with_map(map, &err);
        error_ = map.empty() ? "tsgen --emergency failed" : err;
        auto s = quarn::tuner_sim::settings();
        s.fast = false;
        quarn::tuner_sim::set_settings(s);
    }
    static void SetUpTestSuite() { start_with("0-6"); }
    static uint32_t count(const std::vector<_event_t>& seen, uint32_t type, uint64_t p0, size_t from, size_t to) {
        uint32_t n = 0;
        for (size_t i = from; i < to && i < seen.size(); i++)
            if (seen[i].header.type == type && seen[i].params[0] == p0) n++;
        return n;
    }
    // The index of the first event of that type and first parameter from `from`, or none.
    size_t find(uint32_t type, uint64_t p0, size_t from, int ms) {
        size_t at = SIZE_MAX;
        eventually(
            [&] {
                std::lock_guard<std::mutex> lk(mu_);
                for (size_t i = from; i < seen_.size(); i++)
                    if (seen_[i].header.type == type && seen_[i].params[0] == p0) {
                        at = i;
                        return true;
                    }
                return false;
            },
            ms);
        return at;
    }
};

TEST_F(LivePlayerEmergency, NotifiedOnceAtTheStartAndOnceAtTheEnd) {
    const MapStream& gr = stream(1);
    select_and_complete(gr.services[0].sid, 0);
    const size_t start = find(M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0x10, 0, 20000);
    ASSERT_NE(start, SIZE_MAX);
    const size_t end = find(M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0, start, 20000);
    ASSERT_NE(end, SIZE_MAX);
    std::lock_guard<std::mutex> lk(mu_);
    EXPECT_EQ(seen_[start].params[1], gr.services[1].sid);
    EXPECT_EQ(seen_[start].params[3], 0u) << "the channel-list slot";
    EXPECT_EQ(count(seen_, M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0x10, 0, end), 1u);
}

TEST_F(LivePlayerEmergency, SwitchesToTheEmergencyServiceAndBack) {
    const uint8_t on = 1;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(2306, &on, 1), 0u);
    const MapStream& gr = stream(1);
    uint32_t r = 1;
    ASSERT_TRUE(reply(select(3, gr.services[0].sid, 0), &r));
    EXPECT_EQ(r, 0u);
    // The first PMT announces the emergency: the player selects the emergency service itself.
    const size_t there = find(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr.services[1].sid, 0, 20000);
    ASSERT_NE(there, SIZE_MAX);
    uint32_t status = 0;
    DtvPlayer_GetStatus(&status);
    EXPECT_NE(status & DRTPF_DPLAYER_EMERGENCY_WARNING, 0u) << "kept through the player's own selection";
    // At the end of the window it selects the service watched before; that stream starts inside
    // the window again (the simulated tuner plays it from its start), so the switch comes again,
    // which only a return to the first service can cause.
    EXPECT_TRUE(eventually([] { return dtv_player::g_player.selectServiceId == 0x0400; }, 20000));
    const size_t again = find(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr.services[1].sid, there + 1, 20000);
    EXPECT_NE(again, SIZE_MAX);
    std::lock_guard<std::mutex> lk(mu_);
    EXPECT_EQ(count(seen_, M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0x10, 0, seen_.size()), 0u) << "switched, not notified";
}

TEST_F(LivePlayerEmergency, TheEmergencyServiceItselfIsNotAnnounced) {
    const MapStream& gr = stream(1);
    select_and_complete(gr.services[1].sid, 0);
    EXPECT_EQ(find(M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0x10, 0, 3000), SIZE_MAX);
}

class LivePlayerEmergencyElsewhere : public LivePlayerEmergency {
   protected:
    static void SetUpTestSuite() { start_with("0-6:1234"); }
};

TEST_F(LivePlayerEmergencyElsewhere, AnotherAreaIsNotAnnounced) {
    const MapStream& gr = stream(1);
    select_and_complete(gr.services[0].sid, 0);
    EXPECT_EQ(find(M_NOTIFY_DTV_EMERGENCY_INFORMATION, 0x10, 0, 3000), SIZE_MAX);
    uint32_t status = 0;
    DtvPlayer_GetStatus(&status);
    EXPECT_EQ(status & 0x30, 0u);
}

}  // namespace
