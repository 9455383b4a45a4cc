/*
 * Keeps the state of one broadcast message and turns its text into at most eight lines laid out on
 * a canvas. Text is cut into UTF-8 characters, each is measured in Shift-JIS bytes, and lines are
 * filled by that measure rather than by drawn width. The message is stored unwrapped; textFrame
 * and draw each wrap it anew, so both must go through wrapAutoMessage for the rectangle to match
 * the lines drawn.
 */
#include "tv-app/ui/player/auto_message.h"

#include <algorithm>
#include <vector>

#include "tv-app/model/genres.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

// The characters of UTF-8 text, each as its bytes; a byte that starts no well-formed sequence
// is a character of its own.
std::vector<std::string> characters(const std::string& utf8) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The high bits of the lead byte give the sequence length: 0xE3 shifted right by 4 is 0xE, so
    // three bytes. A stray continuation byte such as 0x81 matches no case and gives 0.
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= utf8.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    // Taking one byte for a malformed or truncated sequence keeps the loop advancing and loses no
    // input.
    if (!ok) n = 1;
    out.push_back(utf8.substr(i, n));
    i += n;
  }
  return out;
}

// The Shift-JIS bytes of one character; one without a Shift-JIS form takes two.
size_t characterLength(const std::string& character) {
  const std::optional<std::string> sjis = utf8ToCp932(character);
  return sjis && !sjis->empty() ? sjis->size() : 2;
}

}  // namespace

size_t shiftJisLength(const std::string& utf8) {
  size_t total = 0;
  for (const std::string& c : characters(utf8)) total += characterLength(c);
  return total;
}

std::string wrapAutoMessage(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& raw : tokenize(text, "\r")) {
    std::string line;
    size_t bytes = 0;
    for (const std::string& c : characters(raw)) {
      const size_t n = characterLength(c);
      // A character is never split: with 35 bytes used, a two-byte one would make 37, so the line
      // ends at 35 and the character opens the next. The emptiness test keeps an empty piece from
      // being stored.
      if (bytes + n > kAutoMessageLineBytes && !line.empty()) {
        lines.push_back(std::move(line));
        line.clear();
        bytes = 0;
      }
      line += c;
      bytes += n;
    }
    // Empty lines are dropped here, so consecutive carriage returns leave no blank line and use up
    // none of the eight.
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (lines.size() > kAutoMessageMaxLines) lines.resize(kAutoMessageMaxLines);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\r';
    out += lines[i];
  }
  return out;
}

void AutoMessage::erase() {
  displayAction_ = kErased;
  horizontal_ = vertical_ = 1;
  message_.reset();
}

void AutoMessage::receive(const quarn::Value& autoMessage) {
  const quarn::Dictionary* d = autoMessage.dictionary();
  const auto get = [d](const char* key) {
    if (!d) return quarn::Value();
    auto it = d->find(key);
    return it == d->end() ? quarn::Value() : it->second;
  };
  // Erasing wins over the other entries, which are then not read.
  if (!d || get("isErase").to_bool()) {
    erase();
    return;
  }
  displayAction_ = get("isErasable").to_bool() ? kErasable : kNotErasable;
  horizontal_ = static_cast<int>(get("horizontal").to_integer());
  vertical_ = static_cast<int>(get("vertical").to_integer());
  message_ = get("message").string_value().value_or(std::string());
}

void AutoMessage::close() {
  // Closing a message that is already erased just erases it again, which changes nothing.
  if (displayAction_ == kNotErasable) return;
  erase();
}

quarn::ui::TextStyle AutoMessage::textAttributes(double viewWidth, double alpha, const std::string& fontFamily) {
  quarn::ui::TextStyle style;
  style.font.family = fontFamily;
  // A view 1000 wide gives 20 points; from 1200 on the size stays at 24.
  style.font.pointSize = std::min(24.0, viewWidth / 50);
  style.color = quarn::ui::Color::gray(0.8, alpha);
  return style;
}

quarn::ui::Rect AutoMessage::textFrame(const quarn::ui::Canvas& canvas, const quarn::ui::TextStyle& style) const {
  const std::string text = message_.value_or(std::string());
  // The widest unwrapped line is the upper bound for the width taken from the wrapped lines below.
  double w = 0;
  for (const std::string& raw : tokenize(text, "\r")) w = std::max(w, canvas.textWidth(raw, style.font));
  const std::vector<std::string> lines = tokenize(wrapAutoMessage(text), "\r");
  double width = 0;
  for (const std::string& line : lines) width = std::min(w, std::max(width, canvas.textWidth(line, style.font)));
  const double height = static_cast<double>(lines.size()) * canvas.fontMetrics(style.font).lineSpacing;
  const double W = canvas.width(), H = canvas.height();
  // Position 0 keeps a 5% margin at the left or top, 2 the same margin at the right or bottom, and
  // any other value centres. On a canvas 1000 wide, a text 400 wide starts at 50, 550 or 300.
  const double x = horizontal_ == 2 ? W * 0.95 - width : horizontal_ == 0 ? W * 0.05 : (W - width) / 2;
  const double y = vertical_ == 2 ? H * 0.95 - height : vertical_ == 0 ? H * 0.05 : (H - height) / 2;
  return quarn::ui::Rect{x, y, width, height};
}

void AutoMessage::draw(quarn::ui::Canvas& canvas, double alpha, const std::string& fontFamily) const {
  if (alpha <= 0 || !message_) return;
  const quarn::ui::TextStyle style = textAttributes(canvas.width(), alpha, fontFamily);
  const quarn::ui::Rect text = textFrame(canvas, style);
  // Shifting by 0.025 and growing by 0.05 keeps the centre: a text 400 wide gets a box 420 wide
  // that starts 10 further left.
  const quarn::ui::Rect box{text.x - text.width * 0.025, text.y - text.height * 0.025, text.width * 1.05,
                            text.height * 1.05};
  const double radius = canvas.width() / 100;
  canvas.fillRoundedRect(box, radius, radius, quarn::ui::Color::gray(0, 0.5 * alpha));
  const quarn::ui::FontMetrics metrics = canvas.fontMetrics(style.font);
  canvas.save();
  canvas.clip(text);
  // drawText takes the baseline, not the top of the line, hence the ascent added to the first
  // line.
  double baseline = text.y + metrics.ascent;
  for (const std::string& line : tokenize(wrapAutoMessage(*message_), "\r")) {
    canvas.drawText(line, style, text.x, baseline);
    baseline += metrics.lineSpacing;
  }
  canvas.restore();
}

}  // namespace mirsk
