// Editing of a management image's bytes: user-defined playlists added to a new file, behind an
// existing table and in front of the text table; chapter entry points with their bounds and the
// addresses they move; the disc title; the questions about programmes, cells and playlists; the
// 255-playlist limit; and images whose offsets or counts point past their end. Every edited
// image is parsed by the model and written again byte for byte, an independent check of the
// layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/dvd/vrlib/dvdvr_playlist.h"
#include "disc-writer/dvd/vrlib/rtr_vmg.h"
#include "disc-writer/dvd/vrlib/tests/vmg_image.h"
#include "disc-writer/dvd/vrlib/vr_records.h"

namespace {

std::vector<uint8_t> image_of(const CDVDVRPlayList& p) {
  const uint8_t* b = nullptr;
  size_t n = 0;
  p.getVRMANGR(&b, &n);
  return std::vector<uint8_t>(b, b + n);
}

// The model reads the image and writes the same bytes again.
void expect_model_round_trip(const std::vector<uint8_t>& image) {
  RTR_VMG m;
  ASSERT_EQ(m.SetRTR_VMG(image.data(), image.size()), 0);
  std::vector<uint8_t> out(m.GetSaveDataSize());
  ASSERT_EQ(out.size(), image.size());
  ASSERT_EQ(m.SetBfr_fromThis(out.data()), 0);
  EXPECT_EQ(out, image);
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return Show4Bytes(b.data(), at); }

// A playlist of one cell of VOB 1 with the given entry points.
struct OneCell {
  std::vector<_stPTM_FMT> entries;
  _stCellCfg cell{};
  _stPLSTCfg config{};
  explicit OneCell(std::vector<_stPTM_FMT> eps = {}, const char* name = "LIST") : entries(std::move(eps)) {
    cell = {0, 1, static_cast<uint32_t>(entries.size()), 1000, 0, 91000, 150, entries.data()};
    config.year = 2026, config.month = 12, config.day = 30, config.hour = 13, config.minute = 44, config.second = 5;
    std::strncpy(config.name, name, 64);
    std::strncpy(config.name_chrs, name, 64);
    config.cell_count = 1;
    config.cells = &cell;
  }
};

CDVDVRPlayList loaded(const std::vector<uint8_t>& image) {
  CDVDVRPlayList p;
  EXPECT_EQ(p.loadVRMANGR(image.data(), image.size()), 0);
  return p;
}

TEST(PlayListImage, FirstAndSecondPlaylistOnANewFile) {
  const std::vector<uint8_t> fresh = vmg_image::new_file(0x121C);
  ASSERT_EQ(fresh.size(), 540u);
  CDVDVRPlayList p;
  ASSERT_EQ(p.loadVRMANGR(fresh.data(), fresh.size()), 0);
  OneCell first;
  ASSERT_EQ(p.addPlayList(first.config), 0);
  std::vector<uint8_t> b = image_of(p);
  ASSERT_EQ(b.size(), 722u);
  EXPECT_EQ(b[515], 1);
  EXPECT_EQ(u32(b, 516), 153u);
  EXPECT_EQ(u32(b, 28), 665u);
  EXPECT_EQ(u32(b, 256), 666u);
  EXPECT_EQ(u32(b, 260), 674u);
  EXPECT_EQ(u32(b, 304), 682u);
  EXPECT_EQ(u32(b, 308), 686u);
  EXPECT_EQ(u32(b, 686 + 2), 35u);  // UD_PGCIT_EA
  EXPECT_EQ(u32(b, 686 + 6), 10u);  // its search pointer
  EXPECT_EQ(u32(b, 12), 721u);
  // The new PL_SRP: type 0, PGC 1, the packed creation date, the names, no picture.
  const size_t srp = 520;
  EXPECT_EQ(b[srp + 1], 0);
  EXPECT_EQ(b[srp + 2], 1);
  vmg_image::Bytes date;
  vmg_image::date(date, 2026, 12, 30, 13, 44, 5);
  EXPECT_TRUE(std::equal(date.b.begin(), date.b.end(), b.begin() + srp + 3));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[srp + 8])), "LIST");
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + srp + 138, b.begin() + srp + 146), std::vector<uint8_t>(8, 0xFF));
  expect_model_round_trip(b);

  OneCell second({{5000, 0}}, "TWO");
  ASSERT_EQ(p.addPlayList(second.config), 0);
  b = image_of(p);
  const size_t ud = u32(b, 308);
  EXPECT_EQ(ud, 686u + 146);
  EXPECT_EQ(b[ud + 1], 2);
  EXPECT_EQ(u32(b, ud + 6), 14u);
  EXPECT_EQ(u32(b, ud + 10), 40u);
  EXPECT_EQ(b[520 + 146 + 2], 2);  // PGCN of the second playlist
  expect_model_round_trip(b);

  _stPLSTInfo pl{};
  ASSERT_EQ(p.getPlayListInfo(pl), 0);
  ASSERT_EQ(pl.PL_SRP_Ns, 2);
  EXPECT_EQ(pl.entry[1].PGCN, 2);
  _stPGCIInfo info{};
  ASSERT_EQ(p.getUDPGCIInfo(2, info), 0);
  ASSERT_EQ(info.CI_SRP_Ns, 1u);
  EXPECT_EQ(info.PG_Ns, 0);
  EXPECT_EQ(info.cell[0].M_C_EPI_Ns, 1u);
  EXPECT_EQ(info.cell[0].C_V_E_PTM_ext, 150u);
  for (uint32_t n : {0u, 3u}) EXPECT_EQ(p.getUDPGCIInfo(n, info), kPlstRange) << n;
}

