// Real and virtual playlists: what the creators make of titles and user playlists, read from
// the bytes by the layout reader, and what CPlayListLoader makes of the files.
#include <gtest/gtest.h>

#include <cstring>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "disc-writer/bdav/authoring/tests/layout_reader.h"
#include "disc-writer/bdav/authoring/virtual_playlist.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

// Runs a title through the two steps a creator needs: CreateRPlayListFile fills its playlist
// record, then WritePlayListInfo turns that record into the bytes of Output(). The second step
// runs only when the first gives 0, so result carries the code of the step that failed, and a
// failure gives empty bytes. The creator is the caller's, who can give it thumbnails beforehand
// and look at PlayList() afterwards.
Bytes real(CPlayListCreator& c, const _BDAV_TITLE_INFO& t, int32_t* result = nullptr) {
  int32_t r = c.CreateRPlayListFile(&t, clip_names(t, 1));
  if (r == 0) r = c.WritePlayListInfo(&c.PlayList());
  if (result) *result = r;
  return r == 0 ? bytes_of(c.Output()) : Bytes();
}

Bytes real(const _BDAV_TITLE_INFO& t, int32_t* result = nullptr) {
  CPlayListCreator c;
  return real(c, t, result);
}

// A refused file leaves no entry and the caller then gets a default record, so *result has to be
// checked before the record means anything. The entry is returned by value because the loader that
// holds it ends here.
_BDAV_PLAYLIST_FILE load(const Bytes& file, uint32_t type, int32_t* result) {
  CPlayListLoader loader;
  *result = loader.LoadPlayListFile(file.data(), static_cast<uint32_t>(file.size()), type, 1);
  return loader.Entries().empty() ? _BDAV_PLAYLIST_FILE{} : loader.Entries()[0].file;
}

TEST(RealPlaylist, OneClipOfOneSequence) {
  // Starts at 900,000 ticks of 90 kHz and lasts 4 s. The file keeps times at 45 kHz, so the item's
  // in time is 450,000 and its out time 4 * 45,000 = 180,000 later.
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 900000, 4)});
  CPlayListCreator c;
  const Bytes file = real(c, title_of(1, {&a}));
  ASSERT_FALSE(file.empty());
  const bdav_layout::Playlist p = bdav_layout::read_playlist(file);
  EXPECT_EQ(p.type, "PLST");
  EXPECT_EQ(p.version, "0100");
  // The address of the PlayList block: 40 bytes of header, then the UI block's 4 length bytes and
  // the 1,502 they count. Block lengths leave out their own four bytes.
  EXPECT_EQ(bdav_layout::u32(file, 8), 1546u);
  EXPECT_EQ(p.ui_length, 1502u);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].connection, 1u);
  EXPECT_EQ(p.items[0].stc_id, 0u);
  EXPECT_EQ(p.items[0].clip, "00001");
  EXPECT_EQ(p.items[0].codec, "M2TS");
  EXPECT_EQ(p.items[0].in, 450000u);
  EXPECT_EQ(p.items[0].out, 450000u + 180000u);
  // Six fixed bytes and 22 for the one play item.
  EXPECT_EQ(p.playlist_length, 28u);
  EXPECT_EQ(p.mark_length, 2u);
  EXPECT_TRUE(p.marks.empty());
  EXPECT_EQ(p.maker, kDefaultMakerID);  // the title gives none
  EXPECT_EQ(p.time_zone, 9u);
  EXPECT_EQ(p.name, "Title");
  // Every block adds the 4 bytes its length leaves out: 1,546 + 32 + 6 = 1,584. CalPlayListSize
  // has to reach the same sum from the record alone.
  EXPECT_EQ(file.size(), 40 + 1506 + 4 + 28 + 4 + 2u);
  EXPECT_EQ(CBDAVInfoComm::CalPlayListSize(&c.PlayList()), file.size());
}

