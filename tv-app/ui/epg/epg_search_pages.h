// The guide search's result pages: the hits of a search cut into pages of at most 1000 results,
// laid out as cells read row by row, C to a row, each a programme card, a day label (the first
// cell of a row, the rest of the row blank) or a blank. Toolkit-free.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "tv-app/model/epg_item.h"
#include "tv-app/ui/epg/epg_search_operation.h"

namespace mirsk {

inline constexpr size_t kEpgResultsPerPage = 1000;
// The result card's size in points.
inline constexpr double kEpgCardWidth = 306;
inline constexpr double kEpgCardHeight = 190;

// A programme card, or a text: a day label, or "" for a blank.
using EpgResultCell = std::variant<EPGItemRef, std::string>;
using EpgResultPage = std::vector<EpgResultCell>;

// The number of columns of a results view: its width over the card's (306 for a width of 0),
// at least 1 however narrow the view.
size_t epgResultColumns(double view_width, double card_width = kEpgCardWidth);

// The pages of the hits (in their order; a day's first hit carries its day index): a day label
// row before each day, every row completed with blanks, and with more than one page a row of
// blanks at the end of each. Day labels are cardDateString of the index at `now`.
std::vector<EpgResultPage> epgResultPages(const std::vector<EPGSearchHit>& hits, size_t columns, double now);

}  // namespace mirsk
