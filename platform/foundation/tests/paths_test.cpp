#include "platform/foundation/paths.h"

#include <cstdlib>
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
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, RuntimeDirThatIsAFileIsRefused) {
  std::string home = quarn::testing::home();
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

}  // namespace
