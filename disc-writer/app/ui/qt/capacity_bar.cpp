/*
 * Paints the disc bar: the images are loaded once at construction, a repaint is scheduled only
 * when the indicator asks, and the canvas takes the widget's current size.
 */
#include "disc-writer/app/ui/qt/capacity_bar.h"

#include <QPainter>

#include "platform/ui/canvas_qt.h"

namespace tolva {

CapacityBar::CapacityBar(QWidget* parent) : QWidget(parent), images_(DiscCapacityImages::load()) {
  setObjectName("DiscCapacityIndicator");
  setMinimumHeight(12);
}

void CapacityBar::refresh() {
  if (indicator_.needsDisplay()) update();
}

void CapacityBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  indicator_.draw(canvas, images_);
}

}  // namespace tolva
