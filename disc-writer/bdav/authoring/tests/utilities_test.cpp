// The authoring library's utilities: names, BCD, containers, file copies and thumbnail blocks,
// the maker's private data block, the seek-function table and the local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/date_time.h"
#include "disc-writer/bdav/authoring/lib_func.h"
#include "disc-writer/bdav/authoring/tests/builders.h"
#include "tools/testing/testing.h"

namespace {

using namespace _BDAV_AUTHORING_LIB;
using bdav_db_test::Bytes;
using bdav_db_test::write_file;

TEST(Names, IsoNamesAndTheirNumbers) {
  // Five digits, a dot, four letters and the terminator fill the buffer exactly, which is why a
  // longer extension has to be cut.
  char name[11];
  CUMEUtility::CreateInfoNameISO646(name, 3, ".rpls");
  // Compares all 11 bytes, so the terminator is checked too.
  EXPECT_EQ(std::string(name, 11), std::string("00003.rpls\0", 11));
  CUMEUtility::CreateInfoNameISO646(name, 99999, ".clpi");
  EXPECT_STREQ(name, "99999.clpi");
  CUMEUtility::CreateInfoNameISO646(name, 120, ".m2tsxyz");  // five characters of the extension
  EXPECT_STREQ(name, "00120.m2ts");

  EXPECT_EQ(CUMEUtility::Change_ISO646_to_ul("00120.m2ts"), 120u);
  // Each of the five places keeps its weight: a and b add 0 to the ten thousands and thousands,
  // and 123 remains.
  EXPECT_EQ(CUMEUtility::Change_ISO646_to_ul("ab123.rpls"), 123u);  // letters count as 0
  // Five places are weighed even in a short text: 1 and 2 stand for 10,000 and 2,000, and the
  // places from the terminator on add 0.
  EXPECT_EQ(CUMEUtility::Change_ISO646_to_ul("12"), 12000u);        // the text's end too, read no further
}

TEST(Names, LoadKindsAndPictureFileKinds) {
  struct Case {
    const char* name;
    int field;
    int kind;
  };
  // The field chooses which names are told apart: 0 real from virtual playlists, 1 mark from menu
  // indexes, 2 mark from menu picture files, whichever of the two extensions they have. An empty
  // name in field 0 counts as a real playlist.
  for (const Case& c : {Case{"00001.rpls", 0, 1}, Case{"00001.vpls", 0, 2}, Case{"mark.tidx", 1, 5},
                        Case{"menu.tidx", 1, 4}, Case{"mark.tdt1", 2, 7}, Case{"menu.tdt2", 2, 6}, Case{"", 0, 1}})
    EXPECT_EQ(CUMEUtility::DecideType(c.name, c.field), c.kind) << c.name << " " << c.field;
  // Menu and mark, each with tdt1 and tdt2, give 0 to 3. Other names, one without an extension
  // among them, give -1, so the result needs a check before it serves as an index.
  for (auto [name, kind] : {std::pair{"menu.tdt1", 0}, std::pair{"menu.tdt2", 1}, std::pair{"mark.tdt1", 2},
                            std::pair{"mark.tdt2", 3}, std::pair{"mark.tdt3", -1}, std::pair{"info.bdav", -1},
                            std::pair{"mark", -1}})
    EXPECT_EQ(CUMEUtility::DecideNameType(name), kind) << name;
  // Gives the same four numbers as DecideNameType, from the thumbnail kind and a flag that is true
  // for the second picture file. The two have to stay in step.
  EXPECT_EQ(CUMEUtility::DecideTdtType(THUMBNAIL_MENU, false), 0);
  EXPECT_EQ(CUMEUtility::DecideTdtType(THUMBNAIL_MENU, true), 1);
  EXPECT_EQ(CUMEUtility::DecideTdtType(THUMBNAIL_MARK, false), 2);
  EXPECT_EQ(CUMEUtility::DecideTdtType(THUMBNAIL_MARK, true), 3);
}

TEST(Bcd, DatesDurationsAndValues) {
  uint8_t date[14];
  CUMEUtility::SetRecordTimeAndDateBCD({2014, 3, 9, 7, 5, 0}, date);
  // One digit a byte, not packed: four for the year and two for each of the other five values, 14
  // in all.
  EXPECT_EQ(Bytes(date, date + 14), (Bytes{2, 0, 1, 4, 0, 3, 0, 9, 0, 7, 0, 5, 0, 0}));
  uint8_t d[6];
  struct Case {
    uint64_t seconds;
    Bytes digits;
  };
  // 3,725 s is 1 h 2 min 5 s. Six digits end at 99:59:59, or 359,999 s, and a longer time such as
  // 400,000 s stays at that limit instead of spilling into a seventh digit.
  for (const Case& c : {Case{3725, {0, 1, 0, 2, 0, 5}}, Case{0, {0, 0, 0, 0, 0, 0}}, Case{3723, {0, 1, 0, 2, 0, 3}},
                        Case{99 * 3600 + 59 * 60 + 59, {9, 9, 5, 9, 5, 9}}, Case{400000, {9, 9, 5, 9, 5, 9}}}) {
    CUMEUtility::DurationBCD(d, c.seconds);
    EXPECT_EQ(Bytes(d, d + 6), c.digits) << c.seconds;
  }
  uint8_t four[4], two[2];
  // The value is already BCD, 0x2024 and not 2024, and is split into its nibbles. The flag chooses
  // four digits or two, so the target must have that many bytes.
  CBDAVInfoComm::SetBCDValue(four, 0x2024, true);
  EXPECT_EQ(Bytes(four, four + 4), (Bytes{2, 0, 2, 4}));
  CBDAVInfoComm::SetBCDValue(two, 0x59, false);
  EXPECT_EQ(Bytes(two, two + 2), (Bytes{5, 9}));
}

TEST(Containers, TheFourModes) {
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, six[6] = {11, 12, 13, 14, 15, 16};
  // Mode 2 on a full container grows it to the sum.
  _dataCONTAINTER c;
  // A new container gets a buffer of just the length asked for, so it is full and the append below
  // has to grow it.
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&c, 10, ten, 1), 0);
  EXPECT_EQ(c.capacity, 10u);
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&c, 6, six, 2), 0);
  EXPECT_EQ(c.length, 16u);
  EXPECT_EQ(c.capacity, 16u);
  // The bytes on both sides of the join: the old contents must survive the growth, and the new
  // ones follow without a gap.
  EXPECT_EQ(c.data[9], 10);
  EXPECT_EQ(c.data[10], 11);
  // Mode 1 replaces the contents, keeping a buffer that is big enough.
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&c, 6, six, 1), 0);
  EXPECT_EQ(c.length, 6u);
  EXPECT_EQ(c.capacity, 16u);
  EXPECT_EQ(c.data[0], 11);
  // Mode 3 zeroes the whole buffer; a larger length gets a larger zeroed one.
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&c, 4, nullptr, 3), 0);
  EXPECT_EQ(c.length, 0u);
  EXPECT_EQ(c.capacity, 16u);
  // Looks at all 16 bytes, not just the 4 asked for, since the earlier contents reached to the
  // buffer's end.
  for (uint32_t i = 0; i < c.capacity; ++i) ASSERT_EQ(c.data[i], 0) << i;
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&c, 100, nullptr, 3), 0);
  EXPECT_EQ(c.capacity, 100u);
  // Mode 2 on an empty container; another mode is refused.
  _dataCONTAINTER e;
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&e, 6, six, 2), 0);
  EXPECT_EQ(e.length, 6u);
  EXPECT_EQ(e.data[5], 16);
  EXPECT_EQ(CUMEUtility::CheckAndCopyData(&e, 6, six, 0), kBdavInvalid);
  CUMEUtility::DestroyBufManager(&e);
  // Pointer and capacity are cleared together, so the container does not go on pointing at a
  // buffer it has given up.
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.capacity, 0u);
}

