// The texts a viewer reads, beside the set the launcher's run script starts, on an X server of
// the test's own: with the setup undone, `ui-probe texts --wizard` walks the setup wizard's
// pages, then `ui-probe texts` the connection window, the main window with its menus, OSD,
// popover and tabs, the guide with its search, a reservation window, every settings pane and
// tab, and an alert of each string table. For a viewer whose LANG is Japanese, and for one
// whose LANG is English: the string tables never missed a key; no text on screen is a key of
// a table or an identifier (an underscore, or capitalised words run together) unless the
// broadcast or the tuner gave it; every text fits its control; in Japanese at least 90 % of
// the texts with letters hold a Japanese character, and in English none does.
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

// The keys of both tables and their texts in the language.
std::map<std::string, std::string> keysAndTexts(const std::string& language) {
  std::map<std::string, std::string> out;
  for (const char* table : {"Localizable", "Errors"}) {
    picojson::value root;
    const std::string path = quarn::testing::source_dir() + "/share/quarn/strings/" + language + "/" + table + ".json";
    if (!quarn::json_parse(read_text(path), &root) || !root.is<picojson::object>()) continue;
    for (const auto& [key, value] : root.get<picojson::object>())
      if (value.is<std::string>()) out[key] = value.get<std::string>();
  }
  return out;
}

bool holdsJapanese(const std::string& text) {
  // Hiragana, katakana, the CJK ideographs and the full-width forms, in UTF-8.
  static const std::regex japanese("\xE3[\x81-\x83]|[\xE4-\xE9][\x80-\xBF]|\xEF[\xBC-\xBD]");
  return std::regex_search(text, japanese);
}

bool holdsLetter(const std::string& text) {
  return holdsJapanese(text) || std::regex_search(text, std::regex("[A-Za-z]"));
}

// An identifier: an underscore, capitalised words run together ("GoToNext") or a lower-case
// word with a capitalised one joined on ("titleColumn").
bool identifierLike(const std::string& text) {
  static const std::regex joined("[A-Z][a-z]+[A-Z][a-z]|\\b[a-z]+[A-Z][a-z]+");
  return text.find('_') != std::string::npos || std::regex_search(text, joined);
}

class StringsSet : public BesideTheLauncherSet {
 protected:
  // The two walks for a viewer with that LANG; their lines in *wizard and *windows.
  void walk(const std::string& lang, std::string* wizard, std::string* windows) {
    const std::string home = BesideTheLauncherSet::home();
    ASSERT_TRUE(useIdleHelper());
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", lang.c_str(), 1);
    quarn::testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
      quarn::UserDefaults app("tavrel.Kelvane");
      app.set("EasySettingIsDone", quarn::Value(false));
      ASSERT_TRUE(app.synchronize());
    }
    int status = -1;
    *wizard = command_output("'" + bin_dir() + "/ui-probe' texts --wizard --seconds 90 2>'" + home + "/wizard.err'",
                             &status);
    std::ofstream(home + "/wizard.out") << *wizard;  // kept with the set's logs when the test fails
    ASSERT_EQ(status, 0) << *wizard << read_text(home + "/wizard.err");
    *windows = command_output("'" + bin_dir() + "/ui-probe' texts --seconds 60 2>'" + home + "/windows.err'", &status);
    std::ofstream(home + "/windows.out") << *windows;
    EXPECT_EQ(status, 0) << *windows << read_text(home + "/windows.err");
  }

  // The checks of one language over the lines of both walks.
  void check(const std::string& language, const std::string& lines) {
    const std::map<std::string, std::string> tables = keysAndTexts(language);
    std::set<std::string> outside, windows;
    std::vector<quarn::Dictionary> texts;
    bool missesTold = false;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(lines)) {
      const std::string name = *e.at("event").string();
      if (name == "outside") {
        for (const quarn::Value& t : *e.at("texts").array()) outside.insert(*t.string());
      } else if (name == "misses") {
        missesTold = true;
        EXPECT_EQ(e.at("count").to_integer(), 0) << quarn::to_json(e.at("keys"));
      } else if (name == "text") {
        texts.push_back(e);
        windows.insert(*e.at("window").string());
      }
    }
    EXPECT_TRUE(missesTold);
    for (const char* w : {"EasySettingWindowController", "MainWindowController", "EPGWindowController",
                          "TimeReservationWindowController", "SettingWindowController", "Alert0", "Alert1"})
      EXPECT_EQ(windows.count(w), 1u) << w << " was not read";
    auto fromOutside = [&](const std::string& t) {
      for (const std::string& o : outside)
        if (t.find(o) != std::string::npos || o.find(t) != std::string::npos) return true;
      return false;
    };
    size_t lettered = 0, japanese = 0;
    for (const quarn::Dictionary& e : texts) {
      const std::string t = *e.at("text").string();
      const std::string where = *e.at("window").string() + " " + *e.at("path").string() + ": \"" + t + "\"";
      EXPECT_TRUE(e.at("fits").to_bool()) << where << " needs " << e.at("width").to_integer() << " < "
                                          << e.at("needed").to_integer();
      if (fromOutside(t)) continue;
      const auto key = tables.find(t);
      EXPECT_FALSE(key != tables.end() && key->second != t) << where << " is a key";
      EXPECT_FALSE(identifierLike(t)) << where << " looks like an identifier";
      if (!holdsLetter(t)) continue;
      ++lettered;
      if (holdsJapanese(t)) ++japanese;
      if (language == "en") EXPECT_FALSE(holdsJapanese(t)) << where << " is Japanese";
    }
    ASSERT_GT(lettered, 100u);
    if (language == "ja") EXPECT_GE(double(japanese) / double(lettered), 0.9) << japanese << " of " << lettered;
  }
};

TEST_F(StringsSet, AJapaneseViewerReadsJapaneseThatFits) {
  QUARN_ENTER_LAUNCHER_SET();
  std::string wizard, windows;
  ASSERT_NO_FATAL_FAILURE(walk("ja_JP.UTF-8", &wizard, &windows));
  check("ja", wizard + windows);
}

TEST_F(StringsSet, AnEnglishViewerReadsEnglishThatFits) {
  QUARN_ENTER_LAUNCHER_SET();
  std::string wizard, windows;
  ASSERT_NO_FATAL_FAILURE(walk("en_US.UTF-8", &wizard, &windows));
  check("en", wizard + windows);
}

}  // namespace
