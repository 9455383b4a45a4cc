// Quick PSI analysers on hand-built sections, whole and split into two parts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/broadcast/psi/tests/psi_sections.h"

namespace {

using psi_test::Bytes;
using psi_test::eit_pf;
using psi_test::section;

// Writes each programme as four bytes after the 8-byte header: the number, then the 13-bit PID
// under three set reserved bits. {0x0408, 0x01F8} becomes 04 08 E1 F8. Tests that patch or cut the
// result rely on the first entry starting at byte 8.
Bytes pat(std::initializer_list<std::pair<uint16_t, uint16_t>> programs) {
    Bytes body;
    for (auto [num, pid] : programs)
        body.insert(body.end(), {uint8_t(num >> 8), uint8_t(num), uint8_t(0xE0 | (pid >> 8)), uint8_t(pid)});
    return section(0x00, 0x7FE1, 1, 0, 0, body);
}

struct Es {
    uint8_t type;
    uint16_t pid;
    Bytes descriptors;
};

// A stream identifier descriptor: tag 0x52, length 1, then the component_tag by which the PMT
// analyser sorts streams into roles.
Bytes tag52(uint8_t tag) { return {0x52, 1, tag}; }

// With the 8-byte header in front, the PCR PID lands at bytes 8-9, program_info_length at 10-11
// and, when program_info is empty, the first stream at 12. The truncation tests patch these
// offsets directly.
Bytes pmt(uint16_t pcr, const std::vector<Es>& streams, const Bytes& program_info = {}) {
    Bytes body = {uint8_t(0xE0 | (pcr >> 8)), uint8_t(pcr), uint8_t(0xF0 | (program_info.size() >> 8)),
                  uint8_t(program_info.size())};
    body.insert(body.end(), program_info.begin(), program_info.end());
    for (const Es& e : streams) {
        body.insert(body.end(), {e.type, uint8_t(0xE0 | (e.pid >> 8)), uint8_t(e.pid),
                                 uint8_t(0xF0 | (e.descriptors.size() >> 8)), uint8_t(e.descriptors.size())});
        body.insert(body.end(), e.descriptors.begin(), e.descriptors.end());
    }
    return section(0x02, 0x0400, 0, 0, 0, body);
}

// The preset shows whether the analyser wrote anything, since it has no return value. A split
// equal to the size is fine: the second pointer is then one past the end with length 0.
uint32_t pat_pid(const Bytes& s, size_t split, uint16_t program, uint32_t preset = 0xFFFF) {
    uint32_t out = preset;
    psi_analyze_getPidPmtFromPAT(&out, s.data(), uint32_t(split), s.data() + split,
                                 uint32_t(s.size() - split), program);
    return out;
}

TEST(PsiPat, EverySplitGivesTheJoinedResult) {
    const Bytes s = pat({{0x0000, 0x0010}, {0x0400, 0x01F0}, {0x0408, 0x01F8}});
    // Both ends are included, so either part can be empty, and the cuts between them fall inside
    // the header, inside an entry and inside the CRC.
    for (size_t split = 0; split <= s.size(); ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(pat_pid(s, split, 0x0408), 0x01F8u);
        EXPECT_EQ(pat_pid(s, split, 0x0400), 0x01F0u);
    }
}

TEST(PsiPat, RefusesMalformedSectionsAndBadPids) {
    const Bytes good = pat({{0x0400, 0x01F0}});
    Bytes wrong_table = good;
    wrong_table[0] = 0x02;
    Bytes no_syntax = good;
    no_syntax[1] &= 0x7F;
    Bytes next = good;
    next[5] &= 0xFE;
    Bytes not_first = good;
    not_first[6] = 1;
    Bytes tiny_length = good;
    // A section_length of 8 is one less than the 5 remaining header bytes plus 4 CRC bytes that a
    // section with no entries needs.
    tiny_length[2] = 8;
    // Eleven bytes hold the header and three of the four bytes of the entry, so the low byte of
    // the PID is missing.
    const Bytes short_buffer(good.begin(), good.begin() + 11);
    for (const Bytes* s : std::vector<const Bytes*>{&wrong_table, &no_syntax, &next, &not_first, &tiny_length, &short_buffer})
        EXPECT_EQ(pat_pid(*s, s->size(), 0x0400), 0xFFFFu);
    // A null PID for the programme is passed over; a later valid entry is taken.
    EXPECT_EQ(pat_pid(pat({{0x0400, 0x1FFF}}), 5, 0x0400, 0x1234), 0x1234u);
    // 0x000F is one below the lowest accepted PID, and split 9 cuts through that rejected entry.
    // The search must go on past it to the second entry for the same programme.
    EXPECT_EQ(pat_pid(pat({{0x0400, 0x000F}, {0x0400, 0x0101}}), 9, 0x0400), 0x0101u);
    // A section_length larger than the buffer only reads what is there.
    Bytes cut = pat({{0x0400, 0x01F0}, {0x0408, 0x01F8}});
    // Entries lie at bytes 8-11 and 12-15, so 14 bytes keep the second programme number but not
    // its PID. The section_length still claims the full 20-byte section.
    cut.resize(14);
    EXPECT_EQ(pat_pid(cut, 8, 0x0408), 0xFFFFu);
    EXPECT_EQ(pat_pid(cut, 8, 0x0400), 0x01F0u);
}

TEST(PsiPmt, ClassifiesAndOrdersStreams) {
    const Bytes s = pmt(0x01FF, {{0x02, 0x0111, tag52(0x00)},
                                 {0x0F, 0x0112, tag52(0x11)},
                                 {0x0F, 0x0113, tag52(0x10)},
                                 {0x06, 0x0130, tag52(0x30)},
                                 {0x06, 0x0138, tag52(0x38)},
                                 {0x0D, 0x0140, tag52(0x40)},
                                 {0x0D, 0x0180, tag52(0x80)}});
    // Each stream here takes 8 bytes from offset 12. Split 7 cuts the section header, 20 falls
    // exactly between the first and second streams, and 0 and the full size leave one part empty.
    for (size_t split : {size_t(0), size_t(7), size_t(20), s.size()}) {
        SCOPED_TRACE(split);
        psi_analyze_pmt_t p;
        ASSERT_EQ(psi_analyze_getPidsFromPMT(&p, s.data(), uint32_t(split), s.data() + split,
                                             uint32_t(s.size() - split), 0),
                  1);
        EXPECT_EQ(p.pcr_pid, 0x01FF);
        EXPECT_EQ(p.video_pid, 0x0111);
        EXPECT_EQ(p.video_tag, 0x00);
        EXPECT_EQ(p.audio1_pid, 0x0113);  // tag 0x10 sorts before 0x11
        EXPECT_EQ(p.audio2_pid, 0x0112);
        EXPECT_EQ(p.audio1_low_pid, 0xFFFF);
        EXPECT_EQ(p.caption_pid, 0x0130);
        EXPECT_EQ(p.caption_tag, 0x30);
        EXPECT_EQ(p.superimpose_pid, 0x0138);
        EXPECT_EQ(p.data_count, 1);  // tag 0x80 only with the terrestrial flag
        EXPECT_EQ(p.data_pid[0], 0x0140);
    }
    psi_analyze_pmt_t t;
    ASSERT_EQ(psi_analyze_getPidsFromPMT(&t, s.data(), uint32_t(s.size()), nullptr, 0, 1), 1);
    EXPECT_EQ(t.data_count, 2);
    // Terrestrial: tag 0x10 is the main audio and goes first whatever its place.
    const Bytes main_last = pmt(0x0100, {{0x0F, 0x0121, tag52(0x12)}, {0x0F, 0x0122, tag52(0x10)}});
    ASSERT_EQ(psi_analyze_getPidsFromPMT(&t, main_last.data(), uint32_t(main_last.size()), nullptr, 0, 1), 1);
    EXPECT_EQ(t.audio1_pid, 0x0122);
}

TEST(PsiPmt, HierarchicalVideoGivesTheLowLayerPid) {
    // Stream 0x111 refers to 0x118 (quality_level 1); 0x118 is the low layer (quality_level 0).
    const Bytes high = {0x52, 1, 0x00, 0xC0, 3, 0x01, 0xE1, 0x18};
    // In the high layer's descriptor 0xE1, 0x18 is PID 0x0118 under three reserved bits. Here
    // 0xFF, 0xFF gives the null PID 0x1FFF, so the low layer refers to no further stream.
    const Bytes low = {0x52, 1, 0x01, 0xC0, 3, 0x00, 0xFF, 0xFF};
    const Bytes s = pmt(0x0100, {{0x1B, 0x0111, high}, {0x1B, 0x0118, low}});
    psi_analyze_pmt_t p;
    ASSERT_EQ(psi_analyze_getPidsFromPMT(&p, s.data(), uint32_t(s.size()), nullptr, 0, 1), 1);
    EXPECT_EQ(p.video_pid, 0x0111);
    EXPECT_EQ(p.video_low_pid, 0x0118);
    EXPECT_EQ(p.video_low_tag, 0x01);
}

TEST(PsiPmt, RefusesTruncatedLoops) {
    const Bytes good = pmt(0x0100, {{0x02, 0x0111, tag52(0x00)}});
    Bytes long_program_info = good;
    // Byte 11 is the low byte of program_info_length. It now claims 64 bytes, while the whole
    // section has 24.
    long_program_info[11] = 0x40;  // program_info_length past the section
    Bytes short_entry = pmt(0x0100, {});
    // The stub goes in before the CRC and section_length is then recomputed (19 - 3 = 16), so the
    // cut-off entry is the one thing wrong with the section.
    short_entry.insert(short_entry.end() - 4, {0x02, 0xE1, 0x11});  // 3 bytes of a 5-byte entry
    short_entry[2] = uint8_t(short_entry.size() - 3);
    const Bytes tiny(good.begin(), good.begin() + 11);
    for (const Bytes* s : std::vector<const Bytes*>{&long_program_info, &short_entry, &tiny}) {
        psi_analyze_pmt_t p;
        EXPECT_EQ(psi_analyze_getPidsFromPMT(&p, s->data(), uint32_t(s->size()), nullptr, 0, 0), 0);
    }
}

// A TS packet starting a PES packet with PTS (and DTS when dts is set).
Bytes pes_packet(uint64_t pts, bool adaptation, uint8_t marker = 0x80, bool dts = false) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = 0x41;
    p[2] = 0x11;
    // 0x30 announces an adaptation field followed by payload, 0x10 payload alone. The 0x41 in byte
    // 1 carries payload_unit_start_indicator, which marks the start of a PES packet.
    p[3] = adaptation ? 0x30 : 0x10;
    size_t at = 4;
    if (adaptation) {
        // The length byte does not count itself, so the payload starts at 4 + 1 + 7 = 12.
        p[4] = 7;
        p[5] = 0x00;
        at = 12;
    }
    const uint8_t prefix = dts ? 0x30 : 0x20;
    // The 33 PTS bits are spread over five bytes as groups of 3, 15 and 15 bits, each closed by a
    // marker bit of 1. The shifts place bits 32-30, 29-22, 21-15, 14-7 and 6-0 in turn.
    const Bytes h = {0, 0, 1, 0xE0, 0, 0, marker, uint8_t(dts ? 0xC0 : 0x80), 5,
                     uint8_t(prefix | ((pts >> 29) & 0x0E) | 1), uint8_t(pts >> 22),
                     uint8_t(((pts >> 14) & 0xFE) | 1), uint8_t(pts >> 7), uint8_t(((pts << 1) & 0xFE) | 1)};
    std::copy(h.begin(), h.end(), p.begin() + long(at));
    return p;
}

