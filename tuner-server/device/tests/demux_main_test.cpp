// Device demux: block framing, section assembly, matches, rings, notifications, PCR and STC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/tests/demux_test_util.h"

using namespace demux_test;

namespace {

int g_starts = 0, g_stops = 0;
int32_t count_start() { return ++g_starts, 0; }
int32_t count_stop() { return ++g_stops, 0; }

class Demux : public ::testing::Test {
   protected:
    void SetUp() override {
        g_starts = g_stops = 0;
        PD_Demux_SetStreamDemand(count_start, count_stop);
        ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
    }
    void TearDown() override { PD_Demux_Release(); }

    uint32_t section_filter(uint32_t ch, uint16_t pid, std::vector<uint8_t> &ring, void *user = nullptr) {
        uint32_t slot = DRTPF_PD_Demux_AllocatePidFilter(ch, PD_DEMUX_FILTER_SECTION, 9, ring.data(),
                                                         (uint32_t)ring.size(), 0, user);
        DRTPF_PD_Demux_SetPidFilterBufferWritePos(ch, slot, 0);
        // Limit one below the read position, as the ring's owner sets it after allocation.
        DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(ch, slot, (uint32_t)ring.size());
        DRTPF_PD_Demux_EnablePidFilter(ch, slot, pid);
        return slot;
    }

    // Write position 0 and the limit one below it again, as an owner re-arms a ring.
    void rearm(uint32_t ch, uint32_t slot, uint32_t size) {
        DRTPF_PD_Demux_SetPidFilterBufferWritePos(ch, slot, 0);
        const uint32_t nf = PD_Demux_PeekFilter(ch, slot)->bufNearFullp;
        DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(ch, slot, (size - 1 - nf + size) % size);
    }

    // Every section announced so far, copied out of the ring (reassembled across its end).
    std::vector<std::vector<uint8_t>> drain(uint32_t ch, const std::vector<uint8_t> &ring, uint32_t &rp,
                                            uint32_t slot, bool give_back = true) {
        std::vector<std::vector<uint8_t>> out;
        pd_demux_notify_t n;
        while (DRTPF_PD_Demux_WaitNotify(ch, &n, 0) == 0) {
            if (n.status != PD_DEMUX_NOTIFY_SECTION)
                break;
            EXPECT_LT(n.endPos, ring.size());
            std::vector<uint8_t> s;
            uint32_t end = (uint32_t)n.endPos;
            for (uint32_t p = rp; p != end; p = (p + 1) % ring.size())
                s.push_back(ring[p]);
            if (give_back)
                DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(ch, slot, (uint32_t)s.size());
            rp = end;
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Demux, BlockFramingByStep) {
    auto pat = make_section(0x00, 1, 0, {0x04, 0x00, 0xE1, 0xF0});
    uint8_t cc = 0;
    auto pkts = packetize(0, {pat}, cc);
    std::vector<uint8_t> ring(4096);
    uint32_t slot = section_filter(0, 0, ring);
    struct Case {
        std::string name;
        std::vector<uint8_t> block;
        uint32_t length, step;
        size_t sections;
    };
    auto units = to_units(pkts);
    std::vector<Case> cases = {
        {"step 188 at the unit start", pkts, (uint32_t)pkts.size(), 188, 1},
        {"step 192 four bytes in", units, (uint32_t)units.size(), 192, 1},
        {"trailing partial unit ignored", units, (uint32_t)units.size() - 1, 192, 0},
        {"shorter than one unit", units, 191, 192, 0},
    };
    for (auto &c : cases) {
        rearm(0, slot, (uint32_t)ring.size());
        uint32_t rp = 0;
        DRTPF_PD_Demux_DemuxTsPackets(0, c.block.data(), c.length, c.step);
        auto got = drain(0, ring, rp, slot);
        ASSERT_EQ(got.size(), c.sections) << c.name;
        if (c.sections) {
            EXPECT_EQ(got[0], pat) << c.name;
        }
    }
}

TEST_F(Demux, SectionAssemblyCases) {
    std::vector<uint8_t> ring(64 * 1024);
    uint32_t slot = section_filter(0, 0x30, ring);
    auto small1 = make_section(0x42, 7, 1, std::vector<uint8_t>(20, 0xAA));
    auto small2 = make_section(0x42, 8, 1, std::vector<uint8_t>(30, 0xBB));
    auto big = make_section(0x50, 1, 0, std::vector<uint8_t>(500, 0x11));
    auto max4096 = make_section(0x50, 2, 0, std::vector<uint8_t>(4096 - 12, 0x22));
    ASSERT_EQ(max4096.size(), 4096u);
    auto over = max4096;
    over[1] = (uint8_t)(0xB0 | 0x0F);  // section_length 4094
    over[2] = 0xFE;
    over.push_back(0);
    uint32_t rp = 0;
    uint8_t cc = 0;

    // Two sections in one packet, stuffing after the second; then one spanning packets.
    auto pk = packetize(0x30, {small1, small2}, cc);
    ASSERT_EQ(pk.size(), 188u);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    auto got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], small1);
    EXPECT_EQ(got[1], small2);