TEST(PlayListImage, NewTableGoesInFrontOfTheTextTable) {
  // The new file with an empty TXTDT_MG behind ORG_PGCI.
  vmg_image::Bytes o;
  o.b = vmg_image::new_file(0x121C);
  o.u8(18), o.u8(0), o.u16(0), o.u32(7);
  o.set32(352, 540);
  o.set32(12, static_cast<uint32_t>(o.b.size() - 1));
  CDVDVRPlayList p = loaded(o.b);
  OneCell one;
  ASSERT_EQ(p.addPlayList(one.config), 0);
  const std::vector<uint8_t> b = image_of(p);
  EXPECT_EQ(u32(b, 308), 540u + 146);
  EXPECT_EQ(u32(b, 352), 540u + 146 + 26 + 10);
  EXPECT_EQ(b[u32(b, 352)], 18);
  expect_model_round_trip(b);
}

TEST(PlayListImage, PlaylistBehindAnExistingTableMovesTheLaterTables) {
  const vmg_image::Full f = vmg_image::full();
  CDVDVRPlayList p = loaded(f.image);
  OneCell one({{2000, 0}, {3000, 10}});
  ASSERT_EQ(p.addPlayList(one.config), 0);
  const std::vector<uint8_t> b = image_of(p);
  const size_t s = 4 + 22 + 14;
  EXPECT_EQ(b.size(), f.image.size() + 146 + s + 4);
  EXPECT_EQ(u32(b, 308), f.ud_pgcit + 146);
  EXPECT_EQ(u32(b, 352), f.txtdt_mg + 146 + s + 4);
  EXPECT_EQ(u32(b, 356), f.mnfit + 146 + s + 4);
  EXPECT_EQ(b[520 + 146 + 2], 2);  // PGCN: the second user-defined PGC
  expect_model_round_trip(b);
}

