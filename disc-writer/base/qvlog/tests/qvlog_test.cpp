// The log library: inherited priorities, the output and its substitutions, the level file
// reader and the caller's lock.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "disc-writer/base/qvlog/qvlog.h"
#include "tools/testing/testing.h"

namespace {

// Gives each test a fresh registry and an output file in the test's home folder.
class QvLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before QVLOG_Init because an Init on a live registry keeps the old one and prints a
    // message, as InitTwiceKeepsTheFirstRegistry shows.
    QVLOG_Destroy();
    QVLOG_Init();
    out_ = quarn::testing::home() + "/qvlog.txt";
    ASSERT_EQ(QVLOG_SetOutputFile(out_.c_str()), 0);
  }
  void TearDown() override {
    QVLOG_Destroy();
    // Later logging must not go on into this test's file.
    QVLOG_SetOutputStream(stderr);
  }
  // The file is read while it is still the library's output, so the tests count on a message being
  // there once its call has returned.
  std::string output() const { return quarn::testing::read_text(out_); }

  std::string out_;
};

TEST_F(QvLog, PrioritiesAreInheritedAlongTheNames) {
  QVLOG* root = QVLOG_GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(QVLOG_GetName(root), "");
  EXPECT_EQ(QVLOG_GetPriority(root), QVLOG_PRIORITY_WARNING);

  QVLOG* abc = QVLOG_GetInstance("a.b.c");
  EXPECT_EQ(QVLOG_GetPriority(abc), QVLOG_PRIORITY_INHERIT);
  EXPECT_EQ(QVLOG_GetInstance("a.b.c"), abc);
  QVLOG_Debug(abc, "debug via root\n");  // a.b and a made on demand, all inheriting WARNING
  // abc itself stays at INHERIT, but its nearest ancestor with a level is now a.b at INFO, so
  // "info 1" passes and "debug 2" is dropped.
  QVLOG_SetPriority(QVLOG_GetInstance("a.b"), QVLOG_PRIORITY_INFO);
  QVLOG_Info(abc, "info %d\n", 1);
  QVLOG_Debug(abc, "debug %d\n", 2);

  QVLOG* other = QVLOG_GetInstance("other");
  // "other" has no level of its own and falls back to the root's WARNING: d and i are dropped,
  // while w, e and f come out.
  QVLOG_Debug(other, "d\n");
  QVLOG_Info(other, "i\n");
  QVLOG_Warn(other, "w\n");
  QVLOG_Error(other, "e\n");
  QVLOG_Fatal(other, "f\n");
  QVLOG* silent = QVLOG_GetInstance("silent");
  QVLOG_SetPriority(silent, QVLOG_PRIORITY_NONE);
  QVLOG_Fatal(silent, "never\n");
  QVLOG_Fatal(nullptr, "never\n");
  EXPECT_EQ(output(), "info 1\nw\ne\nf\n");

  // Clear resets the levels but keeps the categories, so the pointer in silent can still be used
  // below.
  QVLOG_Clear();
  EXPECT_EQ(QVLOG_GetPriority(QVLOG_GetInstance("a.b")), QVLOG_PRIORITY_INHERIT);
  EXPECT_EQ(QVLOG_GetPriority(silent), QVLOG_PRIORITY_INHERIT);

  for (int32_t p : {-1, 7}) EXPECT_STREQ(QVLOG_PriorityToString(p), "UNKNOWN");
  EXPECT_STREQ(QVLOG_PriorityToString(QVLOG_PRIORITY_INHERIT), "INHERIT");
  QVLOG* loose = QVLOG_Create("loose");
  EXPECT_EQ(QVLOG_GetPriority(loose), QVLOG_PRIORITY_INHERIT);
  QVLOG_Delete(loose);
  // A null name becomes the empty one, and such a category starts at WARNING like the root, not at
  // INHERIT like "loose".
  QVLOG* unnamed = QVLOG_Create(nullptr);
  EXPECT_STREQ(QVLOG_GetName(unnamed), "");
  EXPECT_EQ(QVLOG_GetPriority(unnamed), QVLOG_PRIORITY_WARNING);
  QVLOG_Delete(unnamed);
}

