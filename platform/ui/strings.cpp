/*
 * Serves display text by key from JSON tables that are read from disk on first use and then kept
 * in memory. A lookup tries the current language's table first and the other language's second,
 * and localized_string also records what the first one lacked. All of this state is shared between
 * threads under g_mutex: the public functions take it, and the helpers ending in _locked rely on
 * it being held, because the mutex is not recursive.
 */
#include "platform/ui/strings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"

namespace quarn::ui {

namespace {

using Table = std::map<std::string, std::string>;

std::mutex g_mutex;
std::map<std::string, Table> g_tables;  // by "<language>/<table>"
std::string g_language_override;
size_t g_miss_count = 0;
// Keeps the order of first misses, while g_missed_set holds the same names for the duplicate test;
// the two are filled and cleared together.
std::vector<std::string> g_missed;
std::set<std::string> g_missed_set;

// A file that is absent, malformed or not a JSON object gives an empty table. table_locked caches
// that result too, so the disk is not tried again until a reset.
Table read_table(const std::string& language, const std::string& table) {
  Table out;
  const std::string dir = paths::join(paths::join(install::resources_dir(), "strings"), language);
  std::ifstream in(paths::join(dir, table + ".json"));
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  picojson::value root;
  if (!json_parse(text.str(), &root) || !root.is<picojson::object>()) return out;
  for (const auto& [key, value] : root.get<picojson::object>()) {
    if (value.is<std::string>()) out[key] = value.get<std::string>();
  }
  return out;
}

std::string language_locked() {
  if (!g_language_override.empty()) return g_language_override;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string v(value);
    // The first non-empty variable decides, even when it is not Japanese: LC_ALL=en_GB with
    // LANG=ja_JP gives "en". The character after "ja" is checked so that a longer code such as
    // "jav" does not match.
    return v.size() >= 2 && v.compare(0, 2, "ja") == 0 && (v.size() == 2 || v[2] == '_' || v[2] == '.' || v[2] == '@')
               ? "ja"
               : "en";
  }
  return "en";
}

// Inserting into a std::map leaves references to its elements valid, so find_locked can hold one
// table while this loads the other.
const Table& table_locked(const std::string& language, const std::string& table) {
  const std::string name = language + "/" + table;
  auto it = g_tables.find(name);
  if (it == g_tables.end()) it = g_tables.emplace(name, read_table(language, table)).first;
  return it->second;
}

// The text of key in the user's language, else in the other one; null when neither has it.
const std::string* find_locked(const std::string& key, const std::string& table, bool* in_language) {
  const std::string language = language_locked();
  const Table& own = table_locked(language, table);
  if (auto e = own.find(key); e != own.end()) {
    *in_language = true;
    // Points into g_tables, so it is good only while the lock is held; callers copy the text
    // before releasing it.
    return &e->second;
  }
  *in_language = false;
  const Table& other = table_locked(language == "ja" ? "en" : "ja", table);
  auto e = other.find(key);
  return e == other.end() ? nullptr : &e->second;
}

}  // namespace

std::string localized_string(const std::string& key, const std::string& table) {
  if (key.empty()) return key;
  std::lock_guard<std::mutex> lock(g_mutex);
  bool in_language = false;
  const std::string* text = find_locked(key, table, &in_language);
  if (!in_language) {
    ++g_miss_count;
    const std::string name = table + "/" + key;
    // Two lookups of one missing key add 2 to the count but one entry and one log line.
    if (g_missed_set.insert(name).second) {
      g_missed.push_back(name);
      std::fprintf(stderr, "strings: no %s text of \"%s\" in the table \"%s\"\n", language_locked().c_str(),
                   key.c_str(), table.c_str());
    }
  }
  return text ? *text : key;
}

std::string localized_text(const std::string& text, const std::string& table) {
  if (text.empty()) return text;
  std::lock_guard<std::mutex> lock(g_mutex);
  bool in_language = false;
  const std::string* found = find_locked(text, table, &in_language);
  return found ? *found : text;
}

std::string string_table_language() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return language_locked();
}

void set_string_language(const std::string& language) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Cached tables can stay, since their names include the language.
  g_language_override = language;
}

size_t string_table_miss_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_miss_count;
}

std::vector<std::string> string_table_missed_keys() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_missed;
}

// Leaves the language override in place.
void reset_string_tables() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tables.clear();
  g_miss_count = 0;
  g_missed.clear();
  g_missed_set.clear();
}

}  // namespace quarn::ui