    pk = packetize(0x30, {big, max4096}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(got[1], max4096);

    // A section_length above 4,093 is discarded; the next section is still taken.
    pk = packetize(0x30, {over, small1}, cc, false);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], small1);

    // The 3-byte header straddles two packets: 183 bytes of one section fill the first
    // packet's payload but one byte, the next begins there.
    auto fill = make_section(0x42, 9, 1, std::vector<uint8_t>(183 - 12 - 1, 0xCC));
    pk = packetize(0x30, {fill, small2}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], small2);

    // A pointer_field beyond the packet makes it be ignored; PID 0x1FFF never reaches a filter.
    uint8_t bad[188];
    memset(bad, 0xFF, sizeof(bad));
    bad[0] = 0x47, bad[1] = 0x40, bad[2] = 0x30, bad[3] = 0x10, bad[4] = 184;
    DRTPF_PD_Demux_DemuxTsPackets(0, bad, 188, 188);
    EXPECT_TRUE(drain(0, ring, rp, slot).empty());
    DRTPF_PD_Demux_EnablePidFilter(0, slot, 0x1FFF);
    pk = packetize(0x1FFF, {small1}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    EXPECT_TRUE(drain(0, ring, rp, slot).empty());
}

TEST_F(Demux, ScrambledAndErrorPacketsAreNotAssembled) {
    std::vector<uint8_t> ring(4096);
    uint32_t slot = section_filter(0, 0x30, ring);
    auto s = make_section(0x42, 7, 1, std::vector<uint8_t>(20, 0xAA));
    for (uint8_t mark : {(uint8_t)0x80, (uint8_t)0x40}) {
        uint8_t cc = 0;
        auto pk = packetize(0x30, {s}, cc);
        if (mark == 0x80)
            pk[1] |= 0x80;  // transport_error_indicator
        else
            pk[3] |= 0x80;  // scrambled
        DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
        uint32_t rp = 0;
        EXPECT_TRUE(drain(0, ring, rp, slot).empty());
    }
}

TEST_F(Demux, PayloadMatchPositiveAndNegative) {
    std::vector<uint8_t> ring(16384);
    uint32_t slot = section_filter(0, 0x1F0, ring);
    // PMT of program 0x0400, current_next 1, section 0 of 0.
    uint8_t value[16] = {0x02, 0x04, 0x00, 0x01, 0x00, 0x00};
    uint8_t mask[16] = {0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF};
    uint8_t mode[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    DRTPF_PD_Demux_SetPayloadFilter(0, slot, value, mask, mode);
    EXPECT_EQ(PD_Demux_PeekFilter(0, slot)->matchDepth, 6u);
    auto wanted = make_section(0x02, 0x0400, 3, {0xE1, 0xFF, 0xF0, 0x00});
    auto other = make_section(0x02, 0x0401, 3, {0xE1, 0xFF, 0xF0, 0x00});
    uint8_t cc = 0;
    auto pk = packetize(0x1F0, {other, wanted, other}, cc, false);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    uint32_t rp = 0;
    auto got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], wanted);

    // Negative version condition: only versions other than 3 pass.
    uint8_t nv[16] = {0x02, 0, 0, 3 << 1};
    uint8_t nm[16] = {0xFF, 0, 0, 0x3E};
    uint8_t nmode[16] = {0xFF, 0, 0, 0};
    DRTPF_PD_Demux_SetPayloadFilter(0, slot, nv, nm, nmode);
    auto v4 = make_section(0x02, 0x0400, 4, {0xE1, 0xFF, 0xF0, 0x00});
    pk = packetize(0x1F0, {wanted, v4}, cc, false);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    rp = PD_Demux_PeekFilter(0, slot)->bufRp;
    got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], v4);
}

