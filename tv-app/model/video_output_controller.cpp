// The video output controller: the zoom switch, the player view's size and the picture
// outputs' rectangles.
#include "tv-app/model/standard_defaults.h"
#include "tv-app/model/video_output_controller.h"

#include <cmath>
#include <cstdint>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control.h"

namespace mirsk {

namespace {

// A size in whole points, truncated; one that is not a finite number of points, or is
// negative, is empty, and none exceeds what doubles within 32 bits.
int32_t wholePoints(double points) {
  constexpr double kLargest = INT32_MAX >> 1;
  if (!(points > 0)) return 0;
  return static_cast<int32_t>(std::trunc(std::fmin(points, kLargest)));
}

}  // namespace

VideoOutputController::VideoOutputController(Control* control) : FunctionController(control) {}

void VideoOutputController::setZoomed(bool zoomed) {
  defaults().set(kZoomedKey, zoomed);
  std::unique_lock<std::mutex> hold(lock_);
  const double w = width_, h = height_;
  hold.unlock();
  setPlayerViewSize(w, h);
}

bool VideoOutputController::zoomed() const { return defaults().boolean(kZoomedKey); }

void VideoOutputController::setPlayerViewSize(double width, double height) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    width_ = width;
    height_ = height;
  }
  Control* owner = control();
  setVideoOutputPosition(kViewOutput, owner ? owner->getSegmentState() : false);
}

double VideoOutputController::playerViewWidth() const {
  std::lock_guard<std::mutex> hold(lock_);
  return width_;
}

double VideoOutputController::playerViewHeight() const {
  std::lock_guard<std::mutex> hold(lock_);
  return height_;
}

VideoOutputController::Rects VideoOutputController::rectsFor(double width, double height, bool zoomed) {
  const int32_t w = wholePoints(width), h = wholePoints(height);
  const int z = zoomed ? 1 : 0;
  return {{0, 0, w, h}, {0, 0, w, h}, {0, 0, w << z, h << z}};
}

int32_t VideoOutputController::setVideoOutputPosition(int32_t output, bool isOneseg) {
  double w, h;
  {
    std::lock_guard<std::mutex> hold(lock_);
    w = width_;
    h = height_;
  }
  const ModelRef model = controlModel();
  if (!model) return -1;
  const Rects r = rectsFor(w, h, zoomed());
  // The engine takes the output's number where a drawing target would go.
  void* surface = reinterpret_cast<void*>(static_cast<intptr_t>(output));
  return static_cast<int32_t>(model->setVideoOutputPosition(surface, r.inCrop, r.destination, r.outCrop, 0, isOneseg));
}

int32_t VideoOutputController::repaintVideo() {
  const ModelRef model = controlModel();
  return model ? static_cast<int32_t>(model->repaintVideo()) : -1;
}

}  // namespace mirsk
