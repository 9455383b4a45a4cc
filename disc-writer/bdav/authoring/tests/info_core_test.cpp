// The creation of a database as memory images and the loaded database it appends to: the
// numbering of new files, what is created, progress and stop, and the capacity left on a disc.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/info_core.h"
#include "disc-writer/bdav/authoring/info_loader.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "tools/testing/testing.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

std::vector<std::string> Names(const std::vector<_BDAV_INFO_NAME_MAP>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.emplace_back(e.name);
  return out;
}
std::vector<std::string> Names(const std::vector<_BDAV_CREATED_INFO>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.emplace_back(e.name);
  return out;
}

_BDAV_VIRTUAL_PLAYLIST_ITEM UserPlaylist(uint8_t id, uint32_t clip) {
  _BDAV_VIRTUAL_PLAYLIST_ITEM u;
  u.playlist_id = id;
  _BDAV_VIRTUAL_PLAYITEM item;
  item.clip_number = clip;
  item.IN_time = 450000;
  item.OUT_time = 900000;
  u.play_items.push_back(item);
  return u;
}

// Authoring parameters of `titles` one-clip titles on a new disc, output to memory.
struct Params {
  _BDAVS_ATC_STREAM_INFO clip = analysis({sequence(0, 1000, 900000, 4)});
  _BDAV_AUTHORING_PARAMS p;
  explicit Params(int titles = 1) {
    p.other.output_to_memory = 1;
    for (int i = 0; i < titles; ++i) p.titles.push_back(title_of(static_cast<uint8_t>(i + 1), {&clip}));
  }
};

// A created database as the move path hands it back to the next creation: every playlist and
// clip information file by name only, info.bdav and the index files whole.
_BDAV_CREATED_DISC_INFO NamesOnly(_BDAV_CREATED_DISC_INFO disc) {
  for (auto& p : disc.playlist_files) p.data.clear();
  for (auto& c : disc.clip_files) c.data.clear();
  return disc;
}

TEST(InfoCore, NumbersOfANewDisc) {
  Params a(2);
  a.p.stream_mode = 1;
  a.p.titles[0].files[0].clip_number_given = 1;
  a.p.titles[0].files[0].clip_number = 3;
  CBDAVInfoCore core;
  core.SetAuthParams(&a.p);
  ASSERT_EQ(core.CreateBDAVInfo(), kBdavOk);
  EXPECT_EQ(Names(core.AllPlayListNames()), (std::vector<std::string>{"00001.rpls", "00002.rpls"}));
  EXPECT_EQ(Names(core.ClipInfoNames()), (std::vector<std::string>{"00003.clpi", "00001.clpi"}));
  EXPECT_EQ(Names(core.StreamNames()), (std::vector<std::string>{"00003.m2ts", "00001.m2ts"}));
  ASSERT_EQ(core.ClipNameList().entries.size(), 2u);
  EXPECT_STREQ(core.ClipNameList().entries[0].stream_name, "00003.m2ts");

  // Memory mode: info.bdav, both index files with data, the picture files by name, the
  // playlists and the clip information.
  _BDAV_CREATED_DISC_INFO disc;
  ASSERT_EQ(core.GetCreatedDisc(&disc), kBdavOk);
  EXPECT_STREQ(disc.info_bdav.name, "info.bdav");
  EXPECT_FALSE(disc.info_bdav.data.empty());
  EXPECT_EQ(Names(disc.index_files), (std::vector<std::string>{"menu.tidx", "mark.tidx"}));
  EXPECT_FALSE(disc.index_files[0].data.empty() || disc.index_files[1].data.empty());
  EXPECT_EQ(Names(disc.picture_files), (std::vector<std::string>{"menu.tdt1", "mark.tdt1"}));
  EXPECT_TRUE(disc.picture_files[0].data.empty() && disc.picture_files[1].data.empty());
  EXPECT_EQ(Names(disc.playlist_files), (std::vector<std::string>{"00001.rpls", "00002.rpls"}));
  EXPECT_EQ(Names(disc.clip_files), (std::vector<std::string>{"00003.clpi", "00001.clpi"}));
  EXPECT_FALSE(disc.clip_files[0].data.empty() || disc.playlist_files[1].data.empty());
}

