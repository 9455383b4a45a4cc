// The string tables: a key's text in the user's language, a miss logged and counted (then the
// other language's text, or the key), a text the caller localised already shown as it stands;
// and the product's tables themselves: the same keys in both languages, no empty text, the
// same format conversions.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/json_read.h"
#include "platform/ui/strings.h"
#include "tools/testing/testing.h"

namespace {

using quarn::ui::localized_string;
using quarn::ui::localized_text;

class StringTables : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quarn::testing::home() + "/resources";
    for (const std::string& d : {dir_, dir_ + "/strings", dir_ + "/strings/ja", dir_ + "/strings/en"})
      mkdir(d.c_str(), 0700);
    std::ofstream(dir_ + "/strings/en/Localizable.json") << R"({"HELLO": "Hello", "NUM": 3, "ONLY_EN": "English"})";
    std::ofstream(dir_ + "/strings/ja/Localizable.json") << R"({"HELLO": "こんにちは", "NUM": 3})";
    std::ofstream(dir_ + "/strings/en/Errors.json") << R"({"HELLO": "Error hello"})";
    std::ofstream(dir_ + "/strings/ja/Errors.json") << "{not json";
    quarn::install::set_resources_dir(dir_);
    quarn::ui::reset_string_tables();
  }
  void TearDown() override {
    quarn::install::set_resources_dir("");
    quarn::ui::set_string_language("");
    quarn::ui::reset_string_tables();
  }
  std::string dir_;
};

TEST_F(StringTables, TheLanguageFollowsTheFirstLocaleVariableSet) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* language;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", "ja"}, {nullptr, nullptr, "en_US.UTF-8", "en"},
      {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "ja"}, {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "en"},
      {"ja", nullptr, nullptr, "ja"}, {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, "jv_ID.UTF-8", "en"},  // Javanese, not Japanese
      {nullptr, nullptr, nullptr, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " + (c.lang ? c.lang : "-"));
    auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    put("LC_ALL", c.all);
    put("LC_MESSAGES", c.messages);
    put("LANG", c.lang);
    EXPECT_EQ(quarn::ui::string_table_language(), c.language);
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

TEST_F(StringTables, KeysAreLookedUpInTheUsersLanguageAndMissesCounted) {
  quarn::ui::set_string_language("ja");
  EXPECT_EQ(localized_string("HELLO"), "こんにちは");
  EXPECT_EQ(quarn::ui::string_table_miss_count(), 0u);
  // Missing in Japanese: the English text, counted; the same key again counts again but is
  // listed once.
  EXPECT_EQ(localized_string("ONLY_EN"), "English");
  EXPECT_EQ(localized_string("ONLY_EN"), "English");
  // In no table (a number is no text; an unreadable table has no key): the key.
  EXPECT_EQ(localized_string("NUM"), "NUM");
  EXPECT_EQ(localized_string("HELLO", "Errors"), "Error hello");  // ja/Errors.json is broken
  EXPECT_EQ(localized_string("HELLO", "Missing"), "HELLO");
  EXPECT_EQ(quarn::ui::string_table_miss_count(), 5u);
  EXPECT_EQ(quarn::ui::string_table_missed_keys(),
            (std::vector<std::string>{"Localizable/ONLY_EN", "Localizable/NUM", "Errors/HELLO", "Missing/HELLO"}));
  // A text the caller localised already, and an empty one: as they stand, no miss.
  EXPECT_EQ(localized_text("録画 %d 件"), "録画 %d 件");
  EXPECT_EQ(localized_text("HELLO"), "こんにちは");
  EXPECT_EQ(localized_string(""), "");
  EXPECT_EQ(quarn::ui::string_table_miss_count(), 5u);

  quarn::ui::set_string_language("en");
  quarn::ui::reset_string_tables();
  EXPECT_EQ(localized_string("HELLO"), "Hello");
  EXPECT_EQ(localized_string("HELLO", "Errors"), "Error hello");
  EXPECT_EQ(quarn::ui::string_table_miss_count(), 0u);
}

// The conversions of a printf-style format (%d, %@, %3.0f, %%) in order.
std::vector<std::string> conversions(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    while (j < text.size() && std::string("0123456789.-+ #lhq").find(text[j]) != std::string::npos) ++j;
    if (j < text.size()) out.push_back(std::string(1, text[j]));
    i = j;
  }
  return out;
}

std::map<std::string, std::string> productTable(const std::string& language, const std::string& table) {
  std::map<std::string, std::string> out;
  picojson::value root;
  const std::string path = quarn::testing::source_dir() + "/share/quarn/strings/" + language + "/" + table + ".json";
  EXPECT_TRUE(quarn::json_parse(quarn::testing::read_text(path), &root) && root.is<picojson::object>()) << path;
  if (!root.is<picojson::object>()) return out;
  for (const auto& [key, value] : root.get<picojson::object>()) {
    EXPECT_TRUE(value.is<std::string>()) << path << ": " << key;
    if (value.is<std::string>()) out[key] = value.get<std::string>();
  }
  return out;
}

TEST(ProductStringTables, BothLanguagesHoldEveryKeyWithATextAndTheSameConversions) {
  for (const char* table : {"Localizable", "Errors"}) {
    SCOPED_TRACE(table);
    const auto ja = productTable("ja", table), en = productTable("en", table);
    EXPECT_GT(en.size(), 0u);
    for (const auto& [key, text] : en) {
      SCOPED_TRACE(key);
      ASSERT_EQ(ja.count(key), 1u) << "no Japanese text";
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(ja.at(key).empty());
      EXPECT_EQ(conversions(ja.at(key)), conversions(text));
    }
    for (const auto& [key, text] : ja) EXPECT_EQ(en.count(key), 1u) << key << ": no English text";
  }
}

}  // namespace
