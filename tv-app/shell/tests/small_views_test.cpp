// The small views shared across the windows: the progress text, the channel filter, the
// coloured views and the external-character filter; the scalable text field's size rule (a
// table over a synthetic measure, and the rule of a line of five W in 100 x 40 with the
// toolkit's own font metrics) and its vertically centred text rows in an offscreen render; the
// eased move of a view and the context view's swallowed click on a manual clock.
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include "platform/ui/scheduler.h"
#include "tv-app/shell/arib_string.h"
#include "tv-app/shell/channel_views.h"
#include "tv-app/shell/scalable_text_field.h"
#include "tv-app/shell/view_behaviours.h"

using namespace mirsk;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "tv_ui_small_views_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

TEST(SmallViews, ProgressTextChannelFilterColoursAndExternalCharacters) {
  EXPECT_EQ(progressLabel(0.999), "99%");
  EXPECT_EQ(progressLabel(0), "0%");
  EXPECT_EQ(progressLabel(1), "100%");
  ChannelArray all;
  for (uint16_t onid : {0x7FE1, 4, 6, 7}) {
    all.push_back(Channel::channelWithInfo({{"originalNetworkId", quarn::Value(int64_t(onid))}}));
  }
  EXPECT_EQ(channelsOfBroadcastType(all, 3).size(), all.size());
  EXPECT_EQ(channelsOfBroadcastType(all, 7).size(), all.size());
  for (const ChannelRef& c : channelsOfBroadcastType(all, 4)) EXPECT_EQ(int(c->broadcastType()), 4);
  for (uint64_t n = 0; n < 8; ++n) {
    const ViewColor c = coloredViewColor(n);
    EXPECT_EQ(c, (ViewColor{uint8_t(n & 1 ? 255 : 0), uint8_t(n & 2 ? 255 : 0), uint8_t(n & 4 ? 255 : 0)}));
  }
  struct Gaiji {
    uint16_t unit;
    bool gaiji;
  } units[] = {{0x00A9, true}, {0xE0A0, true}, {0xE08F, false}, {0x00BC, true}, {0x00BF, false},
               {0x9DD7, true}, {0xE3A6, true}, {0xE3A7, false}, {0x3042, false},
               // Between the ranges E090-E0FF and E180-E1FF: an ordinary private-use unit.
               {0xE100, false}};
  for (const Gaiji& g : units) EXPECT_EQ(checkAribGaiji(g.unit), g.gaiji) << std::hex << g.unit;
  // "©A" + U+E0A0 + "B" + U+E08F: the first and third go.
  EXPECT_EQ(filterAribGaijiText("\xC2\xA9" "A\xEE\x82\xA0" "B\xEE\x82\x8F"), "AB\xEE\x82\x8F");
  EXPECT_EQ(filterAribGaijiText("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");  // outside the BMP: kept whole
}

TEST(SmallViews, TheNthColoredViewHasTheColourOfItsBits) {
  app();
  resetColoredViewIndexForTesting();
  for (int n = 0; n < 8; ++n) {
    QWidget parent;
    parent.resize(40, 40);
    QWidget* v = makeColoredView(&parent);
    v->setGeometry(0, 0, 40, 40);
    const QImage image = parent.grab().toImage();
    const QColor c = image.pixelColor(20, 20);
    EXPECT_EQ(c.red(), n & 1 ? 255 : 0) << n;
    EXPECT_EQ(c.green(), n & 2 ? 255 : 0) << n;
    EXPECT_EQ(c.blue(), n & 4 ? 255 : 0) << n;
  }
}

TEST(ScalableTextField, TheSampleLineAndTheLargestSizeThatFits) {
  struct Sample {
    std::string text;
    int lineLength;
    std::string sample;
  } samples[] = {{"abc", -1, "abc"}, {"abc", 0, ""}, {"abc", -3, ""}, {"abc", 3, "WWW"}};
  for (const Sample& s : samples) EXPECT_EQ(makeFilledOneLineText(s.text, s.lineLength), s.sample) << s.lineLength;

  // A measure of 0.75 x size per letter and 1.5 x size per line.
  auto measure = [](int letters) {
    return [letters](double size) { return TextExtent{0.75 * size * letters, 1.5 * size}; };
  };
  struct Fit {
    double width, height;
    int letters, lines;
    double size;
  } fits[] = {
      {100, 40, 5, 1, 20},     // the height rules: 1.5 x 20 = 30 = 40 - 10
      {100, 400, 5, 1, 24},    // the width rules: 0.75 x 24 x 5 = 90
      {100, 400, 5, 2, 24},
      {1000, 70, 2, 2, 20},    // two lines: 2 x 1.5 x 20 = 60
      {30, 30, 5, 1, 13},      // even 12 does not fit: the field's own size
      {2000, 2000, 5, 1, 61},  // everything fits: the largest size
      {100, 40, 0, 1, 20},     // an empty sample is bound by its height
  };
  for (const Fit& f : fits) {
    EXPECT_EQ(fontSizeToFit(f.width, f.height, f.lines, 13, measure(f.letters)), f.size)
        << f.width << "x" << f.height << " " << f.letters << " letters, " << f.lines << " lines";
  }

  // The rule with the toolkit's metrics: five W in 100 x 40.
  app();
  ScalableTextField field;
  field.resize(100, 40);
  field.setText("x");
  field.setLineLength(5);
  const double size = field.fittedFontSize();
  auto fits5W = [&](double s) {
    QFont f(field.font());
    f.setPixelSize(int(s));
    const QSizeF e = QFontMetricsF(f).size(Qt::TextSingleLine, "WWWWW");
    return e.width() <= 90 && e.height() <= 30;
  };
  ASSERT_GE(size, 12);
  EXPECT_TRUE(fits5W(size));
  if (size < 61) EXPECT_FALSE(fits5W(size + 1));
}

// Rows of the render holding a bright pixel: first and last.
std::pair<int, int> brightRows(const QImage& image) {
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) > 128) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

