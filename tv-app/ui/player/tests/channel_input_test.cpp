// The channel number window: its logic over the real channel store (numbers and branches, the
// wrong lengths, a number not stored against a type without channels, the one-segment model),
// the digit formatters, and the Qt window offscreen driven with QTest, with the scroll helper.
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/ui/window_identity.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/ui/player/channel_input_controller.h"
#include "tv-app/ui/player/channel_input_window_controller.h"
#include "tv-app/ui/player/number_formatters.h"
#include "tools/testing/offscreen_app.h"

using namespace mirsk;

namespace {

// Channels made here differ in service id, number and branch alone, and the service id is what the
// select log line prints: 0x0400 appears there as 1024 and 0x0401 as 1025.
ChannelRef stored(uint16_t sid, uint16_t number, uint8_t branch) {
  return Channel::channelWithInfo({{"originalNetworkId", 0x7FE1},
                                   {"serviceId", sid},
                                   {"threeDigitNumbr", number},
                                   {"branchNumber", branch},
                                   {"serviceType", 1},
                                   {"frequency", 473142857}});
}

// The channel store is one shared instance, so it is reset before and after each test to keep
// channels from leaking into another. What the controller asks of selectChannel, pushScreenError
// and errorAlert lands as a line in log, which the tests compare.
class ChannelInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ChannelList::sharedInstance().reset();
    // Terrestrial 011 and 011-2; no BS or CS channel.
    ChannelList::sharedInstance().setChannels(ChannelArray{stored(0x0400, 11, 0), stored(0x0401, 11, 2)});
  }
  void TearDown() override { ChannelList::sharedInstance().reset(); }
  // The callbacks hold this, so the fixture must outlive the controller that gets them. The model
  // is read when the controller asks, so a test can change it at any point.
  ChannelInputController::Services services() {
    ChannelInputController::Services s;
    s.connectedTunerModelName = [this] { return model; };
    s.selectChannel = [this](const ChannelRef& c) { log.push_back("select " + std::to_string(c->serviceId())); };
    s.pushScreenError = [this](uint32_t code) { log.push_back("error " + std::to_string(code)); };
    s.errorAlert = [this](const std::string& m, const std::string& i) { log.push_back("alert " + m + " " + i); };
    return s;
  }
  std::optional<std::string> model = std::string("NTX-M100");
  std::vector<std::string> log;
};

}  // namespace

TEST_F(ChannelInput, DoneSelectsReportsOrRefuses) {
  // index is the segment tag, 0 for terrestrial and 1 for BS; closes is the value done() must
  // return, which is false here just for text of the wrong form.
  struct Case {
    const char* text;
    unsigned index;
    bool closes;
    std::string outcome;
  };
  // Three digits ask for branch 0, and a fourth digit is the branch: 0112 is read as 011 and 2,
  // which is service 1025, while 0113 has the right form but names a branch that is not stored.
  const std::vector<Case> cases = {
      {"011", 0, true, "select 1024"},
      {"0112", 0, true, "select 1025"},
      {"01", 0, false, "alert ERR_INVALID_DIGIT ERR_INVALID_DIGIT_INFO"},
      {"01123", 0, false, "alert ERR_INVALID_DIGIT ERR_INVALID_DIGIT_INFO"},
      {"01a", 0, false, "alert ERR_INVALID_DIGIT ERR_INVALID_DIGIT_INFO"},
      // Not stored, but the terrestrial list has channels: E204 over the picture.
      {"012", 0, true, "error " + std::to_string(0xE204)},
      {"0113", 0, true, "error " + std::to_string(0xE204)},
      // No BS channel at all: the alert, and no screen error.
      {"011", 1, true, "alert CSS-EA-001 CSS-EA-001_INFO"},
  };
  for (const Case& c : cases) {
    log.clear();
    ChannelInputController input(services());
    EXPECT_EQ(input.done(c.text, c.index), c.closes) << c.text;
    // Comparing the whole log checks that exactly one thing happened, so a screen error in
    // addition to the alert would fail too.
    EXPECT_EQ(log, std::vector<std::string>{c.outcome}) << c.text;
  }
}

TEST_F(ChannelInput, OnlyTerrestrialWithTheOneSegmentModel) {
  // Makes a new controller on each call, so the model set just before is the one it sees. Label
  // and tag are joined, giving TR0 for label TR with tag 0.
  const auto labels = [this] {
    std::vector<std::string> out;
    for (const auto& s : ChannelInputController(services()).segments()) out.push_back(s.label + std::to_string(s.tag));
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"TR0", "BS1", "CS2"}));
  model = "NTX-A150";
  EXPECT_EQ(labels(), std::vector<std::string>{"TR0"});
  model.reset();
  EXPECT_EQ(labels().size(), 3u);
}

