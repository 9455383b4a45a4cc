#include "platform/defaults/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"

namespace {

using namespace quarn;

std::string fresh_dir() { return quarn::testing::make_temp_dir("defaults"); }

std::string race_key(int p, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "p%d-%d", p, i);
  return buf;
}

int count_files(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(UserDefaults, TypedReadsRegisteredDefaultsAndRemoval) {
  std::string dir = fresh_dir();
  UserDefaults d("test.typed", dir);
  d.register_defaults({{"port", 50125}, {"name", "fallback"}});
  EXPECT_EQ(d.integer("port"), 50125);
  d.set("port", "8080x");
  d.set("ratio", 0.25);
  d.set("list", Array{"a", "b"});
  d.set("mixed", Array{"a", 1});
  d.set("blob", Data{1, 2, 3});
  EXPECT_EQ(d.integer("port"), 8080);
  EXPECT_EQ(*d.string("ratio"), "0.25");
  EXPECT_FALSE(d.string("list"));
  EXPECT_EQ(*d.string_array("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(d.string_array("mixed"));
  EXPECT_FALSE(d.data("list"));
  EXPECT_EQ(*d.data("blob"), (Data{1, 2, 3}));
  d.remove("port");
  EXPECT_EQ(d.integer("port"), 50125);  // back to the registered value
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"blob", "list", "mixed", "ratio"}));

  UserDefaults again("test.typed", dir);
  EXPECT_EQ(again.real("ratio"), 0.25);
  EXPECT_FALSE(again.contains("name"));  // registered values are never stored
  struct stat st;
  ASSERT_EQ(stat(again.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UserDefaults, OtherObjectsChangeIsSeenAfterSynchronize) {
  std::string dir = fresh_dir();
  UserDefaults a("test.shared", dir), b("test.shared", dir);
  a.set("k", 1);
  ASSERT_TRUE(a.synchronize());
  EXPECT_FALSE(b.contains("k"));  // not before b synchronizes
  b.set("other", 2);
  ASSERT_TRUE(b.synchronize());
  EXPECT_EQ(b.integer("k"), 1);
  ASSERT_TRUE(a.synchronize());
  EXPECT_EQ(a.integer("other"), 2);
  // A removal travels the same way.
  b.remove("k");
  ASSERT_TRUE(b.synchronize());
  ASSERT_TRUE(a.synchronize());
  EXPECT_FALSE(a.contains("k"));
}

TEST(UserDefaults, LargeDataLivesBesideTheDomainAndOldCopiesGo) {
  std::string dir = fresh_dir();
  Data big(UserDefaults::kBlobThreshold + 5);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  {
    UserDefaults d("test.blob", dir);
    d.set("big", big);
    d.set("small", 1);
    ASSERT_TRUE(d.synchronize());
    big[0] ^= 0xff;
    d.set("big", big);
    ASSERT_TRUE(d.synchronize());
    d.set("small", 2);  // an unrelated change keeps the blob file as it is
    ASSERT_TRUE(d.synchronize());
  }
  EXPECT_EQ(count_files(dir + "/test.blob.blobs"), 1);
  std::ifstream json(dir + "/test.blob.json");
  std::string text((std::istreambuf_iterator<char>(json)), {});
  EXPECT_LT(text.size(), 1000u);
  UserDefaults reader("test.blob", dir);
  EXPECT_EQ(*reader.data("big"), big);
  EXPECT_EQ(reader.integer("small"), 2);

  // A blob file that vanished costs its key only.
  {
    DIR* d = opendir((dir + "/test.blob.blobs").c_str());
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') unlink((dir + "/test.blob.blobs/" + e->d_name).c_str());
    }
    closedir(d);
  }
  UserDefaults lost("test.blob", dir);
  EXPECT_FALSE(lost.contains("big"));
  EXPECT_EQ(lost.integer("small"), 2);
  lost.set("small", 3);
  EXPECT_TRUE(lost.synchronize());

  ASSERT_TRUE(reader.remove_domain());
  EXPECT_TRUE(reader.keys().empty());
  EXPECT_EQ(count_files(dir), 1);  // only the lock file is left
  UserDefaults after("test.blob", dir);
  EXPECT_FALSE(after.contains("big"));
}

TEST(UserDefaults, CorruptFileIsSetAsideAndBadNamesAreRefused) {
  std::string dir = fresh_dir();
  std::ofstream(dir + "/test.bad.json") << "{\"values\": {";
  UserDefaults d("test.bad", dir);
  EXPECT_FALSE(d.synchronize());  // unreadable, nothing to write
  d.set("k", 1);
  ASSERT_TRUE(d.synchronize());
  struct stat st;
  EXPECT_EQ(stat((dir + "/test.bad.json.corrupt").c_str(), &st), 0);
  for (const char* bad : {"", ".", "..", "a/b"}) {
    UserDefaults x(bad, dir);
    x.set("k", 1);
    EXPECT_FALSE(x.synchronize()) << bad;
  }
}

TEST(UserDefaults, TwoProcessesWritingOneDomainLoseNoKey) {
  std::string dir = fresh_dir();
  constexpr int kKeys = 150;
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    kids[p] = fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      UserDefaults d("test.race", dir);
      for (int i = 0; i < kKeys; ++i) {
        d.set(race_key(p, i), i);
        if (!d.synchronize()) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  UserDefaults d("test.race", dir);
  EXPECT_EQ(d.keys().size(), 2u * kKeys);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(d.integer(race_key(p, i)), i);
    }
  }
}

TEST(UserDefaults, StandardDomainFollowsTheDefaultsDirectory) {
  UserDefaults::reset_standard();
  UserDefaults& s = UserDefaults::standard();
  EXPECT_EQ(s.path().rfind(paths::defaults_dir(), 0), 0u);
  s.set("x", true);
  EXPECT_TRUE(s.synchronize());
  UserDefaults::reset_standard();
  EXPECT_TRUE(UserDefaults::standard().boolean("x"));
  UserDefaults::standard().remove_domain();
  UserDefaults::reset_standard();
}

}  // namespace
