// Menu and mark thumbnails: the index files read from their bytes by layout, the picture files
// block by block (in a folder and in memory), the numbering of an appended disc's thumbnails,
// the spill to the second picture file, and where CMenuMarkEng says a picture lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/menu_mark.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "tools/testing/testing.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using namespace bdav_db_test;

// One picture block, 16 KiB; the index gives the same size as 16 in its field at byte 52.
constexpr size_t kBlock = 16384;

// Without the i >> 8 term the pattern would repeat every 256 bytes, and a copy shifted by that
// much would pass. With seed 1, byte 0 is 1 and byte 256 is 2.
Bytes picture(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

// Returns void because ASSERT_EQ needs it; a failure leaves this helper, not the test that called
// it.
void memory_picture(_dataCONTAINTER* c, const Bytes& b) {
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(c, static_cast<uint32_t>(b.size()), b.data(), 1), 0);
}

// A title whose menu thumbnail is a picture file (or, with an empty path, `memory`).
void add_title(_BDAV_AUTHORING_PARAMS& p, const std::string& path, const Bytes& memory = {}) {
  _BDAV_TITLE_INFO t;
  // Taken before the title is added, so the ids run from 1 in the order of the calls.
  t.title_id = static_cast<uint8_t>(p.titles.size() + 1);
  t.playlist.thumbnail_flag = 1;
  t.playlist.thumbnail_path = path;
  t.playlist.thumbnail_width = 160;
  t.playlist.thumbnail_height = 90;
  // The path decides the source: only an empty one sets the data flag and fills the container.
  if (path.empty()) {
    t.thumbnail_data_flag = 1;
    memory_picture(&t.thumbnail, memory);
  }
  p.titles.push_back(std::move(t));
}

struct Entry {
  uint32_t index, block, size, width, height;
  // Lets a test compare whole lists of entries in one check.
  bool operator==(const Entry&) const = default;
};
// The entries of an index file by its layout: the first list, then the second.
std::vector<Entry> entries_of(const Bytes& tidx) {
  std::vector<Entry> out;
  // The two lists lie back to back from byte 72, 12 bytes an entry, so the sum of the two counts
  // walks both. With 3 and 0 the entries are at 72, 84 and 96.
  const size_t n = be16(tidx, 44) + be16(tidx, 48);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 72 + 12 * i;
    out.push_back({be16(tidx, at), be16(tidx, at + 2), be32(tidx, at + 4), be16(tidx, at + 8), be16(tidx, at + 10)});
  }
  return out;
}

// Uses EXPECT because a function that returns a value can't use ASSERT. If the load stored
// nothing, the caller gets a default index rather than an access to an empty list. The result is a
// copy, since the reader ends with this function.
_BDAV_MENU_OR_MARK_TIDX loaded_index(const Bytes& tidx, uint32_t kind) {
  CMenuMarkEng eng;
  EXPECT_EQ(eng.LoadMenuMarkTIDX(tidx.data(), static_cast<uint32_t>(tidx.size()), kind, 0), 0);
  return eng.Loaded().empty() ? _BDAV_MENU_OR_MARK_TIDX{} : eng.Loaded()[0].tidx;
}

