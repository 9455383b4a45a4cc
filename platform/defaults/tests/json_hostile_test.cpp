// JSON that picojson cannot hold reaches every reader's error path instead of aborting it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <fstream>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/value_json.h"
#include "platform/tuner-device/channel_map.h"

namespace {

const char* const kHostile[] = {
    R"({"x":1e999})",
    R"({"values":{"k":-1e400}})",
    R"([{"wave":0,"frequency":1e999,"tsid":2,"file":"x.ts"}])",
};

TEST(JsonHostile, EveryReaderRefusesOutOfRangeNumbers) {
  for (const char* text : kHostile) {
    picojson::value v;
    std::string err;
    EXPECT_FALSE(quarn::json_parse(text, &v, &err)) << text;
    EXPECT_FALSE(err.empty());
    quarn::Value out;
    EXPECT_FALSE(quarn::from_json(text, &out)) << text;
    quarn::tuner_device::ChannelMap map;
    EXPECT_FALSE(quarn::tuner_device::parse_channel_map(text, "/d", &map, &err)) << text;
  }
  // Nesting is bounded too.
  picojson::value v;
  EXPECT_FALSE(quarn::json_parse(std::string(100000, '['), &v));
}

TEST(JsonHostile, DefaultsFileWithOutOfRangeNumberIsSetAside) {
  const std::string dir = std::string(getenv("QUARN_HOME")) + "/hostile-defaults";
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/test.range.json") << R"({"values": {"x": 1e999}})";
  quarn::UserDefaults d("test.range", dir);
  EXPECT_FALSE(d.contains("x"));
  d.set("k", 1);
  ASSERT_TRUE(d.synchronize());
  struct stat st;
  EXPECT_EQ(stat((dir + "/test.range.json.corrupt").c_str(), &st), 0);
}

}  // namespace
