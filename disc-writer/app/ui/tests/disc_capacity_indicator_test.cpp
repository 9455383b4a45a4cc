// The disc bar: its limits, and its drawing read back from an offscreen canvas at the written,
// planned and warning positions.
#include "disc-writer/app/ui/disc_capacity_indicator.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolva {
namespace {

using quarn::ui::ImageCanvas;
using quarn::ui::Pixel;

quarn::ui::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
  return quarn::ui::Image::fromRgba(w, h, rgba.data(), static_cast<size_t>(w) * 4);
}

// Narrow images (4 px), so that each fill stretches one.
DiscCapacityImages images() {
  return {solid(4, 10, 255, 255, 255), solid(4, 10, 0, 0, 255), solid(4, 10, 0, 255, 0), solid(4, 10, 255, 0, 0)};
}

DiscCapacityIndicator windowBar() {
  DiscCapacityIndicator bar;
  bar.setMinimunValue(0);
  bar.setMaximumValue(120);
  bar.setWarningValue(100);
  return bar;
}

TEST(DiscCapacityIndicatorTest, KeepsItsValuesWithinTheScale) {
  DiscCapacityIndicator bar = windowBar();
  bar.setWrittenValue(130);
  EXPECT_EQ(bar.writtenValue(), 100);
  bar.setWrittenValue(-5);
  EXPECT_EQ(bar.writtenValue(), 0);
  bar.setWrittenValue(30);
  bar.setDoubleValue(200);
  EXPECT_EQ(bar.doubleValue(), 90);
  bar.setDoubleValue(-50);
  EXPECT_EQ(bar.doubleValue(), -30);
  bar.setDoubleValue(60);
  EXPECT_EQ(bar.doubleValue(), 60);
  EXPECT_FALSE(bar.red());
  bar.setDoubleValue(70);
  EXPECT_TRUE(bar.red()) << "written + planned at the warning mark";
}

TEST(DiscCapacityIndicatorTest, DrawsWrittenPlannedAndWarningWhereTheValuesSay) {
  // 120 px for 120 units: one pixel a unit. The fills blend at 80 % over the background,
  // which itself lies at 80 % over the canvas's white.
  const DiscCapacityImages pictures = images();
  for (bool overflow : {false, true}) {
    SCOPED_TRACE(overflow);
    DiscCapacityIndicator bar = windowBar();
    bar.setWrittenValue(30);
    bar.setDoubleValue(overflow ? 75 : 60);
    ImageCanvas canvas(120, 10, quarn::ui::Color::gray(1));
    bar.draw(canvas, pictures);
    EXPECT_FALSE(bar.needsDisplay());
    const Pixel written = canvas.pixel(15, 5), planned = canvas.pixel(50, 5), empty = canvas.pixel(110, 5);
    if (!overflow) {
      EXPECT_GT(written.b, 200);
      EXPECT_LT(written.r, 80);
      EXPECT_GT(planned.g, 200);
      EXPECT_LT(planned.r, 80);
    } else {
      for (const Pixel& p : {written, planned}) {
        EXPECT_GT(p.r, 200);
        EXPECT_LT(p.g, 80);
        EXPECT_LT(p.b, 80);
      }
    }
    // Past the planned part: the background only (stretched, never repeated).
    EXPECT_GT(empty.r, 240);
    EXPECT_GT(empty.g, 240);
    // The warning mark at 100 darkens the bar there, against the pixels either side.
    const Pixel mark = canvas.pixel(100, 5), before = canvas.pixel(97, 5), after = canvas.pixel(103, 5);
    EXPECT_LT(mark.r + mark.g + mark.b + 60, after.r + after.g + after.b);
    if (!overflow) {
      EXPECT_LT(mark.g + 60, before.g);
    }
    // The frame darkens the edges.
    EXPECT_LT(canvas.pixel(110, 0).r, 100);
  }
}

TEST(DiscCapacityIndicatorTest, TheBundleHoldsTheFourImages) {
  const DiscCapacityImages pictures = DiscCapacityImages::load();
  for (const auto* image : {&pictures.background, &pictures.written, &pictures.planned, &pictures.red})
    EXPECT_FALSE(image->isNull());
}

}  // namespace
}  // namespace tolva
