/*
 * Keeps the written and planned amounts of a disc bar within their scale and paints them as two
 * adjoining strips over a background, with a frame and a mark on top. The setters store a value
 * and raise the redraw flag; drawing clears the flag and converts the values to canvas units. The
 * planned limit is worked out from the written value held at that moment, so the written value is
 * set first.
 */
#include "disc-writer/app/ui/disc_capacity_indicator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"

namespace tolva {

using quarn::ui::Canvas;
using quarn::ui::Color;
using quarn::ui::Image;
using quarn::ui::Rect;

DiscCapacityImages DiscCapacityImages::load() {
  const std::string dir = quarn::paths::join(quarn::install::resources_dir(), "TolvaMain/images");
  auto image = [&](const char* name) { return Image::fromFile(quarn::paths::join(dir, name)); };
  return {image("progress_bg.png"), image("progress_written.png"), image("progress.png"), image("progress_red.png")};
}

void DiscCapacityIndicator::setWrittenValue(double v) {
  // std::clamp needs an upper bound that is not below the lower one; the inner max keeps that true
  // when the warning mark lies under the minimum.
  written_ = std::clamp(v, min_, std::max(min_, warning_));
  needsDisplay_ = true;
}

void DiscCapacityIndicator::setDoubleValue(double v) {
  // With 60 written on a scale up to 100, a planned 70 is cut to 40.
  if (written_ + v > max_) v = max_ - written_;
  if (written_ + v < min_) v = min_ - written_;
  current_ = v;
  needsDisplay_ = true;
}

void patternImageRectFill(Canvas& canvas, const Image& image, const Rect& rect) {
  if (image.isNull() || rect.width <= 0 || rect.height <= 0) return;
  // A rectangle 30.2 wide takes at most 31 image columns, so a short strip shows the picture's
  // left end instead of squeezing all of it.
  const int w = std::max(1, std::min(image.width(), static_cast<int>(std::ceil(rect.width))));
  const int h = image.height();
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const quarn::ui::Pixel p = image.pixel(x, y);
      uint8_t* out = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      out[3] = static_cast<uint8_t>(std::lround(p.a * 0.8));
    }
  canvas.drawImage(Image::fromRgba(w, h, rgba.data(), static_cast<size_t>(w) * 4), rect);
}

void DiscCapacityIndicator::draw(Canvas& canvas, const DiscCapacityImages& images) {
  needsDisplay_ = false;
  const double W = canvas.width(), H = canvas.height();
  const double span = max_ - min_;
  // A scale without extent gives factor 0; both strips then have no width and patternImageRectFill
  // skips them.
  const double s = span > 0 ? W / span : 0;
  patternImageRectFill(canvas, images.background, Rect{0, 0, W, H});
  const bool overflow = red();
  patternImageRectFill(canvas, overflow ? images.red : images.written, Rect{0, 0, written_ * s, H});
  patternImageRectFill(canvas, overflow ? images.red : images.planned, Rect{written_ * s, 0, current_ * s, H});
  const Color frame = Color::gray(0, 0.8);
  canvas.strokeLine(0.5, 0.5, W - 0.5, 0.5, frame);
  canvas.strokeLine(W - 0.5, 0.5, W - 0.5, H - 0.5, frame);
  canvas.strokeLine(W - 0.5, H - 0.5, 0.5, H - 0.5, frame);
  canvas.strokeLine(0.5, H - 0.5, 0.5, 0.5, frame);
  // The warning mark: a one-unit-wide rectangle's outline.
  const double x = warning_ * s;
  const Color mark = Color::gray(0, 0.5);
  canvas.strokeLine(x, 0, x, H, mark);
  canvas.strokeLine(x + 1, 0, x + 1, H, mark);
}

}  // namespace tolva
