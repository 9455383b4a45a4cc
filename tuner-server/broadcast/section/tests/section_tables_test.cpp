// The section manager's framework and its PAT, PMT and TOT receivers: stores and reads,
// unchanged and replaced tables, the arrival's notification, reads that hold while a writer
// clears, and a table of malformed sections that are each refused without a read outside them.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace section_test {
namespace {

// Holds a read open for as long as the object lives, so the enclosing block decides when a writer
// may go on. The destructor releases only a read that succeeded. An object must not be copied, as
// both copies would release the same read.
template <typename T>
struct Held {
    uint8_t id;
    T *record = nullptr;
    uint32_t result = 0;
    explicit Held(uint8_t filter_id) : id(filter_id) {
        void *p = nullptr;
        result = Section_GetSection(0, id, &p);
        record = static_cast<T *>(p);
    }
    ~Held() {
        if (result == 0) Section_ReleaseSection(0, id);
    }
};

// A TOT time: two bytes of day number (Modified Julian Date), then 21:34:56 as decimal digits. The
// record keeps the five bytes undecoded, so they can be compared directly.
const uint8_t kJst[5] = {0xE0, 0x5F, 0x21, 0x34, 0x56};

// Takes one PAT store through its states: empty, filled, unchanged, replaced and cleared. Each
// read sits in a block of its own so that it ends before the next write to the store.
TEST_F(SectionTest, PatIsStoredKeptWhenUnchangedAndReplacedByANewVersion) {
    {
        Held<pat_t> none(DEMUX_FID_PAT);
        EXPECT_EQ(none.result, DRTPF_ERR_WRONG_STATE);
        EXPECT_EQ(none.record, nullptr);
    }
    section_update_t u{};
    // Programme number 0 is stored like other entries, with its PID 0x10. The value 77 must come
    // back unchanged as userData.
    ASSERT_TRUE(deliver(DEMUX_FID_PAT, pat(0x7FE0, 3, {{0, 0x10}, {0x0400, 0x1FC8}, {0x0408, 0x1FC9}}), &u, 0, 0x0000, 77));
    EXPECT_EQ(u.status, 0u);
    EXPECT_EQ(u.filterId, DEMUX_FID_PAT);
    EXPECT_EQ(u.userData, 77u);
    EXPECT_EQ(u.key, 0u);
    {
        Held<pat_t> h(DEMUX_FID_PAT);
        ASSERT_EQ(h.result, 0u);
        EXPECT_EQ(h.record->transport_stream_id, 0x7FE0);
        EXPECT_EQ(h.record->version_number, 3);
        ASSERT_EQ(h.record->numberOfPrograms, 3);
        EXPECT_EQ(h.record->programs[0].program_number, 0);
        EXPECT_EQ(h.record->programs[0].PID, 0x10);
        EXPECT_EQ(h.record->programs[2].program_number, 0x0408);
        EXPECT_EQ(h.record->programs[2].PID, 0x1FC9);
    }
    // Same id and version, other content: unchanged, the stored record stays; after a
    // time-out the status carries bit 31.
    ASSERT_TRUE(deliver(DEMUX_FID_PAT, pat(0x7FE0, 3, {{0x0500, 0x100}}), &u, 1));
    // The status equals the time-out flag alone, so the result in the lower bits is 0: an
    // unchanged table counts as success even when it comes late.
    EXPECT_EQ(u.status, kSectionUpdateAfterTimeout);
    {
        Held<pat_t> h(DEMUX_FID_PAT);
        // The three programmes of the first delivery, and not the single one just sent, show that
        // the id and version decide and the content is not compared.
        EXPECT_EQ(h.record->numberOfPrograms, 3);
    }
    // A new version of no programme at all (12 bytes) replaces it.
    EXPECT_EQ(status(DEMUX_FID_PAT, pat(0x7FE0, 4, {})), 0u);
    {
        Held<pat_t> h(DEMUX_FID_PAT);
        EXPECT_EQ(h.record->version_number, 4);
        EXPECT_EQ(h.record->numberOfPrograms, 0);
    }
    // The reads above have ended with their blocks; one still open on this thread would make the
    // clear wait for ever.
    Section_ClearSection(DEMUX_FID_PAT);
    Held<pat_t> cleared(DEMUX_FID_PAT);
    EXPECT_EQ(cleared.result, DRTPF_ERR_WRONG_STATE);
}

// A PAT with too many programmes is stored with the first ones and is not refused. An empty PAT
// takes 12 bytes and each entry 4, so 100 entries make a section of 412 bytes, well within the
// permitted length.
TEST_F(SectionTest, PatBeyondItsCapacityIsCut) {
    std::vector<std::pair<uint16_t, uint16_t>> many;
    for (uint16_t i = 1; i <= 100; i++) many.push_back({i, uint16_t(0x100 + i)});
    EXPECT_EQ(status(DEMUX_FID_PAT, pat(1, 0, many)), 0u);
    Held<pat_t> h(DEMUX_FID_PAT);
    EXPECT_EQ(h.record->numberOfPrograms, SECTION_PAT_PROGRAMS_MAX);
    // Index 84 holds programme 85, as the numbers start at 1; the entries that fit keep their
    // order.
    EXPECT_EQ(h.record->programs[84].program_number, 85);
}

// Sends one PMT in which descriptors are repeated, skipped and absent, and checks the unpacked bit
// fields and the pointers that must stay null.
TEST_F(SectionTest, PmtKeepsItsStreamsAndTheDescriptorsTheSystemReads) {
    // The emergency descriptor names service 0x0400. In 0x80 the top bit is start_end_flag and the
    // next one signal_level 0. Four bytes of area codes follow, each code in the upper 12 bits of
    // a pair: 0x1230 gives 0x123 and 0x4560 gives 0x456.
    const Bytes info = {0x55, 0x04, 'J', 'P', 'N', 0x0D,                      // parental rating
                        0xFC, 0x08, 0x04, 0x00, 0x80, 0x04, 0x12, 0x30, 0x45, 0x60,  // emergency, 2 areas
                        0x09, 0x04, 0x00, 0x05, 0xE0, 0x10};                 // other: skipped
    // In the first stream 0xC4 is binary 1100 0100: still picture 1, sequence end 1, then the four
    // bits 0001 as the encode format. The low 13 bits of 0xE181 are reference_PID 0x0181. In the
    // third stream two of the 3 data component bytes are the id, which leaves one additional byte.
    const std::vector<Es> streams = {
        {0x02, 0x0111, {0x52, 0x01, 0x00, 0x52, 0x01, 0x99, 0xC8, 0x01, 0xC4, 0xC0, 0x03, 0x01, 0xE1, 0x81}},
        {0x0F, 0x0112, {0x52, 0x01, 0x10}},
        {0x06, 0x0130, {0x52, 0x01, 0x30, 0xFD, 0x03, 0x00, 0x08, 0x3D, 0xC6, 0x01, 0x02}},
        {0x0D, 0x0140, {}},
    };
    section_update_t u{};
    ASSERT_TRUE(deliver(DEMUX_FID_PMT, pmt(0x0400, 5, 0x01FF, info, streams), &u, 0, 0x1FC8, 0x0400));
    EXPECT_EQ(u.status, 0u);
    EXPECT_EQ(u.pid, 0x1FC8);
    Held<pmt_t> h(DEMUX_FID_PMT);
    ASSERT_EQ(h.result, 0u);
    const pmt_t &p = *h.record;
    EXPECT_EQ(p.program_number, 0x0400);
    EXPECT_EQ(p.version_number, 5);
    EXPECT_EQ(p.PCR_PID, 0x01FF);
    ASSERT_EQ(p.numberOfEs, 4);
    ASSERT_NE(p.parentalRating, nullptr);
    EXPECT_EQ(p.parentalRating->country_code, 0x4A504Eu);
    EXPECT_EQ(p.parentalRating->rating, 0x0D);
    ASSERT_NE(p.emergencyInformation, nullptr);
    EXPECT_EQ(p.emergencyInformation->service_id, 0x0400);
    EXPECT_EQ(p.emergencyInformation->start_end_flag, 1u);
    EXPECT_EQ(p.emergencyInformation->signal_level, 0);
    ASSERT_EQ(p.emergencyInformation->numberOfAreaCodes, 2);
    EXPECT_EQ(p.emergencyInformation->area_code[0], 0x123);
    EXPECT_EQ(p.emergencyInformation->area_code[1], 0x456);
    EXPECT_EQ(p.es[0].stream_type, 0x02);
    EXPECT_EQ(p.es[0].elementary_PID, 0x0111);
    ASSERT_NE(p.es[0].streamIdentifier, nullptr);
    EXPECT_EQ(p.es[0].streamIdentifier->component_tag, 0x00);  // the first of two
    ASSERT_NE(p.es[0].videoDecodeControl, nullptr);
    EXPECT_EQ(p.es[0].videoDecodeControl->still_picture_flag, 1u);
    EXPECT_EQ(p.es[0].videoDecodeControl->sequence_end_code_flag, 1u);
    EXPECT_EQ(p.es[0].videoDecodeControl->video_encode_format, 1u);
    ASSERT_NE(p.es[0].hierarchicalTransmission, nullptr);
    EXPECT_EQ(p.es[0].hierarchicalTransmission->quality_level, 1);
    EXPECT_EQ(p.es[0].hierarchicalTransmission->reference_PID, 0x0181);
    EXPECT_EQ(p.es[1].streamIdentifier->component_tag, 0x10);
    // A descriptor of one stream must not appear in the next, so the second stream has no video
    // control although the first has.
    EXPECT_EQ(p.es[1].videoDecodeControl, nullptr);
    ASSERT_NE(p.es[2].dataComponent, nullptr);
    EXPECT_EQ(p.es[2].dataComponent->data_component_id, 0x0008);
    EXPECT_EQ(p.es[2].dataComponent->additionalLength, 1);
    EXPECT_EQ(p.es[2].dataComponent->additional_data_component_info[0], 0x3D);
    ASSERT_NE(p.es[2].targetRegion, nullptr);
    EXPECT_EQ(p.es[2].targetRegion->region_spec_type, 2);
    EXPECT_EQ(p.es[3].streamIdentifier, nullptr);
}

// Sends the same time twice, first without and then with an offset descriptor. The second section
// must replace the first record, although the times are equal.
TEST_F(SectionTest, TotKeepsJapanTimeAndTheFirstOffsetEntry) {
    EXPECT_EQ(status(DEMUX_FID_TOT, tot(kJst, {})), 0u);
    {
        Held<tot_t> h(DEMUX_FID_TOT);
        ASSERT_EQ(h.result, 0u);
        EXPECT_EQ(0, std::memcmp(h.record->JST_time, kJst, 5));
        // An empty descriptor loop is valid and leaves the offset pointer null, so readers have to
        // test it.
        EXPECT_EQ(h.record->localTimeOffset, nullptr);
    }
    EXPECT_EQ(status(DEMUX_FID_TOT, tot(kJst, lto_descriptor(2))), 0u);
    Held<tot_t> h(DEMUX_FID_TOT);
    ASSERT_NE(h.record->localTimeOffset, nullptr);
    const localTimeOffset_t &l = *h.record->localTimeOffset;
    EXPECT_EQ(l.local_time_offset_polarity, 0);
    EXPECT_EQ(l.local_time_offset[0], 0x09);  // the first entry's, not the second's 0x10
    EXPECT_EQ(l.time_of_change[0], 0xE0);
    EXPECT_EQ(l.time_of_change[4], 0x56);
    EXPECT_EQ(l.next_time_offset[0], 0x10);
}

// Sections that are refused (status 1) and leave the previous record readable.
struct Malformed {
    // Shown by SCOPED_TRACE when a check fails, as all cases run through the same loop.
    const char *name;
    // Chooses the receiver that must refuse the section, and the store that is read afterwards.
    uint8_t filter_id;
    Bytes section;
};

// Changes one byte in a copy and leaves the checksum as it was, so the callers' good sections can
// serve for several cases.
Bytes with(Bytes s, size_t at, uint8_t value) {
    s[at] = value;
    return s;
}

// Drops bytes from the end without touching the length field. drop must not exceed the size, or
// the unsigned subtraction wraps round.
Bytes cut(Bytes s, size_t drop) {
    s.resize(s.size() - drop);
    return s;
}

// Appends bytes after the last one, so a checksum has to be cut off first and the result sealed
// again, as the ES loop case does.
Bytes grow(Bytes s, const Bytes &more) {
    s.insert(s.end(), more.begin(), more.end());
    return s;
}

// Builds the list of faulty sections. The PAT and PMT cases carry versions 1 and 2 while the test
// stores version 0, so none can pass as an unchanged table.
std::vector<Malformed> malformed_cases() {
    const Bytes good_pat = pat(2, 1, {{1, 0x100}});
    const Bytes good_pmt = pmt(1, 1, 0x100, {}, {{0x02, 0x111, {0x52, 0x01, 0x00}}});
    Bytes tot_short_loop = tot(kJst, lto_descriptor(1));
    tot_short_loop.resize(20);  // loop length 15 runs past a 20-byte section
    // The cut leaves 20 bytes, of which the last four are dropped and replaced by seal. The loop
    // length is still 15, but 10 bytes of header leave just 6 bytes of descriptor.
    tot_short_loop = seal(Bytes(tot_short_loop.begin(), tot_short_loop.end() - 4));
    Bytes pmt_es_overrun = pmt(1, 2, 0x100, {}, {{0x02, 0x111, {0x52, 0x01, 0x00}}});
    // The stream entry starts at byte 12, as the programme loop is empty. After the stream type
    // and two PID bytes, ES_info_length stands at 15 and 16; its low byte changes from 3 to 48.
    pmt_es_overrun[12 + 4] = 0x30;  // ES_info_length 0x30 past the section
    Bytes pmt_info_overrun = pmt(1, 2, 0x100, {}, {{0x02, 0x111, {}}});
    // Byte 11 is the low byte of program_info_length, which now claims 64 bytes in a section of
    // 21.
    pmt_info_overrun[11] = 0x40;  // program_info_length past the section
    Bytes pat_long = good_pat;
    pat_long[1] = 0xB3;
    pat_long[2] = 0xFE;  // section_length 1022
    // Some names need their arithmetic. "Partial entry" has 3 bytes of a 4-byte PAT entry. "Leaves
    // 6 bytes" is 2 bytes of a 5-byte stream entry plus the checksum. "Pmt too short" has 11 of
    // the 12 bytes before the stream loop. A loop of one byte cannot hold a tag and a length. The
    // area code overrun claims 8 bytes with none left in the descriptor.
    return {
        {"pat table id", DEMUX_FID_PAT, with(good_pat, 0, 0x01)},
        {"pat syntax indicator", DEMUX_FID_PAT, with(good_pat, 1, 0x30)},
        {"pat section_length 1022", DEMUX_FID_PAT, pat_long},
        {"pat next", DEMUX_FID_PAT, with(good_pat, 5, 0xC2)},
        {"pat section number", DEMUX_FID_PAT, with(good_pat, 6, 1)},
        {"pat last section number", DEMUX_FID_PAT, with(good_pat, 7, 1)},
        {"pat length mismatch", DEMUX_FID_PAT, cut(good_pat, 1)},
        {"pat too short", DEMUX_FID_PAT, Bytes{0x00, 0xB0, 0x05, 0, 2, 0xC5, 0, 0}},
        {"pat partial entry", DEMUX_FID_PAT, seal(Bytes{0x00, 0xB0, 0, 0, 2, 0xC5, 0, 0, 0, 1, 0xE1})},
        {"pmt header", DEMUX_FID_PMT, with(good_pmt, 0, 0x03)},
        {"pmt too short", DEMUX_FID_PMT, seal(Bytes{0x02, 0xB0, 0, 0, 1, 0xC5, 0, 0, 0xE1, 0x00, 0xF0})},
        {"pmt ES_info_length 1", DEMUX_FID_PMT, pmt(1, 2, 0x100, {}, {{0x02, 0x111, {0x52}}})},
        {"pmt ES loop leaves 6 bytes", DEMUX_FID_PMT,
         seal(grow(cut(pmt(1, 2, 0x100, {}, {{0x02, 0x111, {}}}), 4), {0x02, 0xE1}))},
        {"pmt ES descriptor overrun", DEMUX_FID_PMT, pmt(1, 2, 0x100, {}, {{0x02, 0x111, {0x52, 0x05, 0x00}}})},
        {"pmt ES_info_length past the section", DEMUX_FID_PMT, pmt_es_overrun},
        {"pmt program_info_length past the section", DEMUX_FID_PMT, pmt_info_overrun},
        {"pmt 1st loop descriptor overrun", DEMUX_FID_PMT, pmt(1, 2, 0x100, {0x09, 0x07, 0, 0}, {})},
        {"pmt 1st loop one byte left", DEMUX_FID_PMT, pmt(1, 2, 0x100, {0x09, 0x00, 0x09}, {})},
        {"pmt emergency too short", DEMUX_FID_PMT, pmt(1, 2, 0x100, {0xFC, 0x02, 0, 1}, {})},
        {"pmt emergency area codes overrun", DEMUX_FID_PMT, pmt(1, 2, 0x100, {0xFC, 0x04, 0, 1, 0x80, 0x08}, {})},
        {"tot table id", DEMUX_FID_TOT, with(tot(kJst, {}), 0, 0x70)},
        {"tot syntax indicator", DEMUX_FID_TOT, with(tot(kJst, {}), 1, 0xF0)},
        {"tot too short", DEMUX_FID_TOT, Bytes{0x73, 0x70, 0x0A, 0xE0, 0x5F, 0x21, 0x34, 0x56, 0xF0, 0, 0, 0, 0}},
        {"tot loop length 1", DEMUX_FID_TOT, tot(kJst, {0x58})},
        {"tot descriptor overrun", DEMUX_FID_TOT, tot(kJst, {0x58, 0x0D, 0, 0})},
        {"tot first descriptor not 0x58", DEMUX_FID_TOT, tot(kJst, {0x40, 0x00})},
        {"tot local time offset too short", DEMUX_FID_TOT, tot(kJst, {0x58, 0x01, 0x00})},
        {"tot loop past the section", DEMUX_FID_TOT, tot_short_loop},
        {"tot loop length past the section", DEMUX_FID_TOT, with(tot(kJst, {}), 9, 0x40)},
    };
}

TEST_F(SectionTest, MalformedSectionsAreRefusedAndTheStoredTableStays) {
    ASSERT_EQ(status(DEMUX_FID_PAT, pat(2, 0, {{1, 0x100}})), 0u);
    ASSERT_EQ(status(DEMUX_FID_PMT, pmt(1, 0, 0x100, {}, {{0x02, 0x111, {}}})), 0u);
    ASSERT_EQ(status(DEMUX_FID_TOT, tot(kJst, {})), 0u);
    // Taken after the three good tables are stored, so any later difference comes from a refused
    // section.
    const int32_t free_before = Section_ZoneFreeBytes();
    for (const Malformed &c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status(c.filter_id, c.section), kSectionUpdateRejected);
        void *p = nullptr;
        ASSERT_EQ(Section_GetSection(0, c.filter_id, &p), 0u);
        // The TOT has no version number, so for it the check is that the record can still be read.
        if (c.filter_id == DEMUX_FID_PAT) {
            EXPECT_EQ(static_cast<pat_t *>(p)->version_number, 0);
        } else if (c.filter_id == DEMUX_FID_PMT) {
            EXPECT_EQ(static_cast<pmt_t *>(p)->version_number, 0);
        }
        // Ends the read before the next case is delivered to the same store.
        Section_ReleaseSection(0, c.filter_id);
    }
    EXPECT_EQ(Section_ZoneFreeBytes(), free_before);  // nothing of a refused section is kept
}

