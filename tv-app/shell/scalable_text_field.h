// ScalableTextField: a text field that draws its text with the largest font size (12 to 61)
// at which a sample line fits its rectangle with 5 units of room on each side, and centres the
// text vertically. The sample is the field's own text, or, with a line length set, that many
// letters "W"; the line count says how many such lines must fit one above the other. The size
// rule is toolkit-free; the widget measures with the toolkit's font metrics. Main thread.
#pragma once

#include <functional>
#include <string>

#include <QLabel>

namespace mirsk {

// The sample line: the text itself for line length -1, else "W" line-length times ("" for 0
// or less).
std::string makeFilledOneLineText(const std::string& text, int lineLength);

struct TextExtent {
  double width = 0, height = 0;
};
// The largest size of 12, 13, ... 61 whose sample extent (measure(size)) is at most
// width - 10 wide and, times lineNum, at most height - 10 high; ownSize when even 12 does not
// fit; 61 when every size fits.
double fontSizeToFit(double width, double height, int lineNum, double ownSize,
                     const std::function<TextExtent(double size)>& measure);

class ScalableTextField : public QLabel {
 public:
  explicit ScalableTextField(QWidget* parent = nullptr);

  int lineLength() const { return lineLength_; }
  void setLineLength(int length);
  int lineNum() const { return lineNum_; }
  void setLineNum(int count);

  // The font size drawing would use in the widget's rectangle now.
  double fittedFontSize() const;

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  int lineLength_ = -1;
  int lineNum_ = 1;
};

}  // namespace mirsk
