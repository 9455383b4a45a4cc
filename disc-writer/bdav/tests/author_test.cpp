// The database of a move's clip: user playlists cut at the clip's sequence boundaries, the
// recording's marks, the recording time in Japan time, and whole flushes onto the file system
// in memory read back through the database loaders. Analysis results are built by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/bdav/authoring/info_loader.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "disc-writer/bdav/bdav_author.h"
#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/udf/testing/mem_file_system.h"

namespace {

using BDAV_AUTHOR::CBDAVAuthor;
using namespace bdav_db_test;

constexpr int64_t kSecond = 27000000;

QV_REPR_TEXT_INFO qtext(const std::string& s, uint32_t charSet = QV_CHARSET_ARIB) {
  QV_REPR_TEXT_INFO t{};
  std::memcpy(t.bLocalizedBuf, s.data(), s.size());
  t.localizedLength = static_cast<uint32_t>(s.size());
  t.charSet = charSet;
  return t;
}

QV_STREAM_CONFIG config_with(std::vector<QV_STREAM_CONFIG::PLAY_ITEM> items, std::vector<int64_t> marks = {}) {
  QV_STREAM_CONFIG c{};
  c.programTitle = qtext("News");
  c.serviceName = qtext("Channel");
  c.channelNumber = 0xFFFF;
  QV_STREAM_CONFIG::UD_PLST u{};
  u.playItems = std::move(items);
  u.chapters = std::move(marks);
  u.title = qtext("Cut");
  u.channelNumber = 11;
  u.recordStartTime = -1;
  c.userPlaylists.push_back(u);
  return c;
}

// A clip of `seconds` of presentation in one sequence, or two sequences split at `split`.
_BDAVS_ATC_STREAM_INFO clip(double seconds, double split = 0) {
  if (split <= 0) return analysis({sequence(0, 5000, 180000, seconds)});
  return analysis({sequence(0, 2000, 180000, split), sequence(2000, 5000, 900000, seconds - split)});
}

struct Cut {
  const char* what;
  double seconds, split;  // the clip
  std::vector<QV_STREAM_CONFIG::PLAY_ITEM> items;
  std::vector<int64_t> marks;
  std::vector<std::pair<int64_t, int64_t>> units;  // ms
  std::vector<int64_t> mark_ms;
};

TEST(Author, UserPlayListsAreCutAtTheSequenceBoundaries) {
  const std::vector<Cut> cases = {
      {"one sequence: the item stays whole", 120, 0, {{1, 10 * kSecond, 100 * kSecond}}, {}, {{10000, 100000}}, {10000}},
      {"a discontinuity at 60 s makes two units, the first flagged",
       120,
       60,
       {{1, 10 * kSecond, 100 * kSecond}},
       {30 * kSecond, 80 * kSecond},
       {{10000, 59999}, {60001, 100000}},
       {10000, 30000, 80000}},
      {"a 1.5 s piece before the boundary goes; the flag moves to the piece kept",
       120,
       60,
       {{1, 58500 * 27000, 100 * kSecond}},
       {},
       {{60001, 100000}},
       {60001}},
      {"an item ending past the recording ends 1 ms before its end",
       90,
       0,
       {{0, 0, 30 * kSecond}, {0, 40 * kSecond, TIME_NONE}},
       {20 * kSecond, 95 * kSecond},
       {{0, 30000}, {40000, 89999}},
       {20000}},
      {"an item starting less than 2 s before the end is not considered",
       90,
       0,
       {{0, 0, 30 * kSecond}, {1, 89 * kSecond, 120 * kSecond}},
       {},
       {{0, 30000}},
       {}},
      {"items after the recording's end leave no unit", 30, 0, {{1, 40 * kSecond, 50 * kSecond}}, {}, {}, {}},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.what);
    const _BDAVS_ATC_STREAM_INFO info = clip(c.seconds, c.split);
    HRESULT made = E_FAIL;
    CBDAVAuthor author(made);
    ASSERT_EQ(made, S_OK);
    const int64_t played = author.GetPlayTime27MHz(info);
    EXPECT_EQ(played, static_cast<int64_t>(c.seconds * kSecond));
    EXPECT_EQ(author.Boundaries().size(), c.split > 0 ? 1u : 0u);
    const QV_STREAM_CONFIG config = config_with(c.items, c.marks);
    _BDAVWP_USER_PLAYLIST_INFO record;
    ASSERT_EQ(author.SetOneUserPlayList(&record, played, &config, 0), S_OK);
    std::vector<std::pair<int64_t, int64_t>> units;
    for (const _BDAVWP_PLAYUNIT_INFO& u : record.play_units) units.push_back({u.start, u.end});
    EXPECT_EQ(units, c.units);
    std::vector<int64_t> marks;
    for (const _BDAVWP_MARK_INFO& m : record.marks) marks.push_back(m.time);
    EXPECT_EQ(marks, c.mark_ms);
    EXPECT_EQ(record.playlist.channel_number, 11);
    EXPECT_EQ(record.playlist.character_set, 1u);
  }
  HRESULT made = E_FAIL;
  CBDAVAuthor author(made);
  _BDAVWP_USER_PLAYLIST_INFO record;
  EXPECT_EQ(author.SetOneUserPlayList(nullptr, 0, nullptr, 0), E_FAIL);
  EXPECT_EQ(author.SetOneUserPlayList(&record, 0, nullptr, 0), E_FAIL);
}

