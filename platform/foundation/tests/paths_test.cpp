/*
 * Checks that the store, defaults, data and runtime paths derive from the test home, and that the
 * file helpers hold at their edges. Returned strings are compared with paths built from
 * quarn::testing::home(), and the real file system is consulted with stat and by writing files and
 * reading them back.
 */
#include "platform/foundation/paths.h"

#include <cstdlib>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/testing/testing.h"

namespace {

using namespace quarn::paths;

TEST(Paths, EverythingLivesBelowQuarnHome) {
  std::string home = quarn::testing::home();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(store_root(), home + "/store");
  EXPECT_EQ(defaults_dir(), home + "/defaults");
  EXPECT_EQ(data_dir(), home);
  std::string err;
  std::string run = runtime_dir(&err);
  ASSERT_EQ(run, home + "/run") << err;
  struct stat st;
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, RuntimeDirThatIsAFileIsRefused) {
  std::string home = quarn::testing::home();
  // Relies on home having no run folder yet: touch on an existing folder succeeds and leaves it a
  // folder.
  ASSERT_EQ(system(("touch " + home + "/run").c_str()), 0);
  std::string err;
  EXPECT_EQ(runtime_dir(&err), "");
  EXPECT_NE(err.find("run"), std::string::npos);
}

TEST(Paths, JoinUsesOneSlash) {
  EXPECT_EQ(join("a", "b"), "a/b");
  EXPECT_EQ(join("a/", "/b"), "a/b");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join("", "b"), "b");
}

TEST(Paths, ReadFileReadsWholeFilesOfAnySize) {
  const std::string home = quarn::testing::home();
  std::vector<uint8_t> out{9, 9, 9};  // replaced, not appended to
  for (const size_t size : {size_t{0}, size_t{3}, size_t{65536}, size_t{200001}}) {
    std::vector<uint8_t> bytes(size);
    // The bytes go 1, 8, 15 and wrap at 256 (i = 37 gives 260, stored as 4), so neighbours differ
    // and a misplaced byte shows.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 1);
    const std::string path = home + "/f" + std::to_string(size);
    // For size 0 data() may be null, so the writer has to accept a null pointer with a count of 0.
    ASSERT_TRUE(write_file_atomically(path, bytes.data(), bytes.size()));
    ASSERT_TRUE(read_file(path, out)) << size;
    EXPECT_EQ(out, bytes) << size;
  }
  // A file whose size the system does not give (procfs) is read to its end all the same.
  ASSERT_TRUE(read_file("/proc/self/cmdline", out));
  EXPECT_FALSE(out.empty());
  EXPECT_FALSE(read_file(home + "/missing", out));
  // out still held the command line, so this shows that a failed read empties it.
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(read_file(home, out));  // a folder
  EXPECT_TRUE(out.empty());
}

}  // namespace
