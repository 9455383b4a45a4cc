// The digit-only text formatters of the channel number window and the settings panes, as Qt
// validators of their line edits, and TransparentScroller, which makes a scroll area's bars
// take no room and never show.
#pragma once

#include <QValidator>

#include <cstddef>
#include <string>

class QAbstractScrollArea;

namespace mirsk {

// A text being typed is accepted when it holds only the digits 0 to 9 and at most maxLength
// characters (the empty text included).
bool isPartialDigitStringValid(const std::string& text, size_t maxLength);

// Three digits and a branch digit at most. The value of a text is the text itself; it never
// proposes a replacement.
class ThreeDigitNumberFormatter : public QValidator {
 public:
  explicit ThreeDigitNumberFormatter(QObject* parent = nullptr) : ThreeDigitNumberFormatter(4, parent) {}
  State validate(QString& input, int& pos) const override;

 protected:
  ThreeDigitNumberFormatter(size_t maxLength, QObject* parent) : QValidator(parent), maxLength_(maxLength) {}

 private:
  size_t maxLength_;
};

// Digit-only texts of at most maxNumber characters (5 for port numbers, 3 for each part of an
// address).
class InputNumberFormatter : public ThreeDigitNumberFormatter {
 public:
  explicit InputNumberFormatter(int64_t maxNumber, QObject* parent = nullptr)
      : ThreeDigitNumberFormatter(maxNumber > 0 ? static_cast<size_t>(maxNumber) : 0, parent) {}
};

class TransparentScroller {
 public:
  // The width a scroller takes.
  static double zeroHeight() { return 0.0; }
  // The area's scroll bars are never shown and take no room; it still scrolls by wheel and
  // keys.
  static void hideScrollers(QAbstractScrollArea* area);
};

}  // namespace mirsk