// Each title has four play items: three from the sequences of its first clip, one from its second.
// For MPEG-2 broadcast streams (0x02) the later sequences of a clip get 2, and the second clip's
// item follows that clip's connection_kind: 0 gives 2, 1 gives 4, 5 and 6 stay, 3 gives 0. The
// H.264 (0x1B) and HDMV cases get 1 throughout.
TEST(RealPlaylist, ConnectionConditionsOverSequencesAndClips) {
  struct Case {
    uint16_t coding;
    uint32_t stream_type, second_kind;
    std::vector<uint32_t> conditions;
    const char* version;
  };
  const Case cases[] = {
      {0x02, BDAV_STREAM_BROADCAST, 0, {1, 2, 2, 2}, "0100"},
      {0x1B, BDAV_STREAM_BROADCAST, 0, {1, 1, 1, 1}, "0110"},
      {0x02, BDAV_STREAM_HDMV, 0, {1, 1, 1, 1}, "0100"},
      {0x02, BDAV_STREAM_BROADCAST, 1, {1, 2, 2, 4}, "0100"},
      {0x02, BDAV_STREAM_BROADCAST, 5, {1, 2, 2, 5}, "0100"},
      {0x02, BDAV_STREAM_BROADCAST, 6, {1, 2, 2, 6}, "0100"},
      {0x02, BDAV_STREAM_BROADCAST, 3, {1, 2, 2, 0}, "0100"},
  };
  for (const Case& k : cases) {
    const _BDAVS_ATC_STREAM_INFO three = analysis({sequence(0, 1000, 0, 2, k.coding), sequence(1000, 2000, 9000000, 2, k.coding),
                                                   sequence(2000, 3000, 18000000, 2, k.coding)});
    const _BDAVS_ATC_STREAM_INFO one = analysis({sequence(0, 1000, 0, 2, k.coding)});
    _BDAV_TITLE_INFO t = title_of(1, {&three, &one}, k.stream_type);
    t.files[1].connection_kind = k.second_kind;
    const bdav_layout::Playlist p = bdav_layout::read_playlist(real(t));
    ASSERT_EQ(p.items.size(), 4u);
    std::vector<uint32_t> conditions, ids;
    for (const auto& i : p.items) conditions.push_back(i.connection), ids.push_back(i.stc_id);
    EXPECT_EQ(conditions, k.conditions) << k.coding << " " << k.stream_type << " " << k.second_kind;
    // stc_id counts sequences within their own clip, so it starts again at 0 with the second clip.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(p.items[3].clip, "00002");
    EXPECT_EQ(p.version, k.version);
    EXPECT_EQ(p.playlist_length, 6 + 22 * 4u);
  }
}

// One tick over a second counts as another: 90,000 ticks of 90 kHz give 1 s, 90,001 give 2. 3,723
// s is 1 h 2 min 3 s, written 010203.
TEST(RealPlaylist, DurationsRoundUpToWholeSeconds) {
  for (auto [ticks, digits] : {std::pair{0, "000000"}, std::pair{45001, "000001"}, std::pair{90000, "000001"},
                               std::pair{90001, "000002"}, std::pair{3723 * 90000, "010203"}}) {
    _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 900000, 2)});
    a.stc[0].presentation_end = a.stc[0].presentation_start + ticks;
    EXPECT_EQ(bdav_layout::read_playlist(real(title_of(1, {&a}))).duration, digits) << ticks;
  }
  // Two sequences add up.
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 1), sequence(1000, 2000, 9000000, 1)});
  // 45,000 and 45,001 ticks make 90,001, hence 2 s. Halving the times to 45 kHz before rounding
  // would drop the odd tick and give 1.
  a.stc[0].presentation_end = 45000, a.stc[1].presentation_end = 9000000 + 45001;
  EXPECT_EQ(bdav_layout::read_playlist(real(title_of(1, {&a}))).duration, "000002");
}