// Separates two kinds of failure: a bad argument leaves the output pointer untouched, while a
// valid id with nothing stored sets it to null.
TEST_F(SectionTest, ReadsCheckTheirArguments) {
    // A value that no read would return, so that both an untouched and a cleared pointer can be
    // recognised.
    void *p = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(Section_GetSection(0, 72, &p), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Section_GetSection(0, 2, nullptr), DRTPF_ERR_BAD_ARGUMENT);
    // Each kind of read accepts its own filter ids: 5 is refused here while 6 passes below, and
    // for modules 2 and 38 are refused while 37 passes.
    EXPECT_EQ(Section_GetOtherSection(0, 5, &p), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Section_GetEventInformation(1, 0, 2, &p), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Section_GetModule(1, 2, &p), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Section_GetModule(1, 38, &p), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Section_GetSubTable(1, 5, &p), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(p, reinterpret_cast<void *>(0x1));  // untouched on argument errors
    EXPECT_EQ(Section_GetEventInformation(1, 2, 28, &p), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Section_GetOtherSection(1, 6, &p), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(Section_GetModule(1, 37, &p), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(Section_GetSubTable(1, 23, &p), DRTPF_ERR_WRONG_STATE);
    _event_t other;
    // The id 2 is valid here, so the event type alone is the reason for the refusal; the next
    // event has the right type and the id 72, which is out of range.
    drtpfevent_initialize(&other, kNotifySectionUpdateSection, 0, 0, 0, 0, 2, 0, 0);
    EXPECT_EQ(Section_SendEvent(&other), DRTPF_ERR_BAD_ARGUMENT);
    drtpfevent_initialize(&other, kNotifyDemuxReceiveSection, 0, 0, 0, 0, 72, 0, 0);
    EXPECT_EQ(Section_SendEvent(&other), DRTPF_ERR_BAD_ARGUMENT);
}

// The first half proves that a clear waits for an open read. The second runs four readers against
// a writer that replaces and clears the store, and looks for a record that is only half written.
TEST_F(SectionTest, AClearWaitsForTheReaderAndReadersHoldAgainstAClearingWriter) {
    ASSERT_EQ(status(DEMUX_FID_PAT, pat(1, 0, {{1, 0x100}})), 0u);
    void *p = nullptr;
    ASSERT_EQ(Section_GetSection(0, DEMUX_FID_PAT, &p), 0u);
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        Section_ClearSection(DEMUX_FID_PAT);
        cleared = true;
    });
    // Gives the clear time to finish wrongly. A thread that starts late also leaves the flag
    // false, so a slow machine cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared.load());
    EXPECT_EQ(static_cast<pat_t *>(p)->numberOfPrograms, 1);
    // Must come before the join, because the clear returns only after this release.
    Section_ReleaseSection(0, DEMUX_FID_PAT);
    clearer.join();
    EXPECT_TRUE(cleared.load());

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; r++)
        readers.emplace_back([&] {
            while (!stop.load()) {
                void *q = nullptr;
                // After a clear the store is empty until the next PAT arrives, so a failed read is
                // expected here and opens nothing that needs a release.
                if (Section_GetSection(0, DEMUX_FID_PAT, &q) != 0) continue;
                const pat_t *t = static_cast<pat_t *>(q);
                // The writer ties the programme count to the version, so a mismatch means that the
                // reader saw parts of two tables. The version wraps at 32, a multiple of 4, which
                // keeps the rule: v = 37 is sent as version 5 with 2 programmes, and 5 % 4 + 1 is
                // 2.
                if (t->numberOfPrograms != t->version_number % 4 + 1) bad++;
                Section_ReleaseSection(0, DEMUX_FID_PAT);
            }
        });
    for (uint8_t v = 0; v < 40; v++) {
        std::vector<std::pair<uint16_t, uint16_t>> programs;
        for (int i = 0; i <= v % 4; i++) programs.push_back({uint16_t(i + 1), uint16_t(0x100 + i)});
        ASSERT_EQ(status(DEMUX_FID_PAT, pat(1, uint8_t(v % 32), programs)), 0u);
        if (v % 5 == 0) Section_ClearSection(DEMUX_FID_PAT);
    }
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// Stores tables with nested descriptors, so that a clear which freed the record but not the
// descriptors hanging from it would leave the zone short.
TEST_F(SectionTest, ClearingEveryStoreGivesTheZoneBack) {
    const int32_t empty = Section_ZoneFreeBytes();
    ASSERT_EQ(status(DEMUX_FID_PAT, pat(1, 0, {{1, 0x100}})), 0u);
    // The emergency descriptor has an area code length of 0, which is valid.
    ASSERT_EQ(status(DEMUX_FID_PMT, pmt(1, 0, 0x100, {0xFC, 0x04, 0, 1, 0x80, 0x00}, {{0x02, 0x111, {0x52, 0x01, 0x00}}})), 0u);
    ASSERT_EQ(status(DEMUX_FID_TOT, tot(kJst, lto_descriptor(1))), 0u);
    EXPECT_LT(Section_ZoneFreeBytes(), empty);
    EXPECT_EQ(Section_Clear(), 0u);
    EXPECT_EQ(Section_ZoneFreeBytes(), empty);
}

// A give-back can come from the DTV dispatcher's main task while the section task waits for
// room in the dispatcher's full queue and its own queue is full: waiting for a slot there
// would hold both tasks for ever. The give-back returns at once, and once the dispatcher reads
// again every section queued before it is still read and notified.
TEST_F(SectionTest, AGiveBackToAFullQueueDoesNotWaitAndTheQueuedSectionsAreStillRead) {
    const int32_t dtv = gDtvQueue.load();
    const int32_t main = queue_named("SectionManagerMain");
    ASSERT_GT(main, 0);
    const Bytes s = pat(1, 0, {{1, 0x100}});
    // A deque does not move its elements when it grows at the end, so the addresses already placed
    // in queued events stay valid. A vector could move them.
    std::deque<demux_data_t> records;  // each section's record, at a fixed address
    // Makes an arrival event for a filter id. The event carries just the address of its record,
    // and all records share the bytes of s, so both must outlive the reading of the queue.
    auto arrival = [&](uint8_t id) {
        records.push_back(demux_data_t{});
        records.back().section = const_cast<uint8_t *>(s.data());
        records.back().length = uint32_t(s.size());
        _event_t e;
        drtpfevent_initialize(&e, kNotifyDemuxReceiveSection, 0, 0, reinterpret_cast<uintptr_t>(&records.back()),
                              0, id, 0, 0);
        return e;
    };
    // Nobody reads the dispatcher's queue: its slots fill with notices, and the task then
    // waits to post the next one.
    const int32_t dtv_slots = pmo_msgq_msgmax(dtv);
    int sent = 0;
    // One section more than the dispatcher has slots: the first ones fill the queue, and the
    // notice of the last one makes the section task wait.
    for (; sent < dtv_slots + 1; sent++) {
        const _event_t e = arrival(DEMUX_FID_PAT);
        ASSERT_EQ(Section_SendEvent(&e), 0u);
    }
    // The dispatcher's queue is full and the task's own queue is empty, so the task has taken the
    // last section and cannot post its notice. Filling its queue before this point would be
    // useless, as it would still be reading.
    ASSERT_TRUE(eventually_for([&] { return pmo_msgq_count(dtv) == dtv_slots && pmo_msgq_count(main) == 0; }));
    for (int i = 0; i < pmo_msgq_msgmax(main); i++, sent++) {
        const _event_t e = arrival(DEMUX_FID_PAT);
        ASSERT_EQ(Section_SendEvent(&e), 0u);
    }
    ASSERT_TRUE(pmo_msgq_is_full(main));

    std::atomic<bool> returned{false};
    const _event_t dropped = arrival(DEMUX_FID_PMT);
    // Runs on a thread of its own, since a give-back that waited would otherwise stop the test
    // before it reached the loop that empties the queue.
    std::thread giver([&] {
        EXPECT_EQ(Section_GiveBack(&dropped), 0u);
        returned = true;
    });
    // An EXPECT and not an ASSERT, so that after a failure the queue is still emptied and the
    // thread can be joined.
    EXPECT_TRUE(eventually_for([&] { return returned.load(); }, 2000)) << "the give-back waited for a slot";

    int notices = 0;
    _event_t got;
    // Each notice read frees a slot, which lets the section task post the next one and go on with
    // its own queue. The time limit ends the loop if a notice is missing.
    while (notices < sent && pmo_msgq_read_timed(dtv, &got, 5000) == 1) {
        EXPECT_EQ(got.header.type, kNotifySectionUpdateSection);
        notices++;
    }
    giver.join();
    // One notice for each section sent, both those that filled the dispatcher's queue and those
    // that waited behind them. The give-back is not counted in sent.
    EXPECT_EQ(notices, sent);
    // The queue works on: a later section is read and notified.
    EXPECT_EQ(status(DEMUX_FID_PAT, s), 0u);
}

}  // namespace
}  // namespace section_test
