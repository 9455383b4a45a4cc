#include "logging/scrivel.h"

#include <atomic>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tools/testing/testing.h"

extern "C" void scrivel_c_caller(const char* name, const char* path);

namespace {

using scrivel::LogUtility;
using scrivel::LogWriter;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// prefix followed by the number (built with append: g++ 12 warns falsely on "lit" + string).
std::string numbered(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

// The message part of a line "[name](time)(Level): message".
std::string message_of(const std::string& line) {
  size_t p = line.find("): ");
  return p == std::string::npos ? "<no message>" : line.substr(p + 3);
}

std::string exe_name() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  EXPECT_GT(n, 0);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(path.find_last_of('/') + 1);
}

// Whether this process holds an open descriptor on the path.
bool file_is_open(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

class Scrivel : public ::testing::Test {
 protected:
  void SetUp() override { LUFinalize_(); }
  void TearDown() override { LUFinalize_(); }
  std::string path(const std::string& name) { return quarn::testing::home() + "/" + name; }
};

// "yyyy/MM/dd HH:mm:ss.SSS" of now at UTC+9, computed without the host's time zone rules.
std::string utc_plus_9_now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec + 9 * 3600;
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000);
  return buf;
}

TEST_F(Scrivel, LineCarriesNameLocalTimeLevelAndMessage) {
  // A local time zone that differs from UTC shows the time is local.
  setenv("TZ", "XYZ-9", 1);
  tzset();
  auto u = LogUtility::sharedUtility();
  std::string file = path("srv.log");
  ASSERT_TRUE(u->addWriter("srv"));
  u->setFile(file, "srv");
  u->setFile(file, nullptr);
  std::string before = utc_plus_9_now();
  EXPECT_TRUE(u->write("start", "srv", 1));
  std::string after = utc_plus_9_now();
  EXPECT_TRUE(u->write("bad \xff byte", nullptr, 0));

  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(\[srv\]\((.{23})\)\(Infomation\): start)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})")));
  EXPECT_LE(before, m[1].str());
  EXPECT_GE(after, m[1].str());
  // The default writer has no name; ill-formed bytes become U+FFFD rather than losing the line.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\(null\)\]\(.{23}\)\(Debug\): bad \xEF\xBF\xBD byte)")))
      << lines[1];
  EXPECT_EQ(quarn::testing::read_text(file).back(), '\n');
}

TEST_F(Scrivel, ThresholdsCompareUnsignedAndOddLevelsAreUnknown) {
  struct Case {
    int32_t threshold;
    uint32_t level;
    const char* expected;  // level name, or null when nothing is written
  };
  const Case cases[] = {
      {0, 0, "Debug"},        {0, 1, "Infomation"}, {0, 2, "Warning"},   {0, 3, "Error"},
      {0, 4, "Fatal"},        {0, 5, "Unknown"},    {2, 7, "Unknown"},   {2, 1, nullptr},
      {2, 2, "Warning"},      {4, 0xFFFFFFFF, "Unknown"},                {-1, 4, nullptr},
      {-1, 0xFFFFFFFF, "Unknown"},
  };
  auto u = LogUtility::sharedUtility();
  ASSERT_TRUE(u->addWriter("w"));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " level " << c.level);
    std::string file = path(numbered("t", i++));
    u->setFile(file, "w");
    u->setPriority(c.threshold, "w");
    EXPECT_EQ(u->writer("w")->priority(), c.threshold);
    EXPECT_TRUE(u->write("m", "w", c.level));  // true whether or not a line was written
    std::string text = quarn::testing::read_text(file);
    if (c.expected)
      EXPECT_NE(text.find(std::string(")(") + c.expected + "): m\n"), std::string::npos) << text;
    else
      EXPECT_EQ(text, "");
  }
  // Below the threshold the writer itself hands the message to syslog and writes no line.
  std::string file = path("direct");
  u->setFile(file, "w");
  u->setPriority(3, "w");
  u->writer("w")->writeMessage("to syslog", 1);
  EXPECT_EQ(quarn::testing::read_text(file), "");
}

