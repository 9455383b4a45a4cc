// VideoOutputController: the function controller of the zoom switch (the user default
// "Zoomed") and of the player view's size, from which it computes the rectangles of the
// engine's picture outputs. Output 2 is the picture on view; Control's segment switching
// places outputs 0, 1 and 2. The size may be set and read from any thread (one lock).
#pragma once

#include <cstdint>
#include <mutex>

#include "tv-app/model/function_controller.h"
#include "tv-app/receiver/platform/pd_clients.h"

namespace mirsk {

inline constexpr const char* kZoomedKey = "Zoomed";

class VideoOutputController : public FunctionController {
 public:
  // The output the player view shows.
  static constexpr int32_t kViewOutput = 2;

  explicit VideoOutputController(Control* control);

  // Stores the switch and places the view's output again.
  void setZoomed(bool zoomed);
  bool zoomed() const;
  // Stores the size (points; zero until first set) and places the view's output.
  void setPlayerViewSize(double width, double height);
  double playerViewWidth() const;
  double playerViewHeight() const;
  // Places an output with the stored size: the input crop and the destination are the size
  // truncated to whole points, the output crop twice that when zoomed. The engine's result
  // (-1 without a model).
  int32_t setVideoOutputPosition(int32_t output, bool isOneseg);
  // Asks the engine to draw the last picture again.
  int32_t repaintVideo();

  struct Rects {
    RectPoint inCrop, destination, outCrop;
  };
  // The rectangles of a size, each at the origin (so right and bottom are its width and height).
  static Rects rectsFor(double width, double height, bool zoomed);

 private:
  mutable std::mutex lock_;
  double width_ = 0, height_ = 0;
};

}  // namespace mirsk
