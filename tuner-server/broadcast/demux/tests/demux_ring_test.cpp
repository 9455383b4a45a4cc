// Ring walks on the scripted controller, results handled on the test's thread so that every
// position can be checked between steps.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/broadcast/demux/tests/demux_fixture.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace demux_test {
namespace {

class DemuxRing : public DemuxTest {
   protected:
    void SetUp() override {
        DemuxTest::SetUp();
        start_demux(false);
    }
    // Handles the oldest scripted result as the polling task would; its result code.
    uint32_t handle() {
        pd_filter_result_t r;
        {
            std::lock_guard<std::mutex> lk(filters().mu);
            if (filters().results.empty()) return 0xDEADBEEF;
            r = filters().results.front();
            filters().results.pop_front();
        }
        auto *f = static_cast<demux::filter_t *>(r.handle->userData);
        pthread_mutex_lock(&f->mutex);
        const uint32_t rc = f->cls == demux::filter_class::pes ? demux::result_operation_pes(f, r)
                                                                : demux::result_operation_section(f, r);
        pthread_mutex_unlock(&f->mutex);
        return rc;
    }
    // The next delivered record, or null.
    demux_data_t *delivered(uint8_t *id = nullptr) {
        _event_t e;
        if (!next_sub(&e, 0) && !next_main(&e, 0)) return nullptr;
        if (e.header.type == kNotifyDemuxReceiveSection) {
            auto n = section_notify_receive(e);
            if (id) *id = n.filterId;
            return n.data;
        }
        if (e.header.type == kNotifyDemuxUpdatePes) return section_notify_pes(e).data;
        return delivered(id);
    }
    std::vector<uint8_t> bytes_of(demux_data_t *d) {
        uint8_t *p = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(Demux_GetData(d, &p, &n), 0u);
        return std::vector<uint8_t>(p, p + n);
    }
    // Writes, handles and releases one section: true when it was delivered whole.
    bool round_trip(uint8_t id, const std::vector<uint8_t> &s) {
        filters().write(id, s);
        handle();
        demux_data_t *d = delivered();
        if (d == nullptr) return false;
        const bool same = bytes_of(d) == s;
        Demux_ReleaseData(d);
        return same;
    }
    demux::filter_t *pat() { return demux::filter_of(DEMUX_FID_PAT); }
};

// Distinct PAT sections (new versions) so that none is a repeat.
std::vector<uint8_t> pat_of(uint32_t length, uint8_t version) {
    auto s = section_of_length(0x00, length);
    s[5] = uint8_t(0xC1 | ((version & 0x1F) << 1));
    const uint32_t crc = crc32_bits(s.data(), s.size() - 4);
    for (int i = 0; i < 4; i++) s[s.size() - 4 + i] = uint8_t(crc >> (24 - 8 * i));
    return s;
}

// A PES packet of `total` bytes, its payload all `fill`.
std::vector<uint8_t> pes(uint32_t total, uint8_t fill) {
    std::vector<uint8_t> p(total, fill);
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBD;
    p[4] = uint8_t((total - 6) >> 8);
    p[5] = uint8_t(total - 6);
    return p;
}

TEST_F(DemuxRing, FilterAreasFollowOneAnotherFromOffsetZero) {
    // (first filter id of the object, area size, nearly-full margin, lap buffer size)
    struct Area {
        uint8_t id;
        uint32_t size, margin, lap;
    };
    std::vector<Area> areas = {{0, 131072, 2048, 32768}, {1, 131072, 2048, 32768}, {2, 12288, 256, 1024},
                               {4, 40960, 256, 1024},    {5, 12288, 256, 1024},    {7, 20480, 256, 1024},
                               {9, 12288, 256, 1024},    {10, 12288, 256, 1024},   {19, 40960, 8192, 4096},
                               {20, 40960, 8192, 4096},  {23, 81920, 8192, 4096},  {24, 40960, 8192, 4096},
                               {26, 163840, 8192, 4096}, {28, 409600, 8192, 4096}};
    for (uint8_t k = 0; k < 12; k++) areas.push_back({uint8_t(36 + 3 * k), 1146880, 8192, 4096});
    uint64_t offset = 0;
    for (const Area &a : areas) {
        SCOPED_TRACE(int(a.id));
        EXPECT_EQ(filters().f(a.id).handle.bufOffset, offset);
        EXPECT_EQ(filters().f(a.id).handle.bufSize, a.size);
        demux::filter_t *f = demux::filter_of(a.id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->margin, a.margin);
        EXPECT_EQ(f->lapCap, a.lap);
        offset += a.size;
    }
    EXPECT_LE(offset, uint64_t(PD_FILTER_BUFFER_SIZE));
    EXPECT_EQ(filters().f(DEMUX_FID_PCR).handle.bufOffset, offset);
    // Ids sharing an object, and ids without one.
    EXPECT_EQ(demux::filter_of(6), demux::filter_of(5));
    EXPECT_EQ(demux::filter_of(35), demux::filter_of(28));
    EXPECT_EQ(demux::filter_of(38), demux::filter_of(36));
    EXPECT_NE(demux::filter_of(39), demux::filter_of(36));
    for (uint8_t none : {3, 11, 18, 21, 22}) EXPECT_EQ(demux::filter_of(none), nullptr);
    uint8_t st = 0;
    EXPECT_EQ(Demux_GetFilterStatus(3, &st), DRTPF_ERR_REFUSED);
}

TEST_F(DemuxRing, FirstAdvanceOfTheDeviceLimitIsNfullPlusOne) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    // 12,288 - 256 = 12,032; from 0xFFFFFFFF the device needs 12,033 to land there.
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).limit, 12032u);
    EXPECT_EQ(pat()->nfullLoc, 12032u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).wp, 0u);
    EXPECT_TRUE(filters().f(DEMUX_FID_PAT).started);
}

