// The string tables: a key's text from its table, an unknown key (or table) as it stands.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/foundation/bundle.h"
#include "platform/ui/strings.h"
#include "tools/testing/testing.h"

namespace {

TEST(StringTablesTest, KeysAreLookedUpAndUnknownOnesStay) {
  const std::string dir = quarn::testing::home() + "/resources";
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/strings").c_str(), 0700);
  std::ofstream(dir + "/strings/Localizable.json") << R"({"HELLO": "Hello", "NUM": 3})";
  std::ofstream(dir + "/strings/Errors.json") << R"({"HELLO": "Error hello"})";
  std::ofstream(dir + "/strings/Broken.json") << "{not json";
  quarn::install::set_resources_dir(dir);
  quarn::ui::reset_string_tables();
  EXPECT_EQ(quarn::ui::localized_string("HELLO"), "Hello");
  EXPECT_EQ(quarn::ui::localized_string("HELLO", "Errors"), "Error hello");
  EXPECT_EQ(quarn::ui::localized_string("Already localised %d"), "Already localised %d");
  EXPECT_EQ(quarn::ui::localized_string("NUM"), "NUM");  // not a text
  EXPECT_EQ(quarn::ui::localized_string("HELLO", "Missing"), "HELLO");
  EXPECT_EQ(quarn::ui::localized_string("HELLO", "Broken"), "HELLO");
  quarn::install::set_resources_dir("");
  quarn::ui::reset_string_tables();
}

}  // namespace