TEST(PlayListImage, EntryPointBoundsAndGrowth) {
  const vmg_image::Full f = vmg_image::full();
  // Cell 1 of ORG_PGCI runs from 2000 to 200000 and has no entry points; cell 0 ends its
  // entry points at 45000.
  struct Case {
    uint32_t cell;
    _stPTM_FMT time;
    int32_t want;
  } cases[] = {
      {1, {200000, 0}, 0},          {1, {200000, 1}, kPlstRange}, {1, {2000, 0}, 0},
      {1, {1999, 299}, kPlstRange}, {0, {44999, 0}, kPlstRange},  {0, {45000, 0}, 0},
      {3, {3000, 0}, kPlstRange},
  };
  for (const Case& c : cases) {
    CDVDVRPlayList p = loaded(f.image);
    EXPECT_EQ(p.checkEPI(c.cell, 1, &c.time), c.want) << c.cell << " " << c.time.base;
    if (c.cell != 1) continue;
    EXPECT_EQ(p.addEPI2ORGPGCI(c.cell, 1, &c.time), c.want);
    if (c.want != 0) {
      EXPECT_EQ(image_of(p), f.image);
    }
  }

  CDVDVRPlayList p = loaded(f.image);
  const size_t table = f.org_pgci + 4 + 142 * 2;
  const _stPTM_FMT two[] = {{9000, 0}, {5000, 0}};  // not compared with one another
  ASSERT_EQ(p.addEPI2ORGPGCI(1, 2, two), 0);
  const std::vector<uint8_t> b = image_of(p);
  EXPECT_EQ(b.size(), f.image.size() + 14);
  EXPECT_EQ(u32(b, table), u32(f.image, table));
  EXPECT_EQ(u32(b, table + 4), u32(f.image, table + 4));
  EXPECT_EQ(u32(b, table + 8), u32(f.image, table + 8) + 14);
  EXPECT_EQ(u32(b, 12), u32(f.image, 12) + 14);
  EXPECT_EQ(u32(b, 308), f.ud_pgcit + 14);
  EXPECT_EQ(u32(b, 352), f.txtdt_mg + 14);
  EXPECT_EQ(u32(b, 356), f.mnfit + 14);
  expect_model_round_trip(b);
  _stPGCIInfo info{};
  ASSERT_EQ(p.getORGPGCIInfo(info), 0);
  EXPECT_EQ(info.PG_Ns, 2);
  EXPECT_EQ(info.pg[0].C_Ns, 2u);
  ASSERT_EQ(info.CI_SRP_Ns, 3u);
  EXPECT_EQ(info.cell[1].M_C_EPI_Ns, 2u);
  EXPECT_EQ(info.cell[0].C_V_E_PTM_base, 91000u);
}

TEST(PlayListImage, DiscTitleAndVersion) {
  CDVDVRPlayList p = loaded(vmg_image::new_file(0x121C));
  _stDiskTitleInfo t{};
  t.chrs = 18;
  std::strcpy(t.title, "DISC");
  std::strcpy(t.title_chrs, "disc");
  ASSERT_EQ(p.setDiskTitle(t), 0);
  ASSERT_EQ(p.setVernInfo(0x0123), 0);
  std::vector<uint8_t> b = image_of(p);
  EXPECT_EQ(b[67], 18);
  EXPECT_EQ(b[33], 0x23);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[162])), "disc");
  _stDiskTitleInfo back{};
  ASSERT_EQ(p.getDiskTitle(back), 0);
  EXPECT_EQ(back.chrs, 18);
  EXPECT_STREQ(back.title, "DISC");

  t.chrs = 0;  // a second text needs a character set
  EXPECT_EQ(p.setDiskTitle(t), kPlstRange);
  EXPECT_EQ(image_of(p), b);
}

TEST(PlayListImage, NothingLoadedAndShortImages) {
  CDVDVRPlayList p;
  _stPGCIInfo info{};
  _stPLSTInfo pl{};
  _stDiskTitleInfo t{};
  OneCell one;
  const _stPTM_FMT time{0, 0};
  EXPECT_EQ(p.getORGPGCIInfo(info), kPlstShort);
  EXPECT_EQ(p.getPlayListInfo(pl), kPlstShort);
  EXPECT_EQ(p.getUDPGCIInfo(1, info), kPlstShort);
  EXPECT_EQ(p.getDiskTitle(t), kPlstShort);
  EXPECT_EQ(p.setDiskTitle(t), kPlstShort);
  EXPECT_EQ(p.addPlayList(one.config), kPlstShort);
  EXPECT_EQ(p.addEPI2ORGPGCI(0, 1, &time), kPlstShort);
  EXPECT_EQ(p.setVernInfo(1), kPlstShort);
  EXPECT_TRUE(image_of(p).empty());

  std::vector<uint8_t> b = vmg_image::new_file(0x121C);
  EXPECT_EQ(p.loadVRMANGR(b.data(), 511), kPlstShort);
  EXPECT_EQ(p.loadVRMANGR(b.data(), 539), kPlstShort);  // RTR_VMG_EA 539 needs 540 bytes
  EXPECT_EQ(p.loadVRMANGR(b.data(), 540), 0);
  EXPECT_EQ(p.loadVRMANGR(b.data(), 540), kPlstFailure);  // a handle loads once
}

