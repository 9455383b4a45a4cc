// The demux manager on the live path: the default broadcast from the simulated tuner through
// the driver proxy, the platform link, the streaming device, the device demux and the filter
// controller, with the DTV dispatcher's queues pumped in place of the dispatcher.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tools/probe-harness/probe_harness.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/demux/tests/demux_fixture.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_lib.h"

namespace {

using namespace live_test;

// What the pump saw, per table.
struct Seen {
    std::mutex mu;
    std::map<uint8_t, int> tables;  // by table id
    std::map<uint8_t, int> by_filter;
    std::set<std::tuple<uint8_t, uint16_t, uint8_t, uint8_t>> keys;  // table, extension, version, number
    std::map<std::pair<uint8_t, uint16_t>, std::pair<uint8_t, std::set<uint8_t>>> numbers;  // last, seen
    int duplicates = 0, broken = 0;
    size_t longest = 0;
    std::vector<uint8_t> first_pat;
};

class DemuxLivePath : public LivePathTest {
   protected:
    void SetUp() override { bring_up(); }
    void bring_up() {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        quarn::probe::Tuning t{channel_.source, channel_.mhz, channel_.tsid};
        std::string err;
        ASSERT_TRUE(quarn::probe::tune(t, channel_.service_id, &err)) << err;
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
        ASSERT_EQ(PD_Filter_Initialize(), 0);
        ASSERT_TRUE(pump_.start([this](const _event_t &e) { on_section(e); }));
        ASSERT_EQ(Demux_Initialize(), 0u);
        ASSERT_EQ(Demux_Spawn(), 0u);
    }
    void TearDown() override {
        pump_.drop_sections();
        release_held();
        Demux_Shutdown();
        pump_.stop();
        DRTPF_PD_Tessim_ResetForTests();
        PD_Filter_Finalize();
        PD_Demux_Release();
        DRTPF_Model_ResetQueueIds();
        pmo_runtime_reset();
    }
    void on_section(const _event_t &e) {
        const demux_receive_section_t n = section_notify_receive(e);
        uint8_t *p = nullptr;
        uint32_t len = 0;
        Demux_GetData(n.data, &p, &len);
        std::vector<uint8_t> s(p, p + len);
        std::lock_guard<std::mutex> lk(seen_.mu);
        if (hold_) {
            held_.push_back({n.data, s});  // a reader that falls behind: nothing given back
            return;
        }
        Demux_ReleaseData(n.data);
        const bool whole = s.size() >= 8 && s.size() == 3u + (((s[1] & 0x0F) << 8) | s[2]) &&
                           demux_test::crc32_bits(s.data(), s.size()) == 0;
        if (!whole) {
            seen_.broken++;
            return;
        }
        seen_.tables[s[0]]++;
        seen_.by_filter[n.filterId]++;
        seen_.longest = std::max(seen_.longest, s.size());
        if (s[0] == 0x00 && seen_.first_pat.empty()) seen_.first_pat = s;
        if (s[0] == 0x73) return;  // the TOT is delivered every time
        const uint16_t ext = uint16_t((s[3] << 8) | s[4]);
        const uint8_t version = (s[5] >> 1) & 0x1F;
        if (!seen_.keys.insert({s[0], ext, version, s[6]}).second) seen_.duplicates++;
        auto &num = seen_.numbers[{s[0], ext}];
        num.first = s[7];
        num.second.insert(s[6]);
    }
    uint32_t start(uint8_t id, uint16_t pid, uint32_t repeat = 1, uint32_t user = 0) {
        _event_t e;
        const uint16_t tr = tr_++;
        drtpfevent_initialize(&e, 0x80220301u, tr, 0, pid, id, DEMUX_TIMEOUT_NEVER, repeat, user);
        if (Demux_SendEvent(&e) != 0) return 0xDEADBEEF;
        _event_t reply;
        if (!pump_.wait_main(0x40220301u, &reply, 5000)) return 0xDEADBEEF;
        return uint32_t(reply.params[0]);
    }
    uint32_t stop(uint8_t id) {
        _event_t e;
        const uint16_t tr = tr_++;
        drtpfevent_initialize(&e, 0x80220302u, tr, 0, DEMUX_PID_ANY, id, 0, 0, 0);
        if (Demux_SendEvent(&e) != 0) return 0xDEADBEEF;
        _event_t reply;
        if (!pump_.wait_main(0x40220302u, &reply, 5000)) return 0xDEADBEEF;
        return uint32_t(reply.params[0]);
    }
    // Gives the held records back, oldest first.
    void release_held() {
        std::lock_guard<std::mutex> lk(seen_.mu);
        for (auto &h : held_) Demux_ReleaseData(h.first);
        held_.clear();
        hold_ = false;
    }
    // PID and number of the first programme of a PAT section.
    static std::pair<uint16_t, uint16_t> first_programme(const std::vector<uint8_t> &pat) {
        for (size_t i = 8; i + 4 + 4 <= pat.size(); i += 4) {
            const uint16_t number = uint16_t((pat[i] << 8) | pat[i + 1]);
            if (number != 0) return {uint16_t(((pat[i + 2] & 0x1F) << 8) | pat[i + 3]), number};
        }
        return {0xFFFF, 0};
    }
    template <typename F>
    bool wait(F done, int seconds = 60) {
        return quarn::testing::wait_for(
            [&] {
                std::lock_guard<std::mutex> lk(seen_.mu);
                return done();
            },
            seconds);
    }
    quarn::probe::DtvPump pump_;
    Seen seen_;
    // While hold_ is set, each record and its bytes as delivered (under seen_.mu).
    bool hold_ = false;
    std::vector<std::pair<demux_data_t *, std::vector<uint8_t>>> held_;
    uint16_t tr_ = 1;
};

TEST_F(DemuxLivePath, EveryTableArrivesWholeAndEachSectionOfAVersionOnce) {
    ASSERT_EQ(start(DEMUX_FID_PAT, 0x0000), 0u);
    ASSERT_EQ(start(DEMUX_FID_NIT_ACTUAL, 0x0010), 0u);
    ASSERT_EQ(start(DEMUX_FID_SDT_ACTUAL, 0x0011), 0u);
    ASSERT_EQ(start(DEMUX_FID_EIT_FIRST, 0x0012), 0u);
    ASSERT_EQ(start(DEMUX_FID_TOT, 0x0014), 0u);
    ASSERT_EQ(start(DEMUX_FID_BIT, 0x0024), 0u);
    ASSERT_EQ(start(DEMUX_FID_CDT, 0x0029), 0u);
    ASSERT_TRUE(wait([&] { return !seen_.first_pat.empty(); }));
    std::vector<uint8_t> pat;
    {
        std::lock_guard<std::mutex> lk(seen_.mu);
        pat = seen_.first_pat;
    }
    const auto [pmt_pid, programme] = first_programme(pat);
    ASSERT_NE(pmt_pid, 0xFFFF);
    ASSERT_EQ(start(DEMUX_FID_PMT, pmt_pid, 1, programme), 0u);
    const uint8_t want[] = {0x00, 0x02, 0x40, 0x42, 0x4E, 0x73, 0xC4, 0xC8};
    auto all_complete = [&] {
        for (uint8_t t : want)
            if (seen_.tables[t] == 0) return false;
        for (auto &[key, num] : seen_.numbers)
            if (num.second.size() != size_t(num.first) + 1) return false;
        return true;
    };
    EXPECT_TRUE(wait(all_complete));
    std::lock_guard<std::mutex> lk(seen_.mu);
    for (uint8_t t : want) EXPECT_GT(seen_.tables[t], 0) << "table 0x" << std::hex << int(t);
    EXPECT_EQ(seen_.broken, 0);
    EXPECT_EQ(seen_.duplicates, 0);
    EXPECT_GE(seen_.tables[0x73], 1);
}

TEST_F(DemuxLivePath, OneSectionTableWithoutRepeatStopsItsFilter) {
    ASSERT_EQ(start(DEMUX_FID_PAT, 0x0000, 0), 0u);
    ASSERT_TRUE(wait([&] { return seen_.tables[0x00] > 0; }));
    EXPECT_TRUE(quarn::testing::wait_for(
        [] {
            uint8_t s = 0xFF;
            Demux_GetFilterStatus(DEMUX_FID_PAT, &s);
            return s == DEMUX_STATE_IDLE;
        },
        5));
    EXPECT_EQ(Demux_IsAllFilterStopped(), 1u);
    std::lock_guard<std::mutex> lk(seen_.mu);
    EXPECT_EQ(seen_.tables[0x00], 1);
}

// A reader that falls behind still has every record it was handed while its filter is stopped
// and started again on the running stream: the device writes the new ring meanwhile, and each
// held record keeps the bytes it was delivered with until it is given back.
TEST_F(DemuxLivePath, RecordsHeldAcrossAFilterRestartAreNotWrittenOver) {
    {
        std::lock_guard<std::mutex> lk(seen_.mu);
        hold_ = true;
    }
    ASSERT_EQ(start(DEMUX_FID_EIT_FIRST, 0x0012), 0u);
    ASSERT_TRUE(wait([&] { return held_.size() >= 4; }));
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lk(seen_.mu);
        before = held_.size();
    }
    ASSERT_EQ(stop(DEMUX_FID_EIT_FIRST), 0u);
    ASSERT_EQ(start(DEMUX_FID_EIT_FIRST, 0x0012), 0u);
    // As many sections of the new start as before it: the device has written at least as many
    // bytes into the ring again as the held records take.
    ASSERT_TRUE(wait([&] { return held_.size() >= 2 * before; }));
    std::lock_guard<std::mutex> lk(seen_.mu);
    std::vector<std::pair<const uint8_t *, uint32_t>> places;  // where each held record lies
    for (size_t i = 0; i < held_.size(); i++) {
        uint8_t *p = nullptr;
        uint32_t len = 0;
        Demux_GetData(held_[i].first, &p, &len);
        EXPECT_TRUE(std::vector<uint8_t>(p, p + len) == held_[i].second)
            << "record " << i << " of " << held_.size() << " (" << before << " before the restart) written over";
        places.push_back({p, len});
    }
    // The stream may repeat the very same bytes: no two held records may share ring space.
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i + 1 < places.size(); i++)
        EXPECT_LE(places[i].first + places[i].second, places[i + 1].first) << "two held records share ring space";
}

