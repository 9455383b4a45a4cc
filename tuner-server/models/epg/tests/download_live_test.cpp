// The download and board models on the simulated tuner: the driver proxy runs in this process
// over tsgen's --downloads broadcast, the live harness runs the whole reception with both
// models joined to the DTV dispatcher, and the models tune by the channel lists a scan of
// that broadcast leaves (the CS list written here beside the fixture's terrestrial and BS
// lists) through the lookups the start-up installs.
#include <gtest/gtest.h>

#include <picojson.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/png.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/models/core/model_event_catalogue.h"
#include "tuner-server/models/core/model_log.h"
#include "tuner-server/models/core/model_queues.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/board_model.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/tests/list_fixture.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"
#ifdef BOARD_HAVE_ARIBB24
// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using live_test::eventually;
using namespace live_lists;
using Bytes = std::vector<uint8_t>;

// 2026-12-16 09:00 Japan time.
constexpr int64_t kBroadcastUtc = 1797379200;

std::string aribb24_text(const uint8_t* bytes, size_t n) {
#ifdef BOARD_HAVE_ARIBB24
    arib_instance_t* instance = arib_instance_new(nullptr);
    arib_decoder_t* decoder = arib_get_decoder(instance);
    char out[4096] = {};
    arib_initialize_decoder(decoder);
    const size_t got = arib_decode_buffer(decoder, bytes, n, out, sizeof out - 1);
    arib_finalize_decoder(decoder);
    arib_instance_destroy(instance);
    return std::string(out, got);
#else
    (void)bytes;
    (void)n;
    return {};
#endif
}

// The CS channel and service items of the map's CS streams, as a scan leaves them: the tuning
// frequency behind the 10,678 MHz converter, the transponder of the band plan at it.
void save_cs_lists(const std::string& map_path) {
    std::ifstream in(map_path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value root;
    if (!picojson::parse(root, text.str()).empty()) return;
    std::vector<DtvChannelInfo> channels;
    std::vector<DtvServiceInfo> services;
    for (const picojson::value& ts : root.get("transport_streams").get<picojson::array>()) {
        if (ts.get("wave").get<std::string>() != "cs") continue;
        DtvChannelInfo c{};
        c.nid = uint16_t(ts.get("original_network_id").get<double>());
        c.tsid = uint16_t(ts.get("transport_stream_id").get<double>());
        c.frequencyMHz = uint32_t(ts.get("frequency_khz").get<double>() / 1000) - 10678;
        c.frequencyIndex = uint8_t((c.frequencyMHz - 1573) / 20);
        for (const picojson::value& sv : ts.get("services").get<picojson::array>()) {
            DtvServiceInfo v{};
            v.channelInfoIndex = uint16_t(channels.size());
            v.service_id = uint16_t(sv.get("service_id").get<double>());
            v.service_type = uint8_t(sv.get("service_type").get<double>());
            v.direct_selection_number = v.fourColumnNumber = v.service_id;
            services.push_back(v);
            c.numberOfServiceData++;
        }
        channels.push_back(c);
    }
    MacPD_SaveData("/data/CSChannelInfoList.dat", channels.data(), uint32_t(channels.size() * 36));
    MacPD_SaveData("/data/CSServiceInfoList.dat", services.data(), uint32_t(services.size() * 36));
}

class DownloadLive : public live_test::LivePathTest {
protected:
    static void SetUpTestSuite() {
        DRTPF_PD_Live_SetTraceLines(0);
        dir_ = quarn::testing::home() + "/downloads-broadcast";
        const std::string gen = quarn::testing::bin_dir() +
                                "/tsgen --preset default --seconds 10 --no-media --downloads --time @" +
                                std::to_string(kBroadcastUtc) + " --out '" + dir_ + "' > /dev/null 2>&1";
        std::string err = "tsgen failed";
        ok_ = std::system(gen.c_str()) == 0 &&
              live_test::start_driver_with_map(dir_ + "/channels.json", &err) &&
              live_test::first_terrestrial(&channel_, &err);
        error_ = err;
    }
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        pmo_clock_inject(kBroadcastUtc + 30, 1);
        ASSERT_EQ(pmo_mtd_libinit(), 0);
        live_test::reset_models();
        if (std::getenv("DOWNLOAD_TEST_LOG")) g_model_log[kBoardLogModule] = g_model_log[kDownloadLogModule] = 1;
        map_ = read_map(quarn::tuner_sim::settings().map_path);
        ASSERT_FALSE(map_.empty());
        save_lists(map_);
        save_cs_lists(quarn::tuner_sim::settings().map_path);
    }
    void TearDown() override {
        harness_.stop();
        Download_Stop();
        Download_ResetNeighbours();
        live_test::reset_models();
        pmo_mtd_finalize();
        pmo_clock_release();
        pmo_runtime_reset();
    }
    // The reception with the download and board models, the system model's input `source`.
    void start(uint8_t source) {
        system_model_set_state_for_test(0, source, 0);
        quarn::probe::LiveHarness::set_input_source(source);
        Download_RegisterModels();
        std::string err;
        ASSERT_TRUE(harness_.start_reception(
            [this](const _event_t& e) {
                std::lock_guard<std::mutex> lk(mu_);
                seen_.push_back(e);
            },
            &err))
            << err;
        // The system model selects the input before it starts a scan or a download.
        _event_t reply{};
        ASSERT_TRUE(harness_.select_input(source, &reply, 10000)) << "no input-source reply";
        ASSERT_EQ(reply.params[0], 0u);
    }
    void send(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, type, ++txn_, uint16_t(harness_.queue()), p0, p1, 0, 0, 0);
        drtpfevent_post(gDtvQueue.load(), e);
    }
    // The first event of that type heard within ms of real time.
    bool heard(uint32_t type, _event_t* out, int ms) {
        return eventually(
            [&] {
                std::lock_guard<std::mutex> lk(mu_);
                for (const _event_t& e : seen_)
                    if (e.header.type == type) {
                        if (out) *out = e;
                        return true;
                    }
                return false;
            },
            ms);
    }

    static inline std::string dir_;
    std::vector<MapStream> map_;
    quarn::probe::LiveHarness harness_;
    std::mutex mu_;
    std::vector<_event_t> seen_;
    uint16_t txn_ = 900;
};

