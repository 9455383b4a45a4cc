// The programme event's dictionary forms and the genre table read from its Shift-JIS CSV.
#include <gtest/gtest.h>

#include "platform/foundation/bundle.h"
#include "tools/testing/testing.h"
#include "tv-app/model/event.h"
#include "tv-app/model/genres.h"

#include <fstream>

namespace {

using quarn::Array;
using quarn::Dictionary;
using quarn::Value;

// Each test reads its own small table from a temporary resources directory. The table is cached,
// so it is reset whenever the directory or the file changes.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A resources directory of our own with a small genre table.
    dir_ = quarn::testing::home() + "/resources";
    mkdir(dir_.c_str(), 0700);
    // Lines end with a carriage return alone. Beside the valid lines there are an empty one, one
    // of two fields, one of four, and one whose name is empty.
    const std::string csv = "0,*,News\r3,*,Drama\r15,*,Other\r4,1,Pop\r\r5,*\r6,*,Movie,extra\r7,*,\r";
    // The stream is a temporary, so the file is written and closed before the table can be read.
    std::ofstream(dir_ + "/EPGGenres.csv", std::ios::binary) << *mirsk::utf8ToShiftJis(csv);
    quarn::install::set_resources_dir(dir_);
    // Without this, a table loaded by an earlier test would still answer.
    mirsk::resetGenreTable();
  }
  void TearDown() override {
    quarn::install::set_resources_dir("");
    mirsk::resetGenreTable();
  }
  std::string dir_;
};

TEST_F(ModelTest, GenreTableKeepsLinesOfThreeFieldsOnly) {
  auto table = mirsk::EPGGenres();
  ASSERT_TRUE(table);
  EXPECT_EQ(mirsk::mainGenreString(0), "News");
  EXPECT_EQ(mirsk::subGenreString(4, 1), "Pop");
  EXPECT_FALSE(mirsk::mainGenreString(5));  // two fields
  EXPECT_FALSE(mirsk::mainGenreString(6));  // four fields
  EXPECT_FALSE(mirsk::mainGenreString(7));  // empty name
  // Two fallbacks lead to genre 15: numbers above 11, and numbers that the table lacks, such as 1.
  // An unknown name gives index 15 as well.
  EXPECT_EQ(mirsk::genreName(12), "Other");  // beyond 11: the name of 15
  EXPECT_EQ(mirsk::genreName(1), "Other");   // not in the table
  EXPECT_EQ(mirsk::genreIndex("Drama"), 3u);
  EXPECT_EQ(mirsk::genreIndex("Nothing like it"), 15u);
}

TEST_F(ModelTest, ShiftJisNamesComeBackAsUtf8) {
  std::ofstream(dir_ + "/EPGGenres.csv", std::ios::binary | std::ios::trunc)
      << *mirsk::utf8ToShiftJis("4,*,音楽\r");
  mirsk::resetGenreTable();
  EXPECT_EQ(mirsk::mainGenreString(4), "音楽");
}

TEST_F(ModelTest, AMissingTableGivesNoneAndIsTriedAgain) {
  quarn::install::set_resources_dir(dir_ + "/none");
  mirsk::resetGenreTable();
  EXPECT_FALSE(mirsk::EPGGenres());
  EXPECT_FALSE(mirsk::genreName(0));
  quarn::install::set_resources_dir(dir_);
  // There is no reset after the directory is restored, so a failed load must not be remembered as
  // the result.
  EXPECT_EQ(mirsk::genreName(0), "News");
}

TEST_F(ModelTest, EventFromTheEngineDictionary) {
  struct Case {
    const char* what;
    Value genre;
    const char* name;
  } cases[] = {
      {"no genre", Value(), "News"},
      {"0x31", Value(Array{Value(0x31), Value(0), Value(0)}), "Drama"},
      {"0xC0", Value(Array{Value(0xC0), Value(0), Value(0)}), "Other"},
  };
  for (const Case& c : cases) {
    Dictionary d{{"ProgramEventId", Value(77)}, {"ProgramDuration", Value(1799.6)}};
    if (!c.genre.is_null()) d["ProgramGenre"] = c.genre;
    mirsk::Event e = mirsk::Event::initWithDictionary(d);
    EXPECT_EQ(e.mainGenre, c.name) << c.what;
    // The fraction is cut off: 1799.6 becomes 1799, not 1800.
    EXPECT_EQ(e.duration, 1799) << c.what;
    EXPECT_EQ(e.eventId, 77) << c.what;
  }
}

TEST_F(ModelTest, DictionalizeWritesPresentPropertiesAndTheGenreAsText) {
  mirsk::Event e = mirsk::Event::initWithDictionary(
      {{"ProgramEventName", Value("Evening news")},
       {"ProgramStartDate", Value(quarn::Date{1800000000})},
       {"items", Value(Array{Value(Dictionary{{"name", Value("Cast")}})})}});
  Dictionary d = e.dictionalize();
  // A missing event id is left out, whereas a missing duration is written as 0 and a missing genre
  // as the name of genre 0.
  EXPECT_FALSE(d.count("ProgramEventId"));
  EXPECT_EQ(d["ProgramDuration"], Value(int64_t{0}));
  EXPECT_EQ(d["ProgramGenre"], Value("News"));
  EXPECT_EQ(d["ProgramEventName"], Value("Evening news"));
  EXPECT_EQ(d["ProgramStartDate"], Value(quarn::Date{1800000000}));
  ASSERT_TRUE(d["items"].array());
  mirsk::Event copy = e;
  EXPECT_EQ(copy, e);
  EXPECT_EQ(copy.mainGenre, "News");
  // Round trip through the dictionary form keeps what the form holds.
  EXPECT_EQ(mirsk::Event::initWithDictionary(d).eventName, e.eventName);
}

}  // namespace
