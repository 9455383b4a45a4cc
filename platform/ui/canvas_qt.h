// The canvas of a Qt view: a Canvas over the QPainter of its paint event, and the conversions
// between the toolkit-free colours and images and Qt's. Only Qt views include this header.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include "platform/ui/canvas.h"

namespace quarn::ui {

class PainterCanvas : public Canvas {
 public:
  // The painter must be active and outlive the canvas; width and height are the view's.
  PainterCanvas(QPainter& painter, double width, double height);

  QPainter& painter() { return painter_; }

  double width() const override { return width_; }
  double height() const override { return height_; }
  void save() override { painter_.save(); }
  void restore() override { painter_.restore(); }
  void translate(double dx, double dy) override { painter_.translate(dx, dy); }
  void scale(double sx, double sy) override { painter_.scale(sx, sy); }
  void clip(const Rect& r) override;
  void fill(const Rect& r, const Color& c, Composite mode = Composite::Over) override;
  void fillRoundedRect(const Rect& r, double rx, double ry, const Color& c) override;
  void strokeLine(double x0, double y0, double x1, double y1, const Color& c, double lineWidth = 1) override;
  void drawText(const std::string& utf8, const TextStyle& style, double x, double y) override;
  double textWidth(const std::string& utf8, const Font& font) const override;
  FontMetrics fontMetrics(const Font& font) const override;
  void drawImage(const Image& image, const Rect& dst, Composite mode = Composite::Over) override;

 private:
  QPainter& painter_;
  double width_, height_;
};

QColor toQColor(const Color& c);
// The image's pixels (premultiplied ARGB); a null QImage for a null image.
QImage toQImage(const Image& image);
Image fromQImage(const QImage& image);

}  // namespace quarn::ui
