/*
 * Stateless rules that turn drop data, byte counts, column moves and selections into rows, texts
 * and columns.
 */
#include "disc-writer/app/ui/move_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolva {

std::vector<size_t> moveItemDropRows(const quarn::Value& plist, size_t count) {
  std::vector<size_t> rows;
  const quarn::Array* numbers = plist.array();
  if (!numbers) return rows;
  for (const quarn::Value& v : *numbers) {
    if (!v.is_number()) continue;
    const double d = v.to_real();
    // For a list of 5, the numbers -1, 1.5 and 5 are all left out. The comparison is made on the
    // double, so the cast below is always in range.
    if (d < 0 || d != std::floor(d) || d >= static_cast<double>(count)) continue;
    rows.push_back(static_cast<size_t>(d));
  }
  return rows;
}

std::string sizeCellText(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0);
  return text;
}

std::string sizeAfterMoveText(uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
  const std::string text = sizeCellText(bytes);
  // A blank sorts before a digit, so as plain text "  9.50 GB" comes before " 10.00 GB".
  if (gb < 10) return "  " + text;
  if (gb < 100) return " " + text;
  return text;
}

std::optional<int> columnMoveCorrection(const std::string& identifier, int oldColumn, int newColumn,
                                        bool thumbnailShown) {
  if (identifier == "StateIcon") return oldColumn == 0 && newColumn != 0 ? std::optional<int>(0) : std::nullopt;
  if (identifier == "Thumbnail") return oldColumn == 1 && newColumn != 1 ? std::optional<int>(1) : std::nullopt;
  // With the thumbnail shown, a column dragged from 4 to 1 goes back to 4; with it hidden, the
  // move stays.
  if (newColumn == 0 || (thumbnailShown && newColumn == 1)) return oldColumn;
  return std::nullopt;
}

std::optional<size_t> rowBelow(const std::vector<size_t>& selected, size_t count) {
  if (selected.empty()) return std::nullopt;
  // The smallest row counts, whatever order the selection is in.
  const size_t first = *std::min_element(selected.begin(), selected.end());
  if (first + 1 >= count) return std::nullopt;
  return first + 1;
}

std::optional<size_t> rowAbove(const std::vector<size_t>& selected) {
  if (selected.empty()) return std::nullopt;
  const size_t first = *std::min_element(selected.begin(), selected.end());
  if (first == 0) return std::nullopt;
  return first - 1;
}

}  // namespace tolva
