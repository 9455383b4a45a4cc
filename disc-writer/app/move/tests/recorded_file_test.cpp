// The recording record over hand-over dictionaries as the TV application's discBurnInfo makes
// them: its derived texts, length, size and whether it may be moved.
#include "disc-writer/app/move/recorded_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

constexpr double k21hJapan = 1796126400;  // 2026-12-01 21:00:00 in Japan

// A complete hand-over: dates half an hour apart and a size of exactly 1.5 GiB. It has no
// "GenreList", so the genre text has to fall back.
quarn::Dictionary burnInfo() {
  return {{"Url", "http://192.168.0.3:50125/rec.7"},
          {"BroadcastType", 1u},
          {"DirectSelectionNumber", 101u},
          {"ServiceName", "BS Quarn"},
          {"Title", "Evening news"},
          {"RecordStartTime", quarn::Date{k21hJapan}},
          {"RecordEndTime", quarn::Date{k21hJapan + 1800}},
          {"FileBytes", uint64_t{1610612736}},
          {"TempVolumePath", "/"},
          {"VideoQuality", "DR"},
          {"IsRecording", false}};
}

TEST(RecordedFile, DerivedValuesOfAHandOver) {
  const TSRecordedFile r(burnInfo());
  // The dates win over the size: at the 2,296,614 bytes per second used without dates,
  // 1,610,612,736 bytes would give 701.
  EXPECT_EQ(r.duration(), 1800);
  // Both times in the text are 15 seconds after the stored dates, so the half hour between them is
  // unchanged.
  EXPECT_EQ(r.recordedDate(), "2026/12/01 21:00:15~21:30:15");
  // 1,610,612,736 / 1024^3 = 1.5, so the "GB" of the text counts in powers of 1024.
  EXPECT_EQ(r.fileSize(), "1.50 GB");
  EXPECT_EQ(r.title(), "Evening news");
  EXPECT_EQ(r.serviceName(), "BS Quarn");
  EXPECT_EQ(r.broadcastTypeString(), "BS");
  EXPECT_EQ(r.channelInfoString(), "BS 101 BS Quarn");
  EXPECT_EQ(r.directSelectionNumberAndBranchNumber(), "Ch. 101");
  EXPECT_EQ(r.directSelectionNumber(), 101);
  EXPECT_EQ(r.etsFileBytes(), 1610612736u);
  EXPECT_TRUE(r.canMove());
  EXPECT_EQ(r.genreWithNewLine(1), "Unknown");
  EXPECT_TRUE(TSRecordedFile::attrs().truncateTail);
}

TEST(RecordedFile, Fallbacks) {
  struct Case {
    const char* name;
    quarn::Dictionary info;
    std::string type, channel, number, title, service, date;
  };
  // A missing type reads as "TR", like type 0, while type 3 gives "Unknown" and is left out of the
  // channel text, which is then just "5". "RepresentedNumberStr" replaces the numeric 5 and keeps
  // its leading zero, and "TSName" serves when "ServiceName" is absent. A start without an end
  // leaves the text open after "~".
  const std::vector<Case> cases = {
      {"nothing", {}, "TR", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown"},
      {"type 3", {{"BroadcastType", 3}, {"DirectSelectionNumber", 5}}, "Unknown", "5", "Ch. 5", "Unknown", "Unknown",
       "Unknown"},
      {"represented number wins",
       {{"BroadcastType", 0}, {"DirectSelectionNumber", 5}, {"RepresentedNumberStr", "011"}, {"TSName", "Quarn"}},
       "TR", "TR 011 Quarn", "Ch. 011", "Unknown", "Quarn", "Unknown"},
      {"start only", {{"RecordStartTime", quarn::Date{k21hJapan}}}, "TR", "Unknown", "Unknown", "Unknown", "Unknown",
       "2026/12/01 21:00:15~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSRecordedFile r(c.info);
    EXPECT_EQ(r.broadcastTypeString(), c.type);
    EXPECT_EQ(r.channelInfoString(), c.channel);
    EXPECT_EQ(r.directSelectionNumberAndBranchNumber(), c.number);
    EXPECT_EQ(r.title(), c.title);
    EXPECT_EQ(r.serviceName(), c.service);
    EXPECT_EQ(r.recordedDate(), c.date);
    EXPECT_TRUE(r.canMove());
  }
}

TEST(RecordedFile, DurationFromSizeGenresAndMatching) {
  struct Case {
    uint64_t bytes;
    double seconds;
  };
  // Without dates the length is the size divided by 2,296,614 in whole seconds; one byte short of
  // a single second gives 0.
  for (const Case& c : {Case{2296614000u, 1000}, Case{2296613, 0}}) {
    const TSRecordedFile r({{"FileBytes", c.bytes}});
    EXPECT_EQ(r.duration(), c.seconds);
  }
  TSRecordedFile r({{"GenreList", quarn::Array{"News"}}, {"IsRecording", true}, {"ID", 4}, {"Url", "u"}});
  EXPECT_EQ(r.genreWithNewLine(1), "News");
  EXPECT_FALSE(r.canMove());
  // The genre text must follow the replaced list: argument 1 joins with line breaks, 0 with
  // commas.
  r.setValue(quarn::Array{"News", "Drama"}, "GenreList");
  EXPECT_EQ(r.genreWithNewLine(1), "News\nDrama");
  EXPECT_EQ(r.genreWithNewLine(0), "News, Drama");
  // An empty list counts as no genre, the same as a missing key.
  r.setValue(quarn::Array{}, "GenreList");
  EXPECT_EQ(r.genreWithNewLine(0), "Unknown");
  const quarn::Dictionary matching = r.dictionaryForMatching();
  EXPECT_EQ(matching.count("ID"), 0u);
  EXPECT_EQ(matching.count("Url"), 1u);
  r.removeInfoForKey("Url");
  EXPECT_EQ(r.valueForKey("Url"), nullptr);
}

}  // namespace
}  // namespace tolva
