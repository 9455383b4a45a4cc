// The channel scanner on the simulated tuner: the live harness runs the model dispatcher, the
// DTV dispatcher, the tuner manager, the demux, the section manager and the scanner in this
// process beside the driver proxy, on the default broadcast (tsgen --preset default) or on a
// copy of its channel map with weak carriers.
#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_list_building.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/dtv_scanner.h"
#include "tuner-server/models/live/model/dtv/reservation/reservation_manager.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

using live_test::eventually;

constexpr uint8_t kArea = 23;  // 東京: the default broadcast's services are of its wide area

struct Service {
    uint16_t sid, dsn, four;
    std::string name;
};

std::string name_of(const uint8_t* bytes, uint8_t n) { return std::string(reinterpret_cast<const char*>(bytes), n); }

class ScannerOnSim : public live_test::LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        live_test::reset_models();
        tuner_settings_ = quarn::tuner_sim::settings();
        auto s = quarn::tuner_sim::settings();
        s.lock_delay_ms = 0;
        quarn::tuner_sim::set_settings(s);
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
        ASSERT_EQ(PD_Filter_Initialize(), 0);
        harness_.set_with_scanner(true);
        std::string err;
        default_map_ = quarn::tuner_sim::channel_map_path(&err);
        ASSERT_TRUE(harness_.start(
            [this](const _event_t& e) {
                std::lock_guard<std::mutex> lk(mu_);
                seen_.push_back(e);
            },
            &err))
            << err;
        if (std::getenv("SCAN_TEST_LOG")) g_model_log[2] = 4, g_model_log[0x0e] = 3;
        const uint8_t area[2] = {kArea, 0};
        DRTPF_Model_Pref_SetData(2562, area, 2);
    }
    void TearDown() override {
        harness_.stop();
        // The fixture's settings again (its shared broadcast, fast streams): the defaults would
        // send the next test to tsgen for a broadcast of its own and pace its streams.
        quarn::tuner_sim::set_settings(tuner_settings_);
        DRTPF_PD_Tessim_ResetForTests();
        PD_Filter_Finalize();
        PD_Demux_Release();
        live_test::reset_models();
        pmo_runtime_reset();
    }
    // The input in force, as the Io model's input selection leaves it: the system model's
    // source and the tuner's wave.
    static void select_input(uint8_t wave) {
        quarn::probe::LiveHarness::set_input_source(wave);
        DRTPF_Model_Tuner_SetWatchUnitSource(wave);
    }
    void send(uint32_t type, uint64_t p0 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, type, ++txn_, uint16_t(harness_.queue()), p0, 0, 0, 0, 0);
        drtpfevent_post(gDtvQueue, e);
    }
    std::vector<_event_t> seen(uint32_t type) {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<_event_t> out;
        for (const _event_t& e : seen_)
            if (e.header.type == type) out.push_back(e);
        return out;
    }
    void forget() {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.clear();
    }
    // Runs a scan of the wave and returns its completion result (0xFF when none came).
    uint32_t scan(uint8_t wave, uint32_t type = M_DTVSCANNER_REQUEST_START_SCAN, uint64_t mode = 1) {
        forget();
        select_input(wave);
        send(type, mode);
        if (!eventually([&] { return !seen(M_NOTIFY_DTV_SCAN_COMPLETED).empty(); }, 120000)) return 0xFF;
        EXPECT_TRUE(eventually([] { return dtv_scanner_state() == DTVSCAN_IDLE; }, 5000));
        return uint32_t(seen(M_NOTIFY_DTV_SCAN_COMPLETED).front().params[0]);
    }
    static std::vector<Service> services(uint8_t wave) {
        const uint8_t* p = nullptr;
        std::vector<Service> out;
        if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) != 0) return out;
        const ServiceInfoList* l = as_service_list(p);
        for (uint32_t i = 0; i < l->count; ++i) {
            const DtvServiceInfo& s = l->services[i];
            out.push_back({s.service_id, s.direct_selection_number, s.fourColumnNumber,
                           name_of(s.service_name, s.service_name_length)});
        }
        DRT_Model_DtvScanner_ReleaseServiceList();
        return out;
    }
    static std::vector<DtvChannelInfo> channels(uint8_t wave) {
        const uint8_t* p = nullptr;
        std::vector<DtvChannelInfo> out;
        if (DRTPF_Model_DtvScanner_GetChannelList(&p, wave) != 0) return out;
        const ChannelInfoList* l = as_channel_list(p);
        out.assign(l->channels, l->channels + l->count);
        DRT_Model_DtvScanner_ReleaseChannelList();
        return out;
    }
    // The default broadcast's map with per-carrier signals: {frequency_khz -> signal object}.
    static std::string weak_map(const std::vector<std::pair<uint32_t, std::string>>& signals) {
        const std::string& path = default_map_;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        picojson::value root;
        EXPECT_EQ(picojson::parse(root, text.str()), "");
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        for (picojson::value& ts : root.get<picojson::object>()["transport_streams"].get<picojson::array>()) {
            picojson::object& o = ts.get<picojson::object>();
            o["file"] = picojson::value(dir + o["file"].get<std::string>());
            const uint32_t khz = uint32_t(o["frequency_khz"].get<double>());
            for (const auto& [f, sig] : signals)
                if (f == khz / 1000) {
                    picojson::value v;
                    picojson::parse(v, sig);
                    o["signal"] = v;
                }
        }
        const std::string out = quarn::testing::make_temp_dir("weak") + "/channels.json";
        std::ofstream(out) << root.serialize();
        return out;
    }
    static void use_map(const std::string& map) {
        auto s = quarn::tuner_sim::settings();
        s.map_path = map;
        quarn::tuner_sim::set_settings(s);
    }

    static inline std::string default_map_;
    quarn::tuner_sim::Settings tuner_settings_;
    quarn::probe::LiveHarness harness_;
    std::mutex mu_;
    std::vector<_event_t> seen_;
    uint16_t txn_ = 0;
};

