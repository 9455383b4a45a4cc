// The viewing pane against a fake Control and passcode window: the quality titles and the
// stored quality by connection, restarts of the playing programme, the full-HD rendering, the
// boxes shown per tuner, and the parental control through the passcode window.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/ui/settings/view_setting_pane.h"

namespace {

using mirsk::ViewSettingViewController;

struct FakeControl {
  bool tunnel = false, local = false, remoteReservation = false;
  int64_t mode = 1;
  std::optional<std::string> model = std::string("NTX-M100");
  int direct = 1, peer = 2;
  bool fullHd = false;
  int16_t pin = -1;
  int64_t age = -1;
  int restarts = 0;
  std::vector<bool> applied;
  std::vector<int> prompts;  // the passcode window's input modes
  int promptAnswer = 0;
  // What the window itself does in mode 0 when a passcode is entered.
  bool promptStoresNew = true;

  mirsk::SettingsContext context() {
    mirsk::SettingsContext c;
    c.viaTunnel = [this] { return tunnel; };
    c.isPairedInLocalTuner = [this] { return local; };
    c.isRemoteReservation = [this] { return remoteReservation; };
    c.connectionMode = [this] { return mode; };
    c.connectedTunerModelName = [this] { return model; };
    c.getVideoQuality = [this](uint8_t* q) { *q = uint8_t(direct); return 0; };
    c.getVideoQualityPeer = [this](uint8_t* q) { *q = uint8_t(peer); return 0; };
    c.setVideoQuality = [this](int64_t q) { direct = int(q); };
    c.setVideoQualityPeer = [this](int64_t q) { peer = int(q); };
    c.fullHdRendering = [this] { return fullHd; };
    c.storeFullHdRendering = [this](bool on) {
      if (on == fullHd) return false;
      fullHd = on;
      return true;
    };
    c.applyFullHdRendering = [this](bool on) { applied.push_back(on); };
    c.parentalPin = [this] { return pin; };
    c.clearParentalPin = [this] { pin = -1; };
    c.parentalAge = [this] { return age; };
    c.setParentalAge = [this](int64_t a) { age = a; };
    c.clearParentalAge = [this] { age = -1; };
    c.restartPlayer = [this] { ++restarts; };
    c.runPasscodeWindow = [this](int m) {
      prompts.push_back(m);
      if (m == 0 && promptStoresNew) {
        pin = 1234;
        age = 4;
      }
      return m == 0 ? 0 : promptAnswer;
    };
    return c;
  }
};

TEST(ViewSettingPane, QualityTitlesAndTheStoredQualityFollowTheConnection) {
  const struct {
    bool tunnel;
    int direct, peer;
    std::vector<std::string> titles;
    int selected;
  } cases[] = {
      {false, 1, 2, {"VIDEO_QUALITY_HI_SPEED", "VIDEO_QUALITY_HIGH", "VIDEO_QUALITY_MIDDLE", "VIDEO_QUALITY_LOW"}, 1},
      {true, 1, 2, {"VIDEO_QUALITY_HIGH", "VIDEO_QUALITY_MIDDLE", "VIDEO_QUALITY_LOW", "VIDEO_QUALITY_LOW_SPEED"}, 2},
      {false, 7, 0, {"VIDEO_QUALITY_HI_SPEED", "VIDEO_QUALITY_HIGH", "VIDEO_QUALITY_MIDDLE", "VIDEO_QUALITY_LOW"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tunnel ? "tunnel" : "direct");
    FakeControl control;
    control.tunnel = c.tunnel;
    control.direct = c.direct;
    control.peer = c.peer;
    ViewSettingViewController pane(control.context());
    pane.awake();
    std::vector<std::string> titles;
    for (int tag = 0; tag < 4; ++tag) titles.push_back(pane.qualityTitle(tag));
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(pane.selectedQualityTag(), c.selected);
  }
}

TEST(ViewSettingPane, AQualityIsStoredForItsConnectionAndRestartsThePlayer) {
  FakeControl control;
  control.tunnel = true;
  ViewSettingViewController pane(control.context());
  pane.awake();
  pane.selectedViewQuality(0);
  EXPECT_EQ(control.peer, 0);
  EXPECT_EQ(control.direct, 1);
  // The quality already selected restarts too; a tag out of range does nothing.
  pane.selectedViewQuality(0);
  pane.selectedViewQuality(4);
  EXPECT_EQ(control.restarts, 2);
  EXPECT_EQ(pane.selectedQualityTag(), 0);
  // In remote-reservation mode it is stored without a restart.
  control.remoteReservation = true;
  pane.selectedViewQuality(3);
  EXPECT_EQ(control.peer, 3);
  EXPECT_EQ(control.restarts, 2);
}

TEST(ViewSettingPane, FullHdRenderingIsAppliedOnlyWhenItChanges) {
  FakeControl control;
  control.local = true;
  ViewSettingViewController pane(control.context());
  pane.awake();
  EXPECT_EQ(pane.viewingQualityRow(), 1);
  pane.selectedViewingQuality(0);
  EXPECT_TRUE(control.fullHd);
  pane.selectedViewingQuality(0);  // stored already: nothing
  pane.selectedViewingQuality(2);  // no such row
  EXPECT_EQ(control.applied, std::vector<bool>{true});
  EXPECT_EQ(control.restarts, 1);
  pane.selectedViewingQuality(1);
  EXPECT_EQ(control.applied, (std::vector<bool>{true, false}));
  EXPECT_EQ(control.restarts, 2);
}

TEST(ViewSettingPane, TheBoxesShownByTunerAndConnection) {
  const struct {
    bool local;
    int64_t mode;
    const char* model;
    bool videoShown, videoEnabled, viewingShown, parentalShown;
  } cases[] = {
      {true, 1, "NTX-M100", false, true, true, true},
      {false, 1, "NTX-M100", true, true, false, true},
      {false, 3, "NTX-M100", true, false, false, true},
      {false, 1, "NTX-A150", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " mode " + std::to_string(c.mode) + (c.local ? " local" : ""));
    FakeControl control;
    control.local = c.local;
    control.mode = c.mode;
    control.model = std::string(c.model);
    ViewSettingViewController pane(control.context());
    pane.awake();
    EXPECT_EQ(pane.videoQualityBoxShown(), c.videoShown);
    EXPECT_EQ(pane.videoQualityEnabled(), c.videoEnabled);
    EXPECT_EQ(pane.viewingQualityBoxShown(), c.viewingShown);
    EXPECT_EQ(pane.parentalBoxShown(), c.parentalShown);
  }
}

TEST(ViewSettingPane, ParentalControlGoesThroughThePasscodeWindow) {
  FakeControl control;
  ViewSettingViewController pane(control.context());
  pane.awake();
  EXPECT_FALSE(pane.limitChecked());
  EXPECT_FALSE(pane.agePopupShown());
  // A new passcode: the window stores it with the age 4, which the pop-up then shows.
  pane.changeLimitSetting();
  EXPECT_EQ(control.prompts, std::vector<int>{0});
  EXPECT_TRUE(pane.limitChecked());
  EXPECT_TRUE(pane.agePopupShown());
  EXPECT_EQ(pane.selectedAge(), 4);
  // Another age with the passcode cancelled stays at 4; entered, it is stored.
  pane.selectAge(12);
  EXPECT_EQ(pane.selectedAge(), 4);
  control.promptAnswer = 1;
  pane.selectAge(12);
  EXPECT_EQ(control.age, 12);
  EXPECT_EQ(pane.selectedAge(), 12);
  // Switching off with the passcode cancelled leaves the box ticked and the settings kept.
  control.promptAnswer = 0;
  pane.changeLimitSetting();
  EXPECT_TRUE(pane.limitChecked());
  EXPECT_EQ(control.pin, 1234);
  control.promptAnswer = 1;
  pane.changeLimitSetting();
  EXPECT_EQ(control.prompts, (std::vector<int>{0, 2, 2, 1, 1}));
  EXPECT_FALSE(pane.limitChecked());
  EXPECT_EQ(control.pin, -1);
  EXPECT_EQ(control.age, -1);
}

}  // namespace