// A small ring: sections wrap at its end, one ends exactly there (endPos 0), and the limit
// handed back by the reader keeps the writer behind it.
TEST_F(Demux, RingLapsItsEnd) {
    std::vector<uint8_t> ring(1000);
    uint32_t slot = section_filter(0, 0x11, ring);
    uint32_t rp = 0;
    uint8_t cc = 0;
    size_t total = 0;
    bool saw_zero = false, saw_wrap = false;
    for (int round = 0; round < 12; round++) {
        // 100-byte sections first (one ends exactly at the ring's end), then 130-byte ones
        // that cross it.
        auto body = std::vector<uint8_t>(round < 4 ? 88 : 118, (uint8_t)round);
        std::vector<std::vector<uint8_t>> secs(3, make_section(0x42, 1, 0, body));
        auto pk = packetize(0x11, secs, cc);
        DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
        uint32_t before = rp;
        auto got = drain(0, ring, rp, slot);
        ASSERT_EQ(got.size(), 3u) << "round " << round;
        for (auto &g : got) {
            EXPECT_EQ(crc32_bits(g.data(), g.size()), 0u);
            EXPECT_EQ(g, secs[0]);
        }
        saw_zero |= rp == 0 || before == 0;
        saw_wrap |= rp < before && rp != 0;
        total += got.size();
    }
    EXPECT_EQ(total, 36u);
    EXPECT_TRUE(saw_zero);
    EXPECT_TRUE(saw_wrap);
}

// The reader holds everything: the writer stops at the limit, the next notification says
// near full and the filter is disabled; re-arming makes it deliver again.
TEST_F(Demux, NearlyFullRingRecovers) {
    auto s = make_section(0x42, 1, 0, std::vector<uint8_t>(88, 0x5A));  // 100 bytes
    std::vector<uint8_t> ring(1000);
    uint32_t slot = section_filter(0, 0x11, ring);
    uint8_t cc = 0;
    auto pk = packetize(0x11, std::vector<std::vector<uint8_t>>(9, s), cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    uint32_t rp = 0;
    auto got = drain(0, ring, rp, slot, false);
    EXPECT_EQ(got.size(), 9u);  // 900 of the 999 bytes below the limit
    for (auto &g : got)
        EXPECT_EQ(g, s);
    pk = packetize(0x11, {s, s}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    pd_demux_notify_t n;
    ASSERT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), 0);
    EXPECT_EQ(n.status, (uint32_t)PD_DEMUX_NOTIFY_NEAR_FULL);
    EXPECT_EQ(PD_Demux_PeekFilter(0, slot)->prev, nullptr);  // disabled
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), PD_DEMUX_ERR_TIMEOUT);

    rearm(0, slot, (uint32_t)ring.size());
    DRTPF_PD_Demux_EnablePidFilter(0, slot, 0x11);
    pk = packetize(0x11, {s, s}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    rp = 0;
    EXPECT_EQ(drain(0, ring, rp, slot).size(), 2u);
}