TEST_F(Scrivel, RegistryAddsRemovesAndLooksUpByName) {
  auto u = LogUtility::sharedUtility();
  u->setPriority(3, nullptr);
  ASSERT_TRUE(u->addWriter("a"));
  EXPECT_EQ(u->writer("a")->priority(), 3);  // inherits the default writer's threshold
  u->setPriority(1, nullptr);
  EXPECT_EQ(u->writer("a")->priority(), 3);  // later changes do not reach it
  LUInitialize_();
  EXPECT_EQ(u->writer(nullptr)->priority(), 0);

  std::string file = path("a.log");
  u->setFile(file, "a");
  u->setLogEncrypt(true, "a");
  EXPECT_FALSE(u->addWriter("a"));  // the existing writer keeps file, threshold and switch
  EXPECT_EQ(u->writer("a")->priority(), 3);
  u->write("kept", "a", 3);
  EXPECT_EQ(static_cast<unsigned char>(quarn::testing::read_text(file)[0]), 0xA4);
  EXPECT_FALSE(u->addWriter(nullptr));

  // Unknown names: writes say so, set-ups change nothing and still answer true.
  EXPECT_FALSE(u->write("x", "nobody", 4));
  EXPECT_TRUE(u->setPriority(0, "nobody"));
  EXPECT_TRUE(u->setFile(path("nobody.log"), "nobody"));
  EXPECT_TRUE(u->setLogEncrypt(true, "nobody"));
  EXPECT_FALSE(access(path("nobody.log").c_str(), F_OK) == 0);

  // A removed writer closes its file once its last holder lets it go.
  auto held = u->writer("a");
  EXPECT_TRUE(u->removeWriter("a"));
  EXPECT_FALSE(u->removeWriter("a"));
  EXPECT_FALSE(u->write("gone", "a", 4));
  EXPECT_TRUE(file_is_open(file));
  held.reset();
  EXPECT_FALSE(file_is_open(file));
}

TEST_F(Scrivel, InvertedLinesStartWithA4AndEndWithF5) {
  std::string file = path("inv.log");
  LUAdd_("inv");
  LUSetPath_("inv", file.c_str());
  LUSetEncryptFlag_("inv", true);
  LUWrite_("inv", 2, "secret");
  LUSetEncryptFlag_("inv", false);
  LUWrite_("inv", 2, "plain");

  std::string text = quarn::testing::read_text(file);
  size_t end = text.find('\xF5');
  ASSERT_NE(end, std::string::npos);
  std::string inverted = text.substr(0, end + 1);
  EXPECT_EQ(static_cast<unsigned char>(inverted.front()), 0xA4);
  EXPECT_EQ(inverted.find('\n'), std::string::npos);
  for (char& c : inverted) c = static_cast<char>(~static_cast<unsigned char>(c));
  EXPECT_TRUE(std::regex_match(inverted, std::regex(R"(\[inv\]\(.{23}\)\(Warning\): secret\n)")))
      << inverted;
  // One file holds both kinds, with no marker between them.
  EXPECT_TRUE(std::regex_match(text.substr(end + 1), std::regex(R"(\[inv\]\(.{23}\)\(Warning\): plain\n)")));
}

TEST_F(Scrivel, PathsAppendAndDirectoriesKeepThePreviousFile) {
  std::string file = path("old.log");
  { std::ofstream(file) << "earlier\n"; }
  std::string dir = path("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);

  LUAdd_("w");
  LUSetPath_("w", file.c_str());
  LUWrite_("w", 0, "one");
  LUSetPath_("w", dir.c_str());
  LUSetPath_("w", path("missing-dir/x.log").c_str());  // cannot be created: no change either
  LUWrite_("w", 0, "two");

  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(message_of(lines[1]), "one");
  EXPECT_EQ(message_of(lines[2]), "two");

  // A missing file is created empty and then written; the old file is closed.
  std::string fresh = path("fresh.log");
  LUSetPath_("w", fresh.c_str());
  EXPECT_FALSE(file_is_open(file));
  LUWrite_("w", 0, "three");
  ASSERT_EQ(lines_of(quarn::testing::read_text(fresh)).size(), 1u);
  EXPECT_EQ(message_of(lines_of(quarn::testing::read_text(fresh))[0]), "three");
}

TEST_F(Scrivel, FailedWriteLeavesTheWriterUsable) {
  LUAdd_("w");
  LUSetPath_("w", "/dev/full");
  LUWrite_("w", 0, "lost");  // ENOSPC: dropped, no crash, lock released
  std::string file = path("after.log");
  LUSetPath_("w", file.c_str());
  LUSetPriority_("w", 1);
  LUWrite_("w", 1, "after");
  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(message_of(lines[0]), "after");
}

TEST_F(Scrivel, FinalizeDropsWritersAndClosesTheirFiles) {
  std::string file = path("fin.log");
  std::weak_ptr<LogUtility> old = LogUtility::sharedUtility();
  LUAdd_("w");
  LUSetPath_("w", file.c_str());
  LUSetPriority_(nullptr, 2);
  EXPECT_TRUE(file_is_open(file));
  LUFinalize_();
  EXPECT_TRUE(old.expired());
  EXPECT_FALSE(file_is_open(file));

  // The next use starts a fresh registry without the old writers.
  auto fresh = LogUtility::sharedUtility();
  EXPECT_FALSE(fresh->write("x", "w", 0));
  EXPECT_EQ(fresh->writer(nullptr)->priority(), 0);
  LUWrite_("w", 0, "x");
  EXPECT_EQ(quarn::testing::read_text(file), "");

  // A registry dropped while someone holds it keeps working for that holder.
  fresh->addWriter("held");
  fresh->setFile(file, "held");
  LUFinalize_();
  EXPECT_TRUE(fresh->write("late", "held", 0));
  EXPECT_EQ(message_of(lines_of(quarn::testing::read_text(file)).at(0)), "late");
  EXPECT_NE(LogUtility::sharedUtility(), fresh);
}

TEST_F(Scrivel, SMLogCharCutsAt2047Bytes) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string arg;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(3000, 'x'), std::string(2047, 'x')},
      {std::string(2047, 'x'), std::string(2047, 'x')},
      {std::string(2045, 'x') + e_acute, std::string(2045, 'x') + e_acute},  // ends at the limit
      {std::string(2046, 'x') + e_acute, "nil"},                            // character cut
      {"\xff", "nil"},
  };
  std::string name = exe_name();
  LUAdd_(name.c_str());
  int i = 0;
  for (const Case& c : cases) {
    std::string file = path(numbered("c", i++));
    LUSetPath_(name.c_str(), file.c_str());
    SMLogChar("%s", c.arg.c_str());
    auto lines = lines_of(quarn::testing::read_text(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message_of(lines[0]), c.expected) << "case " << i - 1;
    EXPECT_EQ(lines[0].find("[" + name + "]("), 0u);
  }
  std::string file = path("null");
  LUSetPath_(name.c_str(), file.c_str());
  SMLogChar("%d%%", 42);
  SMLogChar(nullptr);
  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(message_of(lines[0]), "42%");
  EXPECT_EQ(message_of(lines[1]), "nil");
}

