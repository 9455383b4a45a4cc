// The management information file and its model: the new file byte for byte under three time
// zones, the date and zone fields, sizes and capacity, the VOBU entry list and the memory
// layer; parsing every table of a full image and writing it back, each parse code from an
// image spoiled for it, and every truncation refused without a read past the image.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "disc-writer/dvd/vrlib/rtr_vmg_access.h"
#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "disc-writer/dvd/vrlib/tests/vmg_image.h"

namespace {

using vmg_image::ScopedTZ;

// The writer takes no length, so the buffer must first be sized by GetSaveDataSize() on the same
// unchanged model. A caller that expects a refusal passes `result`; without it a non-zero code
// fails the test here.
std::vector<uint8_t> serialise(const RTR_VMG& m, int32_t* result = nullptr) {
  std::vector<uint8_t> out(m.GetSaveDataSize());
  const int32_t r = m.SetBfr_fromThis(out.data());
  if (result) *result = r;
  else EXPECT_EQ(r, 0);
  return out;
}

// Parses a copy of the bytes held in a block of exactly their size, so that AddressSanitizer
// sees any read past them.
int32_t parse(RTR_VMG& m, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> exact(bytes);
  exact.shrink_to_fit();
  // The truncation test starts at zero bytes, and an empty vector is handed over as a null pointer
  // with size 0.
  return m.SetRTR_VMG(exact.empty() ? nullptr : exact.data(), exact.size());
}

TEST(VmgNewFile, ByteForByteUnderThreeZones) {
  const struct {
    const char* tz;
    // The low 12 bits are the offset from UTC in minutes, in two's complement: Tokyo is +540 =
    // 0x21C. A POSIX zone string counts westwards, so XXX5:30 is -330, and 4096 - 330 = 3766 =
    // 0xEB6.
    uint16_t tm_zone;
  } cases[] = {{"Asia/Tokyo", 0x121C}, {"UTC", 0x1000}, {"XXX5:30", 0x1EB6}};
  for (const auto& c : cases) {
    // Declared before the model, so the zone is in force while the model is built and written, and
    // is put back after the model is gone.
    ScopedTZ zone(c.tz);
    RTR_VMG m;
    EXPECT_EQ(m.GetSaveDataSize(), 540u) << c.tz;
    EXPECT_EQ(serialise(m), vmg_image::new_file(c.tm_zone)) << c.tz;
    EXPECT_TRUE(RTR_VMG::CheckFile_VR_MANGR(serialise(m).data()));
  }
}

TEST(VmgFields, DatesZonesAndSizes) {
  uint8_t tm[5];
  CDateTime d;
  d.year = 2006, d.month = 1, d.day = 2, d.hour = 3, d.minute = 4, d.second = 5;
  SetTimeStruct_toTM(d, tm);
  // The fields are packed without regard to byte borders. 2006 = 31 * 64 + 22, so the first byte
  // is 0x1F and the 22 fills the upper six bits of the second, 22 * 4 = 0x58.
  EXPECT_EQ(std::vector<uint8_t>(tm, tm + 5), (std::vector<uint8_t>{0x1F, 0x58, 0x44, 0x31, 0x05}));
  // The reading rule of the file, byte by byte.
  EXPECT_EQ(tm[0] * 64 + tm[1] / 4, 2006);
  EXPECT_EQ((tm[1] % 4) * 4 + tm[2] / 64, 1);
  EXPECT_EQ((tm[2] / 2) % 32, 2);
  EXPECT_EQ((tm[2] % 2) * 16 + tm[3] / 16, 3);
  EXPECT_EQ((tm[3] % 16) * 4 + tm[4] / 64, 4);
  EXPECT_EQ(tm[4] % 64, 5);
  const CDateTime back = GetTimeStruct_fromTM(tm);
  EXPECT_EQ(back.year, 2006);
  EXPECT_EQ(back.second, 5);
  // The minute straddles two bytes, sharing one with the hour and the other with the second. A
  // setter that wrote whole bytes would lose the hour read back below.
  SetMinute_toTM(tm, 59);
  EXPECT_EQ(GetMinute_fromTM(tm), 59);
  EXPECT_EQ(GetHour_fromTM(tm), 3);

  const struct {
    uint16_t tm_zone;
    // 0xDE4 is 3556, and 3556 - 4096 = -540. The answer is the same with 0 or 1 in the top four
    // bits, so the offset must be taken without them; GetTZ_TY returns them.
    int16_t minutes;
  } zones[] = {{0x121C, 540}, {0x1DE4, -540}, {0x0DE4, -540}, {0x03E8, 1000}, {0x1FFF, -1}, {0x1000, 0}};
  for (const auto& z : zones) EXPECT_EQ(GetOFFSET(z.tm_zone), z.minutes) << std::hex << z.tm_zone;
  EXPECT_EQ(GetTZ_TY(0x121C), 1);

  M_VOBI v{};
  v.TM_ENT_Ns = 2;
  v.VOBU_ENT_Ns = 10;
  // 33 fixed bytes, 2 time entries of 7 and 10 VOBU entries of 3: 33 + 14 + 30 = 77. The seamless
  // part adds 12 bytes and an audio gap 16. The type byte is assigned anew each time, so the last
  // size is 77 + 16, without the seamless part.
  EXPECT_EQ(RTR_VMG::GetM_VOBI_ByteSize(v), 77u);
  v.VOB_TY[1] = 0x80;  // SML_FLG
  EXPECT_EQ(RTR_VMG::GetM_VOBI_ByteSize(v), 89u);
  v.VOB_TY[1] = 0x08;  // A1_GAP_LOC
  EXPECT_EQ(RTR_VMG::GetM_VOBI_ByteSize(v), 93u);

  EXPECT_EQ(GetHH_MM_SS_specTimeSec(3725), "01:02:05");
  // The second field counts to 300 and then carries: 200 + 150 = 350 leaves 50, and the first
  // field becomes 10 + 5 + 1.
  EXPECT_EQ((_PTM_{10, 200} + _PTM_{5, 150}), (_PTM_{16, 50}));
}

TEST(VmgModel, CapacityAndMovieSize) {
  const struct {
    uint8_t programmes;
    uint16_t vobs;
    // The room is the smaller of 99 less the programmes and 999 less the VOBs. 998 VOBs leave 1
    // although 99 programmes would fit. Counts above the limits, 120 or 1200, must give 0 and not
    // wrap round to a large unsigned number.
    uint8_t room;
  } cases[] = {{98, 10, 1}, {99, 10, 0}, {0, 0, 99}, {0, 998, 1}, {120, 10, 0}, {0, 1200, 0}};
  for (const auto& c : cases) {
    RTR_VMG m;
    m.ORG_PGCI.PG_Ns = c.programmes;
    m.M_VOBI_SRP_Ns = c.vobs;
    EXPECT_EQ(m.IsAddProgram(), c.room) << int{c.programmes} << " " << c.vobs;
  }
  RTR_VMG m;
  EXPECT_EQ(m.GetVR_MOVIE_SZ(), 0u);
  M_VOBI v{};
  v.VOBU_ENT_Ns = 2;
  // The middle byte holds the playback time in its upper six bits and the top two bits of the size
  // in its lower two; the last byte is the rest of the size. Hence 0x03 and 0xFF below make 1023.
  v.vobu_ent = {{17, 30 << 2, 200}, {17, 30 << 2 | 0, 180}};
  m.m_vobi.push_back(v);
  EXPECT_EQ(m.GetVR_MOVIE_SZ(), 380u);
  m.m_vobi.back().ADR_OFS = 1000;
  m.m_vobi.back().vobu_ent[1] = {0, 0x03, 0xFF};  // the largest 10-bit size
  EXPECT_EQ(m.GetVR_MOVIE_SZ(), 1000u + 200 + 1023);
}

TEST(VmgModel, VobuEntryListKeepsOnlyTheNextNumber) {
  VOBU_ENT_mg list;
  // The arguments are the entry number counted from 1, the first reference size, the playback time
  // and the size.
  list.Set(1, 3, 30, 100);
  list.Set(2, 4, 28, 90);
  list.Set(4, 5, 20, 50);  // not the count + 1: ignored
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.PlaybackTimeSum(), 58u);
  EXPECT_EQ(list.SizeSum(), 190u);
  EXPECT_EQ(list.GetVOBU_SZ_specEntn(2), 90);
  EXPECT_EQ(list.Get1STREF_SZ_specEntn(1), 3);
  // Asking for an entry that is not there gives 0 or a null pointer, so a 0 alone does not prove
  // that the entry exists.
  EXPECT_EQ(list.GetVOBU_PB_TM_specEntn(3), 0);
  EXPECT_EQ(list.GetVOBU_ENT_Ptr_specEntn(4), nullptr);
  EXPECT_FALSE(list.Overfull());
  EXPECT_EQ(list.TooLargeEntry(), 0u);
  // The list stores the value all the same and reports the entry's number on request; 0 from
  // TooLargeEntry() means that every entry fits.
  list.Set(3, 1, 64, 10);  // more fields than the file's 6 bits hold
  EXPECT_EQ(list.TooLargeEntry(), 3u);
}

