// The authoring wrapper: milliseconds of a recording into the clip's 45 kHz times, the play
// item of a mark, its configuration rules, the default recording time, and a user playlist
// added to an existing database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/authoring_wrapper.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/tests/builders.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

// GetCurTime counts milliseconds over the sequences laid end to end, finds the one that holds the
// start, and adds 45 ticks a millisecond to its first PTS halved. 12,000 ms lies 2,000 ms into the
// second sequence: 9,000,000 / 2 + 2,000 * 45 = 4,590,000.
TEST(AuthoringWrapper, MillisecondsToClipTimes) {
  // Two sequences: 10 s from 90 kHz 180,000, then 10 s from 9,000,000; and one whose start
  // lies just under 2^33, so that its 45 kHz times wrap.
  const _BDAVS_ATC_STREAM_INFO two = analysis({sequence(0, 1000, 180000, 10), sequence(1000, 2000, 9000000, 10)});
  // Halved, this is 2^32 - 45,000, one second before the 32-bit time wraps. An end at 2,000 ms
  // therefore comes out as 45,000, below the start, and is still a valid range.
  const int64_t nearWrap = (int64_t{1} << 33) - 90000;
  const _BDAVS_ATC_STREAM_INFO wrap = analysis({sequence(0, 1000, nearWrap, 10)});
  struct Case {
    const _BDAVS_ATC_STREAM_INFO* info;
    int64_t start, end;
    int32_t result;
    uint8_t sequence;
    uint32_t in, out;
  } cases[] = {
      {&two, 0, 1000, kBdavOk, 0, 90000, 135000},
      {&two, 9999, 9999, kBdavOk, 0, 90000 + 9999 * 45, 90000 + 9999 * 45},
      {&two, 12000, 13000, kBdavOk, 1, 4500000 + 2000 * 45, 4500000 + 3000 * 45},
      {&two, 20000, 20000, kBdavInvalid, 0, 0, 0},  // beyond the last sequence
      {&wrap, 0, 2000, kBdavOk, 0, 0xFFFFFFFFu - 45000 + 1, 45000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " ms");
    uint8_t sequence = 0;
    uint32_t in = 0, out = 0;
    ASSERT_EQ(CBDAVAuthoringWrapper::GetCurTime(*c.info, c.start, c.end, &sequence, &in, &out), c.result);
    // The sequence and times are checked for success alone; a refused case promises nothing about
    // them.
    if (c.result != kBdavOk) continue;
    EXPECT_EQ(sequence, c.sequence);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(out, c.out);
  }
  uint8_t s = 0;
  uint32_t in = 0, out = 0;
  EXPECT_EQ(CBDAVAuthoringWrapper::GetCurTime(_BDAVS_ATC_STREAM_INFO{}, 0, 0, &s, &in, &out), kBdavInvalid);
}

TEST(AuthoringWrapper, TheMarksPlayItem) {
  const _BDAVS_ATC_STREAM_INFO two = analysis({sequence(0, 1000, 180000, 10), sequence(1000, 2000, 9000000, 10)});
  const auto item = [](uint8_t stc, uint32_t in, uint32_t out) {
    _BDAV_VIRTUAL_PLAYITEM p;
    p.STC_index = stc;
    p.IN_time = in;
    p.OUT_time = out;
    return p;
  };
  // A mark at 1 s (45 kHz 135,000, sequence 0) and at 12 s (sequence 1).
  const std::vector<_BDAV_VIRTUAL_PLAYITEM> items = {item(0, 200000, 300000), item(1, 100000, 200000),
                                                     item(0, 100000, 140000), item(0, 4000000000u, 140000)};
  // The last item runs across the 32-bit wrap, with its in time above its out time. 135,000 lies
  // in it because it is below 140,000.
  const std::vector<_BDAV_VIRTUAL_PLAYITEM> wrapped = {item(0, 200000, 300000), item(0, 4000000000u, 140000)};
  // With a list, the mark goes to the first item of its sequence whose times hold it: 135,000
  // misses item 0, item 1 is of the other sequence, and item 2 takes it before item 3, which holds
  // it too. At 12 s the time is 4,590,000, outside every item, and the index falls back to 0.
  // Without a list the index is the sequence's number.
  struct Case {
    int64_t ms;
    const std::vector<_BDAV_VIRTUAL_PLAYITEM>* items;
    uint8_t index;
  } cases[] = {{1000, &items, 2}, {1000, &wrapped, 1}, {1000, nullptr, 0}, {12000, nullptr, 1}, {12000, &items, 0}};
  for (const Case& c : cases) {
    _BDAVWP_MARK_INFO mark;
    mark.time = c.ms;
    mark.name_length = 25;  // ignored: over 24
    _BDAV_MARK_POINT_INFO point;
    ASSERT_EQ(CBDAVAuthoringWrapper::SetMark(mark, two, c.items, &point), kBdavOk);
    EXPECT_EQ(point.play_item_index, c.index) << c.ms << " ms";
    EXPECT_EQ(point.name_length, 0);
  }
}

// Ties a handle to a scope, so it is deleted also when an ASSERT leaves the test early. The
// constructor uses EXPECT because ASSERT cannot be used in one. A copy would delete the same
// handle twice.
struct Wrapper {
  BDAVWP_HANDLE h = nullptr;
  Wrapper() { EXPECT_EQ(BDAVWP_createHandle(&h), kBdavOk); }
  ~Wrapper() { BDAVWP_deleteHandle(h); }
};