TEST(Author, DiscontinuityGapsAreTakenOutOfUserPlayListTimes) {
  // Two sequences of 60 s: the first trails 1 s of gap, the second leads with 2 s.
  _BDAVS_ATC_STREAM_INFO info = clip(120, 60);
  info.stc[0].trailing_gap = 90000;
  info.stc[1].leading_gap = 180000;
  QV_STREAM_CONFIG config = config_with({{1, 10 * kSecond, 100 * kSecond}}, {70 * kSecond});
  CBDAVAuthor::AdjustUserPlayListForDIT(0, &config, info);
  const QV_STREAM_CONFIG::UD_PLST& u = config.userPlaylists[0];
  // 10 s lies inside the first sequence (nothing taken); 100 s and 70 s lie past the first
  // sequence's end (1 s taken) and inside the second (2 s taken).
  EXPECT_EQ(u.playItems[0].start, 10 * kSecond);
  EXPECT_EQ(u.playItems[0].end, 97 * kSecond);
  EXPECT_EQ(u.chapters[0], 67 * kSecond);
  // One sequence: nothing changes.
  QV_STREAM_CONFIG once = config_with({{1, 10 * kSecond, 100 * kSecond}});
  CBDAVAuthor::AdjustUserPlayListForDIT(0, &once, clip(120));
  EXPECT_EQ(once.userPlaylists[0].playItems[0].end, 100 * kSecond);
}

