// The genre colour pane's logic: the rows from the stored ticks and a click storing the whole
// list.
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/ui/epg/genre_view_controller.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"

namespace guide_test {
namespace {

class GenrePane : public Guide {
 protected:
  std::vector<int64_t> stored() {
    std::vector<int64_t> out;
    if (auto a = quarn::UserDefaults::standard().array(mirsk::kEpgCheckedGenreKey))
      for (const auto& v : *a) out.push_back(v.to_integer());
    return out;
  }
};

TEST_F(GenrePane, ClicksStoreTheWholeList) {
  int posts = 0;
  auto id = quarn::NotificationCenter::default_center().add_observer(
      mirsk::kEpgCheckedGenreNotification, nullptr, [&](const quarn::Notification&) { ++posts; });
  mirsk::GenreViewController pane;
  pane.awakeFromNib();
  ASSERT_EQ(pane.rows().size(), 13u);
  for (const auto& row : pane.rows()) EXPECT_TRUE(row.checked);
  EXPECT_EQ(pane.rows()[12].row, 12);
  EXPECT_EQ(pane.rows()[12].displayGenreColor(), "ic_sidebar_jenre_other");
  EXPECT_EQ(pane.rows()[0].description(), "checked: 1");

  pane.checkBoxClicked(3, false);
  EXPECT_EQ(stored(), (std::vector<int64_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Ticking a ticked row changes nothing but still stores and posts.
  pane.checkBoxClicked(4, true);
  EXPECT_EQ(stored().size(), 12u);
  EXPECT_EQ(posts, 2);
  pane.checkBoxClicked(12, false);
  pane.checkBoxClicked(3, true);
  EXPECT_EQ(stored(), (std::vector<int64_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 3}));
  // The guide stops drawing the colour of genre 15 and of 12 to 14.
  EXPECT_FALSE(mirsk::EPGItem::initWithCoder(quarn::Dictionary{{"exist", true}, {"genre", 15}})->drawsGenre());
  EXPECT_FALSE(item({jst(2026, 12, 16, 13), 60, 1, "x", {0xD0}})->drawsGenre());
  EXPECT_TRUE(item({jst(2026, 12, 16, 13), 60, 1, "x", {0x30}})->drawsGenre());

  mirsk::GenreViewController again;
  again.loadGenreData();
  EXPECT_FALSE(again.rows()[12].checked);
  EXPECT_TRUE(again.rows()[3].checked);
  quarn::NotificationCenter::default_center().remove_observer(id);
}

}  // namespace
}  // namespace guide_test
