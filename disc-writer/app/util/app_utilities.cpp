/*
 * Serves texts from JSON tables that are read on first use and kept in one map behind a mutex. The
 * date functions build on this: their strftime patterns are entries of the main table, so the
 * shape of a date follows the user's language while its clock stays Japan's. Formatting and
 * parsing shift by the same offset in opposite directions, so a text reads back to its date as far
 * as the patterns show it.
 */
#include "disc-writer/app/util/app_utilities.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"
#include "platform/ui/strings.h"

namespace tolva {
namespace {

constexpr int64_t kJapanOffset = 9 * 3600;

std::mutex g_tables_mutex;
std::map<std::string, quarn::Dictionary> g_tables;  // by "<language>/<table>"

// The caller holds g_tables_mutex. A file that can't be read or parsed is kept as an empty table,
// so it isn't tried again until resetLocalizedStrings(). The returned reference survives later
// additions, as a std::map doesn't move its entries.
const quarn::Dictionary& table_locked(const std::string& language, const std::string& name) {
  const std::string id = language + "/" + name;
  auto it = g_tables.find(id);
  if (it != g_tables.end()) return it->second;
  quarn::Dictionary table;
  std::ifstream in(quarn::paths::join(quarn::install::resources_dir(), "TolvaMain/strings/" + id + ".json"));
  std::stringstream text;
  text << in.rdbuf();
  quarn::Value value;
  if (in && quarn::from_json(text.str(), &value) && value.dictionary()) table = *value.dictionary();
  return g_tables.emplace(id, std::move(table)).first->second;
}

const std::string* lookup_locked(const std::string& language, const std::string& key, const std::string& table) {
  const quarn::Dictionary& t = table_locked(language, table);
  const auto it = t.find(key);
  return it != t.end() ? it->second.string() : nullptr;
}

}  // namespace

std::string localizedString(const std::string& key, const std::string& table) {
  // The user's language (Japanese or English, as the suite's tables choose it); a key its
  // table lacks shows the English text, else the key.
  const std::string language = quarn::ui::string_table_language();
  std::lock_guard lock(g_tables_mutex);
  // The text is copied into the result before the lock is released; the pointer itself would not
  // outlive a reset.
  if (const std::string* text = lookup_locked(language, key, table)) return *text;
  if (language != "en")
    if (const std::string* text = lookup_locked("en", key, table)) return *text;
  return key;
}

void resetLocalizedStrings() {
  std::lock_guard lock(g_tables_mutex);
  g_tables.clear();
}

std::string dateStringWithFormat(const quarn::Date& date, const std::string& format) {
  // Shifting the seconds and reading them as UTC makes the result independent of the machine's
  // time zone: 0 becomes 1970-01-01 09:00. floor keeps times before 1970 in their own second, -0.5
  // giving -1.
  const time_t japan = static_cast<time_t>(std::floor(date.seconds)) + kJapanOffset;
  std::tm tm{};
  gmtime_r(&japan, &tm);
  char out[256];
  const size_t n = std::strftime(out, sizeof out, format.c_str(), &tm);
  return std::string(out, n);
}

std::string dateString(const quarn::Date& date) {
  return dateStringWithFormat(date, localizedString("DateStringFormat"));
}
std::string timeString(const quarn::Date& date) {
  return dateStringWithFormat(date, localizedString("TimeStringFormat"));
}
std::string dateTimeString(const quarn::Date& date) { return dateString(date) + " " + timeString(date); }

std::optional<quarn::Date> DateStringTransformer_transformedValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string format = localizedString("DateStringFormat") + " " + localizedString("TimeStringFormat");
  std::tm tm{};
  const char* end = strptime(text->c_str(), format.c_str(), &tm);
  // Text left over after the pattern makes the whole input invalid.
  if (!end || *end != '\0') return std::nullopt;
  return quarn::Date{static_cast<double>(timegm(&tm) - kJapanOffset)};
}

std::optional<std::string> DateStringTransformer_reverseTransformedValue(const std::optional<quarn::Date>& date) {
  if (!date) return std::nullopt;
  return dateTimeString(*date);
}

quarn::Value valueForKeys(const quarn::Dictionary& dictionary, const std::vector<std::string>& keys) {
  quarn::Value last;
  for (const std::string& key : keys) {
    const auto it = dictionary.find(key);
    // A missing key is remembered as null, so blank text under one key followed by an absent last
    // key ends in null, not in the blank.
    last = it == dictionary.end() ? quarn::Value() : it->second;
    if (it == dictionary.end()) continue;
    const std::string* s = it->second.string();
    if (!s || (!s->empty() && *s != " ")) return it->second;
  }
  return last;
}

}  // namespace tolva