TEST(RealPlaylist, ADurationAcrossAPtsWrap) {
  // The main video's PTS ran past 2^33 and back: the sequence lasts to the wrap and on from 0.
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  _BDAVS_STC_STREAM_INFO& s = a.stc[0];
  // Ten seconds before the 33-bit PTS wraps. The end, five seconds after the wrap, is the smaller
  // number, so a plain difference would be negative.
  s.presentation_start = (int64_t{1} << 33) - 90000 * 10;
  s.presentation_end = 90000 * 5;
  s.video[0].entries = entries(4, s.presentation_start, 45000);
  s.video[0].pts_breaks = {{2, 0}};
  EXPECT_TRUE(CPlayListCreator::IsWrapup(s));
  // The part before the wrap is counted to the last PTS, 2^33 - 1, which makes 899,999 ticks. With
  // the 450,000 after it that is one tick under 15 s, and rounding up still gives 15.
  EXPECT_EQ(CPlayListCreator::CalWrapupVideoDuration(s), 90000 * 15 - 1);
  EXPECT_EQ(bdav_layout::read_playlist(real(title_of(1, {&a}))).duration, "000015");
  // Without a video stream whose first entry point is the presentation start, it adds nothing.
  s.video[0].entries[0].PTS += 3003;
  // The first entry point now lies 3,003 ticks from presentation_start. The sequence adds 0 rather
  // than a wrong length, and the title still gets its playlist.
  EXPECT_EQ(CPlayListCreator::CalWrapupVideoDuration(s), 0);
  EXPECT_EQ(bdav_layout::read_playlist(real(title_of(1, {&a}))).duration, "000000");
  // Breaks of another stream than the main video do not count.
  s.video[0].pts_breaks.clear();
  s.main_video_PID = 0x0999;
  EXPECT_FALSE(CPlayListCreator::IsWrapup(s));
}

// name_length may exceed the name field while the copy stops at the field's end, so tests can
// check that the creator cuts the length. A name that fills the field has no terminator; its
// length alone bounds it.
_BDAV_MARK_POINT_INFO mark(uint8_t item, uint32_t time, const char* name) {
  _BDAV_MARK_POINT_INFO m;
  m.play_item_index = item;
  m.time_stamp = time;
  m.name_length = static_cast<uint8_t>(std::strlen(name));  // may pass the field, as a caller may give it
  std::memcpy(m.name, name, std::min<size_t>(m.name_length, sizeof m.name));
  m.duration = 4500;
  return m;
}

TEST(RealPlaylist, TitleAndChapterMarksWithTheirThumbnails) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)}), b = analysis({sequence(0, 1000, 0, 2)});
  _BDAV_TITLE_INFO t = title_of(1, {&a, &b});
  t.playlist.thumbnail_flag = 1;
  // Chapter marks need two flags, this one and the marks_flag of their clip.
  t.playlist.marks_flag = 1;
  t.files[0].marks_flag = 1;
  t.files[0].marks = {mark(0, 1000, "first"), mark(0, 2000, "second")};
  t.files[0].marks[1].maker_ID = 0x4321;
  t.files[1].marks_flag = 1;
  t.files[1].marks = {mark(1, 3000, "third, with a name too long for its field")};
  CPlayListCreator c;
  bdav_THUMBNAIL_INFO menu;
  menu.thumbnail_index = 7;
  c.SetThumCtn({menu}, THUMBNAIL_MENU);
  bdav_THUMBNAIL_INFO m1, m2;
  // A chapter's thumbnail is found by its clip and its position among that clip's marks. m1 fits
  // clip 0's second mark, which is mark 2 of the file because the title mark comes first; m2 fits
  // clip 1's first, mark 3.
  m1.clip_ordinal = 0, m1.mark_index = 1, m1.thumbnail_index = 11;
  m2.clip_ordinal = 1, m2.mark_index = 0, m2.thumbnail_index = 12;
  c.SetThumCtn({m1, m2}, THUMBNAIL_MARK);
  const bdav_layout::Playlist p = bdav_layout::read_playlist(real(c, t));
  ASSERT_EQ(p.marks.size(), 4u);
  EXPECT_EQ(p.mark_length, 2 + 46 * 4u);
  EXPECT_EQ(p.marks[0].type, 2u);
  EXPECT_EQ(p.marks[0].thumbnail, 7u);
  EXPECT_EQ(p.marks[0].maker, kDefaultMakerID);
  EXPECT_EQ(p.marks[1].type, 5u);
  // 0xFFFF means no thumbnail: neither m1 nor m2 names clip 0, mark 0.
  EXPECT_EQ(p.marks[1].thumbnail, 0xFFFFu);
  EXPECT_EQ(p.marks[1].name_length, 5u);
  EXPECT_EQ(p.marks[1].time, 1000u);
  EXPECT_EQ(p.marks[1].duration, 4500u);
  EXPECT_EQ(p.marks[1].pid, 0xFFFFu);
  EXPECT_EQ(p.marks[2].thumbnail, 11u);
  EXPECT_EQ(p.marks[2].maker, 0x4321u);
  EXPECT_EQ(p.marks[3].thumbnail, 12u);
  EXPECT_EQ(p.marks[3].item, 1u);
  EXPECT_EQ(p.marks[3].name_length, 24u);
  // Without the title's marks flag only the title mark; a clip without its flag gives none.
  t.files[0].marks_flag = 0;
  // The title mark and clip 1's chapter. The creator is used again, so a run must start its record
  // anew instead of adding to the last one, while the thumbnails set before stay in force.
  EXPECT_EQ(bdav_layout::read_playlist(real(c, t)).marks.size(), 2u);
  t.playlist.marks_flag = 0;
  EXPECT_EQ(bdav_layout::read_playlist(real(c, t)).marks.size(), 1u);
  // An empty list replaces the menu thumbnail, and without one there is no title mark, though
  // thumbnail_flag is still 1.
  c.SetThumCtn({}, THUMBNAIL_MENU);
  EXPECT_EQ(bdav_layout::read_playlist(real(c, t)).marks.size(), 0u);
}