// The owner gives back what it walked after the writer hit the limit but before the near-full
// was announced (the result queue was full meanwhile): the near-full still comes, and the
// writer neither resumes nor moves the ring under the reader until the owner re-arms it.
TEST_F(Demux, NearFullSurvivesTheOwnerGivingSpaceBack) {
    auto s = make_section(0x42, 1, 0, std::vector<uint8_t>(88, 0x5A));  // 100 bytes
    std::vector<uint8_t> ring(1000);
    uint32_t slot = section_filter(0, 0x11, ring);
    uint8_t cc = 0;
    auto pk = packetize(0x11, std::vector<std::vector<uint8_t>>(11, s), cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, slot, 500);
    const std::vector<uint8_t> before = ring;
    const pd_pid_filter_t held = *PD_Demux_PeekFilter(0, slot);
    pk = packetize(0x11, std::vector<std::vector<uint8_t>>(4, s), cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    EXPECT_EQ(ring, before);
    EXPECT_EQ(PD_Demux_PeekFilter(0, slot)->bufWp, held.bufWp);
    pd_demux_notify_t n;
    ASSERT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), 0);
    EXPECT_EQ(n.status, (uint32_t)PD_DEMUX_NOTIFY_NEAR_FULL);
    EXPECT_EQ(PD_Demux_PeekFilter(0, slot)->prev, nullptr);
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), PD_DEMUX_ERR_TIMEOUT);

    rearm(0, slot, (uint32_t)ring.size());
    DRTPF_PD_Demux_EnablePidFilter(0, slot, 0x11);
    pk = packetize(0x11, {s, s}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    uint32_t rp = 0;
    auto got = drain(0, ring, rp, slot);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], s);
}

// Packets of one PES packet; `first` payload bytes in the first packet (the rest of it is an
// adaptation field), full packets after, the last one padded by an adaptation field.
std::vector<uint8_t> pes_packets(uint16_t pid, const std::vector<uint8_t> &pes, uint8_t &cc, uint32_t first = 184) {
    std::vector<uint8_t> out;
    size_t at = 0;
    bool start = true;
    while (at < pes.size()) {
        uint32_t room = start ? first : 184;
        const uint32_t n = (uint32_t)std::min<size_t>(room, pes.size() - at);
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x47;
        p[1] = (uint8_t)((start ? 0x40 : 0) | (pid >> 8));
        p[2] = (uint8_t)pid;
        uint32_t h = 4;
        if (n < 184) {
            p[3] = (uint8_t)(0x30 | (cc++ & 0x0F));
            p[4] = (uint8_t)(183 - n);
            if (p[4] > 0)
                p[5] = 0x00;
            h = 5 + p[4];
        } else {
            p[3] = (uint8_t)(0x10 | (cc++ & 0x0F));
        }
        std::memcpy(p + h, pes.data() + at, n);
        out.insert(out.end(), p, p + 188);
        at += n;
        start = false;
    }
    return out;
}

std::vector<uint8_t> make_pes(uint32_t payload, uint8_t fill, uint16_t stated = 0xFFFF) {
    std::vector<uint8_t> pes(14 + payload, fill);
    const uint8_t head[14] = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
    std::memcpy(pes.data(), head, sizeof(head));
    const uint32_t len = stated != 0xFFFF ? stated : (uint32_t)pes.size() - 6;
    pes[4] = (uint8_t)(len >> 8);
    pes[5] = (uint8_t)len;
    return pes;
}

