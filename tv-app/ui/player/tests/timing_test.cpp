// The timing objects and the playback control on a manual clock: the fall-back value, the
// smoothing filter's exact sequences, skip runs and seeks.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/scheduler.h"
#include "tv-app/model/play_control.h"
#include "tv-app/model/timing_objects.h"

namespace {

using mirsk::AutoRestoreObject;
using mirsk::PlayControl;
using mirsk::TransientDelay;
using quarn::ui::ManualScheduler;
using Changes = std::vector<std::pair<double, double>>;

// Reaching zero pending timers matters as much as the values: once the value has fallen back,
// nothing is left to fire a second change. The observer list also shows that the repeated 15 was
// not reported.
TEST(AutoRestoreObjectTest, FallsBackAfterItsIntervalOnce) {
  ManualScheduler s;
  AutoRestoreObject o(0, 1.5, s);
  Changes seen;
  o.observeValue([&](double a, double b) { seen.emplace_back(a, b); });
  o.setValue(15);
  s.advance(1.0);
  o.setValue(15);  // equal values ignored: the fall-back stays at 1.5 s
  s.advance(0.49);
  EXPECT_EQ(o.value(), 15);
  s.advance(0.01);
  EXPECT_EQ(o.value(), 0);
  EXPECT_EQ(seen, (Changes{{0, 15}, {15, 0}}));
  EXPECT_EQ(s.pendingTimers(), 0u);
}

// With equal values allowed, the second 15 is a change in its own right: observers get (15, 15)
// and the 1.5 s start again at 1.0 s, so the value holds at 2.49 s and falls back at 2.5 s.
TEST(AutoRestoreObjectTest, EqualValuesRestartTheFallBackWhenAllowed) {
  ManualScheduler s;
  AutoRestoreObject o(0, 1.5, s);
  o.setAllowEqualValue(true);
  Changes seen;
  o.observeValue([&](double a, double b) { seen.emplace_back(a, b); });
  o.setValue(15);
  s.advance(1.0);
  o.setValue(15);
  s.advance(1.49);
  EXPECT_EQ(o.value(), 15);
  s.advance(0.01);  // 2.5 s
  EXPECT_EQ(o.value(), 0);
  EXPECT_EQ(seen, (Changes{{0, 15}, {15, 15}, {15, 0}}));
}

// Setting the initial value drops the timer at once instead of letting it fire on a value already
// restored. stop() also drops the timer but leaves the value, so 7 is still there after 100 s.
TEST(AutoRestoreObjectTest, TheInitialValueAndStopCancelTheFallBack) {
  ManualScheduler s;
  AutoRestoreObject o(0, 1.5, s);
  o.setValue(3);
  o.setValue(0);
  EXPECT_EQ(s.pendingTimers(), 0u);
  o.setValue(7);
  o.stop();
  s.advance(100);
  EXPECT_EQ(o.value(), 7);
}

// Outputs of the first n ticks.
std::vector<double> ticks(ManualScheduler& s, TransientDelay& d, int n) {
  std::vector<double> out;
  // The observer writes into the local vector, so it has to be removed before returning; a later
  // tick would otherwise write to a dead object. It is called on each tick, even when the output
  // repeats, which is why a settled filter still yields 1.0, 1.0, 1.0.
  const int id = d.observeTransientValue([&](double, double v) { out.push_back(v); });
  for (int i = 0; i < n; ++i) s.advance(TransientDelay::kDt);
  d.removeObserver(id);
  return out;
}

// The expected values fit a distance to the input that halves each tick and is shown to the
// nearest 0.05: 0.875 appears as 0.9, 0.9375 and 0.96875 both as 0.95, and 0.984 as 1.0. The
// comparison is exact, so the filter must yield these very doubles.
TEST(TransientDelayTest, SettlesOnTheInputInSixTicks) {
  ManualScheduler s;
  TransientDelay d(s);
  d.setInput(1);
  EXPECT_EQ(ticks(s, d, 8), (std::vector<double>{0.5, 0.75, 0.9, 0.95, 0.95, 1.0, 1.0, 1.0}));
  // After 12 or 13 ticks at 1 the way down is symmetric; the state is not yet exactly 0.1.
  ticks(s, d, 4);
  d.setInput(0);
  EXPECT_EQ(ticks(s, d, 6), (std::vector<double>{0.5, 0.25, 0.1, 0.05, 0.05, 0.0}));
}

// Sixty ticks let the filter reach its limit in double precision, where twelve leave it a little
// short. The third step down then lies exactly halfway between 0.10 and 0.15 and goes up to 0.15;
// from just below, as in the test before, it goes to 0.1.
TEST(TransientDelayTest, AStateOfExactlyATenthRoundsTheThirdStepUp) {
  ManualScheduler s;
  TransientDelay d(s);
  d.setInput(1);
  ticks(s, d, 60);
  d.setInput(0);
  EXPECT_EQ(ticks(s, d, 3), (std::vector<double>{0.5, 0.25, 0.15}));
  d.invalidate();
  EXPECT_EQ(s.pendingTimers(), 0u);
}

class FakePlayer : public mirsk::PlayInterface {
 public:
  int pause() override { return 0; }
  int resume() override { return 0; }
  // The destination is recorded before the result is returned, so refused seeks are listed too.
  // The position does not follow a seek; tests move it by hand.
  int seek(double p) override {
    seeks.push_back(p);
    return seekResult;
  }
  double currentPosition() override { return position; }
  double duration() override { return length; }