TEST_F(ScannerOnSim, UhfScanFindsEveryFullSegmentServiceAndSavesTheLists) {
    ASSERT_EQ(scan(kWaveTr), c_noErr);
    const auto reply = seen(M_DTVSCANNER_REPLY_START_SCAN);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].params[0], c_noErr);
    EXPECT_EQ(reply[0].params[1], 50u) << "UHF: indices 63..112";
    EXPECT_EQ(seen(M_NOTIFY_DTV_SCAN_PROGRESS).size(), 50u);
    const auto ch = channels(kWaveTr);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0].tsid, 0x7FE2) << "UHF 25 comes before 27";
    EXPECT_EQ(ch[0].frequencyIndex, 75);
    EXPECT_EQ(ch[0].remote_control_key_id, 4);
    EXPECT_GT(ch[0].TsNameLen, 0) << "TS name from the TS information descriptor";
    EXPECT_EQ(ch[1].tsid, 0x7FE1);
    EXPECT_EQ(ch[1].remote_control_key_id, 1);
    EXPECT_EQ(ch[0].numberOfServiceData, 2) << "the one-segment service is skipped";
    const auto sv = services(kWaveTr);
    ASSERT_EQ(sv.size(), 4u);
    const uint16_t sids[] = {0x0408, 0x0409, 0x0400, 0x0401};
    const uint16_t numbers[] = {41, 42, 11, 12};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sv[i].sid, sids[i]);
        EXPECT_EQ(sv[i].dsn, numbers[i]);
        EXPECT_EQ(sv[i].four, numbers[i]) << "wide-area streams take branch 0";
        EXPECT_FALSE(sv[i].name.empty());
    }
    // Saved under its item.
    uint32_t length = 0;
    EXPECT_TRUE(MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length));
    EXPECT_EQ(length, 4u * 36);
}