TEST(RealPlaylist, UiInformationInBcdAndItsFlags) {
  // The 3,723 s and the 3D flag belong to the second clip, so neither result can come from looking
  // at the first clip alone.
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 3723)});
  a.flag_3d = 1;
  const _BDAVS_ATC_STREAM_INFO b = analysis({sequence(0, 1000, 0, 0)});
  _BDAV_TITLE_INFO t = title_of(1, {&b, &a});
  t.playlist.record_time = {2024, 12, 31, 23, 59, 58};
  t.playlist.maker_ID = 0x1234;
  t.playlist.channel_number = 999;
  t.playlist.channel_name_length = 30;  // more than the field holds
  const Bytes file = real(t);
  const bdav_layout::Playlist p = bdav_layout::read_playlist(file);
  EXPECT_EQ(p.record_time, "20241231235958");
  // Packed BCD, one nibble a digit: date and time fill 7 bytes from offset 50, the duration 3
  // bytes from offset 57.
  EXPECT_EQ(bdav_layout::bits(file, 50, 16), 0x2024u);  // the nibbles 2, 0, 2, 4
  EXPECT_EQ(p.duration, "010203");
  EXPECT_EQ(bdav_layout::bits(file, 57, 24), 0x010203u);
  EXPECT_EQ(p.flag_3d, 1u);
  EXPECT_EQ(p.maker, 0x1234u);
  EXPECT_EQ(p.channel, 999u);
  EXPECT_EQ(bdav_layout::u8(file, 67), 20u);
}

TEST(RealPlaylist, TitlesMappedByTimeUnits) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2), sequence(1000, 2000, 9000000, 2)});
  // The first and third values of a unit are arrival times at 27 MHz, and dividing by 600 gives 45
  // kHz: 600 becomes 1, 81,000,600 becomes 135,001 and 108,000,000 becomes 180,000. The sequences'
  // presentation times play no part in the items.
  a.stc_tu = {{600, 0, 600 + 27000000 * 3, 999}, {27000000 * 4, 1000, 27000000 * 6, 1999}};
  _BDAV_TITLE_INFO t = title_of(1, {&a});
  t.playlist.record_map_type = BDAV_RECORDMAP_TU;
  const bdav_layout::Playlist p = bdav_layout::read_playlist(real(t));
  EXPECT_EQ(p.cpi_type, 2u);
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].in, 1u);
  EXPECT_EQ(p.items[0].out, 1u + 45000 * 3);
  EXPECT_EQ(p.items[1].stc_id, 0u);
  EXPECT_EQ(p.items[1].in, 45000u * 4);
  EXPECT_EQ(p.duration, "000005");  // 3 s and 2 s of arrival time
}