TEST(PsiPes, ReadsThePtsOrRefuses) {
    // Bit 32 is set, so the two outputs differ in what they lose: half is 0xD5E6F789 without bit
    // 0, and low is 0xABCDEF12 without bit 32.
    const uint64_t pts = 0x1ABCDEF12ull;  // 33 bits
    for (bool af : {false, true}) {
        uint32_t half = 0, low = 0;
        ASSERT_EQ(psi_analyze_getPtsFromPesHeader(pes_packet(pts, af).data(), &half, &low), 1);
        EXPECT_EQ(half, uint32_t(pts >> 1));
        EXPECT_EQ(low, uint32_t(pts));
    }
    EXPECT_EQ(psi_analyze_getPtsFromPesHeader(pes_packet(pts, false, 0x80, true).data(), nullptr, nullptr), 1);
    // The top two bits of this header byte must be 10; 0x40 makes them 01.
    EXPECT_EQ(psi_analyze_getPtsFromPesHeader(pes_packet(pts, false, 0x40).data(), nullptr, nullptr), 0);
    Bytes long_af = pes_packet(pts, true);
    // The payload would start at 4 + 1 + 170 = 175 and leave 13 bytes, one fewer than the 9 fixed
    // PES header bytes plus the 5 PTS bytes.
    long_af[4] = 170;
    EXPECT_EQ(psi_analyze_getPtsFromPesHeader(long_af.data(), nullptr, nullptr), 0);
    Bytes no_start = pes_packet(pts, false);
    // Byte 6 is the last byte of the 00 00 01 start code prefix when there is no adaptation field.
    no_start[6] = 0x02;
    EXPECT_EQ(psi_analyze_getPtsFromPesHeader(no_start.data(), nullptr, nullptr), 0);
}

