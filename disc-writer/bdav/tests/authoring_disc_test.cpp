// A disc's database end to end on the file system in memory, as the move path does it at each
// flush: the database on the disc is read, the wrapper builds the new one with the recording
// appended, the writer puts it on the disc; then the disc is read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/authoring_wrapper.h"
#include "disc-writer/bdav/authoring/info_loader.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/udf/testing/mem_file_system.h"
#include "tools/testing/testing.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

// One flush: read the disc's database, author one recording with its marks and one user
// playlist (when given), write the result. Returns the library's or the writer's result.
int32_t Flush(MemFileSystem& disc, const _BDAVS_ATC_STREAM_INFO& clip, std::vector<int64_t> marks,
              std::vector<_BDAVWP_PLAYUNIT_INFO> user) {
  CBDAVDirectoryLoader names;
  _BDAV_CREATED_DISC_INFO* clips = nullptr;
  if (names.GetBDAVClipInfoFileNameList(&disc, &clips) != S_OK) return -1;
  const uint32_t clipNumber = names.GetEmptyClipID();
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* existing = nullptr;
  if (loader.GetBDAVInfoFileList(&disc, &existing) != S_OK) return -1;

  BDAVWP_HANDLE w = nullptr;
  BDAVWP_createHandle(&w);
  _BDAVWP_DISC_INFO info;
  BDAVWP_setDefaultDiscInfo(&info);
  info.record_way = existing->info_bdav.data.empty() ? 0 : 1;
  info.existing = existing;
  BDAVWP_setConfigure(w, BDAVWP_ITEM_DISC, &info, 0);
  _BDAVWP_RECORD_CONTENTS_INFO contents;
  BDAVWP_setDefaultPLParams(&contents.playlist);
  contents.clip_number = clipNumber;
  contents.stream_info = &clip;
  for (int64_t ms : marks) contents.marks.push_back({ms, {}, 0, 0});
  BDAVWP_setConfigure(w, BDAVWP_ITEM_CONTENTS, &contents, 0);
  if (!user.empty()) {
    _BDAVWP_USER_PLAYLIST_INFO u;
    u.user_playlist_id = 1;
    BDAVWP_setDefaultPLParams(&u.playlist);
    u.play_units = user;
    BDAVWP_setConfigure(w, BDAVWP_ITEM_USER_PLAYLIST, &u, 0);
  }
  _BDAV_CREATED_DISC_INFO* created = nullptr;
  int32_t r = BDAVWP_detectConfigure(w);
  if (r == kBdavOk) r = BDAVWP_createInformationFiles(w, &created);
  if (r == kBdavOk) r = CBDAVDirectoryWriter::WriteBDAVInfoFiles(&disc, created) == S_OK ? kBdavOk : -2;
  BDAVWP_deleteHandle(w);
  return r;
}

std::map<std::string, std::vector<uint8_t>> Files(const MemFileSystem& disc) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const std::string& path : disc.files()) out[path] = *disc.file(path);
  return out;
}

