// info.bdav: a new disc's file against bytes laid out here from the layout table, the playlists
// and menu thumbnail of an appended disc, and what CInfoBdavLoader makes of files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/info_bdav.h"
#include "disc-writer/bdav/authoring/tests/builders.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

_BDAV_INFO_NAME_MAP playlist_name(uint32_t number, const char* extension = ".rpls") {
  _BDAV_INFO_NAME_MAP m;
  CUMEUtility::CreateInfoNameISO646(m.name, number, extension);
  return m;
}

_BDAV_AUTHORING_PARAMS disc_params() {
  _BDAV_AUTHORING_PARAMS p;
  p.disc.character_set = 0x11;
  const char name[] = "My disc";
  std::memcpy(p.disc.name, name, 7);
  p.disc.name_length = 7;
  p.disc.disc_flag1 = 1;
  p.disc.disc_flag2 = 0;
  const uint8_t four[4] = {1, 2, 3, 4};
  std::memcpy(p.disc.disc_parameter4, four, 4);
  for (int i = 0; i < 10; ++i) p.disc.disc_parameter10[i] = static_cast<uint8_t>(0xA0 + i);
  return p;
}

// Creates and writes: the file's bytes, or none with the result in *result.
Bytes create(const _BDAV_AUTHORING_PARAMS& p, const std::vector<_BDAV_INFO_NAME_MAP>& names,
             const bdav_THUMBNAIL_INFO* thumbnail = nullptr, const _BDAV_INFO_TBL* loaded = nullptr,
             int32_t* result = nullptr) {
  CInfoBdavCreator c;
  int32_t r = c.CreateInfoBdav(&p, names, thumbnail, loaded);
  if (r == 0) r = c.WriteInfoBdav(&c.Table());
  if (result) *result = r;
  return r == 0 ? bytes_of(c.Output()) : Bytes();
}

