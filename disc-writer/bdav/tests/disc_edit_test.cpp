// The disc summary and the database editor over a database that moves wrote (the author on the
// file system in memory): the summary's entries and totals, play items deleted from a user
// playlist with its marks renumbered (checked in the playlist's bytes against its layout),
// playlists and clips deleted, and a user playlist added.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/disc_edit.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "disc-writer/bdav/bdav_author.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/udf/testing/mem_file_system.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

constexpr int64_t kTicksPerSecond = 27000000;

void set_text(QV_REPR_TEXT_INFO& t, const std::string& s) {
  t = QV_REPR_TEXT_INFO{};
  std::memcpy(t.bLocalizedBuf, s.data(), s.size());
  t.localizedLength = uint32_t(s.size());
  t.charSet = QV_CHARSET_ARIB;
}

// Two recordings: the first (clip 1, 60 s) with a user playlist of five flagged 10 s items,
// the second (clip 2) alone: 00001.rpls, 00002.vpls, 00003.rpls.
void two_moves(MemFileSystem& disc, bool second_move = true) {
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
  QV_STREAM_CONFIG first{};
  set_text(first.programTitle, "First");
  first.chapters = {0, 30 * kTicksPerSecond};
  QV_STREAM_CONFIG::UD_PLST u{};
  set_text(u.title, "Five");
  for (int i = 0; i < 5; ++i) u.playItems.push_back({1, (i * 10 + 1) * kTicksPerSecond, (i * 10 + 9) * kTicksPerSecond});
  first.userPlaylists.push_back(u);
  HRESULT made = E_FAIL;
  BDAV_AUTHOR::CBDAVAuthor author(made);
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 5000, 180000, 60)});
  ASSERT_EQ(author.DoAuthor(&disc, &a, 1, &first, nullptr), S_OK);
  if (!second_move) return;
  QV_STREAM_CONFIG second{};
  set_text(second.programTitle, "Second");
  const _BDAVS_ATC_STREAM_INFO b = analysis({sequence(0, 5000, 180000, 20, 0x1B)});
  ASSERT_EQ(author.DoAuthor(&disc, &b, 2, &second, nullptr), S_OK);
}

// The disc's images: info.bdav, the playlists and the clip information, all with data.
struct Images {
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  explicit Images(MemFileSystem& disc) {
    EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &images), S_OK);
    for (_BDAV_CREATED_INFO& clip : loader.clip_files) {
      const std::string path = std::string("\\BDAV\\CLIPINF\\") + clip.name;
      EXPECT_EQ(CBDAVDirectoryLoader::LoadOneInfoFileName(&disc, path.c_str(), &clip), S_OK);
    }
  }
};

std::vector<std::string> table_names(const Bytes& info) {
  const uint32_t at = be32(info, 8);  // TableOfPlayLists_start_address
  std::vector<std::string> out;
  for (uint16_t i = 0; i < be16(info, at + 4); ++i) out.push_back(text(info, at + 6 + 10 * i, 10));
  EXPECT_EQ(be32(info, at), 2u + 10 * out.size());  // the table's length
  return out;
}

TEST(DiscSummary, EntriesAndTotalsOfEveryPlaylist) {
  MemFileSystem disc;
  two_moves(disc);
  Images d(disc);
  BDAVGDI_HANDLE h = nullptr;
  ASSERT_EQ(BDAVGDI_createHandle(&h), 0);
  BDAVGDI_DISC_INFORMATION* info = nullptr;
  ASSERT_EQ(BDAVGDI_getDiscInformation(h, d.images, &info), 0);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->number_of_playlists, 3u);
  EXPECT_EQ(info->real_playlists, 2u);
  EXPECT_EQ(info->user_playlists, 1u);
  // The H.264 recording's playlist is of version 0110, the MPEG-2 ones of 0100.
  EXPECT_EQ(text(d.images->playlist_files[0].data, 4, 4), "0100");
  EXPECT_EQ(text(d.images->playlist_files[2].data, 4, 4), "0110");
  EXPECT_EQ(info->version_flag, 1u);
  uint32_t items = 0, marks = 0;
  std::vector<std::string> seen;
  for (const BDAVGDI_PLAYLIST_INFORMATION& e : info->playlists) {
    items += e.play_items;
    marks += e.marks;
    seen.push_back(std::to_string(e.playlist_number) + (e.user_playlist ? "v:" : "r:") +
                   std::string(reinterpret_cast<const char*>(e.name), e.name_length) + ":" +
                   std::to_string(e.first_clip_number) + ":" + std::to_string(e.play_items));
    EXPECT_EQ(e.time_zone, 9);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1r:First:1:1", "2v:Five:1:5", "3r:Second:2:1"}));
  EXPECT_EQ(info->total_play_items, items);
  EXPECT_EQ(info->total_marks, marks);
  EXPECT_GE(info->playlists[1].marks, 5);  // each flagged item begins with a mark

  // Without the H.264 recording every version is 0100: the flag stays 0.
  MemFileSystem mpeg2;
  two_moves(mpeg2, false);
  Images m(mpeg2);
  ASSERT_EQ(BDAVGDI_getDiscInformation(h, m.images, &info), 0);
  EXPECT_EQ(info->number_of_playlists, 2u);
  EXPECT_EQ(info->version_flag, 0u);
  // A playlist that info.bdav names and the images lack: the load's error.
  _BDAV_CREATED_DISC_INFO lacking = *d.images;
  lacking.playlist_files.pop_back();
  EXPECT_EQ(BDAVGDI_getDiscInformation(h, &lacking, &info), -20449);
  EXPECT_EQ(BDAVGDI_getDiscInformation(h, nullptr, &info), kBdavInvalid);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(BDAVGDI_getDiscInformation(nullptr, d.images, &info), 0);  // a null handle: nothing
  EXPECT_EQ(BDAVGDI_deleteHandle(h), 0);
  EXPECT_EQ(BDAVGDI_deleteHandle(nullptr), 0);
}