TEST(ScalableTextField, TheTextRowsAreCentredInTheRectangle) {
  app();
  struct Case {
    int width, height, lineLength;
  } cases[] = {{200, 80, -1}, {300, 50, -1}, {160, 120, 4}};
  for (const Case& c : cases) {
    QWidget parent;
    parent.resize(c.width, c.height);
    parent.setStyleSheet("background: black");
    auto* field = new ScalableTextField(&parent);
    field->setGeometry(0, 0, c.width, c.height);
    field->setStyleSheet("color: white; background: black");
    field->setAlignment(Qt::AlignCenter);
    field->setLineLength(c.lineLength);
    field->setText("HEH");
    const QImage image = parent.grab().toImage();
    const auto [top, bottom] = brightRows(image);
    ASSERT_GE(top, 0) << c.width << "x" << c.height;
    EXPECT_NEAR((top + bottom + 1) / 2.0, c.height / 2.0, 1.0) << c.width << "x" << c.height << " rows " << top << "-" << bottom;
  }
}

TEST(ViewAnimation, TheMoveEasesInAndOutAndStopsOneShort) {
  struct Ease {
    double p, offset;
  } eases[] = {{0, -1}, {0.25, 5.25}, {0.5, 49}, {0.75, 92.75}, {1, 99}};
  for (const Ease& e : eases) EXPECT_DOUBLE_EQ(easedMoveOffset(100, e.p), e.offset) << e.p;
  EXPECT_DOUBLE_EQ(easedMoveOffset(-40, 1), -41);

  quarn::ui::ManualScheduler clock;
  std::vector<ViewPoint> moves;
  ViewAnimation move({10, 10}, {110, 60}, [&](ViewPoint p) { moves.push_back(p); }, clock);
  move.start();
  clock.advance(0.3);
  ASSERT_FALSE(moves.empty());
  EXPECT_NEAR(moves.back().x, 10 + 49, 3);
  EXPECT_TRUE(move.running());
  clock.advance(0.35);
  EXPECT_FALSE(move.running());
  EXPECT_EQ(moves.back(), (ViewPoint{109, 59}));

  // A widget's move goes with the widget.
  app();
  auto* widget = new QWidget;
  widget->move(0, 0);
  ViewAnimation::animatedMoveToPoint(widget, {50, 20}, clock);
  clock.advance(1);
  EXPECT_EQ(widget->pos(), QPoint(49, 19));
  ViewAnimation::animatedMoveToPoint(widget, {0, 0}, clock);
  delete widget;
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(MenuContextView, TheClickThatClosedTheMenuIsSwallowed) {
  quarn::ui::ManualScheduler clock;
  ContextClickGate gate(clock);
  using Click = ContextClickGate::Click;
  EXPECT_EQ(gate.mouseDown(false), Click::Normal);
  EXPECT_EQ(gate.mouseDown(true), Click::PopUpMenu);
  gate.menuDidClose();
  clock.advance(0.05);
  EXPECT_EQ(gate.mouseDown(false), Click::Ignored);
  EXPECT_EQ(gate.mouseDown(false), Click::Normal);
  gate.menuDidClose();
  clock.advance(0.1);
  EXPECT_EQ(gate.mouseDown(false), Click::Normal);

  // The widget's menu closing starts the swallow.
  app();
  MenuContextView view(nullptr, clock);
  QMenu menu;
  view.setMenu(&menu);
  emit menu.aboutToHide();
  EXPECT_TRUE(view.gate().swallowing());
  clock.advance(0.2);
  EXPECT_FALSE(view.gate().swallowing());
}

}  // namespace