TEST(InfoCore, NothingToCreateAndNoFreeNumber) {
  struct Case {
    int titles;
    int user_playlists;
    int32_t want;
  } cases[] = {
      {0, 0, kBdavNothing},  // nothing at all
      {0, 1, kBdavOk},       // only a user playlist
      {299, 0, kBdavOk},     // numbers 1 to 299
      {300, 0, kBdavNothing},
      {298, 2, kBdavNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.titles << " titles, " << c.user_playlists << " user playlists");
    Params a(c.titles);
    for (int i = 0; i < c.user_playlists; ++i) a.p.user_playlists.push_back(UserPlaylist(static_cast<uint8_t>(i + 1), 1));
    CBDAVInfoCore core;
    core.SetAuthParams(&a.p);
    EXPECT_EQ(core.CreateBDAVInfo(), c.want);
  }
  // Without parameters; appending without a loaded database; output to a folder.
  CBDAVInfoCore core;
  EXPECT_EQ(core.CreateBDAVInfo(), kBdavInvalid);
  Params a;
  core.SetAuthParams(&a.p);
  a.p.other.record_way = BDAV_RECORDWAY_APPEND;
  EXPECT_EQ(core.CreateBDAVInfo(), kBdavInvalid);
}

struct Seen {
  std::vector<uint32_t> values;
  uint32_t stop_at = 0;
};
int32_t OnProgress(void* user, uint32_t current, uint32_t total, uint32_t) {
  auto* seen = static_cast<Seen*>(user);
  EXPECT_EQ(total, 1000u);
  seen->values.push_back(current);
  return current == seen->stop_at ? 0 : 1;
}

TEST(InfoCore, FileModeWritesEveryFileTwice) {
  quarn::testing::TempDir dir("bdav-files");
  // Stream mode 0, the clips analysed already: each is copied into STREAM without analysis.
  write_file(dir.path() + "/a.m2ts", Bytes(1, 1));
  write_file(dir.path() + "/b.m2ts", Bytes(2, 2));
  Params a(2);
  a.p.stream_mode = 0;
  a.p.other.output_to_memory = 0;
  a.p.other.output_folder = dir.path() + "/out";
  a.p.titles[0].files[0].source_path = dir.path() + "/a.m2ts";
  a.p.titles[1].files[0].source_path = dir.path() + "/b.m2ts";
  a.p.user_playlists.push_back(UserPlaylist(1, 1));
  std::filesystem::create_directory(a.p.other.output_folder);
  Seen seen;
  a.p.progress = OnProgress;
  a.p.progress_user = &seen;
  CBDAVInfoCore core;
  core.SetAuthParams(&a.p);
  ASSERT_EQ(core.CreateBDAVInfo(), kBdavOk);
  ASSERT_EQ(core.Weights().size(), 2u);
  EXPECT_EQ(core.Weights()[0].weight, 326u);
  EXPECT_EQ(core.Weights()[1].weight, 654u);
  EXPECT_EQ(seen.values.front(), 10u);
  EXPECT_EQ(seen.values.back(), 1000u);
  const std::string out = a.p.other.output_folder + "/BDAV";
  for (const char* file : {"info.bdav", "menu.tidx", "mark.tidx", "PLAYLIST/00001.rpls", "PLAYLIST/00002.rpls",
                           "PLAYLIST/00003.vpls", "CLIPINF/00001.clpi", "CLIPINF/00002.clpi"}) {
    SCOPED_TRACE(file);
    const Bytes primary = quarn::testing::read_bytes(out + "/" + file);
    EXPECT_FALSE(primary.empty());
    EXPECT_EQ(quarn::testing::read_bytes(out + "/BACKUP/" + file), primary);
  }
  EXPECT_TRUE(std::filesystem::exists(out + "/menu.tdt1"));
  EXPECT_EQ(quarn::testing::read_bytes(out + "/STREAM/00002.m2ts"), Bytes(2, 2));
  // Into a folder that holds a BDAV tree already: -1, and nothing more is written.
  const auto before = std::filesystem::last_write_time(out + "/info.bdav");
  CBDAVInfoCore again;
  again.SetAuthParams(&a.p);
  EXPECT_EQ(again.CreateBDAVInfo(), -1);
  EXPECT_EQ(std::filesystem::last_write_time(out + "/info.bdav"), before);
  // A source stream that is gone ends the creation with the file error.
  std::filesystem::remove(dir.path() + "/b.m2ts");
  std::filesystem::remove_all(out);
  EXPECT_EQ(again.CreateBDAVInfo(), kBdavFileError);
}