TEST_F(DownloadLive, CsBoardScanGivesTheNbitTitlesAndTexts) {
    start(3);
    if (HasFatalFailure()) return;
    send(M_BOARD_REQUEST_START, 7, 0x7040);
    _event_t done{};
    ASSERT_TRUE(heard(M_NOTIFY_BOARD_COMPLETED, &done, 30000)) << "no completion";
    EXPECT_EQ(done.params[0], 0u);
    const BoardInfoList_t* list = nullptr;
    ASSERT_EQ(DRTPF_Model_Board_GetBoardInfoList(&list), 0u);
    const char* titles[] = {"受信機ソフトウェア更新のお知らせ", "放送休止のお知らせ"};
    const char* texts[] = {"１２月２０日未明にソフトウェアの更新を行います。",
                           "設備点検のため早朝に放送を休止します。"};
    EXPECT_EQ(list->numberOfBoards, 2);
    for (int k = 0; k < 2 && k < list->numberOfBoards; ++k) {
        const BoardInfo_t& b = list->board[k];
        EXPECT_EQ(b.information_id, k + 1);
        EXPECT_EQ(Bytes(b.title, b.title + b.title_length), quarn::tsgen::arib(titles[k]));
        EXPECT_EQ(Bytes(b.text, b.text + b.text_length), quarn::tsgen::arib(texts[k]));
#ifdef BOARD_HAVE_ARIBB24
        EXPECT_EQ(aribb24_text(b.title, b.title_length), titles[k]);
        EXPECT_EQ(aribb24_text(b.text, b.text_length), texts[k]);
#endif
    }
    DRTPF_Model_Board_ReleaseBoardInfoList();
    if (HasFailure()) {
        std::lock_guard<std::mutex> lk(mu_);
        for (const _event_t& e : seen_) std::printf("%s\n", quarn::probe::event_json(e).c_str());
    }
}

TEST_F(DownloadLive, AStreamTheCsListDoesNotHoldFailsTheScan) {
    start(3);
    if (HasFatalFailure()) return;
    send(M_BOARD_REQUEST_START, 7, 0x7041);
    _event_t done{};
    ASSERT_TRUE(heard(M_NOTIFY_BOARD_COMPLETED, &done, 30000)) << "no completion";
    EXPECT_EQ(done.params[0], kBoardFailed);
    EXPECT_TRUE(eventually([] { return board_state() == BOARD_IDLE; }, 5000));
}

}  // namespace