// Offsets and counts of a damaged or foreign image that point past its end: every question
// and edit refuses with -30003 and leaves the image as it was.
TEST(PlayListImage, RecordsPastTheEndAreRefused) {
  const vmg_image::Full f = vmg_image::full();
  const size_t end = f.image.size();
  const size_t ci_table = f.org_pgci + 4 + 142 * 2;
  // `refused`: the operations that must answer -30003 (o ORG_PGCI, l playlists, u user PGC 1,
  // 0 or 2 an entry point on that cell, a a playlist added).
  struct Case {
    const char* what;
    size_t at;
    int width;
    uint32_t value;
    const char* refused;
  } cases[] = {
      {"CI_SA past the end", ci_table + 8, 4, static_cast<uint32_t>(end), "o2"},
      {"CI_SA at the last bytes", ci_table + 8, 4, static_cast<uint32_t>(end - f.org_pgci - 10), "o2"},
      {"CI_SA wraps", ci_table, 4, 0xFFFFFFF0u, "o0"},
      {"CI_SRP_Ns beyond", f.org_pgci + 2, 2, 0xFFFF, "o02"},
      {"PG_Ns beyond", f.org_pgci + 1, 1, 0xFF, "o02"},
      {"ORG_PGCI_SA past the end", 304, 4, static_cast<uint32_t>(end - 2), "o02"},
      {"PL_SRP_Ns beyond", 515, 1, 0xF0, "la"},
      {"UD_PGCI_SA past the end", f.ud_pgcit + 6, 4, 0x7FFFFFFF, "u"},
      {"UD_PGCIT_SA past the end", 308, 4, static_cast<uint32_t>(end - 3), "ua"},
      {"UD_PGCIT_EA past the end", f.ud_pgcit + 2, 4, 0x00FFFFFF, "a"},
      {"M_C_EPI_Ns beyond", f.org_pgci + u32(f.image, ci_table) + 4, 2, 0xFFFF, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vmg_image::Bytes o;
    o.b = f.image;
    if (c.width == 1) {
      o.b[c.at] = static_cast<uint8_t>(c.value);
    } else if (c.width == 2) {
      o.set16(c.at, c.value);
    } else {
      o.set32(c.at, c.value);
    }
    const std::string refused = c.refused;
    auto check = [&](char op, int32_t r) {
      if (refused.find(op) != std::string::npos) {
        EXPECT_EQ(r, kPlstShort) << op;
      }
    };
    CDVDVRPlayList p = loaded(o.b);
    _stPGCIInfo info{};
    _stPLSTInfo pl{};
    OneCell one;
    const _stPTM_FMT time{100000, 0};
    check('o', p.getORGPGCIInfo(info));
    check('l', p.getPlayListInfo(pl));
    check('u', p.getUDPGCIInfo(1, info));
    for (char cell : {'0', '2'}) {
      if (refused.find(cell) == std::string::npos) continue;
      EXPECT_EQ(p.addEPI2ORGPGCI(cell - '0', 1, &time), kPlstShort) << cell;
      EXPECT_EQ(image_of(p), o.b);
    }
    if (refused.find('a') != std::string::npos) {
      EXPECT_EQ(p.addPlayList(one.config), kPlstShort);
      EXPECT_EQ(image_of(p), o.b);
    }
  }
}

TEST(PlayListImage, The256thPlaylistIsRefused) {
  CDVDVRPlayList p = loaded(vmg_image::new_file(0x121C));
  OneCell one;
  for (int i = 0; i < 255; ++i) ASSERT_EQ(p.addPlayList(one.config), 0) << i;
  const std::vector<uint8_t> full = image_of(p);
  EXPECT_EQ(full[515], 255);
  EXPECT_EQ(p.addPlayList(one.config), kPlstRange);
  EXPECT_EQ(image_of(p), full);
  expect_model_round_trip(full);
}

}  // namespace
