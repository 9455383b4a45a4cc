// The BDAV format object: the counts and the disc title of a disc that moves wrote, an empty
// disc, and the limits of one recording alone (CheckMax) and added to a disc that is nearly
// full of playlists (CanAppendStream).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/tests/builders.h"
#include "disc-writer/bdav/bdav_author.h"
#include "disc-writer/bdav/bdav_format.h"
#include "disc-writer/udf/testing/mem_file_system.h"

namespace {

using namespace bdav_db_test;

// The tests author recordings onto a file system in memory, open CBDAVFormat over it, and compare
// its counts, title and limit codes with what the configs asked for. The directories are made
// first, then the recordings are written, and the format object is constructed last, with its
// result checked before its getters are relied on. One test reads discs back, one runs a table of
// configs through both limit checks, and one steps a disc from 199 to 200 playlists.
constexpr int64_t kTick = 27000000;  // one second

void bdav_dirs(MemFileSystem& disc) {
  for (const char* dir : {"\\BDAV\\PLAYLIST", "\\BDAV\\CLIPINF", "\\BDAV\\STREAM"}) disc.mkdir(dir);
}

// Item i plays from second 2i to 2i + 1, so item 2 covers 4 s to 5 s and a one-second gap keeps
// neighbours apart. With flagged set, each start is expected to count as a mark.
QV_STREAM_CONFIG::UD_PLST user_playlist(size_t items, bool flagged = false) {
  QV_STREAM_CONFIG::UD_PLST u{};
  for (size_t i = 0; i < items; ++i)
    u.playItems.push_back({flagged ? 1 : 0, int64_t(i) * 2 * kTick, int64_t(i) * 2 * kTick + kTick});
  return u;
}

// One recording authored onto the disc with its chapters and user playlists.
void author(MemFileSystem& disc, uint32_t clip, const QV_STREAM_CONFIG& config) {
  HRESULT made = E_FAIL;
  BDAV_AUTHOR::CBDAVAuthor a(made);
  // The recording lasts 600 s, well past the latest chapter the tests set, at 120 s.
  const _BDAVS_ATC_STREAM_INFO info = analysis({sequence(0, 5000, 180000, 600)});
  // ASSERT_EQ needs a function returning void. A failure leaves only this helper, and the calling
  // test goes on.
  ASSERT_EQ(a.DoAuthor(&disc, &info, clip, &config, nullptr), S_OK);
}

// The defaulted comparison lets one EXPECT_EQ check all the counts together.
struct Six {
  uint16_t real, realItems, realMarks, user, userItems, userMarks;
  bool operator==(const Six&) const = default;
};
Six counts(CBDAVFormat& f) {
  // Zeroed first, so a getter that fails without writing leaves 0 rather than a stray value.
  Six s{};
  EXPECT_EQ(f.GetOriginalPlayListCount(&s.real), S_OK);
  EXPECT_EQ(f.GetOriginalPlayItemCount(&s.realItems), S_OK);
  EXPECT_EQ(f.GetOriginalPlayListChaptorCount(&s.realMarks), S_OK);
  EXPECT_EQ(f.GetUserDefinedPlayListCount(&s.user), S_OK);
  EXPECT_EQ(f.GetUserDefinedPlayItemCount(&s.userItems), S_OK);
  EXPECT_EQ(f.GetUserDefinedPlayListChaptorCount(&s.userMarks), S_OK);
  return s;
}

TEST(BDAVFormat, CountsAndTitleOfTheDisc) {
  MemFileSystem empty;
  bdav_dirs(empty);
  HRESULT result = S_OK;
  CBDAVFormat none(&empty, &result);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(counts(none), (Six{0, 0, 0, 0, 0, 0}));
  int32_t fits = 0;
  EXPECT_EQ(none.CanAppendOneOriginalPlayList(&fits), S_OK);
  EXPECT_EQ(fits, 1);
  // A null pointer is accepted here, while GetOriginalPlayListCount answers it with E_POINTER.
  EXPECT_EQ(none.CanAppendOneOriginalPlayList(nullptr), S_OK);
  QV_REPR_TEXT_INFO title;
  // The 0x55 fill shows that the zeros checked below were written by GetDiscTitle, even though
  // this disc has no title.
  std::memset(&title, 0x55, sizeof title);
  EXPECT_EQ(none.GetDiscTitle(&title), S_OK);
  EXPECT_EQ(title.localizedLength, 0u);
  EXPECT_EQ(title.charSet, 0u);

  MemFileSystem disc;
  bdav_dirs(disc);
  QV_STREAM_CONFIG config{};
  const char name[] = "Holiday";
  std::memcpy(config.discTitle.bLocalizedBuf, name, 7);
  config.discTitle.localizedLength = 7;
  config.discTitle.charSet = QV_CHARSET_ARIB;
  config.hasDiscTitle = 1;
  config.chapters = {0, 60 * kTick, 120 * kTick};
  config.userPlaylists = {user_playlist(4, true), user_playlist(2)};
  author(disc, 1, config);
  // This second recording sets no title and no user playlists: the real counts must rise to 2
  // while "Holiday" stays the disc title.
  author(disc, 2, QV_STREAM_CONFIG{});
  CBDAVFormat f(&disc, &result);
  EXPECT_EQ(result, S_OK);
  const Six six = counts(f);
  EXPECT_EQ(six.real, 2);
  // Neither config lists play items, so each recording's real playlist holds a single one.
  EXPECT_EQ(six.realItems, 2);
  EXPECT_EQ(six.user, 2);
  EXPECT_EQ(six.userItems, 6);
  EXPECT_GE(six.realMarks, 3);  // the chapters (a title mark may come with them)
  EXPECT_GE(six.userMarks, 4);  // one at each flagged item
  ASSERT_EQ(f.GetDiscTitle(&title), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title.bLocalizedBuf), title.localizedLength), "Holiday");
  EXPECT_EQ(title.charSet, QV_CHARSET_ARIB);
  EXPECT_EQ(title.asciiLength, 0u);
  EXPECT_EQ(f.GetOriginalPlayListCount(nullptr), E_POINTER);

  // An info.bdav that cannot be summarised is a failure; the object then counts nothing.
  MemFileSystem broken;
  bdav_dirs(broken);
  // The last four bytes are the playlist table's address, here far beyond the end of this 12-byte
  // file.
  broken.put_file("\\BDAV\\info.bdav", {'B', 'D', 'A', 'V', '0', '1', '0', '0', 0xFF, 0xFF, 0xFF, 0xFF});
  // Reset so that the E_FAIL below can come only from the constructor.
  result = S_OK;
  CBDAVFormat bad(&broken, &result);
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(counts(bad), (Six{0, 0, 0, 0, 0, 0}));
  // Without a result pointer nothing is read.
  CBDAVFormat unread(&disc, nullptr);
  EXPECT_EQ(counts(unread), (Six{0, 0, 0, 0, 0, 0}));
}

