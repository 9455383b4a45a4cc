// The date-time model: MJD and BCD conversions, the TOT's local time offset, the 4-second
// tolerance against the runtime's injected clock, one live TOT in sixteen, clock requests
// and the adjustment procedure, over the section manager fed with real TOT sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dateTime/date_time.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using section_test::Bytes;

// A local time offset descriptor as Japan sends it: JPN, polarity 0, offset 00:00.
Bytes lto_zero() {
    return {0x58, 13, 'J', 'P', 'N', 0x02, 0x00, 0x00, 0xE0, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x00};
}

TEST(DateTimeConvert, MjdCasesAsATable) {
    struct Case {
        uint16_t mjd;
        int32_t year, month, day;
    } cases[] = {
        {0xC350, 1995, 10, 10},  // 50,000
        {0x0001, 2038, 4, 24},   // below 50,000: after the 16-bit wrap (65,537)
        {0xC079, 2173, 3, 18},   // 49,273 read after the wrap
        {0xE8BC, 2022, 1, 1},    // 59,580, a January date (K = 1)
        {0xE6E5, 2020, 9, 17},
    };
    for (const Case& c : cases) {
        const uint8_t b[5] = {uint8_t(c.mjd >> 8), uint8_t(c.mjd), 0, 0, 0};
        int32_t y = 0, m = 0, d = 0;
        DateTime_MJDtoYMD(b, &y, &m, &d);
        EXPECT_EQ(y, c.year) << std::hex << c.mjd;
        EXPECT_EQ(m, c.month) << std::hex << c.mjd;
        EXPECT_EQ(d, c.day) << std::hex << c.mjd;
    }
    uint8_t mjd[2] = {};
    EXPECT_EQ(DateTime_YMDtoMJD(1993, 10, 13, mjd), 0xC079u);
    EXPECT_EQ(mjd[0], 0xC0);
    EXPECT_EQ(mjd[1], 0x79);
    EXPECT_EQ(DateTime_YMDtoMJD(2038, 4, 24, nullptr), 65537u);  // not wrapped back

    const uint8_t dur[3] = {0x01, 0x30, 0x45};
    uint32_t s = 0;
    EXPECT_EQ(DateTime_BCDtoSec(dur, &s), 5445u);
    EXPECT_EQ(s, 5445u);

    // Runtime seconds round trip through MJD and BCD.
    const pmo_time_t t = 1797415200 + PMO_TIME_JST_OFFSET + 3723;  // 2026-12-16 ...
    uint8_t out[5] = {};
    DateTime_TimetoMJDBCD(&t, out);
    pmo_time_t back = 0;
    DateTime_MJDBCDtoTime(out, &back);
    EXPECT_EQ(back, t);
}

TEST(DateTimeConvert, LocalTimeOffsetPolarity) {
    const pmo_time_t t = 1797415200;
    tot_t tot{};
    DateTime_TimetoMJDBCD(&t, tot.JST_time);
    EXPECT_EQ(datetime_tot_seconds(tot), t);  // no descriptor
    localTimeOffset_t lto{};
    tot.localTimeOffset = &lto;
    EXPECT_EQ(datetime_tot_seconds(tot), t);  // offset 0, as Japan broadcasts it
    lto.local_time_offset[0] = 0x01;
    lto.local_time_offset[1] = 0x30;
    EXPECT_EQ(datetime_tot_seconds(tot), t + 5400);  // polarity 0 adds
    lto.local_time_offset_polarity = 1;
    EXPECT_EQ(datetime_tot_seconds(tot), t - 5400);  // polarity 1 subtracts
}

// A TOT carries Japan time: the model's conversion of the record and the runtime's breakdown
// give the carried date and time whatever the process's local zone.
TEST(DateTimeConvert, TotJapanTimeIsTheSameInEveryLocalZone) {
    tot_t tot{};
    const uint8_t jst[5] = {0xEB, 0x5B, 0x10, 0x00, 0x30};  // MJD 60251: 2023-11-03, 10:00:30
    std::memcpy(tot.JST_time, jst, 5);
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    for (const char* tz : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        _pmo_datetime_t dt{};
        pmo_time_to_datetime(datetime_tot_seconds(tot), &dt);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                      dt.minute, dt.second);
        EXPECT_STREQ(text, "2023-11-03T10:00:30");
    }
    if (before != nullptr) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The model over the section manager: outgoing events land on gDtvQueue.