// The codes tell two causes apart: a title that is null or has no sequences is invalid, while a
// title whose clip name is not found gives kBdavNoEntry. Names are matched by owner, so the right
// names under owner 2 do not serve title 1.
TEST(RealPlaylist, TitlesThatGiveNoPlaylist) {
  const _BDAVS_ATC_STREAM_INFO none = analysis({}), a = analysis({sequence(0, 1000, 0, 2)});
  CPlayListCreator c;
  const _BDAV_TITLE_INFO empty = title_of(1, {&none});
  EXPECT_EQ(c.CreateRPlayListFile(&empty, clip_names(empty, 1)), kBdavInvalid);
  const _BDAV_TITLE_INFO t = title_of(1, {&a});
  EXPECT_EQ(c.CreateRPlayListFile(&t, {}), kBdavNoEntry);
  std::vector<_BDAV_INFO_NAME_MAP> other = clip_names(t, 1);
  other[0].owner_id = 2;
  EXPECT_EQ(c.CreateRPlayListFile(&t, other), kBdavNoEntry);
  EXPECT_EQ(c.CreateRPlayListFile(nullptr, other), kBdavInvalid);
}

TEST(RealPlaylist, Version0111WhenAClipIsOf1080p50Or60) {
  _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2, 0x1B)});
  // H.264 without this format and rate gives 0110, as in the connection test.
  a.stc[0].video[0].video_format = 6, a.stc[0].video[0].frame_rate = 7;
  EXPECT_EQ(bdav_layout::read_playlist(real(title_of(1, {&a}))).version, "0111");
}

TEST(PlaylistReader, FilesReadBackEqualAndLengthsStayInTheirFields) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2), sequence(1000, 2000, 9000000, 2)});
  _BDAV_TITLE_INFO t = title_of(1, {&a});
  t.playlist.thumbnail_flag = t.playlist.marks_flag = t.files[0].marks_flag = 1;
  t.files[0].marks = {mark(1, 5000, "chapter")};
  std::memcpy(t.playlist.detail, "detail", 6);
  t.playlist.detail_length = 6;
  CPlayListCreator c;
  bdav_THUMBNAIL_INFO menu;
  c.SetThumCtn({menu}, THUMBNAIL_MENU);
  Bytes file = real(c, t);
  int32_t r = -1;
  EXPECT_EQ(load(file, BDAV_PLAYLIST_REAL, &r), c.PlayList());
  EXPECT_EQ(r, 0);
  // Lengths of 255 and 65,535 read as their fields' 20, 1,200 and 24 bytes.
  file[67] = 255;
  file[344] = 0xFF, file[345] = 0xFF;
  // Address 12 holds the start of the mark block, whose marks come after 4 length bytes and 2
  // count bytes. One 46-byte mark further on, the byte at offset 1 is the name length of the
  // second mark, the chapter.
  const size_t marks = bdav_layout::u32(file, 12) + 6;
  file[marks + 46 + 1] = 255;
  const _BDAV_PLAYLIST_FILE loaded = load(file, BDAV_PLAYLIST_REAL, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(loaded.ui.channel_name_length, 20);
  EXPECT_EQ(loaded.ui.PlayList_detail_length, 1200);
  EXPECT_EQ(loaded.mark.marks[1].mark_name_length, 24);
  // A loaded record written back stays within its fields.
  CPlayListCreator writer;
  ASSERT_EQ(writer.WritePlayListInfo(&loaded), 0);
  // Names and details sit in fields of fixed size, so cutting their lengths leaves the file's size
  // unchanged.
  EXPECT_EQ(writer.Output().length, file.size());
}

