// PlainWindow: a top-level window of the toolkit with a title, a background colour and room
// for child views, for windows whose content is another module's view (the HTML views). The
// toolkit's widget is handed out as an opaque pointer. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quarn::ui {

class PlainWindow {
 public:
  virtual ~PlainWindow() = default;
  // A hidden window of the size; `object_name` names it for tests and tools.
  static std::unique_ptr<PlainWindow> create(const std::string& title, int width, int height,
                                             const std::string& object_name);

  virtual void show() = 0;
  virtual void close() = 0;
  virtual bool visible() const = 0;
  virtual void setMinimumSize(int width, int height) = 0;
  // Black, or any colour as 0xRRGGBB.
  virtual void setBackground(unsigned rgb) = 0;
  // Floats above other windows (true) or not.
  virtual void setStaysOnTop(bool on) = 0;
  virtual void* widget() = 0;

  // Called when the user (or close()) closes the window, before it hides.
  std::function<void()> willClose;
};

}  // namespace quarn::ui