TEST(AuthoringWrapper, ConfigurationAndOneRun) {
  const _BDAVS_ATC_STREAM_INFO clip = analysis({sequence(0, 1000, 180000, 10)});
  Wrapper w;
  EXPECT_EQ(BDAVWP_detectConfigure(w.h), kBdavInvalid);  // no contents
  _BDAVWP_RECORD_CONTENTS_INFO contents;
  BDAVWP_setDefaultPLParams(&contents.playlist);
  contents.clip_number = 1;
  contents.marks.resize(2);
  contents.marks[1].time = 5000;
  ASSERT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_CONTENTS, &contents, 0), kBdavOk);
  EXPECT_EQ(BDAVWP_detectConfigure(w.h), kBdavInvalid);  // without its analysis result
  // Drops the contents set so far. Without this the next call would be ignored as a repeat of the
  // same id, and the analysis result would not get in.
  w.h->ReleaseClass();
  contents.stream_info = &clip;
  ASSERT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_CONTENTS, &contents, 0), kBdavOk);
  EXPECT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_CONTENTS, &contents, 0), kBdavOk);  // same id: ignored
  _BDAVWP_USER_PLAYLIST_INFO user;
  user.user_playlist_id = 1;
  user.play_units = {{1000, 4000, {}}};
  ASSERT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_USER_PLAYLIST, &user, 0), kBdavOk);
  ASSERT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_USER_PLAYLIST, &user, 0), kBdavOk);  // written once
  user.contents_id = 7;
  // Still kBdavOk, but the playlist is dropped, so the return code does not tell whether an item
  // was taken. The counts below do.
  ASSERT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_USER_PLAYLIST, &user, 0), kBdavOk);  // no such contents
  EXPECT_EQ(BDAVWP_createInformationFiles(w.h, nullptr), kBdavInvalid);              // not locked
  // A successful check also locks the configuration, which createInformationFiles requires; later
  // items are ignored with kBdavOk.
  ASSERT_EQ(BDAVWP_detectConfigure(w.h), kBdavOk);
  contents.contents_id = 2;
  ASSERT_EQ(BDAVWP_setConfigure(w.h, BDAVWP_ITEM_CONTENTS, &contents, 0), kBdavOk);  // locked: nothing
  ASSERT_EQ(w.h->contents().size(), 1u);
  ASSERT_EQ(w.h->contents()[0].user_playlists.size(), 1u);

  _BDAV_CREATED_DISC_INFO* disc = nullptr;
  ASSERT_EQ(BDAVWP_createInformationFiles(w.h, &disc), kBdavOk);
  ASSERT_NE(disc, nullptr);
  ASSERT_EQ(disc->playlist_files.size(), 2u);
  // Real and virtual playlists share one run of numbers, so the user playlist becomes 00002 in
  // spite of its id 1.
  EXPECT_STREQ(disc->playlist_files[0].name, "00001.rpls");
  EXPECT_STREQ(disc->playlist_files[1].name, "00002.vpls");
  // The marks in the real playlist: 45 kHz 90,000 and 90,000 + 5 s.
  CPlayListLoader loader;
  const auto& rpls = disc->playlist_files[0].data;
  ASSERT_EQ(loader.LoadPlayListFile(rpls.data(), static_cast<uint32_t>(rpls.size()), 0, 1), kBdavOk);
  const auto& marks = loader.Entries()[0].file.mark.marks;
  // Counted from the end, so that a mark ahead of the two chapters does not matter.
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[marks.size() - 2].mark_time_stamp, 90000u);
  EXPECT_EQ(marks.back().mark_time_stamp, 90000u + 5000 * 45);

  // A further user playlist added to that database, over its clip information.
  Wrapper add;
  _BDAVWP_DISC_INFO info;
  BDAVWP_setDefaultDiscInfo(&info);
  info.record_way = 1;
  // disc was made through w's handle, which lives until the end of the test and so outlasts its
  // use here.
  info.existing = disc;
  ASSERT_EQ(BDAVWP_setConfigure(add.h, BDAVWP_ITEM_DISC, &info, 0), kBdavOk);
  _BDAVWP_USER_PLAYLIST_INFO more;
  more.user_playlist_id = 9;
  more.play_units = {{2000, 3000, {}}};
  _BDAV_CREATED_DISC_INFO* added = nullptr;
  ASSERT_EQ(add.h->CreateInformationFilesForAddVPLS(&added, 1, 1, more), kBdavOk);
  // The result holds the added playlist alone. Its number, 3, follows the two existing files and
  // not the user playlist's id, 9.
  ASSERT_EQ(added->playlist_files.size(), 1u);
  EXPECT_STREQ(added->playlist_files[0].name, "00003.vpls");
  EXPECT_EQ(add.h->CreateInformationFilesForAddVPLS(&added, 1, 5, more), kBdavInvalid);  // no such clip
}

TEST(AuthoringWrapper, DefaultDateIsJapanTimeInEveryZone) {
  // 2024-12-31 20:30:15 UTC is 2025-01-01 05:30:15 in Japan.
  tolva::FakeClock clock(std::chrono::system_clock::from_time_t(1735677015));
  tolva::ScopedClock use(clock);
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  // Japan is nine hours ahead of UTC all year. The same result in all three zones shows that the
  // default does not follow the machine's own zone, and the date passes into the next year with
  // the hour.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    tzset();
    _BDAVWP_PLAYLIST_PARAMS p;
    BDAVWP_setDefaultPLParams(&p);
    EXPECT_EQ(p.record_time.year, 2025) << zone;
    EXPECT_EQ(p.record_time.month, 1);
    EXPECT_EQ(p.record_time.day, 1);
    EXPECT_EQ(p.record_time.hour, 5);
    EXPECT_EQ(p.record_time.minute, 30);
    EXPECT_EQ(p.record_time.second, 15);
    // The offset that goes with the time, the 9 hours just added.
    EXPECT_EQ(p.time_zone.bytes[3], 9);
    EXPECT_EQ(p.character_set, 16u);
  }
  if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
