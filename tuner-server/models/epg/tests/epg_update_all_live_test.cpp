// The update-all on the simulated tuner: the driver proxy runs in this process over a tsgen
// broadcast made for the suite at a fixed time, the runtime clock starts at that time, and the
// live harness runs the whole reception with the programme-guide model. The channel lists are
// the saved items a scan of the broadcast leaves. What the update collects is exported and
// read back with a reader of the export layout written here, and compared with libdvbpsi's
// decode of the same stream files.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
// clang-format off
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/eit.h>
// clang-format on
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_intake.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/epg/epg_query.h"
#include "tuner-server/models/epg/epg_stream_format.h"
#include "tuner-server/models/epg/epg_update_all.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/epg/tests/update_all_rig.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

using live_test::eventually;
using namespace live_lists;
using Bytes = std::vector<uint8_t>;

// 2026-12-18 01:00 Japan time. The update judges a stream complete from the current three-hour
// segment on, and the export is compared with every event of the day: in the day's first segment
// the two agree. (At 10:00 a slow run could end a stream with the morning's basic sections still
// missing, and export those events with their extended part alone.)
constexpr int64_t kBroadcastUtc = 1797523200;

// ---- libdvbpsi's view of the stream files: basic schedule events by (service, event) ----
struct DecodedEvent {
    uint64_t start = 0;
    uint32_t duration = 0;
    Bytes name;
    uint8_t genre = 0xFF;
};
using DecodedGuide = std::map<std::pair<uint16_t, uint16_t>, DecodedEvent>;

void on_eit(void* d, dvbpsi_eit_t* eit) {
    auto* g = static_cast<DecodedGuide*>(d);
    for (auto* e = eit->p_first_event; e; e = e->p_next) {
        DecodedEvent out{e->i_start_time, e->i_duration, {}, 0xFF};
        for (auto* x = e->p_first_descriptor; x; x = x->p_next) {
            if (x->i_tag == 0x4D && x->i_length >= 4 && 4u + x->p_data[3] <= x->i_length)
                out.name.assign(x->p_data + 4, x->p_data + 4 + x->p_data[3]);
            if (x->i_tag == 0x54 && x->i_length >= 2) out.genre = x->p_data[0];
        }
        (*g)[{eit->i_extension, e->i_event_id}] = out;
    }
    dvbpsi_eit_delete(eit);
}
void on_new_eit(dvbpsi_t* h, uint8_t table_id, uint16_t ext, void* d) {
    if (table_id >= 0x50 && table_id <= 0x57) dvbpsi_eit_attach(h, table_id, ext, on_eit, d);
}
void decode_file(const std::string& path, DecodedGuide* g) {
    const Bytes ts = quarn::testing::read_bytes(path);
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(h, on_new_eit, g);
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = const_cast<uint8_t*>(&ts[at]);
        if (p[0] == 0x47 && ((((p[1] & 0x1F) << 8) | p[2]) == 0x0012)) dvbpsi_packet_push(h, p);
    }
    dvbpsi_DetachDemux(h);
    dvbpsi_delete(h);
}

// ---- a reader of the export (terrestrial: no CA blocks) ----
struct ExportedEvent {
    uint32_t start = 0, duration = 0;
    uint8_t state = 0;
    Bytes name;
    uint8_t genre = 0xFF;
};
struct Export {
    uint32_t ts = 0, services = 0;
    std::map<std::pair<uint16_t, uint16_t>, ExportedEvent> events;
    bool ok = false;
};

