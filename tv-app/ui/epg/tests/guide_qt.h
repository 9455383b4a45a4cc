// What the guide's offscreen view tests share: one offscreen application for the process, a
// view rendered into a transparent ARGB image, and pixel comparison within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <ostream>

#include <QApplication>
#include <QImage>
#include <QWidget>

namespace guide_test {

inline QApplication& guideApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "guide_window_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The view drawn alone (no window background) into a transparent image, unpremultiplied.
inline QImage renderView(QWidget& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.convertToFormat(QImage::Format_ARGB32);
}

struct Rgba {
  int r, g, b, a;
};
inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << " @" << c.a << ")";
}
inline Rgba at(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return Rgba{qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
}
// Source-over of a colour with alpha a (0..1) over an unpremultiplied pixel.
inline Rgba over(const Rgba& dst, double r, double g, double b, double a) {
  const double da = dst.a / 255.0;
  const double oa = a + da * (1 - a);
  auto ch = [&](double s, int d) { return oa <= 0 ? 0 : static_cast<int>(std::lround((s * a + d * da * (1 - a)) / oa)); };
  return Rgba{ch(r, dst.r), ch(g, dst.g), ch(b, dst.b), static_cast<int>(std::lround(oa * 255))};
}
inline ::testing::AssertionResult near(const Rgba& got, const Rgba& want, int tolerance = 2) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not " << want;
}

}  // namespace guide_test
