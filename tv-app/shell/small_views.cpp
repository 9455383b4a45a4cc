/*
 * Draws the two-part bar and steps through image sequences. The bar's setters clamp and request a
 * repaint, and paintEvent passes both values to drawDoubleProgress. In FrameAnimation each setter
 * ends in update(), which alone starts the timer; the timer then calls updateImage(), which picks
 * a path and hands it to the show callback. FrameAnimationView supplies a callback that loads the
 * path into its label.
 */
#include "tv-app/shell/small_views.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "platform/ui/canvas_qt.h"

namespace mirsk {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

void drawDoubleProgress(quarn::ui::Canvas& canvas, double progress1, double progress2) {
  const float w = static_cast<float>(canvas.width());
  const double h = canvas.height();
  const double used = std::floor(w * static_cast<float>(progress1));
  const double reserved = std::floor(w * static_cast<float>(progress2));
  using quarn::ui::Color;
  using quarn::ui::Composite;
  canvas.fill({0, 0, canvas.width(), h}, Color::gray(0), Composite::Copy);
  // The black fill comes first and the other two cover it. At width 300 with 0.5 and 0.25, white
  // spans 0 to 150, red 150 to 225, and black remains from there.
  canvas.fill({0, 0, used, h}, Color::gray(1), Composite::Copy);
  canvas.fill({used, 0, reserved, h}, Color::rgb(1, 0, 0), Composite::Copy);
}

DoubleProgressView::DoubleProgressView(QWidget* parent) : QWidget(parent) {}

void DoubleProgressView::setProgress1(double value) {
  progress1_ = clamp01(value);
  update();
}

void DoubleProgressView::setProgress2(double value) {
  progress2_ = clamp01(value);
  update();
}

void DoubleProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  drawDoubleProgress(canvas, progress1_, progress2_);
}

FrameAnimation::FrameAnimation(std::function<void(const std::string&)> show, quarn::ui::Scheduler& scheduler)
    : show_(std::move(show)), scheduler_(scheduler) {}

// The timer's callback holds this, so it is cancelled before the members it uses go away.
FrameAnimation::~FrameAnimation() { timer_.cancel(); }

void FrameAnimation::setImageURLs(std::vector<std::string> paths) {
  {
    // The lock is released before update(), which takes it again; a std::mutex locked twice by one
    // thread would deadlock.
    std::lock_guard<std::mutex> g(lock_);
    urls_ = std::move(paths);
    frameIndex_ = 0;
  }
  update();
}

void FrameAnimation::setAnimates(bool animates) {
  animates_ = animates;
  update();
}

void FrameAnimation::setDelayTime(double seconds) {
  if (seconds == delayTime_) return;
  // update() leaves an active timer alone, so the old one must be cancelled first for the new
  // period to count.
  timer_.cancel();
  delayTime_ = seconds;
  update();
}

void FrameAnimation::update() {
  bool any;
  {
    std::lock_guard<std::mutex> g(lock_);
    any = !urls_.empty();
  }
  if (!animates_ || !any) {
    timer_.cancel();
    return;
  }
  if (timer_.active()) return;
  updateImage();
  timer_ = quarn::ui::TimerHandle(scheduler_, scheduler_.every(delayTime_, [this] { updateImage(); }));
}

void FrameAnimation::updateImage() {
  std::string path;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (urls_.empty()) return;
    if (frameIndex_ >= urls_.size()) frameIndex_ = 0;
    // The path is copied under the lock and shown after its release, so the callback may call
    // setImageURLs without deadlock. With three frames the index runs 0, 1, 2, 0.
    path = urls_[frameIndex_];
    if (++frameIndex_ >= urls_.size()) frameIndex_ = 0;
  }
  if (show_) show_(path);
}

FrameAnimationView::FrameAnimationView(QWidget* parent)
    : QWidget(parent),
      imageView_(new QLabel(this)),
      animation_([this](const std::string& path) {
        // Frames are kept by the pixmap cache once loaded.
        QPixmap frame;
        // A frame that fails to load leaves the previous picture in place.
        if (!frame.load(QString::fromStdString(path))) return;
        imageView_->setPixmap(frame);
      }) {
  imageView_->setScaledContents(true);
  imageView_->setGeometry(rect());
}

void FrameAnimationView::resizeEvent(QResizeEvent*) { imageView_->setGeometry(rect()); }

std::optional<std::string> imageTransformer(std::optional<bool> flag) {
  if (!flag || *flag) return std::nullopt;
  return "ic_new";
}

}  // namespace mirsk
