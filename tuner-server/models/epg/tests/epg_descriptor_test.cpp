// Descriptor intake: events carrying descriptor blocks laid out as the section layer fills
// them (list blocks as arrays of entry references, extended entries with their own items),
// stored through update_epg and checked in the store and in the exported event entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/broadcast/section/section_records.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_intake.h"
#include "tuner-server/models/epg/epg_stream.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using namespace epg;

constexpr int64_t kUtcMidnight = 1797606000;  // 2026-12-16 00:00 Japan time
constexpr uint32_t kToday = static_cast<uint32_t>(kUtcMidnight + 32400);
constexpr uint32_t H = 3600;

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

template <typename T>
T* entry() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Appends an entry to list block b, as the section layer grows its reference arrays.
void push(_eit_event_t* ev, int b, uint8_t& count, void* p) {
    auto** old = static_cast<void**>(ev->blocks[b]);
    auto** list = static_cast<void**>(std::calloc(count + 1u, sizeof(void*)));
    for (uint8_t i = 0; i < count; ++i) list[i] = old[i];
    std::free(old);
    list[count++] = p;
    ev->blocks[b] = list;
}

struct Event {
    _eit_event_t* ev;
    explicit Event(uint16_t id, uint32_t start, uint32_t duration) {
        ev = entry<_eit_event_t>();
        ev->event_id = id;
        const uint32_t mjd = start / 86400 + 40587, s = start % 86400;
        ev->start_time[0] = static_cast<uint8_t>(mjd >> 8);
        ev->start_time[1] = static_cast<uint8_t>(mjd);
        ev->start_time[2] = bcd(s / 3600);
        ev->start_time[3] = bcd(s / 60 % 60);
        ev->start_time[4] = bcd(s % 60);
        ev->duration[0] = bcd(duration / 3600);
        ev->duration[1] = bcd(duration / 60 % 60);
        ev->duration[2] = bcd(duration % 60);
    }
    Event& short_event(const std::string& name, const std::string& text) {
        auto* se = entry<eit_short_event_t>();
        se->event_name_length = static_cast<uint8_t>(name.size());
        se->text_length = static_cast<uint8_t>(text.size());
        std::memcpy(se->event_name, name.data(), std::min<size_t>(name.size(), sizeof se->event_name));
        std::memcpy(se->text, text.data(), std::min<size_t>(text.size(), sizeof se->text));
        ev->blocks[EIT_BLOCK_SHORT_EVENT] = se;
        return *this;
    }
    Event& extended(const std::vector<std::pair<std::string, std::string>>& items) {
        auto* x = entry<eit_extended_event_t>();
        for (const auto& [d, t] : items) {
            auto* it = entry<itemInformation_t>();
            it->item_description_length = static_cast<uint8_t>(d.size());
            it->item_length = static_cast<uint8_t>(t.size());
            std::memcpy(it->item_description, d.data(), d.size());
            std::memcpy(it->item, t.data(), t.size());
            x->items[x->numberOfItem++] = it;
        }
        push(ev, EIT_BLOCK_EXTENDED_EVENT, ev->count_c1, x);
        return *this;
    }
    Event& component(uint8_t type, uint8_t tag) {
        auto* c = entry<eit_component_t>();
        c->component_type = type;
        c->component_tag = tag;
        push(ev, EIT_BLOCK_COMPONENT, ev->count_c2, c);
        return *this;
    }
    Event& audio(uint8_t tag, bool multi) {
        auto* a = entry<eit_audio_component_t>();
        a->component_type = 0x03;
        a->component_tag = tag;
        a->ES_multi_lingual_flag = multi;
        a->main_component_flag = 1;
        a->quality_indicator = 1;
        a->sampling_rate = 7;
        a->ISO_639_language_code = 0x6A706E;  // jpn
        a->ISO_639_language_code_2 = multi ? 0x656E67 : 0;
        push(ev, EIT_BLOCK_AUDIO_COMPONENT, ev->count_c3, a);
        return *this;
    }
    Event& content(const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
        auto* c = entry<eit_content_t>();
        for (const auto& [a, b] : entries) {
            c->content[c->numberOfContent][0] = a;
            c->content[c->numberOfContent++][1] = b;
        }
        ev->blocks[EIT_BLOCK_CONTENT] = c;
        return *this;
    }
    Event& data_content(uint16_t id, uint8_t entry_component, const std::vector<uint8_t>& selector) {
        auto* d = entry<eit_data_content_t>();
        d->data_component_id = id;
        d->entry_component = entry_component;
        d->selector_length = static_cast<uint8_t>(selector.size());
        std::memcpy(d->selector, selector.data(), selector.size());
        push(ev, EIT_BLOCK_DATA_CONTENT, ev->count_c4, d);
        return *this;
    }
    Event& copy_control(uint8_t drc, uint8_t type, uint8_t aps) {
        auto* c = entry<eit_digital_copy_control_t>();
        c->digital_recording_control_data = drc;
        c->copy_control_type = type;
        c->APS_control_data = aps;
        ev->blocks[EIT_BLOCK_DIGITAL_COPY_CONTROL] = c;
        return *this;
    }
    Event& group(uint8_t type, uint16_t sid, uint8_t count) {
        auto* g = entry<eit_event_group_t>();
        g->group_type = type;
        g->event_count = count;
        for (uint8_t i = 0; i < count && i < SECTION_EIT_GROUP_EVENTS_MAX; ++i)
            g->events[i] = eit_group_event_t{static_cast<uint16_t>(sid + i), static_cast<uint16_t>(0x100 + i)};
        push(ev, EIT_BLOCK_EVENT_GROUP, ev->count_c5, g);
        return *this;
    }
    Event& ca(uint16_t system, uint8_t unit, uint8_t length) {
        auto* c = entry<eit_ca_contract_info_t>();
        c->CA_system_id = system;
        c->CA_unit_id = unit;
        c->contract_verification_info_length = length;
        for (uint32_t i = 0; i < SECTION_CONTRACT_INFO_MAX && i < length; ++i)
            c->contract_verification_info[i] = static_cast<uint8_t>(i);
        push(ev, EIT_BLOCK_CA_CONTRACT_INFO, ev->count_c6, c);
        return *this;
    }
    Event& rating(uint8_t r) {
        auto* p = entry<eit_parental_rating_t>();
        p->numberOfLoop = 1;
        p->country_code = 0x4A504E;
        p->rating = r;
        ev->blocks[EIT_BLOCK_PARENTAL_RATING] = p;
        return *this;
    }
};

