/*
 * Turns a search's hits into pages of grid cells, padding rows with empty strings so that a day
 * label starts a row.
 */
#include "tv-app/ui/epg/epg_search_pages.h"

#include <algorithm>
#include <cmath>

#include "tv-app/ui/epg/epg_window_logic.h"

namespace mirsk {

size_t epgResultColumns(double view_width, double card_width) {
  const double w = card_width > 0 ? card_width : kEpgCardWidth;
  // 1000 / 306 gives 3 columns; 200 / 306 floors to 0 and becomes 1.
  const double c = std::floor(view_width / w);
  return c >= 1 ? static_cast<size_t>(c) : 1;
}

std::vector<EpgResultPage> epgResultPages(const std::vector<EPGSearchHit>& hits, size_t columns, double now) {
  const size_t c = std::max<size_t>(1, columns);
  std::vector<EpgResultPage> pages;
  const bool several = hits.size() > kEpgResultsPerPage;
  for (size_t begin = 0; begin < hits.size(); begin += kEpgResultsPerPage) {
    const size_t end = std::min(hits.size(), begin + kEpgResultsPerPage);
    EpgResultPage page;
    // Fills the open row: with c = 3 and 4 cells, two blanks follow. A full row or an empty page
    // gets none.
    auto completeRow = [&] {
      while (page.size() % c != 0) page.emplace_back(std::string());
    };
    for (size_t i = begin; i < end; ++i) {
      // A day cut by a page break gets no second label, as only its first hit carries the index.
      if (hits[i].index) {
        completeRow();
        page.emplace_back(cardDateString(*hits[i].index, now));
        for (size_t k = 1; k < c; ++k) page.emplace_back(std::string());
      }
      page.emplace_back(hits[i].item);
    }
    completeRow();
    if (several)
      for (size_t k = 0; k < c; ++k) page.emplace_back(std::string());
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace mirsk