TEST(InfoCore, ProgressAndStop) {
  for (uint32_t stop : {0u, 500u}) {
    Params a;
    Seen seen;
    seen.stop_at = stop;
    a.p.progress = OnProgress;
    a.p.progress_user = &seen;
    CBDAVInfoCore core;
    core.SetAuthParams(&a.p);
    EXPECT_EQ(core.CreateBDAVInfo(), stop ? -20002 : kBdavOk);
    EXPECT_EQ(seen.values, stop ? std::vector<uint32_t>({250, 500}) : std::vector<uint32_t>({250, 500, 750, 1000}));
  }
}

TEST(InfoCore, AppendingTakesTheNextFreeNumbers) {
  // A disc with one recording and two user playlists: 00001.rpls, 00002.vpls, 00003.vpls and
  // 00001.clpi.
  Params first;
  first.p.user_playlists = {UserPlaylist(1, 1), UserPlaylist(2, 1)};
  CBDAVInfoCore core;
  core.SetAuthParams(&first.p);
  ASSERT_EQ(core.CreateBDAVInfo(), kBdavOk);
  _BDAV_CREATED_DISC_INFO disc;
  ASSERT_EQ(core.GetCreatedDisc(&disc), kBdavOk);
  ASSERT_EQ(Names(disc.playlist_files), (std::vector<std::string>{"00001.rpls", "00002.vpls", "00003.vpls"}));

  CBDAVInfoLoader loader;
  ASSERT_EQ(loader.LoadFromImages(NamesOnly(disc)), kBdavOk);
  Params second;
  second.p.other.record_way = BDAV_RECORDWAY_APPEND;
  second.p.loaded_from_outside = 1;
  CBDAVInfoCore next;
  next.SetAuthParams(&second.p);
  next.SetDiscInfo(&loader);
  ASSERT_EQ(next.CreateBDAVInfo(), kBdavOk);
  EXPECT_EQ(Names(next.AllPlayListNames()), std::vector<std::string>{"00004.rpls"});
  EXPECT_EQ(Names(next.StreamNames()), std::vector<std::string>{"00002.m2ts"});
  _BDAV_CREATED_DISC_INFO appended;
  ASSERT_EQ(next.GetCreatedDisc(&appended), kBdavOk);
  EXPECT_EQ(Names(appended.playlist_files), std::vector<std::string>{"00004.rpls"});
  EXPECT_EQ(Names(appended.clip_files), std::vector<std::string>{"00002.clpi"});
  // info.bdav lists the disc's playlists and the new one: 10 characters a name more.
  EXPECT_EQ(appended.info_bdav.data.size(), disc.info_bdav.data.size() + 10);

  // The disc as loaded whole leaves 197 playlists and 199 clips.
  CBDAVInfoLoader full;
  ASSERT_EQ(full.LoadFromImages(disc), kBdavOk);
  _BDAV_DISC_LIMITED_INFO left;
  ASSERT_EQ(full.CalculateDiscLimited(BDAV_RECORDWAY_APPEND, &left), kBdavOk);
  EXPECT_EQ(left.playlists_left, 197);
  EXPECT_EQ(left.clips_left, 199);
  EXPECT_STREQ(left.next_stream_file, "00002.m2ts");
  EXPECT_EQ(left.next_playlist_number, 4u);
  EXPECT_EQ(left.play_items_per_playlist, 255);
  EXPECT_EQ(left.marks_per_playlist, 100);
}