TEST(VmgModel, MemoryLayer) {
  uint8_t block[4] = {1, 2, 3, 4};
  // A pointer that is already set comes back as it is, whatever the size, so the call does not
  // enlarge a block.
  EXPECT_EQ(CreateMemory(block, 10), block);
  EXPECT_EQ(CreateMemory(nullptr, 0), nullptr);
  void* p = CreateMemory(nullptr, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(p)[7], 0);
  static_cast<uint8_t*>(p)[0] = 9;
  // Growing keeps the old bytes and clears the added ones. The block may move, so the returned
  // pointer must replace the old one. A new size of 0 below does not free it, and DeleteMemory is
  // still due.
  p = RecreateMemory(p, 8, 16);
  EXPECT_EQ(static_cast<uint8_t*>(p)[0], 9);
  EXPECT_EQ(static_cast<uint8_t*>(p)[15], 0);
  EXPECT_EQ(RecreateMemory(p, 16, 0), p);
  DeleteMemory(p);
  uint8_t out[4] = {};
  // The result is the source position behind the copied bytes, so that reads can be chained. Null
  // means refusal, for a null target or one equal to the source; a count of 0 returns the source
  // itself.
  EXPECT_EQ(CopyBytes(block, out, 4), block + 4);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(CopyBytes(block, nullptr, 4), nullptr);
  EXPECT_EQ(CopyBytes(block, block, 4), nullptr);
  EXPECT_EQ(CopyBytes(block, out, 0), block);
  EXPECT_EQ(Show4Bytes(block, 0), 0x01020304u);
  EXPECT_EQ(Show2Bytes(block, 2), 0x0304);
  BlockZero(out, 4);
  EXPECT_EQ(out[0], 0);
}

