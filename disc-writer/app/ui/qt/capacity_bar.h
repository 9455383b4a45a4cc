// The move window's disc bar as a widget: the indicator's drawing on the widget's painter.
#pragma once

#include <QWidget>

#include "disc-writer/app/ui/disc_capacity_indicator.h"

namespace tolva {

class CapacityBar : public QWidget {
 public:
  explicit CapacityBar(QWidget* parent = nullptr);
  DiscCapacityIndicator& indicator() { return indicator_; }
  // Repaints when the indicator asks for it.
  void refresh();
  QSize sizeHint() const override { return {240, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  DiscCapacityIndicator indicator_;
  DiscCapacityImages images_;
};

}  // namespace tolva
