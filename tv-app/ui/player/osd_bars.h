// The bars of the OSDs: the live OSD's programme progress with the recorded share in red, and
// the recorded OSD's seek bar, whose cell (RedSliderCell) draws its bar in two flat colours.
// The drawing rules are toolkit-free (on a Canvas); the widgets are thin Qt views over them.
#pragma once

#include <QSlider>
#include <QWidget>

#include "platform/ui/canvas.h"

namespace mirsk {

// The seek bar's cell: the bar filled with the background colour, then from its left edge
// (value / M) of its width with the foreground colour, M the maximum or 1 when the maximum is
// below 1 or not a number.
struct RedSliderCell {
  quarn::ui::Color backgroundColor = quarn::ui::Color::rgb(0, 0, 0);
  quarn::ui::Color foregroundColor = quarn::ui::Color::gray(0.5);
  double maxValue = 1;
  double value = 0;

  void drawBarInside(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar) const;
  static void drawRect(quarn::ui::Canvas& canvas, const quarn::ui::Rect& r, const quarn::ui::Color& color);
};

// The live OSD's progress: the background, the elapsed share (value, 0 to 1) in the foreground
// colour and, when enabled, the share from the red start to the value in red.
struct LiveProgressBarState {
  double value = 0;
  bool enableRedValue = false;
  float redStartValue = 0;
  quarn::ui::Color backgroundColor = quarn::ui::Color::gray(0.15);
  quarn::ui::Color foregroundColor = quarn::ui::Color::gray(0.5);
  quarn::ui::Color redColor = quarn::ui::Color::rgb(1, 0, 0);
};
void drawLiveProgressBar(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar, const LiveProgressBarState& state);

class TvOsdProgressBar : public QWidget {
 public:
  explicit TvOsdProgressBar(QWidget* parent);
  void setValue(double value);
  void setRed(bool enabled, float redStart);
  const LiveProgressBarState& state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LiveProgressBarState state_;
};

// A horizontal slider of 0 ... kSteps whose groove is drawn by its RedSliderCell.
class RedSlider : public QSlider {
 public:
  static constexpr int kSteps = 10000;
  explicit RedSlider(QWidget* parent);
  RedSliderCell& cell() { return cell_; }
  // Normalised value (0 to 1) without emitting the slider's signals.
  void setNormalizedValue(double v);
  double normalizedValue() const { return static_cast<double>(value()) / kSteps; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RedSliderCell cell_;
};

}  // namespace mirsk