TEST_F(DemuxRing, SectionEndingAtTheRingEndIsDeliveredInPlace) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    for (uint8_t v = 0; v < 11; v++) ASSERT_TRUE(round_trip(DEMUX_FID_PAT, pat_of(1024, v)));
    const auto last = pat_of(1024, 11);
    ASSERT_EQ(filters().write(DEMUX_FID_PAT, last), 0u);  // ends at 12,288: end position 0
    EXPECT_EQ(handle(), 0u);
    demux_data_t *d = delivered();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->section, filters().ring(DEMUX_FID_PAT) + 11264);
    EXPECT_EQ(bytes_of(d), last);
    EXPECT_EQ(Demux_ReleaseData(d), 0u);
    EXPECT_EQ(pat()->readLoc, 0u);
    EXPECT_EQ(pat()->userReadLoc, 0u);
    EXPECT_EQ(pat()->allReleased, 1u);
    EXPECT_EQ(pat()->nfullLoc, 12032u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).limit, 12032u);
}

TEST_F(DemuxRing, SpanAcrossTheEndComesFromTheLapBufferWhichShrinksAfterwards) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    for (uint8_t v = 0; v < 11; v++) ASSERT_TRUE(round_trip(DEMUX_FID_PAT, pat_of(1000, v)));
    // Two sections announced by one result: 1,000 bytes at 11,000, then 1,000 crossing the end.
    const auto a = pat_of(1000, 11), b = pat_of(1000, 12);
    filters().write(DEMUX_FID_PAT, a, false);
    filters().write(DEMUX_FID_PAT, b);
    EXPECT_EQ(handle(), 0u);
    EXPECT_EQ(pat()->lapCap, 2000u);  // grown for the span
    demux_data_t *da = delivered();
    demux_data_t *db = delivered();
    ASSERT_NE(da, nullptr);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(da->section, pat()->lapBuf);
    EXPECT_EQ(db->section, pat()->lapBuf + 1000);
    EXPECT_EQ(bytes_of(da), a);
    EXPECT_EQ(bytes_of(db), b);
    Demux_ReleaseData(da);
    Demux_ReleaseData(db);
    EXPECT_EQ(pat()->userReadLoc, 12000u - 12288u + 1000u);
    ASSERT_TRUE(round_trip(DEMUX_FID_PAT, pat_of(1000, 13)));
    EXPECT_EQ(pat()->lapCap, 1024u);
}

