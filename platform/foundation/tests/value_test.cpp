/*
 * Checks how a Value converts between kinds, how it survives its JSON form, and which base64 texts
 * are refused. The conversion test is a table of one value with its expected integer, real,
 * boolean and text. The round trip compares whole Values, and since variant equality includes the
 * kind, an integer that came back as a real would fail.
 */
#include "platform/foundation/value.h"

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"

namespace {

using namespace quarn;

TEST(Value, ConversionsOfTheDefaultsReaders) {
  struct Case {
    Value v;
    int64_t i;
    double d;
    bool b;
    const char* text;  // nullptr = no text
  } cases[] = {
      {Value(42), 42, 42, true, "42"},
      {Value(2.5), 2, 2.5, true, "2.5"},
      {Value(true), 1, 1, true, "1"},
      {Value("17abc"), 17, 17, true, "17abc"},
      {Value("abc"), 0, 0, false, "abc"},
      {Value(" 3.75"), 3, 3.75, true, " 3.75"},
      {Value("YES"), 0, 0, true, "YES"},
      {Value(), 0, 0, false, nullptr},
      {Value(Data{1, 2}), 0, 0, false, nullptr},
      {Value(1e300), INT64_MAX, 1e300, true, "1e+300"},
  };
  for (const auto& c : cases) {
    // Names the value in any failure message, since all rows share the same expectations.
    SCOPED_TRACE(to_json(c.v));
    EXPECT_EQ(c.v.to_integer(), c.i);
    EXPECT_DOUBLE_EQ(c.v.to_real(), c.d);
    EXPECT_EQ(c.v.to_bool(), c.b);
    auto t = c.v.to_text();
    if (c.text) {
      ASSERT_TRUE(t);
      EXPECT_EQ(*t, c.text);
    } else {
      EXPECT_FALSE(t);
    }
  }
}

TEST(Value, JsonRoundTripKeepsEveryKind) {
  // The integer is -(2^53 + 1), which a double cannot hold, so it comes back changed if it passes
  // through one. "tagish" looks like a date tag but must stay a dictionary.
  Dictionary d{
      {"s", "text \"quoted\" 日本"},
      {"i", int64_t{-9007199254740993}},
      {"r", 2.0},
      {"f", 0.1},
      {"b", false},
      {"date", Date{1700000000.5}},
      {"data", Data{0, 1, 2, 253, 254, 255, 7}},
      {"empty", Data{}},
      {"a", Array{1, "two", Array{}}},
      {"tagish", Dictionary{{"$date", "not a date"}}},
      {"null", Value()},
  };
  Value v(d);
  for (bool pretty : {false, true}) {
    Value back;
    ASSERT_TRUE(from_json(to_json(v, pretty), &back));
    EXPECT_EQ(back, v);
    EXPECT_EQ(back.find("r")->kind(), Value::Kind::Real);
  }
  Value untouched(1);
  std::string err;
  EXPECT_FALSE(from_json("{\"a\":", &untouched, &err));
  EXPECT_FALSE(err.empty());
  // Parsing failed, so the earlier contents must still be there.
  EXPECT_EQ(untouched, Value(1));
}

TEST(Value, Base64RejectsMalformedText) {
  Data out;
  // In order: length not a multiple of 4, a letter after padding, padding in second place, a
  // character outside the alphabet, padding in first place.
  for (const char* bad : {"A", "AB=C", "A===", "AB!C", "=AAA"}) {
    EXPECT_FALSE(base64_decode(bad, &out)) << bad;
  }
  ASSERT_TRUE(base64_decode("AAEC/f7/Bw==", &out));
  EXPECT_EQ(out, (Data{0, 1, 2, 253, 254, 255, 7}));
}

}  // namespace