TEST(MenuThumbnails, ANewDiscsIndexAndPictureFile) {
  quarn::testing::TempDir dir("bdav-db");
  const Bytes disc = picture(1000, 1), first = picture(2000, 2), second = picture(500, 3);
  write_file(dir.path() + "/disc.jpg", disc);
  write_file(dir.path() + "/t1.jpg", first);
  _BDAV_AUTHORING_PARAMS p;
  p.disc.thumbnail_path = dir.path() + "/disc.jpg";
  p.disc.thumbnail_width = 320;
  p.disc.thumbnail_height = 180;
  add_title(p, dir.path() + "/t1.jpg");
  add_title(p, "", second);

  CMenuMarkCreator c;
  // The 3 counts the disc's own thumbnail and those of the two titles.
  ASSERT_EQ(c.CreateTidx(&p, THUMBNAIL_MENU, nullptr, 3), 0);
  ASSERT_EQ(c.WriteTidx(&c.Tidx()), 0);
  const Bytes tidx = bytes_of(c.Output());
  // 72 bytes before the entries and 3 entries of 12.
  ASSERT_EQ(tidx.size(), 108u);
  EXPECT_EQ(text(tidx, 0, 8), "TIDX0100");
  // The length counts from the byte after itself: 44 + 64 gives the file's 108 bytes.
  EXPECT_EQ(be32(tidx, 40), 28u + 36u);
  EXPECT_EQ(be16(tidx, 44), 3u);
  EXPECT_EQ(be16(tidx, 46), 3u);
  EXPECT_EQ(be16(tidx, 48), 0u);
  EXPECT_EQ(be16(tidx, 50), 0u);
  EXPECT_EQ(be16(tidx, 52), 16u);
  // The disc's thumbnail comes first, then the titles in order, each in a block of its own. The
  // sizes are those of the pictures, not of the blocks.
  EXPECT_EQ(entries_of(tidx), (std::vector<Entry>{{0, 0, 1000, 320, 180}, {1, 1, 2000, 160, 90}, {2, 2, 500, 160, 90}}));
  ASSERT_EQ(c.Thumbnails(THUMBNAIL_MENU).size(), 3u);
  EXPECT_EQ(c.Thumbnails(THUMBNAIL_MENU)[2].thumbnail_index, 2u);
  // Index 2 belongs to title 2 because the disc's thumbnail has taken index 0.
  EXPECT_EQ(c.Thumbnails(THUMBNAIL_MENU)[2].title_number, 2u);

  // Each picture from its block's first byte, zeros to the block's end; in a folder and in
  // memory alike.
  ASSERT_EQ(c.CreateTdtFile(dir.path().c_str(), &p, THUMBNAIL_MENU, nullptr, nullptr, nullptr), 0);
  const Bytes tdt = quarn::testing::read_bytes(dir.path() + "/menu.tdt1");
  ASSERT_EQ(tdt.size(), 49152u);
  Bytes want(3 * kBlock, 0);
  for (size_t k = 0; k < 3; ++k) {
    const Bytes& pic = k == 0 ? disc : k == 1 ? first : second;
    std::copy(pic.begin(), pic.end(), want.begin() + static_cast<std::ptrdiff_t>(k * kBlock));
  }
  EXPECT_EQ(tdt, want);
  std::vector<bdav_INFO_CTN> files;
  // With no folder the picture file goes into `files` instead, and must hold the same bytes.
  ASSERT_EQ(c.CreateTdtFile(nullptr, &p, THUMBNAIL_MENU, nullptr, nullptr, &files), 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].name, "menu.tdt1");
  EXPECT_EQ(bytes_of(files[0].data), want);
  EXPECT_FALSE(std::ifstream(dir.path() + "/menu.tdt2").good());

  // A picture file that has gone is the file layer's error.
  p.titles[0].playlist.thumbnail_path = dir.path() + "/missing.jpg";
  // The index records each picture's size, so a missing file already shows here, before any
  // picture file is written.
  EXPECT_EQ(c.CreateTidx(&p, THUMBNAIL_MENU, nullptr, 3), kBdavFileError);
}

