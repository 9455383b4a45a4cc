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
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/png.h"
#include "tools/tsgen/tests/ts_reader.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/board_model.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/models/epg/tests/download_fixture.h"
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
namespace tg = quarn::tsgen;
using dltest::StoredEntry;
using dltest::stored_schedule;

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
        // Paced as a real tuner delivers: the models wait in real time, and unpaced the whole
        // reception runs flat out (about 1 GB/s of stream) all the while.
        auto s = quarn::tuner_sim::settings();
        s.fast = false;
        quarn::tuner_sim::set_settings(s);
    }
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        pmo_clock_inject(kBroadcastUtc + 30, 1);
        ASSERT_EQ(pmo_mtd_libinit(), 0);
        live_test::reset_models();
        if (std::getenv("DOWNLOAD_TEST_LOG")) g_model_log[kBoardLogModule] = g_model_log[kDownloadLogModule] = 1;
        if (std::getenv("DOWNLOAD_TEST_TRACE")) g_model_log[kModelLogDtvDispatcher] = 0x83;
        map_ = read_map(quarn::tuner_sim::settings().map_path);
        ASSERT_FALSE(map_.empty());
        // A scan keeps the engineering service that the first stream's NIT lists.
        for (MapStream& m : map_)
            if (m.wave == 1) {
                m.services.push_back({tg::kEngineeringServiceId, tg::kEngineeringPmtPid, 0x1FFF, 0x1FFF, 0xA4});
                break;
            }
        save_lists(map_);
        // The system model's preferences (the download permission) and its mail storage, which
        // the notices go to.
        quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
        DRTPF_Model_Pref_Reset();
        ASSERT_EQ(DRTPF_Model_Pref_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Pref_Spawn(), 0u);
        ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
        save_cs_lists(quarn::tuner_sim::settings().map_path);
    }
    void TearDown() override {
        harness_.stop();
        Download_Stop();
        Download_ResetNeighbours();
        // The preference and mail tasks are woken through their queues: before the ids go.
        DRTPF_Model_Mail_Stop();
        DRTPF_Model_Pref_Stop();
        DRTPF_Model_Pref_Reset();
        quarn::Bundle::reset_main();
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
    // The end of this process's reception and the start of the next one's.
    void restart(uint8_t source) {
        harness_.stop();
        Download_Stop();
        {
            std::lock_guard<std::mutex> lk(mu_);
            seen_.clear();
        }
        start(source);
    }
    // Selects the first service of the wave's stream with that id and waits until it plays.
    void play(uint8_t wave, uint16_t tsid) {
        const MapStream* m = nullptr;
        for (const MapStream& s : map_)
            if (s.wave == wave && s.tsid == tsid) m = &s;
        ASSERT_NE(m, nullptr);
        const uint16_t sid = m->services.front().sid;
        const int slot = wave == 1 ? int(m - &map_.front()) : 0;
        send(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 3, sid, uint64_t(slot));
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard<std::mutex> lk(mu_);
                for (const _event_t& e : seen_)
                    if (e.header.type == M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED && e.params[0] == sid) return true;
                return false;
            },
            30000))
            << "no completion of 0x" << std::hex << sid;
        ASSERT_TRUE(eventually([] { return dtv_state() == DTV_VIEWING; }, 5000));
        ASSERT_TRUE(eventually([] { return download_status_word() != 0; }, 10000)) << "download model at work";
    }
    // Stops what plays, as the system model does before a download.
    void stop_playing() {
        send(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 0);
        ASSERT_TRUE(eventually([] { return dtv_state() == DTV_IDLE; }, 10000));
        ASSERT_TRUE(eventually([] { return download_status_word() == 0; }, 10000));
    }
    // Starts a download of that kind; its reply's result and the progress that ended it (-1 none).
    void download(uint64_t kind, uint32_t* result, int64_t* progress, int ms) {
        const size_t from = count();
        send(M_DOWNLOAD_REQUEST_START_DOWNLOAD, kind);
        _event_t reply{};
        ASSERT_TRUE(heard(M_DOWNLOAD_REPLY_START_DOWNLOAD, &reply, 10000));
        *result = uint32_t(reply.params[0]);
        *progress = -1;
        if (*result != 0) return;
        eventually(
            [&] {
                std::lock_guard<std::mutex> lk(mu_);
                for (size_t i = from; i < seen_.size(); ++i)
                    if (seen_[i].header.type == M_NOTIFY_DOWNLOAD_PROGRESS &&
                        (seen_[i].params[0] == 4 || seen_[i].params[0] == 1)) {
                        *progress = int64_t(seen_[i].params[0]);
                        return true;
                    }
                return false;
            },
            ms);
    }
    size_t count() {
        std::lock_guard<std::mutex> lk(mu_);
        return seen_.size();
    }
    size_t count_of(uint32_t type, int64_t p0 = -1, int64_t p1 = -1) {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (const _event_t& e : seen_)
            if (e.header.type == type && (p0 < 0 || e.params[0] == uint64_t(p0)) &&
                (p1 < 0 || e.params[1] == uint64_t(p1)))
                ++n;
        return n;
    }
    static uint32_t dtv_state() {
        uint32_t s = 0;
        DRTPF_Model_DtvDispatcher_GetState(&s);
        return s;
    }
    void dump() {
        std::lock_guard<std::mutex> lk(mu_);
        for (const _event_t& e : seen_) std::printf("%s\n", quarn::probe::event_json(e).c_str());
    }
    void send(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, type, ++txn_, uint16_t(harness_.queue()), p0, p1, p2, 0, 0);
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

