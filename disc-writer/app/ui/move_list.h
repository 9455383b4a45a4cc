// The move window's list rules without the table: the rows a "MoveItem" drop names, the drop
// of those rows within the album, the "Size" cell text and its stored "SizeAfterMove" form,
// the fixed columns, and the arrow keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disc-writer/app/ui/wd_album.h"
#include "platform/foundation/value.h"

namespace tolva {

// The rows named by a "MoveItem" property list (an array of row numbers), in its order; a
// number that is no row of a list of `count` (another client's drag under the same type) is
// left out, and so is anything that is not a whole number.
std::vector<size_t> moveItemDropRows(const quarn::Value& plist, size_t count);

// Moves the recordings at the rows a "MoveItem" drop names to `row`: the range of their new
// rows, or none (the drop refused) when no row is left or the album cannot move them.
template <class Item>
std::optional<MoveRange> dropMoveItems(WDAlbum<Item>& album, const quarn::Value& plist, int32_t row) {
  const std::vector<Item> contents = album.contents();
  std::vector<Item> moved;
  for (size_t r : moveItemDropRows(plist, contents.size())) moved.push_back(contents[r]);
  if (moved.empty()) return std::nullopt;
  const MoveRange range = album.moveContents(moved, row);
  if (range.location == kNotFound) return std::nullopt;
  return range;
}

// "%.2f GB" of bytes / 1024^3, and the form stored as "SizeAfterMove": one leading blank from
// 10 to below 100, two below 10.
std::string sizeCellText(uint64_t bytes);
std::string sizeAfterMoveText(uint64_t bytes);

// Where a moved column goes back to, or none when the move stays: "StateIcon" stays column 0,
// "Thumbnail" (while shown) column 1, and no other column may take their places.
std::optional<int> columnMoveCorrection(const std::string& identifier, int oldColumn, int newColumn,
                                        bool thumbnailShown);

// The row the down (up) arrow selects: the one below (above) the first selected row, or none
// at the end of the list or without a selection.
std::optional<size_t> rowBelow(const std::vector<size_t>& selected, size_t count);
std::optional<size_t> rowAbove(const std::vector<size_t>& selected);

}  // namespace tolva
