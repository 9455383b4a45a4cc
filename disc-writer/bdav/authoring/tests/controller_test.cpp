// The BDAV_ interface as the move path drives it: the items and their order, the checks of
// BDAV_detectConfigure against the disc's limits, the created images and their release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/bdav_controller.h"
#include "disc-writer/bdav/authoring/tests/builders.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

const void* V(uint32_t v) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(v)); }

struct Handle {
  BDAV_HANDLE h = nullptr;
  Handle() { EXPECT_EQ(BDAV_createHandle(&h), kBdavOk); }
  ~Handle() { BDAV_deleteHandle(h); }
};

const _BDAVS_ATC_STREAM_INFO& Clip() {
  static const _BDAVS_ATC_STREAM_INFO clip = analysis({sequence(0, 1000, 900000, 4)});
  return clip;
}

// The move path's items of one recording: title `id`, its clip (file 0) with its analysis
// and clip number, `marks` marks.
void AddRecording(BDAV_HANDLE h, uint8_t id, int marks = 0, uint32_t clip = 0) {
  _BDAV_REAL_PLAYLIST_ITEM title;
  title.title_id = id;
  title.playlist.marks_flag = marks > 0;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_TITLE, &title, 0), kBdavOk);
  _BDAV_FILEITEM file;
  file.title_id = id;
  file.marks_flag = marks > 0;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_FILE, &file, 0), kBdavOk);
  _BDAV_FILEITEM_STREAM_INFO stream;
  stream.title_id = id;
  stream.stream_info = &Clip();
  stream.clip_number_given = clip != 0;
  stream.clip_number = clip;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_STREAM_INFO, &stream, 0), kBdavOk);
  for (int i = 0; i < marks; ++i) {
    _BDAV_MARK_POINT_INFO mark;
    mark.title_id = id;
    mark.time_stamp = 450000 + static_cast<uint32_t>(i) * 45000;
    ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_MARK, &mark, 0), kBdavOk);
  }
}

void Authoring(BDAV_HANDLE h, uint32_t recordWay = BDAV_RECORDWAY_NEW) {
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_MODE, V(1), 0), kBdavOk);
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_STREAM_MODE, V(1), 0), kBdavOk);
  _BDAV_OTHER_INFO other;
  other.output_to_memory = 1;
  other.record_way = recordWay;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_OTHER, &other, 0), kBdavOk);
}

_BDAV_VIRTUAL_PLAYLIST_ITEM UserPlaylist(uint8_t id, int marks = 0) {
  _BDAV_VIRTUAL_PLAYLIST_ITEM u;
  u.playlist_id = id;
  _BDAV_VIRTUAL_PLAYITEM item;
  item.clip_number = 1;
  item.IN_time = 450000;
  item.OUT_time = 900000;
  u.play_items.push_back(item);
  u.marks.resize(static_cast<size_t>(marks));
  return u;
}

// The images of a disc whose info.bdav names `playlists` playlists, the playlists and clips
// by name only (as the move path hands them).
_BDAV_CREATED_DISC_INFO DiscNaming(uint32_t playlists) {
  _BDAV_AUTHORING_PARAMS p;
  std::vector<_BDAV_INFO_NAME_MAP> names;
  for (uint32_t n = 1; n <= playlists; ++n) {
    _BDAV_INFO_NAME_MAP m;
    CUMEUtility::CreateInfoNameISO646(m.name, n, ".rpls");
    names.push_back(m);
  }
  CInfoBdavCreator info;
  EXPECT_EQ(info.CreateInfoBdav(&p, names, nullptr, nullptr), kBdavOk);
  EXPECT_EQ(info.WriteInfoBdav(&info.Table()), kBdavOk);
  _BDAV_CREATED_DISC_INFO disc;
  std::strcpy(disc.info_bdav.name, "info.bdav");
  disc.info_bdav.data = bytes_of(info.Output());
  for (const auto& m : names) std::strcpy(disc.playlist_files.emplace_back().name, m.name);
  std::strcpy(disc.clip_files.emplace_back().name, "00001.clpi");
  return disc;
}

