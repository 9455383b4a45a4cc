// The update of the management information for an added recording: the first VOB of an empty
// file, a further cell, the time map's entries, titles and item texts, the time-zone move of a
// disc written elsewhere, the limits of 99 programmes, 999 VOBs and 64 stream-information
// entries, the VOBU lists the file cannot hold, 256 item texts, and the deletion of a
// programme; every changed model is written, read back and written again unchanged.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/dvd/vrlib/rtr_vmg_access.h"
#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "disc-writer/dvd/vrlib/tests/vmg_image.h"

namespace {

using vmg_image::ScopedTZ;

// The buffer takes its size from GetSaveDataSize, which has to agree with what SetBfr_fromThis
// writes. The two checks don't stop the test, so the bytes come back even after a failure.
std::vector<uint8_t> image_of(const RTR_VMG& m) {
  std::vector<uint8_t> out(m.GetSaveDataSize());
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(m.SetBfr_fromThis(out.data()), 0);
  return out;
}

// The model written, read back and written again gives the same bytes.
void expect_round_trip(const RTR_VMG& m) {
  // Comparing bytes instead of fields also catches a wrong address, count or size that the reader
  // and the writer treat differently. The ASSERT leaves just this helper; the calling test goes
  // on.
  const std::vector<uint8_t> a = image_of(m);
  RTR_VMG back;
  ASSERT_EQ(back.SetRTR_VMG(a.data(), a.size()), 0);
  EXPECT_EQ(image_of(back), a);
}

// Tests vary the bit rate to get distinct stream attributes: equal rates share one
// stream-information entry, a new rate needs another.
stVOB_STI attributes(uint8_t bitrate = 7) {
  stVOB_STI s{};
  s.AST_Ns = 1;
  s.video_compression_mode = 1;
  s.video_application_flag = 1;
  s.audio[0] = {2, 0, 0, 0, 1, bitrate};
  return s;
}

struct Vob {
  VOBU_ENT_mg entries;
  stVOB_STI sti = attributes();
  stVOB_Info info{};
  Vob(uint32_t vobus, uint32_t fields, uint32_t size) {
    // VOBU numbers count from 1. Each entry gets a first-reference size of 5 and the same length
    // and size, so totals are plain products.
    for (uint32_t n = 1; n <= vobus; ++n) entries.Set(n, 5, fields, size);
    info.start = {90000, 0};
    // A field counts as 1,501 ticks of the 90 kHz clock: 3 VOBUs of 30 fields end at 90000 +
    // 135090 = 225090. With no VOBUs, end equals start.
    info.end = {90000 + vobus * fields * 1501, 0};
  }
};

// A negative channel means no item text. A title of 64 bytes fills the whole copy, so strncpy adds
// no terminator.
stADDTXTI text(const char* title, int channel = -1) {
  stADDTXTI t{};
  std::strncpy(t.text.title, title, 64);
  if (channel >= 0) {
    t.text.item_text_flag = 1;
    t.text.first_code = 0x60;
    // Padding to three digits keeps the item text at a fixed length: channel 5 becomes "005",
    // stored as code, length and three characters, 5 bytes in total.
    std::snprintf(t.text.first_text, sizeof t.text.first_text, "%03d", channel);
  }
  return t;
}

CDateTime when(uint16_t year = 2020, uint8_t hour = 12) {
  CDateTime d;
  d.year = year, d.month = 6, d.day = 1, d.hour = hour, d.minute = 30, d.second = 0;
  return d;
}

// The VOB has to start where the recorded data ends, so start_sector is read from the model just
// before the add.
int32_t add(RTR_VMG& m, Vob& v, const stADDTXTI& t = text("REC"), CDateTime time = when()) {
  v.info.start_sector = m.GetVR_MOVIE_SZ();
  RTR_VMG_Modifier mod(&m);
  return mod.AddVOB_Once(&v.entries, &v.sti, &v.info, &t, time);
}

// Appends to the last programme, so the model must already hold one. No title is passed because
// that programme has its own.
int32_t add_cell(RTR_VMG& m, Vob& v, CDateTime time = when()) {
  v.info.start_sector = m.GetVR_MOVIE_SZ();
  RTR_VMG_Modifier mod(&m);
  return mod.AddVOB_Once_LastPGN(&v.entries, &v.sti, &v.info, time);
}

TEST(VmgModifier, FirstVobThenAFurtherCell) {
  ScopedTZ zone("UTC");
  RTR_VMG m;
  Vob first(3, 30, 200);
  ASSERT_EQ(add(m, first), 0);
  EXPECT_EQ(GetM_VOB_STI_Ns(m), 1);
  EXPECT_EQ(GetM_AVFI_Ns(m), 1);
  EXPECT_EQ(GetM_VOBI_SRP_Ns(m), 1);
  EXPECT_EQ(GetM_VOBI_SA(m, 1), 74u);
  EXPECT_EQ(GetPG_Ns(m.ORG_PGCI), 1);
  EXPECT_EQ(GetCI_SRP_Ns(m.ORG_PGCI), 1);
  EXPECT_EQ(GetCI_SA(m.ORG_PGCI, 1), 150u);
  EXPECT_EQ(GetADR_OFS(m, 1), 0u);
  EXPECT_EQ(GetVOBU_ENT_Ns(m, 1), 3);
  EXPECT_EQ(GetVOBU_PB_TM(m, 1, 2), 30);
  EXPECT_EQ(GetVOBU_SZ(m, 1, 3), 200);
  EXPECT_EQ(Get1STREF_SZ(m, 1, 1), 5);
  // The lowest byte of the value holds the top eight bits of the 14-bit year: 2020 >> 6 = 31.
  EXPECT_EQ(GetVOB_REC_TM(m, 1) & 0xFF, uint64_t{2020 >> 6});
  EXPECT_EQ(GetM_VOBI_SRPN(m.ORG_PGCI, 1), 1);
  EXPECT_EQ(GetC_V_S_PTM(m.ORG_PGCI, 1), first.info.start);
  EXPECT_EQ(A_Bitrate(GetA_ATR0(m, 1)), 7);
  EXPECT_EQ(V_Video_compression_mode(GetM_V_ATR(m, 1)), 1);
  EXPECT_EQ(m.GetVR_MOVIE_SZ(), 600u);
  expect_round_trip(m);

  Vob second(2, 30, 100);
  ASSERT_EQ(add_cell(m, second), 0);
  EXPECT_EQ(GetM_VOB_STI_Ns(m), 1);  // equal attributes reuse entry 1
  EXPECT_EQ(GetM_VOB_STIN(m, 2), 1);
  EXPECT_EQ(GetC_Ns(m.ORG_PGCI, 1), 2);
  // The second cell adds a 4-byte search pointer ahead of the cell data, so cell 1 moves from 150
  // to 154. The VOB information below moves from 74 to 78 in the same way.
  EXPECT_EQ(GetCI_SA(m.ORG_PGCI, 1), 154u);
  EXPECT_EQ(GetADR_OFS(m, 2), 600u);
  EXPECT_EQ(GetM_VOBI_SA(m, 1), 78u);
  expect_round_trip(m);

  // A third VOB with other attributes appends an entry and moves the VOB information by 60.
  Vob third(1, 30, 50);
  third.sti = attributes(6);
  const uint32_t sa2 = GetM_VOBI_SA(m, 2);
  ASSERT_EQ(add(m, third), 0);
  EXPECT_EQ(GetM_VOB_STI_Ns(m), 2);
  EXPECT_EQ(GetM_VOB_STIN(m, 3), 2);
  // 64 is the 60-byte stream entry plus the 4-byte search pointer of the third VOB.
  EXPECT_EQ(GetM_VOBI_SA(m, 2), sa2 + 64);
  EXPECT_EQ(GetADR_OFS(m, 3), 800u);
  expect_round_trip(m);
}

TEST(VmgModifier, TimeMapEntries) {
  // Entries stand at fields 0, 600, 1200 and so on, as long as the field exists, giving (fields -
  // 1) / 600 + 1. With 1,200 fields the last is number 1199, so there are 2 entries; field 1,201
  // brings the third.
  const struct {
    uint32_t vobus, fields;
    uint16_t entries;
  } cases[] = {{1199, 1, 2}, {1200, 1, 2}, {1201, 1, 3}, {40, 30, 2}, {1, 1, 1}};
  for (const auto& c : cases) {
    RTR_VMG m;
    Vob v(c.vobus, c.fields, 1);
    ASSERT_EQ(add(m, v), 0);
    EXPECT_EQ(GetTM_ENT_Ns(m, 1), c.entries) << c.vobus;
  }
  // VOBUs of 29 fields and 10 sectors: field 600 lies 20 fields into VOBU 21, 200 sectors in.
  RTR_VMG m;
  Vob v(50, 29, 10);
  ASSERT_EQ(add(m, v), 0);
  EXPECT_EQ(GetTM_ENT_Ns(m, 1), 3);
  EXPECT_EQ(GetVOBU_ENTN(m, 1, 1), 1);
  EXPECT_EQ(GetTM_DIFF(m, 1, 1), 0);
  EXPECT_EQ(GetVOBU_ENTN(m, 1, 2), 21);
  EXPECT_EQ(GetTM_DIFF(m, 1, 2), 20);
  EXPECT_EQ(GetVOBU_ADR(m, 1, 2), 200u);
  EXPECT_EQ(GetVOBU_ENTN(m, 1, 3), 42);
  // 41 VOBUs cover 41 * 29 = 1,189 fields, so field 1200 lies 11 fields into VOBU 42.
  EXPECT_EQ(GetTM_DIFF(m, 1, 3), 1200 - 41 * 29);
  // 625 lines: every 500 fields.
  RTR_VMG p;
  Vob pal(50, 25, 10);
  pal.sti.tv_system = 1;
  ASSERT_EQ(add(p, pal), 0);
  EXPECT_EQ(GetTM_ENT_Ns(p, 1), 3);
  // Field 500 falls exactly on a boundary, after 20 VOBUs of 25 fields, and belongs to the VOBU
  // that begins there.
  EXPECT_EQ(GetVOBU_ENTN(p, 1, 2), 21);
  expect_round_trip(p);
}

TEST(VmgModifier, TitlesAndItemTexts) {
  RTR_VMG m;
  Vob a(1, 30, 10), b(1, 30, 10), c(1, 30, 10);
  // An empty title is stored as a single space, not as an empty string.
  ASSERT_EQ(add(m, a, text("", 5)), 0);
  const uint8_t* title = GetPRM_TXTI(m.ORG_PGCI, 1);
  EXPECT_EQ(title[0], 0x20);
  EXPECT_EQ(title[1], 0);
  EXPECT_EQ(GetIT_TXT_SRPN(m.ORG_PGCI, uint8_t{1}), 1);
  EXPECT_EQ(GetTXT_CHRS(m), 18);
  EXPECT_EQ(GetIT_TXT_SZ(m, 1), 5);
  EXPECT_EQ(GetIT_TXT_SA(m, 1), 12);
  EXPECT_EQ(std::vector<uint8_t>(GetIT_TXT(m, 1), GetIT_TXT(m, 1) + 5), (std::vector<uint8_t>{0x60, 3, '0', '0', '5'}));
  // The end address is that of the last byte: the text starts at 12 and is 5 bytes long, so it
  // ends at 16.
  const uint32_t ea = GetTXTDT_MG_EA(m);
  EXPECT_EQ(ea, 16u);
  EXPECT_EQ(GetTXTDT_MG_SA(m), m.ORG_PGCI_SA + m.GetORG_PGCI_ByteSize());
  ASSERT_EQ(add(m, b, text("NEWS", 12)), 0);
  // A second search pointer pushes the first text 4 bytes on, to 16-20. The new text follows at
  // 21-25.
  EXPECT_EQ(GetIT_TXT_SA(m, 1), 16);
  EXPECT_EQ(GetIT_TXT_SA(m, 2), ea + 5);
  EXPECT_EQ(GetTXTDT_MG_EA(m), ea + 4 + 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(GetPRM_TXTI(m.ORG_PGCI, 2)), "NEWS");
  // A programme without an item text, and a title of more than 64 bytes cut at 64.
  stADDTXTI long_title = text(std::string(64, 'T').c_str());
  std::memset(long_title.text.title_chrs, 'S', 64);
  ASSERT_EQ(add(m, c, long_title), 0);
  // Number 0 stands for no item text, and the count of texts stays at 2.
  EXPECT_EQ(GetIT_TXT_SRPN(m.ORG_PGCI, uint8_t{3}), 0);
  EXPECT_EQ(GetPRM_TXTI(m.ORG_PGCI, 3)[63], 'T');
  EXPECT_EQ(GetPRM_TXTI(m.ORG_PGCI, 3)[64], 'S');
  EXPECT_EQ(GetIT_TXT_SRP_Ns(m), 2);
  expect_round_trip(m);
  // Records of both texts and the closing record.
  RTR_VMG n;
  Vob d(1, 30, 10);
  stADDTXTI full = text("X", 7);
  full.text.second_code = 0x61;
  std::strcpy(full.text.second_text, "ab");
  full.text.closing_code = 0x7F;
  ASSERT_EQ(add(n, d, full), 0);
  EXPECT_EQ(std::vector<uint8_t>(GetIT_TXT(n, 1), GetIT_TXT(n, 1) + GetIT_TXT_SZ(n, 1)),
            (std::vector<uint8_t>{0x60, 3, '0', '0', '7', 0x61, 2, 'a', 'b', 0x7F, 0}));
}

TEST(VmgModifier, TimesOfADiscWrittenInAnotherZone) {
  // In a POSIX zone string the sign is reversed, so XXX-8 is 8 hours ahead of UTC. The low 12 bits
  // of the stored zone are minutes: 0x21C is 540 and 0x1E0 is 480.
  const struct {
    const char* tz;
    uint16_t disc_zone;
    int hours;  // how far the stored times move
    uint16_t new_zone;
  } cases[] = {
      {"Asia/Tokyo", 0x121C, 0, 0x121C},  // written here
      {"XXX-8", 0x121C, -1, 0x11E0},      // written at +540, read at +480
      {"Asia/Tokyo", 0x11E0, 1, 0x121C},  // written at +480, read in Tokyo
  };
  for (const auto& c : cases) {
    ScopedTZ zone(c.tz);
    vmg_image::Full f = vmg_image::full();
    // The zone is stored high byte first.
    f.image[64] = c.disc_zone >> 8, f.image[65] = c.disc_zone & 0xFF;
    // A resume marker with a time in its bytes 10-14.
    f.image[68 + 10] = 0x1F, f.image[68 + 11] = 0x58, f.image[68 + 12] = 0x44, f.image[68 + 13] = 0x31, f.image[68 + 14] = 0x05;
    RTR_VMG m;
    ASSERT_EQ(m.SetRTR_VMG(f.image.data(), f.image.size()), 0);
    Vob v(1, 30, 10);
    ASSERT_EQ(add(m, v, text("T"), when(2021, 12)), 0) << c.tz;
    EXPECT_EQ(GetTM_ZONE(m), c.new_zone) << c.tz;
    const int hour = 3 + c.hours;
    EXPECT_EQ(GetHour_fromTM(m.pl_srp[0].PL_CREATE_TM), hour) << c.tz;
    EXPECT_EQ(GetHour_fromTM(m.m_vobi[0].VOB_REC_TM), hour) << c.tz;
    // 23 + 1 wraps to hour 0 of the next day; the other cases give 23 and 22.
    EXPECT_EQ(GetHour_fromTM(m.m_vobi[1].VOB_REC_TM), 23 + c.hours < 24 ? 23 + c.hours : 0) << c.tz;
    EXPECT_EQ(GetHour_fromTM(m.RSM_MRKI + 10), hour) << c.tz;
    EXPECT_EQ(GetHour_fromTM(m.mnfi[0].MNFI_REC_TM), 5 + c.hours) << c.tz;
    EXPECT_EQ(m.DISC_REP_PICTI[10], 0xFF) << c.tz;  // no time: left alone
    EXPECT_EQ(GetHour_fromTM(m.m_vobi[2].VOB_REC_TM), 12) << c.tz;  // the new VOB's own time
    if (c.hours == 1) {
      // 2007-12-31 23:59:58 moves into the next year.
      EXPECT_EQ(GetYear_fromTM(m.m_vobi[1].VOB_REC_TM), 2008);
      EXPECT_EQ(GetDay_fromTM(m.m_vobi[1].VOB_REC_TM), 1);
    }
    expect_round_trip(m);
  }
}

// With a default CDateTime the add takes the time from the installed clock. The fake clock and the
// UTC zone make the expected hour independent of the machine.
TEST(VmgModifier, RecordingTimeFromTheClockWhenNoneIsGiven) {
  ScopedTZ zone("UTC");
  tolva::FakeClock clock(std::chrono::system_clock::from_time_t(1700000000));  // 2023-11-14 22:13:20
  tolva::ScopedClock installed(clock);
  RTR_VMG m;
  Vob v(1, 30, 10);
  ASSERT_EQ(add(m, v, text("T"), CDateTime{}), 0);
  const CDateTime d = GetTimeStruct_fromTM(m.m_vobi[0].VOB_REC_TM);
  EXPECT_EQ(d.year, 2023);
  EXPECT_EQ(d.hour, 22);
  EXPECT_EQ(d.second, 20);
}

TEST(VmgModifier, RefusedAddsLeaveTheModelUnchanged) {
  RTR_VMG m;
  Vob base(2, 30, 10);
  ASSERT_EQ(add(m, base), 0);
  const std::vector<uint8_t> before = image_of(m);
  const struct {
    const char* what;
    int32_t result;
    void (*spoil)(Vob&);
    uint32_t vobus = 2;
  } cases[] = {
      {"end before start", -20120, [](Vob& v) { v.info.end.base = 1; }},
      {"two sub-picture streams", -20112, [](Vob& v) { v.sti.SPST_Ns = 2; }},
      {"three audio streams", -20111, [](Vob& v) { v.sti.AST_Ns = 3; }},
      {"no VOBU entries", -20223, [](Vob&) {}, 0},
      // A VOBU the file's bits cannot hold (mend): refused, not cut.
      {"a VOBU of 1,024 sectors", -20223, [](Vob& v) { v.entries.Set(3, 1, 30, 1024); }},
      {"a VOBU of 64 fields", -20223, [](Vob& v) { v.entries.Set(3, 1, 64, 10); }},
  };
  for (const auto& c : cases) {
    Vob v(c.vobus, 30, 10);
    // The spoiling comes after construction, so each case differs from a valid VOB in one respect.
    // Set(3, ...) appends to the two good entries.
    c.spoil(v);
    EXPECT_EQ(add(m, v), c.result) << c.what;
    if (c.result == -20223) {
      EXPECT_EQ(add_cell(m, v), c.result) << c.what;
    }
    // The return code alone would not show a refusal that came after part of the model had
    // changed.
    EXPECT_EQ(image_of(m), before) << c.what;
  }
}

TEST(VmgModifier, VobWithMoreVobusThanTheFileCounts) {
  // 65,535 VOBUs fit; the 65,536th marks the list overfull and the VOB is refused (mend).
  RTR_VMG m;
  Vob fits(65535, 1, 1);
  ASSERT_EQ(add(m, fits), 0);
  EXPECT_EQ(GetVOBU_ENT_Ns(m, 1), 65535);
  EXPECT_EQ(m.GetVR_MOVIE_SZ(), 65535u);
  expect_round_trip(m);
  const std::vector<uint8_t> before = image_of(m);
  Vob over(65535, 1, 1);
  over.entries.Set(65536, 1, 1, 1);
  EXPECT_TRUE(over.entries.Overfull());
  EXPECT_EQ(add(m, over), -20223);
  EXPECT_EQ(add_cell(m, over), -20223);
  EXPECT_EQ(image_of(m), before);
}

TEST(VmgModifier, ProgrammeVobAndStreamEntryLimits) {
  {
    RTR_VMG m;
    for (int i = 0; i < 99; ++i) {
      Vob v(1, 30, 1);
      ASSERT_EQ(add(m, v), 0) << i;
    }
    // 99 programmes hold just 99 VOBs here, far below 999, so the refusal comes from the programme
    // limit.
    EXPECT_EQ(m.IsAddProgram(), 0);
    Vob v(1, 30, 1);
    EXPECT_EQ(add(m, v), -20101);
    expect_round_trip(m);
  }
  {
    RTR_VMG m;
    Vob first(1, 30, 1);
    ASSERT_EQ(add(m, first), 0);
    // Further cells are the way to 999 VOBs, since programmes stop at 99.
    for (int i = 1; i < 999; ++i) {
      Vob v(1, 30, 1);
      ASSERT_EQ(add_cell(m, v), 0) << i;
    }
    EXPECT_EQ(GetM_VOBI_SRP_Ns(m), 999);
    EXPECT_EQ(GetC_Ns(m.ORG_PGCI, 1), 999);
    EXPECT_EQ(GetADR_OFS(m, 999), 998u);
    Vob v(1, 30, 1);
    EXPECT_EQ(add(m, v), -20102);
    EXPECT_EQ(add_cell(m, v), -20102);
    expect_round_trip(m);
  }
  {
    RTR_VMG m;
    for (uint8_t rate = 1; rate <= 64; ++rate) {
      Vob v(1, 30, 1);
      v.sti = attributes(rate);
      // The first VOB creates the programme that the other 63 join as cells.
      ASSERT_EQ(rate == 1 ? add(m, v) : add_cell(m, v), 0) << int{rate};
    }
    EXPECT_EQ(GetM_VOB_STI_Ns(m), 64);
    Vob other(1, 30, 1);
    other.sti = attributes(65);
    EXPECT_EQ(add_cell(m, other), -20201);
    EXPECT_EQ(add(m, other), -20201);
    // A full table still accepts a VOB whose attributes it already holds. Rates were added in
    // order from 1, so rate 33 is entry 33.
    Vob equal(1, 30, 1);
    equal.sti = attributes(33);
    EXPECT_EQ(add_cell(m, equal), 0);
    EXPECT_EQ(GetM_VOB_STIN(m, 65), 33);
    expect_round_trip(m);
  }
}

TEST(VmgModifier, ItemTextNumberPast255) {
  // A disc that holds 255 item texts already (another recorder wrote them): the new
  // programme's item text is number 256 (mend; the 16-bit field is not taken mod 256).
  RTR_VMG m;
  Vob first(1, 30, 1);
  ASSERT_EQ(add(m, first, text("A", 1)), 0);
  for (int i = 2; i <= 255; ++i) {
    const std::vector<uint8_t> item{0x60, 1, 'x'};
    // Each new search pointer moves the existing texts by 4. The new text starts at the old end +
    // 4 + 1: from an end of 16 that is 21, and its 3 bytes end at 23.
    for (auto& s : m.it_txt_srp) s.IT_TXT_SA = static_cast<uint16_t>(s.IT_TXT_SA + 4);
    m.it_txt_srp.push_back({static_cast<uint16_t>(m.TXTDT_MG_EA + 5), 3});
    m.TXTDT_MG_EA += 4 + 3;
    m.it_txt.push_back(item);
  }
  m.IT_TXT_SRP_Ns = 255;
  RTR_VMG_Modifier(&m).ModifyRTR_VMGI();
  expect_round_trip(m);
  Vob next(1, 30, 1);
  ASSERT_EQ(add(m, next, text("B", 5)), 0);
  EXPECT_EQ(GetIT_TXT_SRP_Ns(m), 256);
  // Taken mod 256 the number would be 0, which means no item text.
  EXPECT_EQ(GetIT_TXT_SRPN(m.ORG_PGCI, uint8_t{2}), 256);
  EXPECT_EQ(GetIT_TXT(m, 256)[4], '5');
  expect_round_trip(m);
}

TEST(VmgModifier, DeleteProgramme) {
  ScopedTZ zone("UTC");
  RTR_VMG m;
  Vob a(2, 30, 100), b(1, 30, 50), b2(1, 30, 30), c(1, 30, 20);
  // Programmes A and C keep rate 7, so the entry for rate 5 belongs to programme B alone.
  b.sti = attributes(5), b2.sti = attributes(5);
  ASSERT_EQ(add(m, a, text("A", 1)), 0);
  ASSERT_EQ(add(m, b, text("B", 2)), 0);
  ASSERT_EQ(add_cell(m, b2), 0);
  ASSERT_EQ(add(m, c, text("C", 3)), 0);
  RTR_VMG_Modifier mod(&m);
  // Both start at 1 so that the 0 written for the length can be seen.
  uint32_t start = 1, length = 1;
  EXPECT_EQ(mod.DeletePG_Once(0, &start, &length), 0);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(mod.DeletePG_Once(2, &start, &length), 0);
  // Programme 2 follows the 2 * 100 sectors of A, and its two cells take 50 + 30 = 80.
  EXPECT_EQ(start, 200u);
  EXPECT_EQ(length, 80u);
  EXPECT_EQ(GetPG_Ns(m.ORG_PGCI), 2);
  EXPECT_EQ(GetCI_SRP_Ns(m.ORG_PGCI), 2);
  EXPECT_EQ(GetM_VOBI_SRP_Ns(m), 2);
  EXPECT_EQ(GetADR_OFS(m, 2), 200u);
  // C's cell pointed to VOB 4 and must now point to VOB 2. Its item text likewise drops from
  // number 3 to 2 but keeps its content, "003".
  EXPECT_EQ(GetM_VOBI_SRPN(m.ORG_PGCI, 2), 2);
  EXPECT_EQ(GetM_VOB_STI_Ns(m), 1);  // the entry only programme 2 used is gone
  EXPECT_EQ(GetIT_TXT_SRP_Ns(m), 2);
  EXPECT_EQ(GetIT_TXT_SRPN(m.ORG_PGCI, uint8_t{2}), 2);
  EXPECT_EQ(GetIT_TXT(m, 2)[4], '3');
  expect_round_trip(m);
}

}  // namespace