struct Reader {
    const Bytes& b;
    size_t at = 0;
    bool bad = false;
    uint32_t n(int bytes) {
        if (at + bytes > b.size()) {
            bad = true;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | b[at++];
        return v;
    }
    void skip(size_t k) {
        if (at + k > b.size()) bad = true;
        at += k;
    }
};

Export read_export(const Bytes& b) {
    using namespace epg_stream;
    Export x;
    Reader r{b};
    if (r.n(4) != kTagTs) return x;
    while (!r.bad && r.at + 4 <= b.size() && r.n(4) != kTagService) {
        r.at -= 4;
        r.skip(kTsEntrySize);
        ++x.ts;
    }
    while (!r.bad && r.at + 4 <= b.size() && r.n(4) != kTagEvent) {
        r.at -= 4;
        r.skip(kServiceEntrySize);
        ++x.services;
    }
    while (!r.bad && r.at < b.size()) {
        ExportedEvent e;
        e.start = r.n(4);
        e.duration = r.n(4);
        const uint16_t sid = static_cast<uint16_t>(r.n(2));
        const uint16_t eid = static_cast<uint16_t>(r.n(2));
        r.n(1);  // kind
        e.state = static_cast<uint8_t>(r.n(1));
        r.n(1);  // free_CA_mode
        const uint32_t s = r.n(1), v = r.n(1), a = r.n(1), c = r.n(1), d = r.n(1);
        const uint32_t basic = r.n(1);
        r.n(1);
        r.skip(s * kSharedEntrySize + v * kVideoEntrySize + a * kAudioEntrySize +
               c * kCaptionEntrySize + d * kDataEntrySize);
        if (basic) {
            const uint32_t ln = r.n(1), lt = r.n(1);
            if (r.at + ln <= b.size()) e.name.assign(b.begin() + r.at, b.begin() + r.at + ln);
            r.skip(ln + lt);
            e.genre = static_cast<uint8_t>(r.n(1));
            r.skip(2 + 4 + 4);
        }
        if (!r.bad) x.events[{sid, eid}] = e;
    }
    x.ok = !r.bad;
    return x;
}

class EpgUpdateAllLive : public live_test::LivePathTest {
protected:
    static void SetUpTestSuite() {
        DRTPF_PD_Live_SetTraceLines(0);
        dir_ = quarn::testing::home() + "/update-all-broadcast";
        std::string err = "tsgen failed";
        ok_ = epg_rig::make_broadcast(dir_, kBroadcastUtc) &&
              live_test::start_driver_with_map(dir_ + "/channels.json", &err) &&
              live_test::first_terrestrial(&channel_, &err);
        error_ = err;
        // Paced as a real tuner delivers: unpaced, a loaded machine reads the guide's bursts
        // slower than they come, the demux drops the same sections on every loop of the file
        // and the update never completes.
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
        if (std::getenv("EPG_TEST_LOG")) g_model_log[0x09] = 1;
        std::string err;
        ASSERT_TRUE(rig_.start(1, &err)) << err;
        ASSERT_GE(rig_.map.size(), 3u);
    }
    void TearDown() override {
        rig_.stop();
        live_test::reset_models();
        pmo_mtd_finalize();
        pmo_clock_release();
        pmo_runtime_reset();
    }