TEST(BdavController, ItemsAndTheirOrder) {
  Handle a;
  BDAV_HANDLE h = a.h;
  _BDAV_FILEITEM file;
  file.title_id = 1;
  // A null handle, a clip, mark, analysis or thumbnail before its title: refused.
  EXPECT_EQ(BDAV_setConfigure(nullptr, BDAV_ITEM_FILE, &file, 0), -20001);
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_FILE, &file, 0), kBdavInvalid);
  _BDAV_MARK_POINT_INFO mark;
  mark.title_id = 1;
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_MARK, &mark, 0), kBdavInvalid);
  _BDAV_CREATED_DISC_INFO images;
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_CREATED_DISC, &images, 0), kBdavInvalid);  // mode 0
  // Null records do nothing; unknown items are ignored.
  for (uint32_t item : {3u, 5u, 6u, 7u, 8u, 9u, 13u, 14u}) EXPECT_EQ(BDAV_setConfigure(h, item, nullptr, 0), kBdavOk);
  EXPECT_EQ(BDAV_setConfigure(h, 77, V(5), 0), kBdavOk);

  Authoring(h);
  _BDAV_REAL_PLAYLIST_ITEM title;
  title.title_id = 1;
  title.playlist.thumbnail_flag = 1;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_TITLE, &title, 0), kBdavOk);
  file.marks_flag = 1;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_FILE, &file, 0), kBdavOk);
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_MARK, &mark, 0), kBdavOk);
  _BDAV_FILEITEM_STREAM_INFO stream;
  stream.title_id = 2;
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_STREAM_INFO, &stream, 0), kBdavInvalid);

  // Thumbnails: 16,380 bytes are taken, 16,381 not; kind 1 needs the playlist's flag, kind 2
  // the clip's marks flag; other kinds are refused.
  const std::vector<uint8_t> picture(16381, 1);
  struct Case {
    uint8_t kind, title;
    uint32_t length;
    int32_t want;
  } cases[] = {{0, 0, 16380, kBdavOk}, {0, 0, 16381, kBdavInvalid}, {1, 1, 100, kBdavOk},
               {1, 2, 100, kBdavInvalid}, {2, 1, 100, kBdavOk},      {3, 1, 100, kBdavInvalid}};
  for (const Case& c : cases) {
    _BDAV_THUMBNAIL_DATA t;
    t.kind = c.kind;
    t.title_id = c.title;
    t.data = picture.data();
    t.length = c.length;
    EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_THUMBNAIL, &t, 0), c.want) << int(c.kind) << " " << c.length;
  }
  EXPECT_EQ(h->params.disc_thumbnail_flag, 1);
  EXPECT_EQ(h->params.titles[0].thumbnail_data_flag, 1);
  EXPECT_EQ(h->params.titles[0].files[0].mark_pictures.size(), 1u);

  // A user playlist id given twice keeps the first.
  _BDAV_VIRTUAL_PLAYLIST_ITEM u = UserPlaylist(4), v = UserPlaylist(4, 2);
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_USER_PLAYLIST, &u, 0), kBdavOk);
  EXPECT_EQ(BDAV_setConfigure(h, BDAV_ITEM_USER_PLAYLIST, &v, 0), kBdavOk);
  ASSERT_EQ(h->params.user_playlists.size(), 1u);
  EXPECT_TRUE(h->params.user_playlists[0].marks.empty());

  // Stream mode 1 with a clip lacking its analysis result.
  EXPECT_EQ(BDAV_detectConfigure(h), kBdavInvalid);
  // Load-info calls in authoring mode; the clip name list in load-info mode.
  EXPECT_EQ(BDAV_loadInfo(h, nullptr, 0), -20001);
  Handle b;
  ASSERT_EQ(BDAV_setConfigure(b.h, BDAV_ITEM_MODE, V(10), 0), kBdavOk);
  _BDAV_USE_CLIP_NAME_LIST list;
  list.entries.resize(2);
  EXPECT_EQ(BDAV_getClipNameList(b.h, &list), kBdavOk);
  EXPECT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(BDAV_doAuthoring(b.h), -20001);
  _BDAV_CREATED_DISC_INFO* none = nullptr;
  EXPECT_EQ(BDAV_getInfo(b.h, 0, &none), kBdavInvalid);
}

