// EIT intake: the date rules on the injected clock, present/following and schedule sections,
// and forwarded sections, with records built here as the section layer hands them over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_debug.h"
#include "tuner-server/models/epg/epg_intake.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using namespace epg;

constexpr int64_t kUtcMidnight = 1797606000;  // 2026-12-16 00:00 Japan time
constexpr uint32_t kToday = static_cast<uint32_t>(kUtcMidnight + 32400);
constexpr int64_t D = 86400;
constexpr int64_t H = 3600;

struct Ev {
    uint16_t id;
    int64_t start;  // runtime seconds
    int64_t duration;
};

// MJD and BCD written from the runtime seconds, independently of the intake's conversion.
void encode_time(uint32_t t, uint8_t out[5]) {
    const uint32_t mjd = t / D + 40587;
    const uint32_t s = t % D;
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
    out[0] = static_cast<uint8_t>(mjd >> 8);
    out[1] = static_cast<uint8_t>(mjd);
    out[2] = bcd(s / 3600);
    out[3] = bcd(s / 60 % 60);
    out[4] = bcd(s % 60);
}
void encode_duration(uint32_t d, uint8_t out[3]) {
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
    out[0] = bcd(d / 3600);
    out[1] = bcd(d / 60 % 60);
    out[2] = bcd(d % 60);
}

// A section record as the section layer (or the proxy, for a forwarded one) builds it.
_eit_t* make_eit(uint8_t table_id, uint8_t section_number, uint16_t sid,
                 const std::vector<Ev>& events, uint16_t tsid = 0x7FE0, uint8_t version = 3) {
    auto* eit = static_cast<_eit_t*>(std::calloc(1, sizeof(_eit_t)));
    eit->table_id = table_id;
    eit->version_number = version;
    eit->section_number = section_number;
    eit->service_id = sid;
    eit->transport_stream_id = tsid;
    eit->event_count = static_cast<uint8_t>(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        auto* ev = static_cast<_eit_event_t*>(std::calloc(1, sizeof(_eit_event_t)));
        ev->event_id = events[i].id;
        encode_time(static_cast<uint32_t>(events[i].start), ev->start_time);
        encode_duration(static_cast<uint32_t>(events[i].duration), ev->duration);
        eit->events[i] = ev;
    }
    return eit;
}

class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        at(12 * H);
        ASSERT_EQ(Epg_DataInitialize(0), kEpgOk);
        gDtvQueue = pmo_msgq_create(kModelEventSize, 100, "DtvDispatcher");
        store = epg_store_of(1);
    }
    void TearDown() override {
        epg_intake_reset();
        Epg_DataFinalize();
        gDtvQueue = 0;
        pmo_clock_release();
        pmo_runtime_reset();
    }
    // Sets the clock to today + offset seconds.
    static void at(int64_t offset) { pmo_clock_inject(kUtcMidnight + offset, 0); }
    uint32_t feed(_eit_t* eit, epgSubData_t* into = nullptr) {
        uint32_t r = update_epg(into ? into : store, eit);
        TunerIFProxy_FreeEitRecord(eit);
        return r;
    }
    epgSubData_t* store = nullptr;
};