TEST_F(Scrivel, SMLogFormatsStringsAndPassesPercentThrough) {
  // Without any set-up the calls return and write nothing.
  SMLog("nothing %@", "here");
  SMLogChar("nothing");

  std::string name = exe_name();
  std::string file = path("smlog.log");
  LUAdd_(name.c_str());
  LUSetPath_(name.c_str(), file.c_str());
  SMLog("%@", "http://host/a%20b%s");
  SMLog("%@ is %d%% done, %5@|%-3@|", "job", 50, "ab", "c");
  SMLog("%1$@ %1$@", "twice");
  SMLog("%@", static_cast<const char*>(nullptr));
  SMLog(nullptr);
  SMLog("%%@");
  LUSetPriority_(name.c_str(), 1);
  SMLog("dropped");

  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), 6u);
  const char* expected[] = {"http://host/a%20b%s", "job is 50% done,    ab|c  |", "twice twice",
                            "(null)", "nil", "%@"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(message_of(lines[i]), expected[i]);
    EXPECT_NE(lines[i].find(")(Debug): "), std::string::npos);
  }
}

TEST_F(Scrivel, ThreadsOnOneWriterNeverInterleaveLines) {
  std::string file = path("threads.log");
  LUAdd_("t");
  LUSetPath_("t", file.c_str());
  constexpr int kThreads = 8, kLines = 400;
  const std::string payload(700, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        LUWrite_("t", 1, (std::to_string(t) + " " + std::to_string(i) + " " + payload).c_str());
    });
  for (auto& th : threads) th.join();

  std::vector<int> next(kThreads, 0);
  const std::regex form(R"(\[t\]\(.{23}\)\(Infomation\): (\d+) (\d+) p{700})");
  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form)) << l.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its order
  }
}

TEST_F(Scrivel, WritersMayBeAddedWhileOthersLog) {
  std::string file = path("busy.log");
  LUAdd_("busy");
  LUSetPath_("busy", file.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&] {
      while (!stop.load()) {
        LUWrite_("busy", 0, "line");
        LUWrite_("other", 0, "maybe");
        written.fetch_add(1);
      }
    });
  for (int i = 0; i < 2000; ++i) {
    std::string name = numbered("w", i % 50);
    LUAdd_(name.c_str());
    if (i % 3 == 0) LUAdd_("other");
    if (i % 2) LURemove_(name.c_str());
    if (i % 5 == 0) LURemove_("other");
  }
  stop = true;
  for (auto& th : loggers) th.join();
  EXPECT_EQ(lines_of(quarn::testing::read_text(file)).size(), static_cast<size_t>(written.load()));
}

TEST_F(Scrivel, HeaderServesCCallers) {
  std::string file = path("c.log");
  scrivel_c_caller("c", file.c_str());
  auto lines = lines_of(quarn::testing::read_text(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[c\]\(.{23}\)\(Error\): from C)")));
}

}  // namespace
