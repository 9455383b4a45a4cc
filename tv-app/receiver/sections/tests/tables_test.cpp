// Validity of the tables, their edge cases, and the loops whose lengths come from the bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/sections/arib_tables.h"
#include "tv-app/receiver/sections/arib_views.h"
#include "tv-app/receiver/sections/config_interface.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/table_views.h"
#include "tv-app/receiver/sections/tests/psisi_fixture.h"

using psisi::Bytes;
using psisi::Held;
using namespace quarn::receiver;
namespace tsgen = quarn::tsgen;

namespace {

uint32_t len(const Bytes& b) { return static_cast<uint32_t>(b.size()); }
// Reads section_length: the low four bits of byte 1 are the high part, so 0xB0 0x11 gives 0x011,
// that is 17. The whole section is 3 bytes longer.
size_t len12_of(const Bytes& s) { return size_t(s[1] & 0x0F) << 8 | s[2]; }
// The same 12-bit form at bytes 8 and 9, the length of the BIT's first descriptor loop; the
// broadcaster loop starts that many bytes after byte 10.
size_t len12_of_first(const Bytes& bit) { return size_t(bit[8] & 0x0F) << 8 | bit[9]; }

// Builds a long-form section with version 0 around a raw body, for cases the generators don't
// offer. private_indicator is on by default, so the PAT, CAT and EMM samples have to pass false.
Bytes L(uint8_t table_id, uint16_t ext, const Bytes& body, bool private_indicator = true, uint8_t sn = 0,
        uint8_t last = 0) {
  return tsgen::long_section(table_id, ext, 0, sn, last, body, private_indicator);
}
// One byte changed, the CRC_32 made right again.
Bytes with(Bytes s, size_t at, uint8_t value) {
  s[at] = value;
  tsgen::reseal(s);
  return s;
}
// The body padded with `fill` so that section_length becomes `section_length`, then sealed.
Bytes padded(Bytes s, size_t section_length, uint8_t fill = 0xFF) {
  // Drops the CRC_32, brings header and body to their new size, then adds four bytes for the new
  // CRC_32. For a section_length of 1021 the content becomes 1020 bytes and the whole section
  // 1024. A length below the current one cuts the body.
  s.resize(s.size() - 4);
  s.resize(section_length + 3 - 4, fill);
  s.resize(s.size() + 4);
  psisi::seal(s);
  return s;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- samples

Bytes pat_sample() {
  const tsgen::PatProgram programs[] = {{0, 0x0010}, {0x0400, 0x01F0}};
  return tsgen::pat(0x7FE1, 0, programs);
}
// Two elementary streams, each with a stream identifier descriptor; the argument fills the
// programme loop, where the tests put CA and access control descriptors.
Bytes pmt_sample(const Bytes& program_info = {}) {
  const tsgen::PmtStream streams[] = {{0x02, 0x0101, tsgen::stream_identifier_descriptor(0x00)},
                                      {0x0F, 0x0102, tsgen::stream_identifier_descriptor(0x10)}};
  return tsgen::pmt(0x0400, 0, 0x01FF, program_info, streams);
}
// The length byte counts the four fixed bytes and the private data. The PID takes 13 bits below
// three set bits: system 0x0005 with PID 0x0123 gives 09 04 00 05 E1 23.
Bytes ca_descriptor(uint16_t system, uint16_t pid, const Bytes& priv = {}) {
  Bytes d{0x09,
          static_cast<uint8_t>(4 + priv.size()),
          uint8_t(system >> 8),
          uint8_t(system),
          uint8_t(0xE0 | pid >> 8),
          uint8_t(pid)};
  d.insert(d.end(), priv.begin(), priv.end());
  return d;
}
// The transmission type sits in the three bits above the PID, so type 7 with PID 0x0011 ends in
// 0xE0 0x11 and type 1 in 0x20 0x11.
Bytes access_control(uint16_t system, uint8_t transmission_type, uint16_t pid) {
  return {0xF6, 4, uint8_t(system >> 8), uint8_t(system), uint8_t(transmission_type << 5 | pid >> 8), uint8_t(pid)};
}
Bytes cat_sample(const Bytes& loop) { return L(0x01, 0xFFFF, loop, false); }
Bytes nit_sample(bool actual = true) {
  const tsgen::NitTransportStream ts[] = {{0x7FE1, 0x7FE1, {}}};
  return tsgen::nit(actual, 0x7FE1, 0, tsgen::network_name_descriptor("N"), ts)[0];
}
Bytes sdt_sample(bool actual = true) {
  tsgen::SdtService s;
  s.service_id = 0x0400;
  s.descriptors = tsgen::service_descriptor(1, "P", "S");
  return tsgen::sdt(actual, 0x7FE1, 0x7FE1, 0, {&s, 1})[0];
}
// One event without descriptors. The 8 header bytes and 6 body bytes put it at offset 14, and its
// 12 fixed bytes end with a descriptors_loop_length of 0; the loop tests below patch the section
// by these offsets.
Bytes eit_sample(uint8_t table_id = 0x4E) {
  Bytes body{0x7F, 0xE1, 0x7F, 0xE1, 0x00, table_id};
  const Bytes event{0x00, 0x01, 0xE9, 0x0B, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00};
  return L(table_id, 0x0400, cat({body, event}));
}
Bytes tot_sample() { return tsgen::tot(1797447600, {}); }
Bytes bit_sample(const Bytes& broadcaster_descriptors = {}) {
  const tsgen::BitBroadcaster b[] = {{1, broadcaster_descriptors}};
  return tsgen::bit(0x7FE1, 0, true, {}, b)[0];
}
Bytes nbit_sample(bool reference = false) {
  tsgen::NbitInformation i;
  i.information_id = 1;
  i.information_type = 2;
  i.keys = {0x1234, 0x5678};
  i.descriptors = tsgen::board_information_descriptor("T", "X");
  return tsgen::nbit(reference, 0x0007, 0, {&i, 1})[0];
}
Bytes ldt_sample() { return L(0xC7, 0x0400, {0x7F, 0xE1, 0x7F, 0xE1, 0x00, 0x10, 0xFF, 0xF0, 0x00}); }
Bytes sdtt_sample(std::vector<tsgen::SdttContent> contents) {
  return tsgen::sdtt(0xFF, 0x00, 0, 0x4010, 0x0004, 102, contents);
}
Bytes cdt_sample(uint8_t data_type, const Bytes& module) {
  return tsgen::cdt(0x4010, 0x0004, 0, 0, 0, data_type, {}, module);
}
// EMM individual message section with one entry of `message_length` (area of that length - 4).
Bytes emm_sample(uint16_t ext, uint16_t message_length, size_t area) {
  Bytes entry{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, uint8_t(message_length >> 8), uint8_t(message_length),
              0x01, 0x02, 0x03, 0x04};
  entry.resize(entry.size() + area, 0xAA);
  return L(0x85, ext, entry, false);
}
// EMM common message section: header fields, message_length and the area.
Bytes emm_common_sample(uint16_t message_length, size_t area) {
  Bytes body{0x11, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, uint8_t(message_length >> 8), uint8_t(message_length)};
  body.resize(body.size() + area, 0xBB);
  return L(0x85, 0, body, false);
}

// ---- validity tables

struct ValidityCase {
  const char* name;
  int32_t (*check)(const uint8_t*, uint32_t, int32_t*);
  Bytes section;
  bool valid;
  size_t buffer = 0;  // 0: the section's size; else the buffer is the section padded to this
};

// Runs each checker over sections that differ from a valid one in a single respect where possible.
// with() and the seal calls repair the CRC_32 after a change, so a refusal comes from the changed
// field and not from the checksum; the bad-CRC cases leave it broken on purpose.
TEST(TableValidity, TableOfCases) {
  const Bytes pat = pat_sample(), pmt = pmt_sample(), sdt = sdt_sample(), eit = eit_sample();
  const Bytes tot = tot_sample(), bit = bit_sample(), sdtt = sdtt_sample({tsgen::SdttContent{}});
  const Bytes tot_short = [&] {
    Bytes t = tot;
    t.erase(t.begin() + 9);  // one byte of the descriptors_loop_length gone: section_length 10
    psisi::seal(t);
    return t;
  }();
  // An elementary stream entry needs five fixed bytes, so three bytes before the CRC_32 can't form
  // one. The section grows, hence seal() and not reseal().
  const Bytes pmt_stray = [&] {
    Bytes p = pmt;
    p.insert(p.end() - 4, {0x02, 0xE1, 0x03});
    psisi::seal(p);
    return p;
  }();
  const Bytes pmt_into_crc = [&] {
    Bytes p = pmt;
    // The programme loop starts at byte 12 and the CRC_32 at section_length - 1, so the longest
    // loop that fits is section_length - 13. One more byte takes the first byte of the CRC_32.
    const size_t pil = len12_of(p) - 12;  // would reach the CRC_32
    p[10] = uint8_t(0xF0 | pil >> 8);
    p[11] = uint8_t(pil);
    tsgen::reseal(p);
    return p;
  }();
  // The limits come in pairs around the last accepted value. Both long PATs have loops divisible
  // by four, 1012 bytes for 1021 and 1016 for 1025, so only the length can decide between them;
  // the loop of 10 bytes fails for its shape. The SDT is accepted from a section_length of 12 up
  // to 1021.
  const ValidityCase cases[] = {
      {"pat", PAT_checkValidity, pat, true},
      {"pat section 1 of 1", PAT_checkValidity, L(0x00, 1, {0, 0, 0xE0, 0x10}, false, 1, 1), false},
      {"pat loop of 10 bytes", PAT_checkValidity, L(0x00, 1, Bytes(10, 0xE0), false), false},
      {"pat private_indicator 1", PAT_checkValidity, L(0x00, 1, {0, 0, 0xE0, 0x10}, true), false},
      {"pat not current", PAT_checkValidity, with(pat, 5, pat[5] & 0xFE), false},
      {"pat of table 0x02", PAT_checkValidity, with(pat, 0, 0x02), false},
      {"pat bad crc", PAT_checkValidity,
       [&] {
         // Changes the stored CRC_32 itself and doesn't reseal.
         Bytes b = pat;
         b.back() ^= 1;
         return b;
       }(),
       false},
      {"pat section_length 1021", PAT_checkValidity, padded(L(0x00, 1, {}, false), 1021), true},
      {"pat section_length 1025", PAT_checkValidity, padded(L(0x00, 1, {}, false), 1025), false},
      {"pmt", PMT_checkValidity, pmt, true},
      {"pmt in a 1025-byte buffer", PMT_checkValidity, pmt, false, 1025},
      {"pmt in a 1024-byte buffer", PMT_checkValidity, pmt, true, 1024},
      {"pmt es loop with 3 stray bytes", PMT_checkValidity, pmt_stray, false},
      {"pmt without es entries", PMT_checkValidity, tsgen::pmt(1, 0, 0x1FF, {}, {}), true},
      {"pmt programme loop into the crc", PMT_checkValidity, pmt_into_crc, false},
      {"pmt section 1", PMT_checkValidity, with(pmt, 6, 1), false},
      {"cat", CAT_checkValidity, cat_sample(ca_descriptor(5, 0x100)), true},
      {"cat not current", CAT_checkValidity, with(cat_sample({}), 5, 0xC0), false},
      {"cat of table 0x02", CAT_checkValidity, with(cat_sample({}), 0, 0x02), false},
      {"nit actual", NIT_checkValidity, nit_sample(true), true},
      {"nit other", NIT_checkValidity, nit_sample(false), true},
      {"nit of table 0x42", NIT_checkValidity, with(nit_sample(), 0, 0x42), false},
      {"sdt other", SDT_checkValidity, sdt_sample(false), true},
      {"sdt section_length 12", SDT_checkValidity, L(0x42, 1, {0, 1, 0xFF}), true},
      {"sdt section_length 11", SDT_checkValidity, L(0x42, 1, {0, 1}), false},
      {"sdt section_length 1021", SDT_checkValidity, padded(L(0x42, 1, {0, 1, 0xFF}), 1021), true},
      {"sdt section_length 1022", SDT_checkValidity, padded(L(0x42, 1, {0, 1, 0xFF}), 1022), false},
      {"sdt section 1 of 0", SDT_checkValidity, with(sdt, 6, 1), false},
      {"sdt one byte short", SDT_checkValidity, Bytes(sdt.begin(), sdt.end() - 1), false},
      {"eit present/following", EIT_checkValidity, eit, true},
      {"eit schedule 0x5F", EIT_checkValidity, eit_sample(0x5F), true},
      {"eit of another stream 0x4F", EIT_checkValidity, eit_sample(0x4F), false},
      {"eit schedule of another stream 0x60", EIT_checkValidity, eit_sample(0x60), false},
      {"eit bad crc", EIT_checkValidity,
       [&] {
         // Changes a byte within the event and keeps the old CRC_32, so the damage shows only if
         // the checksum covers the payload.
         Bytes b = eit;
         b[20] ^= 1;
         return b;
       }(),
       false},
      {"tot", TOT_checkValidity, tot, true},
      {"tot syntax indicator 1", TOT_checkValidity, with(tot, 1, tot[1] | 0x80), false},
      {"tot section_length 10", TOT_checkValidity, tot_short, false},
      {"tot one byte short", TOT_checkValidity, Bytes(tot.begin(), tot.end() - 1), false},
      {"bit", BIT_checkValidity, bit, true},
      {"bit not current", BIT_checkValidity, with(bit, 5, bit[5] & 0xFE), false},
      {"nbit message", NBIT_checkValidity, nbit_sample(false), true},
      {"nbit reference 0xC6", NBIT_checkValidity, nbit_sample(true), true},
      {"nbit of table 0xC7", NBIT_checkValidity, with(nbit_sample(), 0, 0xC7), false},
      {"ldt", LDT_checkValidity, ldt_sample(), true},
      {"ldt section_length 15", LDT_checkValidity, L(0xC7, 1, {0, 1, 0, 1, 0, 1}), false},
      {"sdtt", SDTT_checkValidity, sdtt, true},
      {"sdtt not current", SDTT_checkValidity, with(sdtt, 5, sdtt[5] & 0xFE), false},
      {"cdt", CDT_checkValidity, cdt_sample(1, tsgen::logo_data_module(2, 1, 1, Bytes{1, 2, 3})), true},
      {"cdt of table 0xC9", CDT_checkValidity, with(cdt_sample(1, {}), 0, 0xC9), false},
      {"emm individual", EMMIndividualMessage_checkValidity, emm_sample(0, 6, 2), true},
      {"emm table_id_extension 1", EMMIndividualMessage_checkValidity, emm_sample(1, 6, 2), false},
      {"emm common", EMMCommonMessage_checkValidity, emm_common_sample(3, 3), true},
      {"emm common of table 0x84", EMMCommonMessage_checkValidity, with(emm_common_sample(3, 3), 0, 0x84), false},
  };
  for (const ValidityCase& c : cases) {
    Bytes buffer = c.section;
    // Adds bytes behind the section without touching its section_length. The PMT check also limits
    // the buffer it is given: the same section passes in 1024 bytes and fails in 1025.
    if (c.buffer) buffer.resize(c.buffer, 0xFF);
    // 7 is neither verdict, so a checker that forgets to write one is noticed. The return value
    // only says that the check could run; the verdict is 0 for a valid section and -1 for an
    // invalid one.
    int32_t verdict = 7;
    ASSERT_EQ(c.check(buffer.data(), len(buffer), &verdict), 0) << c.name;
    EXPECT_EQ(verdict, c.valid ? 0 : -1) << c.name;
  }
  int32_t verdict = 7;
  // A null section, a length of zero or a missing result pointer fails the call itself, and the
  // verdict keeps its 7.
  EXPECT_EQ(PAT_checkValidity(nullptr, 10, &verdict), -1);
  EXPECT_EQ(PAT_checkValidity(pat.data(), 0, &verdict), -1);
  EXPECT_EQ(PAT_checkValidity(pat.data(), len(pat), nullptr), -1);
  EXPECT_EQ(verdict, 7);
}

TEST(TableValidity, WorkaroundKeysReadZeroWithoutProvider) {
  // With no provider installed the caller's fallback comes back unchanged, for integers and
  // strings alike.
  EXPECT_EQ(ConfigInterface_getInteger("pat.workaround.ignore_0_check", 0), 0);
  EXPECT_STREQ(ConfigInterface_getString("any", "fallback"), "fallback");
  // A provider that switches the private_indicator test off; removed again at the end.
  ConfigInterface_init(nullptr, nullptr, [](void*, const char* key, int fallback) {
    // Answers 1 for this one key and passes the fallback through for others, so no other setting
    // changes during the test.
    return std::string(key) == "pat.workaround.ignore_0_check" ? 1 : fallback;
  });
  const Bytes marked = L(0x00, 1, {0, 0, 0xE0, 0x10}, true);
  int32_t verdict = 7;
  PAT_checkValidity(marked.data(), len(marked), &verdict);
  EXPECT_EQ(verdict, 0);
  // The provider is held globally. If it stayed, later PAT checks in the same process would accept
  // the private_indicator; the second check of the same section proves that it is gone.
  EXPECT_EQ(ConfigInterface_destroy(), 0);
  PAT_checkValidity(marked.data(), len(marked), &verdict);
  EXPECT_EQ(verdict, -1);
}

// ---- PAT, PMT, CAT

TEST(PsiTables, PatCountsTheNetworkEntryAndDefaultsBeyondIt) {
  Held<CPat> pat(pat_sample());
  EXPECT_EQ(pat.view.getNumberOfLoopEntities(), 2u);
  // A loop handle is 0x10000 plus the index. The PAT has entries 0 and 1, so index 2 gets the
  // defaults: 0xFFFF for the PID and 0 for the program number.
  EXPECT_EQ(pat.view.getPID(0x10000 | 2), 0xFFFF);
  EXPECT_EQ(pat.view.getProgramNumber(0x10000 | 2), 0);
  LoopHandle h = kLoopHandleUnset;
  EXPECT_EQ(pat.view.getProgramLoopHandle(2, &h), kSectionBadArgument);
  uint16_t pid = 0x1234;
  // The plain functions report a bad index by -1 and don't write their result, which the unchanged
  // 0x1234 shows. The index is signed, so a negative one has to be refused as well.
  EXPECT_EQ(PAT_getPID(pat.data.data(), len(pat.data), 2, &pid), -1);
  EXPECT_EQ(PAT_getPID(pat.data.data(), len(pat.data), -1, &pid), -1);
  EXPECT_EQ(pid, 0x1234);
}

TEST(PsiTables, PmtCaDescriptorsGiveEcmPidAndParentalRate) {
  Held<CPmt> plain(pmt_sample());
  // 0x1FFF stands for "no ECM PID" when the programme loop has no CA descriptor.
  EXPECT_EQ(plain.view.getECMPID(), 0x1FFF);
  EXPECT_EQ(plain.view.getParentalRate(), 0);
  Held<CPmt> bare(pmt_sample(cat({ca_descriptor(0x0005, 0x0123)})));
  EXPECT_EQ(bare.view.getECMPID(), 0x0123);
  EXPECT_EQ(bare.view.getParentalRate(), 0);  // no private data
  // The descriptor of system 0x000F comes first on purpose: the ECM PID and the rate must be found
  // by CA system id and not by position. The rate is the first private byte, 0x0A for system
  // 0x0005 and 0x07 for 0x000F.
  Held<CPmt> rated(pmt_sample(cat({ca_descriptor(0x000F, 0x0200, {0x07}), ca_descriptor(0x0005, 0x0124, {0x0A})})));
  EXPECT_EQ(rated.view.getECMPID(), 0x0124);
  EXPECT_EQ(rated.view.getParentalRate(), 0x0A);
  EXPECT_EQ(rated.view.getMmbiParentalRate(), 0x07);
  CCADescriptor ca;
  // The second argument is a position counted from zero here, so 1 is the second CA descriptor and
  // 2 is past the end. The Mmbi variant takes a CA system id instead.
  EXPECT_EQ(rated.view.getDescriptor(&ca, 1), 0u);
  EXPECT_EQ(ca.getCASystemId(), 0x0005);
  CCADescriptor mmbi;
  EXPECT_EQ(rated.view.getDescriptorMmbiCas(&mmbi, 0x000F), 0u);
  EXPECT_EQ(mmbi.getCAPID(), 0x0200);
  CCADescriptor none;
  EXPECT_EQ(rated.view.getDescriptor(&none, 2), kSectionNothingMore);
  // Both descriptors name system 0x0005. The first is passed over for its transmission type 1, and
  // the one of type 7 supplies the PID.
  Held<CPmt> access(pmt_sample(cat({access_control(5, 1, 0x10), access_control(5, 7, 0x11)})));
  CAccessControlDescriptor ac;
  ASSERT_EQ(access.view.getDescriptor(&ac, 0x0005), 0u);
  EXPECT_EQ(ac.getPid(), 0x11);
}

TEST(PsiTables, CatSkipsAccessControlOfOtherTransmissionType) {
  Held<CCat> only_type1(cat_sample(access_control(5, 1, 0x10)));
  CAccessControlDescriptor ac;
  // The loop exists but holds nothing suitable, which is a different result from the missing loop
  // of the truncated section below.
  EXPECT_EQ(only_type1.view.getDescriptor(&ac, 0x0005), kSectionNoMatch);
  Held<CCat> both(cat_sample(cat({access_control(5, 1, 0x10), ca_descriptor(5, 0x123), access_control(5, 7, 0x11)})));
  ASSERT_EQ(both.view.getDescriptor(&ac, 0x0005), 0u);
  EXPECT_EQ(ac.getPid(), 0x11);
  CCADescriptor ca;
  ASSERT_EQ(both.view.getDescriptor(&ca, 0x0005), 0u);
  EXPECT_EQ(ca.getCAPID(), 0x123);
  // The cast picks the overload, since a bare nullptr would fit more than one descriptor type.
  EXPECT_EQ(both.view.getDescriptor(static_cast<CCADescriptor*>(nullptr), 5), kSectionBadArgument);
  // Two bytes are too few for a descriptor loop, so the view must report that there is none before
  // it reads a length.
  Held<CCat> empty(Bytes{0x01, 0xB0});
  EXPECT_EQ(empty.view.getDescriptor(&ca, 5), kSectionNoLoop);
  uint32_t count = 0;
  ASSERT_EQ(CAT_getNumberOfDescriptors(both.data.data(), len(both.data), &count), 0);
  // The count takes in every descriptor of the loop, also the access control one that the lookup
  // skips.
  EXPECT_EQ(count, 3u);
}

// ---- NIT, SDT, EIT, TOT, BIT

TEST(SiTables, SdtUserDefinedFlagsSplitIntoThreeBits) {
  struct Case {
    uint8_t byte2;
    uint8_t flags, h, m, l;
  };
  // The flags are bits 4 to 2 of the byte: 0x1C gives 7 and sets all three, 0x04 gives 1 and sets
  // only the low one, 0x10 gives 4 and sets only the high one.
  for (const Case c : {Case{0x1C, 7, 1, 1, 1}, Case{0x04, 1, 0, 0, 1}, Case{0x10, 4, 1, 0, 0}}) {
    Bytes s = sdt_sample();
    // The service entry starts at byte 11, so byte 13 is its third, right after the service_id.
    Held<CSdt> sdt(with(s, 13, c.byte2));
    EXPECT_EQ(sdt.view.getEITUserDefinedFlags(0x10000), c.flags);
    EXPECT_EQ(sdt.view.getH_EITFlag(0x10000), c.h);
    EXPECT_EQ(sdt.view.getM_EITFlag(0x10000), c.m);
    EXPECT_EQ(sdt.view.getL_EITFlag(0x10000), c.l);
  }
}

TEST(SiTables, BitExtendedBroadcasterAbsentAndHandleBeyond) {
  Held<CBit> bit(bit_sample(tsgen::broadcaster_name_descriptor("B")));
  CExtendedBroadcasterDescriptor ext;
  // The broadcaster has a descriptor, but not of the requested kind. That is reported apart from a
  // handle beyond the loop, which also leaves `h` unset.
  EXPECT_EQ(bit.view.getDescriptor(0x10000, &ext), kSectionNotInLoop);
  LoopHandle h = kLoopHandleUnset;
  EXPECT_EQ(bit.view.getLoopHandle(1, &h), kSectionBadArgument);
  EXPECT_EQ(h, kLoopHandleUnset);
}

TEST(SiTables, LoopHandlesAndEmptyViews) {
  // Without any data the getters return fixed defaults and read nothing: 0 for counts and ids,
  // 0xFF for the table_id, 0xFFFF for the length.
  Held<CEit> empty(Bytes{});
  EXPECT_EQ(empty.view.getNumberOfLoopEntities(), 0u);
  EXPECT_EQ(empty.view.getServiceId(), 0);
  EXPECT_EQ(empty.view.getTableId(), 0xFF);
  EXPECT_EQ(empty.view.getPrivateSectionLength(), 0xFFFF);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(empty.view.getPrivateData(&data, &size), kSectionNoLoop);
  // The handle passed in is checked before it is replaced. 0x20000 is neither unset nor marked by
  // 0x10000, so it is refused and kept; 0x10005 is a valid old handle and becomes 0x10003.
  LoopHandle h = 0x20000;
  EXPECT_EQ(empty.view.CSection::getLoopHandle(3, &h), kSectionBadHandle);
  EXPECT_EQ(h, 0x20000u);
  h = 0x10005;
  EXPECT_EQ(empty.view.CSection::getLoopHandle(3, &h), 0u);
  EXPECT_EQ(h, 0x10003u);
  // An unset handle counts as index 0, so getIndex() alone can't tell it from a handle to the
  // first entry.
  EXPECT_EQ(empty.view.getIndex(kLoopHandleUnset), 0u);
  EXPECT_EQ(empty.view.getIndex(0x10007), 7u);
  // Seven bytes end after the fourth of the five JST_time bytes, so no pointer to the time may be
  // given out.
  Held<CTot> short_tot(Bytes{0x73, 0x70, 0x0B, 0xE9, 0x0B, 0x18, 0x00});
  unsigned char n = 0;
  EXPECT_EQ(short_tot.view.getJstTime(&n), nullptr);
}

// ---- NBIT, LDT, SDTT, CDT, EMM, DII

TEST(AribTables, NbitKeysAndTheirLimit) {
  const Bytes s = nbit_sample();
  uint16_t key = 0;
  ASSERT_EQ(NBIT_getKeyID(s.data(), len(s), 0, 1, &key), 0);
  EXPECT_EQ(key, 0x5678);
  key = 0xBEEF;
  // The entry has two keys, and its descriptors follow directly. Without the limit, index 2 would
  // return descriptor bytes as a key.
  EXPECT_EQ(NBIT_getKeyID(s.data(), len(s), 0, 2, &key), -1);
  EXPECT_EQ(key, 0xBEEF);
  uint16_t count = 0;
  ASSERT_EQ(NBIT_getNumberOfDescriptor(s.data(), len(s), 0, &count), 0);
  EXPECT_EQ(count, 1);
}

// An entry whose descriptor loop is empty is whole at 7 bytes plus its keys, also as the
// last entry before the CRC.
TEST(AribTables, NbitEntryWithoutDescriptorsCounts) {
  tsgen::NbitInformation i[2];
  i[0].information_id = 1;
  i[0].keys = {0x1234};
  i[0].descriptors = tsgen::board_information_descriptor("T", "X");
  i[1].information_id = 2;
  // Two keys make this entry 7 + 4 = 11 bytes, ending exactly where the CRC_32 begins. A bound
  // that asks for even one byte more would lose it.
  i[1].keys = {0x5678, 0x9ABC};
  const Bytes s = tsgen::nbit(false, 0x0007, 0, {i, 2})[0];
  uint32_t count = 0;
  ASSERT_EQ(NBIT_getNumberOfInformationLoopEntities(s.data(), len(s), &count), 0);
  EXPECT_EQ(count, 2u);
  uint16_t id = 0;
  ASSERT_EQ(NBIT_getInformationID(s.data(), len(s), 1, &id), 0);
  EXPECT_EQ(id, 2);
  // Starts at 99, so that the expected 0 must have been written by the call.
  uint16_t descriptors = 99;
  ASSERT_EQ(NBIT_getNumberOfDescriptor(s.data(), len(s), 1, &descriptors), 0);
  EXPECT_EQ(descriptors, 0);
}

TEST(AribTables, SdttContentFieldsAndOffsets) {
  tsgen::SdttContent a;
  a.group = 5;
  a.target_version = 0xABC;
  a.descriptors = Bytes{0x01, 0x00};
  tsgen::SdttContent b;
  b.group = 1;
  Bytes s = sdtt_sample({a, b});
  Held<CSdtt> sdtt(s);
  // The group takes the upper four bits and the target version the twelve below: 5 and 0xABC
  // become 0x5A 0xBC.
  EXPECT_EQ(s[15], 0x5A);
  EXPECT_EQ(s[16], 0xBC);
  EXPECT_EQ(sdtt.view.getTargetVersion(0x10000), 0xABC);
  EXPECT_EQ(sdtt.view.getGroupId(0x10000), 5);
  // Content 1 starts after content 0's 8 fixed bytes and its content_description_length.
  EXPECT_EQ(getOffsetOfContentsLoop(s.data(), len(s), 1), 15u + 8 + 2);
  EXPECT_EQ(sdtt.view.getGroupId(0x10001), 1);
  // 0 means that there is no such content. It can't be mistaken for an offset, because the first
  // content starts at 15.
  EXPECT_EQ(getOffsetOfContentsLoop(s.data(), len(s), 2), 0u);
}

TEST(AribTables, CdtLogoFunctionsNeedDataTypeOne) {
  Bytes module{0x02, 0x01, 0x23, 0xF0, 0x01, 0x00, 0x00};  // logo_id bytes 0x01 0x23, data_size 0
  Held<CCdt> logo(cdt_sample(1, module));
  EXPECT_EQ(logo.view.getLogoId(), 0x123);
  // Starts with a non-null pointer and a size of 9, so the test sees that both are reset for a
  // logo without data. The pointer is never followed.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  uint32_t size = 9;
  ASSERT_EQ(CDT_getLogoData(logo.data.data(), len(logo.data), &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  // The same module bytes under data type 2 must not be read as a logo: the plain function fails,
  // and the view returns 0 or null.
  Held<CCdt> other(cdt_sample(2, module));
  uint8_t type = 0;
  EXPECT_EQ(CDT_getLogoType(other.data.data(), len(other.data), &type), -1);
  EXPECT_EQ(other.view.getLogoId(), 0);
  EXPECT_EQ(other.view.getDataModuleByte(&size), nullptr);
}

TEST(AribTables, EmmAreasOfMessageLengthFour) {
  Held<CEmmIndividualMessage> emm(emm_sample(0, 4, 0));
  ASSERT_EQ(emm.view.getNumberOfLoopEntities(), 1u);
  EXPECT_EQ(emm.view.getCardId(0x10000), 0x010203040506ull);
  EXPECT_EQ(emm.view.getMessageControl(0x10000), 0x04);
  const uint8_t* area = nullptr;
  uint32_t size = 9;
  ASSERT_EQ(EMMIndividualMessage_getMessageArea(emm.data.data(), len(emm.data), 0, &area, &size), 0);
  EXPECT_EQ(size, 0u);
  // An empty area still yields a pointer here, to the byte after the 8 header and 12 entry bytes,
  // which is the start of the CRC_32. The common message below returns null for its empty area, so
  // callers must go by the size.
  EXPECT_EQ(area, emm.data.data() + 8 + 12);
  Held<CEmmCommonMessage> common(emm_common_sample(0, 0));
  EXPECT_EQ(common.view.getMessageArea(&size), nullptr);
  EXPECT_EQ(size, 0u);
  Held<CEmmCommonMessage> text(emm_common_sample(3, 3));
  EXPECT_EQ(text.view.getCaBroadcasterGroupId(), 0x11);
  EXPECT_EQ(text.view.getFormatNumber(), 0x05);
  ASSERT_NE(text.view.getMessageArea(&size), nullptr);
  EXPECT_EQ(size, 3u);
}

TEST(AribTables, DiiOfAnotherMessageIdIsRefused) {
  const tsgen::CarouselModule m{1, 1, Bytes(100, 0x11), Bytes{0xAA, 0xBB}};
  Bytes s = tsgen::dii(0x80000002, 7, 4066, {&m, 1});
  // The message lies between the 8-byte section header and the 4-byte CRC_32, hence 12 bytes less
  // than the section.
  const uint8_t* msg = s.data() + 8;
  const uint32_t size = len(s) - 12;
  int32_t verdict = 7;
  ASSERT_EQ(DII_checkValidity(msg, size, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  uint8_t info_length = 0;
  ASSERT_EQ(DII_getModuleInfoLength(msg, size, 0, &info_length), 0);
  EXPECT_EQ(info_length, 2);
  uint16_t id = 0;
  // The message describes one module, so index 1 is already past the end.
  EXPECT_EQ(DII_getModuleId(msg, size, 1, &id), -1);
  Bytes other = with(s, 8 + 3, 0x03);  // messageId 0x1003
  // The call succeeds for a foreign or cut message as well; only the verdict refuses it.
  ASSERT_EQ(DII_checkValidity(other.data() + 8, size, &verdict), 0);
  EXPECT_EQ(verdict, -1);
  ASSERT_EQ(DII_checkValidity(msg, size - 3, &verdict), 0);  // the private data no longer fits
  EXPECT_EQ(verdict, -1);
}

// ---- loops whose lengths come from the bytes

// SDT with two services: the first one's descriptor claims 3 bytes more than its loop holds.
TEST(LoopBounds, EntryDescriptorsStayInsideTheirLoop) {
  tsgen::SdtService a, b;
  a.service_id = 1;
  a.descriptors = Bytes{0x48, 0x02, 0x01, 0x00};
  b.service_id = 2;
  b.descriptors = Bytes{0x48, 0x02, 0x01, 0x00};
  const tsgen::SdtService services[] = {a, b};
  Bytes sdt = tsgen::sdt(true, 1, 1, 0, services)[0];
  // Byte 16 is the first descriptor: 8 header bytes, 3 before the services and 5 for the service
  // entry. With length 5 it would span 7 bytes in a loop of 4.
  sdt[16 + 1] = 0x05;  // first service's descriptor runs into the second service entry
  tsgen::reseal(sdt);
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(SDT_getServiceLoopDescriptor(sdt.data(), len(sdt), 0, 0, &d, &size), -1);
  // The second service is still found, because the walk over the services uses each loop length
  // and not the lengths of the descriptors inside.
  ASSERT_EQ(SDT_getServiceLoopDescriptor(sdt.data(), len(sdt), 1, 0, &d, &size), 0);
  EXPECT_EQ(size, 4u);
  // The last service's loop length runs 3 bytes past the CRC_32: still counted, never read.
  Bytes last = tsgen::sdt(true, 1, 1, 0, services)[0];
  // The low byte of the second service's loop length: the services start at 11, the first takes 5
  // + 4 = 9 bytes, and the length ends at byte 4 of the next entry.
  last[11 + 9 + 4] = 0x07;
  tsgen::reseal(last);
  uint32_t count = 0;
  ASSERT_EQ(SDT_getNumberOfServiceLoopEntities(last.data(), len(last), &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(SDT_getServiceLoopDescriptors(last.data(), len(last), 1, &d, &size), -1);
  Bytes longer = last;
  // The bound has to come from section_length. With the extra bytes a check against the buffer
  // size alone would let the loop through.
  longer.resize(longer.size() + 16, 0x48);  // even when the buffer holds the bytes
  EXPECT_EQ(SDT_getServiceLoopDescriptors(longer.data(), len(longer), 1, &d, &size), -1);

  // EIT: an event whose descriptor reaches into the CRC_32.
  Bytes eit = eit_sample();
  // Inserts a three-byte descriptor before the CRC_32 and sets the event's loop length to match.
  // The first read must succeed, so that the later failure can only come from the changed
  // descriptor length.
  eit.insert(eit.end() - 4, {0x4D, 0x01, 0x00});
  eit[14 + 11] = 3;  // descriptors_loop_length of the event
  psisi::seal(eit);
  ASSERT_EQ(EIT_getEventLoopDescriptor(eit.data(), len(eit), 0, 0, &d, &size), 0);
  // Byte 14 + 12 is the descriptor's tag and the next its length. With 4 it needs 6 bytes, while
  // its loop has 3.
  eit[14 + 12 + 1] = 0x04;  // the descriptor now claims the CRC_32's bytes
  tsgen::reseal(eit);
  EXPECT_EQ(EIT_getEventLoopDescriptor(eit.data(), len(eit), 0, 0, &d, &size), -1);
  CShortEventDescriptor event;
  Held<CEit> view(eit);
  EXPECT_FALSE(view.view.bindDescriptor(0x10000, 0, &event));

  // BIT: a broadcaster descriptor past its loop.
  Bytes bit = bit_sample(Bytes{0xD8, 0x01, 0x41});
  // The broadcaster entry starts here. Its id and loop length take three bytes, so the length byte
  // of its first descriptor is at `first` + 4.
  const size_t first = 10 + len12_of_first(bit);
  bit[first + 3 + 1] = 0x05;
  tsgen::reseal(bit);
  EXPECT_EQ(BIT_getBroadcasterLoopDescriptor(bit.data(), len(bit), 0, 0, &d, &size), -1);
}

TEST(LoopBounds, SdttDescriptorLoopInsideItsContent) {
  tsgen::SdttContent c;
  c.schedules.push_back({1797447600, 3600});
  c.descriptors = tsgen::descriptor(0xC9, Bytes(17, 0));
  Bytes s = sdtt_sample({c});
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(SDTT_getContentsLoopDescriptors(s.data(), len(s), 0, &loop, &size), 0);
  // The 17 payload bytes plus tag and length. The schedule comes before the descriptors in the
  // same content and must not be counted.
  EXPECT_EQ(size, 19u);
  // schedule_description_length above content_description_length: an empty loop.
  Bytes big_schedule = s;
  big_schedule[15 + 6] = 0x7F;
  tsgen::reseal(big_schedule);
  // Unlike the SDT functions, this one returns success with a null loop and size 0 when the
  // lengths contradict each other, so callers have to look at the size.
  ASSERT_EQ(SDTT_getContentsLoopDescriptors(big_schedule.data(), len(big_schedule), 0, &loop, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(loop, nullptr);
  // content_description_length reaching into the CRC_32: an empty loop too.
  Bytes into_crc = s;
  // The 12-bit length is spread over a byte and the upper half of the next. Raised by 2, a length
  // of 27 (0x01B) becomes 0x01D, stored as 0x01 and 0xD; the lower half belongs to other bits and
  // is kept.
  const uint32_t content = (into_crc[15 + 4] << 4 | into_crc[15 + 5] >> 4) + 2;
  into_crc[15 + 4] = uint8_t(content >> 4);
  into_crc[15 + 5] = uint8_t((content & 0x0F) << 4 | (into_crc[15 + 5] & 0x0F));
  tsgen::reseal(into_crc);
  ASSERT_EQ(SDTT_getContentsLoopDescriptors(into_crc.data(), len(into_crc), 0, &loop, &size), 0);
  EXPECT_EQ(size, 0u);
  Held<CSdtt> view(into_crc);
  CDownloadContentDescriptor dl;
  // The view passes the empty loop on as "nothing more", the same answer as for a loop that has
  // been read to its end.
  EXPECT_EQ(view.view.getDescriptor(0x10000, &dl, 0), kSectionNothingMore);
}

TEST(LoopBounds, EmmMessageAreasInsideTheLoop) {
  struct Case {
    const char* name;
    Bytes section;
    bool ok;
    uint32_t size;
  };
  // The area is message_length - 4 bytes. Lengths 3 and 0 would wrap around in an unsigned
  // subtraction, so they must be refused first. Length 9 claims 5 bytes where 2 are present, which
  // reaches 3 bytes into the CRC_32; 0xFFFF goes far beyond the section.
  const Case cases[] = {
      {"message_length 6", emm_sample(0, 6, 2), true, 2},
      {"message_length 4", emm_sample(0, 4, 0), true, 0},
      {"message_length 3", emm_sample(0, 3, 0), false, 0},
      {"message_length 0", emm_sample(0, 0, 0), false, 0},
      {"message_length past the crc", emm_sample(0, 9, 2), false, 0},
      {"message_length 0xFFFF", emm_sample(0, 0xFFFF, 2), false, 0},
  };
  for (const Case& c : cases) {
    const uint8_t* area = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(EMMIndividualMessage_getMessageArea(c.section.data(), len(c.section), 0, &area, &size), c.ok ? 0 : -1)
        << c.name;
    // The size is compared only after a success, since a failed call makes no promise about it
    // here.
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.name;
    }
  }
  Held<CEmmCommonMessage> past(emm_common_sample(5, 3));  // 2 bytes into the CRC_32
  uint32_t size = 7;
  EXPECT_EQ(past.view.getMessageArea(&size), nullptr);
  // The view's getter does set the size on refusal: the 7 from before becomes 0, so a caller that
  // checks only the size reads nothing.
  EXPECT_EQ(size, 0u);
}

}  // namespace