TEST(VmgParse, FullImageReadAndWrittenBack) {
  for (bool empty_tables : {false, true}) {
    const vmg_image::Full f = vmg_image::full(empty_tables);
    RTR_VMG m;
    ASSERT_EQ(parse(m, f.image), 0) << empty_tables;
    EXPECT_EQ(m.GetSaveDataSize(), f.image.size());
    EXPECT_EQ(serialise(m), f.image) << empty_tables;
    // Zero bytes up to 32,768 are not part of the information.
    std::vector<uint8_t> padded(f.image);
    // The length of the information comes from the end address in the header, not from the buffer
    // size, so the padded image is written back without its padding.
    padded.resize(32768);
    RTR_VMG p;
    ASSERT_EQ(parse(p, padded), 0);
    EXPECT_EQ(serialise(p), f.image);
    if (empty_tables) {
      EXPECT_EQ(GetUD_PGCI_SRP_Ns(m), 0);
      EXPECT_EQ(GetIT_TXT_SRP_Ns(m), 0);
      EXPECT_EQ(GetMNFI_Ns(m), 0);
    }
  }
  const vmg_image::Full f = vmg_image::full();
  RTR_VMG m;
  ASSERT_EQ(parse(m, f.image), 0);
  EXPECT_EQ(GetTM_ZONE(m), 0x121C);
  EXPECT_EQ(GetPL_CREATE_TM(m, 1), 0x0531445816ull + 0x1F - 0x16);  // 1F 58 44 31 05, first byte lowest
  EXPECT_EQ(GetIT_TXT_SRPN(m, uint8_t{1}), 2);
  EXPECT_EQ(GetM_VOB_STI_Ns(m), 2);
  // The second entry's first byte is 0x41: the compression mode is the 1 in its top two bits, the
  // application flag the 1 at the bottom. The first entry, 0x40, could not show the flag.
  EXPECT_EQ(V_Video_compression_mode(GetM_V_ATR(m, 2)), 1);
  EXPECT_EQ(V_Application_Flag(GetM_V_ATR(m, 2)), 1);
  EXPECT_EQ(A_Bitrate(GetA_ATR0(m, 1)), 7);
  EXPECT_EQ(GetSML_FLG(GetVOB_TY(m, 1)), 1);
  EXPECT_EQ(GetA0_GAP_LOC(GetVOB_TY(m, 1)), 1);
  EXPECT_EQ(GetPREV_VOB_LAST_SCR(m, 1), (_PTM_{20, 2}));
  // The VOB number counts from 1 but the audio stream from 0: stream 1 has the second gap length,
  // 6.
  EXPECT_EQ(GetVOB_A_GAP_LEN(m, 1, 1), 6);
  EXPECT_EQ(GetVOB_V_E_PTM(m, 1), (_PTM_{91000, 150}));
  EXPECT_EQ(GetVOBU_PB_TM(m, 2, 3), 20);
  EXPECT_EQ(GetVOBU_SZ(m, 2, 1), 40);
  EXPECT_EQ(GetVOBU_ADR(m, 2, 2), 70u);
  // The last VOB's offset of 190 already covers VOB 1's 100 + 90, so only VOB 2's own sizes are
  // added.
  EXPECT_EQ(m.GetVR_MOVIE_SZ(), 190u + 40 + 30 + 20);
  EXPECT_EQ(GetS_VOB_ENT_TY(m, 1, 4), 0xC0);
  EXPECT_EQ(GetAA_ENTN(m, 1, 4), 2);
  EXPECT_EQ(GetAA_PART_PB_TM(m, 1, 2), 6);
  EXPECT_EQ(GetC_Ns(m.ORG_PGCI, 1), 2);
  EXPECT_EQ(GetM_EP_TY(m.ORG_PGCI, 1, 2), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(GetM_PRM_TXTI(m.ORG_PGCI, 1, 2)), "CHAPTER");
  EXPECT_EQ(GetM_CI(m.ORG_PGCI, 3), nullptr);  // a still cell
  EXPECT_EQ(GetE_S_VOB_ENTN(m.ORG_PGCI, 3), 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(GetS_PRM_TXTI(m.ORG_PGCI, 3, 2)), "STILL");
  EXPECT_EQ(GetM_VOBI_SRPN(*GetUD_PGCI(m, 1), 1), 2);
  EXPECT_EQ(GetIT_TXT_SZ(m, 2), 7);
  EXPECT_EQ(GetIT_TXT(m, 2)[5], 0x01);
  // The vector counts from 0, so this is the second entry with its four data bytes; GetMNFI_DT
  // below counts entries from 1 and reads the first.
  EXPECT_EQ(m.mnfi[1].MNFI_DT.size(), 4u);
  EXPECT_EQ(GetMNFI_DT(m, 1)[2], 3);
  EXPECT_EQ(GetCI_SA(m.ORG_PGCI, 4), 0u);
  // One PGCI alone: the position after it, none when it would pass the end given.
  stVR_PGCI ud;
  // The PGCI follows the table's 6-byte head and its single 4-byte search pointer.
  const uint8_t* at = f.image.data() + f.ud_pgcit + 10;
  const uint8_t* end = f.image.data() + f.txtdt_mg;
  EXPECT_EQ(RTR_VMG::SetPGCI(at, end, ud), end);
  EXPECT_EQ(GetCI_SRP_Ns(ud), 1);
  EXPECT_EQ(RTR_VMG::SetPGCI(at, end - 1, ud), nullptr);
  EXPECT_EQ(GetM_VOBI(m, 3), nullptr);
}

