// GoogleTest main for every test executable: each test gets its own QUARN_HOME below one
// directory of the process, so tests running in parallel never share a file and a test run in
// the same process after another starts from an empty home, as it does alone. The whole
// directory goes when the process ends, with the tests' other temporary folders; set
// QUARN_KEEP_HOME=1 to keep them for a look. The product's texts are a Japanese viewer's.
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

// Points QUARN_HOME at a fresh folder before each test.
class FreshHome : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshHome(std::string top) : top_(std::move(top)) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string home = top_ + "/" + std::to_string(++count_);
    if (mkdir(home.c_str(), 0700) != 0) {
      std::perror(home.c_str());
      std::abort();
    }
    setenv("QUARN_HOME", home.c_str(), 1);
  }
  // GoogleTest has chosen this shard's tests by now; a test that runs this program again for
  // one test of its own (--gtest_filter) must not have that one test sharded away.
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
  }

 private:
  std::string top_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // A death test's child (this program run again for one statement) works in the home of the
  // test that started it, which that test's process removes: the child ends with _exit or a
  // signal, and a home of its own would stay behind.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) death_test_child = true;
  ::testing::InitGoogleTest(&argc, argv);
  // The product's texts are a Japanese viewer's whatever the host's locale, unless a test
  // chooses another language: the string tables follow LC_MESSAGES once LC_ALL is unset (the
  // toolkit's formats follow LANG, which stays).
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
  if (death_test_child) return RUN_ALL_TESTS();
  std::string top = quarn::testing::make_temp_dir("quarn-home");
  // Suite set-ups and environments run before the first test: they see a home of their own.
  std::string first = top + "/0";
  mkdir(first.c_str(), 0700);
  setenv("QUARN_HOME", first.c_str(), 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome(top));
  // The homes and every other folder the tests made with make_temp_dir go at exit, once the
  // program's static objects (some of which write into the last home when destroyed) are gone;
  // QUARN_KEEP_HOME=1 keeps and names them.
  return RUN_ALL_TESTS();
}