TEST_F(ScannerOnSim, BsScanFindsBothStreamsFromTheNitOfBs15) {
    ASSERT_EQ(scan(kWaveBs, M_DTVSCANNER_REQUEST_START_SCAN, 0), c_noErr);
    EXPECT_EQ(seen(M_DTVSCANNER_REPLY_START_SCAN).at(0).params[1], 2u);
    const auto ch = channels(kWaveBs);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0].tsid, 0x40F1);
    EXPECT_EQ(ch[0].frequencyMHz, 1318u);
    EXPECT_EQ(ch[0].frequencyIndex, 15);
    EXPECT_EQ(ch[1].tsid, 0x4010);
    EXPECT_EQ(ch[1].frequencyMHz, 1049u);
    EXPECT_EQ(ch[1].frequencyIndex, 1);
    const auto sv = services(kWaveBs);
    ASSERT_EQ(sv.size(), 3u);
    EXPECT_EQ(sv[0].sid, 151);
    EXPECT_EQ(sv[1].sid, 101);
    EXPECT_EQ(sv[2].sid, 102);
    for (const auto& s : sv) {
        EXPECT_EQ(s.four, s.sid);
        EXPECT_FALSE(s.name.empty()) << "named from the SDT actual or the SDT other: " << s.sid;
    }
}

TEST_F(ScannerOnSim, SignalThresholdsDecideWhichCarriersAreKept) {
    // C/N 16 and BER 39,001 are skipped; C/N 17 with BER 39,000 is kept.
    use_map(weak_map({{557, R"({"cn": 16})"}, {545, R"({"cn": 17, "ber": 0.39})"}}));
    ASSERT_EQ(scan(kWaveTr), c_noErr);
    auto ch = channels(kWaveTr);
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].tsid, 0x7FE2);
    use_map(weak_map({{557, R"({"cn": 30, "ber": 0.390015})"}}));
    ASSERT_EQ(scan(kWaveTr), c_noErr);
    ch = channels(kWaveTr);
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].tsid, 0x7FE2);
}

TEST_F(ScannerOnSim, RescanKeepsAMissedChannelAndAnEmptyScanKeepsTheLists) {
    ASSERT_EQ(scan(kWaveTr), c_noErr);
    ASSERT_EQ(channels(kWaveTr).size(), 2u);
    // Channel 27 too weak on the re-scan: merged back from the saved list.
    use_map(weak_map({{557, R"({"cn": 5})"}}));
    ASSERT_EQ(scan(kWaveTr, M_DTVSCANNER_REQUEST_START_RESCAN), c_noErr);
    auto ch = channels(kWaveTr);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0].tsid, 0x7FE2);
    EXPECT_EQ(ch[1].tsid, 0x7FE1) << "kept from the saved list";
    EXPECT_EQ(services(kWaveTr).size(), 4u);
    // Nothing locks at all (antenna unplugged): the lists stay.
    auto s = quarn::tuner_sim::settings();
    s.signal_lost = true;
    quarn::tuner_sim::set_settings(s);
    ASSERT_EQ(scan(kWaveTr), c_noErr);
    EXPECT_EQ(channels(kWaveTr).size(), 2u);
    EXPECT_EQ(services(kWaveTr).size(), 4u);
}

TEST_F(ScannerOnSim, StopIsAnsweredInEveryState) {
    select_input(kWaveTr);
    // Stop while idle, handed to the scanner itself (the DTV dispatcher answers a stop in its
    // own idle state without passing it on).
    {
        _event_t e;
        drtpfevent_initialize(&e, M_DTVSCANNER_REQUEST_STOP_SCAN, 900, uint16_t(harness_.queue()), 0, 0, 0, 0, 0);
        ASSERT_EQ(DtvScanner_SendEvent(&e), 0u);
        ASSERT_TRUE(eventually([&] { return !seen(M_DTVSCANNER_REPLY_STOP_SCAN).empty(); }, 5000));
        EXPECT_EQ(seen(M_DTVSCANNER_REPLY_STOP_SCAN).front().params[0], c_noErr);
        EXPECT_EQ(seen(M_DTVSCANNER_REPLY_STOP_SCAN).front().header.transactionId, 900);
    }
    // Stops at successive points of a scan: each one cancels it and returns to idle.
    for (int delay_ms : {0, 5, 30, 200}) {
        SCOPED_TRACE(delay_ms);
        forget();
        send(M_DTVSCANNER_REQUEST_START_SCAN, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        send(M_DTVSCANNER_REQUEST_STOP_SCAN);
        ASSERT_TRUE(eventually([&] { return !seen(M_DTVSCANNER_REPLY_STOP_SCAN).empty(); }, 20000));
        EXPECT_EQ(seen(M_DTVSCANNER_REPLY_STOP_SCAN).front().params[0], c_noErr);
        ASSERT_TRUE(eventually([] { return dtv_scanner_state() == DTVSCAN_IDLE; }, 5000));
    }
    // A scan after the stops runs to its end.
    EXPECT_EQ(scan(kWaveBs, M_DTVSCANNER_REQUEST_START_SCAN, 0), c_noErr);
    EXPECT_EQ(channels(kWaveBs).size(), 2u);
}

}  // namespace