// Offsets of the full image's fields that the spoiled cases change.
struct Spoil {
  const char* what;
  // The thousands name the place of the failure: 41 the header and its addresses, 42 M_AVFIT, 43
  // S_AVFIT, 44 ORG_PGCI, 45 UD_PGCIT, 46 TXTDT_MG and 47 MNFIT.
  int32_t code;
  void (*apply)(vmg_image::Full&);
};

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { put16(b, at, v >> 16), put16(b, at + 2, v); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  // Each byte is widened before the shift, since a byte of 0x80 or more moved up 24 bits would not
  // fit a signed int.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(VmgParse, EachCodeFromAnImageSpoiledForIt) {
  // The offsets follow the layout of full(). The item text case raises the second text's size from
  // 7 to 8: it starts at 21, so it would end at 29 in a table of 28 bytes. In the last case the
  // first entry fills bytes 42 to 81, and a second start of 60 lies inside it.
  const Spoil spoils[] = {
      {"play lists past VMGI_EA", 41000, [](vmg_image::Full& f) { put32(f.image, 28, 519); }},
      {"image one byte short", 41001, [](vmg_image::Full& f) { f.image.pop_back(); }},
      {"shorter than VMGI_MAT", 41001, [](vmg_image::Full& f) { f.image.resize(300); }},
      {"ORG_PGCI outside", 41002, [](vmg_image::Full& f) { put32(f.image, 304, get32(f.image, 12) + 1); }},
      {"M_AVFIT outside", 41002, [](vmg_image::Full& f) { put32(f.image, 256, 0x7FFFFFFF); }},
      {"65 stream entries", 42000, [](vmg_image::Full& f) { f.image[f.m_avfit + 3] = 65; }},
      {"M_AVFIT overrun", 42000,
       [](vmg_image::Full& f) { put32(f.image, f.m_avfit + 4, get32(f.image, f.m_avfit + 4) - 1); }},
      {"VOBU entries past the image", 42000,
       [](vmg_image::Full& f) { put32(f.image, f.m_avfit + 4, 0x7FFFFFFF), f.image[f.m_avfit + 8 + 120 + 2 + 8 + 53] = 0xFF; }},
      {"65 still stream entries", 43000, [](vmg_image::Full& f) { f.image[f.s_avfit + 2] = 65; }},
      {"S_AVFIT overrun", 43000,
       [](vmg_image::Full& f) { put32(f.image, f.s_avfit + 4, get32(f.image, f.s_avfit + 4) - 1); }},
      {"cells past the image", 44000, [](vmg_image::Full& f) { put16(f.image, f.org_pgci + 2, 0xFFFF); }},
      {"UD_PGCIT overrun", 45000,
       [](vmg_image::Full& f) { put32(f.image, f.ud_pgcit + 2, get32(f.image, f.ud_pgcit + 2) - 1); }},
      {"UD PGCs past the image", 45000, [](vmg_image::Full& f) { f.image[f.ud_pgcit + 1] = 200; }},
      {"item text past the table", 46000, [](vmg_image::Full& f) { put16(f.image, f.txtdt_mg + 14, 8); }},
      {"item pointers past the table", 46000, [](vmg_image::Full& f) { put16(f.image, f.txtdt_mg + 2, 4000); }},
      {"MNFIT past the image", 47000,
       [](vmg_image::Full& f) { put32(f.image, f.mnfit + 2, get32(f.image, f.mnfit + 2) + 1); }},
      {"entry start before the previous entry's end", 47000, [](vmg_image::Full& f) { put16(f.image, f.mnfit + 40, 60); }},
  };
  for (const Spoil& s : spoils) {
    // Each spoil changes the image in place, so every case needs a new one.
    vmg_image::Full f = vmg_image::full();
    s.apply(f);
    RTR_VMG m;
    EXPECT_EQ(parse(m, f.image), s.code) << s.what;
  }
}