Bytes pattern(size_t n) {
  Bytes b(n);
  // i * 7 alone repeats every 256 bytes, and 307,200 is a multiple of 256, so all chunks would
  // look alike. Adding i / 251 makes them differ, and a chunk copied twice or out of order shows.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}


TEST(Files, CopiesOfEverySizeAroundTheChunk) {
  quarn::testing::TempDir dir("bdav-db");
  // One byte under a chunk, exactly one, one byte over, and two full chunks: the sizes where a
  // copy loop can lose its last part or read once too often.
  for (size_t n : {size_t{307199}, size_t{307200}, size_t{307201}, size_t{614400}}) {
    const std::string source = dir.path() + "/s" + std::to_string(n), target = dir.path() + "/t" + std::to_string(n);
    write_file(source, pattern(n));
    ASSERT_EQ(CUMEUtility::QvCopyFile(target.c_str(), source.c_str()), 0) << n;
    EXPECT_EQ(quarn::testing::read_bytes(target), pattern(n)) << n;
    uint64_t size = 0;
    ASSERT_EQ(CUMEUtility::FileSize(target.c_str(), &size), 0);
    EXPECT_EQ(size, n);
  }
  // An empty source leaves the target as it is.
  const std::string empty = dir.path() + "/empty", kept = dir.path() + "/kept";
  write_file(empty, {});
  write_file(kept, {1, 2, 3});
  // Success here does not mean that the target equals the source: with nothing to copy, the old
  // three bytes stay.
  EXPECT_EQ(CUMEUtility::QvCopyFile(kept.c_str(), empty.c_str()), 0);
  EXPECT_EQ(quarn::testing::read_bytes(kept), (Bytes{1, 2, 3}));
  EXPECT_EQ(CUMEUtility::QvCopyFile(kept.c_str(), (dir.path() + "/missing").c_str()), kBdavFileError);
  EXPECT_EQ(CUMEUtility::QvCopyFile(kept.c_str(), nullptr), kBdavNoPath);
}

TEST(Files, ThumbnailBlocksAppendWholeBlocks) {
  quarn::testing::TempDir dir("bdav-db");
  const std::string tdt = dir.path() + "/menu.tdt1", big = dir.path() + "/big.jpg";
  write_file(big, pattern(20000));
  _dataCONTAINTER memory;
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&memory, 3, "abc", 1), 0);
  // The picture file does not exist yet, so the first insert creates it. A block's picture comes
  // from a path or from a container, with null for the other.
  ASSERT_EQ(CUMEUtility::InsertTnBlock(tdt.c_str(), big.c_str(), nullptr), 0);
  ASSERT_EQ(CUMEUtility::InsertTnBlock(tdt.c_str(), nullptr, &memory), 0);
  ASSERT_EQ(CUMEUtility::InsertTnBlock(tdt.c_str(), big.c_str(), nullptr), 0);
  const Bytes file = quarn::testing::read_bytes(tdt);
  // Three blocks of 16,384 bytes. Each insert adds a whole block whatever the picture's size, so a
  // block's place follows from its number alone.
  ASSERT_EQ(file.size(), 49152u);
  // A picture file's first 16,380 bytes, then zeros to the block's end.
  const Bytes want = pattern(20000);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 16380, file.begin()));
  EXPECT_EQ(Bytes(file.begin() + 16380, file.begin() + 16384), Bytes(4, 0));
  EXPECT_EQ(bdav_db_test::text(file, 16384, 4), std::string("abc\0", 4));
  // A picture that cannot be read must leave no partial block behind, or the blocks after it would
  // be out of place.
  EXPECT_EQ(CUMEUtility::InsertTnBlock(tdt.c_str(), (dir.path() + "/none.jpg").c_str(), nullptr), kBdavFileError);
  EXPECT_EQ(quarn::testing::read_bytes(tdt).size(), 49152u);
}