// PES filters keep whole packets of a stated length: one notification each, in ring order,
// across packet and ring ends; cut-off, unbounded and headless packets are not kept.
TEST_F(Demux, PesFilterDeliversWholePackets) {
    std::vector<uint8_t> ring(1500);
    uint32_t slot = DRTPF_PD_Demux_AllocatePidFilter(0, PD_DEMUX_FILTER_PES, 0, ring.data(), (uint32_t)ring.size(), 1,
                                                     nullptr);
    DRTPF_PD_Demux_SetPidFilterBufferWritePos(0, slot, 0);
    DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, slot, (uint32_t)ring.size());
    DRTPF_PD_Demux_EnablePidFilter(0, slot, 0x130);
    const auto a = make_pes(400, 0xA1), b = make_pes(30, 0xB2), c = make_pes(700, 0xC3);
    uint8_t cc = 0;
    auto cut = pes_packets(0x130, make_pes(500, 0xEE), cc);
    cut.resize(188 * 2);  // its last packet never comes
    auto headless = pes_packets(0x130, make_pes(300, 0xDD), cc);
    headless.erase(headless.begin(), headless.begin() + 188);
    struct Step {
        std::vector<uint8_t> block;
        std::vector<std::vector<uint8_t>> want;
    };
    const std::vector<Step> steps = {
        {pes_packets(0x130, a, cc), {a}},
        {pes_packets(0x130, b, cc, 3), {b}},  // the header straddles two packets
        {cut, {}},
        {pes_packets(0x130, c, cc), {c}},  // the cut-off one is dropped at this start
        {pes_packets(0x130, make_pes(50, 0x11, 0), cc), {}},  // unbounded
        {headless, {}},
        {pes_packets(0x130, c, cc), {c}},  // wraps at the ring's end
    };
    uint32_t rp = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        DRTPF_PD_Demux_DemuxTsPackets(0, steps[i].block.data(), (uint32_t)steps[i].block.size(), 188);
        EXPECT_EQ(drain(0, ring, rp, slot), steps[i].want) << "step " << i;
    }
    EXPECT_LT(rp, 1172u);  // the last one ended past the ring's end
}

TEST_F(Demux, SixtyFourSlotsOnOneChannel) {
    // Channel 0 already holds its PCR slot: 63 more fill it.
    auto pat = make_section(0x00, 1, 0, {0x04, 0x00, 0xE1, 0xF0});
    std::vector<std::vector<uint8_t>> rings(63, std::vector<uint8_t>(2048));
    std::vector<uint32_t> slots;
    for (int i = 0; i < 63; i++) {
        slots.push_back(section_filter(0, 0, rings[i], &rings[i]));
        ASSERT_LT(slots.back(), 64u);
    }
    EXPECT_EQ(DRTPF_PD_Demux_AllocatePidFilter(0, 0, 9, rings[0].data(), 2048, 0, nullptr), 64u);
    EXPECT_EQ(DRTPF_PD_Demux_AllocatePidFilter(2, 0, 9, rings[0].data(), 2048, 0, nullptr), 0xFFFFFFFFu);
    DRTPF_PD_Demux_EnablePidFilter(0, 64, 0);  // out of range: nothing
    uint8_t cc = 0;
    auto pk = packetize(0, {pat}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    std::vector<int> seen(63, 0);
    pd_demux_notify_t n;
    while (DRTPF_PD_Demux_WaitNotify(0, &n, 0) == 0) {
        auto *r = static_cast<std::vector<uint8_t> *>(n.userData);
        int i = (int)(r - rings.data());
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 63);
        EXPECT_EQ(n.endPos, pat.size());
        EXPECT_EQ(std::vector<uint8_t>(r->begin(), r->begin() + pat.size()), pat);
        seen[i]++;
    }
    for (int i = 0; i < 63; i++)
        EXPECT_EQ(seen[i], 1) << i;
    EXPECT_EQ(g_starts, 1);
    for (uint32_t s : slots)
        DRTPF_PD_Demux_FreePidFilter(0, s);
    EXPECT_EQ(g_stops, 1);
    EXPECT_LT(DRTPF_PD_Demux_AllocatePidFilter(0, 0, 9, rings[0].data(), 2048, 0, nullptr), 64u);
}

