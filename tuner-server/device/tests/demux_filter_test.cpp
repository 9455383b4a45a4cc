// Filter controller: handles, the result task and queues, the default broadcast's tables
// through channel 0, near full, stop and teardown.
#include <gtest/gtest.h>

#include <map>
#include "tools/tsgen/broadcast.h"
#include <thread>

#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/tests/demux_test_util.h"
#include "tuner-server/runtime/core/pmo_lib.h"

using namespace demux_test;

namespace {

class FilterController : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        PD_Demux_SetStreamDemand(nullptr, nullptr);
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
        ASSERT_EQ(PD_Filter_Initialize(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(PD_Filter_Finalize(), 0);
        PD_Demux_Release();
        pmo_runtime_reset();
    }
};

// A reader of one section filter as the broadcast-table side keeps it: it follows the
// write positions of the results and gives back what it consumed as limit advances.
struct Reader {
    pd_filter_handle_t *h = nullptr;
    uint32_t size = 0, margin = 256, rp = 0, nfull = 0;
    uint8_t *ring = nullptr;
    std::vector<std::vector<uint8_t>> sections;

    void open(uint8_t id, uint64_t offset, uint32_t sz, uint16_t pid) {
        size = sz;
        ASSERT_EQ(DRTPF_PD_Filter_AllocFilterHandle(id, offset, sz, &h), 0);
        ring = DRTPF_PD_Filter_ConvertAddress(offset);
        DRTPF_PD_Filter_SetUserData(h, this);
        rearm();
        ASSERT_EQ(DRTPF_PD_Filter_Start(h, pid), 0);
    }
    uint32_t limit_for(uint32_t user_rp) const { return ((user_rp + size - margin) % size) & ~15u; }
    void rearm() {
        rp = 0;
        nfull = limit_for(0);
        // The demux's limit starts one below 0 after allocation.
        DRTPF_PD_Filter_SetFilterBufferPointer(h, 0, nfull + 1);
    }
    void take(uint32_t end) {
        std::vector<uint8_t> s;
        for (uint32_t p = rp; p != end; p = (p + 1) % size)
            s.push_back(ring[p]);
        sections.push_back(s);
        rp = end;
        uint32_t n = limit_for(rp);
        uint32_t adv = n >= nfull ? n - nfull : n + size - nfull;
        nfull = n;
        DRTPF_PD_Filter_SetFilterBufferPointer(h, PD_FILTER_KEEP, adv);
    }
};

// Every start puts one escape entry into "resultq".
void drain_escapes(size_t n) {
    pd_filter_result_t r;
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(DRTPF_PD_Filter_GetResult(&r, PD_FILTER_WAIT_FOREVER), PD_FILTER_ERR_NOT_AVAILABLE);
}

void feed(const std::vector<uint8_t> &units) {
    for (size_t off = 0; off < units.size(); off += 196608) {
        size_t n = std::min<size_t>(196608, units.size() - off);
        DRTPF_PD_Demux_DemuxTsPackets(0, units.data() + off, (uint32_t)n, 192);
        DRTPF_PD_Demux_DemuxTsPackets(1, units.data() + off, (uint32_t)n, 192);
    }
}

TEST_F(FilterController, DefaultBroadcastTablesArriveWholeWithValidCrc) {
    const auto &ts = default_stream();
    ASSERT_GT(ts.size(), 192u * 1000);
    // PAT, PMT of the first service (PID from the channel map), SDT, EIT, TOT.
    auto spec = quarn::tsgen::default_preset(1797238800);
    const uint16_t pmt_pid = spec.streams[0].services[0].pmt_pid;
    struct Want {
        uint8_t id;
        uint16_t pid;
        uint32_t size;
    };
    std::vector<Want> wants = {{2, 0x0000, 12288}, {4, pmt_pid, 40960}, {8, 0x0011, 65536},
                               {28, 0x0012, 262144}, {9, 0x0014, 12288}};
    std::vector<Reader> readers(wants.size());
    uint64_t offset = 0;
    for (size_t i = 0; i < wants.size(); i++) {
        readers[i].open(wants[i].id, offset, wants[i].size, wants[i].pid);
        offset += wants[i].size;
    }
    drain_escapes(wants.size());
    // The stream is fed while the results are read, as the polling task does; the escape
    // after the last block comes behind every section announced before it.
    std::thread producer([&] {
        feed(ts);
        DRTPF_PD_Filter_EscapeGetResult();
    });
    for (;;) {
        pd_filter_result_t r;
        int32_t rc = DRTPF_PD_Filter_GetResult(&r, PD_FILTER_WAIT_FOREVER);
        if (rc == PD_FILTER_ERR_NOT_AVAILABLE)
            break;
        ASSERT_EQ(rc, PD_FILTER_OK);
        ASSERT_EQ(r.kind, (uint32_t)PD_FILTER_KIND_SECTION);
        ASSERT_EQ(r.status, (uint32_t)PD_FILTER_STATUS_SECTION);
        auto *rd = static_cast<Reader *>(DRTPF_PD_Filter_GetUserData(r.handle));
        ASSERT_NE(rd, nullptr);
        ASSERT_LT(r.endPos, rd->size);
        rd->take(r.endPos);
    }
    producer.join();
    std::map<uint8_t, int> tables;
    for (size_t i = 0; i < readers.size(); i++) {
        EXPECT_FALSE(readers[i].sections.empty()) << "filter id " << (int)wants[i].id;
        for (auto &s : readers[i].sections) {
            ASSERT_GE(s.size(), 3u);
            EXPECT_EQ(s.size(), 3u + (((s[1] & 0x0F) << 8) | s[2]));
            EXPECT_EQ(crc32_bits(s.data(), s.size()), 0u) << "table 0x" << std::hex << (int)s[0];
            tables[s[0]]++;
        }
    }
    EXPECT_GT(tables[0x00], 0);
    EXPECT_GT(tables[0x02], 0);
    EXPECT_GT(tables[0x42], 0);
    EXPECT_GT(tables[0x4E], 0);
    EXPECT_GT(tables[0x73], 0);
}

// Results made before the owner re-arms its filter (a write position set, as a near-full
// recovery does) name positions of the data before the re-arm, which the demux then writes
// over: none of them is delivered after the re-arm, whether it was queued already or still
// on the result task's way, and one the reader took just before it is no longer current.
TEST_F(FilterController, ResultsMadeBeforeARearmAreNotDelivered) {
    Reader rd;
    rd.open(2, 0, 12288, 0x0000);
    drain_escapes(1);
    std::vector<std::vector<uint8_t>> pats;
    for (uint8_t v = 0; v < 24; v++)
        pats.push_back(make_section(0x00, 1, v & 0x1F, {0x04, 0x00, 0xE1, 0xF0}));
    uint8_t cc = 0;
    feed(to_units(packetize(0, pats, cc)));
    pd_filter_result_t r;
    ASSERT_EQ(DRTPF_PD_Filter_GetResult(&r, 5000), PD_FILTER_OK);
    ASSERT_EQ(r.status, (uint32_t)PD_FILTER_STATUS_SECTION);
    EXPECT_EQ(DRTPF_PD_Filter_IsCurrentResult(&r), 1);
    rd.take(r.endPos);
    const pd_filter_result_t taken = r;
    rd.rearm();  // write position 0: what is left of the 24 sections is given up
    EXPECT_EQ(DRTPF_PD_Filter_IsCurrentResult(&taken), 0);
    EXPECT_EQ(DRTPF_PD_Filter_GetResult(&r, 300), PD_FILTER_ERR_TIMEOUT)
        << "a result of before the re-arm came, status " << r.status << " end " << r.endPos;
    // New data after the re-arm is announced as before.
    feed(to_units(packetize(0, {pats[0]}, cc)));
    ASSERT_EQ(DRTPF_PD_Filter_GetResult(&r, 5000), PD_FILTER_OK);
    EXPECT_EQ(r.status, (uint32_t)PD_FILTER_STATUS_SECTION);
    EXPECT_EQ(r.endPos, pats[0].size());
    EXPECT_EQ(DRTPF_PD_Filter_IsCurrentResult(&r), 1);
    EXPECT_EQ(DRTPF_PD_Filter_Stop(rd.h), 0);
}

TEST_F(FilterController, HandleAllocationRules) {
    pd_filter_handle_t *h = reinterpret_cast<pd_filter_handle_t *>(1);
    EXPECT_EQ(DRTPF_PD_Filter_AllocFilterHandle(72, 0, 1024, &h), PD_FILTER_ERR_ARG);
    EXPECT_EQ(DRTPF_PD_Filter_AllocFilterHandle(100, 0, 1024, &h), PD_FILTER_ERR_ARG);
    EXPECT_EQ(h, reinterpret_cast<pd_filter_handle_t *>(1));  // left alone
    pd_filter_handle_t *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(DRTPF_PD_Filter_AllocFilterHandle(102, 0, 0, &p1), 0);
    ASSERT_EQ(DRTPF_PD_Filter_AllocFilterHandle(102, 5, 5, &p2), 0);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(p1->kind, (uint32_t)PD_FILTER_KIND_PCR);
    EXPECT_EQ(DRTPF_PD_Filter_GetFilterHandle(102), p1);
    EXPECT_EQ(DRTPF_PD_Filter_SetFilterBufferPointer(p1, 0, 0), PD_FILTER_ERR_NOT_AVAILABLE);
    EXPECT_EQ(DRTPF_PD_Filter_Modify(p1, 0x100, 0, 0, 0, 0), 0);

    // An area past the 20 MiB buffer is refused, and the out handle is cleared.
    pd_filter_handle_t *over = p1;
    EXPECT_EQ(DRTPF_PD_Filter_AllocFilterHandle(10, PD_FILTER_BUFFER_SIZE - 100, 101, &over), PD_FILTER_ERR_ARG);
    EXPECT_EQ(over, nullptr);
    EXPECT_EQ(DRTPF_PD_Filter_GetFilterHandle(10), nullptr);
    pd_filter_handle_t *last = nullptr;
    EXPECT_EQ(DRTPF_PD_Filter_AllocFilterHandle(10, PD_FILTER_BUFFER_SIZE - 100, 100, &last), 0);
    uint64_t o = 1, s = 1;
    EXPECT_EQ(DRTPF_PD_Filter_GetFilterBufferAddr(10, &o, &s), 100u);
    EXPECT_EQ(o, PD_FILTER_BUFFER_SIZE - 100);
    pd_filter_handle_t *again = nullptr;
    EXPECT_EQ(DRTPF_PD_Filter_AllocFilterHandle(10, 0, 4096, &again), 0);
    EXPECT_EQ(again, last);  // whatever offset and size
    EXPECT_EQ(PD_Filter_FilterIndex2FilterHandle(PD_FILTER_KIND_SECTION, last->demuxSlot), last);
    EXPECT_EQ(PD_Filter_FilterIndex2FilterHandle(PD_FILTER_KIND_PES, last->demuxSlot), nullptr);
    EXPECT_EQ(PD_Filter_FilterIndex2FilterHandle(PD_FILTER_KIND_SECTION, 160), nullptr);
    pd_filter_handle_t *pes = nullptr;
    ASSERT_EQ(DRTPF_PD_Filter_AllocFilterHandle(0, 4096, 4096, &pes), 0);
    EXPECT_EQ(pes->kind, (uint32_t)PD_FILTER_KIND_PES);
    uint8_t v[16] = {}, m[16] = {}, md[16] = {};
    EXPECT_EQ(DRTPF_PD_Filter_SetFilterData(pes, v, m, md), PD_FILTER_ERR_NOT_AVAILABLE);
    EXPECT_EQ(DRTPF_PD_Filter_FreeFilterHandle(last), 0);
    EXPECT_EQ(DRTPF_PD_Filter_GetFilterHandle(10), nullptr);
}

TEST_F(FilterController, GetResultTimeoutEscapeAndPcr) {
    pd_filter_result_t r;
    EXPECT_EQ(DRTPF_PD_Filter_GetResult(&r, 0), PD_FILTER_ERR_TIMEOUT);
    EXPECT_EQ(DRTPF_PD_Filter_EscapeGetResult(), 0);
    EXPECT_EQ(DRTPF_PD_Filter_GetResult(&r, PD_FILTER_WAIT_FOREVER), PD_FILTER_ERR_NOT_AVAILABLE);
    EXPECT_EQ(r.status, PD_FILTER_STATUS_ESCAPED);
    EXPECT_EQ(r.handle, nullptr);
    EXPECT_EQ(DRTPF_PD_Filter_GetResult(&r, 0), PD_FILTER_ERR_TIMEOUT);

    uint32_t hi = 7, lo = 7;
    uint16_t ext = 7;
    EXPECT_EQ(DRTPF_PD_Filter_GetPcr(&hi, &lo, &ext), PD_FILTER_ERR_STATE);
    EXPECT_EQ(hi, 7u);
    EXPECT_EQ(PD_Filter_GetLastPcrCurStc45Khz(&hi, &lo), PD_FILTER_ERR_STATE);
    pd_filter_handle_t *pcr = nullptr;
    ASSERT_EQ(DRTPF_PD_Filter_AllocFilterHandle(102, 0, 0, &pcr), 0);
    ASSERT_EQ(DRTPF_PD_Filter_Start(pcr, 0x1FF), 0);
    EXPECT_EQ(DRTPF_PD_Filter_GetPcr(&hi, &lo, &ext), 0);
    EXPECT_EQ(PD_Filter_GetLastPcrCurStc45Khz(nullptr, nullptr), 0);
    EXPECT_EQ(DRTPF_PD_Filter_Stop(pcr), 0);
    EXPECT_EQ(DRTPF_PD_Filter_GetPcr(&hi, &lo, &ext), PD_FILTER_ERR_STATE);
}

// Results of a stopped PAT filter are dropped by the task; a PAT restarted on its stored PID
// delivers again; the emergency copy follows its own flag.
TEST_F(FilterController, PatResultsFollowStartStopAndEmergencyFlag) {
    Reader pat;
    pat.open(PD_FILTER_ID_PAT, 0, 4096, 0);
    auto sec = make_section(0x00, 1, 0, {0x04, 0x00, 0xE1, 0xF0});
    uint8_t cc = 0;
    auto pk = packetize(0, {sec}, cc);
    pd_filter_result_t r;
    drain_escapes(1);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    ASSERT_EQ(DRTPF_PD_Filter_GetResult(&r, 5000), 0);
    EXPECT_EQ(r.handle, pat.h);
    EXPECT_EQ(r.endPos, sec.size());
    EXPECT_EQ(DRTPF_PD_Filter_Enabled(pat.h), 1);

    EXPECT_EQ(DRTPF_PD_Filter_StartForEmerg(pat.h, PD_FILTER_KEEP_PID), 0);
    EXPECT_EQ(DRTPF_PD_Filter_EnabledForEmerg(pat.h), 1);
    drain_escapes(1);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    ASSERT_EQ(DRTPF_PD_Filter_GetResult(&r, 5000), 0);
    pd_filter_result_t e;
    ASSERT_EQ(DRTPF_PD_Filter_GetResultForEmerg(&e, 5000), 0);
    EXPECT_EQ(e.handle, pat.h);
    EXPECT_EQ(e.endPos, r.endPos);
    EXPECT_EQ(DRTPF_PD_Filter_StopForEmerg(pat.h), 0);

    // Stopped: the demux disables the PID filter, and the started flag is clear.
    EXPECT_EQ(DRTPF_PD_Filter_Stop(pat.h), 0);
    EXPECT_EQ(DRTPF_PD_Filter_Enabled(pat.h), 0);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    EXPECT_EQ(DRTPF_PD_Filter_GetResult(&r, 0), PD_FILTER_ERR_TIMEOUT);

    EXPECT_EQ(DRTPF_PD_Filter_Start(pat.h, PD_FILTER_KEEP_PID), 0);
    EXPECT_EQ(pat.h->pid, 0u);
    drain_escapes(1);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    ASSERT_EQ(DRTPF_PD_Filter_GetResult(&r, 5000), 0);
    EXPECT_EQ(r.handle, pat.h);
}

TEST_F(FilterController, NearFullGivesStatusOneAndDisables) {
    Reader rd;
    rd.open(9, 0, 1024, 0x14);
    pd_filter_result_t r;
    drain_escapes(1);
    auto s = make_section(0x73, 0, 0, std::vector<uint8_t>(188, 0x33));  // 200 bytes
    uint8_t cc = 0;
    auto pk = packetize(0x14, std::vector<std::vector<uint8_t>>(8, s), cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    bool near_full = false;
    while (DRTPF_PD_Filter_GetResult(&r, PD_FILTER_WAIT_FOREVER) == 0) {
        if (r.status == PD_FILTER_STATUS_NEAR_FULL) {
            near_full = true;
            break;
        }
    }
    EXPECT_TRUE(near_full);
    const pd_pid_filter_t *f = PD_Demux_PeekFilter(0, rd.h->demuxSlot);
    EXPECT_EQ(f->prev, nullptr);
}

// Finalisation while the result task waits, and while it is blocked on a full "resultq".
TEST_F(FilterController, FinalizeStopsTheResultTask) {
    Reader rd;
    rd.open(9, 0, 1 << 20, 0x14);
    auto s = make_section(0x73, 0, 0, std::vector<uint8_t>(8, 0x33));
    uint8_t cc = 0;
    auto pk = packetize(0x14, std::vector<std::vector<uint8_t>>(1100, s), cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    // 1,100 sections against 1,024 entries: the task blocks on the full queue; TearDown
    // finalises with it blocked.
}

// Releasing the demux with the result task blocked on a full queue stops the task too, so a
// runtime reset after it returns; the filter controller's own finalisation has nothing left.
TEST_F(FilterController, ReleaseWithAFullResultQueueReturns) {
    Reader rd;
    rd.open(9, 0, 1 << 20, 0x14);
    auto s = make_section(0x73, 0, 0, std::vector<uint8_t>(8, 0x33));
    uint8_t cc = 0;
    auto pk = packetize(0x14, std::vector<std::vector<uint8_t>>(1100, s), cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    PD_Demux_Release();
    pmo_runtime_reset();  // joins every task: the result task must have ended
    ASSERT_EQ(pmo_libinit(), 0);
}

}  // namespace