  double position = 0, length = 3600;
  int seekResult = 0;
  std::vector<double> seeks;
};

struct SkipCase {
  const char* name;
  // The position is apparent, while the player's own is position + offset; the duration goes
  // unchanged to both the player and the TimeInfo.
  double offset, duration, position;
  std::string presses;  // f forward, b back
  std::vector<double> shown;  // apparent position after each press
  std::vector<double> seeks;  // apparent seek destinations 1.5 s after the last press
};

// The table rests on steps of 15 s forward and 10 s back, and on destinations kept between 0 and
// 15 s before the end: 3590 + 15 gives 3585, not 3605. A change of direction counts from the
// position before the run, so 100 forward then back shows 115 and then 90, not 105.
TEST(PlayControlTest, SkipRunsAccumulateAndSeekOnceAfterTheLastPress) {
  const SkipCase cases[] = {
      {"three forward", 0, 3600, 100, "fff", {115, 130, 145}, {145}},
      {"forward at the end guard", 0, 3600, 3590, "f", {3585}, {3585}},
      {"back near the head", 0, 3600, 4, "b", {0}, {0}},
      {"back at the head: no run", 0, 3600, 0, "b", {0}, {}},
      {"forward then back starts afresh", 0, 3600, 100, "fb", {115, 90}, {90}},
      {"apparent times after an offset", 20, 3620, 100, "ff", {115, 130}, {130}},
      // A recording shorter than the end guard: every destination is 0.
      {"short recording forward", 0, 10, 3, "f", {0}, {0}},
      {"short recording back", 0, 10, 8, "b", {0}, {0}},
      {"back beyond the end guard", 0, 3600, 3599, "b", {3585}, {3585}},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualScheduler s;
    FakePlayer player;
    player.position = c.position + c.offset;
    player.length = c.duration;
    auto info = std::make_shared<mirsk::TimeInfo>(c.offset, c.duration, player.position);
    PlayControl control(info, &player, s);
    std::vector<double> shown;
    for (char p : c.presses) {
      p == 'f' ? control.skipForward() : control.skipBackward();
      shown.push_back(info->apparentPosition());
      // Half a second between presses keeps the run alive. With three presses the first is 1.5 s
      // old when the loop ends, so the empty seek list checked below shows that each press
      // restarts the wait.
      s.advance(0.5);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(player.seeks.empty());
    s.advance(1.0);
    std::vector<double> seeks;
    // Seeks reach the player in its own time: with an offset of 20, the apparent 130 arrives as
    // 150 and is turned back here.
    for (double a : player.seeks) seeks.push_back(a - c.offset);
    EXPECT_EQ(seeks, c.seeks);
    EXPECT_EQ(control.skipRepeatState().get(), 0);
    EXPECT_EQ(control.skipInterval(), 0);
  }
}

// The position of 7 is planted to tell polling apart from the seek target: 500 must stay shown
// until the first frame clears the busy state, and the next poll then shows 7.
TEST(PlayControlTest, BusySeeksDropRunsAndRefusalsClearAtOnce) {
  ManualScheduler s;
  FakePlayer player;
  player.position = 100;
  auto info = std::make_shared<mirsk::TimeInfo>(0, 3600, 100);
  PlayControl control(info, &player, s);
  control.pause();
  EXPECT_EQ(control.seek(500), 0);
  EXPECT_TRUE(control.isBusy().get());
  EXPECT_EQ(control.state().get(), 0);  // a seek resumes playing
  // While busy, polling reads nothing and a run that ends seeks nowhere.
  player.position = 7;
  s.advance(1.0);
  EXPECT_EQ(info->apparentPosition(), 500);
  control.skipForward();
  s.advance(1.5);
  EXPECT_EQ(player.seeks, (std::vector<double>{500}));
  control.firstFrameDisplayed();
  EXPECT_FALSE(control.isBusy().get());
  s.advance(1.0);
  EXPECT_EQ(info->apparentPosition(), 7);

  control.pause();
  // A refused seek passes the player's result back, leaves nothing busy that a first frame would
  // have to clear, and keeps the paused state.
  player.seekResult = 1;
  EXPECT_EQ(control.seek(50), 1);
  EXPECT_FALSE(control.isBusy().get());
  EXPECT_EQ(control.state().get(), 1);
}

// The guard is 15 s, so 0.999 of 1000 s shows 985 rather than 999. One entry in the seek list
// after press, move and release shows that the release alone seeks.
TEST(PlayControlTest, TheSeekBarKeepsToTheEndGuard) {
  ManualScheduler s;
  FakePlayer player;
  auto info = std::make_shared<mirsk::TimeInfo>(0, 1000, 0);
  PlayControl control(info, &player, s);
  control.startDraggingSeekbarWithNormalizedPos(1.0);
  EXPECT_EQ(info->apparentPosition(), 1000);  // the press is not clamped
  EXPECT_TRUE(control.isSeekbarDragging());
  control.seekbarValueChangeWithNormalizedPos(0.999);
  EXPECT_EQ(info->apparentPosition(), 985);
  control.endDraggingSeekbarWithNormalizedPos(1.0);
  EXPECT_EQ(player.seeks, (std::vector<double>{985}));
  // Shorter than the guard: the end of a drag seeks to 0, never below.
  auto shortInfo = std::make_shared<mirsk::TimeInfo>(0, 10, 0);
  FakePlayer shortPlayer;
  PlayControl shortControl(shortInfo, &shortPlayer, s);
  shortControl.endDraggingSeekbarWithNormalizedPos(0.9);
  EXPECT_EQ(shortPlayer.seeks, (std::vector<double>{0}));
}

// The poll adds the pending 15 s to the player's new position, 101 + 15 = 116, so the display does
// not jump back while a run waits. Disposing at 1.0 s, before the run ends, has to cancel the
// run's timer as well as the polling.
TEST(PlayControlTest, PollingShowsThePendingJumpAndDisposeStopsIt) {
  ManualScheduler s;
  FakePlayer player;
  player.position = 100;
  auto info = std::make_shared<mirsk::TimeInfo>(0, 3600, 100);
  PlayControl control(info, &player, s);
  control.skipForward();
  player.position = 101;
  s.advance(1.0);
  EXPECT_EQ(info->apparentPosition(), 116);
  control.dispose();
  EXPECT_EQ(s.pendingTimers(), 0u);
}

}  // namespace