TEST(Thumbnails, AKindWithoutAnyGivesAnEmptyIndexAndPictureFile) {
  quarn::testing::TempDir dir("bdav-db");
  _BDAV_AUTHORING_PARAMS p;
  add_title(p, "", picture(10, 1));  // a menu thumbnail, but no mark has one
  CMenuMarkCreator c;
  ASSERT_EQ(c.CreateTidx(&p, THUMBNAIL_MARK, nullptr, 0), 0);
  ASSERT_EQ(c.WriteTidx(&c.Tidx()), 0);
  const Bytes tidx = bytes_of(c.Output());
  // 40 bytes and the length word alone: with a length of 0, the counts and the other table fields
  // are left out too.
  ASSERT_EQ(tidx.size(), 44u);
  EXPECT_EQ(text(tidx, 0, 8), "TIDX0100");
  EXPECT_EQ(be32(tidx, 40), 0u);
  ASSERT_EQ(c.CreateTdtFile(dir.path().c_str(), &p, THUMBNAIL_MARK, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(quarn::testing::read_bytes(dir.path() + "/mark.tdt1").empty());
  // Empty contents alone would not prove that the file was created, so it is opened as well.
  EXPECT_TRUE(std::ifstream(dir.path() + "/mark.tdt1").good());
  std::vector<bdav_INFO_CTN> files;
  ASSERT_EQ(c.CreateTdtFile(nullptr, &p, THUMBNAIL_MARK, nullptr, nullptr, &files), 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].name, "mark.tdt1");
  // In memory, a picture file without pictures is still listed by name, and this special length
  // marks it as having none.
  EXPECT_EQ(files[0].data.length, bdav_INFO_CTN::kNoPicture);
  // Read back, the empty index has no entry.
  const _BDAV_MENU_OR_MARK_TIDX loaded = loaded_index(tidx, THUMBNAIL_MARK);
  EXPECT_EQ(loaded.table_length, 0u);
  EXPECT_TRUE(loaded.first.empty() && loaded.second.empty());
}

TEST(Thumbnails, ACutPictureAndWhereTheReaderFindsIt) {
  quarn::testing::TempDir dir("bdav-db");
  const Bytes big = picture(20000, 9);
  write_file(dir.path() + "/big.jpg", big);
  _BDAV_AUTHORING_PARAMS p;
  add_title(p, "", picture(300, 4));
  add_title(p, dir.path() + "/big.jpg");
  CMenuMarkCreator c;
  ASSERT_EQ(c.CreateTidx(&p, THUMBNAIL_MENU, nullptr, 2), 0);
  ASSERT_EQ(c.WriteTidx(&c.Tidx()), 0);
  const Bytes tidx = bytes_of(c.Output());
  // The index keeps the full 20000 bytes although the block can't hold them.
  EXPECT_EQ(entries_of(tidx)[1], (Entry{1, 1, 20000, 160, 90}));
  ASSERT_EQ(c.CreateTdtFile(dir.path().c_str(), &p, THUMBNAIL_MENU, nullptr, nullptr, nullptr), 0);
  const Bytes tdt = quarn::testing::read_bytes(dir.path() + "/menu.tdt1");
  ASSERT_EQ(tdt.size(), 2 * kBlock);
  // A block carries at most 16380 bytes of a picture, and its last 4 stay zero.
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 16380, tdt.begin() + kBlock));
  EXPECT_EQ(Bytes(tdt.begin() + kBlock + 16380, tdt.end()), Bytes(4, 0));

  // The reader answers the entry's block and what the block holds of the picture.
  CMenuMarkEng eng;
  uint64_t offset = 0;
  uint32_t size = 0;
  // Before any load there is no index to ask, and the same code comes back below for a kind that
  // hasn't been loaded.
  EXPECT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MENU, 1, 0, &offset, &size), kBdavNoIndex);
  ASSERT_EQ(eng.LoadMenuMarkTIDX(tidx.data(), static_cast<uint32_t>(tidx.size()), THUMBNAIL_MENU, 0), 0);
  EXPECT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MARK, 1, 0, &offset, &size), kBdavNoIndex);
  // The arguments after the kind are the picture file, 1 or 2, and the entry's place in that
  // file's list, from 0.
  ASSERT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MENU, 1, 1, &offset, &size), 0);
  EXPECT_EQ(offset, kBlock);
  EXPECT_EQ(size, 16380u);
  // 16384 + 16380 = 32764, inside the two blocks; the recorded 20000 would run past the end of the
  // file.
  EXPECT_LE(offset + size, tdt.size());
  ASSERT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MENU, 1, 0, &offset, &size), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 300u);
  // The list has entries 0 and 1, so 2 is out of range; on the next line file 2 has no entries at
  // all.
  EXPECT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MENU, 1, 2, &offset, &size), kBdavInvalid);
  EXPECT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MENU, 2, 0, &offset, &size), kBdavInvalid);

  // Entries listed out of block order: the picture lies at the entry's block, not its rank.
  _BDAV_MENU_OR_MARK_TIDX shuffled = c.Tidx();
  // Only the block numbers change places; each entry keeps its size. Entry 0 now points to block 1
  // and entry 1 to block 0.
  std::swap(shuffled.first[0].block_number, shuffled.first[1].block_number);
  ASSERT_EQ(c.WriteTidx(&shuffled), 0);
  const Bytes other = bytes_of(c.Output());
  CMenuMarkEng reader;
  ASSERT_EQ(reader.LoadMenuMarkTIDX(other.data(), static_cast<uint32_t>(other.size()), THUMBNAIL_MENU, 0), 0);
  ASSERT_EQ(reader.ObtainPictureInfo(THUMBNAIL_MENU, 1, 0, &offset, &size), 0);
  EXPECT_EQ(offset, kBlock);
  ASSERT_EQ(reader.ObtainPictureInfo(THUMBNAIL_MENU, 1, 1, &offset, &size), 0);
  EXPECT_EQ(offset, 0u);
  // The size still follows the entry: 20000 cut to what a block holds.
  EXPECT_EQ(size, 16380u);
}