TEST_F(Demux, FiltersFollowTheirPidAcrossEnableDisableAndFree) {
    // Filters on 20 PIDs, two on PID 0x100; then one moves to another PID, one is disabled and
    // one freed. Each packet must reach exactly the filters enabled on its PID at that time.
    std::vector<std::vector<uint8_t>> rings(22, std::vector<uint8_t>(4096));
    std::vector<uint32_t> slots;
    std::vector<uint16_t> pids;
    for (int i = 0; i < 22; i++) {
        const uint16_t pid = uint16_t(i < 2 ? 0x100 : 0x100 + i);
        pids.push_back(pid);
        slots.push_back(section_filter(0, pid, rings[i], &rings[i]));
    }
    uint8_t cc[0x200] = {};
    const auto feed = [&](std::initializer_list<uint16_t> on) {
        std::vector<uint8_t> block;
        for (uint16_t pid : on) {
            auto pk = packetize(pid, {make_section(0x42, pid, 0, {1, 2, 3})}, cc[pid]);
            block.insert(block.end(), pk.begin(), pk.end());
        }
        DRTPF_PD_Demux_DemuxTsPackets(0, block.data(), (uint32_t)block.size(), 188);
    };
    // Which rings were announced a section of which table_id_extension (= the packet's PID).
    const auto announced = [&]() {
        std::vector<std::pair<int, uint16_t>> got;
        pd_demux_notify_t n;
        while (DRTPF_PD_Demux_WaitNotify(0, &n, 0) == 0) {
            auto *r = static_cast<std::vector<uint8_t> *>(n.userData);
            const int i = (int)(r - rings.data());
            const uint32_t begin = ((uint32_t)n.endPos + 4096 - 15) % 4096;  // 15-byte sections
            got.emplace_back(i, uint16_t((*r)[(begin + 3) % 4096] << 8 | (*r)[(begin + 4) % 4096]));
            DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, slots[i], 15);
        }
        std::sort(got.begin(), got.end());
        return got;
    };
    feed({0x100, 0x105, 0x1FF});
    using Got = std::vector<std::pair<int, uint16_t>>;
    EXPECT_EQ(announced(), (Got{{0, 0x100}, {1, 0x100}, {5, 0x105}}));
    DRTPF_PD_Demux_EnablePidFilter(0, slots[1], 0x1FF);  // moves off 0x100
    DRTPF_PD_Demux_DisablePidFilter(0, slots[5]);
    DRTPF_PD_Demux_FreePidFilter(0, slots[6]);
    feed({0x100, 0x105, 0x106, 0x1FF, 0x115});
    EXPECT_EQ(announced(), (Got{{0, 0x100}, {1, 0x1FF}, {21, 0x115}}));
    DRTPF_PD_Demux_EnablePidFilter(0, slots[5], 0x105);  // back on
    feed({0x105});
    EXPECT_EQ(announced(), (Got{{5, 0x105}}));
}

TEST_F(Demux, WaitTimeoutAndEscapes) {
    pd_demux_notify_t n;
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), PD_DEMUX_ERR_TIMEOUT);
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(5, &n, 0), PD_DEMUX_ERR_ARG);
    DRTPF_PD_Demux_EscapeWaitNotify(0);
    DRTPF_PD_Demux_EscapeWaitNotify(0);
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, PD_DEMUX_WAIT_FOREVER), PD_DEMUX_ERR_ESCAPED);
    EXPECT_EQ(n.status, PD_DEMUX_NOTIFY_ESCAPED);
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, PD_DEMUX_WAIT_FOREVER), PD_DEMUX_ERR_ESCAPED);
    EXPECT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), PD_DEMUX_ERR_TIMEOUT);
}

TEST_F(Demux, StreamDemandAcrossChannelsAndThroughBitmap) {
    std::vector<uint8_t> r0(1024), r1(1024);
    uint32_t a = section_filter(0, 0x10, r0);
    EXPECT_EQ(g_starts, 1);
    uint32_t b = DRTPF_PD_Demux_AllocatePidFilter(1, PD_DEMUX_FILTER_THROUGH, 100, nullptr, 0, 1, nullptr);
    DRTPF_PD_Demux_EnablePidFilter(1, b, 0x111);
    EXPECT_EQ(g_starts, 1);  // channel 0 already asked for the stream
    const uint32_t *bmp = DRTPF_PD_Demux_GetThroughTsPacketPidBmp(1);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(DRTPF_PD_Demux_GetThroughTsPacketPidBmp(0), nullptr);
    EXPECT_TRUE((bmp[0x111 / 32] >> (0x111 % 32)) & 1);
    DRTPF_PD_Demux_EnablePidFilter(1, b, 0x222);  // moves the bit
    EXPECT_FALSE((bmp[0x111 / 32] >> (0x111 % 32)) & 1);
    EXPECT_TRUE((bmp[0x222 / 32] >> (0x222 % 32)) & 1);
    DRTPF_PD_Demux_DisablePidFilter(0, a);
    EXPECT_EQ(g_stops, 0);  // channel 1 still has one
    DRTPF_PD_Demux_DisablePidFilter(1, b);
    EXPECT_EQ(g_stops, 1);
    EXPECT_FALSE((bmp[0x222 / 32] >> (0x222 % 32)) & 1);
    DRTPF_PD_Demux_DisablePidFilter(1, b);  // not enabled: left alone
    EXPECT_EQ(g_stops, 1);
}