namespace {

TEST_F(ScannerOnSim, IdleSdtAndBitUpdatesRefineTheListsAndAreSaved) {
    ASSERT_EQ(scan(kWaveBs, M_DTVSCANNER_REQUEST_START_SCAN, 0), c_noErr);
    // The watched stream's tables as the demux delivers them while the scanner is idle: BS-1
    // with its SDT, the other streams' SDT and the BIT.
    DRTPF_Model_Tuner_StartTransfer(0, kWaveBs, 1049, (101u << 16) | 0x4010u, 0, ++txn_, uint16_t(harness_.queue()));
    _event_t reply{};
    ASSERT_TRUE(harness_.wait_reply(TUNER_REPLY_START_TRANSFER, &reply, 20000));
    Section_ClearSection(DEMUX_FID_SDT_ACTUAL);
    Section_ClearSection(DEMUX_FID_SDT_OTHER);
    for (auto [pid, id, mode] : {std::tuple{0x11, DEMUX_FID_SDT_ACTUAL, 0}, std::tuple{0x11, DEMUX_FID_SDT_OTHER, 1},
                                 std::tuple{0x24, DEMUX_FID_BIT, 0}}) {
        _event_t e;
        drtpfevent_initialize(&e, DEMUX_REQUEST_START_FILTER, ++txn_, uint16_t(harness_.queue()), pid, id,
                              0xFFFFFFFFu, mode, 0);
        drtpfevent_post(gDtvQueue, e);
    }
    auto stored = [](uint8_t id) {
        void* p = nullptr;
        if (Section_GetSection(0, id, &p) != 0) return false;
        Section_ReleaseSection(0, id);
        return p != nullptr;
    };
    auto other_stored = [](uint16_t tsid) {
        void* p = nullptr;
        if (Section_GetOtherSection(tsid, DEMUX_FID_SDT_OTHER, &p) != 0) return false;
        Section_ReleaseOtherSection(tsid, DEMUX_FID_SDT_OTHER);
        return p != nullptr;
    };
    ASSERT_TRUE(eventually([&] { return stored(DEMUX_FID_SDT_ACTUAL) && stored(DEMUX_FID_BIT) && other_stored(0x40F1); },
                           20000));
    // Names and broadcaster ids damaged in the live list are put right by the updates.
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    ServiceInfoList* live = DtvScannerLists_Services(kWaveBs);
    for (uint32_t i = 0; i < live->count; ++i) {
        live->services[i].service_name_length = 1;
        live->services[i].service_name[0] = 'x';
    }
    DtvScannerLists_WriteUnlockServices();
    DtvScannerLists_WriteUnlockChannels();
    select_input(kWaveBs);
    EXPECT_TRUE(scan_background_update(kWaveBs, DEMUX_FID_SDT_ACTUAL, 0, true));
    EXPECT_FALSE(scan_background_update(kWaveBs, DEMUX_FID_SDT_ACTUAL, 0, true)) << "nothing more to change";
    EXPECT_TRUE(scan_background_update(kWaveBs, DEMUX_FID_SDT_OTHER, 0x40F1, true));
    EXPECT_TRUE(scan_background_update(kWaveBs, DEMUX_FID_BIT, 0, true));
    for (const auto& s : services(kWaveBs)) EXPECT_NE(s.name, "x") << s.sid;
    const uint8_t* p = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvScanner_GetServiceList(&p, kWaveBs), 0u);
    const ServiceInfoList* l = as_service_list(p);
    for (uint32_t i = 0; i < l->count; ++i)
        if (l->services[i].service_id == 101) EXPECT_EQ(l->services[i].broadcaster_id, 5);
    DRT_Model_DtvScanner_ReleaseServiceList();
    // The corrected lists were saved.
    uint32_t length = 0;
    EXPECT_TRUE(MacPD_isExistSavedData("/data/BSServiceInfoList.dat", &length));
    EXPECT_EQ(length, 3u * 36);
}

