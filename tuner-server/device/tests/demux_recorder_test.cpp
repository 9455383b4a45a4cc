// Device recorder: section side on channel 1 with the default broadcast; events 5, 6, 12, 20.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tools/tsgen/broadcast.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/device/tests/demux_test_util.h"
#include "tuner-server/runtime/core/pmo_lib.h"

using namespace demux_test;

namespace {

class Recorder : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        PD_Demux_SetStreamDemand(nullptr, nullptr);
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
        ASSERT_EQ(DRTPF_PD_Recorder_Initialize(), 0);
        ASSERT_EQ(DRTPF_PD_Recorder_AllocateFilters(), 0);
        auto spec = quarn::tsgen::default_preset(1797238800);
        service_ = spec.streams[0].services[0];
    }
    void TearDown() override {
        DRTPF_PD_Recorder_Stop();
        DRTPF_PD_Recorder_Stop();  // a recording with TTS data stops in two steps
        DRTPF_PD_Tessim_ResetForTests();
        // A TTS start reaches the platform layer, whose driver link keeps threads: join them.
        UsbOstraDriverInterProcComm::shutdown();
        DRTPF_PD_Recorder_Finalize();
        PD_Demux_Release();
        pmo_runtime_reset();
    }
    static std::vector<uint8_t> whole(const pd_rec_event_t &e) {
        std::vector<uint8_t> s(e.data1, e.data1 + e.len1);
        if (e.data2 != nullptr)
            s.insert(s.end(), e.data2, e.data2 + e.len2);
        return s;
    }
    quarn::tsgen::ServiceSpec service_;
};

// The PAT version of the stream (from its first PAT section start); 0xFF when none.
uint8_t pat_version(const std::vector<uint8_t> &units) {
    for (size_t at = 0; at + 192 <= units.size(); at += 192) {
        const uint8_t *p = units.data() + at + 4;
        if ((p[1] & 0x5F) == 0x40 && p[2] == 0 && (p[3] & 0x30) == 0x10)
            return (p[5 + p[4] + 5] >> 1) & 0x1F;
    }
    return 0xFF;
}

struct Events {
    int tot = 0, eit = 0, gone = 0;
};

// Feeds units to channel 1, then an escape of the recording model, and collects the events up
// to that escape (which comes behind every section announced before it).
Events run(const uint8_t *units, size_t size, uint16_t service_id) {
    for (size_t off = 0; off < size; off += 196608) {
        size_t n = std::min<size_t>(196608, size - off);
        DRTPF_PD_Demux_DemuxTsPackets(1, units + off, (uint32_t)n, 192);
    }
    DRTPF_PD_Recorder_RecordEscape();
    Events ev;
    for (;;) {
        pd_rec_event_t e;
        EXPECT_EQ(DRTPF_PD_Recorder_Record(&e, 0), 0);
        if (e.eventCode == PD_REC_EVENT_ESCAPE)
            return ev;
        if (e.eventCode == PD_REC_EVENT_TOT || e.eventCode == PD_REC_EVENT_EIT) {
            std::vector<uint8_t> s(e.data1, e.data1 + e.len1);
            if (e.data2 != nullptr)
                s.insert(s.end(), e.data2, e.data2 + e.len2);
            EXPECT_GE(s.size(), 8u);
            EXPECT_EQ(s.size(), 3u + (((s[1] & 0x0F) << 8) | s[2]));
            EXPECT_EQ(crc32_bits(s.data(), s.size()), 0u);
            if (e.eventCode == PD_REC_EVENT_TOT) {
                EXPECT_EQ(s[0], 0x73);
                ev.tot++;
            } else {
                EXPECT_EQ(s[0], 0x4E);
                EXPECT_EQ((s[3] << 8) | s[4], service_id);
                ev.eit++;
            }
        } else if (e.eventCode == PD_REC_EVENT_PMT_GONE) {
            ev.gone++;
        }
    }
}

