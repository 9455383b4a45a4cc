// The shared file-system helpers: block lists, progress translation, the file-entry tag, the
// text of names, and the removal of a local folder tree.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/base/odfs/dir_scan.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/unicode_text.h"
#include "tools/testing/testing.h"

namespace {

USB_SECTOR_BLOCK_LIST blocks(std::initializer_list<USB_SECTOR_BLOCK> list) {
  USB_SECTOR_BLOCK_LIST out;
  for (const USB_SECTOR_BLOCK& b : list) out.AddTail(b);
  return out;
}

// Copies the list in order, so a comparison checks the sequence of the blocks as well as their
// values.
std::vector<USB_SECTOR_BLOCK> items(const USB_SECTOR_BLOCK_LIST& list) {
  std::vector<USB_SECTOR_BLOCK> out;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) out.push_back(list.GetAt(p));
  return out;
}

// A block is a start and a length, and a chopped range excludes its end: taking 10 to 20 out of
// {5, 20}, which covers 5 to 24, leaves 5 to 9 and 20 to 24.
TEST(OdfsBlocks, ChopMixAndKeep) {
  struct Case {
    const char* what;
    std::vector<USB_SECTOR_BLOCK> before;
    uint32_t from, to;
    std::vector<USB_SECTOR_BLOCK> after;
  };
  const Case chops[] = {
      {"a span splits", {{5, 20}}, 10, 20, {{5, 5}, {20, 5}}},
      {"inside the range goes", {{10, 5}}, 0, 100, {}},
      {"a tail is cut", {{10, 5}}, 12, 100, {{10, 2}}},
      {"a head is cut", {{10, 5}}, 0, 12, {{12, 3}}},
      {"outside stays", {{0, 10}, {30, 5}}, 10, 30, {{0, 10}, {30, 5}}},
      {"several", {{0, 4}, {6, 4}, {12, 4}}, 2, 14, {{0, 2}, {14, 2}}},
  };
  for (const Case& c : chops) {
    USB_SECTOR_BLOCK_LIST list;
    for (const auto& b : c.before) list.AddTail(b);
    ChopBlocks(list, c.from, c.to);
    EXPECT_EQ(items(list), c.after) << c.what;
  }

  // The first two blocks meet at 4 and become one; sector 8 is missing, so {9, 1} stays apart.
  USB_SECTOR_BLOCK_LIST mixed = blocks({{0, 4}, {4, 4}, {9, 1}});
  MixtureBlocks(mixed);
  EXPECT_EQ(items(mixed), (std::vector<USB_SECTOR_BLOCK>{{0, 8}, {9, 1}}));
  // Merging carries on through a chain of neighbours, and the empty block at 4 is absorbed by the
  // one that starts there.
  USB_SECTOR_BLOCK_LIST chain = blocks({{0, 1}, {1, 1}, {2, 1}, {4, 0}, {4, 2}});
  MixtureBlocks(chain);
  EXPECT_EQ(items(chain), (std::vector<USB_SECTOR_BLOCK>{{0, 3}, {4, 2}}));
  RemoveZeroSizeBlocks(mixed);
  USB_SECTOR_BLOCK_LIST zeros = blocks({{0, 0}, {3, 2}, {9, 0}});
  RemoveZeroSizeBlocks(zeros);
  EXPECT_EQ(items(zeros), (std::vector<USB_SECTOR_BLOCK>{{3, 2}}));

  // The reverse form keeps only the listed blocks within 0 to 40 and leaves the rest alone, hence
  // the remainder {40, 60}.
  USB_SECTOR_BLOCK_LIST kept = blocks({{0, 100}});
  ChopBlocksByBlocksReverse(kept, blocks({{10, 5}, {30, 5}}), 0, 40);
  EXPECT_EQ(items(kept), (std::vector<USB_SECTOR_BLOCK>{{10, 5}, {30, 5}, {40, 60}}));
  // The plain form removes the listed blocks and keeps what lies between and around them.
  USB_SECTOR_BLOCK_LIST cut = blocks({{0, 100}});
  ChopBlocksByBlocks(cut, blocks({{10, 5}, {30, 5}}));
  EXPECT_EQ(items(cut), (std::vector<USB_SECTOR_BLOCK>{{0, 10}, {15, 15}, {35, 65}}));
}

// Records each call in order and gives a preset answer. The default 0 differs from the 1 the
// translator gives by itself, so a test can tell whose answer came back.
class Progress : public IProgressListener {
 public:
  unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char abortable) override {
    events.push_back({'S', task, 0, abortable});
    return answer;
  }
  unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned int percent, unsigned char abortable) override {
    events.push_back({'P', task, percent, abortable});
    return answer;
  }
  void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) override { events.push_back({'F', task, result, 0}); }
  struct Event {
    char kind;
    uint32_t task, value;
    unsigned char abortable;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;
  unsigned char answer = 0;
};