TEST_F(ScannerOnSim, IdleTerrestrialNitPutsTheWatchedChannelRight) {
    ASSERT_EQ(scan(kWaveTr), c_noErr);
    const auto wantChannels = channels(kWaveTr);
    const auto wantServices = services(kWaveTr);
    ASSERT_EQ(wantChannels.size(), 2u);
    ASSERT_EQ(wantServices.size(), 4u);
    // Watch UHF 25 (0x7FE2, the first channel) and let the demux keep its NIT.
    BandInfo band{};
    const uint32_t mhz = DRTPF_Model_DtvScanner_GetBandInfo(wantChannels[0].frequencyIndex, &band, kWaveTr);
    DRTPF_Model_Tuner_StartTransfer(0, kWaveTr, mhz, (0x0408u << 16) | 0x7FE2u, 0, ++txn_, uint16_t(harness_.queue()));
    _event_t reply{};
    ASSERT_TRUE(harness_.wait_reply(TUNER_REPLY_START_TRANSFER, &reply, 20000));
    ASSERT_EQ(reply.params[0], 0u);
    Section_ClearSection(DEMUX_FID_NIT_ACTUAL);
    _event_t e;
    drtpfevent_initialize(&e, DEMUX_REQUEST_START_FILTER, ++txn_, uint16_t(harness_.queue()), 0x10,
                          DEMUX_FID_NIT_ACTUAL, 0xFFFFFFFFu, 0, 0);
    drtpfevent_post(gDtvQueue, e);
    ASSERT_TRUE(eventually(
        [] {
            void* p = nullptr;
            if (Section_GetSection(0x10, DEMUX_FID_NIT_ACTUAL, &p) != 0) return false;
            Section_ReleaseSection(0x10, DEMUX_FID_NIT_ACTUAL);
            return p != nullptr;
        },
        20000));
    select_input(kWaveTr);
    MacPD_removeSaveData("/data/TRServiceInfoList.dat");
    // First run here as the idle scanner runs it for the NIT's notification (the DTV
    // dispatcher passes that notification on only in its viewing states, set below).

    ASSERT_EQ(wantServices[1].sid, 0x0409);
    // The live list lost the watched channel's second service (the other channel's services
    // move up) and the other channel's TS name was changed.
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    ChannelInfoList* ch = DtvScannerLists_Channels(kWaveTr);
    ServiceInfoList* sv = DtvScannerLists_Services(kWaveTr);
    std::memmove(&sv->services[1], &sv->services[2], 2 * sizeof(DtvServiceInfo));
    sv->services[3] = DtvServiceInfo{};
    sv->count = 3;
    ch->channels[0].numberOfServiceData = 1;
    ch->channels[1].TsName[0] ^= 1;
    DtvScannerLists_WriteUnlockServices();
    DtvScannerLists_WriteUnlockChannels();

    // Without the automatic channel update, or on another wave, the NIT changes nothing.
    EXPECT_FALSE(scan_background_update(kWaveTr, DEMUX_FID_NIT_ACTUAL, 0, false));
    EXPECT_FALSE(scan_background_update(kWaveBs, DEMUX_FID_NIT_ACTUAL, 0, true));
    EXPECT_EQ(services(kWaveTr).size(), 3u);

    EXPECT_TRUE(scan_background_update(kWaveTr, DEMUX_FID_NIT_ACTUAL, 0, true));
    EXPECT_FALSE(scan_background_update(kWaveTr, DEMUX_FID_NIT_ACTUAL, 0, true)) << "nothing more to change";
    const auto got = services(kWaveTr);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].sid, wantServices[i].sid);
        EXPECT_EQ(got[i].dsn, wantServices[i].dsn);
        EXPECT_EQ(got[i].four, wantServices[i].four);
        // The NIT names no service: the one that stayed keeps its name, the one that came
        // back waits for the SDT.
        EXPECT_EQ(got[i].name, i == 1 ? std::string() : wantServices[i].name);
    }
    const auto gotChannels = channels(kWaveTr);
    ASSERT_EQ(gotChannels.size(), 2u);
    EXPECT_EQ(std::memcmp(&gotChannels[0], &wantChannels[0], sizeof(DtvChannelInfo)), 0) << "the watched channel";
    EXPECT_NE(std::memcmp(&gotChannels[1], &wantChannels[1], sizeof(DtvChannelInfo)), 0)
        << "another stream's record is not the watched NIT's to change";
    uint32_t length = 0;
    EXPECT_TRUE(MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length));
    EXPECT_EQ(length, 4u * 36);

    // While a programme is viewed the idle scanner hears the NIT itself: a TS name alone that
    // differs is put right as well.
    uint32_t dtvState = 0;
    DRTPF_Model_DtvDispatcher_GetState(&dtvState);
    dtv_dispatcher_set_state_for_test(DTV_VIEWING, dtvState);
    const uint8_t allowed = 1;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefAutoChannelSwitcher, &allowed, 1), 0u);
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_Channels(kWaveTr)->channels[0].TsName[0] ^= 1;
    DtvScannerLists_WriteUnlockChannels();
    Section_ClearSection(DEMUX_FID_NIT_ACTUAL);
    drtpfevent_initialize(&e, DEMUX_REQUEST_START_FILTER, ++txn_, uint16_t(harness_.queue()), 0x10,
                          DEMUX_FID_NIT_ACTUAL, 0xFFFFFFFFu, 0, 0);
    drtpfevent_post(gDtvQueue, e);
    EXPECT_TRUE(eventually([&] { return channels(kWaveTr).at(0).TsName[0] == wantChannels[0].TsName[0]; }, 20000));
    dtv_dispatcher_set_state_for_test(dtvState);
}