TEST(AuthoringDisc, ANewDiscThenAnAppendedRecording) {
  MemFileSystem disc;
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
  const _BDAVS_ATC_STREAM_INFO mpeg2 = analysis({sequence(0, 5000, 180000, 20)});
  const _BDAVS_ATC_STREAM_INFO h264 = analysis({sequence(0, 5000, 900000, 20, 0x1B)});

  ASSERT_EQ(Flush(disc, mpeg2, {2000, 8000}, {{1000, 6000, {}}}), kBdavOk);
  const auto first = Files(disc);
  ASSERT_TRUE(first.count("\\BDAV\\info.bdav"));
  EXPECT_EQ(first.count("\\BDAV\\PLAYLIST\\00001.rpls") + first.count("\\BDAV\\PLAYLIST\\00002.vpls") +
                first.count("\\BDAV\\CLIPINF\\00001.clpi"),
            3u);
  EXPECT_EQ(first.at("\\BDAV\\info.bdav").size(), 346u);

  ASSERT_EQ(Flush(disc, h264, {}, {}), kBdavOk);
  const auto second = Files(disc);
  EXPECT_EQ(second.at("\\BDAV\\info.bdav").size(), 356u);
  EXPECT_TRUE(second.count("\\BDAV\\PLAYLIST\\00003.rpls") && second.count("\\BDAV\\CLIPINF\\00002.clpi"));
  // The first run's playlists and clip information stay byte for byte; no thumbnail files.
  for (const auto& [path, bytes] : first)
    if (path != "\\BDAV\\info.bdav") EXPECT_EQ(second.at(path), bytes) << path;
  for (const auto& [path, bytes] : second)
    EXPECT_TRUE(path.find(".tidx") == std::string::npos && path.find(".tdt") == std::string::npos) << path;

  // Read back whole: three playlists named, two clips, 197 playlists left and 00003.m2ts next.
  CBDAVDirectoryLoader reader;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  ASSERT_EQ(reader.GetBDAVInfoFileList(&disc, &images), S_OK);
  for (_BDAV_CREATED_INFO& clip : reader.clip_files) {
    const std::string path = std::string("\\BDAV\\CLIPINF\\") + clip.name;
    ASSERT_EQ(CBDAVDirectoryLoader::LoadOneInfoFileName(&disc, path.c_str(), &clip), S_OK);
  }
  CBDAVInfoLoader loaded;
  ASSERT_EQ(loaded.LoadFromImages(*images), kBdavOk);
  ASSERT_NE(loaded.InfoBdav(), nullptr);
  EXPECT_EQ(loaded.InfoBdav()->table.names.size(), 3u);
  EXPECT_EQ(loaded.PlayLists().size(), 3u);
  EXPECT_EQ(loaded.Clips().Clips().size(), 2u);
  _BDAV_DISC_LIMITED_INFO left;
  ASSERT_EQ(loaded.CalculateDiscLimited(BDAV_RECORDWAY_APPEND, &left), kBdavOk);
  EXPECT_EQ(left.playlists_left, 197);
  EXPECT_EQ(left.clips_left, 198);
  EXPECT_STREQ(left.next_stream_file, "00003.m2ts");
  EXPECT_EQ(disc.live_objects(), 0);

  // Loaded from a folder of the same disc: the same capacity. Without the thumbnail indexes it
  // has them all left; a playlist that info.bdav names and the folder lacks fails the load.
  quarn::testing::TempDir host("bdav-disc");
  ASSERT_TRUE(disc.save_tree(host.path()));
  CBDAVInfoLoader folder;
  ASSERT_EQ(folder.LoadDiscInfo(host.path() + "/BDAV"), kBdavOk);
  _BDAV_DISC_LIMITED_INFO fromFolder;
  ASSERT_EQ(folder.CalculateDiscLimited(BDAV_RECORDWAY_APPEND, &fromFolder), kBdavOk);
  EXPECT_EQ(fromFolder.playlists_left, left.playlists_left);
  EXPECT_EQ(fromFolder.play_items_left, left.play_items_left);
  EXPECT_EQ(fromFolder.marks_left, left.marks_left);
  EXPECT_EQ(fromFolder.clips_left, left.clips_left);
  EXPECT_STREQ(fromFolder.next_stream_file, left.next_stream_file);
  EXPECT_EQ(fromFolder.next_playlist_number, left.next_playlist_number);
  EXPECT_EQ(fromFolder.menu_thumbnails_left, 201);
  EXPECT_EQ(fromFolder.mark_thumbnails_left, 1000);
  EXPECT_EQ(folder.Clips().Clips().size(), 2u);
  // Loading from images and from the folder answer the queries alike.
  for (CBDAVInfoLoader* from : {&loaded, &folder}) {
    _BDAV_DISC_INFO_PARMAS q;
    q.query_id = 1;
    _BDAV_DISC_GENERAL_INFO general;
    ASSERT_EQ(from->GetDiscInfo(100, &q, &general), kBdavOk);
    EXPECT_EQ(general.number_of_playlists, 3);
    EXPECT_EQ(general.menu_thumbnail_index, 0xFFFF);
    q.query_id = 30;
    q.playlist_number = 2;
    q.playlist_kind = 1;  // the .vpls is a user playlist
    _BDAV_DISC_PLAYLIST_GENERAL_INFO pl;
    ASSERT_EQ(from->GetDiscInfo(100, &q, &pl), kBdavOk);
    EXPECT_STREQ(pl.file_name, "00002.vpls");
    EXPECT_EQ(pl.time_zone, 9);
    q.playlist_kind = 0;
    EXPECT_EQ(from->GetDiscInfo(100, &q, &pl), -20449);
    q.playlist_number = 1;
    ASSERT_EQ(from->GetDiscInfo(100, &q, &pl), kBdavOk);
    EXPECT_EQ(pl.play_items, 1);
    EXPECT_EQ(pl.marks, 2);
    // The source packets of the play item's sequence: from 0 to the clip's packet count.
    q.query_id = 32;
    _BDAV_DISC_PLAYLIST_PLAYITEM_INFO items;
    ASSERT_EQ(from->GetDiscInfo(100, &q, &items), kBdavOk);
    ASSERT_EQ(items.count, 1);
    EXPECT_EQ(std::string(items.items[0].clip, 5), "00001");
    EXPECT_EQ(items.items[0].SPN_start, 0u);
    EXPECT_EQ(items.items[0].SPN_next, mpeg2.packet_count);
    q.query_id = 33;
    _BDAV_DISC_PLAYLIST_MARK_INFO marks;
    ASSERT_EQ(from->GetDiscInfo(100, &q, &marks), kBdavOk);
    EXPECT_EQ(marks.count, 2u);
    EXPECT_EQ(marks.marks[0].mark_time_stamp, 90000u + 2000 * 45);
    // No menu thumbnail: query 91 leaves its result as it was.
    q.query_id = 91;
    _BDAV_THUMBNAIL_INFO where;
    where.offset = 77;
    EXPECT_EQ(from->GetDiscInfo(100, &q, &where), kBdavOk);
    EXPECT_EQ(where.offset, 77u);
    q.query_id = 99;
    EXPECT_EQ(from->GetDiscInfo(100, &q, &where), kBdavInvalid);
  }
  // A play item whose clip information is missing: both source packet numbers 0.
  CBDAVInfoLoader namesOnly;
  ASSERT_EQ(namesOnly.LoadFromImages(*images), kBdavOk);
  CBDAVInfoLoader noClips;
  _BDAV_CREATED_DISC_INFO partial = *images;
  partial.clip_files.clear();
  ASSERT_EQ(noClips.LoadFromImages(partial), kBdavOk);
  _BDAV_DISC_INFO_PARMAS q32;
  q32.query_id = 32;
  q32.playlist_number = 3;
  _BDAV_DISC_PLAYLIST_PLAYITEM_INFO fresh;
  ASSERT_EQ(noClips.GetDiscInfo(100, &q32, &fresh), kBdavOk);
  ASSERT_EQ(fresh.count, 1);
  EXPECT_EQ(fresh.items[0].SPN_start + fresh.items[0].SPN_next, 0u);

  std::filesystem::remove(host.path() + "/BDAV/PLAYLIST/00002.vpls");
  EXPECT_EQ(folder.LoadDiscInfo(host.path() + "/BDAV"), kBdavFileError);
  EXPECT_EQ(folder.LoadDiscInfo(host.path() + "/nothing"), kBdavFileError);
}

TEST(AuthoringDisc, AFlushThatFillsTheDiscKeepsThePreviousDatabase) {
  MemFileSystem disc;
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
  const _BDAVS_ATC_STREAM_INFO clip = analysis({sequence(0, 5000, 180000, 20)});
  ASSERT_EQ(Flush(disc, clip, {}, {}), kBdavOk);
  const auto before = *disc.file("\\BDAV\\info.bdav");
  disc.set_free_space(100);  // the new playlist fits, the clip information does not
  EXPECT_EQ(Flush(disc, clip, {}, {}), -2);
  EXPECT_EQ(*disc.file("\\BDAV\\info.bdav"), before);
  EXPECT_EQ(disc.live_objects(), 0);
}

}  // namespace