TEST(OdfsProgress, TranslatorMapsRangesAndSwallows) {
  Progress target;
  ODFS_PROGRESS_TRANSLATE_MAP map;
  // Task 3 is reported as task 6 with its 0 to 100 percent mapped onto 50 to 100, so 50 arrives as
  // 50 + 50 / 2 = 75.
  map.Set(3, {6, ODFS_PROGRESS_SWALLOW_STARTED | ODFS_PROGRESS_SWALLOW_FINISHED, 50, 100, 0});
  // Task 2 also becomes task 6, but its progress is held back and its abortable flag is replaced
  // by the last field, so the 1 passed below arrives as 0.
  map.Set(2, {6, ODFS_PROGRESS_REPLACE_ABORTABLE | ODFS_PROGRESS_SWALLOW_PROGRESSED, 0, 50, 0});
  CProgressListenerTranslator translator(&target, map);
  EXPECT_EQ(translator.OnStarted(3, 1), 1);  // swallowed: go on
  for (unsigned p : {0u, 50u, 100u}) translator.OnProgressed(3, p, 1);
  translator.OnFinished(3, 0);
  EXPECT_EQ(translator.OnStarted(2, 1), 0);  // forwarded: the listener's answer
  EXPECT_EQ(translator.OnProgressed(2, 10, 1), 1);
  translator.OnFinished(2, 7);
  translator.OnProgressed(4, 33, 1);  // no entry: unchanged
  using E = Progress::Event;
  EXPECT_EQ(target.events, (std::vector<E>{{'P', 6, 50, 1}, {'P', 6, 75, 1}, {'P', 6, 100, 1}, {'S', 6, 0, 0},
                                           {'F', 6, 7, 0}, {'P', 4, 33, 1}}));
  // Without a listener the answer is 1, whether the task has an entry or not.
  CProgressListenerTranslator alone(nullptr, map);
  EXPECT_EQ(alone.OnStarted(2, 1), 1);
  EXPECT_EQ(alone.OnProgressed(9, 5, 1), 1);
}

TEST(OdfsHelpers, TagTimestampAndTrim) {
  // Both arguments count: at 0x0150 the first arguments 0 and 33 give 261, while at 0x0200 17
  // gives 261 and 0 gives 266.
  EXPECT_EQ(DetermineFileEntryTagID(0, 0x0150), 261);
  EXPECT_EQ(DetermineFileEntryTagID(33, 0x0150), 261);
  EXPECT_EQ(DetermineFileEntryTagID(17, 0x0200), 261);
  EXPECT_EQ(DetermineFileEntryTagID(20, 0x0250), 266);
  EXPECT_EQ(DetermineFileEntryTagID(0, 0x0200), 266);

  // A UDF timestamp keeps its type in the upper four bits and the offset from UTC in minutes in
  // the lower twelve; 540 is nine hours.
  const ODFS_FILESYSTEM_TIMESTAMP in{0x1000 | 540, 2024, 3, 5, 7, 8, 9, 10, 11, 12};
  udf_timestamp disc{};
  ODFSTStoUDFTimeStamp(disc, in);
  EXPECT_EQ(disc.type_and_timezone, 0x1000 | 540);
  EXPECT_EQ(disc.year, 2024);
  EXPECT_EQ(disc.microseconds, 12);
  ODFS_FILESYSTEM_TIMESTAMP back{};
  UDFTStoODFSTimeStamp(back, disc);
  // Comparing all the bytes covers the fields not checked one by one above.
  EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0);

  // Spaces inside the text go too, not just those at its ends.
  EXPECT_EQ(ODFSCommon::trim("BD-RE DRIVE  "), "BD-REDRIVE");
  EXPECT_EQ(ODFSCommon::trim(" "), "");
}

