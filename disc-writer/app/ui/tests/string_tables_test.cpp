// The disc writer's string tables: the two languages hold the same keys, and the user's
// language chooses the table, a key it lacks showing the English text.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "disc-writer/app/util/app_utilities.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"
#include "platform/ui/strings.h"

namespace tolva {
namespace {

std::set<std::string> keys(const std::string& language, const std::string& table) {
  std::ifstream in(quarn::paths::join(quarn::install::resources_dir(),
                                      "TolvaMain/strings/" + language + "/" + table + ".json"));
  std::stringstream text;
  text << in.rdbuf();
  quarn::Value v;
  std::set<std::string> out;
  if (quarn::from_json(text.str(), &v) && v.dictionary())
    for (const auto& [key, value] : *v.dictionary()) out.insert(key);
  return out;
}

TEST(DiscWriterStringTables, BothLanguagesHoldTheSameKeysAndTheLanguageChoosesTheText) {
  for (const char* table : {kMainStringTable, kErrorsStringTable}) {
    EXPECT_FALSE(keys("en", table).empty()) << table;
    EXPECT_EQ(keys("en", table), keys("ja", table)) << table;
  }
  quarn::ui::set_string_language("ja");
  EXPECT_EQ(localizedString("mai"), "枚");
  EXPECT_EQ(localizedString("ERR_MOVE_CONTENTS_FULL", kErrorsStringTable), "リストがいっぱいです。");
  EXPECT_EQ(localizedString("No such key"), "No such key");
  quarn::ui::set_string_language("en");
  EXPECT_EQ(localizedString("mai"), "disc(s)");
  quarn::ui::set_string_language("");
}

}  // namespace
}  // namespace tolva