class DateTimeModelTest : public section_test::SectionTest {
   protected:
    static constexpr int64_t kUtc = 1797415200;  // 2026-12-16 09:00:00 JST
    void SetUp() override {
        SectionTest::SetUp();
        DRTPF_Model_ResetPeers();
        pmo_clock_inject(kUtc, 0);
        ASSERT_EQ(DateTime_Initialize(), 0u);
        datetime_handle_event(request(DATETIME_REQUEST_START));
        drain();
    }
    void TearDown() override {
        pmo_clock_release();
        DateTime_SetRecordedTotSource(nullptr);
        DRTPF_Model_ResetPeers();
        SectionTest::TearDown();
    }
    static _event_t request(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, type, 7, 99, p0, p1, 0, 0, 0);
        return e;
    }
    std::vector<_event_t> held_;  // the model's events taken off the queue before a delivery
    std::vector<_event_t> drain() {
        std::vector<_event_t> out;
        out.swap(held_);
        _event_t e;
        while (pmo_msgq_read_timed(gDtvQueue.load(), &e, 0) == 1) out.push_back(e);
        return out;
    }
    static int count(const std::vector<_event_t>& v, uint32_t type) {
        int n = 0;
        for (const auto& e : v) n += e.header.type == type;
        return n;
    }
    static const _event_t* find(const std::vector<_event_t>& v, uint32_t type) {
        for (const auto& e : v)
            if (e.header.type == type) return &e;
        return nullptr;
    }
    // Stores a TOT of runtime time `jst` and lets the model take the notification.
    void tot_arrives(pmo_time_t jst) {
        uint8_t b[5] = {};
        DateTime_TimetoMJDBCD(&jst, b);
        for (const _event_t& e : drain()) held_.push_back(e);
        section_update_t u{};
        ASSERT_TRUE(deliver(kDateTimeTotFilter, section_test::tot(b, lto_zero()), &u, 0,
                            kDateTimeTotPid));
        _event_t n;
        drtpfevent_initialize(&n, NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, kDateTimeTotFilter, kDateTimeTotPid, 0, 0);
        datetime_handle_event(n);
    }
    static pmo_time_t now() { return pmo_time_getsystem(); }
};

TEST_F(DateTimeModelTest, StartFiltersTheTotAndStopEndsIt) {
    DateTime_Initialize();
    datetime_handle_event(request(DATETIME_REQUEST_START));
    auto v = drain();
    const _event_t* f = find(v, DEMUX_REQUEST_START_FILTER);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->params[0], kDateTimeTotPid);
    EXPECT_EQ(f->params[1], kDateTimeTotFilter);
    EXPECT_EQ(static_cast<int64_t>(f->params[2]), -1);
    EXPECT_EQ(f->params[3], 1u);
    ASSERT_NE(find(v, DATETIME_REPLY_START), nullptr);
    uint32_t st = 9;
    EXPECT_EQ(DateTime_GetStatus(&st), 0u);
    EXPECT_EQ(st, 1u);
    EXPECT_EQ(DateTime_GetStatus(nullptr), DRTPF_ERR_BAD_ARGUMENT);
    datetime_handle_event(request(DATETIME_REQUEST_STOP));
    v = drain();
    EXPECT_NE(find(v, DEMUX_REQUEST_STOP_FILTER), nullptr);
    DateTime_GetStatus(&st);
    EXPECT_EQ(st, 0u);
    // Stopped: a TOT notification is not read.
    tot_arrives(now() + 100);
    EXPECT_EQ(count(drain(), M_NOTIFY_DATE_UPDATED), 0);
}

TEST_F(DateTimeModelTest, TotWithinToleranceIsKeptAndOneAheadIsSet) {
    pmo_time_t t = 0;
    EXPECT_EQ(DRTPF_Model_DateTime_GetTOTTime(&t), DRTPF_ERR_WRONG_STATE);
    // 2 s behind the clock: kept, but the time is still announced to the sub-microcontroller.
    const pmo_time_t behind = now() - 2;
    tot_arrives(behind);
    auto v = drain();
    EXPECT_EQ(count(v, M_NOTIFY_DATE_UPDATED), 0);
    const _event_t* sys = find(v, M_SUBMICOM_REQUEST_SET_SYSCLK);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(static_cast<pmo_time_t>(sys->params[0]), behind);
    const _event_t* timer = find(v, M_SCHEDULE_REQUEST_SET_TIMER);
    ASSERT_NE(timer, nullptr);  // first update after a clear
    EXPECT_EQ(timer->params[0], 4u);
    EXPECT_EQ(datetime_view().clockSets, 0u);
    EXPECT_EQ(DRTPF_Model_DateTime_GetTOTTime(&t), 0u);

    // A fresh count, so this TOT is used: 2 s ahead of the clock is set.
    DateTime_Initialize();
    datetime_handle_event(request(DATETIME_REQUEST_START));
    drain();
    const pmo_time_t ahead = now() + 2;
    tot_arrives(ahead);
    v = drain();
    EXPECT_EQ(count(v, M_NOTIFY_DATE_UPDATED), 1);
    sys = find(v, M_SUBMICOM_REQUEST_SET_SYSCLK);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(static_cast<pmo_time_t>(sys->params[0]), ahead);
    EXPECT_EQ(datetime_view().clockSets, 1u);

    // 4 s behind is past the tolerance too.
    DateTime_Initialize();
    datetime_handle_event(request(DATETIME_REQUEST_START));
    drain();
    tot_arrives(now() - 4);
    EXPECT_EQ(count(drain(), M_NOTIFY_DATE_UPDATED), 1);
}