TEST(PlaylistReader, AMarkBlockBeforeThePlayListsEndIsRefused) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2)});
  Bytes file = real(title_of(1, {&a}));
  file[15] -= 1;  // PlayListMark_start_address one byte into PlayList
  CPlayListLoader loader;
  EXPECT_EQ(loader.LoadPlayListFile(file.data(), static_cast<uint32_t>(file.size()), 0, 1), kBdavBadLayout);
  // A refused file adds no entry at all, unlike a null file, which adds an empty one.
  EXPECT_TRUE(loader.Entries().empty());
  // A count of play items past the file.
  file = real(title_of(1, {&a}));
  // Byte 6 of the block at 1,546 belongs to the count of play items. The block has room for one
  // item, so the loader has to hold the count against the bytes present before it reads items.
  file[1546 + 6] = 0x10;
  EXPECT_EQ(loader.LoadPlayListFile(file.data(), static_cast<uint32_t>(file.size()), 0, 1), kBdavBadLayout);
}

TEST(PlaylistReader, ClipNamesAndEmptyEntries) {
  const _BDAVS_ATC_STREAM_INFO a = analysis({sequence(0, 1000, 0, 2), sequence(1000, 2000, 9000000, 2)});
  const _BDAVS_ATC_STREAM_INFO b = analysis({sequence(0, 1000, 0, 2)});
  const Bytes file = real(title_of(1, {&a, &b}));
  CPlayListLoader loader;
  // A null file succeeds and adds an entry without play items, so positions keep to the order of
  // the calls: entry 0 is playlist 4, entry 1 is playlist 5.
  ASSERT_EQ(loader.LoadPlayListFile(nullptr, 0, BDAV_PLAYLIST_REAL, 4), 0);
  ASSERT_EQ(loader.LoadPlayListFile(file.data(), static_cast<uint32_t>(file.size()), BDAV_PLAYLIST_REAL, 5), 0);
  EXPECT_EQ(loader.GetPlayItemNums(0), 0);
  EXPECT_EQ(loader.GetPlayItemNums(1), 3);
  EXPECT_EQ(loader.GetPlayItemNums(2), 0);
  // Five digits and a terminator, filled with other text so that a call that writes nothing fails
  // the check.
  char name[6] = "xxxxx";
  loader.GetClipName(1, 2, name);
  EXPECT_STREQ(name, "00002");
  // The items are 0 to 2; past them the name becomes empty rather than keeping 00002.
  loader.GetClipName(1, 3, name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(loader.Entries()[1].number, 5u);
}

// ---- virtual playlists ----

_BDAV_VIRTUAL_PLAYLIST_ITEM user_playlist(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
  _BDAV_VIRTUAL_PLAYLIST_ITEM v;
  v.playlist_id = 1;
  for (auto [in, out] : ranges) {
    // The items differ in their times alone. Those stay 64 bits wide here, so a test can set bits
    // above the low 32.
    _BDAV_VIRTUAL_PLAYITEM p;
    p.clip_number = 3;
    p.STC_index = 1;
    p.IN_time = in, p.OUT_time = out;
    v.play_items.push_back(p);
  }
  return v;
}

Bytes virtual_file(CVirtualPlayListCreator& c, const _BDAV_VIRTUAL_PLAYLIST_ITEM& v, int32_t* result = nullptr) {
  int32_t r = c.CreateVPlayListFile(&v);
  if (r == 0) r = c.WritePlayListInfo(&c.PlayList());
  if (result) *result = r;
  return r == 0 ? bytes_of(c.Output()) : Bytes();
}

TEST(VirtualPlaylist, PlayItemsAndTheirDuration) {
  CVirtualPlayListCreator c;
  const bdav_layout::Playlist p = bdav_layout::read_playlist(virtual_file(c, user_playlist({{0, 45000}, {90000, 135000}})));
  EXPECT_EQ(p.playlist_length, 50u);
  EXPECT_EQ(p.duration, "000002");
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[1].clip, "00003");
  EXPECT_EQ(p.items[1].connection, 1u);
  EXPECT_EQ(p.items[1].stc_id, 1u);
  EXPECT_EQ(p.items[1].in, 90000u);
  EXPECT_EQ(p.version, "0100");
  int32_t r = -1;
  EXPECT_EQ(load(bytes_of(c.Output()), BDAV_PLAYLIST_VIRTUAL, &r), c.PlayList());
  EXPECT_EQ(r, 0);
}

