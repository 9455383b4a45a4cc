#include "platform/ui/strings.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"

namespace quarn::ui {

namespace {

std::mutex g_mutex;
std::map<std::string, std::map<std::string, std::string>> g_tables;

std::map<std::string, std::string> read_table(const std::string& table) {
  std::map<std::string, std::string> out;
  std::ifstream in(paths::join(paths::join(install::resources_dir(), "strings"), table + ".json"));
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

}  // namespace

std::string localized_string(const std::string& key, const std::string& table) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_tables.find(table);
  if (it == g_tables.end()) it = g_tables.emplace(table, read_table(table)).first;
  auto entry = it->second.find(key);
  return entry == it->second.end() ? key : entry->second;
}

void reset_string_tables() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tables.clear();
}

}  // namespace quarn::ui