TEST(DiscEdit, DeletingPlayItemsKeepsTheRestAndRenumbersTheirMarks) {
  MemFileSystem disc;
  two_moves(disc);
  Images d(disc);
  BDAVEDI_HANDLE h = nullptr;
  ASSERT_EQ(BDAVEDI_createHandle(&h), 0);
  // The user playlist's marks before: one per item, each referring to its item.
  const Bytes before = d.images->playlist_files[1].data;
  ASSERT_STREQ(d.images->playlist_files[1].name, "00002.vpls");
  CPlayListLoader loaded;
  ASSERT_EQ(loaded.LoadPlayListFile(before.data(), uint32_t(before.size()), 1, 2), 0);
  std::vector<uint32_t> refs;
  for (const _BDAV_PLAYLISTMARK_INFO& m : loaded.Entries()[0].file.mark.marks) refs.push_back(m.ref_to_PlayItem_id);
  ASSERT_EQ(refs, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

  BDAVEDI_DELETE_ITEM_INFO del;
  del.what = BDAVEDI_DELETE_PLAY_ITEMS;
  del.number = 2;
  del.playlist_kind = 1;
  del.play_items = {0, 2};
  _BDAV_CREATED_DISC_INFO* out = nullptr;
  ASSERT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->playlist_files.size(), 1u);
  EXPECT_TRUE(out->info_bdav.data.empty());
  const Bytes after = out->playlist_files[0].data;
  // The layout: PlayList() at the address in bytes 8..11 (length, 2 reserved, items, sub
  // items, then 22 bytes a play item); PlayListMark() at bytes 12..15 (length, count, then
  // 46 bytes a mark, ref_to_PlayItem_id at 4 within it).
  const uint32_t pl = be32(after, 8), mk = be32(after, 12);
  EXPECT_EQ(be16(after, pl + 6), 3);
  EXPECT_EQ(be32(after, pl), 6u + 22 * 3);
  // Items 1, 3 and 4 stay, in order (IN_time at 14 within a play item).
  const uint32_t was = be32(before, 8);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(be32(after, pl + 10 + 22 * i + 14), be32(before, was + 10 + 22 * (i == 0 ? 1 : i + 2) + 14)) << i;
  ASSERT_EQ(be16(after, mk + 4), 3);
  EXPECT_EQ(be32(after, mk), 2u + 46 * 3);
  for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(be16(after, mk + 6 + 46 * i + 4), i) << "mark " << i;

  // A playlist that is not there changes nothing; kind 0 is refused.
  del.number = 9;
  ASSERT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), 0);
  EXPECT_TRUE(out->playlist_files.empty());
  del.playlist_kind = 0;
  EXPECT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), kBdavBadPlaylistKind);
  EXPECT_EQ(BDAVEDI_deleteItem(nullptr, d.images, &del, &out), kBdavNullHandle);
  EXPECT_EQ(BDAVEDI_deleteItem(h, nullptr, &del, &out), kBdavInvalid);
  BDAVEDI_deleteHandle(h);
}

