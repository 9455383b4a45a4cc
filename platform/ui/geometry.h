// Rectangles of windows and views. The window rectangles the settings and setup windows are
// given are measured from the bottom-left corner of the screen with y growing upwards; the
// toolkit measures from the top-left corner with y growing downwards. These helpers turn one
// into the other over a screen (or parent view) of a given height; the turn is its own inverse.
#pragma once

namespace quarn::ui {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The same rectangle measured from the top-left corner of a container `container_height` tall.
constexpr Rect topLeftFromBottomLeft(const Rect& r, double container_height) {
  return Rect{r.x, container_height - (r.y + r.height), r.width, r.height};
}
constexpr Rect bottomLeftFromTopLeft(const Rect& r, double container_height) {
  return topLeftFromBottomLeft(r, container_height);
}

// A frame resized to `height` that keeps its top edge, in bottom-left measures: the origin
// moves up by the old height minus the new one.
constexpr Rect keepTopEdge(const Rect& r, double width, double height) {
  return Rect{r.x, r.y + r.height - height, width, height};
}

}  // namespace quarn::ui
