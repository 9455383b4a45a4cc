/*
 * Keeps two records of the ticks in step: rows_, with one entry per table row, and checked_, the
 * row numbers as they are written to the defaults. loadGenreData builds both from the stored list;
 * checkBoxClicked changes both, then stores and announces the result. Loading has to come first,
 * because a click is ignored while rows_ is empty.
 */
#include "tv-app/ui/epg/genre_view_controller.h"

#include <algorithm>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/genres.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

Genre Genre::channelWithInfo(const quarn::Dictionary& info) {
  Genre g;
  if (auto it = info.find("genreName"); it != info.end() && it->second.is_string()) g.genreName = *it->second.string();
  if (auto it = info.find("checked"); it != info.end()) g.checked = it->second.to_bool();
  if (auto it = info.find("row"); it != info.end()) g.row = static_cast<uint8_t>(it->second.to_integer());
  return g;
}

std::optional<std::string> Genre::displayGenreColor() const { return genreIconSidebar(row); }

std::string Genre::description() const { return std::string("checked: ") + (checked ? "1" : "0"); }

void GenreViewController::awakeFromNib() {
  header_ = localizedString("SettingEpgGenreHeader");
  loadGenreData();
}

void GenreViewController::loadGenreData() {
  checked_.clear();
  // A stored empty array means that no row is ticked; the full set is used when there is no stored
  // array.
  if (auto stored = quarn::UserDefaults::standard().array(kEpgCheckedGenreKey)) {
    for (const quarn::Value& v : *stored) checked_.push_back(v.to_integer());
  } else {
    for (int r = 0; r < kGenreRowCount; ++r) checked_.push_back(r);
  }
  auto ticked = [&](int r) { return std::find(checked_.begin(), checked_.end(), r) != checked_.end(); };
  rows_.clear();
  for (int r = 0; r < kGenreRowCount; ++r) {
    Genre g;
    // Row 12 takes the name of genre 15, so genres 12 to 14 get no row.
    g.genreName = mainGenreString(r == 12 ? 15 : r).value_or("");
    g.row = static_cast<uint8_t>(r);
    g.checked = ticked(r);
    rows_.push_back(std::move(g));
  }
}

void GenreViewController::checkBoxClicked(int row, bool checked) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  rows_[row].checked = checked;
  auto at = std::find(checked_.begin(), checked_.end(), row);
  // A new tick goes to the end: unticking and reticking 3 in 0, 3, 5 leaves 0, 5, 3.
  if (at != checked_.end() && !checked) checked_.erase(at);
  else if (at == checked_.end() && checked) checked_.push_back(row);
  quarn::Array list;
  for (int64_t r : checked_) list.push_back(r);
  // Stored before the post, so an observer that reads the defaults in response finds the new list.
  quarn::UserDefaults::standard().set(kEpgCheckedGenreKey, std::move(list));
  quarn::NotificationCenter::default_center().post(kEpgCheckedGenreNotification, this);
}

}  // namespace mirsk