TEST(BdavController, DiscLimits) {
  struct Case {
    const char* what;
    int titles, clips_in_first, marks_in_first, user_playlists, user_marks;
    uint32_t disc_playlists;  // 0: a new disc
    int32_t want;
  } cases[] = {
      {"one recording", 1, 1, 0, 0, 0, 0, kBdavOk},
      {"201 titles", 201, 1, 0, 0, 0, 0, -20700},
      {"200 titles", 200, 1, 0, 0, 0, 0, kBdavOk},
      {"256 clips", 1, 256, 0, 0, 0, 0, -20701},
      {"100 marks and a thumbnail", 1, 1, 100, 0, 0, 0, -20702},
      {"199 titles and two user playlists", 199, 1, 0, 2, 0, 0, -20700},
      {"a user playlist of 101 marks", 1, 1, 0, 1, 101, 0, -20702},
      {"199 on the disc, one title, three user playlists", 1, 1, 0, 3, 0, 199, -20700},
      {"197 on the disc, one title, two user playlists", 1, 1, 0, 2, 0, 197, kBdavOk},
      {"230 on the disc", 1, 1, 0, 0, 0, 230, -20700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle a;
    BDAV_HANDLE h = a.h;
    Authoring(h, c.disc_playlists ? BDAV_RECORDWAY_APPEND : BDAV_RECORDWAY_NEW);
    if (c.disc_playlists) {
      const _BDAV_CREATED_DISC_INFO disc = DiscNaming(c.disc_playlists);
      ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_CREATED_DISC, &disc, 0), kBdavOk);
    }
    for (int t = 0; t < c.titles; ++t) AddRecording(h, static_cast<uint8_t>(t + 1), t == 0 ? c.marks_in_first : 0);
    for (int k = 1; k < c.clips_in_first; ++k) {
      _BDAV_FILEITEM more;
      more.title_id = 1;
      more.file_id = static_cast<uint8_t>(k);
      ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_FILE, &more, 0), kBdavOk);
      h->params.titles[0].files.back().stream_info = &Clip();
    }
    if (c.marks_in_first == 100) h->params.titles[0].playlist.thumbnail_flag = 1;
    for (int u = 0; u < c.user_playlists; ++u) {
      const _BDAV_VIRTUAL_PLAYLIST_ITEM item = UserPlaylist(static_cast<uint8_t>(u + 1), c.user_marks);
      ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_USER_PLAYLIST, &item, 0), kBdavOk);
    }
    EXPECT_EQ(BDAV_detectConfigure(h), c.want);
  }
  // Appending without the disc's images; no output chosen; a record way above 1.
  Handle a;
  Authoring(a.h, BDAV_RECORDWAY_APPEND);
  AddRecording(a.h, 1);
  EXPECT_EQ(BDAV_detectConfigure(a.h), -20550);
  Handle b;
  Authoring(b.h);
  AddRecording(b.h, 1);
  _BDAV_OTHER_INFO nowhere;
  ASSERT_EQ(BDAV_setConfigure(b.h, BDAV_ITEM_OTHER, &nowhere, 0), kBdavOk);
  EXPECT_EQ(BDAV_detectConfigure(b.h), kBdavInvalid);
  nowhere.output_to_memory = 1;
  nowhere.record_way = 2;
  ASSERT_EQ(BDAV_setConfigure(b.h, BDAV_ITEM_OTHER, &nowhere, 0), kBdavOk);
  EXPECT_EQ(BDAV_detectConfigure(b.h), kBdavInvalid);
}