// The stream of the broadcast that the test's tsgen run wrote, generated again here: the
// sections of one table on one PID, each once, in first arrival order.
std::vector<Bytes> broadcast_sections(size_t stream, uint16_t pid, uint8_t table_id) {
    tg::GenerateOptions o;
    o.seconds = 4;
    o.media = false;
    o.downloads = true;
    const tg::GeneratedStream g = tg::generate_transport_stream(tg::default_preset(kBroadcastUtc), stream, o);
    EXPECT_EQ(g.error, "");
    std::vector<tg::testing::Packet> packets;
    EXPECT_TRUE(tg::testing::split_packets(g.data, 188, packets));
    std::vector<Bytes> out;
    std::set<Bytes> seen;
    for (auto& s : tg::testing::sections_of(packets, pid))
        if (s[0] == table_id && seen.insert(s).second) out.push_back(s);
    return out;
}

// The mails of an account: (kind, text).
std::vector<std::pair<uint8_t, std::string>> notices_of(uint32_t account) {
    std::vector<std::pair<uint8_t, std::string>> out;
    DRTPF_MailRecord_t* r = nullptr;
    if (DRTPF_Model_Mail_GetMail(account, &r) != 0) return out;
    for (; r; r = r->pNext)
        out.emplace_back(r->mail.mail_type,
                         std::string(reinterpret_cast<const char*>(r->mail.message), r->mail.message_length));
    DRTPF_Model_Mail_ReleaseMail(account);
    return out;
}

Bytes store_file(const char* name) {
    Bytes out;
    const int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_READ);
    if (h < 0) return out;
    uint8_t buf[4096];
    for (int32_t n; (n = pmo_mtd_file_read(h, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    pmo_mtd_file_close(h);
    return out;
}

Bytes logo(uint16_t sid, uint32_t type, int32_t wave) {
    const uint8_t* p = nullptr;
    const uint32_t n = DRT_Model_Download_GetLogoData(sid, type, &p, wave);
    Bytes out = p ? Bytes(p, p + n) : Bytes{};
    DRT_Model_Download_ReleaseLogoData(wave);
    return out;
}

// The update of the first stream, an hour after the broadcast's time, and its time-shifted
// copy three hours later.
std::vector<StoredEntry> broadcast_schedule() {
    const uint32_t t = uint32_t(kBroadcastUtc + 32400 + 3600);
    return {{t, 1800, tg::kUpdateDownloadId, 0xFFF0, tg::kUpdateVersion, tg::kEngineeringTag},
            {t + 3 * 3600, 1800, tg::kUpdateDownloadId, 0xFFF1, tg::kUpdateVersion, tg::kEngineeringTag}};
}

TEST_F(DownloadLive, SdttWeakOnThePlayingStreamGivesTheEntriesAWakeUpAndOneNoticePerVersion) {
    start(1);
    if (HasFatalFailure()) return;
    play(1, 0x7FE1);
    if (HasFatalFailure()) return;
    const std::vector<StoredEntry> want = broadcast_schedule();
    ASSERT_TRUE(eventually([&] { return stored_schedule() == want; }, 30000)) << "entries stored";
    // The wake-up two minutes before the first start, asked of the sub-microcontroller.
    const int64_t wake = int64_t(want[0].start) - 120;
    EXPECT_TRUE(eventually([&] { return count_of(M_SUBMICOM_REQUEST_TIMER, 2, wake) > 0; }, 10000));
    const Bytes text = tg::arib("ソフトウェア更新のお知らせ");
    auto notices = notices_of(2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].second, std::string(text.begin(), text.end()) + std::string(1, '\0'));
    EXPECT_TRUE(eventually([&] { return count_of(M_NOTIFY_MAIL_RECEIVED, 2) == 1; }, 5000));

    // The next process reads the same version again: the entries and the wake-up, no notice.
    restart(1);
    if (HasFatalFailure()) return;
    play(1, 0x7FE1);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] { return count_of(M_SUBMICOM_REQUEST_TIMER, 2, wake) > 0; }, 30000));
    EXPECT_EQ(stored_schedule(), want);
    EXPECT_EQ(notices_of(2).size(), 1u);
    EXPECT_EQ(count_of(M_NOTIFY_MAIL_RECEIVED), 0u);
    if (HasFailure()) dump();
}

