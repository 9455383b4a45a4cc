/*
 * Reads and writes an album's sort descriptors as dictionaries, gives the comparison that
 * WDAlbum's sorting uses on each pair of values, and supplies a new album's localised name.
 */
#include "disc-writer/app/ui/wd_album.h"

namespace tolva {

quarn::Value WDSortDescriptor::dictionary() const { return quarn::Dictionary{{"Key", key}, {"Ascending", ascending}}; }

std::optional<WDSortDescriptor> WDSortDescriptor::fromDictionary(const quarn::Value& value) {
  const quarn::Value* key = value.find("Key");
  if (!key || !key->is_string()) return std::nullopt;
  const quarn::Value* ascending = value.find("Ascending");
  // A missing Ascending means ascending, the same as the struct's default.
  return WDSortDescriptor{*key->string(), !ascending || ascending->to_bool()};
}

int compareSortValues(const quarn::Value& a, const quarn::Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : a.is_null() ? -1 : 1;
  if (a.is_number() && b.is_number()) {
    const double x = a.to_real(), y = b.to_real();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_date() && b.is_date()) {
    const double x = a.date()->seconds, y = b.date()->seconds;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Values of other or mixed kinds compare as text, byte by byte, so "10" comes before "9".
  const std::string x = a.to_text().value_or(""), y = b.to_text().value_or("");
  return x < y ? -1 : x > y ? 1 : 0;
}

std::string untitledPlaylistName() { return localizedString("Untitled playlist"); }

}  // namespace tolva
