// The genre colour pane's view, offscreen: its tick boxes drive the controller, which stores
// the ticked rows.
#include <QApplication>
#include <QTableWidget>

#include "platform/defaults/user_defaults.h"
#include "tv-app/ui/epg/genre_view.h"
#include "tv-app/ui/epg/genre_view_controller.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"

namespace guide_test {
namespace {

class GenrePane : public Guide {};

TEST_F(GenrePane, TheViewsTickBoxesDriveTheController) {
  // Qt picks its platform plugin while QApplication is constructed, so the variable has to be set
  // before that.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "genre_pane";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  mirsk::GenreViewController pane;
  pane.awakeFromNib();
  // Declared after the application and the controller, so the view is destroyed before both of
  // them.
  std::unique_ptr<QWidget> view(mirsk::makeGenreView(pane));
  auto* table = view->findChild<QTableWidget*>("genreTable");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowCount(), 13);
  EXPECT_EQ(table->item(5, 0)->checkState(), Qt::Checked);
  // Changing the item's check state in code stands in for a mouse click; with 13 rows ticked at
  // the start, 12 stay stored.
  table->item(5, 0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(quarn::UserDefaults::standard().array(mirsk::kEpgCheckedGenreKey)->size(), 12u);
  EXPECT_FALSE(pane.rows()[5].checked);
}

}  // namespace
}  // namespace guide_test