TEST(MakersPrivateData, AnEmptyBlockIsFourBytes) {
  const Bytes zero(4, 0);
  CBDAVInfoComm comm;
  _QV_BIT_STREAM_STRUC s;
  CBitOperator::InitBitSearch(&s, zero.data(), 4);
  _BDAV_MAKERSPRIVATEDATA block;
  ASSERT_EQ(comm.LoadMakersPrivateData(&s, &block), 0);
  EXPECT_EQ(block.length, 0u);
  EXPECT_EQ(CBDAVInfoComm::ReadPosition(&s), 4);
  EXPECT_EQ(CBDAVInfoComm::MakersPrivateDataSize(&block), 4u);
  Bytes out(8, 0);
  CBitOperator::InitBitWrite(&s, out.data(), 8);
  comm.WriteMakersPrivateData(&block, &s);
  EXPECT_EQ(CBDAVInfoComm::WriteIndex(&s), 4);
}

// A block with two maker entries, a gap of two bytes and seven bytes of makers' data.
Bytes two_entry_block() {
  // The length, 41, leaves out its own 4 bytes, so the block has 45. Then come the data's start,
  // 38, and the count, 2. Each 12-byte entry holds a maker and a model number, a start and a
  // length. Addresses count from the block's first byte: the entries end at 12 + 24 = 36, the gap
  // covers 36 and 37, "data" lies at 38 and "xyz" at 42.
  Bytes b = {0, 0, 0, 41,  0, 0, 0, 38,  0, 0, 0, 2,
             0x12, 0x34, 0x00, 0x01, 0, 0, 0, 38, 0, 0, 0, 4,
             0x56, 0x78, 0x00, 0x02, 0, 0, 0, 42, 0, 0, 0, 3,
             0, 0, 'd', 'a', 't', 'a', 'x', 'y', 'z'};
  return b;
}

