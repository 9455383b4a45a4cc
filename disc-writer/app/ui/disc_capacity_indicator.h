// The move window's disc bar: how much of the inserted disc is written, how much the list of
// recordings will take, and the mark where the disc is full. The values share one scale (the
// move window uses per cent of the disc); the bar draws on a platform canvas, so the view
// only hands it its canvas.
#pragma once

#include <string>

#include "platform/ui/canvas.h"

namespace tolva {

// The bar's four pictures: background, written part, planned part, and both parts once the
// disc would overflow.
struct DiscCapacityImages {
  quarn::ui::Image background, written, planned, red;
  // "progress_bg.png", "progress_written.png", "progress.png" and "progress_red.png" of the
  // application's images folder.
  static DiscCapacityImages load();
};

class DiscCapacityIndicator {
 public:
  void setMinimunValue(double v) { min_ = v; }
  void setMaximumValue(double v) { max_ = v; }
  void setWarningValue(double v) { warning_ = v; }
  // The written part, limited to the range from the minimum to the warning mark.
  void setWrittenValue(double v);
  // The planned part, cut so that written + planned stays within the scale.
  void setDoubleValue(double v);
  double doubleValue() const { return current_; }
  double writtenValue() const { return written_; }
  // Both parts red: written + planned reach the warning mark.
  bool red() const { return current_ + written_ >= warning_; }
  // True once a change asks for the bar to be drawn again; drawing clears it.
  bool needsDisplay() const { return needsDisplay_; }

  void draw(quarn::ui::Canvas& canvas, const DiscCapacityImages& images);

 private:
  double min_ = 0, max_ = 100, warning_ = 100, current_ = 0, written_ = 0;
  bool needsDisplay_ = true;
};

// Draws the image's left part (as wide as the smaller of the two widths, as tall as the
// image) scaled into the whole rectangle, blended over at 80 % opacity.
void patternImageRectFill(quarn::ui::Canvas& canvas, const quarn::ui::Image& image, const quarn::ui::Rect& rect);

}  // namespace tolva