// The stream is asked for by the filter-result task's disable of a near-full filter and by
// the owner's re-enable on another task. A stop decided when the last filter went and a start
// decided for a filter enabled meanwhile run in the order of their decisions, so the stream
// is not left stopped under an enabled filter.
namespace race {
std::mutex m;
std::condition_variable cv;
bool running = false, enabled = false, first_stop = true;
uint32_t slot = 0;
std::thread other;
int32_t start() {
    std::lock_guard<std::mutex> g(m);
    running = true;
    return 0;
}
int32_t stop() {
    std::unique_lock<std::mutex> g(m);
    if (first_stop) {
        first_stop = false;
        // Another task enables a filter while this stop is on its way; give it the time to
        // finish (it cannot while the decision and the call are one step).
        other = std::thread([] {
            DRTPF_PD_Demux_EnablePidFilter(0, slot, 0x20);
            std::lock_guard<std::mutex> h(m);
            enabled = true;
            cv.notify_all();
        });
        cv.wait_for(g, std::chrono::milliseconds(200), [] { return enabled; });
    }
    running = false;
    return 0;
}
}  // namespace race

TEST_F(Demux, AStopAndAStartDecidedTogetherLeaveTheStreamAskedFor) {
    race::running = race::enabled = false;
    race::first_stop = true;
    PD_Demux_SetStreamDemand(race::start, race::stop);
    std::vector<uint8_t> r0(1024), r1(1024);
    const uint32_t a = section_filter(0, 0x10, r0);
    race::slot = DRTPF_PD_Demux_AllocatePidFilter(0, PD_DEMUX_FILTER_SECTION, 9, r1.data(), 1024, 0, nullptr);
    EXPECT_TRUE(race::running);
    DRTPF_PD_Demux_DisablePidFilter(0, a);
    race::other.join();
    EXPECT_TRUE(race::enabled);
    EXPECT_TRUE(race::running) << "the stream was stopped under an enabled filter";
    DRTPF_PD_Demux_DisablePidFilter(0, race::slot);
    EXPECT_FALSE(race::running);
}

// A notification carries its filter's re-arm count: a write position set, an enable and a new
// payload filter each change it, so a notification made before them can be told apart.
TEST_F(Demux, NotificationsCarryTheFilterReArmCount) {
    std::vector<uint8_t> ring(4096);
    const uint32_t slot = section_filter(0, 0, ring);
    auto pat = make_section(0x00, 1, 0, {0x04, 0x00, 0xE1, 0xF0});
    uint8_t cc = 0;
    auto pk = packetize(0, {pat}, cc);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), (uint32_t)pk.size(), 188);
    pd_demux_notify_t n;
    ASSERT_EQ(DRTPF_PD_Demux_WaitNotify(0, &n, 0), 0);
    EXPECT_EQ(n.rearms, PD_Demux_FilterRearms(0, slot));
    uint32_t before = n.rearms;
    DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, slot, 16);  // a give-back is no re-arm
    EXPECT_EQ(PD_Demux_FilterRearms(0, slot), before);
    DRTPF_PD_Demux_SetPidFilterBufferWritePos(0, slot, 0);
    EXPECT_NE(PD_Demux_FilterRearms(0, slot), before);
    before = PD_Demux_FilterRearms(0, slot);
    DRTPF_PD_Demux_EnablePidFilter(0, slot, 0x10);
    EXPECT_NE(PD_Demux_FilterRearms(0, slot), before);
    before = PD_Demux_FilterRearms(0, slot);
    const uint8_t v[16] = {0x00}, m[16] = {0xFF}, md[16] = {0xFF};
    DRTPF_PD_Demux_SetPayloadFilter(0, slot, v, m, md);
    EXPECT_NE(PD_Demux_FilterRearms(0, slot), before);
    EXPECT_EQ(PD_Demux_FilterRearms(0, 64), 0u);
    EXPECT_EQ(PD_Demux_FilterRearms(2, 0), 0u);
}