TEST_F(Recorder, DefaultBroadcastGivesTotEitAndPmtGoneEvents) {
    const auto &ts = default_stream();
    ASSERT_EQ(DRTPF_PD_Recorder_Start(1, 0, service_.service_id, 0), 0);
    // The first block brings the PAT: the service's PMT filter starts.
    Events first = run(ts.data(), 196608, service_.service_id);
    EXPECT_EQ(first.gone, 0);
    uint32_t pids[14];
    DRTPF_PD_Recorder_GetPid(pids);
    EXPECT_EQ(pids[0], 0u);  // PAT filter enabled
    EXPECT_EQ(pids[1], service_.pmt_pid);
    // The whole stream: the PMT registers the components; TOT and EIT p/f reach the model.
    Events all = run(ts.data(), ts.size(), service_.service_id);
    EXPECT_GT(first.tot + all.tot, 0);
    EXPECT_GT(first.eit + all.eit, 0);
    EXPECT_EQ(all.gone, 0);
    DRTPF_PD_Recorder_GetPid(pids);
    EXPECT_EQ(pids[3], (uint32_t)service_.video_pid);
    EXPECT_EQ(pids[4], (uint32_t)service_.audio_pid);
    EXPECT_EQ(pids[6], (uint32_t)service_.caption_pid);
    EXPECT_EQ(DRTPF_PD_Demux_GetVideoPid(1), (uint32_t)service_.video_pid);
    // A PAT of another programme only, with the next version: the PMT PID is gone.
    const uint8_t version = pat_version(ts);
    ASSERT_NE(version, 0xFF);
    auto gone = make_section(0x00, 0x7FE1, (uint8_t)(version + 1), {0x7F, 0x7F, 0xE1, 0x00});
    uint8_t cc = 0;
    auto gone_units = to_units(packetize(0, {gone}, cc));
    Events last = run(gone_units.data(), gone_units.size(), service_.service_id);
    EXPECT_EQ(last.gone, 1);
    DRTPF_PD_Recorder_GetPid(pids);
    EXPECT_EQ(pids[1], 0xFFFFu);
}

// A section ring that runs near full (the recording model reads nothing while the stream is
// fed many times over) is disabled by the demux; the recorder enables it again behind the last
// section it handed out, so the next pass of the stream still brings TOT and EIT events.
TEST_F(Recorder, ARingThatRanNearFullFollowsTheStreamAgain) {
    const auto &ts = default_stream();
    ASSERT_EQ(DRTPF_PD_Recorder_Start(1, 0, service_.service_id, 0), 0);
    Events first = run(ts.data(), ts.size(), service_.service_id);
    ASSERT_GT(first.tot, 0);
    ASSERT_GT(first.eit, 0);
    std::vector<uint8_t> many;
    while (many.size() < 40u * 196608u)
        many.insert(many.end(), ts.begin(), ts.end());
    run(many.data(), many.size(), service_.service_id);  // runs near full on the way
    const pd_pid_filter_t *eit = nullptr, *tot = nullptr;
    for (uint32_t slot = 0; slot < PD_DEMUX_FILTER_SLOTS; slot++) {
        const pd_pid_filter_t *f = PD_Demux_PeekFilter(1, slot);
        if (f != nullptr && f->buf != nullptr && f->filterId == 28) eit = f;
        if (f != nullptr && f->buf != nullptr && f->filterId == 9) tot = f;
    }
    ASSERT_NE(eit, nullptr);
    ASSERT_NE(tot, nullptr);
    EXPECT_NE(eit->prev, nullptr) << "the EIT filter is enabled again";
    EXPECT_NE(tot->prev, nullptr) << "the TOT filter is enabled again";
    Events again = run(ts.data(), ts.size(), service_.service_id);
    EXPECT_GT(again.tot, 0);
    EXPECT_GT(again.eit, 0);
}

TEST_F(Recorder, EscapesAndIdleTimeouts) {
    pd_rec_event_t e;
    DRTPF_PD_Recorder_RecordEscape();
    DRTPF_PD_Recorder_RecordEscape();
    ASSERT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
    EXPECT_EQ(e.eventCode, (uint32_t)PD_REC_EVENT_ESCAPE);
    ASSERT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
    EXPECT_EQ(e.eventCode, (uint32_t)PD_REC_EVENT_ESCAPE);
    // Nothing else happens: with the idle flag the call comes back with event 0.
    ASSERT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
    EXPECT_EQ(e.eventCode, 0u);
    // A device-layer escape (the start's) is swallowed.
    ASSERT_EQ(DRTPF_PD_Recorder_Start(1, 0, service_.service_id, 0), 0);
    ASSERT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
    EXPECT_EQ(e.eventCode, 0u);
    DRTPF_PD_Recorder_Debug_SetParentalRating(256);  // refused with the range message
}