TEST_F(IntakeTest, TimeConversions) {
    for (int64_t t : {int64_t{kToday}, kToday + 23 * H + 59 * 60 + 59, kToday - 400 * D,
                      kToday + 800 * D}) {
        uint8_t b[5];
        encode_time(static_cast<uint32_t>(t), b);
        EXPECT_EQ(get_epg_noptime(b), static_cast<uint32_t>(t));
    }
    const uint8_t undefined[5] = {0xE9, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(get_epg_noptime(undefined), 0xFFFFFFFFu);
    const uint8_t d[3] = {0x01, 0x30, 0x05}, du[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(get_epg_sec(d), 5405u);
    EXPECT_EQ(get_epg_sec(du), 0xFFFFFFFFu);
}

// The date rules: each row starts from a store whose data day is given (0: none), at a time
// of day, and feeds one section.
TEST_F(IntakeTest, DateRulesTable) {
    struct Case {
        const char* what;
        int64_t clock;          // seconds from today's midnight
        int64_t data_day;       // relative to today, or -1 for none
        uint8_t table_id;
        uint8_t section_number;
        int64_t first_start;    // relative to today
        uint32_t want;
        int64_t want_day;       // relative to today
        bool emptied;           // the store's earlier service is gone
    };
    const Case cases[] = {
        {"present/following anchors an empty store", 12 * H, -1, 0x4E, 0, 11 * H, 0, 0, false},
        {"present/following of another day is still taken", 12 * H, -1, 0x4E, 0, D + H, 0, D, false},
        {"schedule of day 2, slot 1 whose day is today", 12 * H, 0, 0x50, 0x88, 2 * D + 3 * H, 0, 0, false},
        {"schedule whose own day is not today", 12 * H, 0, 0x50, 0x88, D + 3 * H, 0x80000001u, 0, false},
        {"old data in the first 180 s of the day", 100, D, 0x50, 0, H, 0x80000001u, D, false},
        {"the same section at 00:05 moves the store back", 300, D, 0x50, 0, H, 0, 0, true},
        {"a day later moves the store one day on", 12 * H, -D, 0x50, 0, H, 0, 0, false},
        {"a table id outside the EIT", 12 * H, 0, 0x4F, 0, H, 0x80000001u, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        epg_clear_withoutlock(store);
        at(c.clock);
        if (c.data_day != -1) {
            store->data_day = static_cast<uint32_t>(kToday + c.data_day);
            // An earlier service of another transport stream, to see whether the store was emptied.
            ASSERT_EQ(feed(make_eit(0x4E, 0, 0x0410, {{9, store->data_day + H, H}}, 0x7FE1)), 0u);
        }
        uint32_t r = feed(make_eit(c.table_id, c.section_number, 0x0400,
                                   {{1, kToday + c.first_start, H}}));
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(static_cast<int64_t>(store->data_day) - kToday, c.want_day);
        if (c.data_day != -1) {
            EXPECT_EQ(get_ts(store, 0x7FE1) == nullptr, c.emptied);
        }
    }
}

TEST_F(IntakeTest, ScheduleSectionsFillSegmentsAndTheSchedule) {
    store->data_day = kToday;
    ASSERT_EQ(feed(make_eit(0x50, 0x88, 0x0400,
                            {{1, kToday + 2 * D + 3 * H, H}, {2, kToday + 2 * D + 4 * H, 2 * H}},
                            0x7FE0, 7)), 0u);
    epgServiceList_t* s = get_service(store, 0x0400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->segment_list[2][1].version, 7);
    EXPECT_EQ(s->segment_list[2][0].version, -1);
    epgEventList_t* e = nullptr;
    ASSERT_EQ(get_event(s, 2, &e), kEpgOk);
    EXPECT_EQ(e->start, static_cast<int32_t>(kToday + 2 * D + 4 * H));
    EXPECT_EQ(e->duration, static_cast<int32_t>(2 * H));
    // An extended table moves times only and keeps what the basic table stored.
    e->event_name_length = 5;
    ASSERT_EQ(feed(make_eit(0x58, 0x88, 0x0400, {{2, kToday + 2 * D + 4 * H, H}}, 0x7FE0, 9)), 0u);
    ASSERT_EQ(get_event(s, 2, &e), kEpgOk);
    EXPECT_EQ(e->duration, static_cast<int32_t>(H));
    EXPECT_EQ(e->event_name_length, 5);
    EXPECT_EQ(s->segment_list[2][1].version, 7);  // extended tables keep the basic version
    // A table whose low bits are above 1 is refused.
    EXPECT_EQ(feed(make_eit(0x52, 0, 0x0400, {{3, kToday + 2 * H, H}})), 0x80000001u);
}

TEST_F(IntakeTest, PresentFollowingAndItsScheduleCopy) {
    store->data_day = kToday;
    // Two events, or none, in a present/following section: ignored.
    EXPECT_EQ(feed(make_eit(0x4E, 0, 0x0400, {{1, kToday + 11 * H, H}, {2, kToday + 12 * H, H}})), 0u);
    epgServiceList_t* s = get_service(store, 0x0400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pf->state, kStatePlaceholder);
    EXPECT_EQ(feed(make_eit(0x4E, 1, 0x0400, {})), 0u);
    EXPECT_EQ(s->pf->next->state, kStatePlaceholder);

    // A schedule of placeholders only takes a copy of the present event.
    ASSERT_EQ(feed(make_eit(0x4E, 0, 0x0400, {{5, kToday + 11 * H, 2 * H}})), 0u);
    EXPECT_EQ(s->pf->event_id, 5);
    epgEventList_t* e = nullptr;
    ASSERT_EQ(get_event(s, 5, &e), kEpgOk);
    EXPECT_EQ(e->kind, kKindSchedule);
    // The following event is not copied: the schedule now holds an event before its end.
    ASSERT_EQ(feed(make_eit(0x4E, 1, 0x0400, {{6, kToday + 13 * H, H}})), 0u);
    EXPECT_EQ(s->pf->next->event_id, 6);
    EXPECT_EQ(get_event(s, 6, &e), kEpgNotFound);

    // A present event that ended before the data day is kept as present only.
    ASSERT_EQ(feed(make_eit(0x4E, 0, 0x0401, {{7, kToday - 2 * H, H}})), 0u);
    epgServiceList_t* s2 = get_service(store, 0x0401);
    EXPECT_EQ(s2->pf->event_id, 7);
    EXPECT_EQ(get_event(s2, 7, &e), kEpgNotFound);
}

TEST_F(IntakeTest, TerrestrialServicesWithBothHighBitsAreIgnored) {
    store->data_day = kToday;
    EXPECT_EQ(feed(make_eit(0x4E, 0, 0x0588, {{1, kToday + 11 * H, H}})), 0u);
    EXPECT_EQ(get_service(store, 0x0588), nullptr);
    epgSubData_t* bs = epg_store_of(2);
    bs->data_day = kToday;
    EXPECT_EQ(feed(make_eit(0x4E, 0, 0x0588, {{1, kToday + 11 * H, H}}, 0x4010), bs), 0u);
    EXPECT_NE(get_service(bs, 0x0588), nullptr);
}

TEST_F(IntakeTest, DebugRowsPrintTheStores) {
    EXPECT_EQ(DbgSh_RegisterEpgRows(), 0);
    d_epg_printf_all(0);  // no current wave: nothing stored
    store->data_day = kToday;
    ASSERT_EQ(feed(make_eit(0x50, 0, 0x0400, {{1, kToday + 13 * H, H}})), 0u);
    epg_set_current_wave(1);
    d_epg_printf_all(0);
    d_epg_printf_all(9);
    d_epg_printf_extend_info(1, 0x0400);
    d_epg_printf_extend_info(1, 0x0999);
}

TEST_F(IntakeTest, SdtCreatesServicesWithTheirCaContracts) {
    auto sdt = std::make_unique<sdt_t>();
    *sdt = sdt_t{};
    sdt->transport_stream_id = 0x4010;
    sdt->numberOfServiceData = 4;
    ca_contract_info_list_t cas{};
    cas.count = 2;
    cas.entry[0].CA_system_id = 5;
    cas.entry[0].CA_unit_id = 1;
    cas.entry[0].contract_verification_info_length = 3;
    cas.entry[0].contract_verification_info[2] = 0x77;
    cas.entry[1].CA_system_id = 6;
    cas.entry[1].contract_verification_info_length = 200;  // beyond the record: stored as 0
    sdt->serviceData[0] = sdtServiceData_t{0x0101, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, &cas};
    sdt->serviceData[1] = sdtServiceData_t{0x0102, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
    sdt->serviceData[2] = sdtServiceData_t{0x0588, 0, 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr};
    sdt->serviceData[3] = sdtServiceData_t{0x0103, 0, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr};
    epgSubData_t* bs = epg_store_of(2);
    bs->data_day = kToday;
    ASSERT_EQ(update_sdt(bs, sdt.get()), 0u);
    epgServiceList_t* s = get_service(bs, 0x0101);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->ca_nums, 2);
    EXPECT_EQ(s->ca[0].length, 3);
    EXPECT_EQ(s->ca[0].info[2], 0x77);
    EXPECT_EQ(s->ca[1].length, 0);
    EXPECT_EQ(get_service(bs, 0x0102), nullptr);  // no EIT announced
    EXPECT_NE(get_service(bs, 0x0588), nullptr);  // BS keeps every id
    EXPECT_NE(get_service(bs, 0x0103), nullptr);
    // Terrestrial passes over ids with both high bits set.
    sdt->transport_stream_id = 0x7FE0;
    ASSERT_EQ(update_sdt(store, sdt.get()), 0u);
    EXPECT_EQ(get_service(store, 0x0588), nullptr);
    EXPECT_NE(get_service(store, 0x0101), nullptr);
    // Fewer contracts next time replace the records.
    cas.count = 1;
    sdt->transport_stream_id = 0x4010;
    ASSERT_EQ(update_sdt(bs, sdt.get()), 0u);
    EXPECT_EQ(get_service(bs, 0x0101)->ca_nums, 1);
}

int32_t watching_0400() { return 0x0400; }

TEST_F(IntakeTest, ForwardedSectionsAreStoredForUnwatchedServicesOnly) {
    epg_set_watched_service(watching_0400);
    // Every record is freed here (AddressSanitizer reports any that is not).
    epg_store_forwarded(1, make_eit(0x4E, 0, 0x0400, {{1, kToday + 11 * H, 2 * H}}), 1);
    EXPECT_EQ(get_service(store, 0x0400), nullptr);
    epg_store_forwarded(1, make_eit(0x4E, 0, 0x0401, {{2, kToday + 11 * H, 2 * H}}), 4);
    EXPECT_EQ(get_service(store, 0x0401), nullptr);
    epg_store_forwarded(1, make_eit(0x4E, 0, 0x0401, {{2, kToday + 11 * H, 2 * H}}), 0);
    ASSERT_NE(get_service(store, 0x0401), nullptr);
    EXPECT_EQ(get_service(store, 0x0401)->pf->event_id, 2);
    epg_store_forwarded(9, make_eit(0x4E, 0, 0x0402, {{3, kToday + 11 * H, H}}), 0);
    epg_store_forwarded(1, nullptr, 0);
}

}  // namespace