TEST_F(DemuxRing, RefusedBytesAreGivenBackWithTheHeldRecord) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    const auto s0 = section(0x00, 1, 3, 0, 1, {0, 0, 0xE0, 0x10});
    filters().write(DEMUX_FID_PAT, s0);
    handle();
    demux_data_t *held = delivered();
    ASSERT_NE(held, nullptr);
    filters().write(DEMUX_FID_PAT, s0);  // the same section again: a repeat
    filters().write(DEMUX_FID_PAT, s0);
    EXPECT_EQ(handle(), 0u);
    EXPECT_EQ(handle(), 0u);
    EXPECT_EQ(delivered(), nullptr);
    EXPECT_EQ(held->extra, 2 * s0.size());
    EXPECT_EQ(pat()->allReleased, 0u);
    Demux_ReleaseData(held);
    EXPECT_EQ(pat()->userReadLoc, 3 * s0.size());
    EXPECT_EQ(pat()->userReadLoc, pat()->writeLoc);
    EXPECT_EQ(pat()->allReleased, 1u);
}

TEST_F(DemuxRing, NearFullWhileHeldWaitsForTheRelease) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    const auto s = pat_of(500, 1);
    filters().write(DEMUX_FID_PAT, s);
    handle();
    demux_data_t *held = delivered();
    ASSERT_NE(held, nullptr);
    filters().announce(DEMUX_FID_PAT, PD_FILTER_STATUS_NEAR_FULL, 0);
    EXPECT_EQ(handle(), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(pat()->nearFull, 1u);
    filters().write(DEMUX_FID_PAT, pat_of(500, 2));
    EXPECT_EQ(handle(), DRTPF_ERR_DEPENDENCY);  // refused until the release
    EXPECT_EQ(delivered(), nullptr);
    const uint32_t starts = filters().f(DEMUX_FID_PAT).starts;
    Demux_ReleaseData(held);
    EXPECT_EQ(pat()->nearFull, 0u);
    EXPECT_EQ(pat()->readLoc, 0u);
    EXPECT_EQ(pat()->writeLoc, 0u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).wp, 0u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).starts, starts + 1);
    EXPECT_TRUE(round_trip(DEMUX_FID_PAT, pat_of(500, 3)));
}

// Records still held when their filter is started again give nothing back when released:
// their positions are those of the ring before the reset, and taking them would move the
// device's limit into the new data the demux has not walked yet. The device goes on just
// after them, and its limit stays behind them until the last one is back.
TEST_F(DemuxRing, RecordsOfBeforeARingResetGiveNothingBack) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    filters().write(DEMUX_FID_PAT, pat_of(500, 1), false);
    filters().write(DEMUX_FID_PAT, pat_of(500, 2));
    handle();
    demux_data_t *first = delivered();
    demux_data_t *second = delivered();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(demux::filter_stop(DEMUX_FID_PAT, 0), 0u);
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 2, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).wp, 1000u);  // after the held records
    EXPECT_EQ(pat()->readLoc, 1000u);
    EXPECT_EQ(pat()->userReadLoc, 1000u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).limit, 12032u);  // still behind the first held byte
    Demux_ReleaseData(first);
    EXPECT_EQ(pat()->userReadLoc, 1000u);
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).limit, 12032u);
    Demux_ReleaseData(second);
    EXPECT_EQ(pat()->userReadLoc, 1000u);
    // 1,000 less the margin of 256, on a 16-byte boundary.
    EXPECT_EQ(filters().f(DEMUX_FID_PAT).limit, 736u);
    EXPECT_EQ(pat()->nfullLoc, 736u);
    EXPECT_TRUE(round_trip(DEMUX_FID_PAT, pat_of(500, 3)));
}