// The module rebuilt from DDB sections: each block's data once, in block-number order.
Bytes rebuild_module(const std::vector<Bytes>& ddbs) {
    std::map<uint16_t, Bytes> blocks;
    for (const Bytes& s : ddbs) {
        const size_t adaptation = s[8 + 9];
        const size_t from = 8 + 12 + adaptation + 6;
        const uint16_t number = uint16_t(s[from - 2] << 8 | s[from - 1]);
        blocks.emplace(number, Bytes(s.begin() + from, s.end() - 4));
    }
    Bytes out;
    for (auto& [n, b] : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(DownloadLive, KindZeroWritesTheModuleOfTheEngineeringServiceAndClearingRemovesIt) {
    start(1);
    if (HasFatalFailure()) return;
    play(1, 0x7FE1);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return stored_schedule() == broadcast_schedule(); }, 30000));
    stop_playing();
    if (HasFatalFailure()) return;
    uint32_t result = 9;
    int64_t progress = 0;
    download(0, &result, &progress, 60000);
    if (HasFatalFailure()) return;
    ASSERT_EQ(result, 0u);
    ASSERT_EQ(progress, 4) << "the download ends well";
    const Bytes module = rebuild_module(broadcast_sections(0, tg::kEngineeringCarouselPid, 0x3C));
    ASSERT_EQ(module.size(), 6000u);
    EXPECT_TRUE(eventually([&] { return store_file("./flashDev/updatefile.zip") == module; }, 10000));
    EXPECT_EQ(DRTPF_Model_Download_IsOadPhase(), 1);
    EXPECT_EQ(store_file("./flashDev/oad.txt").size(), 28u);
    EXPECT_EQ(DRTPF_Model_Download_ClearOadPhase(), 0u);
    EXPECT_EQ(DRTPF_Model_Download_IsOadPhase(), 0);
    EXPECT_TRUE(store_file("./flashDev/updatefile.zip").empty());
    EXPECT_TRUE(store_file("./flashDev/oad.txt").empty());
    if (HasFailure()) dump();
}

TEST_F(DownloadLive, KindOneFillsTheBsAndCsListsWithTheHighDefinitionModules) {
    start(2);
    if (HasFatalFailure()) return;
    play(2, 0x4010);
    if (HasFatalFailure()) return;
    // The logo announcements repeat every three seconds on the playing stream.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    stop_playing();
    if (HasFatalFailure()) return;
    uint32_t result = 9;
    int64_t progress = 0;
    download(1, &result, &progress, 90000);
    if (HasFatalFailure()) return;
    ASSERT_EQ(result, 0u) << "both waves announced";
    ASSERT_EQ(progress, 4);
    const tg::BroadcastSpec spec = tg::default_preset(kBroadcastUtc);
    for (const auto& ts : spec.streams) {
        if (ts.wave == tg::Wave::kTerrestrial) continue;
        const int32_t wave = ts.wave == tg::Wave::kBs ? 2 : 3;
        for (const auto& s : ts.services) {
            SCOPED_TRACE(s.service_id);
            EXPECT_EQ(logo(s.service_id, 2, wave), tg::logo_png(48, 27, s.logo_rgb));
            EXPECT_EQ(logo(s.service_id, 5, wave), tg::logo_png(64, 36, s.logo_rgb));
            EXPECT_TRUE(logo(s.service_id, 0, wave).empty()) << "not the standard-definition module";
        }
    }
    if (HasFailure()) dump();
}

}  // namespace

namespace {

TEST_F(DownloadLive, TerrestrialLogosAreTheCdtImagesAndSurviveARestart) {
    start(1);
    if (HasFatalFailure()) return;
    play(1, 0x7FE1);
    if (HasFatalFailure()) return;
    const tg::BroadcastSpec spec = tg::default_preset(kBroadcastUtc);
    const tg::ServiceSpec* svc = nullptr;
    for (const auto& ts : spec.streams)
        if (ts.wave == tg::Wave::kTerrestrial && ts.transport_stream_id == 0x7FE1) svc = &ts.services.front();
    ASSERT_NE(svc, nullptr);
    ASSERT_NE(svc->logo_id, 0);
    const Bytes small = tg::logo_png(48, 27, svc->logo_rgb), large = tg::logo_png(64, 36, svc->logo_rgb);
    const uint16_t sid = svc->service_id;
    EXPECT_TRUE(eventually([&] { return logo(sid, 2, 1) == small && logo(sid, 5, 1) == large; }, 20000))
        << "the CDT images of the playing stream";
    EXPECT_TRUE(logo(0xFFFF, 2, 1).empty()) << "the free-entry mark names no service";

    // The next process finds them stored, before it receives anything.
    restart(1);
    if (HasFatalFailure()) return;
    EXPECT_EQ(logo(sid, 2, 1), small);
    EXPECT_EQ(logo(sid, 5, 1), large);
    if (HasFailure()) dump();
}

}  // namespace
