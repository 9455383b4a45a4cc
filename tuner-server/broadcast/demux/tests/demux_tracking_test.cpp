// Table tracking per filter kind, and the PCR controller, called as the ring walk calls them.
#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/broadcast/demux/tests/demux_fixture.h"

namespace demux_test {
namespace {

struct Update {
    int accepted;
    uint32_t complete, tracking;
};

class DemuxTracking : public DemuxTest {
   protected:
    void SetUp() override {
        DemuxTest::SetUp();
        start_demux(false);
    }
    Update feed(uint8_t id, const std::vector<uint8_t> &s) {
        demux::operation_t *op = demux::operation_of(id);
        Update u{0, 0, 0};
        u.accepted = op->update(op, s.data(), uint32_t(s.size()), &u.complete, &u.tracking);
        return u;
    }
    void start(uint8_t id, uint16_t pid = 0x10, uint32_t user = 0) {
        ASSERT_EQ(demux::filter_start(id, pid, 1, DEMUX_TIMEOUT_NEVER, 1, user), 0u);
    }
};

std::vector<uint8_t> eit(uint16_t sid, uint8_t version, uint8_t number, uint8_t last, uint8_t seg_last) {
    return section(0x50, sid, version, number, last, {0x7F, 0xE1, 0x7F, 0xE1, seg_last, 0x50});
}

TEST_F(DemuxTracking, WholeTableBySectionNumber) {
    start(DEMUX_FID_PAT, 0);
    struct Step {
        const char *name;
        std::vector<uint8_t> s;
        Update want;
    };
    const Step steps[] = {
        {"section 0 of 2", section(0, 1, 1, 0, 1), {1, 0, 0}},
        {"section 1 completes", section(0, 1, 1, 1, 1), {1, 1, 1}},
        {"repeat of section 0", section(0, 1, 1, 0, 1), {0, 0, 0}},
        {"new version starts a new map", section(0, 1, 2, 0, 1), {1, 0, 0}},
        {"number above last_section_number", section(0, 1, 2, 5, 1), {0, 0, 0}},
        {"changed last_section_number rebuilds the map", section(0, 1, 2, 0, 2), {1, 0, 0}},
        {"number inside the new map", section(0, 1, 2, 2, 2), {1, 0, 2}},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        const Update u = feed(DEMUX_FID_PAT, st.s);
        EXPECT_EQ(u.accepted != 0, st.want.accepted != 0);
        if (u.accepted) {
            EXPECT_EQ(u.complete, st.want.complete);
            EXPECT_EQ(u.tracking, st.want.tracking);
        }
    }
}

TEST_F(DemuxTracking, BitMapPresetsAboveTheLastNumber) {
    start(DEMUX_FID_PAT, 0);
    ASSERT_EQ(feed(DEMUX_FID_PAT, section(0, 1, 0, 0, 10)).accepted, 1);
    const demux::flag_t &fl = demux::operation_of(DEMUX_FID_PAT)->whole;
    ASSERT_EQ(fl.bitBytes, 2u);
    EXPECT_EQ(fl.bits[1], 0xF8);  // sections 11-15 do not exist
    ASSERT_EQ(fl.wordCount, 1u);
    EXPECT_EQ(fl.words[0], 0xFFFFFFFCu);
}

TEST_F(DemuxTracking, SdttFollowsTheMakerId) {
    Demux_SetMakerId(0x34);
    start(DEMUX_FID_SDTT_WEAK, 0x23);
    EXPECT_EQ(feed(DEMUX_FID_SDTT_WEAK, section(0xC3, 0x1201, 0, 0, 0)).accepted, 0);
    const Update any = feed(DEMUX_FID_SDTT_WEAK, section(0xC3, 0xFF01, 0, 0, 0));
    EXPECT_EQ(any.accepted, 1);
    EXPECT_EQ(any.tracking, 0xFF010000u);
    EXPECT_EQ(feed(DEMUX_FID_SDTT_WEAK, section(0xC3, 0x3401, 0, 0, 0)).accepted, 1);
    EXPECT_EQ(demux::operation_of(DEMUX_FID_SDTT_WEAK)->map.numOfEntity, 2u);
}

TEST_F(DemuxTracking, ProgrammeGuideSegments) {
    start(29, 0x12);
    // Section 8 with segment_last_section_number 9: 10-15 count as received.
    for (uint8_t n = 0; n < 8; n++) ASSERT_EQ(feed(29, eit(0x400, 1, n, 15, 7)).accepted, 1);
    Update u = feed(29, eit(0x400, 1, 8, 15, 9));
    EXPECT_EQ(u.complete, 0u);
    EXPECT_EQ(u.tracking, 0x04000008u);
    u = feed(29, eit(0x400, 1, 9, 15, 9));
    EXPECT_EQ(u.accepted, 1);
    EXPECT_EQ(u.complete, 1u);
    // Another service has its own map; a segment_last_section_number below the segment's start
    // presets nothing, and no number above last_section_number is written.
    EXPECT_EQ(feed(29, eit(0x401, 1, 8, 23, 3)).accepted, 1);
    demux::flag_t *other = nullptr;
    for (demux::flag_t *c : demux::operation_of(29)->map.chains)
        for (demux::flag_t *f = c; f; f = f->next)
            if (f->key == 0x401) other = f;
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->bits[1], 0x01);
    EXPECT_EQ(other->bits[2], 0x00);
    EXPECT_EQ(feed(29, eit(0x401, 1, 24, 23, 24)).accepted, 0);
}

std::vector<uint8_t> be(uint64_t v, int bytes) {
    std::vector<uint8_t> out;
    for (int i = bytes - 1; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

struct Module {
    uint16_t id;
    uint32_t size;
    uint8_t version;
};

std::vector<uint8_t> dii(uint32_t transaction, uint16_t block_size, const std::vector<Module> &modules,
                         bool truncate = false) {
    std::vector<uint8_t> body = {0x11, 0x03, 0x10, 0x02};
    auto add = [&](std::vector<uint8_t> v) { body.insert(body.end(), v.begin(), v.end()); };
    add(be(transaction, 4));
    add({0xFF, 0x00});
    add(be(0, 2));  // messageLength (not read)
    add(be(0x1234, 4));
    add(be(block_size, 2));
    add(std::vector<uint8_t>(10, 0));
    add(be(0, 2));
    add(be(modules.size(), 2));
    for (const Module &m : modules) {
        add(be(m.id, 2));
        add(be(m.size, 4));
        add({m.version, 0});
    }
    if (truncate) body.resize(body.size() - 5);
    else add(be(0, 2));
    return section(0x3B, uint16_t(transaction), 0, 0, 0, body);
}

std::vector<uint8_t> ddb(uint16_t module, uint8_t version, uint16_t block) {
    std::vector<uint8_t> body = {0x11, 0x03, 0x10, 0x03, 0, 0, 0x12, 0x34, 0xFF, 0x00, 0, 0};
    auto m = be(module, 2), b = be(block, 2);
    body.insert(body.end(), m.begin(), m.end());
    body.push_back(version);
    body.push_back(0xFF);
    body.insert(body.end(), b.begin(), b.end());
    body.insert(body.end(), 64, 0xAB);
    return section(0x3C, module, version & 0x1F, 0, 0, body);
}

demux::flag_t *module_of(uint8_t dii_id, uint16_t key) {
    for (demux::flag_t *c : demux::filter_of(dii_id)->dlMap.chains)
        for (demux::flag_t *f = c; f; f = f->next)
            if (f->key == key) return f;
    return nullptr;
}

TEST_F(DemuxTracking, DownloadInfoSizesAndBounds) {
    start(DEMUX_FID_DL_DII, 0x120);
    start(DEMUX_FID_DL_DDB, 0x120);
    ASSERT_EQ(feed(DEMUX_FID_DL_DII, dii(1, 4066, {{1, 4096, 0}, {2, 8132, 0}, {3, 0, 0}, {4, 4066u * 60000, 0}}))
                  .accepted,
              1);
    EXPECT_EQ(module_of(DEMUX_FID_DL_DII, 1)->last, 1u);
    EXPECT_EQ(module_of(DEMUX_FID_DL_DII, 2)->last, 1u);
    EXPECT_EQ(module_of(DEMUX_FID_DL_DII, 3)->last, 0u);
    ASSERT_NE(module_of(DEMUX_FID_DL_DII, 4), nullptr);  // 60,000 blocks: valid on the download filter
    // Refused DIIs: no block size, a module loop running past the section.
    EXPECT_EQ(feed(DEMUX_FID_DL_DII, dii(2, 0, {{1, 100, 0}})).accepted, 0);
    EXPECT_EQ(feed(DEMUX_FID_DL_DII, dii(3, 4066, {{1, 100, 0}, {2, 100, 0}}, true)).accepted, 0);
    EXPECT_EQ(module_of(DEMUX_FID_DL_DII, 4)->last, 59999u);  // the map is unchanged

    // Blocks: unknown module, the last block, past it, a repeat, completion.
    EXPECT_EQ(feed(DEMUX_FID_DL_DDB, ddb(9, 0, 0)).accepted, 0);
    EXPECT_EQ(feed(DEMUX_FID_DL_DDB, ddb(1, 0, 2)).accepted, 0);
    Update u = feed(DEMUX_FID_DL_DDB, ddb(1, 0, 0));
    EXPECT_EQ(u.accepted, 1);
    EXPECT_EQ(u.complete, 0u);
    EXPECT_EQ(u.tracking, 0x00010000u);
    EXPECT_EQ(feed(DEMUX_FID_DL_DDB, ddb(1, 0, 0)).accepted, 0);
    u = feed(DEMUX_FID_DL_DDB, ddb(1, 0, 1));
    EXPECT_EQ(u.complete, 1u);

    // A new transaction id with the same modules is refused and keeps the blocks received
    // (a module's version is known from its first block).
    for (uint16_t m : {2, 3, 4}) ASSERT_EQ(feed(DEMUX_FID_DL_DDB, ddb(m, 0, 0)).accepted, 1);
    EXPECT_EQ(feed(DEMUX_FID_DL_DII, dii(5, 4066, {{1, 4096, 0}, {2, 8132, 0}, {3, 0, 0}, {4, 4066u * 60000, 0}}))
                  .accepted,
              0);
    EXPECT_EQ(feed(DEMUX_FID_DL_DDB, ddb(1, 0, 1)).accepted, 0);
}

TEST_F(DemuxTracking, CarouselModulesAboveTheirLimitAreSkipped) {
    start(DEMUX_FID_BML_FIRST, 0x140);
    EXPECT_EQ(feed(DEMUX_FID_BML_FIRST, dii(1, 100, {{7, 100u * 300, 0}, {8, 1000, 0}})).accepted, 1);
    EXPECT_EQ(module_of(DEMUX_FID_BML_FIRST, 7), nullptr);
    ASSERT_NE(module_of(DEMUX_FID_BML_FIRST, 8), nullptr);
    EXPECT_EQ(module_of(DEMUX_FID_BML_FIRST, 8)->last, 9u);
}

TEST_F(DemuxTracking, PcrControllerSequenceAndBounds) {
    demux::pcr_reset();
    ASSERT_EQ(demux::filter_start(DEMUX_FID_PCR, 0x1FF, 1, DEMUX_TIMEOUT_NEVER, 1, 0), 0u);
    demux::filter_t *pcr = demux::pcr_filter();
    auto feed_pcr = [&](int32_t d) {
        pd_filter_result_t r{PD_FILTER_KIND_PCR, PD_FILTER_STATUS_PCR, pcr->handle, uint32_t(d), 0};
        return demux::result_operation_pcr(pcr, r);
    };
    // A constant 400: outputs 3,300, 2,600, 2,700, ...; averages 412, 737, ...
    for (int i = 0; i < 12; i++) ASSERT_EQ(feed_pcr(400), 0u);
    auto &c = filters().stc_controls;
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[0], uint32_t(((100000 - 412) / 200) * 8192 / 125));
    EXPECT_EQ(c[1], uint32_t(((100000 - 737) / 200) * 8192 / 125));
    // Large swings are bounded.
    c.clear();
    for (int i = 0; i < 40; i++) feed_pcr(i % 2 ? 99999 : -99999);
    for (int i = 0; i < 40; i++) feed_pcr(99999);
    for (int i = 0; i < 40; i++) feed_pcr(-99999);
    for (uint32_t v : c) {
        EXPECT_GE(v, 25690u);
        EXPECT_LE(v, 39845u);
    }
    EXPECT_NE(std::find(c.begin(), c.end(), 25690u), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), 39845u), c.end());
    // A jump resynchronises instead; with the filter stopped it only reports.
    const size_t before = c.size();
    feed_pcr(100001);
    EXPECT_EQ(filters().modifies, 1u);
    EXPECT_EQ(c.size(), before);
    ASSERT_EQ(demux::filter_stop(DEMUX_FID_PCR, DEMUX_PID_ANY), 0u);
    feed_pcr(-100001);
    EXPECT_EQ(filters().modifies, 1u);
}

}  // namespace
}  // namespace demux_test