TEST_F(DateTimeModelTest, OneLiveTotInSixteenIsUsed) {
    int used = 0;
    for (int i = 0; i < 33; ++i) {
        tot_arrives(now() + 60 + i);  // always far ahead, so every used TOT sets the clock
        used += count(drain(), M_SUBMICOM_REQUEST_SET_SYSCLK);
    }
    EXPECT_EQ(used, 3);  // the first, the 17th and the 33rd
    EXPECT_EQ(datetime_view().totReceiveCount, 32);
}

TEST_F(DateTimeModelTest, EveryTotIsUsedWhileTheClockIsNotSet) {
    pmo_clock_set_utc(PMO_TIME_EPOCH_2000 - PMO_TIME_JST_OFFSET + 10);
    for (int i = 0; i < 3; ++i) tot_arrives(now() + 600);
    // The host clock is never set here, so it stays in 2000 and every TOT is used.
    EXPECT_EQ(count(drain(), M_NOTIFY_DATE_UPDATED), 3);
    EXPECT_EQ(DRTPF_Model_DateTime_IsValidDate(), 0);
    pmo_clock_set_utc(kUtc);
    EXPECT_EQ(DRTPF_Model_DateTime_IsValidDate(), 1);
}

TEST_F(DateTimeModelTest, ClockRequestsAndTotIgnore) {
    struct Case {
        pmo_time_t value;
        int32_t ignore;
        uint32_t sets;
    } cases[] = {
        {PMO_TIME_EPOCH_2000 + 3600, 0, 0},  // year 2000: not a set clock
        {kUtc + PMO_TIME_JST_OFFSET, 0, 1},
        {kUtc + PMO_TIME_JST_OFFSET, 1, 0},  // ignored while the debug switch is on
    };
    for (const Case& c : cases) {
        DateTime_Initialize();
        dtmng_totignore(c.ignore);
        datetime_handle_event(request(DATETIME_REQUEST_SET_SYSCLK, static_cast<uint64_t>(c.value)));
        const auto v = drain();
        const _event_t* r = find(v, DATETIME_REPLY_SET_SYSCLK);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->params[0], 0u);
        EXPECT_EQ(datetime_view().clockSets, c.sets) << c.value;
    }
    dtmng_totignore(0);
}

TEST_F(DateTimeModelTest, RecordedTotUsesTheRecorderSource) {
    static pmo_time_t s_time;
    s_time = now() + 120;
    DateTime_SetRecordedTotSource([](tot_t* out, localTimeOffset_t*) -> uint32_t {
        DateTime_TimetoMJDBCD(&s_time, out->JST_time);
        return 0;
    });
    // No live TOT yet: the first recorded TOT is counted as 0 and used.
    datetime_handle_event(request(DATETIME_REQUEST_UPDATE_TOT));
    auto v = drain();
    ASSERT_NE(find(v, M_SUBMICOM_REQUEST_SET_SYSCLK), nullptr);
    EXPECT_EQ(static_cast<pmo_time_t>(find(v, M_SUBMICOM_REQUEST_SET_SYSCLK)->params[0]), s_time);
    // The next fifteen are skipped.
    for (int i = 0; i < 15; ++i) datetime_handle_event(request(DATETIME_REQUEST_UPDATE_TOT));
    EXPECT_EQ(count(drain(), M_SUBMICOM_REQUEST_SET_SYSCLK), 0);
    // A live TOT meanwhile resets the recorded count; nothing is used then.
    tot_arrives(now() + 5);
    drain();
    datetime_handle_event(request(DATETIME_REQUEST_UPDATE_TOT));
    EXPECT_EQ(count(drain(), M_SUBMICOM_REQUEST_SET_SYSCLK), 0);
}

// Channel lists of the adjustment: CS only (terrestrial and BS empty).
uint8_t g_cs_services[4 + 36];
uint8_t g_cs_channels[4 + 36];
uint8_t g_empty[4];
int g_held = 0;

