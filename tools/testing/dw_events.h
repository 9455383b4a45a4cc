// The disc writer's outside view (QUARN_DW_EVENTS): its JSON lines read back by process tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace quarn::testing::dw {

// The events of the log, in order.
inline std::vector<quarn::Dictionary> events(const std::string& path) { return json_lines(read_text(path)); }

// An event's text field, empty when it has none.
inline std::string text(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it != d.end() && it->second.string() ? *it->second.string() : std::string();
}

// The last event of that name (none when there is none), from index `from` on.
inline std::optional<quarn::Dictionary> last(const std::string& path, const std::string& name, size_t from = 0) {
  const std::vector<quarn::Dictionary> all = events(path);
  for (size_t i = all.size(); i > from; --i)
    if (text(all[i - 1], "event") == name) return all[i - 1];
  return std::nullopt;
}

}  // namespace quarn::testing::dw
