// The main window's tab view: which tabs it has, and whether selecting a tab shows it.
#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/shell/main_tab_view_controller.h"
#include "tv-app/shell/viewer_panes.h"

namespace {

using mirsk::MainTabViewController;

// Checks the tab controller against two sources of state: local flags handed in through Links, and
// the shared Control that the factory's controller consults. Each selection is followed by a look
// at the hidden state or the selected identifier. The lambdas capture the flags by reference, so
// changing a flag changes what an existing controller is told at its next question.
TEST(MainTabsTest, TabsAndTheirVisibility) {
  // The last argument 0 keeps a platform already set in the environment. The variable has to be
  // there before the application object is built, since Qt picks its platform plugin then.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "tv_bridge_tabs_test";
  char* argv[] = {name, nullptr};
  quarn::ui::Application app(argc, argv);

  bool remote = false, playing = false;
  MainTabViewController::Links links;
  links.isRemoteReservation = [&] { return remote; };
  links.isPlayingContent = [&] { return playing; };
  {
    MainTabViewController tabs(nullptr, links);
    EXPECT_EQ(tabs.mainTabView().identifiers(), (std::vector<std::string>{"Player", "RecordList", "ReserveList"}));
    EXPECT_TRUE(tabs.mainTabView().isHidden());
    struct Step {
      const char* select;
      bool playing;
      bool hidden;
      const char* selected;
    };
    const Step steps[] = {
        {"RecordList", false, false, "RecordList"},  // nothing plays: shown
        {"Player", false, true, "Player"},
        {"RecordList", true, true, "RecordList"},  // a recording plays: stays hidden
        {"ReserveList", true, false, "ReserveList"},
        {"Other", false, false, "ReserveList"},  // unknown: selection and visibility stay
        {"Player", false, true, "Player"},
        {"Other", false, true, "Player"},
    };
    // The steps share one controller, so their order matters: the first "Other" expects
    // "ReserveList" and a shown view because the step before left them so, the last one "Player"
    // and a hidden view.
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.select) + (s.playing ? " while playing" : ""));
      playing = s.playing;
      tabs.selectTabViewItemWithIdentifier(s.select);
      EXPECT_EQ(tabs.mainTabView().isHidden(), s.hidden);
      EXPECT_EQ(tabs.selectedTabViewItemIdentifier().value_or("none"), s.selected);
      EXPECT_TRUE(tabs.isTabItemIdentifierSelected(s.selected));
    }
  }
  // The main window's tab view asks Control's recorded-playback controller whether a
  // recording plays.
  {
    std::unique_ptr<mirsk::MainTabPane> pane = mirsk::makeMainTabViewController(nullptr);
    auto* made = dynamic_cast<MainTabViewController*>(pane.get());
    ASSERT_NE(made, nullptr);
    mirsk::RecPlayController* player = mirsk::Control::sharedInstance().playController();
    player->setPlayingContent(mirsk::MediaContent::initWithInfo(quarn::Dictionary{{"object_id", "r1"}}));
    made->selectTabViewItemWithIdentifier("RecordList");
    EXPECT_TRUE(made->mainTabView().isHidden());
    player->setPlayingContent(nullptr);
    // The same identifier as before, with only the content cleared in between: the visibility has
    // to be worked out anew on each selection, even of the same tab.
    made->selectTabViewItemWithIdentifier("RecordList");
    EXPECT_FALSE(made->mainTabView().isHidden());
  }
  // Remote reservation: no player tab.
  remote = true;
  // Built after the flag is set, because the list of tabs is compared before anything is selected.
  MainTabViewController tabs(nullptr, links);
  EXPECT_EQ(tabs.mainTabView().identifiers(), (std::vector<std::string>{"RecordList", "ReserveList"}));
  tabs.selectTabViewItemWithIdentifier("Player");
  EXPECT_FALSE(tabs.isTabItemIdentifierSelected("Player"));
}

}  // namespace
