// ErrorMessageView: the overlay of the video view that shows the screen-error controller's
// current error as a centred text on a rounded dark plate. It draws what currentError holds at
// drawing time and redraws whenever the controller assigns it; assignments made on another
// thread reach the view on the main thread. The mouse passes through it.
#pragma once

#include <QWidget>

#include "platform/ui/geometry.h"

namespace mirsk {

class Control;
class ScreenErrorController;

class ErrorMessageView : public QWidget {
 public:
  // Observes the controller (Control's screenErrorController when none is given) until cleanup.
  explicit ErrorMessageView(QWidget* parent, ScreenErrorController* errors = nullptr);
  ~ErrorMessageView() override;

  // Stops the observation (once).
  void cleanup();
  bool isFinished() const { return isFinished_; }
  // The alpha value the drawing is made with (1 unless set).
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);

  // The system font's size for a view of that width: min(24, width / 50) points.
  static double fontPointSize(double width);
  // Where the text and the plate go in a view of W x H for a text measured as w x h (each at
  // most 90 % of the view's side): the text box centred, the plate 5 % larger about its centre.
  struct Layout {
    quarn::ui::Rect text, plate;
  };
  static Layout layoutFor(double viewWidth, double viewHeight, double textWidth, double textHeight);

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  // A new current error: a redraw on the main thread while the view is in a view tree.
  void errorChanged();

  ScreenErrorController* errors_;
  Control* owner_ = nullptr;  // the Control whose controller is observed, or none when one was given
  int observer_ = 0;
  bool isFinished_ = false;
  double alpha_ = 1;
};

}  // namespace mirsk