TEST(PsiPcr, ReadsThePcr) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = 0x20;
    // With no payload the adaptation field fills the packet: 4 header bytes, this length byte and
    // 183 more make 188. The 0x10 in the next byte is PCR_flag.
    p[4] = 183;
    p[5] = 0x10;
    const uint64_t base = 0x123456789ull, ext = 0x155;
    p[6] = uint8_t(base >> 25);
    p[7] = uint8_t(base >> 17);
    p[8] = uint8_t(base >> 9);
    p[9] = uint8_t(base >> 1);
    // This byte joins three fields: bit 0 of the 33-bit base on top, six reserved bits, and bit 8
    // of the 9-bit extension at the bottom.
    p[10] = uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8));
    p[11] = uint8_t(ext);
    uint32_t pcr = 0, half = 0;
    ASSERT_EQ(psi_analyze_getPcrFromTsPacket(p.data(), &pcr, &half), 1);
    EXPECT_EQ(half, uint32_t(base >> 1));
    // The product needs more than 32 bits: 0x123456789 * 300 + 0x155 is 1466015503841, which
    // modulo 2^32 is 0x555555E1.
    EXPECT_EQ(pcr, uint32_t(base * 300 + ext));
    // The PCR bytes stay in place, so it is the cleared flag alone that must make the call return
    // 0.
    p[5] = 0x00;
    EXPECT_EQ(psi_analyze_getPcrFromTsPacket(p.data(), &pcr, &half), 0);
}