TEST(NumberFormatters, DigitsUpToTheirLength) {
  InputNumberFormatter three(3);
  ThreeDigitNumberFormatter channel;
  // validate() takes both arguments by non-const reference, hence the local copies. An
  // Intermediate result counts as not valid here, so the accepted texts must be complete as they
  // stand, the empty one included.
  const auto valid = [](const QValidator& v, const char* text) {
    QString s = QString::fromUtf8(text);
    int pos = 0;
    return v.validate(s, pos) == QValidator::Acceptable;
  };
  for (const char* ok : {"", "1", "255"}) EXPECT_TRUE(valid(three, ok)) << ok;
  for (const char* bad : {"2555", "2a", "-1", " 1"}) EXPECT_FALSE(valid(three, bad)) << bad;
  for (const char* ok : {"", "011", "0112"}) EXPECT_TRUE(valid(channel, ok)) << ok;
  // A fifth character, and a full-width digit, can't be typed.
  for (const char* bad : {"01123", "\xEF\xBC\x91"}) EXPECT_FALSE(valid(channel, bad)) << bad;
  EXPECT_EQ(TransparentScroller::zeroHeight(), 0.0);
}

TEST_F(ChannelInput, WindowTypesSelectsAndCloses) {
  quarn::testing::offscreenApp();
  ChannelInputWindowController window(services());
  int closes = 0;
  window.will_close = [&](WindowController*) { ++closes; };
  window.showWindow();
  ASSERT_NE(window.window(), nullptr);
  EXPECT_EQ(quarn::ui::windowIdentity(window.window()), "ChannelInputWindowController");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
  EXPECT_EQ(window.broadcastTypeSelector()->buttons().size(), 3);
  EXPECT_EQ(window.broadcastTypeSelector()->checkedId(), 0);

  // Too few digits: the alert, and the window stays.
  QTest::keyClicks(window.channelField(), "01");
  // The refused 01 stays in the field, and the next keys are added to it: 1 and 2 make 0112, x is
  // dropped, and 3 would be a fifth character.
  QTest::mouseClick(window.doneButton(), Qt::LeftButton);
  EXPECT_EQ(log, std::vector<std::string>{"alert ERR_INVALID_DIGIT ERR_INVALID_DIGIT_INFO"});
  EXPECT_TRUE(window.window()->isVisible());
  EXPECT_EQ(closes, 0);

  // The fifth digit and a letter are not taken.
  QTest::keyClicks(window.channelField(), "12x3");
  EXPECT_EQ(window.channelField()->text(), "0112");
  log.clear();
  QTest::keyClick(window.channelField(), Qt::Key_Return);
  EXPECT_EQ(log, std::vector<std::string>{"select 1025"});
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(window.window()->isVisible());

  // Shown again, BS chosen: no BS channel is stored.
  window.showWindow();
  QTest::mouseClick(window.broadcastTypeSelector()->button(1), Qt::LeftButton);
  EXPECT_EQ(window.broadcastTypeSelector()->checkedId(), 1);
  log.clear();
  QTest::mouseClick(window.doneButton(), Qt::LeftButton);
  EXPECT_EQ(log, std::vector<std::string>{"alert CSS-EA-001 CSS-EA-001_INFO"});
  // The alert for a type without channels still closes the window, unlike the alert for invalid
  // digits.
  EXPECT_EQ(closes, 2);

  window.showWindow();
  QTest::mouseClick(window.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(closes, 3);
  EXPECT_FALSE(window.window()->isVisible());
}

TEST(TransparentScrollerView, BarsTakeNoRoomAndNeverShow) {
  quarn::testing::offscreenApp();
  QScrollArea area;
  // Without a frame the viewport can be as large as the area itself, which the size check below
  // relies on.
  area.setFrameShape(QFrame::NoFrame);
  auto* content = new QLabel("wide");
  // Larger than the area on both axes, so both bars would normally be shown. setWidget() gives the
  // area ownership of the label, so no delete is needed.
  content->setFixedSize(2000, 2000);
  area.setWidget(content);
  area.resize(300, 200);
  TransparentScroller::hideScrollers(&area);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  EXPECT_FALSE(area.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area.verticalScrollBar()->isVisible());
  EXPECT_EQ(area.viewport()->size(), QSize(300, 200));
  // It still scrolls.
  area.horizontalScrollBar()->setValue(500);
  // The horizontal range is 2000 - 300 = 1700, so 500 is not clamped and moves the content left by
  // that amount.
  EXPECT_EQ(content->x(), -500);
}
