/*
 * Draws shapes, text and pictures through QPainter, either on a painter the caller owns or on an
 * offscreen image. The offscreen canvas opens a painter at its first drawing call and forwards to
 * the painter-backed canvas; reading pixels closes that painter, and the next drawing call opens a
 * fresh one. Pictures pass through one conversion to a common pixel format and are then shared
 * read-only. Text and pictures check the current transform and mirror themselves back when y
 * points upwards.
 */
#include "platform/ui/canvas.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QString>

#include <optional>

#include "platform/ui/canvas_qt.h"

namespace quarn::ui {

// Premultiplied means a red of 255 at alpha 128 is stored as 128; pixelColor() divides the alpha
// out again when a pixel is read.
struct Image::Data {
  QImage image;  // premultiplied ARGB32
};

namespace {

QRectF toQRect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

QPainter::CompositionMode toMode(Composite mode) {
  return mode == Composite::Copy ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver;
}

// True when the painter's transform turns the y axis over (a bottom-left origin).
bool yFlipped(const QPainter& painter) { return painter.worldTransform().determinant() < 0; }

Pixel toPixel(const QColor& c) {
  return Pixel{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()),
               static_cast<uint8_t>(c.alpha())};
}

// Font sizes are pixels of the canvas, as points are on a 72-dpi display.
QFont toQFont(const Font& font, const QPaintDevice* device) {
  QFont f;
  if (!font.family.empty()) f.setFamily(QString::fromStdString(font.family));
  const double dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 72.0;
  // Cancels the device's own scaling: size 13 at 96 dpi becomes 9.75 points, which Qt renders as
  // 13 pixels. The 0.1 floor keeps the size positive, as setPointSizeF() requires.
  f.setPointSizeF(std::max(font.pointSize, 0.1) * 72.0 / dpi);
  f.setBold(font.bold);
  return f;
}

FontMetrics metricsOf(const Font& font, const QPaintDevice* device) {
  const QFontMetricsF m(toQFont(font, device), device);
  return FontMetrics{m.ascent(), m.descent(), m.lineSpacing()};
}

}  // namespace

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
Image::Image(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

Image Image::fromFile(const std::string& path) { return fromQImage(QImage(QString::fromStdString(path))); }

Image Image::fromEncoded(const uint8_t* data, size_t size) {
  QImage image;
  // Empty input and data that cannot be decoded both leave the QImage null, which becomes a null
  // Image.
  if (data && size) image.loadFromData(data, static_cast<int>(size));
  return fromQImage(image);
}

Image Image::fromRgba(int width, int height, const uint8_t* rgba, size_t stride) {
  if (!rgba || width <= 0 || height <= 0) return Image();
  // This QImage constructor only wraps the caller's buffer; copy() takes the pixels, so the buffer
  // may be freed after the call.
  return fromQImage(QImage(rgba, width, height, static_cast<qsizetype>(stride), QImage::Format_RGBA8888).copy());
}

bool Image::isNull() const { return !data_ || data_->image.isNull(); }
int Image::width() const { return isNull() ? 0 : data_->image.width(); }
int Image::height() const { return isNull() ? 0 : data_->image.height(); }

Pixel Image::pixel(int x, int y) const {
  if (isNull() || !data_->image.valid(x, y)) return Pixel{};
  return toPixel(data_->image.pixelColor(x, y));
}

bool Image::savePng(const std::string& path) const {
  return !isNull() && data_->image.save(QString::fromStdString(path), "PNG");
}

QColor toQColor(const Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

QImage toQImage(const Image& image) { return image.isNull() ? QImage() : image.data()->image; }

Image fromQImage(const QImage& image) {
  if (image.isNull()) return Image();
  auto data = std::make_shared<Image::Data>();
  // File, memory and canvas images all get their format here, so drawing code meets a single
  // layout.
  data->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return Image(std::move(data));
}

void flipVertically(Canvas& canvas) {
  // The order matters: with height 100, y = 10 lands at 100 - 10 = 90 from the top. Scaling first
  // would send it to -110, outside the canvas.
  canvas.translate(0, canvas.height());
  canvas.scale(1, -1);
}

PainterCanvas::PainterCanvas(QPainter& painter, double width, double height)
    : painter_(painter), width_(width), height_(height) {}

void PainterCanvas::clip(const Rect& r) { painter_.setClipRect(toQRect(r), Qt::IntersectClip); }

void PainterCanvas::fill(const Rect& r, const Color& c, Composite mode) {
  const QPainter::CompositionMode before = painter_.compositionMode();
  // With Copy, a fully transparent colour erases the pixels below; with Over it leaves them as
  // they are. The previous mode is put back so that later drawing is not affected.
  painter_.setCompositionMode(toMode(mode));
  painter_.fillRect(toQRect(r), toQColor(c));
  painter_.setCompositionMode(before);
}

void PainterCanvas::fillRoundedRect(const Rect& r, double rx, double ry, const Color& c) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(toQColor(c));
  painter_.drawRoundedRect(toQRect(r), rx, ry, Qt::AbsoluteSize);
  painter_.restore();
}

void PainterCanvas::strokeLine(double x0, double y0, double x1, double y1, const Color& c, double lineWidth) {
  painter_.save();
  QPen pen(toQColor(c));
  // A width of 0 gives Qt's cosmetic pen, one pixel wide whatever the scale.
  pen.setWidthF(lineWidth);
  painter_.setPen(pen);
  painter_.drawLine(QPointF(x0, y0), QPointF(x1, y1));
  painter_.restore();
}

void PainterCanvas::drawText(const std::string& utf8, const TextStyle& style, double x, double y) {
  painter_.save();
  painter_.setFont(toQFont(style.font, painter_.device()));
  painter_.setPen(toQColor(style.color));
  // Moving the origin to the baseline point first lets the mirroring below turn the glyphs about
  // their baseline, so the point itself stays put.
  painter_.translate(x, y);
  // The text matrix is mirrored back in a y-up system, so the glyphs stand upright.
  if (yFlipped(painter_)) painter_.scale(1, -1);
  painter_.drawText(QPointF(0, 0), QString::fromStdString(utf8));
  painter_.restore();
}

double PainterCanvas::textWidth(const std::string& utf8, const Font& font) const {
  // Measured with the same font and device as drawText(), so widths agree with what is drawn; the
  // painter's transform plays no part.
  return QFontMetricsF(toQFont(font, painter_.device()), painter_.device())
      .horizontalAdvance(QString::fromStdString(utf8));
}

FontMetrics PainterCanvas::fontMetrics(const Font& font) const {
  return metricsOf(font, painter_.device());
}

void PainterCanvas::drawImage(const Image& image, const Rect& dst, Composite mode) {
  if (image.isNull()) return;
  painter_.save();
  painter_.setCompositionMode(toMode(mode));
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  if (yFlipped(painter_)) {
    // The image's top row goes to the top edge as the viewer sees it.
    painter_.translate(dst.x, dst.y + dst.height);
    // For y = 20 and height 30 the origin is now at 50, the upper edge in a y-up system; mirrored,
    // the rows run from there down to 20.
    painter_.scale(1, -1);
    painter_.drawImage(QRectF(0, 0, dst.width, dst.height), image.data()->image);
  } else {
    painter_.drawImage(toQRect(dst), image.data()->image);
  }
  painter_.restore();
}

// The canvas refers to the painter and the painter to the image, so they are built in that order
// and torn down in reverse.
struct ImageCanvas::Impl {
  QImage image;
  std::optional<QPainter> painter;
  std::optional<PainterCanvas> canvas;

  PainterCanvas& active() {
    // The same painter serves successive calls, which is how transform, clip and saved states
    // carry over from one call to the next.
    if (!canvas) {
      painter.emplace(&image);
      canvas.emplace(*painter, image.width(), image.height());
    }
    return *canvas;
  }
  void end() {
    canvas.reset();
    if (painter) painter->end();
    painter.reset();
  }
};

ImageCanvas::ImageCanvas(int width, int height, Color background) : impl_(std::make_unique<Impl>()) {
  // A zero or negative size is raised to 1, because a painter cannot open on an empty image. New
  // QImage pixels are uninitialised, hence the fill that follows.
  impl_->image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  impl_->image.fill(toQColor(background));
}

ImageCanvas::~ImageCanvas() { impl_->end(); }

double ImageCanvas::width() const { return impl_->image.width(); }
double ImageCanvas::height() const { return impl_->image.height(); }
void ImageCanvas::save() { impl_->active().save(); }
void ImageCanvas::restore() { impl_->active().restore(); }
void ImageCanvas::translate(double dx, double dy) { impl_->active().translate(dx, dy); }
void ImageCanvas::scale(double sx, double sy) { impl_->active().scale(sx, sy); }
void ImageCanvas::clip(const Rect& r) { impl_->active().clip(r); }
void ImageCanvas::fill(const Rect& r, const Color& c, Composite mode) { impl_->active().fill(r, c, mode); }
void ImageCanvas::fillRoundedRect(const Rect& r, double rx, double ry, const Color& c) {
  impl_->active().fillRoundedRect(r, rx, ry, c);
}
void ImageCanvas::strokeLine(double x0, double y0, double x1, double y1, const Color& c, double lineWidth) {
  impl_->active().strokeLine(x0, y0, x1, y1, c, lineWidth);
}
void ImageCanvas::drawText(const std::string& utf8, const TextStyle& style, double x, double y) {
  impl_->active().drawText(utf8, style, x, y);
}
double ImageCanvas::textWidth(const std::string& utf8, const Font& font) const {
  // Measures against the image directly, so asking for a width neither opens a painter nor
  // disturbs one in use.
  return QFontMetricsF(toQFont(font, &impl_->image), &impl_->image).horizontalAdvance(QString::fromStdString(utf8));
}
FontMetrics ImageCanvas::fontMetrics(const Font& font) const { return metricsOf(font, &impl_->image); }
void ImageCanvas::drawImage(const Image& image, const Rect& dst, Composite mode) {
  impl_->active().drawImage(image, dst, mode);
}

Image ImageCanvas::image() {
  // Ending the painter also drops its saved states, so do not read between a save() and its
  // restore(). The returned picture keeps its content when drawing goes on, since QImage copies
  // shared pixels on write.
  impl_->end();
  return fromQImage(impl_->image);
}

Pixel ImageCanvas::pixel(int x, int y) {
  impl_->end();
  // Positions outside the image read as transparent black, but the drawing in progress has been
  // ended all the same.
  if (!impl_->image.valid(x, y)) return Pixel{};
  return toPixel(impl_->image.pixelColor(x, y));
}

}  // namespace quarn::ui
