// The fade-out on a hand-driven clock: the opacity's steps after a move and after the last one,
// moves that keep it up, blocking views and their hold, the ignored square around the last
// location, a view registered late, and when the cursor hides.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/ui/player/fadeout_manager.h"

using namespace mirsk;

namespace {

struct View : FadeoutClient {
  explicit View(bool fades) { setIsFadeoutable(fades); }
  void setAlphaValue(double a) override { alpha = a; }
  double alpha = -1;
};

struct Cursor : FadeoutCursorHost {
  bool isFullScreenPlayerInFront() override { return fullScreenPlayer; }
  void setCursorHiddenUntilMouseMoves(bool h) override { calls.push_back(h); }
  bool fullScreenPlayer = false;
  std::vector<bool> calls;
};

class Fadeout : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.setCursorHost(&cursor);
    manager.registerView(&fading);
    manager.registerView(&background);
    clock.advance(0.001);
  }
  void TearDown() override { manager.unregisterAll(); }
  // The fading view's opacity after each of n 0.1 s ticks, rounded to 0.01.
  std::vector<double> ticks(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      clock.advance(0.1);
      out.push_back(std::round(fading.alpha * 100) / 100);
    }
    return out;
  }
  quarn::ui::ManualScheduler clock;
  FadeoutManager manager{clock};
  Cursor cursor;
  View fading{true}, background{false};
};

TEST_F(Fadeout, AMoveFadesInAndTheControlsFadeOutAfterTheLastMove) {
  EXPECT_EQ(fading.alpha, 0);
  manager.mouseMoved();
  EXPECT_EQ(ticks(7), (std::vector<double>{0.5, 0.75, 0.9, 0.95, 0.95, 1.0, 1.0}));
  // Moves every second keep the controls up.
  for (int i = 0; i < 3; ++i) {
    manager.mouseMoved();
    clock.advance(1.0);
    EXPECT_EQ(fading.alpha, 1.0);
  }
  // 1.25 s after the last move the mirror steps down.
  clock.advance(0.25 - 0.05);
  EXPECT_EQ(fading.alpha, 1.0);
  EXPECT_EQ(ticks(7), (std::vector<double>{0.5, 0.25, 0.1, 0.05, 0.05, 0.0, 0.0}));
  // The background does not fade.
  EXPECT_EQ(background.alpha, -1);
}

TEST_F(Fadeout, BlockingAreasHoldFullOpacityUntilTheLastIsLeft) {
  manager.mouseMoved();
  clock.advance(1.25 + 0.25);  // half-way down
  ASSERT_GT(fading.alpha, 0);
  ASSERT_LT(fading.alpha, 1);
  View area1(true), area2(true);
  manager.registerView(&area1);
  manager.registerView(&area2);
  area1.setIsBlocking(true);
  manager.updateBlockingState();
  area2.setIsBlocking(true);
  manager.updateBlockingState();
  clock.advance(10);
  EXPECT_EQ(fading.alpha, 1.0);
  EXPECT_EQ(area1.alpha, 1.0);
  // Leaving one while in the other keeps the hold; moves change nothing.
  area1.setIsBlocking(false);
  manager.updateBlockingState();
  manager.mouseMoved();
  clock.advance(10);
  EXPECT_EQ(fading.alpha, 1.0);
  // Leaving the last lets the fade start 1.25 s later.
  area2.setIsBlocking(false);
  manager.updateBlockingState();
  clock.advance(1.2);
  EXPECT_EQ(fading.alpha, 1.0);
  clock.advance(0.1);
  EXPECT_EQ(fading.alpha, 0.5);
  clock.advance(2);
  EXPECT_EQ(fading.alpha, 0.0);
  // resetBlocking clears every view's block.
  area1.setIsBlocking(true);
  manager.updateBlockingState();
  clock.advance(1);
  EXPECT_EQ(fading.alpha, 1.0);
  manager.resetBlocking();
  EXPECT_FALSE(area1.isBlocking());
  clock.advance(3);
  EXPECT_EQ(fading.alpha, 0.0);
  manager.unregisterView(&area1);
  manager.unregisterView(&area2);
}

TEST_F(Fadeout, AViewRegisteredLateTakesTheCurrentOpacity) {
  View hidden(true);
  manager.registerView(&hidden);
  clock.advance(0);
  EXPECT_EQ(hidden.alpha, 0.0);
  manager.mouseMoved();
  clock.advance(1);
  View shown(true), still(false);
  manager.registerView(&shown);
  manager.registerView(&still);
  clock.advance(0);
  EXPECT_EQ(shown.alpha, 1.0);
  EXPECT_EQ(still.alpha, -1);
  manager.unregisterView(&shown);
  clock.advance(3);
  EXPECT_EQ(shown.alpha, 1.0);  // no longer told
  EXPECT_EQ(hidden.alpha, 0.0);
  EXPECT_TRUE(manager.isRegistered(&hidden));
  manager.unregisterAll();
  EXPECT_FALSE(manager.isRegistered(&hidden));
}

TEST(FadeoutMoveFilterTest, TheSquareAroundTheLastLocationIsIgnored) {
  FadeoutMoveFilter filter;
  struct Case {
    double x, y;
    bool accepted;
  };
  // From the origin: the square spans [-2, 2) on both axes; the reference follows each report.
  for (const Case& c : {Case{1, 1, false}, Case{-2, -2, false}, Case{2, 0, true}, Case{3.5, 1.5, false},
                        Case{-0.5, 0, true}, Case{-0.5, 2.4, true}, Case{-0.5, 0.5, false}})
    EXPECT_EQ(filter.accept(c.x, c.y), c.accepted) << c.x << "," << c.y;
}

TEST_F(Fadeout, TheCursorHidesOnlyAtZeroInTheFullScreenPlayer) {
  // In a window it never hides.
  manager.mouseMoved();
  clock.advance(4);
  EXPECT_EQ(fading.alpha, 0.0);
  EXPECT_TRUE(cursor.calls.empty());

  cursor.fullScreenPlayer = true;
  manager.mouseMoved();
  for (int i = 0; i < 17; ++i) {
    clock.advance(0.1);
    EXPECT_TRUE(cursor.calls.empty()) << "at alpha " << fading.alpha;
  }
  // The last step down to 0 hides it.
  clock.advance(1.5);
  EXPECT_EQ(fading.alpha, 0.0);
  EXPECT_EQ(cursor.calls, std::vector<bool>{true});

  // Entering full screen asks again 3 s later; leaving cancels that and shows the cursor.
  cursor.calls.clear();
  manager.windowWillEnterFullScreen();
  clock.advance(2.9);
  EXPECT_TRUE(cursor.calls.empty());
  clock.advance(0.2);
  EXPECT_EQ(cursor.calls, std::vector<bool>{true});
  cursor.calls.clear();
  manager.windowWillEnterFullScreen();
  clock.advance(1);
  manager.windowDidExitFullScreen();
  clock.advance(5);
  EXPECT_EQ(cursor.calls, std::vector<bool>{false});
}

}  // namespace
