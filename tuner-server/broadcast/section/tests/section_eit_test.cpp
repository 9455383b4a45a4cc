// Event information tables: present/following collected by section, the schedule by segment,
// the 96-event limit, every descriptor kind kept with its cuts, malformed events and
// descriptors refused, and a stored record through the proxy's write and read.
#include <cstring>
#include <deque>

#include "platform/framing/data_serializer.h"
#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/events/model_queues.h"

namespace section_test {
namespace {

// Copies the left side before appending, so neither operand changes and a buffer such as `good` or
// `all` can be used in several sections.
Bytes operator+(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The length field is one byte, so `body` must stay within 255 bytes; a longer one would wrap and
// the descriptor would announce the wrong size. The largest bodies built here, 252 and 253 bytes,
// are sized to stay under it.
Bytes desc(uint8_t tag, const Bytes &body) { return Bytes{tag, uint8_t(body.size())} + body; }
Bytes text(const char *t) { return Bytes(t, t + std::strlen(t)); }
Bytes lang() { return {'j', 'p', 'n'}; }

// Layout after tag and length: language (3), name length, name, text length, text. With both
// strings empty that is 5 bytes, the least a short event can have.
Bytes short_event(const Bytes &name, const Bytes &txt) {
    return desc(0x4D, lang() + Bytes{uint8_t(name.size())} + name + Bytes{uint8_t(txt.size())} + txt);
}
// `number` and `last` share the first byte, four bits each: extended(1, 1, ...) starts with 0x11,
// and extended(2, 1, ...) with 0x21, which is numbered past its last.
Bytes extended(uint8_t number, uint8_t last, const std::vector<std::pair<Bytes, Bytes>> &items, const Bytes &txt = {}) {
    Bytes loop;
    // Each item is a description length, the description, an item length and the item, so an empty
    // item still takes two bytes.
    for (const auto &[d, i] : items) loop = loop + Bytes{uint8_t(d.size())} + d + Bytes{uint8_t(i.size())} + i;
    return desc(0x4E, Bytes{uint8_t(number << 4 | last)} + lang() + Bytes{uint8_t(loop.size())} + loop +
                          Bytes{uint8_t(txt.size())} + txt);
}
Bytes component(uint8_t type, uint8_t tag, const Bytes &txt) {
    return desc(0x50, Bytes{0xF1, type, tag} + lang() + txt);
}
// flags: ES_multi_lingual_flag, main_component_flag, quality_indicator, sampling_rate.
Bytes audio(uint8_t tag, bool multi, bool main, const Bytes &txt) {
    // With `multi` alone the last byte is 0x80 | 0x10 | 0x0E | 1 = 0x9F, with `main` alone 0x5F:
    // quality_indicator is 1 and sampling_rate 7 in both. These six bytes and the language make
    // the 9 bytes an audio component needs; the second language comes only with the multilingual
    // flag.
    Bytes b = {0xFF, 0x03, tag, 0x0F, 0x01, uint8_t((multi ? 0x80 : 0) | (main ? 0x40 : 0) | 0x10 | (7 << 1) | 1)};
    b = b + lang();
    if (multi) b = b + text("eng");
    return desc(0xC4, b + txt);
}
// The first byte of each pair differs by its index, so a reader can tell which entries survive a
// cut: entry 6 starts with 0x16.
Bytes content(int entries) {
    Bytes b;
    for (int i = 0; i < entries; i++) b = b + Bytes{uint8_t(0x10 + i), 0xEE};
    return desc(0x54, b);
}
// A 12-byte event header and the descriptors. Start time is a two-byte MJD date and three BCD
// bytes (18:00:00), duration three BCD bytes (01:30:00). The loop length has 12 bits, the upper
// four sharing a byte with running status and free CA: running 4 with 300 descriptor bytes gives
// 0x81, 0x2C. The descriptors must therefore stay below 4096 bytes.
Bytes event(uint16_t id, const Bytes &descriptors, uint8_t running = 4, bool free_ca = false) {
    const size_t n = descriptors.size();
    return Bytes{uint8_t(id >> 8), uint8_t(id), 0xEA, 0x2B, 0x18, 0x00, 0x00, 0x01, 0x30, 0x00,
                 uint8_t(running << 5 | (free_ca ? 0x10 : 0) | (n >> 8)), uint8_t(n)} +
           descriptors;
}
// `last` is the last section number of the whole table and `segment_last` that of the section's
// own segment of eight. They are separate arguments because collection of a segment ends at the
// second, not the first.
Bytes eit(uint8_t table, uint16_t sid, uint8_t version, uint8_t number, uint8_t last, uint8_t segment_last,
          const std::vector<Bytes> &events) {
    // The first four bytes are the transport stream id and the original network id, both 0x7FE1;
    // then come the segment's last section number and the last table id.
    Bytes body = {0x7F, 0xE1, 0x7F, 0xE1, segment_last, uint8_t(table == 0x4E ? 0x4E : table)};
    for (const Bytes &e : events) body = body + e;
    return long_section(table, sid, version, number, last, body);
}

// These are filter ids, which the section calls take; the table id is given separately inside each
// section, so a test can send a table on a filter that does not expect it.
constexpr uint8_t kPf = DEMUX_FID_EIT_FIRST;
constexpr uint8_t kBasic = DEMUX_FID_EIT_FIRST + 1;  // 0x50
constexpr uint8_t kOtherPf = DEMUX_FID_EIT_FIRST + 5;  // 0x4F

// Tests push a section with send(), which waits for its notification, then look at what was stored
// through with_record() or first_event(). Sections sent to one service and filter build on each
// other, so cases that must not mix use different service ids.
class EitTest : public SectionTest {
   protected:
    // The notification's status and section number; {0xEE, 0} when none came (pending).
    std::pair<uint32_t, uint32_t> send(uint8_t id, const Bytes &s, int ms = 2000) {
        section_update_t u{};
        // 0xEE lies outside the statuses the tests expect, 0 for stored and 1 for refused. A test
        // that expects no notification passes a short `ms`, since the whole wait is spent before
        // the answer is known.
        if (!deliver(id, s, &u, 0, 0, 77, ms)) return {0xEE, 0};
        EXPECT_EQ(u.filterId, id);
        EXPECT_EQ(u.userData, 77u);  // the request's user data, passed through
        // In a long section the service id is in bytes 3 and 4, so `s` must have at least five
        // bytes; a shorter section has to go through deliver() directly.
        EXPECT_EQ(u.pid, be16(s, 3));  // the service_id
        return {u.status, u.key};
    }
    static uint16_t be16(const Bytes &s, size_t at) { return uint16_t(s[at] << 8 | s[at + 1]); }
    // Reads the record, runs `check` on it and releases it; false when none is stored.
    template <typename F>
    bool with_record(uint16_t sid, uint8_t number, uint8_t id, F check) {
        void *p = nullptr;
        // The record is valid only between this call and the release, so `check` must copy out
        // what it needs later. An ASSERT failing inside a void lambda returns from the lambda
        // alone, and the release still runs.
        if (Section_GetEventInformation(sid, number, id, &p) != 0) return false;
        check(*static_cast<_eit_t *>(p));
        Section_ReleaseEventInformation(p, number, id);
        return true;
    }
    // Gives 0 both for no record and for a record without events, so the events sent by the tests
    // need ids other than 0 to be told apart.
    uint16_t first_event(uint16_t sid, uint8_t number, uint8_t id) {
        uint16_t got = 0;
        with_record(sid, number, id, [&](const _eit_t &r) { got = r.event_count ? r.events[0]->event_id : 0; });
        return got;
    }
};

TEST_F(EitTest, PresentFollowingIsParsedSectionBySectionAndNotifiedEachTime) {
    const Bytes s0 = eit(0x4E, 0x400, 3, 0, 1, 1, {event(0x1001, short_event(text("N"), text("T")))});
    const Bytes s1 = eit(0x4E, 0x400, 3, 1, 1, 1, {event(0x1002, {}, 1)});
    // The second round sends the same sections with the same version. Each must be notified again,
    // since this layer does not drop repeats of present/following.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(send(kPf, s0), std::make_pair(0u, 0u));
        EXPECT_EQ(send(kPf, s1), std::make_pair(0u, 1u));
    }
    EXPECT_TRUE(with_record(0x400, 0, kPf, [](const _eit_t &r) {
        EXPECT_EQ(r.table_id, 0x4E);
        EXPECT_EQ(r.version_number, 3);
        EXPECT_EQ(r.service_id, 0x400);
        EXPECT_EQ(r.transport_stream_id, 0x7FE1);
        ASSERT_EQ(r.event_count, 1);
        const _eit_event_t &e = *r.events[0];
        EXPECT_EQ(e.event_id, 0x1001);
        // The times are kept as the raw broadcast bytes. The literal contains zero bytes, so the
        // length is given and a string comparison would stop early.
        EXPECT_EQ(0, std::memcmp(e.start_time, "\xEA\x2B\x18\x00\x00", 5));
        EXPECT_EQ(0, std::memcmp(e.duration, "\x01\x30\x00", 3));
        EXPECT_EQ(e.running_status, 4);
        auto *se = static_cast<eit_short_event_t *>(e.blocks[EIT_BLOCK_SHORT_EVENT]);
        ASSERT_NE(se, nullptr);
        EXPECT_EQ(se->event_name[0], 'N');
    }));
    EXPECT_EQ(first_event(0x400, 1, kPf), 0x1002);
    // Two slots only; another service or kind of id holds nothing.
    void *p = &p;
    EXPECT_EQ(Section_GetEventInformation(0x400, 2, kPf, &p), DRTPF_ERR_WRONG_STATE);
    // `p` was set to its own address beforehand, so null here shows that the failed call cleared
    // the output.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Section_GetEventInformation(0x401, 0, kPf, &p), DRTPF_ERR_WRONG_STATE);
    // An id that is not an event table is a bad argument, while a valid id with an empty slot, as
    // above, is a wrong state.
    EXPECT_EQ(Section_GetEventInformation(0x400, 0, DEMUX_FID_SDT_ACTUAL, &p), DRTPF_ERR_BAD_ARGUMENT);
    // Header rules: the present/following table has sections 0 and 1 only; the other
    // stream's goes through the segment collection, where section 2 of 3 is a section.
    EXPECT_EQ(send(kPf, eit(0x4E, 0x400, 3, 2, 3, 3, {})).first, 1u);
    EXPECT_EQ(send(kPf, eit(0x50, 0x400, 3, 40, 41, 41, {})).first, 1u);  // no such slot on this id
    EXPECT_EQ(send(kOtherPf, eit(0x4F, 0x400, 0, 2, 3, 2, {event(7, {})}), 150).first, 0xEEu);  // waits for 0 and 1
    // An empty section counts as received too: with 2 and 0 in, only section 1 is still missing.
    EXPECT_EQ(send(kOtherPf, eit(0x4F, 0x400, 0, 0, 3, 2, {}), 150).first, 0xEEu);
    // The segment ends at section 2 although the table goes on to 3, so 3 is not waited for. The
    // notice carries the number of the section that completed the segment, here 1.
    EXPECT_EQ(send(kOtherPf, eit(0x4F, 0x400, 0, 1, 3, 2, {})), std::make_pair(0u, 1u));
    // Sections 0 and 1 have no events, so the event of section 2 becomes the first of the joined
    // record.
    EXPECT_EQ(first_event(0x400, 0, kOtherPf), 7);
    // A short section is refused with service id and section number 0.
    section_update_t u{};
    // Only four bytes, too few for the service id that send() reads back, so this goes through
    // deliver().
    ASSERT_TRUE(deliver(kPf, Bytes{0x4E, 0xF0, 0x05, 0x04}, &u));
    EXPECT_EQ(u.status, 1u);
    EXPECT_EQ(u.pid, 0);
}

// Segment collection, one case per row: the sections sent in order (section number and
// segment_last_section_number), and what each gives.
TEST_F(EitTest, ScheduleSegmentsCollectAsTheirLastSectionNumberSays) {
    // One section to send. A segment covers eight section numbers from a multiple of 8, and
    // `segment_last` says where it ends: 19 means sections 16 to 19, four in all.
    struct Step {
        uint8_t version, number, segment_last;
        uint32_t status;  // 0xEE: no notification (incomplete)
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        uint16_t first_event;  // of the stored segment, 0 for none
    };
    // In the out-of-order row 19, 17 and 16 leave 18 missing; when it comes the record still
    // starts with event 116, from section 16. In the version row the new 33 discards the old 32,
    // so 32 must come again in version 1. In the last row 41 and 42 are two sections, as many as a
    // segment ending at 41 needs, but slot 40 is empty.
    const std::vector<Case> cases = {
        {"one section", {{0, 0, 0, 0}}, 100},
        {"two sections, the first waits", {{0, 8, 9, 0xEE}, {0, 9, 9, 0}}, 108},
        {"out of order", {{0, 19, 19, 0xEE}, {0, 17, 19, 0xEE}, {0, 16, 19, 0xEE}, {0, 18, 19, 0}}, 116},
        {"a repeat of a complete segment parses again", {{0, 24, 25, 0xEE}, {0, 25, 25, 0}, {0, 24, 25, 0}}, 124},
        {"a version change in mid-segment starts it afresh",
         {{0, 32, 33, 0xEE}, {1, 33, 33, 0xEE}, {1, 32, 33, 0}}, 132},
        // The run from the segment's first section has a hole: the segment fails.
        {"an empty slot inside the run", {{0, 41, 41, 0xEE}, {0, 42, 41, 1}}, 0},
    };
    uint16_t sid = 0x500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case keeps the sections held by one row out of the next.
        sid++;
        for (const Step &st : c.steps) {
            // The table's last section number is 0xFF throughout, so it never limits a segment and
            // `segment_last` alone decides. The event id tells which section an event came from:
            // section 18 carries event 118.
            const Bytes s = eit(0x50, sid, st.version, st.number, 0xF8 | 7, st.segment_last,
                                {event(uint16_t(100 + st.number), {})});
            const auto got = send(kBasic, s, st.status == 0xEE ? 150 : 2000);
            EXPECT_EQ(got.first, st.status) << int(st.number);
            if (st.status != 0xEE) {
                EXPECT_EQ(got.second, st.number);
            }
        }
        const uint8_t number = c.steps.back().number;
        uint16_t first = 0;
        uint8_t events = 0, version = 0;
        // The lookup takes the last number sent, which need not be the segment's first: 18 finds
        // the record of 16 to 19. When nothing is stored the lambda does not run and `first` stays
        // 0, the value the failing row expects.
        with_record(sid, number, kBasic, [&](const _eit_t &r) {
            first = r.events[0]->event_id;
            events = r.event_count;
            version = r.version_number;
        });
        EXPECT_EQ(first, c.first_event);
        if (first != 0) {
            EXPECT_EQ(events, c.steps.back().segment_last % 8 + 1);  // one event per section, in section order
            EXPECT_EQ(version, c.steps.back().version);
        }
    }
}

TEST_F(EitTest, NinetySixEventsAreKeptAndANinetySeventhFailsTheSegment) {
    std::vector<Bytes> events;
    for (uint16_t i = 0; i < 96; i++) events.push_back(event(i + 1, {}));
    EXPECT_EQ(send(kBasic, eit(0x50, 0x600, 0, 0, 0, 0, events)).first, 0u);
    events.push_back(event(97, {}));
    // Sent as version 1, so the version read back below tells whether the old record or a
    // shortened new one is stored.
    EXPECT_EQ(send(kBasic, eit(0x50, 0x600, 1, 0, 0, 0, events)).first, 1u);
    EXPECT_TRUE(with_record(0x600, 0, kBasic, [](const _eit_t &r) {
        EXPECT_EQ(r.event_count, 96);
        EXPECT_EQ(r.version_number, 0);  // the previous record stays
    }));
}

TEST_F(EitTest, EveryDescriptorKindIsKeptWithItsCuts) {
    // The second item is one byte over both limits, 16 for the description and 220 for the item.
    // The two items with their length bytes and the fixed fields make 253 bytes, just inside one
    // descriptor.
    std::vector<std::pair<Bytes, Bytes>> items = {{text("cast"), text("A")}, {Bytes(17, 'd'), Bytes(221, 'i')}};
    const Bytes data_content = desc(0xC7, Bytes{0x00, 0x0C, 0x40, 2, 0xAA, 0xBB, 1, 0x40} + lang() + Bytes{2, 'x', 'y'});
    // 0x35 splits into repeat label 3, program pattern 2 and a set expiry flag. The bytes 0x01
    // 0x20 0x0C are two 12-bit numbers, episode 0x012 and last episode 0x00C. The 50-byte name is
    // two over what is kept.
    const Bytes series = desc(0xD5, Bytes{0x12, 0x34, 0x35, 0xEA, 0x2B, 0x01, 0x20, 0x0C} + Bytes(50, 's'));
    // group_type 4 (relay to another network): one event, then one other-network entry.
    const Bytes group = desc(0xD6, Bytes{0x41, 0x04, 0x00, 0x10, 0x01, 0x00, 0x04, 0x40, 0x10, 0x00, 0x65, 0x20, 0x02});
    // component group: type 0, bit rate flag, one group of one unit with two tags, rate, text.
    const Bytes cgroup = desc(0xD9, Bytes{0x11, 0x01, 0x02, 0x00, 0x10, 0x30, 2, 'g', 'r'});
    // copy control: data 2, bit rate and component flags, user 0b0110; rate; one component.
    const Bytes copy = desc(0xC1, Bytes{0xB6, 0x40, 3, 0x10, 0x39, 0x22});
    // 0x12 is unit id 1 and two components, whose tags follow; then come three bytes of
    // verification info and a two-byte fee name, each after its length.
    const Bytes contract = desc(0xCB, Bytes{0x00, 0x05, 0x12, 0x30, 0x31} + Bytes{3, 1, 2, 3} + Bytes{2, 'f', 'e'});
    // Two short events test that the first wins, and two audio components that a list keeps its
    // order. The last three descriptors have bodies of 2, 1 and 0 bytes and must not fail the
    // segment.
    const Bytes all = short_event(Bytes(97, 'n'), Bytes(150, 't')) + short_event(text("second"), {}) +
                      extended(0, 1, items) + extended(1, 1, {{text("x"), text("y")}}) + component(0xB3, 0x00, Bytes(17, 'c')) +
                      audio(0x10, true, false, text("dual")) + audio(0x11, false, true, {}) + content(8) +
                      desc(0x55, {'J', 'P', 'N', 0x05, 0, 0, 0, 0}) + data_content + series + group + cgroup + copy +
                      contract + desc(0xC5, {1, 2}) + desc(0xDC, {1}) + desc(0x99, {});
    // The text cut needs an event of its own: a 97-byte name and a 200-byte text would make 302
    // bytes, more than one descriptor can hold.
    const Bytes long_text = short_event(text("n"), Bytes(200, 't'));
    ASSERT_EQ(send(kBasic, eit(0x50, 0x700, 0, 0, 0, 0, {event(1, all, 4, true), event(2, long_text)})).first, 0u);
    EXPECT_TRUE(with_record(0x700, 0, kBasic, [](const _eit_t &r) {
        ASSERT_EQ(r.event_count, 2);
        EXPECT_EQ(static_cast<eit_short_event_t *>(r.events[1]->blocks[EIT_BLOCK_SHORT_EVENT])->text_length, 192);
        const _eit_event_t &e = *r.events[0];
        EXPECT_EQ(e.free_CA_mode, 1);
        EXPECT_EQ(e.count_c1, 2);
        EXPECT_EQ(e.count_c2, 1);
        EXPECT_EQ(e.count_c3, 2);
        EXPECT_EQ(e.count_c4, 1);
        EXPECT_EQ(e.count_c5, 1);
        EXPECT_EQ(e.count_c6, 1);
        auto *se = static_cast<eit_short_event_t *>(e.blocks[EIT_BLOCK_SHORT_EVENT]);
        EXPECT_EQ(se->event_name_length, 96);  // cut; the first of two
        EXPECT_EQ(se->text_length, 150);
        auto **ext = static_cast<eit_extended_event_t **>(e.blocks[EIT_BLOCK_EXTENDED_EVENT]);
        EXPECT_EQ(ext[0]->last_descriptor_number, 1);
        ASSERT_EQ(ext[0]->numberOfItem, 2);
        EXPECT_EQ(ext[0]->items[0]->item[0], 'A');
        EXPECT_EQ(ext[0]->items[1]->item_description_length, 16);
        EXPECT_EQ(ext[0]->items[1]->item_length, 220);
        EXPECT_EQ(ext[1]->descriptor_number, 1);
        auto **comp = static_cast<eit_component_t **>(e.blocks[EIT_BLOCK_COMPONENT]);
        EXPECT_EQ(comp[0]->component_type, 0xB3);
        EXPECT_EQ(comp[0]->numberOfTextChar, 16);
        // ES_multi_lingual_flag and main_component_flag are told apart.
        auto **au = static_cast<eit_audio_component_t **>(e.blocks[EIT_BLOCK_AUDIO_COMPONENT]);
        EXPECT_EQ(au[0]->ES_multi_lingual_flag, 1u);
        EXPECT_EQ(au[0]->main_component_flag, 0u);
        // A language code is its three letters packed into one number, first letter highest: "eng"
        // is 0x656E67. Without the multilingual flag the second code is 0, as for au[1].
        EXPECT_EQ(au[0]->ISO_639_language_code_2, 0x656E67u);
        EXPECT_EQ(au[0]->numberOfTextChar, 4);
        EXPECT_EQ(au[1]->ES_multi_lingual_flag, 0u);
        EXPECT_EQ(au[1]->main_component_flag, 1u);
        EXPECT_EQ(au[1]->ISO_639_language_code_2, 0u);
        EXPECT_EQ(au[1]->quality_indicator, 1);
        EXPECT_EQ(au[1]->sampling_rate, 7);
        EXPECT_EQ(au[1]->ISO_639_language_code, 0x6A706Eu);
        auto *ct = static_cast<eit_content_t *>(e.blocks[EIT_BLOCK_CONTENT]);
        // Eight entries were sent and seven are kept, so the last one stored is the one starting
        // with 0x16.
        EXPECT_EQ(ct->numberOfContent, 7);
        EXPECT_EQ(ct->content[6][0], 0x16);
        auto *pr = static_cast<eit_parental_rating_t *>(e.blocks[EIT_BLOCK_PARENTAL_RATING]);
        // The descriptor held two entries of four bytes; only the first, JPN with rating 5, is
        // kept.
        EXPECT_EQ(pr->numberOfLoop, 1);
        EXPECT_EQ(pr->country_code, 0x4A504Eu);
        EXPECT_EQ(pr->rating, 5);
        auto **dc = static_cast<eit_data_content_t **>(e.blocks[EIT_BLOCK_DATA_CONTENT]);
        EXPECT_EQ(dc[0]->data_component_id, 0x000C);
        EXPECT_EQ(dc[0]->selector_length, 2);
        EXPECT_EQ(dc[0]->component_ref[0], 0x40);
        EXPECT_EQ(dc[0]->text_length, 2);
        auto *sr = static_cast<eit_series_t *>(e.blocks[EIT_BLOCK_SERIES]);
        EXPECT_EQ(sr->series_id, 0x1234);
        EXPECT_EQ(sr->repeat_label, 3);
        EXPECT_EQ(sr->program_pattern, 2);
        EXPECT_EQ(sr->expire_date_valid_flag, 1u);
        EXPECT_EQ(sr->episode_number, 0x012);
        EXPECT_EQ(sr->last_episode_number, 0x00C);
        EXPECT_EQ(sr->numberOfSeriesNameChar, 48);
        auto **eg = static_cast<eit_event_group_t **>(e.blocks[EIT_BLOCK_EVENT_GROUP]);
        // The first byte 0x41 gives type 4 and one event of four bytes. The eight bytes after it
        // are read as an other-network entry: network 0x0004, stream 0x4010, service 0x0065, event
        // 0x2002.
        EXPECT_EQ(eg[0]->group_type, 4);
        EXPECT_EQ(eg[0]->events[0].event_id, 0x1001);
        ASSERT_EQ(eg[0]->numberOfOtherNetwork, 1);
        EXPECT_EQ(eg[0]->others[0].original_network_id, 0x0004);
        EXPECT_EQ(eg[0]->others[0].event_id, 0x2002);
        auto *cg = static_cast<eit_component_group_t *>(e.blocks[EIT_BLOCK_COMPONENT_GROUP]);
        EXPECT_EQ(cg->total_bit_rate_flag, 1u);
        ASSERT_EQ(cg->num_of_group, 1);
        EXPECT_EQ(cg->groups[0].num_of_CA_unit, 1);
        EXPECT_EQ(cg->groups[0].units[0].num_of_component, 2);
        EXPECT_EQ(cg->groups[0].units[0].component_tag[1], 0x10);
        EXPECT_EQ(cg->groups[0].total_bit_rate, 0x30);
        auto *cc = static_cast<eit_digital_copy_control_t *>(e.blocks[EIT_BLOCK_DIGITAL_COPY_CONTROL]);
        // 0xB6 is 10 1 1 01 10 in binary: recording control 2, bit rate flag, component flag, copy
        // control type 1 and APS 2. The component loop is 3 bytes long, which is exactly one
        // component with its own rate.
        EXPECT_EQ(cc->digital_recording_control_data, 2);
        EXPECT_EQ(cc->copy_control_type, 1);
        EXPECT_EQ(cc->APS_control_data, 2);
        EXPECT_EQ(cc->maximum_bitrate, 0x40);
        ASSERT_EQ(cc->numberOfComponent, 1);
        EXPECT_EQ(cc->component[0].component_tag, 0x10);
        EXPECT_EQ(cc->component[0].maximum_bitrate, 0x22);
        auto **ca = static_cast<eit_ca_contract_info_t **>(e.blocks[EIT_BLOCK_CA_CONTRACT_INFO]);
        EXPECT_EQ(ca[0]->CA_system_id, 0x0005);
        EXPECT_EQ(ca[0]->CA_unit_id, 1);
        EXPECT_EQ(ca[0]->num_of_component, 2);
        EXPECT_EQ(ca[0]->contract_verification_info_length, 3);
        EXPECT_EQ(ca[0]->fee_name_length, 2);
    }));

    // More than 83 items are cut to the entry's room.
    std::vector<std::pair<Bytes, Bytes>> many(90, {{}, {}});
    // Ninety empty items take only 180 bytes, so the count passes the limit while the descriptor
    // itself stays well formed.
    ASSERT_EQ(send(kBasic, eit(0x50, 0x701, 0, 0, 0, 0, {event(1, extended(0, 0, many))})).first, 0u);
    EXPECT_TRUE(with_record(0x701, 0, kBasic, [](const _eit_t &r) {
        auto **ext = static_cast<eit_extended_event_t **>(r.events[0]->blocks[EIT_BLOCK_EXTENDED_EVENT]);
        EXPECT_EQ(ext[0]->numberOfItem, SECTION_EIT_ITEMS_MAX);
    }));
}

TEST_F(EitTest, MalformedEventsAndDescriptorsFailTheSegmentAndKeepTheStoredOne) {
    // Event 42 is the record that every refused section below must leave in place.
    ASSERT_EQ(send(kBasic, eit(0x50, 0x800, 0, 0, 0, 0, {event(42, {})})).first, 0u);
    const Bytes good = event(1, {});
    struct Case {
        const char *name;
        Bytes events;  // the event loop bytes
    };
    // Most rows announce more than they carry: 0x8F 0xFF is a loop of 4095 bytes with none after
    // it, 0x12 in the event group counts two events where two bytes remain, and 0x0F in the
    // component group fifteen tags where one follows. The others fall below a fixed minimum, leave
    // bytes over or carry a value that is refused.
    const std::vector<Case> cases = {
        {"descriptors_loop_length 1", event(1, {0x4D})},
        {"loop past the section", Bytes{0, 1, 0xEA, 0x2B, 0, 0, 0, 0, 0, 0, 0x8F, 0xFF}},
        {"five bytes after the last event", good + Bytes{1}},
        {"descriptor past its loop", event(1, {0x50, 0x09, 0, 0, 0, 0, 0, 0})},
        {"extended event with a text part", event(1, extended(0, 0, {}, text("t")))},
        {"extended event numbered past its last", event(1, extended(2, 1, {}))},
        {"extended event items past length_of_items", event(1, desc(0x4E, Bytes{0, 'j', 'p', 'n', 2, 5, 'a', 0}))},
        {"short event text length wrong", event(1, desc(0x4D, lang() + Bytes{1, 'a', 3, 'b'}))},
        {"short event below 5 bytes", event(1, desc(0x4D, {'j', 'p', 'n', 0}))},
        {"component below 6 bytes", event(1, desc(0x50, {0, 1, 2, 'j', 'p'}))},
        {"audio component below 9 bytes", event(1, desc(0xC4, {0, 1, 2, 3, 4, 0x40, 'j', 'p'}))},
        {"multilingual audio without the second language", event(1, desc(0xC4, {0, 1, 2, 3, 4, 0x80, 'j', 'p', 'n', 'e'}))},
        {"data content selector past the descriptor", event(1, desc(0xC7, {0, 0, 0, 9, 0, 0, 'j', 'p', 'n', 0}))},
        {"data content text length wrong", event(1, desc(0xC7, {0, 0, 0, 0, 0, 'j', 'p', 'n', 4, 'a'}))},
        {"series below 8 bytes", event(1, desc(0xD5, {0, 1, 2, 3, 4, 5, 6}))},
        {"event group entries not a multiple of 8", event(1, desc(0xD6, {0x41, 0, 1, 0, 2, 9}))},
        {"event group counting past its bytes", event(1, desc(0xD6, {0x12, 0, 1}))},
        {"component group unit past its bytes", event(1, desc(0xD9, {0x01, 0x01, 0x0F, 1}))},
        {"copy control component past its loop", event(1, desc(0xC1, {0x50, 2, 0x10}))},
        {"CA contract fee name past its bytes", event(1, desc(0xCB, {0, 5, 0x10, 0, 3, 'f'}))},
    };
    // Each row goes out under a version of its own. The field has five bits, and the twenty rows
    // use 1 to 20, so none returns to the stored version 0.
    uint8_t version = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The section is put together by hand because `events` holds raw loop bytes, some of which
        // eit() with well-formed events could not produce.
        Bytes body = {0x7F, 0xE1, 0x7F, 0xE1, 0, 0x50};
        const Bytes s = long_section(0x50, 0x800, version++ & 0x1F, 0, 0, body + c.events);
        EXPECT_EQ(send(kBasic, s).first, 1u);
        EXPECT_EQ(first_event(0x800, 0, kBasic), 42);
    }
}