TEST(VirtualPlaylist, APlayItemAcrossThe32BitWrap) {
  // 511 ticks across the wrap, and 89,489 more: 90,000 ticks are exactly two seconds.
  CVirtualPlayListCreator c;
  // From 0xFFFFFF00 to 0x100 counts 511 ticks, not 512, because the part before the wrap ends at
  // 0xFFFFFFFF. With 512 the sum would be 90,001 ticks and round up to 3 s.
  const Bytes file = virtual_file(c, user_playlist({{0xFFFFFF00, 0x100}, {0, 89489}}));
  EXPECT_EQ(bdav_layout::read_playlist(file).duration, "000002");
  // Only the low 32 bits of the times are used.
  const Bytes high = virtual_file(c, user_playlist({{(uint64_t{1} << 32) + 5, (uint64_t{7} << 32) + 45005}}));
  const bdav_layout::Playlist p = bdav_layout::read_playlist(high);
  EXPECT_EQ(p.items[0].in, 5u);
  EXPECT_EQ(p.duration, "000001");
}

TEST(VirtualPlaylist, VersionMarksAndItsOwnFlags) {
  _BDAV_VIRTUAL_PLAYLIST_ITEM v = user_playlist({{0, 45000}});
  // CreateVPlayListFile is given no clip analysis, so version 0110 and the 3D flag come from what
  // the caller sets here.
  v.playlist.mpeg4_avc = 1;
  v.playlist.flag_3d = 1;
  v.playlist.thumbnail_flag = 1;
  v.marks = {mark(0, 100, "a"), mark(0, 200, "b")};
  CVirtualPlayListCreator c;
  bdav_THUMBNAIL_INFO menu, marked;
  menu.thumbnail_index = 4;
  marked.thumbnail_index = 9;  // clip 0, mark 0: a real playlist would take it
  c.SetThumCtn({menu}, THUMBNAIL_MENU);
  c.SetThumCtn({marked}, THUMBNAIL_MARK);
  const bdav_layout::Playlist p = bdav_layout::read_playlist(virtual_file(c, v));
  EXPECT_EQ(p.version, "0110");
  EXPECT_EQ(p.flag_3d, 1u);
  ASSERT_EQ(p.marks.size(), 3u);
  EXPECT_EQ(p.marks[0].type, 2u);
  EXPECT_EQ(p.marks[0].thumbnail, 4u);
  // Chapters of a virtual playlist get no thumbnail even where the list has a match; the menu
  // thumbnail is used as in a real one.
  EXPECT_EQ(p.marks[1].thumbnail, 0xFFFFu);
  EXPECT_EQ(p.marks[2].thumbnail, 0xFFFFu);
  int32_t r = 0;
  virtual_file(c, user_playlist({}), &r);
  EXPECT_EQ(r, kBdavInvalid);
}

TEST(VirtualPlaylist, ABridgePartIsReadForConnectionThree) {
  _BDAV_VIRTUAL_PLAYLIST_ITEM v = user_playlist({{0, 45000}, {45000, 90000}});
  v.play_items[1].connection_condition = 3;
  CVirtualPlayListCreator c;
  const Bytes file = virtual_file(c, v);
  // The bridge part counts in the item's and the block's lengths, so the marks follow it.
  EXPECT_EQ(bdav_layout::read_playlist(file).playlist_length, 6 + 22 + 32u);
  // An item's length leaves out its own 2 bytes: 22 + 10 of the bridge part - 2 = 30. A loader
  // that took every item as 22 bytes would look for what follows 10 bytes too early.
  EXPECT_EQ(c.PlayList().playlist.items[1].length, 30);
  EXPECT_EQ(CBDAVInfoComm::CalPlayListSize(&c.PlayList()), file.size());
  int32_t r = -1;
  const _BDAV_PLAYLIST_FILE loaded = load(file, BDAV_PLAYLIST_VIRTUAL, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(loaded, c.PlayList());
}

}  // namespace
