// String tables of the bundle: share/quarn/strings/<table>.json (the resources directory's
// strings/), each one JSON object of key to text. The default table is "Localizable". A key
// that is not in the table (or a table that cannot be read) stays as it is, so callers may
// pass texts they have already localised.
#pragma once

#include <string>

namespace quarn::ui {

inline constexpr const char* kDefaultStringTable = "Localizable";

std::string localized_string(const std::string& key, const std::string& table = kDefaultStringTable);
// Forgets the tables read so far (tests that change the resources directory).
void reset_string_tables();

}  // namespace quarn::ui