// While the DTV dispatcher's queue is nearly full, a schedule segment's notice is held back
// (the demux refuses the section's repeats, so a dropped notice would never come again) and
// posted once the queue has room: one notice per segment, the latest.
TEST_F(EitTest, ANoticeShedByANearlyFullQueueComesOnceTheQueueDrains) {
    // The test reads this queue itself, so nothing leaves it until the loop that takes the fillers
    // out.
    const int32_t q = gDtvQueue.load();
    const uint64_t filler[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 190; i++) ASSERT_EQ(drtpfevent_send(q, 0x2000FFF0u, 0, filler), 0u);
    section_update_t u{};
    // The sections and their demux records stay alive to the end: the section manager reads
    // a repeated section (the second 0) after its segment's record already exists.
    std::deque<Bytes> copies;
    // A deque leaves its elements where they are when it grows at the end. The event carries the
    // address of the record, and the record that of the section bytes, so a vector that moved its
    // elements would leave both dangling.
    std::deque<demux_data_t> records;
    // Section 0 is sent twice and 8 once. Each is the last of its own segment, so every one
    // completes a segment at once: three completions in two segments.
    for (uint8_t number : {0, 0, 8}) {
        Bytes &copy = copies.emplace_back(eit(0x50, 0x700, 0, number, 0xF8 | 7, number, {event(uint16_t(300 + number), {})}));
        demux_data_t &data = records.emplace_back();
        data.section = copy.data();
        data.length = uint32_t(copy.size());
        _event_t e;
        drtpfevent_initialize(&e, kNotifyDemuxReceiveSection, 0, 0, reinterpret_cast<uintptr_t>(&data), 0, kBasic, 0, 77);
        ASSERT_EQ(Section_SendEvent(&e), 0u);
        // The section manager has stored the segment (the record exists) without posting.
        for (int i = 0; i < 200 && first_event(0x700, number, kBasic) != 300 + number; i++) pmo_task_delay(5);
        // For the repeated section 0 this holds at once, from the first copy's record, so it does
        // not show that the second copy has been handled.
        ASSERT_EQ(first_event(0x700, number, kBasic), 300 + number);
    }
    // Leaves time for a notice to be posted too early; the count of 190 then shows that only the
    // fillers are queued.
    pmo_task_delay(100);
    EXPECT_EQ(pmo_msgq_count(q), 190);
    _event_t got;
    for (int i = 0; i < 190; i++) ASSERT_EQ(pmo_msgq_read_timed(q, &got, 1000), 1);
    std::vector<uint32_t> numbers;
    // Ends when no message comes for a whole timeout, so a surplus notice would also be collected
    // and fail the comparison below.
    while (pmo_msgq_read_timed(q, &got, 1000) == 1) {
        ASSERT_EQ(got.header.type, kNotifySectionUpdateSection);
        u = section_notify_update(got);
        EXPECT_EQ(u.filterId, kBasic);
        EXPECT_EQ(u.status, 0u);
        numbers.push_back(u.key);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 8})) << "one notice for each segment";
}

