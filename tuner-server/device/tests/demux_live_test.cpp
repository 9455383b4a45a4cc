// The default broadcast through the live path (driver proxy with the simulated tuner, platform
// layer, streaming device, receive thread) into the demux: the filter controller's sections on
// channel 0 and the recorder's events on channel 1.
#include <gtest/gtest.h>

#include <map>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/device/tests/demux_test_util.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

using namespace live_test;

// Consumer side of one section filter's ring. rp is the next unread byte and nfull mirrors the
// limit the writer must not pass; space is given back as a distance, so nfull has to change
// together with each pointer call.
struct Reader {
    pd_filter_handle_t *h = nullptr;
    uint32_t size = 0, rp = 0, nfull = 0;
    uint16_t pid = 0;
    uint8_t *ring = nullptr;
    std::vector<std::vector<uint8_t>> sections;
    void open(uint8_t id, uint64_t offset, uint32_t sz, uint16_t filter_pid) {
        size = sz;
        pid = filter_pid;
        ASSERT_EQ(DRTPF_PD_Filter_AllocFilterHandle(id, offset, sz, &h), 0);
        ring = DRTPF_PD_Filter_ConvertAddress(offset);
        // Results carry only the handle, so the test finds its Reader through this pointer; the
        // object must stay at one address while the filter runs.
        DRTPF_PD_Filter_SetUserData(h, this);
        nfull = (size - 256) & ~15u;
        // The limit starts one below 0, so nfull + 1 steps bring it to nfull: with size 12288,
        // 12287 + 12033 wraps to 12032.
        DRTPF_PD_Filter_SetFilterBufferPointer(h, 0, nfull + 1);
        ASSERT_EQ(DRTPF_PD_Filter_Start(h, pid), 0);
    }
    // After a nearly full ring (the filter stopped itself): start again on an empty ring.
    void restart() {
        DRTPF_PD_Filter_Stop(h);
        rp = 0;
        nfull = (size - 256) & ~15u;
        DRTPF_PD_Filter_SetFilterBufferPointer(h, 0, nfull + 1);
        ASSERT_EQ(DRTPF_PD_Filter_Start(h, pid), 0);
    }
    // Copies the bytes from rp up to end, across the ring's end if needed, and only then frees
    // them, since the writer may reuse them once the limit moves. end must be below size, or p
    // never meets it.
    void take(uint32_t end) {
        std::vector<uint8_t> s;
        for (uint32_t p = rp; p != end; p = (p + 1) % size)
            s.push_back(ring[p]);
        sections.push_back(s);
        rp = end;
        // The limit trails rp by 256 bytes, rounded down to 16. With size 12288, rp 200 gives
        // 12224, an advance of 192 from 12032; rp 300 then gives 32, which has wrapped, so the
        // advance is 32 + 12288 - 12224 = 96.
        uint32_t n = ((rp + size - 256) % size) & ~15u;
        DRTPF_PD_Filter_SetFilterBufferPointer(h, PD_FILTER_KEEP, n >= nfull ? n - nfull : n + size - nfull);
        nfull = n;
    }
};

class DemuxLive : public LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        // A fatal assertion inside the helper returns only from the helper, so it has to be
        // checked for here.
        if (HasFatalFailure()) return;
        DRTPF_PD_Tuner_SetSource(0, channel_.source);
        DRTPF_PD_Tuner_SetServiceid(0, channel_.service_id);
        DRTPF_PD_Tuner_SetTsid(0, channel_.tsid);
        uint8_t locked = 0;
        ASSERT_EQ(DRTPF_PD_Tuner_SetChannel(0, channel_.mhz, &locked), 0);
        ASSERT_EQ(locked, 1);
        DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
    }
    void TearDown() override {
        DRTPF_PD_Tessim_ResetForTests();
        // Every path out of a test, a failed assertion too, stops the result task.
        PD_Filter_Finalize();
        PD_Demux_Release();
        pmo_runtime_reset();
    }
};

