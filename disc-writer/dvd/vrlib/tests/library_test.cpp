// The DVD-VR library's C interface: a new disc's image, programme titles and counts, the
// null-handle answer of every function, and the five calling orders of a move run as written:
// a new disc's files, the analysis of a VOB's packs, the VOBs added at the end of a move, the
// chapters, playlists and disc title set on the result, and the questions asked before a move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/dvd/vrlib/dvdvr_lib.h"
#include "disc-writer/dvd/vrlib/rtr_vmg.h"
#include "disc-writer/dvd/vrlib/tests/vmg_image.h"
#include "disc-writer/dvd/vrlib/tests/vro_packs.h"

namespace {

using vmg_image::ScopedTZ;
using namespace vro_packs;

TEST(DvdvrLibrary, EveryFunctionRefusesANullHandle) {
  uint8_t byte = 0;
  const uint8_t* image = nullptr;
  uint32_t n = 0, m = 0;
  char title[65];
  _stTimeStamp time{};
  _stTextInfo text{};
  VOBU_ENT_mg entries;
  stVOB_STI sti{};
  stVOB_Info info{};
  _stDiskTitleInfo disc{};
  _stPGCIInfo pgci{};
  _stPLSTInfo plst{};
  _stPLSTCfg config{};
  const _stPTM_FMT ptm{};
  const int32_t a[] = {
      DVDVR_A_createHandle(nullptr),
      DVDVR_A_deleteHandle(nullptr),
      DVDVR_A_loadVRMANGR(nullptr, &byte, 1),
      DVDVR_A_getVRMANGR(nullptr, &image, &n),
      DVDVR_A_releaseMemory(nullptr),
      DVDVR_A_setTimeStamp(nullptr, &time),
      DVDVR_A_setTextInfo(nullptr, &text),
      DVDVR_A_addVOB_Once(nullptr, &entries, &sti, &info),
      DVDVR_A_addVOB_Once_LastPGN(nullptr, &entries, &sti, &info),
      DVDVR_A_getProgramTitle(nullptr, 1, title),
      DVDVR_A_getProgramCount(nullptr, &n, &m),
  };
  for (int32_t r : a) EXPECT_EQ(r, -10000);
  const int32_t s[] = {
      DVDVR_S_createHandle(nullptr),        DVDVR_S_deleteHandle(nullptr),
      DVDVD_S_AnalyzerParams(nullptr, &entries, &sti), DVDVD_S_SeekStream(nullptr, &byte, 1),
      DVDVD_S_setLastEntry(nullptr),        DVDVD_S_getVobInfo(nullptr, &info),
  };
  for (int32_t r : s) EXPECT_EQ(r, -20000);
  const int32_t p[] = {
      DVDVR_P_createHandle(nullptr),
      DVDVR_P_deleteHandle(nullptr),
      DVDVR_P_loadVRMANGR(nullptr, &byte, 1),
      DVDVR_P_getVRMANGR(nullptr, &image, &n),
      DVDVR_P_releaseMemory(nullptr),
      DVDVR_P_setDiskTitle(nullptr, &disc),
      DVDVR_P_getDiskTitle(nullptr, &disc),
      DVDVR_P_getORGPGCIInfo(nullptr, &pgci),
      DVDVR_P_getPlayListInfo(nullptr, &plst),
      DVDVR_P_getUDPGCIInfo(nullptr, 1, &pgci),
      DVDVR_P_addPlayList(nullptr, &config),
      DVDVR_P_addEPI2ORGPGCI(nullptr, 0, 1, &ptm),
      DVDVR_P_setVernInfo(nullptr, 1),
  };
  for (int32_t r : p) EXPECT_EQ(r, -30000);
}

struct AnalysedVob {
  VOBU_ENT_mg entries;
  stVOB_STI sti{};
  stVOB_Info info{};
};

// Calling order 2: one analyser handle for the VOB, fed in pieces.
void analyse(Bytes stream, AnalysedVob& v) {
  DVDVR_S_HANDLE s = nullptr;
  ASSERT_EQ(DVDVR_S_createHandle(&s), 0);
  ASSERT_EQ(DVDVD_S_AnalyzerParams(s, &v.entries, &v.sti), 0);
  for (size_t at = 0; at < stream.size(); at += 4096)
    ASSERT_EQ(DVDVD_S_SeekStream(s, stream.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, stream.size() - at))), 0);
  ASSERT_EQ(DVDVD_S_setLastEntry(s), 0);
  ASSERT_EQ(DVDVD_S_getVobInfo(s, &v.info), 0);
  ASSERT_EQ(DVDVR_S_deleteHandle(s), 0);
}