// The UTF-16BE bytes iconv makes of a UTF-8 text.
std::string iconv_utf16be(const std::string& utf8) {
  iconv_t cd = iconv_open("UTF-16BE", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four bytes for each input byte is ample, as UTF-16 needs at most two for each byte of UTF-8.
  std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t left = in.size(), room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
  iconv_close(cd);
  // iconv lowers room by what it writes, so the difference is the length of the result.
  out.resize(out.size() - room);
  return out;
}

TEST(OdfsNames, Utf16BigEndianRoundTrips) {
  // The third text is U+1F211, which lies outside the basic plane and takes a surrogate pair.
  for (const std::string text : {"Ångström", "録画", "\xF0\x9F\x88\x91", "plain"}) {
    unsigned short units[32];
    ASSERT_TRUE(CStrToMSBUnicode(units, 32, text));
    size_t n = 0;
    while (units[n]) ++n;
    // Compares the bytes as they lie in memory, so the check does not depend on how the host reads
    // a unit.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(units), n * 2), iconv_utf16be(text)) << text;
    std::string back;
    ASSERT_TRUE(MSBUnicodeToCStr(back, units));
    EXPECT_EQ(back, text);
  }

  unsigned short units[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  CStrToMSBUnicode(units, 0, "abc");  // capacity 0 stores nothing
  EXPECT_EQ(units[0], 0x7777);
  CStrToMSBUnicode(units, 2, "録画");  // one unit and the terminator
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(units), 2), iconv_utf16be("録"));
  EXPECT_EQ(units[1], 0);
  // The "a", the pair and the terminator would need four units; with three, the text ends after
  // "a".
  CStrToMSBUnicode(units, 3, "a\xF0\x9F\x88\x91");  // the pair does not fit after "a": never split
  EXPECT_EQ(units[1], 0);
  // A lone lead byte is replaced by U+FFFD instead of being dropped.
  CStrToMSBUnicode(units, 4, "\xC3");  // a byte that is no UTF-8
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(units), 2), iconv_utf16be("\xEF\xBF\xBD"));
  const unsigned short lone[] = {0x00D8, 0x4100, 0};  // a high surrogate before 'A', big-endian
  std::string text;
  MSBUnicodeToCStr(text, lone);
  // The literal is split because "A" is a hex digit and would otherwise be read as part of the
  // last escape.
  EXPECT_EQ(text, "\xEF\xBF\xBD" "A");
}

void write_file(const std::string& path) { std::ofstream(path) << "x"; }

TEST(OdfsLocalFiles, RemoveDirGoesDepthFirstAndNeverFollowsALink) {
  const std::string top = quarn::testing::home() + "/ODFSTempDir";
  ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
  write_file(top + "/file");
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0700), 0);
  // These operations only record the path and return 0, so the tree is still there for RemoveDir
  // below.
  struct FileSide : DirScan::IFileOperation {
    std::vector<std::string>* seen;
    int operator()(char const* path) override {
      seen->push_back(std::string("file ") + path);
      return 0;
    }
  };
  struct DirSide : DirScan::IDirOperation {
    std::vector<std::string>* seen;
    int operator()(char const* path) override {
      seen->push_back(std::string("dir ") + path);
      return 0;
    }
  };
  std::vector<std::string> order;
  FileSide files;
  DirSide dirs;
  files.seen = dirs.seen = &order;
  DirScan()(top, &files, &dirs);
  // A folder comes after its contents, so a removal in this order finds it already empty.
  EXPECT_EQ(order, (std::vector<std::string>{"file " + top + "/file", "dir " + top + "/sub", "dir " + top}));

  // Links to a folder and to a file outside: removed as links, what they point to stays.
  const std::string outside = quarn::testing::home() + "/shared-tmp";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  write_file(outside + "/keep.txt");
  ASSERT_EQ(symlink(outside.c_str(), (top + "/sub/folder-link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (top + "/file-link").c_str()), 0);
  FileOperation::RemoveDir(top);
  struct stat st {};
  // lstat looks at the path itself, and its failure shows that the tree is gone; the file behind
  // both links must still be found.
  EXPECT_NE(lstat(top.c_str(), &st), 0);
  EXPECT_EQ(stat((outside + "/keep.txt").c_str(), &st), 0);

  // Lookups by relative path.
  ASSERT_EQ(mkdir((outside + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((outside + "/b").c_str(), 0700), 0);
  write_file(outside + "/b/x.ts");
  FileOperation::INode node;
  // No x.ts lies directly in the outer folder; the lookup finds the one inside its subfolder b.
  ASSERT_TRUE(FileOperation::FindFirst(outside + "/x.ts", node));
  EXPECT_EQ(node.path, outside + "/b/x.ts");
  EXPECT_FALSE(FileOperation::FindFirst("..", node));
  // Built by hand with only its path set, which is enough for FindNext to reach the neighbour b.
  FileOperation::INode a{{}, outside + "/a"}, next;
  ASSERT_TRUE(FileOperation::FindNext(a, next));
  EXPECT_EQ(next.path, outside + "/b");
  EXPECT_TRUE(FileOperation::IsDirectory(next));
  ASSERT_TRUE(FileOperation::FindPrev(next, node));
  EXPECT_EQ(node.path, outside + "/a");
  // Nothing comes before a in its folder, so the lookup reports failure.
  EXPECT_FALSE(FileOperation::FindPrev(a, node));
  // A name that merely begins with a dot is an ordinary one.
  EXPECT_TRUE(path_exception("./") && path_exception("..") && !path_exception(".x"));
}

}  // namespace
