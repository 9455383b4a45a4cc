// The canvas on offscreen images: copy and over fills, a bottom-left origin, and text and
// images that stay upright on it.
#include <cstdlib>
#include <memory>

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "platform/ui/canvas.h"

namespace {

using quarn::ui::Color;
using quarn::ui::Composite;
using quarn::ui::ImageCanvas;
using quarn::ui::Pixel;
using quarn::ui::Rect;

// Text needs the toolkit's application object: one for the program, offscreen, gone before
// the program's statics.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char arg0_[16] = "canvas_test";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const g_gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

TEST(CanvasTest, CopyReplacesAndOverBlends) {
  ImageCanvas c(4, 1, Color::rgb(1, 0, 0));
  c.fill(Rect{0, 0, 1, 1}, Color::rgb(0, 0, 1, 0.5), Composite::Over);
  c.fill(Rect{1, 0, 1, 1}, Color::rgb(0, 0, 1, 0.5), Composite::Copy);
  c.fill(Rect{2, 0, 1, 1}, Color::clear(), Composite::Copy);
  c.fill(Rect{3, 0, 1, 1}, Color::clear(), Composite::Over);
  const Pixel over = c.pixel(0, 0), copy = c.pixel(1, 0);
  EXPECT_EQ(over.a, 255);
  EXPECT_NEAR(over.r, 128, 2);
  EXPECT_NEAR(over.b, 128, 2);
  EXPECT_NEAR(copy.a, 128, 1);
  EXPECT_EQ(copy.r, 0);
  EXPECT_EQ(c.pixel(2, 0).a, 0);
  EXPECT_EQ(c.pixel(3, 0), (Pixel{255, 0, 0, 255}));
}

TEST(CanvasTest, RoundedFillsLeaveTheCornersAndMetricsGrowWithTheSize) {
  ImageCanvas c(40, 40, Color::gray(1));
  c.fillRoundedRect(Rect{0, 0, 40, 40}, 10, 10, Color::gray(0));
  EXPECT_EQ(c.pixel(0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(c.pixel(39, 39), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(c.pixel(20, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(c.pixel(0, 20), (Pixel{0, 0, 0, 255}));
  const quarn::ui::FontMetrics small = c.fontMetrics({"", 10}), large = c.fontMetrics({"", 20});
  EXPECT_GT(small.ascent, 0);
  EXPECT_GE(small.lineSpacing, small.ascent + small.descent - 0.01);
  EXPECT_GT(large.lineSpacing, small.lineSpacing * 1.5);
}

TEST(CanvasTest, ABottomLeftOriginPutsLowYAtTheBottom) {
  ImageCanvas c(10, 10, Color::gray(0));
  flipVertically(c);
  c.fill(Rect{0, 0, 3, 2}, Color::gray(1));
  EXPECT_EQ(c.pixel(0, 9), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(c.pixel(2, 8), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(c.pixel(0, 7), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(c.pixel(0, 0), (Pixel{0, 0, 0, 255}));
}

TEST(CanvasTest, TextAndImagesStayUprightOnAFlippedCanvas) {
  const quarn::ui::TextStyle style{quarn::ui::Font{"", 24, true}, Color::gray(1)};
  // The same text from the same baseline, given top-down and bottom-up: the same pixels.
  ImageCanvas down(80, 40, Color::gray(0));
  down.drawText("Ty", style, 5, 30);
  ImageCanvas up(80, 40, Color::gray(0));
  flipVertically(up);
  up.drawText("Ty", style, 5, 40 - 30);
  const quarn::ui::Image a = down.image(), b = up.image();
  int ink = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
      ink += a.pixel(x, y).r > 128;
    }
  }
  EXPECT_GT(ink, 20) << "no text was drawn";
  // Ink above the baseline (the T) and below it (the y's tail).
  int above = 0, below = 0;
  for (int x = 0; x < 80; ++x) {
    for (int y = 0; y < 40; ++y) (y < 30 ? above : below) += a.pixel(x, y).r > 128;
  }
  EXPECT_GT(above, below);
  EXPECT_GT(below, 0);

  // An image whose top row is red and bottom row blue, drawn into the lower half of a flipped
  // canvas, shows red above blue.
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
  const quarn::ui::Image image = quarn::ui::Image::fromRgba(1, 2, rgba, 4);
  ImageCanvas c(2, 4, Color::clear());
  flipVertically(c);
  c.drawImage(image, Rect{0, 0, 2, 2});
  EXPECT_GT(c.pixel(0, 2).r, 250);
  EXPECT_GT(c.pixel(0, 3).b, 250);
  EXPECT_EQ(c.pixel(0, 0).a, 0);
}

}  // namespace