TEST(PsiMarged, BoundsEveryRead) {
    const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(memcpy_marged_buffer(a, 3, b, 2, 1, out, 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{2, 3, 4, 5}));
    uint8_t untouched[3] = {9, 9, 9};
    // Offset 3 leaves two bytes and three are asked for. The copy must fail as a whole and not
    // deliver the two it could.
    EXPECT_EQ(memcpy_marged_buffer(a, 3, b, 2, 3, untouched, 3), PSI_ANALYZE_ERR_ARG);
    EXPECT_EQ(untouched[0], 9);
    // An offset past the end is an error even when no bytes are wanted.
    EXPECT_EQ(memcpy_marged_buffer(a, 3, b, 2, 9, untouched, 0), PSI_ANALYZE_ERR_ARG);
    EXPECT_EQ(get_from_marged_buffer(a, 3, b, 2, 2), 3);
    EXPECT_EQ(get_from_marged_buffer(a, 3, b, 2, 4), 5);
    EXPECT_EQ(get_from_marged_buffer(a, 3, b, 2, 5), -1);
    EXPECT_EQ(get_from_marged_buffer(a, 3, nullptr, 7, 3), -1);  // a null part has no bytes
}

TEST(PsiTot, LocalTimeOffsetNeedsTheWholeDescriptor) {
    Bytes tot = {0x73, 0x70, 0x00, 0xE4, 0x1A, 0x12, 0x34, 0x56, 0xF0, 0x0F,
                 0x58, 0x0D, 'J', 'P', 'N', 0x02, 0x09, 0x00, 0xE4, 0x1B, 0x00, 0x00, 0x00, 0x09, 0x00};
    // section_length counts the four CRC bytes although the buffer leaves them out: 25 + 4 - 3 =
    // 26.
    tot[2] = uint8_t(tot.size() + 4 - 3);
    psi_analyze_tot_t t;
    ASSERT_EQ(psi_analyze_getTimeFromTot(&t, tot.data(), 10, tot.data() + 10, uint32_t(tot.size() - 10)), 1);
    EXPECT_EQ(t.JST_time[0], 0xE4);
    EXPECT_EQ(t.JST_time[4], 0x56);
    // The record is packed: its fields are copied out before the expectations bind to them.
    EXPECT_EQ(uint32_t{t.local_time_offset_present}, 1u);
    EXPECT_EQ(t.local_time_offset[0], 0x09);
    // One byte less cuts the 15-byte descriptor that starts at byte 10. The time before it is
    // still returned with result 1, and the offset is reported absent.
    ASSERT_EQ(psi_analyze_getTimeFromTot(&t, tot.data(), 24, nullptr, 0), 1);
    EXPECT_EQ(uint32_t{t.local_time_offset_present}, 0u);
    EXPECT_EQ(t.JST_time[2], 0x12);
    tot[0] = 0x70;
    EXPECT_EQ(psi_analyze_getTimeFromTot(&t, tot.data(), uint32_t(tot.size()), nullptr, 0), 0);
    EXPECT_EQ(psi_analyze_getTimeFromTot(&t, tot.data(), 9, nullptr, 0), 0);
}

