/*
 * Paints the progress bars as rectangles that start at the left edge, later fills covering earlier
 * ones. The drawing functions limit shares to the bar's width and need only a Canvas. The widgets
 * keep the state, and their paintEvent wraps a QPainter in a canvas and passes the full widget
 * size. Setters call update(), so painting follows later from the event loop.
 */
#include "tv-app/ui/player/osd_bars.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ui/canvas_qt.h"

namespace mirsk {

void RedSliderCell::drawRect(quarn::ui::Canvas& canvas, const quarn::ui::Rect& r, const quarn::ui::Color& color) {
  canvas.fill(r, color, quarn::ui::Composite::Over);
}

void RedSliderCell::drawBarInside(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar) const {
  drawRect(canvas, bar, backgroundColor);
  const double m = (std::isnan(maxValue) || maxValue < 1) ? 1 : maxValue;
  // With maxValue 200 and value 50 the share is 0.25, so a bar 400 wide gets 100 in the foreground
  // colour.
  const double share = std::clamp(value / m, 0.0, 1.0);
  if (share > 0) drawRect(canvas, {bar.x, bar.y, share * bar.width, bar.height}, foregroundColor);
}

void drawLiveProgressBar(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar, const LiveProgressBarState& state) {
  canvas.fill(bar, state.backgroundColor);
  const double value = std::clamp(std::isnan(state.value) ? 0.0 : state.value, 0.0, 1.0);
  if (value <= 0) return;
  canvas.fill({bar.x, bar.y, value * bar.width, bar.height}, state.foregroundColor);
  if (!state.enableRedValue) return;
  const double red = std::clamp(static_cast<double>(state.redStartValue), 0.0, 1.0);
  // With value 0.75, red start 0.5 and width 200, red covers 50 from x 100 on.
  if (value > red) canvas.fill({bar.x + red * bar.width, bar.y, (value - red) * bar.width, bar.height}, state.redColor);
}

TvOsdProgressBar::TvOsdProgressBar(QWidget* parent) : QWidget(parent) { setMinimumHeight(6); }

void TvOsdProgressBar::setValue(double value) {
  state_.value = value;
  update();
}

void TvOsdProgressBar::setRed(bool enabled, float redStart) {
  state_.enableRedValue = enabled;
  state_.redStartValue = redStart;
  update();
}

void TvOsdProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  drawLiveProgressBar(canvas, {0, 0, static_cast<double>(width()), static_cast<double>(height())}, state_);
}

RedSlider::RedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, kSteps);
  setFocusPolicy(Qt::NoFocus);
  setMinimumHeight(8);
}

void RedSlider::setNormalizedValue(double v) {
  const QSignalBlocker quiet(this);
  // Rounded to the nearest step: 0.25 becomes 2500.
  setValue(static_cast<int>(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * kSteps)));
  update();
}

void RedSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  // Works on a copy, so cell_ keeps its own value and maximum; only its colours reach the
  // painting.
  RedSliderCell cell = cell_;
  cell.maxValue = 1;
  cell.value = normalizedValue();
  cell.drawBarInside(canvas, {0, 0, static_cast<double>(width()), static_cast<double>(height())});
}

}  // namespace mirsk