TEST(BDAVFormat, TheLimitsOfOneRecording) {
  // items and chapters are numbers that the loop below expands into entries; want is the code
  // expected from both checks.
  struct Case {
    const char* what;
    size_t items, chapters;
    std::vector<QV_STREAM_CONFIG::UD_PLST> user;
    HRESULT want;
  };
  QV_STREAM_CONFIG::UD_PLST marked = user_playlist(2, true);
  marked.chapters = {0, 2 * kTick, 5 * kTick};  // the flagged starts 0 and 2 s count once: 3 marks
  // The flagged starts fall on even seconds, 0 to 98, and the chapters on half seconds, 0.5 to
  // 100.5. None coincide, so 50 + 51 gives 101 marks.
  QV_STREAM_CONFIG::UD_PLST hundred = user_playlist(50, true);
  for (int i = 0; i < 51; ++i) hundred.chapters.push_back(int64_t(i) * 2 * kTick + kTick / 2);  // 101 marks
  std::vector<QV_STREAM_CONFIG::UD_PLST> many(200, user_playlist(1));
  // Each playlist stays below the 255 items allowed to one, so only the sum can be refused.
  std::vector<QV_STREAM_CONFIG::UD_PLST> items(8, user_playlist(250));  // 2,000 play items
  std::vector<QV_STREAM_CONFIG::UD_PLST> marks(11, user_playlist(95, true));  // 1,045 marks
  // Most limits are tried on both sides, such as 245 and 246 items. The 246-item case also has too
  // many chapters and playlists, which fixes that play items are checked first.
  const std::vector<Case> cases = {
      {"no play items count as one", 0, 100, {}, S_OK},
      {"245 play items", 245, 0, {}, S_OK},
      {"246 play items before anything else", 246, 300, many, QV_E_TOO_MANY_PLAY_ITEMS},
      {"101 chapters", 1, 101, {}, QV_E_TOO_MANY_CHAPTERS},
      {"a user playlist of 256 items", 1, 0, {user_playlist(256)}, QV_E_TOO_MANY_PLAY_ITEMS},
      {"a user playlist of 255 items", 1, 0, {user_playlist(255)}, S_OK},
      {"marks at flagged starts counted once", 1, 0, {marked}, S_OK},
      {"a user playlist of 101 marks", 1, 0, {hundred}, QV_E_TOO_MANY_CHAPTERS},
      {"200 user playlists", 1, 0, many, QV_E_TOO_MANY_PLAYLISTS},
      {"2,000 play items in all", 1, 0, items, QV_E_TOO_MANY_PLAY_ITEMS},
      {"1,045 marks in all", 1, 0, marks, QV_E_TOO_MANY_CHAPTERS},
  };
  MemFileSystem empty;
  bdav_dirs(empty);
  HRESULT result = S_OK;
  CBDAVFormat onEmpty(&empty, &result);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QV_STREAM_CONFIG config{};
    // These items follow one another without gaps and are unflagged.
    for (size_t i = 0; i < c.items; ++i) config.playItems.push_back({0, int64_t(i) * kTick, int64_t(i + 1) * kTick});
    for (size_t i = 0; i < c.chapters; ++i) config.chapters.push_back(int64_t(i) * kTick);
    config.userPlaylists = c.user;
    EXPECT_EQ(CBDAVFormat::CheckMax(&config), c.want);
    // On an empty disc the same (200 user playlists are 201 with the recording's own).
    EXPECT_EQ(onEmpty.CanAppendStream(&config), c.want);
  }
  EXPECT_EQ(CBDAVFormat::CheckMax(nullptr), E_POINTER);
  EXPECT_EQ(onEmpty.CanAppendStream(nullptr), E_POINTER);
}