// The two kinds of filter the ring tests run through: sections and PES packets.
struct RingCase {
    const char *name;
    uint8_t id;
    uint16_t pid;
    bool pes;
};
constexpr RingCase kRingCases[] = {
    {"PAT sections", DEMUX_FID_PAT, 0, false},
    {"subtitle PES", DEMUX_FID_SUBTITLE, 0x130, true},
};
// Record n of a case: a 500-byte PAT section, or a PES packet of pesBytes.
std::vector<uint8_t> record_of(const RingCase &c, uint8_t n, uint32_t pesBytes) {
    return c.pes ? pes(pesBytes, uint8_t(0x40 + n)) : pat_of(500, n);
}

// A reader that falls behind still has a record, and then every record after it queued, while
// its filter is started again and the writer fills the new ring up to the limit and runs near
// full: each record's bytes stay as they were delivered until the reader gives it back (in the
// order it got them), and the recovery waits for the last one. Sections and PES alike.
TEST_F(DemuxRing, HeldRecordsAreNeverWrittenOverWhileTheRingIsResetFilledAndRecovered) {
    for (const RingCase &c : kRingCases) {
        SCOPED_TRACE(c.name);
        const auto make = [&](uint8_t n) { return record_of(c, n, 20000); };
        demux::filter_t *f = demux::filter_of(c.id);
        ASSERT_EQ(demux::filter_start(c.id, c.pid, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
        std::vector<std::pair<demux_data_t *, std::vector<uint8_t>>> held;
        held.push_back({nullptr, make(0)});
        filters().write(c.id, held[0].second);
        handle();
        held[0].first = delivered();
        ASSERT_NE(held[0].first, nullptr);
        ASSERT_EQ(demux::filter_stop(c.id, c.pid), 0u);
        ASSERT_EQ(demux::filter_start(c.id, c.pid, 2, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
        auto intact = [&] {
            for (size_t i = 0; i < held.size(); i++)
                if (bytes_of(held[i].first) != held[i].second) return int(i);
            return -1;
        };
        uint8_t n = 1;
        while (n < 100) {
            const auto next = make(n++);
            if (filters().write(c.id, next) == 0xFFFFFFFFu) break;  // near full announced
            handle();
            demux_data_t *d = delivered();
            ASSERT_NE(d, nullptr);
            held.push_back({d, next});
            ASSERT_EQ(intact(), -1) << "written over after " << held.size() - 1 << " new records";
        }
        ASSERT_LT(n, 100) << "the ring never ran near full";
        ASSERT_GT(held.size(), 2u);
        const uint32_t starts = filters().f(c.id).starts;
        EXPECT_EQ(handle(), DRTPF_ERR_DEPENDENCY);
        EXPECT_EQ(intact(), -1);
        for (size_t i = 0; i + 1 < held.size(); i++) {
            Demux_ReleaseData(held[i].first);
            EXPECT_EQ(f->nearFull, 1u) << "recovered while " << held.size() - 1 - i << " records were held";
        }
        EXPECT_EQ(filters().f(c.id).starts, starts);
        EXPECT_TRUE(bytes_of(held.back().first) == held.back().second);
        Demux_ReleaseData(held.back().first);
        EXPECT_EQ(f->nearFull, 0u);
        EXPECT_EQ(filters().f(c.id).starts, starts + 1);
        EXPECT_EQ(filters().f(c.id).wp, 0u);  // nothing held: the ring starts afresh
        EXPECT_TRUE(round_trip(c.id, make(n)));
        ASSERT_EQ(demux::filter_stop(c.id, c.pid), 0u);
    }
}

// The polling task takes a result off the controller's queue just as a start re-arms the filter
// (the controller drops only the results still queued): the result's end is one of the ring
// before the reset, and the device is writing the new ring from the same place. Walking to it
// would hand out an old section (or PES packet) that the next write then overwrites while its
// reader still holds it, and take the place of the new one, which would never be handed out.
TEST_F(DemuxRing, ResultTakenBeforeARestartIsNotWalkedOnTheNewRing) {
    for (const RingCase &c : kRingCases) {
        SCOPED_TRACE(c.name);
        const auto make = [&](uint8_t n) { return record_of(c, n, 2000); };
        ASSERT_EQ(demux::filter_start(c.id, c.pid, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
        const auto old_data = make(1), new_data = make(2);
        filters().write(c.id, old_data);  // its result is on its way to the polling task
        ASSERT_EQ(demux::filter_stop(c.id, c.pid), 0u);
        ASSERT_EQ(demux::filter_start(c.id, c.pid, 2, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
        ASSERT_EQ(filters().f(c.id).wp, 0u);  // nothing was held: the new ring starts at 0
        std::vector<std::pair<demux_data_t *, std::vector<uint8_t>>> got;  // each as delivered
        auto take = [&] {
            for (demux_data_t *d = delivered(); d != nullptr; d = delivered()) got.push_back({d, bytes_of(d)});
        };
        EXPECT_EQ(handle(), DRTPF_ERR_DEPENDENCY);  // the old result
        take();
        filters().write(c.id, new_data);  // the device writes the new ring from 0
        EXPECT_EQ(handle(), 0u);
        take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].second == new_data) << "the record handed out holds the old data";
        EXPECT_TRUE(bytes_of(got[0].first) == got[0].second) << "a held record was written over";
        for (auto &g : got) Demux_ReleaseData(g.first);
        ASSERT_EQ(demux::filter_stop(c.id, c.pid), 0u);
    }
}

TEST_F(DemuxRing, EdgeResultsTable) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool delivered;
        uint32_t crc_dropped;
    };
    auto bad_crc = pat_of(200, 4);
    bad_crc.back() ^= 1;
    const Case cases[] = {
        {"largest PAT section", pat_of(1024, 1), true, 0},
        {"one byte over the limit", pat_of(1025, 2), false, 0},
        {"bad CRC_32", bad_crc, false, 1},
        {"good copy after the bad one", pat_of(200, 4), true, 1},
        {"too short for the table's header", std::vector<uint8_t>{0x00, 0x30, 0x04, 1, 2, 3, 4}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        filters().write(DEMUX_FID_PAT, c.bytes);
        EXPECT_EQ(handle(), 0u);
        demux_data_t *d = delivered();
        EXPECT_EQ(d != nullptr, c.delivered);
        if (d != nullptr) {
            EXPECT_EQ(bytes_of(d), c.bytes);
            Demux_ReleaseData(d);
        }
        uint32_t n = 0, bad = 0;
        Demux_GetFilterCounters(DEMUX_FID_PAT, &n, &bad);
        EXPECT_EQ(bad, c.crc_dropped);
        EXPECT_EQ(pat()->userReadLoc, pat()->writeLoc);
    }
    // The device announcing no new data.
    filters().announce(DEMUX_FID_PAT, PD_FILTER_STATUS_SECTION, pat()->readLoc);
    EXPECT_EQ(handle(), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(delivered(), nullptr);
}

TEST_F(DemuxRing, PesPacketsAndTheOversizedOne) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_SUBTITLE, 0x130, 1, DEMUX_TIMEOUT_NEVER, 0, 7), 0u);
    demux::filter_t *f = demux::filter_of(DEMUX_FID_SUBTITLE);
    const auto small = pes(300, 0x11), big = pes(40000, 0x22), after = pes(100, 0x33);
    filters().write(DEMUX_FID_SUBTITLE, small, false);
    filters().write(DEMUX_FID_SUBTITLE, big, false);
    filters().write(DEMUX_FID_SUBTITLE, after);
    EXPECT_EQ(handle(), 0u);
    demux_data_t *d = delivered();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(bytes_of(d), small);
    EXPECT_EQ(d->tableId, 255);
    EXPECT_EQ(delivered(), nullptr);  // the 40,000-byte packet and what follows are dropped
    EXPECT_EQ(f->readLoc, f->writeLoc);
    Demux_ReleaseData(d);
}

// A record given back stands for every record of its filter before it: the device's limit
// moves past them all, so a reader must give its records back in the order it got them (the
// caption model holds a packet it drops until the older ones are back). A record its reader
// never gives back does not hold the ring for good: once a later one is back, a near-full
// recovers at once.
TEST_F(DemuxRing, GiveBackStandsForEveryEarlierRecordOfTheFilter) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_SUBTITLE, 0x130, 1, DEMUX_TIMEOUT_NEVER, 0, 0), 0u);
    demux::filter_t *f = demux::filter_of(DEMUX_FID_SUBTITLE);
    const uint32_t start_limit = filters().f(DEMUX_FID_SUBTITLE).limit;
    filters().write(DEMUX_FID_SUBTITLE, pes(300, 0x61), false);
    filters().write(DEMUX_FID_SUBTITLE, pes(400, 0x62), false);
    filters().write(DEMUX_FID_SUBTITLE, pes(500, 0x63));
    EXPECT_EQ(handle(), 0u);
    demux_data_t *first = delivered(), *second = delivered(), *third = delivered();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    Demux_ReleaseData(third);  // the first two are never given back
    EXPECT_EQ(f->userReadLoc, 1200u);
    EXPECT_EQ(filters().f(DEMUX_FID_SUBTITLE).limit, (start_limit + 1200) % f->bufSize);
    const uint32_t starts = filters().f(DEMUX_FID_SUBTITLE).starts;
    filters().announce(DEMUX_FID_SUBTITLE, PD_FILTER_STATUS_NEAR_FULL, 0);
    EXPECT_EQ(handle(), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(f->nearFull, 0u);
    EXPECT_EQ(filters().f(DEMUX_FID_SUBTITLE).starts, starts + 1);  // recovered without them
    EXPECT_TRUE(round_trip(DEMUX_FID_SUBTITLE, pes(200, 0x64)));
}

// PES never take the DTV dispatcher's last slots: with 190 of its 200 events queued a PES is
// given back unread (the ring space is free again at once); once there is room it is delivered.
TEST_F(DemuxRing, PesIsGivenBackWhileTheDispatcherQueueIsNearlyFull) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_SUBTITLE, 0x130, 1, DEMUX_TIMEOUT_NEVER, 0, 0), 0u);
    demux::filter_t *f = demux::filter_of(DEMUX_FID_SUBTITLE);
    const int32_t q = gDtvQueue.load();
    const _event_t filler{};
    while (pmo_msgq_count(q) < pmo_msgq_msgmax(q) * 95 / 100) ASSERT_EQ(pmo_msgq_write(q, &filler), 0);
    filters().write(DEMUX_FID_SUBTITLE, pes(300, 0x44));
    EXPECT_EQ(handle(), 0u);
    EXPECT_EQ(f->readLoc, f->writeLoc);
    EXPECT_EQ(f->userReadLoc, f->writeLoc);
    EXPECT_EQ(f->allReleased, 1u);
    pmo_msgq_clear(q);
    EXPECT_TRUE(round_trip(DEMUX_FID_SUBTITLE, pes(200, 0x55)));
}