TEST_F(QvLog, NamesAndLevelsGoIntoTheFormatSafely) {
  QVLOG* epg = QVLOG_GetInstance("epg");
  // %P and %C are filled in by the library and take no argument, so 7 belongs to %d.
  QVLOG_Error(epg, "[%P] %C: %d\n", 7);
  // A name never acts as a format.
  QVLOG* odd = QVLOG_GetInstance("a%sb%n");
  // Were the name's %s live, it would take "arg" in place of the %s after the bar.
  QVLOG_Error(odd, "%C|%s\n", "arg");
  // A 1,023-character name through "%C": the text is cut at 1,023 characters.
  const std::string long_name(1023, 'n');
  QVLOG* longer = QVLOG_GetInstance(long_name.c_str());
  // The name alone fills the 1,023 characters, so the newline is cut off and the next message
  // follows directly.
  QVLOG_Error(longer, "%C\n");
  // "<" leaves room for 1,022 of the name's characters; the rest, with ">" and the newline, is
  // lost.
  QVLOG_Error(longer, "<%C>\n");
  // A cut through a doubled '%' leaves no conversion behind.
  const std::string percents = std::string(1022, 'p') + "%";
  QVLOG* percent = QVLOG_GetInstance(percents.c_str());
  // The name's '%' is doubled to stand for itself: 1,022 p's and "%%" make 1,024 characters. The
  // cut would leave a single '%', which is dropped too, so just the p's come out.
  QVLOG_Error(percent, "%C\n");
  EXPECT_EQ(output(), "[ERROR] epg: 7\na%sb%n|arg\n" + long_name + "<" + long_name.substr(0, 1022) +
                          std::string(1022, 'p'));
}

TEST_F(QvLog, InitTwiceKeepsTheFirstRegistry) {
  QVLOG* epg = QVLOG_GetInstance("epg");
  QVLOG_SetPriority(epg, QVLOG_PRIORITY_DEBUG);
  ::testing::internal::CaptureStderr();
  QVLOG_Init();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QVLOG: already initialized\n");
  // The same pointer with its DEBUG level shows that the second Init rebuilt nothing.
  EXPECT_EQ(QVLOG_GetInstance("epg"), epg);
  EXPECT_EQ(QVLOG_GetPriority(epg), QVLOG_PRIORITY_DEBUG);
  EXPECT_EQ(QVLOG_GetPriority(QVLOG_GetInstance("core_arib.service")), QVLOG_PRIORITY_INHERIT);
}

TEST_F(QvLog, LevelFilesAreReadAndEchoed) {
  const std::string good = quarn::testing::home() + "/good.txt";
  // The temporary stream closes at the end of the statement, so the text is on file before
  // QVLOG_Load opens it.
  std::ofstream(good) << "# levels\n\n \t\r\nepg: debug\n  core_arib.service :error # why\nbml:inherit\n";
  ::testing::internal::CaptureStderr();
  // Comment lines, empty lines and lines of white space alone give no entry; spaces around the
  // name and level, and a trailing comment, are stripped from the echo.
  EXPECT_EQ(QVLOG_Load(good.c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QVLOG: category = [epg], level = [debug]\n"
            "QVLOG: category = [core_arib.service], level = [error]\n"
            "QVLOG: category = [bml], level = [inherit]\n");
  EXPECT_EQ(QVLOG_GetPriority(QVLOG_GetInstance("epg")), QVLOG_PRIORITY_INHERIT);  // unchanged

  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"epg: verbose\n", "QVLOG: unknown log level verbose\n"},
                        Case{"epg debug\n", "QVLOG: ':' not found\n"}}) {
    const std::string bad = quarn::testing::home() + "/bad.txt";
    std::ofstream(bad) << c.text;
    ::testing::internal::CaptureStderr();
    // A bad line fails the load, and the error is printed in place of the echo.
    EXPECT_EQ(QVLOG_Load(bad.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
  }
  const std::string missing = quarn::testing::home() + "/missing.txt";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(QVLOG_Load(missing.c_str()), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QVLOG: cannot open file " + missing + "\n");
}

// Collects one letter per lock operation, so a test can compare their order as a string.
struct Calls {
  std::string seen;
};
intptr_t lock_op(void* user) {
  static_cast<Calls*>(user)->seen += "L";
  return 1;
}
intptr_t unlock_op(void* user) {
  static_cast<Calls*>(user)->seen += "U";
  return 2;
}
intptr_t delete_op(void* user) {
  static_cast<Calls*>(user)->seen += "D";
  return 3;
}

TEST_F(QvLog, TheCallersLockGuardsLookupsAndOutput) {
  Calls calls;
  QVLOG_Mutex* mutex = QVLOG_Mutex_create(&calls, lock_op, unlock_op, delete_op);
  ASSERT_NE(mutex, nullptr);
  QVLOG_SetMutex(mutex);
  QVLOG* board = QVLOG_GetInstance("board");
  QVLOG_Warn(board, "x\n");
  QVLOG_Clear();
  // One "LU" pair each for GetInstance, Warn and Clear: every call takes the lock once and gives
  // it back before returning.
  EXPECT_EQ(calls.seen, "LULULU");
  // Has to happen inside the test: calls is a local, and the QVLOG_Destroy in TearDown runs after
  // it is gone.
  QVLOG_Destroy();  // deletes the lock through its operation, and forgets it
  EXPECT_EQ(calls.seen, "LULULUD");
  QVLOG_Mutex_deleteInternal(mutex);
  // A lock without operations is allowed; locking it does nothing and gives 0.
  QVLOG_Mutex* empty = QVLOG_Mutex_create(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(QVLOG_Mutex_lock(empty), 0);
  QVLOG_Mutex_deleteInternal(empty);
}

}  // namespace
