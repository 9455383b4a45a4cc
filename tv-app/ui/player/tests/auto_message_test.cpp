// The broadcast auto-message overlay: Shift-JIS lengths (a character without a Shift-JIS form
// counts two bytes), the wrapping at 36 bytes and 8 lines, the display actions, the positions,
// and the drawing read back from offscreen renders at the positions its layout gives.
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/canvas.h"
#include "tools/testing/testing.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/player/auto_message.h"
#include "tv-app/ui/player/viewer_overlays.h"
#include "tools/testing/offscreen_app.h"

using namespace mirsk;
using quarn::ui::Color;
using quarn::ui::ImageCanvas;
using quarn::ui::Pixel;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<size_t> lineLengths(const std::string& wrapped) {
  std::vector<size_t> out;
  for (const std::string& line : tokenize(wrapped, "\r")) out.push_back(shiftJisLength(line));
  return out;
}

quarn::Value message(const std::string& text, bool erasable, int h = 1, int v = 1) {
  return quarn::Dictionary{{"message", text},
                           {"isErasable", erasable},
                           {"horizontal", int64_t{h}},
                           {"vertical", int64_t{v}},
                           {"isErase", false}};
}

const quarn::Value kErase = quarn::Dictionary{{"isErase", true}};

}  // namespace

