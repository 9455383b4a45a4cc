// Small helpers of the disc-writer application: its localised texts (the main table and
// "Errors", a missing key showing the key), date texts in Japan time, the date-field
// transformer, the first usable value among dictionary keys, and moves of objects inside an
// array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace tolva {

inline constexpr const char* kMainStringTable = "Localizable";
inline constexpr const char* kErrorsStringTable = "Errors";

// The table's text of the key in the user's language (Japanese for a Japanese locale, else
// English; the suite's string_table_language), else its English text, else the key itself.
// Tables are read once from the disc writer's resources
// (<resources>/TolvaMain/strings/<language>/<table>.json).
std::string localizedString(const std::string& key, const std::string& table = kMainStringTable);
// Forgets the tables read (tests that move the resources directory).
void resetLocalizedStrings();

// The date in Japan time (UTC+9) through a strftime format.
std::string dateStringWithFormat(const quarn::Date& date, const std::string& format);
std::string dateString(const quarn::Date& date);      // localised "DateStringFormat"
std::string timeString(const quarn::Date& date);      // localised "TimeStringFormat"
std::string dateTimeString(const quarn::Date& date);  // "%@ %@" of the two

// DateStringTransformer: a dateTimeString text back to its date, and a date to its text.
std::optional<quarn::Date> DateStringTransformer_transformedValue(const std::optional<std::string>& text);
std::optional<std::string> DateStringTransformer_reverseTransformedValue(const std::optional<quarn::Date>& date);

// The first value of the keys that exists and is no empty or one-blank string, else the last
// key's value (null when the list is empty or the key is missing).
quarn::Value valueForKeys(const quarn::Dictionary& dictionary, const std::vector<std::string>& keys);

inline constexpr int64_t kNotFound = INT64_MAX;
struct MoveRange {
  int64_t location;
  int64_t length;
};

// Moves the object to the index: its new position, the index when it is there already, -1 when
// it is not in the array or the index is beyond the count.
template <class T>
int32_t moveObject(std::vector<T>& array, const T& object, int32_t index) {
  size_t at = 0;
  while (at < array.size() && !(array[at] == object)) ++at;
  if (at == array.size() || index < 0 || static_cast<size_t>(index) > array.size()) return -1;
  if (at == static_cast<size_t>(index)) return index;
  T moved = array[at];
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(at));
  const int32_t target = at < static_cast<size_t>(index) ? index - 1 : index;
  array.insert(array.begin() + target, std::move(moved));
  return target;
}

// Moves the objects, last first, so that they end up together and in their order.
template <class T>
MoveRange moveObjects(std::vector<T>& array, const std::vector<T>& objects, int32_t index) {
  int64_t lowest = index;
  int32_t to = index;
  for (size_t i = objects.size(); i-- > 0;) {
    const int32_t at = moveObject(array, objects[i], to);
    if (at < 0) return {kNotFound, 0};
    lowest = std::min<int64_t>(lowest, at);
    to = at;
  }
  return {lowest, static_cast<int64_t>(objects.size())};
}

// Each object to its own index, the returned positions corrected for the later moves; none
// when the two lists differ in length.
template <class T>
std::optional<std::vector<int32_t>> moveObjects(std::vector<T>& array, const std::vector<T>& objects,
                                                const std::vector<int32_t>& indexes) {
  if (objects.size() != indexes.size()) return std::nullopt;
  std::vector<int32_t> out;
  for (size_t i = 0; i < objects.size(); ++i) {
    int32_t p = moveObject(array, objects[i], indexes[i]);
    for (size_t j = i; j < objects.size(); ++j) {
      size_t at = 0;
      while (at < array.size() && !(array[at] == objects[j])) ++at;
      if (at < array.size() && static_cast<int32_t>(at) < p) --p;
      if (indexes[j] < p) ++p;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace tolva