TEST_F(Demux, PcrWordsAndStc) {
    uint32_t hi = 1, lo = 1;
    EXPECT_EQ(DRTPF_PD_Demux_GetPcrValue(0, &hi, &lo), PD_DEMUX_ERR_STATE);
    EXPECT_EQ(DRTPF_PD_Demux_GetPcrValue(3, &hi, &lo), PD_DEMUX_ERR_ARG);
    DRTPF_PD_Demux_SetPcrPid(0, 0x1FF);
    EXPECT_EQ(DRTPF_PD_Demux_GetPcrValue(0, &hi, &lo), 0);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 0u);
    // Adaptation-only packet carrying PCR base 0x123456789 (33 bits) and extension 0x155.
    const uint64_t base = 0x123456789ull;
    const uint32_t ext = 0x155;
    uint8_t p[188];
    memset(p, 0xFF, sizeof(p));
    p[0] = 0x47, p[1] = 0x01, p[2] = 0xFF, p[3] = 0x20, p[4] = 183, p[5] = 0x10;
    p[6] = (uint8_t)(base >> 25), p[7] = (uint8_t)(base >> 17), p[8] = (uint8_t)(base >> 9);
    p[9] = (uint8_t)(base >> 1), p[10] = (uint8_t)(((base & 1) << 7) | 0x7E | (ext >> 8)), p[11] = (uint8_t)ext;
    DRTPF_PD_Demux_DemuxTsPackets(0, p, 188, 188);
    ASSERT_EQ(DRTPF_PD_Demux_GetPcrValue(0, &hi, &lo), 0);
    EXPECT_EQ(hi, (uint32_t)(base >> 23));
    EXPECT_EQ(lo, (uint32_t)(((base & 0x7FFFFF) << 9) | ext));
    uint32_t shi = 0, slo = 0;
    ASSERT_EQ(DRTPF_PD_Demux_GetStcValue(0, &shi, &slo), 0);
    const uint32_t pcr45 = (uint32_t)(base >> 1);
    const uint32_t stc45 = (shi << 22) | (slo >> 10);
    const int32_t diff = (int32_t)(stc45 - pcr45);  // the clock runs on from the PCR (ms steps)
    EXPECT_GT(diff, -200);
    EXPECT_LT(diff, 45 * 1000);
    EXPECT_EQ(slo & 0x1FF, ext);
    DRTPF_PD_Demux_SetPcrPid(0, 0);
    EXPECT_EQ(DRTPF_PD_Demux_GetPcrValue(0, &hi, &lo), PD_DEMUX_ERR_STATE);
}

TEST_F(Demux, IgnoredWhileWatchingDifferentBroadcaster) {
    std::vector<uint8_t> ring(4096);
    uint32_t slot = section_filter(0, 0, ring);
    auto pat = make_section(0x00, 1, 0, {0x04, 0x00, 0xE1, 0xF0});
    uint8_t cc = 0;
    auto pk = packetize(0, {pat}, cc);
    DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(1);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    uint32_t rp = 0;
    EXPECT_TRUE(drain(0, ring, rp, slot).empty());
    DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(0);
    DRTPF_PD_Demux_DemuxTsPackets(0, pk.data(), 188, 188);
    EXPECT_EQ(drain(0, ring, rp, slot).size(), 1u);
    EXPECT_EQ(DRTPF_PD_Demux_DRRecord_Start(0), -1);
    EXPECT_EQ(DRTPF_PD_Demux_DRRecord_Start(1), 0);
    EXPECT_EQ(DRTPF_PD_Demux_DRRecord_End(1), 0);
}

}  // namespace