TEST(InfoLoader, WhereACutPictureLies) {
  // A disc thumbnail of 20,000 bytes: its index records the whole size, its block holds 16,380.
  quarn::testing::TempDir dir("bdav-cut");
  write_file(dir.path() + "/disc.jpg", Bytes(20000, 7));
  Params a;
  a.p.disc.thumbnail_path = dir.path() + "/disc.jpg";
  CBDAVInfoCore core;
  core.SetAuthParams(&a.p);
  ASSERT_EQ(core.CreateBDAVInfo(), kBdavOk);
  _BDAV_CREATED_DISC_INFO disc;
  ASSERT_EQ(core.GetCreatedDisc(&disc), kBdavOk);
  CBDAVInfoLoader loader;
  ASSERT_EQ(loader.LoadFromImages(disc), kBdavOk);
  ASSERT_NE(loader.Tidx(THUMBNAIL_MENU), nullptr);
  EXPECT_EQ(loader.Tidx(THUMBNAIL_MENU)->first.at(0).picture_size, 20000u);
  _BDAV_DISC_INFO_PARMAS q;
  q.query_id = 91;
  _BDAV_THUMBNAIL_INFO where;
  ASSERT_EQ(loader.GetDiscInfo(100, &q, &where), kBdavOk);
  EXPECT_STREQ(where.file_name, "menu.tdt1");
  EXPECT_EQ(where.offset, 0u);
  EXPECT_EQ(where.size, 16380u);
  q.query_id = 90;
  _BDAV_THUMBNAIL_GENERAL_INFO general;
  ASSERT_EQ(loader.GetDiscInfo(100, &q, &general), kBdavOk);
  EXPECT_EQ(general.field[0].present + general.field[0].first_file, 2);
  EXPECT_EQ(general.field[0].thumbnails_1, 1);
  EXPECT_EQ(general.field[1].thumbnails_1, 0);
}

TEST(InfoLoader, CapacityOfNewAndOverfullDiscs) {
  CBDAVInfoLoader loader;
  _BDAV_DISC_LIMITED_INFO left;
  ASSERT_EQ(loader.CalculateDiscLimited(BDAV_RECORDWAY_NEW, &left), kBdavOk);
  EXPECT_EQ(left.playlists_left, 200);
  EXPECT_EQ(left.play_items_left, 2000);
  EXPECT_EQ(left.marks_left, 1000);
  EXPECT_EQ(left.clips_left, 200);
  EXPECT_EQ(left.menu_thumbnails_left, 201);
  EXPECT_STREQ(left.next_stream_file, "00000.m2ts");
  EXPECT_EQ(loader.CalculateDiscLimited(2, &left), kBdavInvalid);
  EXPECT_EQ(loader.CalculateDiscLimited(BDAV_RECORDWAY_APPEND, &left), -20550);  // nothing loaded

  // An info.bdav written elsewhere naming 230 playlists: none left, not a wrapped count.
  Params a;
  std::vector<_BDAV_INFO_NAME_MAP> names;
  for (uint32_t n = 1; n <= 230; ++n) {
    _BDAV_INFO_NAME_MAP m;
    CUMEUtility::CreateInfoNameISO646(m.name, n, ".rpls");
    names.push_back(m);
  }
  CInfoBdavCreator info;
  ASSERT_EQ(info.CreateInfoBdav(&a.p, names, nullptr, nullptr), kBdavOk);
  ASSERT_EQ(info.WriteInfoBdav(&info.Table()), kBdavOk);
  _BDAV_CREATED_DISC_INFO disc;
  std::strcpy(disc.info_bdav.name, "info.bdav");
  disc.info_bdav.data = bytes_of(info.Output());
  disc.playlist_files.resize(1);
  std::strcpy(disc.playlist_files[0].name, "00001.rpls");
  disc.clip_files.resize(1);
  std::strcpy(disc.clip_files[0].name, "00001.clpi");
  ASSERT_EQ(loader.LoadFromImages(disc), kBdavOk);
  ASSERT_EQ(loader.CalculateDiscLimited(BDAV_RECORDWAY_APPEND, &left), kBdavOk);
  EXPECT_EQ(left.playlists_left, 0);
  EXPECT_EQ(loader.Limits().playlists_left, 0);
  // A damaged image ends the load with the reader's code.
  disc.info_bdav.data.resize(20);
  EXPECT_NE(loader.LoadFromImages(disc), kBdavOk);
}

}  // namespace