TEST(VmgParse, EveryTruncationRefusedWithoutAReadPastIt) {
  const vmg_image::Full f = vmg_image::full();
  for (size_t n = 0; n < f.image.size(); ++n) {
    std::vector<uint8_t> cut(f.image.begin(), f.image.begin() + static_cast<std::ptrdiff_t>(n));
    RTR_VMG plain;
    const int32_t r = parse(plain, cut);
    EXPECT_TRUE(r == 41000 || r == 41001) << n << " " << r;
    // The same cut with RTR_VMG_EA moved to it: the tables themselves run past the image.
    if (n >= 16) {
      put32(cut, 12, static_cast<uint32_t>(n - 1));
      RTR_VMG moved;
      const int32_t code = parse(moved, cut);
      EXPECT_GE(code, 41000) << n;
      EXPECT_LE(code, 47000) << n;
    }
  }
}

TEST(VmgSerialise, InconsistentModelRefused) {
  const vmg_image::Full f = vmg_image::full();
  {
    RTR_VMG m;
    ASSERT_EQ(parse(m, f.image), 0);
    ++m.RTR_VMG_EA;
    EXPECT_EQ(m.GetSaveDataSize(), 0u);
    // The size is set by hand because GetSaveDataSize() now answers 0; the extra byte gives room
    // up to the raised end address.
    std::vector<uint8_t> out(f.image.size() + 1);
    EXPECT_EQ(m.SetBfr_fromThis(out.data()), -20909);
  }
  {
    RTR_VMG m;
    ASSERT_EQ(parse(m, f.image), 0);
    m.S_AVFIT_SA += 2;  // a table not where its start address says
    std::vector<uint8_t> out(m.GetSaveDataSize());
    EXPECT_EQ(m.SetBfr_fromThis(out.data()), -20909);
  }
  {
    RTR_VMG m;
    ASSERT_EQ(parse(m, f.image), 0);
    // CI_SRP_Ns still says three cells while two records remain. The count and the vector must
    // change together, or the model has no size to save.
    m.ORG_PGCI.ci.pop_back();  // a cell slot without a record
    EXPECT_EQ(m.GetSaveDataSize(), 0u);
  }
}

}  // namespace
