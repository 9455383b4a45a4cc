// The broadcast auto-message overlay's logic, without a toolkit: the state an
// "AutoMessageNotification" leaves (display action, the two positions, the text), the wrapping
// of the text by its Shift-JIS length, and the layout and drawing of the message on a Canvas.
// AutoMessageView (auto_message_view.cpp) is the Qt overlay over it. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/canvas.h"

namespace mirsk {

// The message's width limit in Shift-JIS bytes, and the number of lines shown.
inline constexpr size_t kAutoMessageLineBytes = 36;
inline constexpr size_t kAutoMessageMaxLines = 8;

// The length of UTF-8 text in Shift-JIS (CP932) bytes, through iconv. A character without a Shift-JIS form,
// and a byte that is no UTF-8, count as two bytes, so that every character has a length.
size_t shiftJisLength(const std::string& utf8);

// messageString: the text split into lines at carriage returns, every line longer than 36
// Shift-JIS bytes cut into pieces of at most 36 bytes, at most the first 8 lines, joined with
// carriage returns.
std::string wrapAutoMessage(const std::string& text);

class AutoMessage {
 public:
  enum Action : int { kErasable = 0, kNotErasable = 1, kErased = 2 };

  // The "autoMessage" value of the notification ("message", "isErasable", "horizontal",
  // "vertical", "isErase"); a value that is no dictionary erases.
  void receive(const quarn::Value& autoMessage);
  // The viewer's close: only an erasable message goes.
  void close();

  int displayAction() const { return displayAction_; }
  bool canCloseAutoMessage() const { return displayAction_ == kErasable; }
  bool shown() const { return displayAction_ != kErased; }
  int horizontalPosition() const { return horizontal_; }
  int verticalPosition() const { return vertical_; }
  const std::optional<std::string>& message() const { return message_; }

  // The text attributes: the caption font (of that family) at min(24, width / 50), white 0.8
  // at the alpha.
  static quarn::ui::TextStyle textAttributes(double viewWidth, double alpha, const std::string& fontFamily);
  // The text rectangle in a view of the canvas's size (top-left origin).
  quarn::ui::Rect textFrame(const quarn::ui::Canvas& canvas, const quarn::ui::TextStyle& style) const;
  // drawRect: the box 1.05 times the text rectangle about its centre with corners of width / 100,
  // black at 0.5 alpha, and the wrapped text in the text rectangle. Nothing at alpha 0.
  void draw(quarn::ui::Canvas& canvas, double alpha, const std::string& fontFamily) const;

 private:
  void erase();

  int displayAction_ = kErased;
  int horizontal_ = 1, vertical_ = 1;
  std::optional<std::string> message_;
};

}  // namespace mirsk