TEST_F(DemuxRing, PesSpanLongerThanTheLapBufferIsCopiedWhole) {
    ASSERT_EQ(demux::filter_start(DEMUX_FID_SUBTITLE, 0x130, 1, DEMUX_TIMEOUT_NEVER, 0, 0), 0u);
    demux::filter_t *f = demux::filter_of(DEMUX_FID_SUBTITLE);
    // Fill up to 100,000 (released), then two 20,000-byte packets crossing the 131,072 end.
    for (int i = 0; i < 5; i++) {
        filters().write(DEMUX_FID_SUBTITLE, pes(20000, uint8_t(i)));
        handle();
        demux_data_t *d = delivered();
        ASSERT_NE(d, nullptr);
        Demux_ReleaseData(d);
    }
    const auto a = pes(20000, 0xA0), b = pes(20000, 0xB0);
    filters().write(DEMUX_FID_SUBTITLE, a, false);
    filters().write(DEMUX_FID_SUBTITLE, b);
    EXPECT_EQ(handle(), 0u);
    EXPECT_GE(f->lapCap, 40000u);
    demux_data_t *da = delivered(), *db = delivered();
    ASSERT_NE(da, nullptr);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(bytes_of(da), a);
    EXPECT_EQ(bytes_of(db), b);
    Demux_ReleaseData(da);
    Demux_ReleaseData(db);
}