_eit_t* section(uint8_t table_id, uint8_t number, uint16_t sid, const std::vector<Event>& events,
                uint16_t tsid = 0x4010) {
    auto* eit = entry<_eit_t>();
    eit->table_id = table_id;
    eit->version_number = 1;
    eit->section_number = number;
    eit->service_id = sid;
    eit->transport_stream_id = tsid;
    eit->event_count = static_cast<uint8_t>(events.size());
    for (size_t i = 0; i < events.size(); ++i) eit->events[i] = events[i].ev;
    return eit;
}

std::string str(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        pmo_clock_inject(kUtcMidnight + 12 * H, 0);
        ASSERT_EQ(Epg_DataInitialize(0), kEpgOk);
        gDtvQueue = pmo_msgq_create(kModelEventSize, 100, "DtvDispatcher");
    }
    void TearDown() override {
        epg_intake_reset();
        Epg_DataFinalize();
        gDtvQueue = 0;
        pmo_clock_release();
        pmo_runtime_reset();
    }
    uint32_t feed(epgSubData_t* store, _eit_t* eit) {
        const uint32_t r = update_epg(store, eit);
        TunerIFProxy_FreeEitRecord(eit);
        return r;
    }
    static epgEventList_t* find(epgSubData_t* store, uint16_t sid, uint16_t eid) {
        epgServiceList_t* s = get_service(store, sid);
        epgEventList_t* e = nullptr;
        if (!s || get_event(s, eid, &e) != kEpgOk) return nullptr;
        return e;
    }
    static std::vector<uint8_t> entry_bytes(epgSubData_t* store, const epgEventList_t* e) {
        std::vector<uint8_t> buf(4096);
        EpgStreamCursor c = set_stream(buf.data(), static_cast<uint32_t>(buf.size()));
        save_event_list_to_stream(store, &c, e, true, 1);
        buf.resize(c.count);
        return buf;
    }
};

Event full_event(uint16_t id, uint32_t start) {
    Event e(id, start, H);
    e.short_event("News", "Today")
        .extended({{"Cast", "A"}, {"", "B"}})
        .extended({{"Story", "S"}})
        .component(0xB3, 0x00)
        .audio(0x10, true)
        .content({{0x01, 0x00}, {0xE0, 0x07}})
        .data_content(0x0008, 0x30, {1, 0x20, 'j', 'p', 'n'})
        .data_content(0x000C, 0x40, {0x05, 0x18, 0, 0, 0, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34})
        .data_content(0x0010, 0x50, {1, 2, 3})
        .copy_control(2, 1, 3)
        .group(1, 0x0400, 2)
        .ca(0x0005, 2, 3)
        .rating(0x04);
    return e;
}

