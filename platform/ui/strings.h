// String tables of the bundle: share/quarn/strings/<language>/<table>.json (the resources
// directory's strings/), each one JSON object of key to text, in Japanese ("ja") for a user
// whose locale is Japanese and in English ("en") for every other. The default table is
// "Localizable"; the other is "Errors".
//
// localized_string looks a key up; a key that the language's table does not have is a miss:
// it is logged once per key and table and counted (string_table_misses), and the text shown is
// the other language's, or the key itself when no table has it. A caller that may pass a text
// it has localised already says so with localized_text, which shows such a text as it stands
// and records nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::ui {

inline constexpr const char* kDefaultStringTable = "Localizable";

std::string localized_string(const std::string& key, const std::string& table = kDefaultStringTable);
// The table's text of a key, or the text as it stands when it is no key of the table (a text
// already localised by the caller): never a miss.
std::string localized_text(const std::string& text, const std::string& table = kDefaultStringTable);

// "ja" when the first of LC_ALL, LC_MESSAGES and LANG that is set (as the toolkit's system
// locale reads them) names Japanese, else "en". set_string_language overrides it ("" clears).
std::string string_table_language();
void set_string_language(const std::string& language);

// How many lookups missed, and each key missed ("<table>/<key>"), first miss first.
size_t string_table_miss_count();
std::vector<std::string> string_table_missed_keys();

// Forgets the tables read so far and the misses (tests that change the resources directory or
// the language).
void reset_string_tables();

}  // namespace quarn::ui
