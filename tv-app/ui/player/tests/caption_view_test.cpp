// The player's caption overlay with the product's road: the caption view asks Control's caption
// controller for an output, the stored setting shows it, a packet handed to the stream layer's
// entry point is drawn in it, other settings hide it, and destroying the overlay empties the
// controller's slot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <memory>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "tools/testing/testing.h"
#include "tv-app/model/control.h"
#include "tv-app/stream/player/caption_decoder.h"
#include "tv-app/ui/player/caption_view.h"
#include "tv-app/ui/player/tests/caption_fixtures.h"

namespace {

using namespace captiontest;

constexpr uint64_t kPcr = 900000;  // 10 s in 90 kHz units: packets at this PTS show at once

void turn() {
  QCoreApplication::processEvents();
  while (quarn::RunLoop::main().run_once(0)) {
  }
}

int brightPixels(QWidget& w) {
  QImage image(w.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  w.render(&image);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      n += qRed(p) + qGreen(p) + qBlue(p) > 3 * 128;
    }
  return n;
}

void present(const Bytes& group) {
  const Bytes pes = quarn::tsgen::caption_pes(kPcr, group);
  ReceivePesPacketFrom_kelvane_lt_qv_stream(pes.data(), pes.size(), 1, 1);
}

class CaptionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mirsk::Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
    setCaptionPcrSource([](uint64_t* pcr) {
      *pcr = kPcr;
      return true;
    });
  }
  void TearDown() override {
    turn();
    setCaptionPcrSource({});
    mirsk::Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
  }
};

TEST_F(CaptionViewTest, TheStoredSettingShowsTheOverlayAndItsCaptions) {
  quarn::UserDefaults::standard().set(mirsk::kSubtitleSettingKey, int64_t{1});
  mirsk::CaptionController& captions = *mirsk::Control::sharedInstance().captionController();
  auto view = std::make_unique<CaptionView>(1, QRect(0, 0, 960, 540));
  view->show();
  view->createCaptionOutput();
  ASSERT_NE(view->subtitleView(), nullptr);
  EXPECT_EQ(captions.subtitleOutput(), view->captionOutput());
  EXPECT_EQ(view->subtitleView()->parentWidget(), view.get());
  EXPECT_EQ(view->subtitleView()->size(), QSize(960, 540));
  turn();
  EXPECT_TRUE(view->subtitleView()->isVisible());

  present(quarn::tsgen::caption_data_group(0x00, 0, quarn::tsgen::caption_management_data({}, 1)));
  present(quarn::tsgen::caption_data_group(
      0x01, 0, quarn::tsgen::caption_statement_data(quarn::tsgen::caption_data_unit(0x20, text("字幕")))));
  EXPECT_TRUE(quarn::testing::wait_for(
      [&] {
        turn();
        return brightPixels(*view) > 0;
      },
      10));

  // 1 and 2 show the view; 0 and any other value hide it.
  struct Case {
    int64_t setting;
    bool shown;
  } cases[] = {{5, false}, {2, true}, {0, false}, {1, true}};
  for (const Case& c : cases) {
    captions.setSubtitleSetting(c.setting);
    turn();
    EXPECT_EQ(view->subtitleView()->isVisible(), c.shown) << c.setting;
    EXPECT_EQ(brightPixels(*view) > 0, c.shown) << c.setting;
  }

  // The overlay resized: its caption view follows.
  view->resize(640, 360);
  EXPECT_EQ(view->subtitleView()->size(), QSize(640, 360));

  view.reset();
  EXPECT_EQ(captions.subtitleOutput(), nullptr);

  // The main player's overlay: a child of the video view with its output made; the video
  // view's end takes it and the output with it.
  auto player = std::make_unique<QWidget>();
  player->resize(1280, 720);
  QWidget* overlay = mirsk::makeCaptionView(2, player.get());
  EXPECT_EQ(overlay->objectName(), QString("TextSuperCaptionView"));
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 1280, 720));
  ASSERT_NE(captions.textsuperOutput(), nullptr);
  player.reset();
  EXPECT_EQ(captions.textsuperOutput(), nullptr);
}

}  // namespace