TEST_F(DemuxLive, TablesReachTheResultQueueWholeWithValidCrc) {
    ASSERT_EQ(PD_Filter_Initialize(), 0);
    Reader pat, pmt, sdt, eit, tot;
    pat.open(2, 0, 12288, 0x0000);
    sdt.open(8, 12288, 65536, 0x0011);
    eit.open(28, 12288 + 65536, 262144, 0x0012);
    tot.open(9, 12288 + 65536 + 262144, 12288, 0x0014);
    std::map<uint8_t, int> tables;
    const uint32_t deadline = pmo_time_get_msec() + 60000;
    auto done = [&] {
        return tables[0x00] >= 3 && tables[0x02] >= 3 && tables[0x42] >= 1 && tables[0x4E] >= 1 && tables[0x73] >= 1;
    };
    // The signed difference keeps the deadline right when the 32-bit millisecond counter wraps:
    // deadline 0x10 at time 0xFFFFFFF0 leaves 32 ms.
    while (!done() && (int32_t)(deadline - pmo_time_get_msec()) > 0) {
        pd_filter_result_t r;
        // Timeouts and the escape entry queued by each filter start both land here; the bounded
        // wait lets the deadline be checked again.
        if (DRTPF_PD_Filter_GetResult(&r, 1000) != PD_FILTER_OK)
            continue;
        // Under load a ring may run nearly full (status 1): its reader starts again.
        ASSERT_TRUE(r.status == PD_FILTER_STATUS_SECTION || r.status == PD_FILTER_STATUS_NEAR_FULL) << r.status;
        auto *rd = static_cast<Reader *>(DRTPF_PD_Filter_GetUserData(r.handle));
        ASSERT_NE(rd, nullptr);
        if (r.status == PD_FILTER_STATUS_NEAR_FULL) {
            rd->restart();
            continue;
        }
        rd->take(r.endPos);
        const auto &s = rd->sections.back();
        ASSERT_GE(s.size(), 3u);
        // The low 12 bits of bytes 1 and 2 count what follows the 3-byte header: 0xB0 0x0D means
        // 16 bytes in all.
        ASSERT_EQ(s.size(), 3u + (((s[1] & 0x0F) << 8) | s[2]));
        ASSERT_EQ(demux_test::crc32_bits(s.data(), s.size()), 0u) << "table 0x" << std::hex << (int)s[0];
        tables[s[0]]++;
        // The PMT's PID is known only from a PAT, so this filter opens on the first one, once, in
        // the area behind the other four rings.
        if (rd == &pat && pmt.h == nullptr) {
            // No 13-bit PID can equal 0xFFFF, so it marks a service not found in the PAT.
            uint32_t pid = 0xFFFF;
            psi_analyze_getPidPmtFromPAT(&pid, s.data(), (uint32_t)s.size(), nullptr, 0, channel_.service_id);
            ASSERT_NE(pid, 0xFFFFu);
            pmt.open(4, 12288 + 65536 + 262144 + 12288, 40960, (uint16_t)pid);
        }
    }
    EXPECT_TRUE(done()) << "PAT " << tables[0x00] << " PMT " << tables[0x02] << " SDT " << tables[0x42]
                        << " EIT " << tables[0x4E] << " TOT " << tables[0x73];
    // pmt has no handle if no PAT arrived before the deadline.
    for (Reader *rd : {&pat, &pmt, &sdt, &eit, &tot})
        if (rd->h != nullptr)
            DRTPF_PD_Filter_Stop(rd->h);
    EXPECT_EQ(PD_Filter_Finalize(), 0);
}

TEST_F(DemuxLive, RecorderReportsTotAndEitOfTheService) {
    ASSERT_EQ(DRTPF_PD_Recorder_Initialize(), 0);
    ASSERT_EQ(DRTPF_PD_Recorder_AllocateFilters(), 0);
    ASSERT_EQ(DRTPF_PD_Recorder_Start(1, 0, channel_.service_id, 0), 0);
    int tot = 0, eit = 0;
    const uint32_t deadline = pmo_time_get_msec() + 60000;
    uint32_t pids[14] = {};
    // Waits for both tables and for the PIDs too, since the events alone do not show that the
    // service's PMT was evaluated.
    while ((tot == 0 || eit == 0 || pids[3] == 0xFFFF || pids[1] == 0) &&
           (int32_t)(deadline - pmo_time_get_msec()) > 0) {
        pd_rec_event_t e;
        ASSERT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
        if (e.eventCode == PD_REC_EVENT_TOT || e.eventCode == PD_REC_EVENT_EIT) {
            // An event may hold its section in two pieces; they are joined first because the CRC
            // covers the whole section.
            std::vector<uint8_t> s(e.data1, e.data1 + e.len1);
            if (e.data2)
                s.insert(s.end(), e.data2, e.data2 + e.len2);
            ASSERT_EQ(demux_test::crc32_bits(s.data(), s.size()), 0u);
            (e.eventCode == PD_REC_EVENT_TOT ? tot : eit)++;
        }
        DRTPF_PD_Recorder_GetPid(pids);
    }
    EXPECT_GT(tot, 0);
    EXPECT_GT(eit, 0);
    EXPECT_LE(pids[1], 0x1FFEu);  // PMT PID of the service
    EXPECT_LE(pids[3], 0x1FFEu);  // its video
    EXPECT_EQ(DRTPF_PD_Demux_GetVideoPid(1), pids[3]);
    DRTPF_PD_Recorder_Stop();
    DRTPF_PD_Recorder_Finalize();
}

}  // namespace
