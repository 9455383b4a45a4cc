// Small views other panes place in theirs: the two-part progress bar (the disk-usage bar of the
// recordings list: white used, red reserved, black free), a view that plays a sequence of
// images, and the flag-to-badge transformer ("ic_new" for an item not yet seen). Each keeps its
// logic toolkit-free (the bar's drawing goes to a Canvas, the animation runs on a Scheduler);
// the Qt views are thin. Main thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/ui/canvas.h"
#include "platform/ui/scheduler.h"

class QLabel;

namespace mirsk {

// The bar's picture on a canvas of its size: black, then white over floor(w x progress1), then
// red from there over floor(w x progress2) (products floored in single precision).
void drawDoubleProgress(quarn::ui::Canvas& canvas, double progress1, double progress2);

class DoubleProgressView : public QWidget {
 public:
  explicit DoubleProgressView(QWidget* parent = nullptr);
  // Kept within 0 to 1; the view redraws.
  void setProgress1(double value);
  void setProgress2(double value);
  double progress1() const { return progress1_; }
  double progress2() const { return progress2_; }

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  double progress1_ = 0, progress2_ = 0;
};

// The frame sequence: with animation on and frames given, the next frame shows at once and then
// every delayTime seconds, wrapping to the first.
class FrameAnimation {
 public:
  explicit FrameAnimation(std::function<void(const std::string& path)> show,
                          quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~FrameAnimation();
  // A new list starts again at the first frame (at the next tick when a timer runs).
  void setImageURLs(std::vector<std::string> paths);
  void setAnimates(bool animates);
  // The same value leaves a running timer alone; another restarts it with the new period.
  void setDelayTime(double seconds);
  double delayTime() const { return delayTime_; }
  bool isAnimates() const { return animates_; }
  bool timerRunning() const { return timer_.active(); }
  void update();
  void updateImage();

 private:
  std::function<void(const std::string&)> show_;
  quarn::ui::Scheduler& scheduler_;
  std::mutex lock_;
  std::vector<std::string> urls_;
  double delayTime_ = 0.5;
  bool animates_ = false;
  uint32_t frameIndex_ = 0;
  quarn::ui::TimerHandle timer_;
};

class FrameAnimationView : public QWidget {
 public:
  explicit FrameAnimationView(QWidget* parent = nullptr);
  FrameAnimation& animation() { return animation_; }
  QLabel* imageView() const { return imageView_; }

 protected:
  void resizeEvent(class QResizeEvent* event) override;

 private:
  QLabel* imageView_;
  FrameAnimation animation_;
};

// "ic_new" for a false flag; none for a true or missing one.
std::optional<std::string> imageTransformer(std::optional<bool> flag);

}  // namespace mirsk