// A BS present event with every kept descriptor: stored in the present slot and in its
// schedule copy, with the three extended items folded into two records, and exported
// byte for byte.
TEST_F(DescriptorTest, PresentEventKeepsEveryDescriptorOnBs) {
    epgSubData_t* store = epg_store_of(2);
    ASSERT_EQ(feed(store, section(0x4E, 0, 0x0400, {full_event(0x0101, kToday + 12 * H)})), kEpgOk);
    epgServiceList_t* s = get_service(store, 0x0400);
    ASSERT_NE(s, nullptr);
    epgEventList_t* copy = find(store, 0x0400, 0x0101);
    ASSERT_NE(copy, nullptr);
    for (const epgEventList_t* e : {static_cast<const epgEventList_t*>(s->pf),
                                    static_cast<const epgEventList_t*>(copy)}) {
        SCOPED_TRACE(e == s->pf ? "present" : "schedule copy");
        EXPECT_EQ(e->basic_present, 1);
        EXPECT_EQ(str(e->event_name, e->event_name_length), "News");
        EXPECT_EQ(str(e->event_description, e->event_description_length), "Today");
        ASSERT_EQ(e->item_nums, 2u);
        EXPECT_EQ(str(e->items[0].name, e->items[0].item_name_length), "Cast");
        EXPECT_EQ(str(e->items[0].text, e->items[0].item_length), "AB");
        EXPECT_EQ(str(e->items[1].name, e->items[1].item_name_length), "Story");
        EXPECT_EQ(str(e->items[1].text, e->items[1].item_length), "S");
        ASSERT_EQ(e->ca_nums, 1);
        EXPECT_EQ(e->ca[0].info[2], 2);
        ASSERT_NE(e->rating, nullptr);
        EXPECT_EQ(e->rating->rating, 4);
    }

    // Head, 2 shared, 1 video, 1 audio, 1 caption, 1 data (the 0x0010 content is passed
    // over), the basic block, then rating and one CA record.
    std::vector<uint8_t> want;
    auto u8 = [&](uint32_t v) { want.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&](uint32_t v) { u8(v >> 8); u8(v); };
    auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v); };
    auto raw = [&](const std::string& t) { want.insert(want.end(), t.begin(), t.end()); };
    u32(kToday + 12 * H); u32(H); u16(0x0400); u16(0x0101);
    u8(kKindSchedule); u8(kStateFilled); u8(0);
    u8(2); u8(1); u8(1); u8(1); u8(1); u8(1); u8(0);
    u16(0x0400); u16(0x0100); u16(0x0401); u16(0x0101);
    u8(0xB3); u8(0x00);
    u8(0x03); u8(0x10); u8(1); u8(1); u8(1); u8(7); u32(0x6A706E); u32(0x656E67);
    u8(1); u8(1); u8(0); u32(0x6A706E); u32(0);
    u8(0x40); u8(0x05); u8(1); u8(1); u16(0x1234); u32(0x89ABCDEF);
    u8(4); u8(5); raw("News"); raw("Today");
    u8(0x01); u8(0xFF); u8(0xFF); u8(0x07); u8(0xFF); u8(0xFF); u8(0xFF);
    u8(1); u8(2); u8(1); u8(3);
    u8(1); u8(1); u32(0x4A504E); u8(4);
    u8(1); u16(0x0005); u8(2); u8(3); u8(0); u8(1); u8(2);
    EXPECT_EQ(entry_bytes(store, copy), want);
}

