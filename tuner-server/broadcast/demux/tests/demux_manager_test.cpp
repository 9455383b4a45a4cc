// The demux manager's tasks on the scripted controller: requests and replies, time-outs with
// and without repeat, completion without repeat, shared filter objects and the daily hold-back
// of the schedule filters on the injected clock.
#include <cstdlib>
#include <ctime>

#include "tuner-server/broadcast/demux/tests/demux_fixture.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tools/testing/testing.h"

namespace demux_test {
namespace {

constexpr uint32_t kStop = 0x80220302u;

class DemuxManager : public DemuxTest {
   protected:
    uint8_t status(uint8_t id) {
        uint8_t s = 0xEE;
        Demux_GetFilterStatus(id, &s);
        return s;
    }
    // The next section delivered to the sub queue, released at once.
    bool receive(demux_receive_section_t *out, int ms = 2000) {
        _event_t e;
        if (!next_sub(&e, ms)) return false;
        EXPECT_EQ(e.header.type, kNotifyDemuxReceiveSection);
        *out = section_notify_receive(e);
        Demux_ReleaseData(out->data);
        return true;
    }
};

TEST_F(DemuxManager, RequestsAreRoutedAndAnswered) {
    start_demux(true);
    _event_t bad;
    drtpfevent_initialize(&bad, 0x80220308u, 1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Demux_SendEvent(&bad), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(start_filter(3, 0x10), DRTPF_ERR_BAD_ARGUMENT);  // no object for id 3
    EXPECT_EQ(start_filter(DEMUX_FID_NIT_ACTUAL, 0x10), 0u);
    EXPECT_EQ(start_filter(DEMUX_FID_NIT_OTHER, 0x99), 0u);
    // Id 6 rides on the device filter id 5 started: no restart, whatever PID it names.
    EXPECT_EQ(filters().f(DEMUX_FID_NIT_ACTUAL).starts, 1u);
    EXPECT_EQ(filters().f(DEMUX_FID_NIT_ACTUAL).match[0], 0x40);
    EXPECT_EQ(filters().f(DEMUX_FID_NIT_ACTUAL).mask[0], 0x40);
    // Stopping id 5 leaves the device filter running for id 6.
    EXPECT_EQ(request(kStop, 0xFFFF, DEMUX_FID_NIT_ACTUAL, 0), 0u);
    EXPECT_TRUE(filters().f(DEMUX_FID_NIT_ACTUAL).started);
    EXPECT_EQ(status(DEMUX_FID_NIT_ACTUAL), DEMUX_STATE_IDLE);
    EXPECT_EQ(status(DEMUX_FID_NIT_OTHER), DEMUX_STATE_RECV);
    // Only the PCR filter running counts as all stopped.
    EXPECT_EQ(start_filter(DEMUX_FID_PCR, 0x1FF), 0u);
    EXPECT_EQ(start_filter(DEMUX_FID_SUBTITLE, 0x130), 0u);
    EXPECT_EQ(Demux_IsAllFilterStopped(), 0u);
    EXPECT_EQ(request(kStop, 0xFFFF, 0, 3), 0u);
    EXPECT_FALSE(filters().f(DEMUX_FID_NIT_ACTUAL).started);
    EXPECT_EQ(status(DEMUX_FID_NIT_OTHER), DEMUX_STATE_IDLE);
    EXPECT_EQ(status(DEMUX_FID_SUBTITLE), 0);
    EXPECT_EQ(status(DEMUX_FID_PCR), 1);
    EXPECT_EQ(Demux_IsAllFilterStopped(), 1u);
}

TEST_F(DemuxManager, OneSectionTableStopsItsFilterWithoutRepeat) {
    start_demux(true);
    for (uint32_t repeat : {0u, 1u}) {
        SCOPED_TRACE(repeat);
        ASSERT_EQ(start_filter(DEMUX_FID_BIT, 0x24, DEMUX_TIMEOUT_NEVER, repeat, 77), 0u);
        const auto s = section(0xC4, 4, uint8_t(repeat), 0, 0, {0xF0, 0x00});
        filters().write(DEMUX_FID_BIT, s);
        demux_receive_section_t n{};
        ASSERT_TRUE(receive(&n));
        EXPECT_EQ(n.filterId, DEMUX_FID_BIT);
        EXPECT_EQ(n.pid, 0x24);
        EXPECT_EQ(n.userData, 77u);
        EXPECT_TRUE(quarn::testing::wait_for([&] { return status(DEMUX_FID_BIT) == (repeat ? 1 : 0); }, 5));
        EXPECT_EQ(filters().f(DEMUX_FID_BIT).started, repeat != 0);
        // With repeat, each section of a version arrives once.
        if (repeat) {
            filters().write(DEMUX_FID_BIT, s);
            EXPECT_FALSE(receive(&n, 300));
        }
    }
}

TEST_F(DemuxManager, TimeOutWithAndWithoutRepeat) {
    start_demux(true);
    for (uint32_t repeat : {1u, 0u}) {
        SCOPED_TRACE(repeat);
        const uint32_t starts = filters().f(DEMUX_FID_TOT).starts;
        ASSERT_EQ(start_filter(DEMUX_FID_TOT, 0x14, 150, repeat, 5), 0u);
        _event_t e;
        ASSERT_TRUE(wait_main(kNotifySectionUpdateSection, &e));
        const section_update_t u = section_notify_update(e);
        EXPECT_EQ(u.status, kSectionUpdateTimeout);
        EXPECT_EQ(u.filterId, DEMUX_FID_TOT);
        EXPECT_EQ(u.pid, 0x14);
        EXPECT_EQ(u.userData, 5u);
        if (repeat) {
            EXPECT_EQ(status(DEMUX_FID_TOT), DEMUX_STATE_TMOT);
            EXPECT_EQ(filters().f(DEMUX_FID_TOT).starts, starts + 2);
            filters().write(DEMUX_FID_TOT, section(0x73, 0xE8, 0, 0, 0));
            demux_receive_section_t n{};
            ASSERT_TRUE(receive(&n));
            EXPECT_EQ(n.backFromTimeout, 1u);
            EXPECT_EQ(status(DEMUX_FID_TOT), DEMUX_STATE_RECV);
            // Once a section came, the time-out no longer applies.
            EXPECT_FALSE(wait_main(kNotifySectionUpdateSection, &e, 400));
            ASSERT_EQ(request(kStop, 0xFFFF, DEMUX_FID_TOT, 0), 0u);
        } else {
            EXPECT_EQ(status(DEMUX_FID_TOT), DEMUX_STATE_IDLE);
            EXPECT_FALSE(filters().f(DEMUX_FID_TOT).started);
        }
    }
}

// Japan time 2026-12-15 23:59:40 in UTC seconds.
constexpr int64_t kJst235940 = 1797346780;

class DemuxHoldBack : public DemuxManager, public ::testing::WithParamInterface<const char *> {};

TEST_P(DemuxHoldBack, ScheduleFiltersFollowTheJapanDay) {
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", GetParam(), 1);
    tzset();
    pmo_clock_inject(kJst235940, 0);
    start_demux(true);
    auto idle_second = [&](int64_t ms) {
        ASSERT_TRUE(quarn::testing::wait_for([] { return pmo_clock_waiters() >= 1; }, 5));
        pmo_clock_advance_ms(ms);
    };
    // Held back until the first idle second with a valid date: answered at once, not started.
    EXPECT_EQ(start_filter(30, 0x12, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    EXPECT_EQ(status(30), DEMUX_STATE_IDLE);
    EXPECT_EQ(start_filter(28, 0x12, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);  // never held back
    EXPECT_EQ(status(28), DEMUX_STATE_RECV);
    idle_second(1000);  // 23:59:41 (86,381): inside the window
    EXPECT_TRUE(quarn::testing::wait_for([&] { return status(30) == DEMUX_STATE_RECV; }, 5));
    idle_second(9000);  // 86,390: the seven stop
    EXPECT_TRUE(quarn::testing::wait_for([&] { return status(30) == DEMUX_STATE_IDLE; }, 5));
    EXPECT_EQ(status(28), DEMUX_STATE_RECV);
    idle_second(20000);  // 00:00:10: still held back
    idle_second(1000);
    EXPECT_EQ(status(30), DEMUX_STATE_IDLE);
    idle_second(20000);  // 00:00:31: started again from the stored request
    EXPECT_TRUE(quarn::testing::wait_for([&] { return status(30) == DEMUX_STATE_RECV; }, 5));
    // Stopping every section filter forgets the stored requests.
    EXPECT_EQ(request(kStop, 0xFFFF, 0, 2), 0u);
    idle_second(86359000);  // to 86,390 of that day
    idle_second(41000);  // 31 of the next
    idle_second(1000);
    EXPECT_EQ(status(30), DEMUX_STATE_IDLE);
    Demux_Shutdown();
    pmo_clock_release();
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

INSTANTIATE_TEST_SUITE_P(Zones, DemuxHoldBack, ::testing::Values("Asia/Tokyo", "America/New_York"));

}  // namespace
}  // namespace demux_test