TEST(DiscEdit, DeletingPlaylistsAndClipsRewritesInfoBdav) {
  MemFileSystem disc;
  two_moves(disc);
  Images d(disc);
  EXPECT_EQ(table_names(d.images->info_bdav.data),
            (std::vector<std::string>{"00001.rpls", "00002.vpls", "00003.rpls"}));
  BDAVEDI_HANDLE h = nullptr;
  ASSERT_EQ(BDAVEDI_createHandle(&h), 0);
  BDAVEDI_DELETE_ITEM_INFO del;
  del.what = BDAVEDI_DELETE_PLAYLIST;
  del.number = 2;
  _BDAV_CREATED_DISC_INFO* out = nullptr;
  ASSERT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), 0);
  EXPECT_EQ(table_names(out->info_bdav.data), (std::vector<std::string>{"00001.rpls", "00003.rpls"}));
  ASSERT_EQ(out->playlist_files.size(), 1u);
  EXPECT_STREQ(out->playlist_files[0].name, "00002.vpls");
  EXPECT_TRUE(out->playlist_files[0].data.empty());
  del.number = 7;
  EXPECT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), kBdavInvalid);
  del.playlist_kind = 0;
  EXPECT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), kBdavBadPlaylistKind);

  // Playlist 3 plays clip 2 and then clip 1: deleting clip 1 removes the playlists that play
  // it alone (1 and the user playlist 2), keeps 3 and lists 00001.clpi for deletion.
  CPlayListLoader third;
  _BDAV_CREATED_INFO& image = d.images->playlist_files[2];
  ASSERT_EQ(third.LoadPlayListFile(image.data.data(), uint32_t(image.data.size()), 0, 3), 0);
  _BDAV_PLAYLIST_FILE file = third.Entries()[0].file;
  _BDAV_PLAYITEM other = file.playlist.items[0];
  std::memcpy(other.Clip_Information_file_name, "00001", 5);
  file.playlist.items.push_back(other);
  file.playlist.length += 22;
  file.PlayListMark_start_address += 22;
  CPlayListWriter writer;
  ASSERT_EQ(writer.WritePlayListInfo(&file), 0);
  image.data = bytes_of(writer.Output());
  del.what = BDAVEDI_DELETE_CLIP;
  del.number = 1;
  ASSERT_EQ(BDAVEDI_deleteItem(h, d.images, &del, &out), 0);
  EXPECT_EQ(table_names(out->info_bdav.data), (std::vector<std::string>{"00003.rpls"}));
  ASSERT_EQ(out->playlist_files.size(), 2u);
  EXPECT_STREQ(out->playlist_files[0].name, "00001.rpls");
  EXPECT_STREQ(out->playlist_files[1].name, "00002.vpls");
  ASSERT_EQ(out->clip_files.size(), 1u);
  EXPECT_STREQ(out->clip_files[0].name, "00001.clpi");
  EXPECT_TRUE(out->clip_files[0].data.empty());
  BDAVEDI_deleteHandle(h);
}

TEST(DiscEdit, AUserPlaylistIsAddedOverARealOne) {
  MemFileSystem disc;
  two_moves(disc);
  Images d(disc);
  BDAVEDI_HANDLE h = nullptr;
  ASSERT_EQ(BDAVEDI_createHandle(&h), 0);
  _BDAVWP_USER_PLAYLIST_INFO u;
  BDAVWP_setDefaultPLParams(&u.playlist);
  u.play_units = {{2000, 9000, {}}};
  _BDAV_CREATED_DISC_INFO* out = nullptr;
  ASSERT_EQ(BDAVEDI_newUserPlaylist(h, d.images, 3, &u, &out), 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->playlist_files.size(), 1u);
  EXPECT_STREQ(out->playlist_files[0].name, "00004.vpls");
  EXPECT_FALSE(out->playlist_files[0].data.empty());
  EXPECT_EQ(table_names(out->info_bdav.data),
            (std::vector<std::string>{"00001.rpls", "00002.vpls", "00003.rpls", "00004.vpls"}));
  // The new playlist plays the real playlist's clip (00002).
  CPlayListLoader added;
  const Bytes& v = out->playlist_files[0].data;
  ASSERT_EQ(added.LoadPlayListFile(v.data(), uint32_t(v.size()), 1, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(added.Entries()[0].file.playlist.items[0].Clip_Information_file_name), 5),
            "00002");
  EXPECT_EQ(BDAVEDI_newUserPlaylist(nullptr, d.images, 3, &u, &out), kBdavNullHandle);
  EXPECT_EQ(BDAVEDI_newUserPlaylist(h, d.images, 8, &u, &out), kBdavInvalid);  // no such playlist
  BDAVEDI_deleteHandle(h);
}

}  // namespace