TEST(PsiEit, ReadsThePresentEvent) {
    const Bytes short_event = {0x4D, 11, 'j', 'p', 'n', 3, 'A', 'B', 'C', 3, 'x', 'y', 'z'};
    const Bytes rating = {0x55, 4, 'J', 'P', 'N', 0x07};
    Bytes d = short_event;
    d.insert(d.end(), rating.begin(), rating.end());
    const Bytes s = eit_pf(0, d);
    psi_analyze_eit_t e;
    // Split 20 falls inside start_time, which takes bytes 16-20. The -1 stands for no known
    // version, so version 3 is read and not skipped.
    ASSERT_EQ(psi_analyze_getEitInfo(&e, s.data(), 20, s.data() + 20, uint32_t(s.size() - 20), 0, -1, 1), 0);
    EXPECT_EQ(e.event_id, 0x1234);
    EXPECT_EQ(e.version_number, 3);
    EXPECT_EQ(e.event_name_length, 3);
    EXPECT_EQ(0, memcmp(e.event_name, "ABC", 3));
    EXPECT_EQ(e.text_length, 3);
    EXPECT_EQ(e.parental_rating, 7);
    EXPECT_EQ(psi_analyze_getEitInfo(&e, s.data(), uint32_t(s.size()), nullptr, 0, 0, 3, 1), 2);
    const Bytes second = eit_pf(1, d);
    EXPECT_EQ(psi_analyze_getEitInfo(&e, second.data(), uint32_t(second.size()), nullptr, 0, 0, -1, 1), 2);
    // The descriptors start at byte 26, so 31 bytes end inside the first one.
    EXPECT_EQ(psi_analyze_getEitInfo(&e, s.data(), 31, nullptr, 0, 0, -1, 1), 3);
    // A name longer than its descriptor fails the walk.
    Bytes bad = short_event;
    // Byte 5 is the event name length; 40 cannot fit in a descriptor of 11 bytes.
    bad[5] = 40;
    const Bytes broken = eit_pf(0, bad);
    EXPECT_EQ(psi_analyze_getEitInfo(&e, broken.data(), uint32_t(broken.size()), nullptr, 0, 0, -1, 1), 1);
}

TEST(PsiBit, WalksItsLoopsExactly) {
    const Bytes first = {0xF0, 0x03, 0xD7, 0x01, 0x00};  // first_descriptors_length 3
    Bytes body = first;
    const Bytes broadcaster = {0x01, 0xF0, 0x05, 0xCE, 0x03, 0xAA, 0xBB, 0xCC};
    body.insert(body.end(), broadcaster.begin(), broadcaster.end());
    // A BIT has no table_id_extension of its own: original_network_id stands there.
    Bytes s = section(0xC4, 0x0004, 2, 0, 0, body);
    psi_analyze_bit_t b;
    ASSERT_EQ(psi_analyze_getBitInfo(&b, s.data(), uint32_t(s.size()), nullptr, 0, -1, 1), 0);
    EXPECT_EQ(b.original_network_id, 0x0004);
    EXPECT_EQ(b.extended_broadcaster_count, 1u);
    EXPECT_EQ(b.extended_broadcaster.length, 3);
    EXPECT_EQ(psi_analyze_getBitInfo(&b, s.data(), uint32_t(s.size()), nullptr, 0, 2, 1), 2);
    // Index 15 is the low byte of the length, raised from 5 to 9. Nine bytes from 16 end exactly
    // at the 25-byte buffer's end, so the section still holds them, but the last four are the CRC
    // and must not count as descriptors.
    s[8 + 2 + 3 + 2] = 0x09;  // broadcaster_descriptors_length past its data
    EXPECT_EQ(psi_analyze_getBitInfo(&b, s.data(), uint32_t(s.size()), nullptr, 0, -1, 1), 1);
    EXPECT_EQ(psi_analyze_getBitInfo(&b, s.data(), 14, nullptr, 0, -1, 1), 3);
}

}  // namespace
