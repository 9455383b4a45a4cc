// The channel lists between the two tuner-server instances: quarn-server -p 0 keeps its lists as
// saved data; this process, as instance 1, fetches them at its start (APIs 2 and 1), and its
// live player tells instance 0 the service it selected (API 29), which instance 0 keeps as its
// last terrestrial service.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/probe-harness/probe_harness.h"
#include "tools/testing/testing.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

using live_test::eventually;

TEST(ListsBetweenInstances, InstanceOneTakesInstanceZerosListsAndReportsItsLastService) {
    if (quarn::testing::command_output("command -v ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    const std::string bin = quarn::testing::bin_dir();
    const std::string dir = quarn::testing::fixture_path("test-broadcasts", "live-probe-select media 4s", "");
    ASSERT_TRUE(quarn::testing::make_fixture(
        dir, bin + "/tsgen --preset default --seconds 4 --out @OUT@ --cache " + bin +
                 "/test-broadcasts/media-cache >/dev/null 2>&1"));
    setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    const std::string home = quarn::testing::home();

    // This process keeps its saved data in the server's defaults domain, as quarn-server does.
    quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
    quarn::UserDefaults::reset_standard();
    MacPD_resetHostState();

    // Instance 0's saved lists: the terrestrial stream of channel 27 with two services.
    DtvChannelInfo ch{};
    ch.nid = ch.tsid = 0x7FE1;
    ch.frequencyIndex = 77;  // UHF 27
    ch.remote_control_key_id = 1;
    ch.numberOfServiceData = 2;
    DtvServiceInfo sv[2] = {};
    for (int i = 0; i < 2; i++) {
        sv[i].service_id = uint16_t(0x0400 + i);
        sv[i].direct_selection_number = sv[i].fourColumnNumber = uint16_t(11 + i);
        sv[i].service_type = 1;
    }
    MacPD_setSavedDataInstance(0);
    ASSERT_TRUE(MacPD_SaveData("/data/TRChannelInfoList.dat", &ch, sizeof ch));
    ASSERT_TRUE(MacPD_SaveData("/data/TRServiceInfoList.dat", sv, sizeof sv));
    MacPD_resetHostState();
    quarn::UserDefaults::reset_standard();

    const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver");
    ASSERT_GT(driver, 0);
    const std::string out_path = home + "/server0.out";
    const pid_t server = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", out_path);
    ASSERT_GT(server, 0);
    const bool started = quarn::testing::wait_for([&] {
        return quarn::testing::read_text(out_path).find("### Pemmo start 'brisca_r' ###") != std::string::npos;
    });

    // This process as instance 1.
    ASSERT_EQ(pmo_libinit(), 0);
    live_test::reset_models();
    TunerIFProxy_SetStartOptions(1, 1);
    MacPD_setSavedDataInstance(1);
    bool fetched = false;
    uint32_t services = 0, channels = 0;
    uint16_t tsid = 0, sid1 = 0;
    // Instance 1 starts once instance 0 serves the instance-to-instance calls, as the start-up's
    // registration makes sure; here the first fetch that finds a list stands for it.
    if (started) {
        eventually(
            [] {
                DtvScannerLists_Initialize();
                const uint8_t* p = nullptr;
                DRTPF_Model_DtvScanner_GetChannelList(&p, kWaveTr);
                const bool any = as_channel_list(p)->count != 0;
                DRT_Model_DtvScanner_ReleaseChannelList();
                return any;
            },
            10000);
        const uint8_t* p = nullptr;
        ASSERT_EQ(DRTPF_Model_DtvScanner_GetChannelList(&p, kWaveTr), 0u);
        channels = as_channel_list(p)->count;
        tsid = as_channel_list(p)->channels[0].tsid;
        DRT_Model_DtvScanner_ReleaseChannelList();
        ASSERT_EQ(DRTPF_Model_DtvScanner_GetServiceList(&p, kWaveTr), 0u);
        services = as_service_list(p)->count;
        sid1 = as_service_list(p)->services[1].service_id;
        DRT_Model_DtvScanner_ReleaseServiceList();
        fetched = true;
    }

    // The live player as instance 1 selects 0x0401 and reports it.
    bool completed = false;
    std::string err;
    if (fetched && quarn::probe::connect_driver(&err)) {
        quarn::probe::LiveHarness harness;
        std::atomic<bool> done{false};
        if (harness.start_reception(
                [&](const _event_t& e) {
                    if (e.header.type == M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED && e.params[0] == 0x0401) done = true;
                },
                &err)) {
            _event_t io{};
            harness.select_input(1, &io, 10000);
            _event_t e;
            drtpfevent_initialize(&e, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 7, uint16_t(harness.queue()), 3, 0x0401, 0,
                                  0, 0);
            drtpfevent_post(gDtvQueue.load(), e);
            completed = eventually([&] { return done.load(); }, 20000);
        }
        harness.stop();
    }
    quarn::probe::disconnect_driver();
    TunerIFProxyClient_Reset();
    TunerIFProxy_SetStartOptions(0, 1);
    live_test::reset_models();
    pmo_runtime_reset();

    const int status = quarn::testing::stop_program(server);
    quarn::testing::stop_program(driver);
    const std::string log = quarn::testing::read_text(out_path);
    ASSERT_TRUE(started) << log;
    EXPECT_TRUE(fetched);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(services, 2u);
    EXPECT_EQ(tsid, 0x7FE1);
    EXPECT_EQ(sid1, 0x0401);
    EXPECT_TRUE(completed) << err;
    EXPECT_TRUE(WIFEXITED(status)) << log;

    // Instance 0 kept the service as its last terrestrial one (saved when it ended).
    MacPD_resetHostState();
    quarn::UserDefaults::reset_standard();
    MacPD_setSavedDataInstance(0);
    uint32_t length = 0;
    ASSERT_TRUE(MacPD_isExistSavedData(kPrefSavedName, &length));
    std::vector<uint8_t> block(length);
    uint32_t got = 0;
    MacPD_LoadData(kPrefSavedName, block.data(), length, &got);
    const size_t at = LAST_USED_INFO_BASE + offsetof(prefLast_USED_t, last_TR_channel_info);
    ASSERT_GE(got, at + 2);
    uint16_t last = 0;
    std::memcpy(&last, block.data() + at, 2);
    EXPECT_EQ(last, 0x0401);
    MacPD_resetHostState();
    quarn::UserDefaults::reset_standard();
    quarn::Bundle::reset_main();
}

}  // namespace