void put(Bytes& b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

TEST(InfoBdav, ANewDiscWithTwoPlaylistsIsTheLayoutTablesBytes) {
  const Bytes file = create(disc_params(), {playlist_name(1), playlist_name(2)});
  // The file as the layout table lays it out: header, UIAppInfoBDAV, TableOfPlayLists.
  Bytes want(346, 0);
  std::memcpy(want.data(), "BDAV0100", 8);
  put(want, 8, 320, 4);  // TableOfPlayLists_start_address
  put(want, 12, 0, 4);   // MakersPrivateData_start_address
  put(want, 40, 276, 4);
  want[46] = 0x11;                 // BDAV_character_set
  want[47] = 0x02;                 // flag 1 at bit 6, flag 2 at bit 7
  for (int i = 0; i < 4; ++i) want[48 + i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 10; ++i) want[52 + i] = static_cast<uint8_t>(0xA0 + i);
  put(want, 62, 0xFFFF, 2);        // ref_to_menu_thumbnail_index
  want[64] = 7;
  std::memcpy(want.data() + 65, "My disc", 7);
  put(want, 320, 22, 4);           // length
  put(want, 324, 2, 2);            // number_of_PlayLists
  std::memcpy(want.data() + 326, "00001.rpls00002.rpls", 20);
  EXPECT_EQ(file, want);

  // The loader reads back what was written.
  CInfoBdavLoader loader;
  ASSERT_EQ(loader.LoadInfo_bdav(file.data(), static_cast<uint32_t>(file.size())), 0);
  EXPECT_EQ(loader.loaded(), 1);
  CInfoBdavCreator c;
  const _BDAV_AUTHORING_PARAMS p = disc_params();
  ASSERT_EQ(c.CreateInfoBdav(&p, {playlist_name(1), playlist_name(2)}, nullptr, nullptr), 0);
  EXPECT_EQ(loader.Table(), c.Table());
  EXPECT_EQ(CBDAVInfoComm::CalInfoBdavSize(&c.Table()), 346u);

  // The alternative version is "1000" and nothing else changes.
  _BDAV_AUTHORING_PARAMS alt = disc_params();
  alt.alternative_version = 1;
  Bytes alternative = create(alt, {playlist_name(1), playlist_name(2)});
  EXPECT_EQ(text(alternative, 4, 4), "1000");
  std::memcpy(alternative.data() + 4, "0100", 4);
  EXPECT_EQ(alternative, want);
}

TEST(InfoBdav, AppendingKeepsTheDiscsPlaylistsFirst) {
  const Bytes three = create(disc_params(), {playlist_name(1), playlist_name(2), playlist_name(1, ".vpls")});
  CInfoBdavLoader loader;
  ASSERT_EQ(loader.LoadInfo_bdav(three.data(), static_cast<uint32_t>(three.size())), 0);
  _BDAV_AUTHORING_PARAMS p = disc_params();
  p.other.record_way = BDAV_RECORDWAY_APPEND;
  for (uint32_t added = 1; added <= 3; ++added) {
    std::vector<_BDAV_INFO_NAME_MAP> names;
    for (uint32_t k = 0; k < added; ++k) names.push_back(playlist_name(3 + k));
    const Bytes file = create(p, names, nullptr, &loader.Table());
    const uint32_t n = 3 + added;
    ASSERT_EQ(file.size(), 326 + 10 * n) << added;
    EXPECT_EQ(be32(file, 320), 2 + 10 * n);
    EXPECT_EQ(be16(file, 324), n);
    std::string want = "00001.rpls00002.rpls00001.vpls";
    for (uint32_t k = 0; k < added; ++k) want += "0000" + std::to_string(3 + k) + ".rpls";
    EXPECT_EQ(text(file, 326, 10 * n), want) << added;
  }
  // A new disc does not take the loaded table even when one is given.
  p.other.record_way = BDAV_RECORDWAY_NEW;
  EXPECT_EQ(be16(create(p, {playlist_name(9)}, nullptr, &loader.Table()), 324), 1u);
}

TEST(InfoBdav, TheMenuThumbnailIndex) {
  bdav_THUMBNAIL_INFO thumbnail;
  thumbnail.thumbnail_index = 2;
  auto loaded_with = [](uint16_t index) {
    _BDAV_INFO_TBL t;
    t.ui.ref_to_menu_thumbnail_index = index;
    return t;
  };
  const _BDAV_AUTHORING_PARAMS fresh = disc_params();
  _BDAV_AUTHORING_PARAMS append = disc_params();
  append.other.record_way = BDAV_RECORDWAY_APPEND;
  const _BDAV_INFO_TBL kept = loaded_with(7), none = loaded_with(0xFFFF);
  struct Case {
    const char* what;
    const _BDAV_AUTHORING_PARAMS* params;
    const bdav_THUMBNAIL_INFO* thumbnail;
    const _BDAV_INFO_TBL* loaded;
    uint16_t want;
  };
  const Case cases[] = {
      {"new disc without", &fresh, nullptr, nullptr, 0xFFFF},
      {"new disc with", &fresh, &thumbnail, nullptr, 2},
      {"appended, the disc's kept", &append, &thumbnail, &kept, 7},
      {"appended, 0xFFFF replaced", &append, &thumbnail, &none, 2},
      {"appended, 0xFFFF without a new one", &append, nullptr, &none, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(be16(create(*c.params, {playlist_name(1)}, c.thumbnail, c.loaded), 62), c.want) << c.what;
}

TEST(InfoBdavLoader, AnEmptyUiBlockAndCountsPastTheData) {
  // UIAppInfoBDAV of length 0: the table read from its start address, an empty name.
  Bytes file(44 + 4 + 2 + 10, 0);
  std::memcpy(file.data(), "BDAV0100", 8);
  put(file, 8, 44, 4);
  put(file, 44, 12, 4);
  put(file, 48, 1, 2);
  std::memcpy(file.data() + 50, "00005.rpls", 10);
  CInfoBdavLoader loader;
  ASSERT_EQ(loader.LoadInfo_bdav(file.data(), static_cast<uint32_t>(file.size())), 0);
  EXPECT_EQ(loader.Table().ui.length, 0u);
  EXPECT_EQ(loader.Table().ui.BDAV_name_length, 0u);
  ASSERT_EQ(loader.Table().table.names.size(), 1u);
  EXPECT_EQ(std::string(loader.Table().table.names[0].data()), "00005.rpls");

  // A count whose names pass the data, a start address behind the read position or past the
  // file's end (a file cut inside its UI block), and maker entries past their data: -20500,
  // the loaded flag cleared and the table empty.
  Bytes past = file;
  put(past, 48, 2, 2);
  Bytes behind = file;
  put(behind, 8, 40, 4);
  Bytes maker = file;
  put(maker, 12, 60, 4);
  maker.resize(60 + 4 + 28, 0);
  put(maker, 60, 28, 4);   // length
  put(maker, 64, 4, 4);    // data_block_start_address: inside the entries
  maker[71] = 1;           // one entry
  Bytes far = file;
  put(far, 8, 0x7FFFFFF0, 4);
  const Bytes whole = create(disc_params(), {playlist_name(1)});
  const Bytes cut(whole.begin(), whole.begin() + 60);
  for (const Bytes* bad : std::initializer_list<const Bytes*>{&past, &behind, &maker, &far, &cut}) {
    ASSERT_EQ(loader.LoadInfo_bdav(file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(loader.LoadInfo_bdav(bad->data(), static_cast<uint32_t>(bad->size())), kBdavBadLayout);
    EXPECT_EQ(loader.loaded(), 0);
    EXPECT_TRUE(loader.Table().table.names.empty());
  }
  // A file cut inside its count reads the fields it holds, and the rest as zeros.
  ASSERT_EQ(loader.LoadInfo_bdav(whole.data(), 325), kBdavOk);
  EXPECT_EQ(loader.Table().ui.BDAV_character_set, 0x11);
  EXPECT_EQ(loader.Table().table.length, 12u);
  EXPECT_EQ(loader.Table().table.number_of_PlayLists, 0u);
}

}  // namespace
