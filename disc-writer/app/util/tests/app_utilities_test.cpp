// The application utilities: localised texts, date texts in Japan time and their
// transformer, the first usable dictionary value, and moves inside an array (the log names
// hash, QV_hash, is the Win32 layer's and tested there).
#include "disc-writer/app/util/app_utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

// Seconds since 1970: 12:00 UTC, nine hours behind Japan, so formatting in UTC would show 12:00:05
// below and fail.
constexpr double k21hJapan = 1796126400;  // 2026-12-01 21:00:00 in Japan

TEST(AppUtilities, LocalisedTextsAndDates) {
  EXPECT_EQ(localizedString("TILDE"), "~");
  // A key without an entry comes back as its own text, with the default table and with a named
  // one.
  EXPECT_EQ(localizedString("No such key"), "No such key");
  EXPECT_EQ(localizedString("No such key", kErrorsStringTable), "No such key");
  const quarn::Date at{k21hJapan + 5};
  EXPECT_EQ(dateString(at), "2026/12/01");
  EXPECT_EQ(timeString(at), "21:00:05");
  EXPECT_EQ(dateTimeString(at), "2026/12/01 21:00:05");
  // The reverse direction turns a date into text; the forward one parses text, and gives nullopt
  // for unreadable or absent text.
  EXPECT_EQ(DateStringTransformer_reverseTransformedValue(at), std::optional<std::string>("2026/12/01 21:00:05"));
  EXPECT_EQ(DateStringTransformer_transformedValue(std::string("2026/12/01 21:00:05")), std::optional<quarn::Date>(at));
  EXPECT_EQ(DateStringTransformer_transformedValue(std::string("yesterday")), std::nullopt);
  EXPECT_EQ(DateStringTransformer_transformedValue(std::nullopt), std::nullopt);
}

TEST(AppUtilities, ValueForKeys) {
  const quarn::Dictionary d = {{"blank", " "}, {"seven", 7}, {"empty", ""}, {"name", "x"}};
  EXPECT_EQ(valueForKeys(d, {"blank", "seven"}), quarn::Value(7));
  // With no usable value the last key decides: a missing last key gives a null value, a blank last
  // one its " ".
  EXPECT_EQ(valueForKeys(d, {"blank", "missing"}), quarn::Value());
  EXPECT_EQ(valueForKeys(d, {"missing", "blank"}), quarn::Value(" "));
  EXPECT_EQ(valueForKeys(d, {"empty", "name"}), quarn::Value("x"));
  EXPECT_EQ(valueForKeys(d, {}), quarn::Value());
}

TEST(AppUtilities, MovesInsideAnArray) {
  using V = std::vector<std::string>;
  struct Case {
    std::string object;
    // Insertion point counted before the object is taken out: "a" to 2 leaves slot 0 first, so it
    // lands at 1.
    int32_t index;
    V after;
    // Final position, or -1 with the array unchanged when the object is absent or the index is
    // past the end (4 of 3).
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"a", 2, {"b", "a", "c"}, 1}, {"c", 0, {"c", "a", "b"}, 0}, {"a", 4, {"a", "b", "c"}, -1},
      {"b", 1, {"a", "b", "c"}, 1}, {"z", 0, {"a", "b", "c"}, -1},
  };
  for (const Case& c : cases) {
    V array = {"a", "b", "c"};
    EXPECT_EQ(moveObject(array, c.object, c.index), c.result) << c.object << c.index;
    EXPECT_EQ(array, c.after);
  }
  V array = {"a", "b", "c", "d"};
  const MoveRange range = moveObjects(array, V{"a", "b"}, 4);
  EXPECT_EQ(array, (V{"c", "d", "a", "b"}));
  // Both moved objects stood before index 4, so the block starts at 4 - 2 = 2.
  EXPECT_EQ(range.location, 2);
  EXPECT_EQ(range.length, 2);
  EXPECT_EQ(moveObjects(array, V{"q"}, 0).location, kNotFound);
  // One object against two indexes gives no result.
  EXPECT_EQ(moveObjects(array, V{"a"}, std::vector<int32_t>{0, 1}), std::nullopt);
}

}  // namespace
}  // namespace tolva