TEST(MakersPrivateData, EntriesAndDataReadAndWrittenBackByteEqual) {
  const Bytes in = two_entry_block();
  ASSERT_EQ(in.size(), 45u);
  CBDAVInfoComm comm;
  _QV_BIT_STREAM_STRUC s;
  CBitOperator::InitBitSearch(&s, in.data(), static_cast<int32_t>(in.size()));
  _BDAV_MAKERSPRIVATEDATA block;
  ASSERT_EQ(comm.LoadMakersPrivateData(&s, &block), 0);
  ASSERT_EQ(block.entries.size(), 2u);
  EXPECT_EQ(block.entries[1].maker_ID, 0x5678);
  EXPECT_EQ(block.entries[1].mpd_start_address, 42u);
  // The loaded data begins at the start address, without the gap. The writer has to put the two
  // zero bytes back for the result to match.
  EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "dataxyz");
  EXPECT_EQ(CBDAVInfoComm::ReadPosition(&s), 45);  // the reader is behind the block
  _BDAV_MAKERSPRIVATEDATA copy;
  ASSERT_EQ(CBDAVInfoComm::CopyMakersPrivateData(&copy, &block), 0);
  EXPECT_EQ(CBDAVInfoComm::MakersPrivateDataSize(&copy), 45u);
  Bytes out(64, 0);
  CBitOperator::InitBitWrite(&s, out.data(), 64);
  // Writes the copy, not the loaded block, so an entry or byte lost in copying shows in the
  // comparison too.
  comm.WriteMakersPrivateData(&copy, &s);
  ASSERT_EQ(CBDAVInfoComm::WriteIndex(&s), 45);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 45), in);
}

TEST(MakersPrivateData, InconsistentBlocksAreRefused) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    size_t cut;
  };
  // The start address is byte 7: 30 lies before the entries' end at 36, 60 past the block's 45
  // bytes. Byte 3 makes the length 200 in a file of 45. The last case keeps the count of 2 but
  // cuts the file to 20 bytes, inside the first entry. A cut of 0 leaves the file whole.
  for (const Case& c : {Case{"data before the entries' end", 7, 30, 0}, Case{"data start past the block", 7, 60, 0},
                        Case{"block past the file", 3, 200, 0}, Case{"entries past the file", 11, 2, 20}}) {
    Bytes b = two_entry_block();
    b[c.at] = c.value;
    if (c.cut) b.resize(c.cut);
    CBDAVInfoComm comm;
    _QV_BIT_STREAM_STRUC s;
    CBitOperator::InitBitSearch(&s, b.data(), static_cast<int32_t>(b.size()));
    _BDAV_MAKERSPRIVATEDATA block;
    EXPECT_EQ(comm.LoadMakersPrivateData(&s, &block), kBdavBadLayout) << c.what;
  }
  _QV_BIT_STREAM_STRUC s;
  const Bytes b(8, 0);
  CBitOperator::InitBitSearch(&s, b.data(), 8);
  // A negative count is refused without moving the reader, as the position of 3 after the next
  // skip shows.
  EXPECT_EQ(CBDAVInfoComm::SkipPaddingword(&s, -1), kBdavBadLayout);
  EXPECT_EQ(CBDAVInfoComm::SkipPaddingword(&s, 3), 0);
  EXPECT_EQ(CBDAVInfoComm::ReadPosition(&s), 3);
}

TEST(SeekFunctions, BoundByNameAndAMissingOneRefused) {
  CLibFunc table;
  ASSERT_EQ(table.DyncLoadSeekLib(), 0);
  EXPECT_EQ(table.loaded, 1);
  BDAVS_HANDLE h = nullptr;
  ASSERT_EQ(table.createSeekHdl(&h), 0);
  // The handle is deleted through the table while it is still loaded; ReleaseSeekLib below clears
  // the pointers.
  EXPECT_EQ(table.deleteHandle(h), 0);
  // Each of the six left out in turn.
  const SeekExport* all = CLibFunc::SeekLibraryExports();
  for (int missing = 0; missing < 6; ++missing) {
    std::vector<SeekExport> some;
    for (int i = 0; i < 6; ++i)
      if (i != missing) some.push_back(all[i]);
    // An entry without a name ends the list.
    some.push_back({nullptr, nullptr});
    CLibFunc t;
    EXPECT_EQ(t.DyncLoadSeekLib(some.data()), kBdavSeekMissing) << all[missing].name;
    EXPECT_EQ(t.loaded, 0);
    // Loading is all or nothing: when one name is missing, the functions that were found are not
    // left in the table.
    EXPECT_EQ(t.createSeekHdl, nullptr);
  }
  EXPECT_EQ(table.ReleaseSeekLib(), 0);
  EXPECT_EQ(table.loaded, 0);
  EXPECT_EQ(table.seekStream, nullptr);
}

TEST(LocalTime, ReadsTheDiscWritersClock) {
  const char* tz = std::getenv("TZ");
  // Copied because setenv may make the pointer from getenv invalid. After that tz only tells
  // whether the variable was set at all.
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-02-29 23:59:58 UTC, a Thursday.
  tolva::FakeClock clock(std::chrono::system_clock::from_time_t(1709251198));
  tolva::set_clock(&clock);
  CDateTime t;
  t.LocalTime();
  // The clock is a local object, so it is taken out of use before the test ends. Clock and time
  // zone are both put back before the checks.
  tolva::set_clock(nullptr);
  if (tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  // Weekdays count from Sunday as 0.
  EXPECT_EQ(t.weekday, 4);
}

}  // namespace