std::vector<uint8_t> take_a(DVDVR_A_HANDLE a) {
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(DVDVR_A_getVRMANGR(a, &b, &n), 0);
  return std::vector<uint8_t>(b, b + n);
}

std::vector<uint8_t> take_p(DVDVR_P_HANDLE p) {
  const uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(DVDVR_P_getVRMANGR(p, &b, &n), 0);
  return std::vector<uint8_t>(b, b + n);
}

TEST(DvdvrLibrary, CallingOrdersOfAMove) {
  ScopedTZ zone("Asia/Tokyo");
  // 1. A new disc: the empty 540-byte file.
  DVDVR_A_HANDLE a = nullptr;
  ASSERT_EQ(DVDVR_A_createHandle(&a), 0);
  const std::vector<uint8_t> fresh = take_a(a);
  EXPECT_EQ(fresh, vmg_image::new_file(0x121C));
  uint32_t count = 99, tv = 0;
  ASSERT_EQ(DVDVR_A_getProgramCount(a, &count, &tv), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tv, 16u);
  ASSERT_EQ(DVDVR_A_releaseMemory(a), 0);
  ASSERT_EQ(DVDVR_A_deleteHandle(a), 0);

  // 2. Two VOBs analysed while written.
  AnalysedVob first, second;
  analyse(two_vobus(), first);
  analyse(two_vobus(), second);
  ASSERT_EQ(first.entries.Count(), 2u);
  EXPECT_EQ(first.entries.SizeSum(), 17u);  // 11 and 6 packs
  EXPECT_EQ(first.info.start.base, 90000u);
  EXPECT_GT(first.info.end.base, first.info.start.base);

  // 3. The end of the move: the VOBs added to the file read from disc, the second as a
  // further cell of the new programme.
  ASSERT_EQ(DVDVR_A_createHandle(&a), 0);
  ASSERT_EQ(DVDVR_A_loadVRMANGR(a, fresh.data(), static_cast<uint32_t>(fresh.size())), 0);
  EXPECT_EQ(DVDVR_A_loadVRMANGR(a, fresh.data(), static_cast<uint32_t>(fresh.size())), -10002);
  _stTextInfo text{};
  std::strcpy(text.title, "NEWS");
  ASSERT_EQ(DVDVR_A_setTextInfo(a, &text), 0);
  const _stTimeStamp when{2026, 12, 30, 13, 44, 0};
  ASSERT_EQ(DVDVR_A_setTimeStamp(a, &when), 0);
  ASSERT_EQ(DVDVR_A_addVOB_Once(a, &first.entries, &first.sti, &first.info), 0);
  EXPECT_EQ(first.info.start_sector, 0u);
  ASSERT_EQ(DVDVR_A_addVOB_Once_LastPGN(a, &second.entries, &second.sti, &second.info), 0);
  EXPECT_EQ(second.info.start_sector, 17u);  // where the first VOB's data ends
  ASSERT_EQ(DVDVR_A_getProgramCount(a, &count, &tv), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(tv, 0u);  // NTSC
  char title[65];
  ASSERT_EQ(DVDVR_A_getProgramTitle(a, 1, title), 0);
  EXPECT_STREQ(title, "NEWS");  // CHRS 18 with an empty second half: the first half
  for (uint32_t n : {0u, 2u}) EXPECT_EQ(DVDVR_A_getProgramTitle(a, n, title), -10006) << n;
  const std::vector<uint8_t> added = take_a(a);

  // 4. Chapters, a playlist, the disc title and the version on the resulting image.
  DVDVR_P_HANDLE p = nullptr;
  ASSERT_EQ(DVDVR_P_createHandle(&p), 0);
  ASSERT_EQ(DVDVR_P_loadVRMANGR(p, added.data(), static_cast<uint32_t>(added.size())), 0);
  _stDiskTitleInfo disc{};
  ASSERT_EQ(DVDVR_P_getDiskTitle(p, &disc), 0);
  EXPECT_EQ(disc.chrs, 18);
  std::strcpy(disc.title, "MOVES");
  ASSERT_EQ(DVDVR_P_setDiskTitle(p, &disc), 0);
  _stPGCIInfo org{};
  ASSERT_EQ(DVDVR_P_getORGPGCIInfo(p, &org), 0);
  ASSERT_EQ(org.PG_Ns, 1);
  EXPECT_EQ(org.pg[0].C_Ns, 2u);
  ASSERT_EQ(org.CI_SRP_Ns, 2u);
  const _stPTM_FMT chapter{org.cell[1].C_V_S_PTM_base + 3003, 0};
  ASSERT_EQ(DVDVR_P_addEPI2ORGPGCI(p, 1, 1, &chapter), 0);
  _stCellCfg cell{0, org.cell[1].M_VOBI_SRPN, 1, org.cell[1].C_V_S_PTM_base, 0, org.cell[1].C_V_E_PTM_base, 0, &chapter};
  _stPLSTCfg list{};
  list.year = 2026, list.month = 12, list.day = 30, list.hour = 13;
  std::strcpy(list.name, "PART");
  list.cell_count = 1;
  list.cells = &cell;
  ASSERT_EQ(DVDVR_P_addPlayList(p, &list), 0);
  ASSERT_EQ(DVDVR_P_setVernInfo(p, 0x11), 0);
  const std::vector<uint8_t> written = take_p(p);
  ASSERT_EQ(DVDVR_P_releaseMemory(p), 0);
  ASSERT_EQ(DVDVR_P_deleteHandle(p), 0);
  ASSERT_EQ(DVDVR_A_releaseMemory(a), 0);
  ASSERT_EQ(DVDVR_A_deleteHandle(a), 0);
  RTR_VMG model;
  ASSERT_EQ(model.SetRTR_VMG(written.data(), written.size()), 0);
  EXPECT_EQ(model.ORG_PGCI.ci[1].EPI_Ns, 1u);

  // 5. The questions before the next move, on the file as the disc holds it (zero-filled).
  std::vector<uint8_t> on_disc = written;
  on_disc.resize(32768);
  ASSERT_EQ(DVDVR_P_createHandle(&p), 0);
  ASSERT_EQ(DVDVR_P_loadVRMANGR(p, on_disc.data(), static_cast<uint32_t>(on_disc.size())), 0);
  ASSERT_EQ(DVDVR_P_getDiskTitle(p, &disc), 0);
  EXPECT_STREQ(std::string(disc.title, 64).c_str(), "MOVES");
  _stPLSTInfo plst{};
  ASSERT_EQ(DVDVR_P_getPlayListInfo(p, &plst), 0);
  ASSERT_EQ(plst.PL_SRP_Ns, 1);
  EXPECT_EQ(plst.entry[0].PGCN, 1);
  _stPGCIInfo ud{};
  ASSERT_EQ(DVDVR_P_getUDPGCIInfo(p, 1, &ud), 0);
  EXPECT_EQ(ud.CI_SRP_Ns, 1u);
  EXPECT_EQ(ud.cell[0].M_C_EPI_Ns, 1u);
  EXPECT_EQ(DVDVR_P_getUDPGCIInfo(p, 0, &ud), -30006);
  EXPECT_EQ(DVDVR_P_getUDPGCIInfo(p, 2, &ud), -30006);
  ASSERT_EQ(DVDVR_P_releaseMemory(p), 0);
  ASSERT_EQ(DVDVR_P_deleteHandle(p), 0);
}

TEST(DvdvrLibrary, RefusalsLeaveTheHandles) {
  // The playlist handle without a UD_PGCIT, and a disc title that needs a character set.
  const std::vector<uint8_t> fresh = vmg_image::new_file(0x121C);
  DVDVR_P_HANDLE p = nullptr;
  ASSERT_EQ(DVDVR_P_createHandle(&p), 0);
  _stPGCIInfo info{};
  EXPECT_EQ(DVDVR_P_getORGPGCIInfo(p, &info), -30003);  // nothing loaded
  ASSERT_EQ(DVDVR_P_loadVRMANGR(p, fresh.data(), static_cast<uint32_t>(fresh.size())), 0);
  EXPECT_EQ(DVDVR_P_getUDPGCIInfo(p, 1, &info), -30006);
  _stDiskTitleInfo disc{};
  std::strcpy(disc.title_chrs, "x");
  EXPECT_EQ(DVDVR_P_setDiskTitle(p, &disc), -30006);
  EXPECT_EQ(take_p(p), fresh);
  ASSERT_EQ(DVDVR_P_deleteHandle(p), 0);

  // An authoring load of something that is no management file; an add the modifier refuses.
  DVDVR_A_HANDLE a = nullptr;
  ASSERT_EQ(DVDVR_A_createHandle(&a), 0);
  const std::vector<uint8_t> junk(600, 0x5A);
  EXPECT_EQ(DVDVR_A_loadVRMANGR(a, junk.data(), static_cast<uint32_t>(junk.size())), -10002);
  ASSERT_EQ(DVDVR_A_deleteHandle(a), 0);
  ASSERT_EQ(DVDVR_A_createHandle(&a), 0);
  VOBU_ENT_mg empty;
  stVOB_STI sti{};
  stVOB_Info vob{};
  EXPECT_EQ(DVDVR_A_addVOB_Once(a, &empty, &sti, &vob), -10005);
  ASSERT_EQ(DVDVR_A_deleteHandle(a), 0);
}

}  // namespace