TEST(BDAVFormat, ADiscNearlyFullOfPlaylists) {
  MemFileSystem disc;
  bdav_dirs(disc);
  QV_STREAM_CONFIG config{};
  config.userPlaylists.assign(198, user_playlist(1));
  author(disc, 1, config);  // 1 real and 198 user playlists
  HRESULT result = S_OK;
  CBDAVFormat f(&disc, &result);
  ASSERT_EQ(result, S_OK);
  // Even an empty config brings one real playlist, so it takes the disc from 199 to 200.
  QV_STREAM_CONFIG plain{};
  EXPECT_EQ(f.CanAppendStream(&plain), S_OK);  // 200 playlists
  QV_STREAM_CONFIG withUser{};
  withUser.userPlaylists = {user_playlist(1)};
  EXPECT_EQ(f.CanAppendStream(&withUser), QV_E_TOO_MANY_PLAYLISTS);  // 201
  int32_t fits = 0;
  EXPECT_EQ(f.CanAppendOneOriginalPlayList(&fits), S_OK);
  EXPECT_EQ(fits, 1);

  author(disc, 2, QV_STREAM_CONFIG{});  // 200
  // A new object is opened because the disc has changed since f was constructed.
  CBDAVFormat full(&disc, &result);
  ASSERT_EQ(result, S_OK);
  EXPECT_EQ(full.CanAppendStream(&plain), QV_E_TOO_MANY_PLAYLISTS);
  // A full disc is not an error for this call: it still returns S_OK and gives the answer in fits.
  EXPECT_EQ(full.CanAppendOneOriginalPlayList(&fits), S_OK);
  EXPECT_EQ(fits, 0);
}

}  // namespace