// A stand-in copy path fills the ring and the event log with three GOP starts half a second
// apart: the first sets the time base, the second closes the first piece.
TEST_F(Recorder, TtsSegmentIsCutAtGopStarts) {
    const auto &ts = default_stream();
    ASSERT_EQ(DRTPF_PD_Recorder_Start(1, 0, service_.service_id, 0), 0);
    run(ts.data(), 196608, service_.service_id);
    run(ts.data(), ts.size(), service_.service_id);
    uint32_t pids[14];
    DRTPF_PD_Recorder_GetPid(pids);
    const uint32_t video = pids[3];
    ASSERT_EQ(video, (uint32_t)service_.video_pid);
    ASSERT_EQ(DRTPF_PD_Recorder_StartRecordTtsData(), 0);
    uint8_t *ring = nullptr;
    pd_rec_event_log_t *log = nullptr;
    PD_Recorder_GetTtsBuffers(&ring, &log);
    ASSERT_NE(ring, nullptr);
    for (uint32_t i = 0; i < 600; i++) {
        uint8_t *p = ring + i * 192 + 4;
        p[0] = 0x47, p[1] = (uint8_t)(video >> 8), p[2] = (uint8_t)video, p[3] = 0x10;
    }
    const uint32_t gop = 15 * 3003 / 2;  // 15 frames in 45 kHz ticks
    for (uint32_t g = 0; g < 3; g++)
        log[g] = {0x44, 0, 100 + 200 * g, 1000000 + gop * g, 15, video};
    BufferSegmentFilledCallback(0, 600 * 192, 0, 3 * 24, 0);
    pd_rec_event_t e{};
    for (int i = 0; i < 5 && e.eventCode == 0; i++)
        ASSERT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
    ASSERT_EQ(e.eventCode, (uint32_t)PD_REC_EVENT_TTS_DATA_RESTART);  // first piece after the PIDs came
    EXPECT_EQ(e.data1, ring + 100 * 192);
    EXPECT_EQ(e.len1, 200u * 192);
    EXPECT_EQ(e.data2, nullptr);
    EXPECT_EQ(e.startPacket, 100u);
    EXPECT_EQ(e.startTime, 0u);
    EXPECT_EQ(e.endTime, gop);
    EXPECT_EQ(e.gopPts, 1000000u);
    EXPECT_EQ(e.videoPid, video);
    EXPECT_EQ(e.audioPid, (uint32_t)service_.audio_pid);
}

}  // namespace

namespace {

// A segment whose event-log part ends exactly at the log's end (the wrap point) is walked once
// and handed on; the recorder must not spin on it holding its lock.
TEST_F(Recorder, SegmentEndingAtTheLogEndReturns) {
    ASSERT_EQ(DRTPF_PD_Recorder_Start(1, 0, service_.service_id, 0), 0);
    ASSERT_EQ(DRTPF_PD_Recorder_StartRecordTtsData(), 0);
    uint8_t *ring = nullptr;
    pd_rec_event_log_t *log = nullptr;
    PD_Recorder_GetTtsBuffers(&ring, &log);
    ASSERT_NE(log, nullptr);
    const uint32_t last = PD_REC_EVENT_LOG_SIZE / sizeof(pd_rec_event_log_t) - 2;
    log[last] = {0x44, 0, 0, 1000000, 15, 0x100};
    log[last + 1] = {0x44, 0, 100, 1022522, 15, 0x100};
    for (uint32_t start : {last * 24u, 0u}) {
        BufferSegmentFilledCallback(0, 200 * 192, start, PD_REC_EVENT_LOG_SIZE, 0);
        pd_rec_event_t e{};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(DRTPF_PD_Recorder_Record(&e, 1), 0);
    }
}

}  // namespace
