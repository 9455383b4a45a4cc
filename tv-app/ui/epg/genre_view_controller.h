// The genre colour pane's logic: thirteen rows (main genres 0 to 11, then row 12 for genre 15,
// "other") with a tick each; the ticked row numbers live in the user defaults under
// "EpgCheckedGenre" (absent: every row ticked), which the guide reads to decide whose genre
// colour it draws. Every click stores the whole list and posts "EpgCheckedGenreNotification"
// (sender: the controller). Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/media_content.h"

namespace mirsk {

inline constexpr const char* kEpgCheckedGenreNotification = "EpgCheckedGenreNotification";
inline constexpr const char* kEpgCheckedGenreKey = "EpgCheckedGenre";
inline constexpr int kGenreRowCount = 13;

// One row of the pane.
class Genre : public Content {
 public:
  // From {"genreName": string, "checked": boolean, "row": number}.
  static Genre channelWithInfo(const quarn::Dictionary& info);
  std::string genreName;
  bool checked = false;
  uint8_t row = 0;
  const std::string& displayGenreName() const { return genreName; }
  // The sidebar genre image's name of the row.
  std::optional<std::string> displayGenreColor() const;
  std::string description() const;
};

class GenreViewController {
 public:
  // The header text ("SettingEpgGenreHeader"), then loadGenreData.
  void awakeFromNib();
  void loadGenreData();
  // The table's tick of row `row` has changed to `checked` (the binding changes the row first):
  // the list follows it, is stored whole and the notification is posted.
  void checkBoxClicked(int row, bool checked);
  void setupTestData() {}

  const std::vector<Genre>& rows() const { return rows_; }
  const std::vector<int64_t>& checkedRows() const { return checked_; }
  const std::string& header() const { return header_; }

 private:
  std::vector<Genre> rows_;
  std::vector<int64_t> checked_;
  std::string header_;
};

}  // namespace mirsk