TEST(Thumbnails, AppendingNumbersAfterTheDiscsAndGrowsItsPictureFile) {
  quarn::testing::TempDir old_disc("bdav-db"), new_disc("bdav-db");
  _BDAV_AUTHORING_PARAMS first;
  for (uint8_t k = 0; k < 5; ++k) add_title(first, "", picture(100 + k, k));
  CMenuMarkCreator c;
  ASSERT_EQ(c.CreateTidx(&first, THUMBNAIL_MENU, nullptr, 5), 0);
  ASSERT_EQ(c.WriteTidx(&c.Tidx()), 0);
  // The index is written and read back, so the append below starts from what a reader finds on a
  // disc, not from the creator's own state.
  const _BDAV_MENU_OR_MARK_TIDX loaded = loaded_index(bytes_of(c.Output()), THUMBNAIL_MENU);
  ASSERT_EQ(loaded.first.size(), 5u);
  ASSERT_EQ(c.CreateTdtFile(old_disc.path().c_str(), &first, THUMBNAIL_MENU, nullptr, nullptr, nullptr), 0);
  const Bytes old_tdt = quarn::testing::read_bytes(old_disc.path() + "/menu.tdt1");
  ASSERT_EQ(old_tdt.size(), 5 * kBlock);

  _BDAV_AUTHORING_PARAMS p;
  p.other.record_way = BDAV_RECORDWAY_APPEND;
  // The folder output below takes the disc's menu.tdt1 from here.
  p.other.existing_folder = old_disc.path();
  const Bytes added = picture(700, 77);
  add_title(p, "", added);
  // The count covers the new thumbnails only; the disc's five come in through `loaded`.
  ASSERT_EQ(c.CreateTidx(&p, THUMBNAIL_MENU, &loaded, 1), 0);
  ASSERT_EQ(c.Tidx().first.size(), 6u);
  // The disc uses indexes and blocks 0 to 4, so the new picture gets 5 for both.
  EXPECT_EQ(c.Tidx().first[5].thumbnail_index, 5u);
  EXPECT_EQ(c.Tidx().first[5].block_number, 5u);
  EXPECT_EQ(c.Tidx().table_length, 28u + 72u);
  // This list starts with the new thumbnail; the five from the disc don't come before it.
  EXPECT_EQ(c.Thumbnails(THUMBNAIL_MENU)[0].thumbnail_index, 5u);

  // The old five blocks must come through unchanged, with the 700 new bytes at the start of a
  // sixth block and zeros after them.
  Bytes want = old_tdt;
  want.resize(6 * kBlock, 0);
  std::copy(added.begin(), added.end(), want.begin() + static_cast<std::ptrdiff_t>(5 * kBlock));
  // In a folder: the disc's file copied over, then the new block.
  ASSERT_EQ(c.CreateTdtFile(new_disc.path().c_str(), &p, THUMBNAIL_MENU, &loaded, nullptr, nullptr), 0);
  EXPECT_EQ(quarn::testing::read_bytes(new_disc.path() + "/menu.tdt1"), want);
  // In memory, from the disc's file given in memory.
  std::vector<bdav_INFO_CTN> given(1), files;
  std::strcpy(given[0].name, "menu.tdt1");
  memory_picture(&given[0].data, old_tdt);
  ASSERT_EQ(c.CreateTdtFile(nullptr, &p, THUMBNAIL_MENU, &loaded, &given, &files), 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(bytes_of(files[0].data), want);

  // Rebuilt with no new thumbnail, the index still lists the disc's.
  _BDAV_AUTHORING_PARAMS none;
  // The record way is left at its default here, yet the loaded entries are kept: 28 + 5 * 12 is
  // the table length checked below.
  ASSERT_EQ(c.CreateTidx(&none, THUMBNAIL_MENU, &loaded, 0), 0);
  EXPECT_EQ(c.Tidx().first, loaded.first);
  EXPECT_EQ(c.Tidx().table_length, 28u + 60u);
}

TEST(Thumbnails, ADiscUsingItsSecondFileAddsThere) {
  _BDAV_MENU_OR_MARK_TIDX loaded;
  for (uint16_t k = 0; k < 3; ++k) loaded.first.push_back({k, k, 100, 160, 90});
  loaded.second.push_back({3, 0, 100, 160, 90});
  // The jump from index 3 to 8 tells the largest index plus one, 9, from the number of entries, 5.
  // Block numbers continue within the second file, so the next is 2.
  loaded.second.push_back({8, 1, 100, 160, 90});
  _BDAV_AUTHORING_PARAMS p;
  p.other.record_way = BDAV_RECORDWAY_APPEND;
  add_title(p, "", picture(10, 1));
  CMenuMarkCreator c;
  ASSERT_EQ(c.CreateTidx(&p, THUMBNAIL_MENU, &loaded, 1), 0);
  EXPECT_EQ(c.Tidx().first, loaded.first);  // room in the first file, but it stays as it was
  ASSERT_EQ(c.Tidx().second.size(), 3u);
  EXPECT_EQ(c.Tidx().second[2].thumbnail_index, 9u);  // after the largest of both lists
  EXPECT_EQ(c.Tidx().second[2].block_number, 2u);
  EXPECT_EQ(c.Tidx().number_of_thumbnails_2, 3u);
  EXPECT_EQ(c.Tidx().number_of_blocks_2, 3u);
}

TEST(Thumbnails, TheFirstFileFillsToItsCapacityAndTheRestSpills) {
  // Menus spill at 101 on a new disc and on one whose first file holds 100; marks at 500.
  _BDAV_MENU_OR_MARK_TIDX hundred;
  // One entry short of the menu capacity of 101, with indexes and blocks 0 to 99.
  for (uint16_t k = 0; k < 100; ++k) hundred.first.push_back({k, k, 10, 1, 1});
  struct Case {
    uint32_t kind;
    size_t added;
    const _BDAV_MENU_OR_MARK_TIDX* loaded;
    // The expected length of each list, counting the entries already on the disc.
    size_t first, second;
  };
  // In the third case one of the three new pictures fills the place left in the first file, and
  // the other two spill.
  const Case cases[] = {{THUMBNAIL_MENU, 101, nullptr, 101, 0},
                        {THUMBNAIL_MENU, 103, nullptr, 101, 2},
                        {THUMBNAIL_MENU, 3, &hundred, 101, 2},
                        {THUMBNAIL_MARK, 500, nullptr, 500, 0},
                        {THUMBNAIL_MARK, 502, nullptr, 500, 2}};
  for (const Case& k : cases) {
    _BDAV_AUTHORING_PARAMS p;
    if (k.loaded) p.other.record_way = BDAV_RECORDWAY_APPEND;
    if (k.kind == THUMBNAIL_MENU) {
      // The first byte is the picture's position, which later shows which picture landed in a
      // block.
      for (size_t i = 0; i < k.added; ++i) add_title(p, "", Bytes{static_cast<uint8_t>(i), 1});
    } else {
      _BDAV_TITLE_INFO t;
      _BDAV_FILE_INFO clip;
      clip.mark_pictures_flag = 1;
      // Both lists get the same length, one picture for each mark, and all the marks sit in a
      // single clip.
      clip.marks.resize(k.added);
      clip.mark_pictures.resize(k.added);
      // The position wraps at 256, so picture 500 starts with 244; the expected value below is
      // cast the same way.
      for (size_t i = 0; i < k.added; ++i) memory_picture(&clip.mark_pictures[i].picture, Bytes{static_cast<uint8_t>(i), 2});
      t.files.push_back(std::move(clip));
      p.titles.push_back(std::move(t));
    }
    CMenuMarkCreator c;
    ASSERT_EQ(c.CreateTidx(&p, k.kind, k.loaded, static_cast<uint32_t>(k.added)), 0);
    const _BDAV_MENU_OR_MARK_TIDX& t = c.Tidx();
    ASSERT_EQ(t.first.size(), k.first) << k.added;
    ASSERT_EQ(t.second.size(), k.second) << k.added;
    EXPECT_EQ(t.first.back().block_number, k.first - 1) << k.added;
    if (k.second) {
      EXPECT_EQ(t.second[0].block_number, 0u);
      // Indexes run on across the two files while blocks start again at 0. For 3 added to the 100,
      // the last index is 100 + 3 - 1 = 102, in block 1 of the second file.
      EXPECT_EQ(t.second.back().thumbnail_index, (k.loaded ? 100 : 0) + k.added - 1);
    }
    std::vector<bdav_INFO_CTN> files;
    std::vector<bdav_INFO_CTN> given(1);
    if (k.loaded) {
      std::strcpy(given[0].name, k.kind == THUMBNAIL_MENU ? "menu.tdt1" : "mark.tdt1");
      // The disc's file needs its full 100 blocks, as the length checked below is the old blocks
      // plus the new one.
      memory_picture(&given[0].data, Bytes(100 * kBlock, 0x5A));
    }
    ASSERT_EQ(c.CreateTdtFile(nullptr, &p, k.kind, k.loaded, k.loaded ? &given : nullptr, &files), 0);
    ASSERT_EQ(files.size(), k.second ? 2u : 1u);
    // Even two-byte pictures take a whole block each, the last one included.
    EXPECT_EQ(files[0].data.length, k.first * kBlock);
    if (k.second) {
      EXPECT_STREQ(files[1].name, k.kind == THUMBNAIL_MENU ? "menu.tdt2" : "mark.tdt2");
      EXPECT_EQ(files[1].data.length, k.second * kBlock);
      // The second file's first block is the first spilled picture.
      const uint8_t first_spilled = static_cast<uint8_t>(k.loaded ? k.added - k.second : k.first);
      EXPECT_EQ(files[1].data.data[0], first_spilled);
    }
  }
}

TEST(ThumbnailReader, ASecondListLongerThanTheFirstAndCountsPastTheFile) {
  _BDAV_MENU_OR_MARK_TIDX t;
  std::memcpy(t.type_indicator, "TIDX", 4);
  std::memcpy(t.version_number, "0100", 4);
  t.first.push_back({0, 0, 10, 1, 2});
  // Indexes 1 to 3, blocks 0 to 2 and sizes 21 to 23, so each entry can be told from the others.
  for (uint16_t k = 1; k <= 3; ++k) t.second.push_back({k, static_cast<uint16_t>(k - 1), 20u + k, 3, 4});
  // The index is built by hand, so its counts and length have to agree with the lists: 4 entries
  // of 12 bytes after the 28.
  t.number_of_thumbnails_1 = t.number_of_blocks_1 = 1;
  t.number_of_thumbnails_2 = t.number_of_blocks_2 = 3;
  t.block_size_kib = 16;
  t.table_length = 28 + 48;
  CMenuMarkCreator c;
  ASSERT_EQ(c.WriteTidx(&t), 0);
  const Bytes file = bytes_of(c.Output());
  ASSERT_EQ(file.size(), 72u + 48u);
  // Compares every entry, so a reader that took the first list's count of 1 for the second would
  // fail.
  EXPECT_EQ(loaded_index(file, THUMBNAIL_MARK), t);
  CMenuMarkEng eng;
  ASSERT_EQ(eng.LoadMenuMarkTIDX(file.data(), static_cast<uint32_t>(file.size()), THUMBNAIL_MARK, 4), 0);
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_EQ(eng.ObtainPictureInfo(THUMBNAIL_MARK, 2, 2, &offset, &size), 0);
  // The offset is counted within the second picture file; the block in the first file adds
  // nothing.
  EXPECT_EQ(offset, 2 * kBlock);
  EXPECT_EQ(size, 23u);
  // One entry short: refused, and nothing appended.
  EXPECT_EQ(eng.LoadMenuMarkTIDX(file.data(), static_cast<uint32_t>(file.size() - 1), THUMBNAIL_MENU, 5), kBdavBadLayout);
  // Only the index from the earlier load is there.
  EXPECT_EQ(eng.Loaded().size(), 1u);
}

}  // namespace