TEST(Author, RecordingMarksStopAtThePlayTimeAndTheDateIsJapanTime) {
  QV_STREAM_CONFIG config = config_with({});
  config.chapters = {0, 10 * kSecond, 29 * kSecond, 31 * kSecond, 20 * kSecond};
  config.channelNumber = 1000;  // above 999: none
  config.recordStartTime = 1796086800;  // 2026-12-01 01:00:00 UTC
  config.bdavMode = 1;
  HRESULT made = E_FAIL;
  CBDAVAuthor author(made);
  const _BDAVS_ATC_STREAM_INFO info = clip(30);
  // The process's zone never matters.
  const char* old = std::getenv("TZ");
  const std::string kept = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  _BDAVWP_RECORD_CONTENTS_INFO record;
  ASSERT_EQ(author.SetContentsInfo(&record, author.GetPlayTime27MHz(info), &config, &info, 7), S_OK);
  if (old) setenv("TZ", kept.c_str(), 1); else unsetenv("TZ");
  tzset();
  std::vector<int64_t> marks;
  for (const _BDAVWP_MARK_INFO& m : record.marks) marks.push_back(m.time);
  EXPECT_EQ(marks, (std::vector<int64_t>{0, 10000, 29000}));  // the first mark past 30 s ends the list
  EXPECT_EQ(record.clip_number, 7u);
  EXPECT_EQ(record.stream_type, 1u);
  EXPECT_EQ(record.playlist.channel_number, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.playlist.name), record.playlist.name_length), "News");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.playlist.channel_name), record.playlist.channel_name_length),
            "Channel");
  const _BDAV_TIME_AND_DATE& d = record.playlist.record_time;
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 10);
  EXPECT_EQ(d.minute, 0);
  EXPECT_EQ(record.playlist.time_zone.bytes[3], 9);
  uint32_t count = 0;
  int32_t flag = 5;
  EXPECT_EQ(CBDAVAuthor::CheckRealPLChaptors(30 * kSecond, &config, &flag, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(author.SetContentsInfo(nullptr, 0, &config, &info, 1), E_FAIL);

  // No start time (0, 0xFFFFFFFF, -1): the defaults' date, the clock's Japan time.
  tolva::FakeClock clock(std::chrono::system_clock::from_time_t(1735677015));  // 2025-01-01 05:30:15 JST
  tolva::ScopedClock use(clock);
  for (int64_t none : {int64_t{0}, int64_t{0xFFFFFFFF}, int64_t{-1}}) {
    config.recordStartTime = none;
    ASSERT_EQ(author.SetContentsInfo(&record, 30 * kSecond, &config, &info, 7), S_OK);
    EXPECT_EQ(record.playlist.record_time.year, 2025) << none;
    EXPECT_EQ(record.playlist.record_time.hour, 5) << none;
  }
}

// The playlists of a disc's database as our loaders read them: file name and title.
std::vector<std::string> playlists(MemFileSystem& disc) {
  CBDAVDirectoryLoader reader;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  EXPECT_EQ(reader.GetBDAVInfoFileList(&disc, &images), S_OK);
  _BDAV_AUTHORING_LIB::CBDAVInfoLoader loaded;
  EXPECT_EQ(loaded.LoadFromImages(*images), 0);
  std::vector<std::string> out;
  if (!loaded.InfoBdav()) return out;
  for (const _BDAV_CREATED_INFO& pl : images->playlist_files) {
    _BDAV_DISC_INFO_PARMAS q;
    q.query_id = 30;
    q.playlist_number = CBDAVNameTool::From_ISO646_to_ul(pl.name);
    q.playlist_kind = pl.name[6] == 'v' ? 1 : 0;
    _BDAV_DISC_PLAYLIST_GENERAL_INFO info;
    EXPECT_EQ(loaded.GetDiscInfo(100, &q, &info), 0);
    out.push_back(std::string(pl.name) + ":" + std::string(reinterpret_cast<char*>(info.name), info.name_length));
  }
  return out;
}

TEST(Author, FlushesWriteANewDatabaseThenAppendKeepingTheDiscName) {
  MemFileSystem disc;
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
  const _BDAVS_ATC_STREAM_INFO first = clip(120, 60);
  QV_STREAM_CONFIG config = config_with({{1, 10 * kSecond, 100 * kSecond}});
  // A user playlist with nothing in the clip takes no id: the one after it is written.
  QV_STREAM_CONFIG::UD_PLST late = config.userPlaylists[0];
  late.playItems = {{1, 200 * kSecond, 300 * kSecond}};
  config.userPlaylists.insert(config.userPlaylists.begin(), late);
  config.discTitle = qtext("My disc");
  config.hasDiscTitle = 1;
  HRESULT made = E_FAIL;
  CBDAVAuthor author(made);
  int64_t played = -1;
  ASSERT_EQ(author.DoAuthor(&disc, &first, 1, &config, &played), S_OK);
  EXPECT_EQ(played, 120 * kSecond);
  EXPECT_EQ(playlists(disc), (std::vector<std::string>{"00001.rpls:News", "00002.vpls:Cut"}));
  ASSERT_TRUE(disc.file("\\BDAV\\CLIPINF\\00001.clpi"));
  const Bytes info1 = *disc.file("\\BDAV\\info.bdav");
  // info.bdav's disc name: BDAV_character_set at 46, BDAV_name_length at 64, the name from 65.
  EXPECT_EQ(info1[46], 1);
  EXPECT_EQ(info1[64], 7);
  EXPECT_EQ(text(info1, 65, 7), "My disc");

  // The second recording gives no disc title: the name on the disc stays.
  QV_STREAM_CONFIG second{};
  second.programTitle = qtext("Drama");
  second.recordStartTime = 0;
  const _BDAVS_ATC_STREAM_INFO other = clip(30);
  ASSERT_EQ(author.DoAuthor(&disc, &other, 2, &second, nullptr), S_OK);
  EXPECT_TRUE(author.Boundaries().empty());
  EXPECT_EQ(playlists(disc), (std::vector<std::string>{"00001.rpls:News", "00002.vpls:Cut", "00003.rpls:Drama"}));
  ASSERT_TRUE(disc.file("\\BDAV\\CLIPINF\\00002.clpi"));
  const Bytes info2 = *disc.file("\\BDAV\\info.bdav");
  EXPECT_EQ(info2[64], 7);
  EXPECT_EQ(text(info2, 65, 7), "My disc");
  EXPECT_EQ(disc.live_objects(), 0);
}

TEST(Author, FailuresOfTheStepsArePassedOn) {
  MemFileSystem disc;
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
  HRESULT made = E_FAIL;
  CBDAVAuthor author(made);
  QV_STREAM_CONFIG config{};
  // No analysis result: the wrapper refuses the contents.
  EXPECT_EQ(author.DoAuthor(&disc, nullptr, 1, &config, nullptr), -20601);
  const _BDAVS_ATC_STREAM_INFO info = clip(30);
  EXPECT_EQ(author.DoAuthor(&disc, &info, 1, nullptr, nullptr), E_FAIL);  // no configuration
  disc.fail_write(1);
  EXPECT_EQ(author.DoAuthor(&disc, &info, 1, &config, nullptr), E_FAIL);  // the writer's result
  EXPECT_FALSE(disc.exists("\\BDAV\\info.bdav"));
}

}  // namespace
