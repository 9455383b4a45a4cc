// ui-probe osd --lose-signal beside the set the launcher's run script starts (every wave
// scanned, the setup done), in a private network namespace: while a service plays, a loss of
// signal scripted on the simulated tuner inside the driver proxy (its flag file) reaches the
// TV application through tuner server 0 as the current screen error E202 (or E201), which the
// player's error view draws on its plate; once the signal is back the error and the plate go.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

std::string text(const quarn::Dictionary& e, const std::string& key) {
  auto v = e.find(key);
  return v != e.end() && v->second.string() ? *v->second.string() : std::string();
}

double real(const quarn::Dictionary& e, const std::string& key) {
  auto v = e.find(key);
  return v != e.end() && v->second.is_number() ? v->second.to_real() : -1;
}

std::vector<double> numbers(const quarn::Dictionary& e, const std::string& key) {
  std::vector<double> out;
  auto v = e.find(key);
  if (v != e.end() && v->second.array())
    for (const quarn::Value& n : *v->second.array()) out.push_back(n.to_real());
  return out;
}

TEST_F(BesideTheLauncherSet, AScriptedLossOfSignalShowsItsErrorOnThePlateUntilTheSignalComesBack) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());

  int status = -1;
  const std::string out = command_output(
      "'" + bin_dir() + "/ui-probe' osd --service 1024 --lose-signal --seconds 25 2>'" + home + "/signal.err'", &status);
  const std::string why = out + read_text(home + "/signal.err");
  EXPECT_EQ(status, 0) << why;

  // From the loss on: the current error and its plate; then, the signal back, no error left
  // and nothing drawn.
  std::vector<quarn::Dictionary> steps;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out))
    if (!steps.empty() || text(e, "event") == "signal-lost") steps.push_back(e);
  ASSERT_GE(steps.size(), 3u) << why;
  // The first error event after the loss is the error itself. Other notices may come between
  // (the first frame's, when the picture starts late on a loaded machine).
  auto error_event = [](const std::string& name) { return name.rfind("screen-error", 0) == 0 || name == "error-plate"; };
  size_t first = 1;
  while (first < steps.size() && !error_event(text(steps[first], "event"))) ++first;
  ASSERT_LT(first, steps.size()) << why;
  EXPECT_EQ(text(steps[first], "event"), "screen-error") << why;
  const std::string code = text(steps[first], "code");
  EXPECT_TRUE(code == "E202" || code == "E201") << why;

  const quarn::Dictionary* shown = nullptr;
  const quarn::Dictionary* gone = nullptr;
  bool back = false, cleared = false;
  for (const quarn::Dictionary& e : steps) {
    const std::string name = text(e, "event");
    back = back || name == "signal-back";
    cleared = cleared || (back && name == "screen-error-cleared");
    if (name == "error-plate") (back ? gone : shown) = &e;
  }
  ASSERT_TRUE(shown) << why;
  EXPECT_EQ(text(*shown, "code"), code) << why;
  auto visible = shown->find("visible");
  EXPECT_TRUE(visible != shown->end() && visible->second.to_bool()) << why;
  const std::vector<double> view = numbers(*shown, "view"), plate = numbers(*shown, "plate"),
                            box = numbers(*shown, "text_box"), ink = numbers(*shown, "ink");
  ASSERT_EQ(view.size(), 2u) << why;
  ASSERT_EQ(plate.size(), 4u) << "no plate drawn\n" << why;
  ASSERT_EQ(box.size(), 2u) << why;
  // Black at 0.7 alpha, 1.05 times the message's box, centred in the view, the text on it.
  EXPECT_NEAR(real(*shown, "alpha"), 0.7, 0.02) << why;
  EXPECT_NEAR(plate[2], 1.05 * box[0], 2.5) << why;
  EXPECT_NEAR(plate[3], 1.05 * box[1], 2.5) << why;
  EXPECT_NEAR(plate[0] + plate[2] / 2, view[0] / 2, 1.5) << why;
  EXPECT_NEAR(plate[1] + plate[3] / 2, view[1] / 2, 1.5) << why;
  ASSERT_EQ(ink.size(), 4u) << "no text on the plate\n" << why;
  EXPECT_TRUE(ink[0] > plate[0] && ink[0] + ink[2] < plate[0] + plate[2] && ink[1] > plate[1] &&
              ink[1] + ink[3] < plate[1] + plate[3])
      << "the text is not on the plate\n" << why;

  EXPECT_TRUE(cleared) << "the error stayed after the signal came back\n" << why;
  ASSERT_TRUE(gone) << why;
  EXPECT_TRUE(numbers(*gone, "plate").empty()) << "a plate without an error\n" << why;
}

}  // namespace
