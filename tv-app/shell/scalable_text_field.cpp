/*
 * Draws a label's text at a size worked out afresh on every paint. paintEvent asks fittedFontSize,
 * which measures a sample line at growing sizes through fontSizeToFit, and then lays out the real
 * text, word-wrapped, at the size found. The setters store a value and request a repaint; no size
 * is cached that could go stale.
 */
#include "tv-app/shell/scalable_text_field.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

namespace mirsk {

namespace {

constexpr int kSmallestSize = 12;
constexpr int kLargestSize = 61;
constexpr double kRoom = 10;  // 5 units on each side

QFont sizedFont(const QFont& base, double size) {
  QFont f(base);
  f.setPixelSize(int(size));
  return f;
}

}  // namespace

std::string makeFilledOneLineText(const std::string& text, int lineLength) {
  if (lineLength == -1) return text;
  return lineLength > 0 ? std::string(size_t(lineLength), 'W') : std::string();
}

double fontSizeToFit(double width, double height, int lineNum, double ownSize,
                     const std::function<TextExtent(double size)>& measure) {
  double fitting = ownSize;
  for (int size = kSmallestSize; size <= kLargestSize; ++size) {
    const TextExtent e = measure(size);
    if (!(e.width <= width - kRoom && e.height * lineNum <= height - kRoom)) return fitting;
    fitting = size;
  }
  return kLargestSize;
}

ScalableTextField::ScalableTextField(QWidget* parent) : QLabel(parent) {}

void ScalableTextField::setLineLength(int length) {
  lineLength_ = length;
  update();
}

void ScalableTextField::setLineNum(int count) {
  lineNum_ = count;
  update();
}

double ScalableTextField::fittedFontSize() const {
  const QString sample = QString::fromStdString(makeFilledOneLineText(text().toStdString(), lineLength_));
  // QFontInfo gives the resolved pixel size even for a font set in points, where
  // QFont::pixelSize() answers -1.
  const QFont base = font();
  return fontSizeToFit(width(), height(), lineNum_, QFontInfo(base).pixelSize(), [&](double size) {
    const QSizeF s = QFontMetricsF(sizedFont(base, size)).size(Qt::TextSingleLine, sample);
    return TextExtent{s.width(), s.height()};
  });
}

void ScalableTextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont f = sizedFont(font(), fittedFontSize());
  painter.setFont(f);
  painter.setPen(palette().color(foregroundRole()));
  const QRectF r(rect());
  const int flags = int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap;
  // The text's height laid out in the rectangle; the free height is split above and below.
  const QRectF used = QFontMetricsF(f).boundingRect(r, flags, text());
  // In a field 100 high, text 40 high moves down by 30. Text taller than the field gives a
  // negative shift and overflows equally above and below.
  const double down = (r.height() - used.height()) / 2;
  painter.drawText(r.translated(0, down), flags, text());
}

}  // namespace mirsk