// A broadcast with faults: every SDT section with a spoiled CRC_32, and an over-long copy
// before each PAT.
class DemuxLiveFaults : public DemuxLivePath {
   protected:
    static void SetUpTestSuite() {
        const std::string dir = quarn::testing::home() + "/faults";
        quarn::tsgen::GenerateOptions opt;
        opt.seconds = 4;
        opt.packet_size = 192;
        opt.media = false;
        opt.faults.bad_crc_table = "sdt";
        opt.faults.oversize_table = "pat";
        const std::string werr = quarn::tsgen::write_broadcast(quarn::tsgen::default_preset(1797346780), opt, dir);
        if (!werr.empty()) {
            error_ = werr;
            return;
        }
        std::string err;
        ok_ = start_driver_with_map(dir + "/channels.json", &err) && first_terrestrial(&channel_, &err);
        error_ = err;
    }
    static void TearDownTestSuite() { stop_driver(); }
};

TEST_F(DemuxLiveFaults, BadCrcSectionsAreCountedAndOversizeCopiesIgnored) {
    ASSERT_EQ(start(DEMUX_FID_PAT, 0x0000), 0u);
    ASSERT_EQ(start(DEMUX_FID_SDT_ACTUAL, 0x0011), 0u);
    uint32_t dropped = 0;
    EXPECT_TRUE(quarn::testing::wait_for(
        [&] {
            Demux_GetFilterCounters(DEMUX_FID_SDT_ACTUAL, nullptr, &dropped);
            return dropped >= 2;
        },
        60));
    EXPECT_TRUE(wait([&] { return seen_.tables[0x00] > 0; }));
    std::lock_guard<std::mutex> lk(seen_.mu);
    EXPECT_EQ(seen_.tables[0x42], 0);
    EXPECT_EQ(seen_.broken, 0);
    EXPECT_LE(seen_.longest, 1024u);  // the 1,203-byte PAT copies never arrive
    uint32_t delivered = 0;
    Demux_GetFilterCounters(DEMUX_FID_PAT, &delivered, nullptr);
    EXPECT_EQ(delivered, 1u);
}

}  // namespace