uint32_t fake_services(const uint8_t** list, uint8_t wave) {
    *list = wave == 3 ? g_cs_services : g_empty;
    g_held++;
    return 0;
}
uint32_t fake_channels(const uint8_t** list, uint8_t wave) {
    *list = wave == 3 ? g_cs_channels : g_empty;
    g_held++;
    return 0;
}
void fake_release() { g_held--; }
uint32_t g_source = 0;
uint32_t fake_input(uint8_t* s) {
    *s = static_cast<uint8_t>(g_source);
    return 0;
}

TEST_F(DateTimeModelTest, AdjustmentProcedureRuns) {
    // No lists at all: refused.
    datetime_handle_event(request(M_DATETIME_REQUEST_START_ADJUST));
    auto v = drain();
    ASSERT_NE(find(v, M_DATETIME_REPLY_START_ADJUST), nullptr);
    EXPECT_EQ(find(v, M_DATETIME_REPLY_START_ADJUST)->params[0], DRTPF_ERR_WRONG_STATE);

    // One CS service 0x0240 on channel slot 0 (TSID 0x6020, 12,291 MHz after the converter).
    g_cs_services[0] = 1;
    g_cs_services[4] = 0;
    g_cs_services[6] = 0x40, g_cs_services[7] = 0x02;
    g_cs_channels[0] = 1;
    g_cs_channels[4 + 2] = 0x20, g_cs_channels[4 + 3] = 0x60;
    g_cs_channels[4 + 32] = 0x03, g_cs_channels[4 + 33] = 0x30;  // 0x3003 = 12291
    model_peers_t p{};
    p.scanner_get_service_list = fake_services;
    p.scanner_release_service_list = fake_release;
    p.scanner_get_channel_list = fake_channels;
    p.scanner_release_channel_list = fake_release;
    p.system_get_input_source = fake_input;
    DRTPF_Model_SetPeers(p);

    datetime_handle_event(request(M_DATETIME_REQUEST_START_ADJUST));
    v = drain();
    const _event_t* sel = find(v, M_IO_REQUEST_SELECT_INPUT_SOURCE);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->params[0], 3u);  // terrestrial and BS empty: CS
    EXPECT_EQ(datetime_view().adjustFlag, 1u);
    g_source = 3;
    _event_t io;
    drtpfevent_initialize(&io, M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, 3, 0, 0, 0);
    datetime_handle_event(io);
    v = drain();
    const _event_t* tune = find(v, TUNER_REQUEST_START_TRANSFER);
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(tune->params[0], 12291u);
    EXPECT_EQ(tune->params[1], (0x0240u << 16) | 0x6020u);
    _event_t tr;
    drtpfevent_initialize(&tr, TUNER_REPLY_START_TRANSFER, 0, 0, 0, 0, 0, 0, 0);
    datetime_handle_event(tr);
    v = drain();
    ASSERT_NE(find(v, DATETIME_REQUEST_START), nullptr);
    datetime_handle_event(*find(v, DATETIME_REQUEST_START));
    v = drain();
    const _event_t* f = find(v, DEMUX_REQUEST_START_FILTER);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->params[2], 15000u);
    EXPECT_EQ(f->params[3], 0u);
    // The reply of its own start answers the stored request.
    datetime_handle_event(*find(v, DATETIME_REPLY_START));
    v = drain();
    const _event_t* answered = find(v, M_DATETIME_REPLY_START_ADJUST);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->header.transactionId, 7);
    EXPECT_EQ(answered->params[0], 0u);

    // Filter time-out on CS, no source after it: the date is announced and the adjustment ends.
    _event_t to;
    drtpfevent_initialize(&to, NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 2, kDateTimeTotFilter, kDateTimeTotPid, 0, 0);
    datetime_handle_event(to);
    v = drain();
    EXPECT_EQ(count(v, M_NOTIFY_DATE_UPDATED), 1);
    EXPECT_EQ(datetime_view().adjustFlag, 0u);

    // Stop: its own stop, then the tuner's, then the answer.
    datetime_handle_event(request(M_DATETIME_REQUEST_STOP_ADJUST));
    v = drain();
    ASSERT_NE(find(v, DATETIME_REQUEST_STOP), nullptr);
    datetime_handle_event(*find(v, DATETIME_REQUEST_STOP));
    v = drain();
    datetime_handle_event(*find(v, DATETIME_REPLY_STOP));
    v = drain();
    ASSERT_NE(find(v, TUNER_REQUEST_STOP_TRANSFER), nullptr);
    _event_t ts;
    drtpfevent_initialize(&ts, TUNER_REPLY_STOP_TRANSFER, 0, 0, 0, 0, 0, 0, 0);
    datetime_handle_event(ts);
    v = drain();
    ASSERT_NE(find(v, M_DATETIME_REPLY_STOP_ADJUST), nullptr);
    EXPECT_EQ(g_held, 0);  // every list taken was given back
}

}  // namespace