// Basic descriptors of schedule sections, each row on a fresh event of the terrestrial or
// BS wave; an optional second section of the given table follows for the same event.
TEST_F(DescriptorTest, ScheduleDescriptorTable) {
    struct Case {
        const char* what;
        uint8_t wave;
        Event (*first)();
        uint8_t second_table;  // 0: none
        Event (*second)();
        void (*check)(const epgEventList_t*);
    };
    static const uint32_t start = kToday + 13 * H;
    const Case cases[] = {
        {"long name and text are cut to 96 and 192", 1,
         [] { Event e(1, start, H); e.short_event(std::string(120, 'n'), std::string(250, 't')); return e; },
         0, nullptr,
         [](const epgEventList_t* e) {
             EXPECT_EQ(e->event_name_length, 96);
             EXPECT_EQ(e->event_description_length, 192);
             EXPECT_EQ(e->event_description[191], 't');
         }},
        {"genres skip 0xE0 entries, at most 3 and 4; no copy control gives the defaults", 1,
         [] {
             Event e(1, start, H);
             e.short_event("N", "").content({{0x31, 0}, {0xE0, 5}, {0x32, 0}, {0x33, 0}, {0x34, 0},
                                              {0xE0, 6}});
             return e;
         },
         0, nullptr,
         [](const epgEventList_t* e) {
             EXPECT_EQ(std::vector<uint8_t>(e->genre, e->genre + 3), (std::vector<uint8_t>{0x31, 0x32, 0x33}));
             EXPECT_EQ(std::vector<uint8_t>(e->extension, e->extension + 4),
                       (std::vector<uint8_t>{5, 6, 0xFF, 0xFF}));
             EXPECT_EQ(e->copy_control_present, 0);
             EXPECT_EQ(e->copy_control_type, 1);
         }},
        {"the first type-1 group gives at most 15 shared events", 1,
         [] { Event e(1, start, H); e.short_event("N", "").group(2, 0x0500, 3).group(1, 0x0400, 15); return e; },
         0, nullptr,
         [](const epgEventList_t* e) {
             ASSERT_EQ(e->shared_nums, 15);
             EXPECT_EQ(e->shared[14].service_id, 0x0400 + 14);
             EXPECT_EQ(e->shared[14].event_id, 0x0100 + 14);
         }},
        {"a short caption selector leaves its record zero", 1,
         [] { Event e(1, start, H); e.short_event("N", "").data_content(0x0008, 1, {1, 0x20, 'j', 'p'}); return e; },
         0, nullptr,
         [](const epgEventList_t* e) {
             ASSERT_EQ(e->caption_nums, 1);
             EXPECT_EQ(e->caption[0].num_languages, 0);
             EXPECT_EQ(e->caption[0].ISO_639_language_code, 0u);
         }},
        {"two caption languages", 1,
         [] {
             Event e(1, start, H);
             e.short_event("N", "").data_content(0x0008, 1, {2, 0x20, 'j', 'p', 'n', 0x40, 'e', 'n', 'g'});
             return e;
         },
         0, nullptr,
         [](const epgEventList_t* e) {
             ASSERT_EQ(e->caption_nums, 1);
             EXPECT_EQ(e->caption[0].language_tag, 1);
             EXPECT_EQ(e->caption[0].language_tag_2, 2);
             EXPECT_EQ(e->caption[0].ISO_639_language_code_2, 0x656E67u);
         }},
        {"terrestrial events keep no rating or contract information", 1,
         [] { Event e(1, start, H); e.short_event("N", "").rating(3).ca(5, 1, 2); return e; },
         0, nullptr,
         [](const epgEventList_t* e) {
             EXPECT_EQ(e->rating, nullptr);
             EXPECT_EQ(e->ca_nums, 0);
         }},
        {"a contract longer than kept keeps its length and 172 bytes", 2,
         [] { Event e(1, start, H); e.short_event("N", "").ca(5, 1, 200); return e; },
         0, nullptr,
         [](const epgEventList_t* e) {
             ASSERT_EQ(e->ca_nums, 1);
             EXPECT_EQ(e->ca[0].length, 200);
             EXPECT_EQ(e->ca[0].info[171], 171);
         }},
        {"an extended table leaves names, genres and components", 2,
         [] { Event e(1, start, H); e.short_event("Old", "").content({{0x31, 0}}).component(0xB3, 1); return e; },
         0x58,
         [] { Event e(1, start, H); e.short_event("New", "").content({{0x40, 0}}).extended({{"Cast", "X"}}); return e; },
         [](const epgEventList_t* e) {
             EXPECT_EQ(str(e->event_name, e->event_name_length), "Old");
             EXPECT_EQ(e->genre[0], 0x31);
             EXPECT_EQ(e->video_nums, 1);
             EXPECT_EQ(e->item_nums, 0u);
         }},
        {"a later section without group descriptors drops the shared list and the rating", 2,
         [] { Event e(1, start, H); e.short_event("N", "").group(1, 0x0400, 2).rating(2); return e; },
         0x50,
         [] { Event e(1, start, H); return e; },
         [](const epgEventList_t* e) {
             EXPECT_EQ(e->shared_nums, 0);
             EXPECT_EQ(e->rating, nullptr);
             EXPECT_EQ(str(e->event_name, e->event_name_length), "N");  // no short event: kept
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        epgSubData_t* store = epg_store_of(c.wave);
        epg_clear_withoutlock(store);
        store->data_day = kToday;
        ASSERT_EQ(feed(store, section(0x50, 0, 0x0400, {c.first()})), kEpgOk);
        if (c.second_table) ASSERT_EQ(feed(store, section(c.second_table, 0, 0x0400, {c.second()})), kEpgOk);
        const epgEventList_t* e = find(store, 0x0400, 1);
        ASSERT_NE(e, nullptr);
        c.check(e);
    }
}

}  // namespace
