// The one drawing interface of the user interface's custom views: filled rectangles that either
// replace what lies below (copy) or blend over it (over), lines, text and images, under a
// transform stack. Views draw on a canvas over their QPainter (platform/ui/canvas_qt.h);
// tests draw on an ImageCanvas and read its pixels at the positions a view's rules give.
//
// Coordinates start top-left, y downwards. A view laid out from the bottom-left (y upwards)
// calls flipVertically() once; text stays upright there, because drawText mirrors the text
// matrix back whenever the current transform turns y over, with the baseline at the point
// given, as a bottom-left drawing system places it.
//
// No toolkit header is included here. A canvas is used on the thread that draws (the main
// thread for views; any one thread for an ImageCanvas).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/ui/geometry.h"

namespace quarn::ui {

struct Color {
  double r = 0, g = 0, b = 0, a = 1;  // 0 to 1, not premultiplied

  static constexpr Color rgb(double r, double g, double b, double a = 1) { return Color{r, g, b, a}; }
  static constexpr Color gray(double g, double a = 1) { return Color{g, g, g, a}; }
  static constexpr Color clear() { return Color{0, 0, 0, 0}; }
  bool operator==(const Color&) const = default;
};

// Copy replaces the pixels below with the colour (alpha included); Over blends over them.
enum class Composite { Copy, Over };

struct Font {
  std::string family;  // empty: the application's default font
  double pointSize = 13;
  bool bold = false;
};

// A font's vertical measures in canvas units: from the baseline up, down, and from one line's
// baseline to the next.
struct FontMetrics {
  double ascent = 0, descent = 0, lineSpacing = 0;
};

struct TextStyle {
  Font font;
  Color color;
};

// An 8-bit RGBA pixel as read back from a canvas (not premultiplied).
struct Pixel {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Pixel&) const = default;
};

// A picture: decoded from a file or from memory, or drawn on an ImageCanvas. Copies share the
// pixels (they are never changed in place).
class Image {
 public:
  Image();
  ~Image();
  Image(const Image&);
  Image& operator=(const Image&);

  // Any format the toolkit reads (PNG, JPEG, ...); a null image when it cannot be read.
  static Image fromFile(const std::string& path);
  static Image fromEncoded(const uint8_t* data, size_t size);
  // Straight RGBA, rows of `stride` bytes from the top.
  static Image fromRgba(int width, int height, const uint8_t* rgba, size_t stride);

  bool isNull() const;
  int width() const;
  int height() const;
  Pixel pixel(int x, int y) const;
  bool savePng(const std::string& path) const;

  struct Data;
  explicit Image(std::shared_ptr<const Data> data);
  const std::shared_ptr<const Data>& data() const { return data_; }

 private:
  std::shared_ptr<const Data> data_;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  // The drawing area in device pixels (the view's size).
  virtual double width() const = 0;
  virtual double height() const = 0;

  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void translate(double dx, double dy) = 0;
  virtual void scale(double sx, double sy) = 0;
  // Limits drawing to the rectangle (current coordinates), within any earlier clip.
  virtual void clip(const Rect& r) = 0;

  virtual void fill(const Rect& r, const Color& c, Composite mode = Composite::Over) = 0;
  // The rectangle with corners rounded by the radii, blended over what lies below (antialiased).
  virtual void fillRoundedRect(const Rect& r, double rx, double ry, const Color& c) = 0;
  virtual void strokeLine(double x0, double y0, double x1, double y1, const Color& c, double lineWidth = 1) = 0;
  // Text from a baseline point; glyphs upright on the output whatever the transform's y
  // direction.
  virtual void drawText(const std::string& utf8, const TextStyle& style, double x, double y) = 0;
  // Advance width of the text in the font, in unscaled units.
  virtual double textWidth(const std::string& utf8, const Font& font) const = 0;
  virtual FontMetrics fontMetrics(const Font& font) const = 0;
  // The image scaled into the rectangle, drawn upright whatever the transform's y direction.
  virtual void drawImage(const Image& image, const Rect& dst, Composite mode = Composite::Over) = 0;
};

// Makes the canvas's origin its bottom-left corner, y upwards.
void flipVertically(Canvas& canvas);

// An offscreen canvas of its own pixels (premultiplied ARGB). Drawing text needs the toolkit's
// application object (a QGuiApplication, offscreen in tests); fills, lines and images do not.
class ImageCanvas : public Canvas {
 public:
  ImageCanvas(int width, int height, Color background = Color::clear());
  ~ImageCanvas() override;
  ImageCanvas(const ImageCanvas&) = delete;
  ImageCanvas& operator=(const ImageCanvas&) = delete;

  double width() const override;
  double height() const override;
  void save() override;
  void restore() override;
  void translate(double dx, double dy) override;
  void scale(double sx, double sy) override;
  void clip(const Rect& r) override;
  void fill(const Rect& r, const Color& c, Composite mode = Composite::Over) override;
  void fillRoundedRect(const Rect& r, double rx, double ry, const Color& c) override;
  void strokeLine(double x0, double y0, double x1, double y1, const Color& c, double lineWidth = 1) override;
  void drawText(const std::string& utf8, const TextStyle& style, double x, double y) override;
  double textWidth(const std::string& utf8, const Font& font) const override;
  FontMetrics fontMetrics(const Font& font) const override;
  void drawImage(const Image& image, const Rect& dst, Composite mode = Composite::Over) override;

  // What is drawn so far; reading ends the drawing in progress (the transform and clip go
  // back to none for what is drawn next).
  Image image();
  Pixel pixel(int x, int y);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::ui