TEST(BdavController, OneRecordingsImagesAndTheirRelease) {
  Handle a;
  BDAV_HANDLE h = a.h;
  Authoring(h);
  AddRecording(h, 1, 2, 1);
  const _BDAV_VIRTUAL_PLAYLIST_ITEM u = UserPlaylist(1);
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_USER_PLAYLIST, &u, 0), kBdavOk);
  ASSERT_EQ(BDAV_detectConfigure(h), kBdavOk);
  ASSERT_EQ(BDAV_doAuthoring(h), kBdavOk);
  _BDAV_CREATED_DISC_INFO* disc = nullptr;
  ASSERT_EQ(BDAV_getInfo(h, 0, &disc), kBdavOk);
  ASSERT_NE(disc, nullptr);
  EXPECT_STREQ(disc->directory_tag, "BDAV");
  EXPECT_STREQ(disc->playlist_tag, "PLAYLIST");
  EXPECT_STREQ(disc->clip_tag, "CLIPINF");
  EXPECT_STREQ(disc->info_bdav.name, "info.bdav");
  EXPECT_FALSE(disc->info_bdav.data.empty());
  ASSERT_EQ(disc->index_files.size(), 2u);
  EXPECT_FALSE(disc->index_files[0].data.empty() || disc->index_files[1].data.empty());
  ASSERT_EQ(disc->picture_files.size(), 2u);
  EXPECT_TRUE(disc->picture_files[0].data.empty());
  ASSERT_EQ(disc->playlist_files.size(), 2u);
  EXPECT_STREQ(disc->playlist_files[0].name, "00001.rpls");
  EXPECT_STREQ(disc->playlist_files[1].name, "00002.vpls");
  ASSERT_EQ(disc->clip_files.size(), 1u);
  EXPECT_STREQ(disc->clip_files[0].name, "00001.clpi");

  _BDAV_USE_CLIP_NAME_LIST* list = new _BDAV_USE_CLIP_NAME_LIST;
  ASSERT_EQ(BDAV_getClipNameList(h, list), kBdavOk);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_STREQ(list->entries[0].stream_name, "00001.m2ts");
  EXPECT_EQ(BDAV_getClipNameList(h, nullptr), kBdavNoEntry);
  // Every release kind, and a null record, under the sanitizers.
  EXPECT_EQ(BDAV_releaseMemory(BDAV_RELEASE_CREATED_DISC, disc), kBdavOk);
  EXPECT_EQ(BDAV_releaseMemory(BDAV_RELEASE_CLIP_NAME_LIST, list), kBdavOk);
  EXPECT_TRUE(list->entries.empty());
  delete list;
  for (uint32_t kind = 0; kind <= 6; ++kind) EXPECT_EQ(BDAV_releaseMemory(kind, nullptr), kBdavOk);
  EXPECT_EQ(BDAV_deleteHandle(nullptr), kBdavOk);
  EXPECT_EQ(BDAV_getLibraryVersion(), 0x4000000u);
}

TEST(BdavController, LoadInfoModeCapacity) {
  Handle a;
  BDAV_HANDLE h = a.h;
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_MODE, V(10), 0), kBdavOk);
  const _BDAV_CREATED_DISC_INFO disc = DiscNaming(3);
  ASSERT_EQ(BDAV_setConfigure(h, BDAV_ITEM_CREATED_DISC, &disc, 0), kBdavOk);
  const uint32_t append = BDAV_RECORDWAY_APPEND;
  _BDAV_DISC_LIMITED_INFO left;
  ASSERT_EQ(BDAV_getDiscInfo(h, BDAV_DISCINFO_LIMITS, &append, &left), kBdavOk);
  EXPECT_EQ(left.playlists_left, 197);
  EXPECT_EQ(left.next_playlist_number, 4u);
  const uint32_t bad = 2;
  EXPECT_EQ(BDAV_getDiscInfo(h, BDAV_DISCINFO_LIMITS, &bad, &left), kBdavInvalid);
  EXPECT_EQ(BDAV_releaseInfo(h), kBdavOk);
  EXPECT_EQ(BDAV_getDiscInfo(h, BDAV_DISCINFO_LIMITS, &append, &left), -20550);
}

}  // namespace