TEST_F(ScannerOnSim, AScanPrunesRemindersOfVanishedServices) {
    // The reminder model runs with the reception; it starts again below on the stored list.
    Reservation_Stop();
    Reservation_Finalize();
    // Reminders of a service the broadcast has and of one it has not.
    ViewReservation kept{}, gone{};
    kept.start = uint32_t(pmo_time_getsystem() + 1000);
    kept.service_id = 0x0400;
    kept.source = kWaveTr;
    gone = kept;
    gone.start += 100;
    gone.service_id = 0x0555;
    std::vector<uint8_t> file(kReservationFileSize, 0);
    const uint32_t marker = kReservationMarker, count = 2;
    std::memcpy(file.data(), &marker, 4);
    std::memcpy(file.data() + 4, &count, 4);
    std::memcpy(file.data() + 8, &kept, sizeof kept);
    std::memcpy(file.data() + 8 + sizeof kept, &gone, sizeof gone);
    const int32_t h = pmo_mtd_open(0, kReservationPartition, PMO_MTD_MODE_SEQ_WRITE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(pmo_mtd_write(uint32_t(h), 0, file.data(), uint32_t(file.size())), 0);
    pmo_mtd_close(uint32_t(h));
    ASSERT_EQ(Reservation_Initialize(), 0u);
    ASSERT_EQ(Reservation_Spawn(), 0u);
    pmo_taskset_setstat(0, 1);  // the harness released the tasks before this one existed
    auto reminders = [] {
        const ViewReservationList* l = nullptr;
        DRTPF_Model_Reservation_GetList(&l);
        const uint32_t n = l->count;
        DRTPF_Model_Reservation_ReleaseList();
        return n;
    };
    EXPECT_TRUE(eventually([&] { return reminders() == 2; }, 5000));
    EXPECT_EQ(scan(kWaveTr), c_noErr);
    EXPECT_EQ(reminders(), 1u);
    const ViewReservationList* l = nullptr;
    DRTPF_Model_Reservation_GetList(&l);
    EXPECT_EQ(l->slot[0].service_id, 0x0400);
    DRTPF_Model_Reservation_ReleaseList();
    Reservation_Stop();
}

}  // namespace