// The DTV dispatcher gives back a record it drops while the section manager's queue is full
// (its task waiting for room in the dispatcher's full queue). The give-back returns at once,
// and the record goes back only after the one of the same filter queued before it: given back
// at once, the demux would let the device write over the queued section; given back before
// it, the reader's mark would end up behind the given-back section.
TEST_F(DemuxRing, ARecordGivenBackToAFullSectionQueueGoesBackAfterTheOnesQueuedBeforeIt) {
    ASSERT_EQ(Section_Initialize(), 0u);
    ASSERT_EQ(Section_Spawn(), 0u);
    const int32_t dtv = gDtvQueue.load();
    const int32_t main = queue_named("SectionManagerMain");
    // Stops the section task once it has read what it holds (the dispatcher's queue emptied
    // as often as it fills), also when an assertion ends the test early.
    struct Stop {
        int32_t dtv, main;
        ~Stop() {
            eventually_for([&] {
                pmo_msgq_clear(dtv);
                return pmo_msgq_count(main) == 0;
            });
            pmo_msgq_clear(dtv);
            Section_Shutdown();
        }
    } stop{dtv, main};
    ASSERT_GT(main, 0);
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PAT, 0, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    auto locked = [&](auto read) {
        pthread_mutex_lock(&pat()->mutex);
        const auto v = read(pat());
        pthread_mutex_unlock(&pat()->mutex);
        return v;
    };
    constexpr uint32_t kLength = 200;
    auto arrival = [&](uint8_t version) {
        filters().write(DEMUX_FID_PAT, pat_of(kLength, version));
        EXPECT_EQ(handle(), 0u);
        _event_t e{};
        EXPECT_TRUE(next_sub(&e, 0));
        EXPECT_EQ(e.header.type, kNotifyDemuxReceiveSection);
        return e;
    };
    // Nobody reads the dispatcher's queue: the task waits to post its first notice.
    _event_t filler{};
    while (!pmo_msgq_is_full(dtv)) pmo_msgq_write(dtv, &filler);
    const _event_t first = arrival(1);
    ASSERT_EQ(Section_SendEvent(&first), 0u);
    ASSERT_TRUE(eventually_for([&] { return locked([](auto *f) { return f->givenBack; }) == 1u; }));
    const _event_t second = arrival(2);
    ASSERT_EQ(Section_SendEvent(&second), 0u);
    // Stand-ins fill the rest of the section queue: records of no filter, whose give-back the
    // demux ignores.
    const auto bytes = pat_of(kLength, 9);
    std::deque<demux_data_t> standins;
    while (!pmo_msgq_is_full(main)) {
        standins.push_back(demux_data_t{});
        standins.back().section = const_cast<uint8_t *>(bytes.data());
        standins.back().length = kLength;
        _event_t e;
        drtpfevent_initialize(&e, kNotifyDemuxReceiveSection, 0, 0, reinterpret_cast<uintptr_t>(&standins.back()),
                              0, DEMUX_FID_PAT, 0, 0);
        ASSERT_EQ(Section_SendEvent(&e), 0u);
    }

    const _event_t dropped = arrival(3);
    std::atomic<bool> returned{false};
    std::thread giver([&] {
        EXPECT_EQ(Section_GiveBack(&dropped), 0u);
        returned = true;
    });
    EXPECT_TRUE(eventually_for([&] { return returned.load(); }, 2000)) << "the give-back waited for a slot";
    EXPECT_EQ(locked([](auto *f) { return f->givenBack; }), 1u) << "given back before the queued record";

    // The dispatcher reads again: the queued records are read, then the dropped one goes back.
    EXPECT_TRUE(eventually_for([&] {
        _event_t e;
        while (pmo_msgq_read_timed(dtv, &e, 0) == 1) {
        }
        return locked([](auto *f) { return f->givenBack; }) == 3u;
    }));
    giver.join();
    EXPECT_EQ(locked([](auto *f) { return f->userReadLoc; }), 3 * kLength);
    EXPECT_EQ(locked([](auto *f) { return f->allReleased; }), 1u);
}

}  // namespace
}  // namespace demux_test
