// The screen-error message view in offscreen renders over a white parent: the plate of black at
// 0.7 alpha 5 % larger than the text box and centred, the font size by the view's width, the
// wrapped text of a long message within 90 % of the view, nothing at alpha 0 or without an
// error, and the redraw an error assigned on another thread brings on the main thread.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

#include "platform/ui/scheduler.h"
#include "tv-app/model/screen_error_controller.h"
#include "tv-app/ui/player/error_message_view.h"

using namespace mirsk;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "tv_error_view_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// The extent of the pixels darker than the threshold along a row or a column, or none.
struct Span {
  int first = -1, last = -1;
  int length() const { return first < 0 ? 0 : last - first + 1; }
};
// Along row `at` (across) or column `at` (down).
Span darkLine(const QImage& image, int at, bool across, int threshold = 128) {
  Span s;
  const int n = across ? image.width() : image.height();
  for (int i = 0; i < n; ++i)
    if (image.pixelColor(across ? i : at, across ? at : i).red() < threshold) {
      if (s.first < 0) s.first = i;
      s.last = i;
    }
  return s;
}
Span darkRow(const QImage& image, int y, int threshold = 128) { return darkLine(image, y, true, threshold); }
Span darkColumn(const QImage& image, int x) { return darkLine(image, x, false); }

class ErrorView : public ::testing::Test {
 protected:
  void SetUp() override { app(); }

  // The render of a view of W x H over white with the error (none: no error) and alpha.
  QImage render(int W, int H, std::optional<std::string> message, double alpha = 1) {
    QWidget parent;
    parent.resize(W, H);
    QPalette white = parent.palette();
    white.setColor(QPalette::Window, Qt::white);
    parent.setPalette(white);
    parent.setAutoFillBackground(true);
    ErrorMessageView view(&parent, &errors);
    view.setAlphaValue(alpha);
    errors.setCurrentError(message ? std::optional<ScreenError>(ScreenError(0xE202)) : std::nullopt);
    text = message.value_or("");
    return parent.grab().toImage();
  }
  // The message the error of code E202 draws.
  static std::string e202() { return *ScreenError(0xE202).message(); }
  // The text box the view measures, at the font size for width W.
  static QSizeF textBox(double W, double H, const std::string& message) {
    QFont font = QApplication::font();
    font.setPointSizeF(ErrorMessageView::fontPointSize(W));
    const QRectF r = QFontMetricsF(font).boundingRect(QRectF(0, 0, 0.9 * W, 0.9 * H),
                                                      Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
                                                      QString::fromStdString(message));
    return {std::min(r.width(), 0.9 * W), std::min(r.height(), 0.9 * H)};
  }

  quarn::ui::ManualScheduler clock;
  ScreenErrorController errors{nullptr, clock};
  std::string text;
};

TEST_F(ErrorView, ThePlateIsBlackAtSevenTenthsAndFivePercentLargerThanTheTextBoxCentred) {
  EXPECT_DOUBLE_EQ(ErrorMessageView::fontPointSize(800), 16);
  EXPECT_DOUBLE_EQ(ErrorMessageView::fontPointSize(1200), 24);
  EXPECT_DOUBLE_EQ(ErrorMessageView::fontPointSize(1600), 24);
  struct Case {
    int W, H;
  } cases[] = {{800, 450}, {1280, 720}};
  for (const Case& k : cases) {
    const QImage image = render(k.W, k.H, e202());
    const QSizeF box = textBox(k.W, k.H, e202());
    const double pw = 1.05 * box.width(), ph = 1.05 * box.height();
    // Across the middle row and down a column just inside the plate's left edge.
    const Span across = darkRow(image, k.H / 2);
    ASSERT_GT(across.length(), 0) << k.W;
    EXPECT_NEAR(across.length(), pw, 2) << k.W;
    EXPECT_NEAR(across.first + across.length() / 2.0, k.W / 2.0, 1.5) << k.W;
    const Span down = darkColumn(image, across.first + k.W / 100);
    EXPECT_NEAR(down.length(), ph, 2) << k.W;
    EXPECT_NEAR(down.first + down.length() / 2.0, k.H / 2.0, 1.5) << k.W;
    // The plate's black at 0.7 over white, between the text's edge and the plate's.
    const QColor plate = image.pixelColor(across.first + 2, k.H / 2);
    for (int c : {plate.red(), plate.green(), plate.blue()}) EXPECT_NEAR(c, 77, 2) << k.W;
    // The text is lighter than the plate somewhere inside the text box.
    bool lighter = false;
    for (int x = across.first + int(0.03 * pw); x < across.last - int(0.03 * pw) && !lighter; ++x)
      for (int y = down.first; y <= down.last && !lighter; ++y) lighter = image.pixelColor(x, y).red() > 120;
    EXPECT_TRUE(lighter) << k.W;
  }
  // At 16 points the plate is shorter than a 24-point line would make it.
  QFont big = QApplication::font();
  big.setPointSizeF(24);
  EXPECT_LT(textBox(800, 450, e202()).height(), QFontMetricsF(big).height());
}

TEST_F(ErrorView, ALongMessageWrapsWithinNinetyPercentOfTheView) {
  std::string longer;
  for (int i = 0; i < 40; ++i) longer += e202() + " ";
  const QSizeF box = textBox(800, 450, longer);
  EXPECT_LE(box.width(), 0.9 * 800);
  EXPECT_GT(box.height(), QFontMetricsF(QApplication::font()).height() * 2);
  const ErrorMessageView::Layout layout = ErrorMessageView::layoutFor(800, 450, 2000, 2000);
  EXPECT_DOUBLE_EQ(layout.text.width, 720);
  EXPECT_DOUBLE_EQ(layout.text.height, 405);
  EXPECT_DOUBLE_EQ(layout.plate.width, 756);
  EXPECT_DOUBLE_EQ(layout.plate.x, 22);
  EXPECT_DOUBLE_EQ(layout.plate.y + layout.plate.height / 2, 225);
}

TEST_F(ErrorView, NothingIsDrawnAtAlphaZeroOrWithoutAnError) {
  for (const auto& [message, alpha] : {std::pair<std::optional<std::string>, double>{e202(), 0.0},
                                       {std::nullopt, 1.0}}) {
    const QImage image = render(800, 450, message, alpha);
    for (int y = 0; y < 450; y += 5) EXPECT_EQ(darkRow(image, y, 250).length(), 0) << y << " alpha " << alpha;
  }
}

TEST_F(ErrorView, AnErrorAssignedOnAnotherThreadRedrawsOnTheMainThread) {
  QWidget parent;
  parent.resize(800, 450);
  ErrorMessageView view(&parent, &errors);
  parent.show();
  QApplication::processEvents();
  std::thread model([this] { errors.pushErrorWithMainCode(0xE202, false); });
  model.join();
  QApplication::processEvents();
  EXPECT_EQ(errors.currentError()->mainCode(), 0xE202u);
  const QImage shown = parent.grab().toImage();
  EXPECT_GT(darkRow(shown, 225, 100).length(), 0);
  // After cleanup the view no longer follows the controller, and cleanup runs once.
  view.cleanup();
  view.cleanup();
  EXPECT_TRUE(view.isFinished());
  std::thread again([this] { errors.removeAllErros(); });
  again.join();
  QApplication::processEvents();
}

}  // namespace