TEST_F(EitTest, ClearingGivesEveryRecordAndHeldSectionBack) {
    // A first round grows the instance pool past its first batch; the zone then holds it.
    for (uint16_t sid = 1; sid <= 34; sid++) {
        ASSERT_EQ(send(kPf, eit(0x4E, sid, 0, 0, 1, 1, {event(1, {})})).first, 0u);
        ASSERT_EQ(send(kBasic, eit(0x50, sid, 0, 0, 0, 0, {event(1, {})})).first, 0u);
    }
    Section_ClearAllSection();
    // Taken after the pool has grown and been cleared. Measured before, the memory the pool keeps
    // for reuse would look like a loss at the end.
    const int32_t baseline = Section_ZoneFreeBytes();
    for (uint16_t sid = 1; sid <= 34; sid++) {
        ASSERT_EQ(send(kPf, eit(0x4E, sid, 0, 0, 1, 1, {event(1, short_event(text("a"), text("b")))})).first, 0u);
        // Held, incomplete: a section announcing 9 sections, then one of the same version
        // past them (a later last_section_number).
        EXPECT_EQ(send(kBasic, eit(0x50, sid, 0, 0, 9, 1, {event(1, {})}), 30).first, 0xEEu);
        // This segment runs from 16 to 17 and lacks 17, as the one before lacks section 1. Each
        // service thus holds two incomplete segments when the clearing comes. The wait is only 30
        // ms because it runs out 68 times.
        EXPECT_EQ(send(kBasic, eit(0x50, sid, 0, 16, 23, 17, {event(2, {})}), 30).first, 0xEEu);
    }
    // Shows that the held sections do take memory from the zone, without which the final equality
    // would prove nothing.
    EXPECT_LT(Section_ZoneFreeBytes(), baseline);
    Section_ClearAllSection();
    void *p = nullptr;
    EXPECT_EQ(Section_GetEventInformation(1, 0, kPf, &p), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(Section_GetEventInformation(1, 0, kBasic, &p), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(Section_ZoneFreeBytes(), baseline);  // instances reused, every held section freed
}

TEST_F(EitTest, AStoredRecordSurvivesTheProxysWriteAndRead) {
    const Bytes all = short_event(text("name"), text("text")) + extended(0, 0, {{text("d"), text("item")}}) +
                      component(0xB3, 0, text("v")) + audio(0x10, true, true, {}) + content(2) +
                      desc(0x55, {'J', 'P', 'N', 0x05}) + desc(0xD5, Bytes{0, 1, 0x10, 0, 0, 0, 0, 0}) +
                      desc(0xC1, {0x0C}) + desc(0xCB, {0, 5, 0x10, 0, 0});
    // Event 6 has no descriptors, and event 5 lacks some kinds, so absent blocks go through the
    // write and read as well as present ones.
    ASSERT_EQ(send(kBasic, eit(0x50, 0x900, 2, 0, 0, 0, {event(5, all), event(6, {})})).first, 0u);
    void *p = nullptr;
    ASSERT_EQ(Section_GetEventInformation(0x900, 0, kBasic, &p), 0u);
    const _eit_t &stored = *static_cast<_eit_t *>(p);
    TunerIFProxy::DataSerializer out;
    ASSERT_EQ(WriteDataSerializeByEitUpdate(&stored, 2, &out), 0u);
    const std::vector<uint8_t> bytes = out.Bytes();
    TunerIFProxy::DataSerializer in;
    // The second serializer gets nothing but the bytes, so the copy cannot lean on any state of
    // the writer.
    in.Write(bytes.data(), bytes.size());
    uint8_t wave = 0;
    _eit_t *copy = TunerIFProxy_ReadEitRecord(in, &wave);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(wave, 2);
    // Compares only the fields ahead of the event pointers, since the addresses from there on
    // differ between the two records.
    EXPECT_EQ(0, std::memcmp(copy, &stored, offsetof(_eit_t, events)));
    ASSERT_EQ(copy->event_count, 2);
    // Bytes to compare for each block kind, in the order of the block index. A block is compared
    // whole, including the room past its used length, so a change to a block's layout must be
    // followed here.
    const size_t sizes[kEitBlocks] = {292, 672, 20, 56, 16, 748, 400, 212, 320, 3008, 64, 12};
    for (int i = 0; i < 2; i++) {
        const _eit_event_t &a = *stored.events[i], &b = *copy->events[i];
        EXPECT_EQ(0, std::memcmp(&a, &b, offsetof(_eit_event_t, blocks)));
        // How many entries each kind has, by the same index; single blocks count 1. Note that
        // count_c6 stands at index 7 and count_c5 at index 8.
        const uint8_t counts[kEitBlocks] = {1, a.count_c1, a.count_c2, a.count_c3, 1, a.count_c4,
                                            1, a.count_c6, a.count_c5, 1,          1, 1};
        for (size_t k = 0; k < kEitBlocks; k++) {
            SCOPED_TRACE(k);
            // A kind must be absent on both sides or on neither. This is an ASSERT because both
            // pointers are followed next.
            ASSERT_EQ(a.blocks[k] == nullptr, b.blocks[k] == nullptr);
            if (a.blocks[k] == nullptr) continue;
            // For these kinds the block is an array of pointers to entries, for the rest the entry
            // itself. The set must match the kinds that have a count above.
            const bool list = k == 1 || k == 2 || k == 3 || k == 5 || k == 7 || k == 8;
            for (uint8_t j = 0; j < counts[k]; j++) {
                const void *x = list ? static_cast<void *const *>(a.blocks[k])[j] : a.blocks[k];
                const void *y = list ? static_cast<void *const *>(b.blocks[k])[j] : b.blocks[k];
                if (k == EIT_BLOCK_EXTENDED_EVENT) {
                    auto *ex = static_cast<const eit_extended_event_t *>(x);
                    auto *ey = static_cast<const eit_extended_event_t *>(y);
                    // `items` holds pointers, so the fields before it are compared here and each
                    // item by its contents below.
                    EXPECT_EQ(0, std::memcmp(ex, ey, offsetof(eit_extended_event_t, items)));
                    for (uint8_t m = 0; m < ex->numberOfItem; m++)
                        EXPECT_EQ(0, std::memcmp(ex->items[m], ey->items[m], sizeof(itemInformation_t)));
                } else {
                    EXPECT_EQ(0, std::memcmp(x, y, sizes[k]));
                }
            }
        }
    }
    // The copy and the stored record are given back by different calls, and only now, because
    // `stored` refers into `p` throughout the comparison.
    TunerIFProxy_FreeEitRecord(copy);
    Section_ReleaseEventInformation(p, 0, kBasic);
}

}  // namespace
}  // namespace section_test