TEST(AutoMessageText, ShiftJisLengths) {
  EXPECT_EQ(shiftJisLength("abc"), 3u);
  EXPECT_EQ(shiftJisLength("ｱ"), 1u);  // half-width katakana
  EXPECT_EQ(shiftJisLength("テスト"), 6u);
  // No Shift-JIS form: two bytes each, as is a byte that is no UTF-8.
  EXPECT_EQ(shiftJisLength("\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(shiftJisLength("a\xFF" "b"), 4u);
}

TEST(AutoMessageText, WrapsAtThirtySixBytesAndEightLines) {
  struct Case {
    std::string text;
    std::vector<size_t> lines;
  };
  const std::vector<Case> cases = {
      {repeat("あ", 40), {36, 36, 8}},                      // 18, 18 and 4 characters
      {repeat("\xF0\x9F\x98\x80", 40), {36, 36, 8}},        // characters without a Shift-JIS form
      {repeat("a", 80), {36, 36, 8}},
      {"a" + repeat("あ", 18), {35, 2}},                    // a full-width character never splits
      {repeat("あ", 18), {36}},
      {"first\rsecond", {5, 6}},
      {repeat("line\r", 10), {4, 4, 4, 4, 4, 4, 4, 4}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lineLengths(wrapAutoMessage(c.text)), c.lines) << c.text;
}

TEST(AutoMessageState, ActionsAndTheViewersClose) {
  AutoMessage m;
  EXPECT_FALSE(m.shown());
  m.receive(message("erasable", true, 0, 2));
  EXPECT_EQ(m.displayAction(), AutoMessage::kErasable);
  EXPECT_TRUE(m.canCloseAutoMessage());
  EXPECT_EQ(m.horizontalPosition(), 0);
  EXPECT_EQ(m.verticalPosition(), 2);
  m.close();
  EXPECT_FALSE(m.shown());
  EXPECT_EQ(m.horizontalPosition(), 1);
  EXPECT_FALSE(m.message());

  m.receive(message("stays", false));
  EXPECT_EQ(m.displayAction(), AutoMessage::kNotErasable);
  EXPECT_FALSE(m.canCloseAutoMessage());
  m.close();
  EXPECT_TRUE(m.shown());
  EXPECT_EQ(m.message(), "stays");
  m.receive(kErase);
  EXPECT_FALSE(m.shown());
  EXPECT_EQ(m.displayAction(), AutoMessage::kErased);
}

TEST(AutoMessageDrawing, FontSizeAndPositions) {
  quarn::testing::offscreenApp();
  EXPECT_DOUBLE_EQ(AutoMessage::textAttributes(800, 1, "").font.pointSize, 16);
  EXPECT_DOUBLE_EQ(AutoMessage::textAttributes(1920, 1, "").font.pointSize, 24);
  ImageCanvas canvas(800, 450);
  const auto frame = [&](int h, int v) {
    AutoMessage m;
    m.receive(message("位置", true, h, v));
    return m.textFrame(canvas, AutoMessage::textAttributes(800, 1, ""));
  };
  const quarn::ui::Rect centred = frame(1, 1);
  EXPECT_EQ(frame(3, 3), centred);
  EXPECT_NEAR(centred.x + centred.width / 2, 400, 0.01);
  EXPECT_NEAR(centred.y + centred.height / 2, 225, 0.01);
  EXPECT_NEAR(frame(0, 0).x, 40, 0.01);
  EXPECT_NEAR(frame(0, 0).y, 22.5, 0.01);
  const quarn::ui::Rect bottomRight = frame(2, 2);
  EXPECT_NEAR(bottomRight.x + bottomRight.width, 760, 0.01);
  EXPECT_NEAR(bottomRight.y + bottomRight.height, 427.5, 0.01);
}

// Over white: the box is black at 0.5 (about 128 a channel) 1.05 times the text rectangle,
// with corners of radius 8 in a view 800 wide; nothing at alpha 0.
TEST(AutoMessageDrawing, BoxPixels) {
  quarn::testing::offscreenApp();
  AutoMessage m;
  m.receive(message(repeat("字", 16) + "\r" + repeat("字", 16), true));
  ImageCanvas canvas(800, 450, Color::gray(1));
  const quarn::ui::Rect text = m.textFrame(canvas, AutoMessage::textAttributes(800, 1, ""));
  ASSERT_GT(text.width, 200);
  ASSERT_GT(text.height, 20);
  m.draw(canvas, 1.0, "");
  const double left = text.x - text.width * 0.025, right = text.x + text.width * 1.025;
  const double top = text.y - text.height * 0.025, bottom = text.y + text.height * 1.025;
  const int midY = static_cast<int>(text.y + text.height / 2);
  const auto grey = [&](double x, double y) { return canvas.pixel(static_cast<int>(x), static_cast<int>(y)).r; };
  // Inside the box, in its margin beside the text.
  EXPECT_NEAR(grey(left + 2, midY), 128, 3);
  EXPECT_NEAR(grey(right - 3, midY), 128, 3);
  EXPECT_NEAR(grey(text.x + text.width / 2, top + 0.6), 128, 30);  // the top edge row, antialiased
  // Outside the box.
  EXPECT_EQ(grey(left - 2, midY), 255);
  EXPECT_EQ(grey(right + 2, midY), 255);
  EXPECT_EQ(grey(text.x + text.width / 2, top - 2), 255);
  EXPECT_EQ(grey(text.x + text.width / 2, bottom + 2), 255);
  // The rounded corner: a pixel one in from the corner is outside an arc of radius 8, one
  // eight in along the edge is inside.
  EXPECT_GT(grey(left + 1, top + 1), 240);
  EXPECT_GT(grey(right - 2, bottom - 2), 240);
  EXPECT_NEAR(grey(left + 1, top + 9), 128, 3);
  EXPECT_NEAR(grey(left + 9, top + 1.5), 128, 30);
  // The text is drawn in white 0.8 over the box.
  int light = 0;
  for (int x = static_cast<int>(text.x); x < text.x + text.width; ++x) light += grey(x, midY - 4) > 150 ? 1 : 0;
  EXPECT_GT(light, 0);

  ImageCanvas none(800, 450, Color::gray(1));
  m.draw(none, 0.0, "");
  EXPECT_EQ(none.pixel(static_cast<int>(left + 2), midY), (Pixel{255, 255, 255, 255}));
}

// The overlay as the player makes it: a notification from another thread shows the message on
// the main thread; the viewer's close hides an erasable one.
TEST(AutoMessageView, NotificationShowsAndCloseHides) {
  quarn::testing::offscreenApp();
  QWidget player;
  player.resize(800, 450);
  std::unique_ptr<AutoMessageOverlay> overlay = makeAutoMessageView(&player);
  player.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
  EXPECT_FALSE(overlay->widget()->isVisible());
  const auto post = [](quarn::Value m) {
    std::thread([m] {
      quarn::NotificationCenter::default_center().post("AutoMessageNotification", nullptr,
                                                       quarn::Dictionary{{"autoMessage", m}});
    }).join();
  };
  const auto pump = [] {
    for (int i = 0; i < 5; ++i) {
      quarn::RunLoop::main().run_once(0);
      QApplication::processEvents();
    }
  };
  post(message(repeat("字", 16), true));
  pump();
  ASSERT_TRUE(overlay->widget()->isVisible());
  EXPECT_TRUE(overlay->canCloseAutoMessage());
  const QImage shot = player.grab().toImage();
  // The box is centred: the view's centre is over it (dark) and a corner of the view is not.
  EXPECT_LT(qGray(shot.pixel(400, 225)), 200);
  overlay->closeAutoMessage();
  EXPECT_FALSE(overlay->widget()->isVisible());

  post(message("stays", false));
  pump();
  overlay->closeAutoMessage();
  EXPECT_TRUE(overlay->widget()->isVisible());
  post(kErase);
  pump();
  EXPECT_FALSE(overlay->widget()->isVisible());
}