    static inline std::string dir_;
    epg_rig::UpdateAllRig rig_;
};

TEST_F(EpgUpdateAllLive, TerrestrialUpdateCollectsEveryStreamAndExportsWhatTheFilesCarry) {
    std::vector<uint16_t> tsids;
    for (const MapStream& s : rig_.map)
        if (s.wave == 1) tsids.push_back(s.tsid);
    const uint32_t total = uint32_t(tsids.size()) * epg::kEpgUpdateUnits;
    // A reader takes and gives back the guide while the update writes it, as the TV
    // application's queries do (run under ThreadSanitizer with the threaded labels).
    std::atomic<bool> reading{true};
    std::atomic<uint32_t> reads{0};
    std::thread reader([&] {
        while (reading) {
            EpgEventResult r{};
            if (DRTPF_Model_EPG_GetEpgEvent(2, 0x0400, 0, pmo_time_getsystem(), &r) == 0) {
                if (r.event) reads += r.event->duration > 0 ? 1 : 0;
                DRTPF_Model_EPG_ReleaseEpgEvent();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_EQ(rig_.request(epg::kEpgUpdateSelect1Wave, 1), 0);
    const bool finished = rig_.wait_finished(120000);
    reading = false;
    reader.join();
    ASSERT_TRUE(finished) << "no final progress";

    // Every transport stream completed in turn (26 each), then the end.
    std::vector<std::vector<uint32_t>> completed;
    for (const auto& p : rig_.progress())
        if (p[0] != epg::kEpgUpdateStatusUpdating || p[1] % epg::kEpgUpdateUnits == 0)
            completed.push_back(p);
    std::vector<std::vector<uint32_t>> want;
    for (size_t i = 0; i < tsids.size(); ++i)
        want.push_back({epg::kEpgUpdateStatusUpdating, uint32_t(i + 1) * epg::kEpgUpdateUnits, total,
                        tsids[i]});
    want.push_back({epg::kEpgUpdateStatusFinished, total, total, 0});
    EXPECT_EQ(completed, want);
    EXPECT_TRUE(eventually([] { return epg_model_state() == kEpgIdle; }, 5000));

    // The export holds every basic schedule event of the files, as libdvbpsi decodes them.
    DecodedGuide decoded;
    for (const auto& f : std::filesystem::directory_iterator(dir_))
        if (f.path().extension() == ".ts") decode_file(f.path().string(), &decoded);
    ASSERT_FALSE(decoded.empty());

    ASSERT_EQ(DRTPF_Model_EPG_LockEpgData(), 0u);
    EpgStreamDescriptor d{};
    const uint32_t r = DRTPF_Model_EPG_GetStream1Wave(&d, 1);
    const Bytes bytes = r == 0 && d.buffer ? Bytes(d.buffer, d.buffer + d.length) : Bytes{};
    DRTPF_Model_EPG_UnLockEpgData();
    ASSERT_EQ(r, 0u);
    const Export x = read_export(bytes);
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(x.ts, tsids.size());

    std::set<uint16_t> terrestrial_services;
    for (const MapStream& s : rig_.map)
        if (s.wave == 1)
            for (const MapService& m : s.services) terrestrial_services.insert(m.sid);
    size_t compared = 0;
    for (const auto& [key, ev] : decoded) {
        // One-segment services (both bits of 0x0180 set) are not kept by the guide.
        if (!terrestrial_services.count(key.first) || (key.first & 0x0180) == 0x0180) continue;
        uint8_t mjd_bcd[5];
        for (int i = 0; i < 5; ++i) mjd_bcd[i] = uint8_t(ev.start >> (32 - 8 * i));
        const uint32_t start = epg::get_epg_noptime(mjd_bcd);
        uint8_t bcd[3] = {uint8_t(ev.duration >> 16), uint8_t(ev.duration >> 8), uint8_t(ev.duration)};
        const uint32_t duration = epg::get_epg_sec(bcd);
        auto it = x.events.find(key);
        ASSERT_NE(it, x.events.end()) << std::hex << key.first << " " << key.second;
        EXPECT_EQ(it->second.start, start);
        EXPECT_EQ(it->second.duration, duration);
        EXPECT_EQ(it->second.name, ev.name);
        EXPECT_EQ(it->second.genre, ev.genre);
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

}  // namespace

namespace {

// BS while the terrestrial input is in force: the update switches the input through the Io
// model itself (the system model's input source stays terrestrial) and completes the BS
// streams.
TEST_F(EpgUpdateAllLive, BsUpdateSwitchesTheInputItselfAndCompletesTheBsStreams) {
    using epg::epg_current_wave;
    std::vector<uint16_t> tsids;
    for (const MapStream& s : rig_.map)
        if (s.wave == 2) tsids.push_back(s.tsid);
    ASSERT_FALSE(tsids.empty());
    const uint32_t total = uint32_t(tsids.size()) * epg::kEpgUpdateUnits;
    ASSERT_EQ(rig_.request(epg::kEpgUpdateSelect1Wave, 2), 0);
    ASSERT_TRUE(rig_.wait_finished(120000)) << "no final progress";
    std::vector<std::vector<uint32_t>> ends;
    for (const auto& p : rig_.progress())
        if (p[1] % epg::kEpgUpdateUnits == 0) ends.push_back(p);
    std::vector<std::vector<uint32_t>> want;
    for (size_t i = 0; i < tsids.size(); ++i)
        want.push_back({epg::kEpgUpdateStatusUpdating, uint32_t(i + 1) * epg::kEpgUpdateUnits, total,
                        tsids[i]});
    want.push_back({epg::kEpgUpdateStatusFinished, total, total, 0});
    EXPECT_EQ(ends, want);
    EXPECT_EQ(epg_current_wave(), 2);
}

}  // namespace
