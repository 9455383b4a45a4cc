// The OSD panel offscreen: the mute and unmute buttons swap as the audio output controller
// changes, clicks on them and moves of the volume slider reach that controller and its stored
// settings, changes from another thread reach the view on the main scheduler, the panel keeps
// one controller per kind, the areas show from the first pointer move, the title takes the caption face at its own size, and the
// information popover holds the fade-out while open.
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/model/audio_output_controller.h"
#include "tv-app/model/control_model.h"
#include "tv-app/ui/player/osd_panel.h"

using namespace mirsk;

namespace {

// An engine that takes every volume and mute.
using Receiver = mirsk_test::NullReceiver;

class OsdPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::testing::offscreenApp();
    quarn::NotificationCenter::reset_default();
    quarn::UserDefaults::reset_standard();
    model.setReceiverControlForTesting(&receiver);
    audio = std::make_unique<AudioOutputController>(nullptr);
    audio->setControlModel(&model);
    host = std::make_unique<QWidget>();
    host->resize(640, 360);
    panel = std::make_unique<OsdControlPanel>(host.get(), audio.get(), manager, clock);
  }
  void TearDown() override {
    panel.reset();
    host.reset();
    audio.reset();
    model.setReceiverControlForTesting(nullptr);
    quarn::UserDefaults::reset_standard();
    quarn::NotificationCenter::reset_default();
  }
  OsdView* shownView() {
    OsdView* view = panel->osdViewController()->view();
    view->controlPanelArea()->show();
    view->sliderArea()->show();
    host->show();
    return view;
  }

  Receiver receiver;
  ControlModel model{nullptr, nullptr, nullptr};
  std::unique_ptr<AudioOutputController> audio;
  quarn::ui::ManualScheduler clock;
  FadeoutManager manager{clock};
  std::unique_ptr<QWidget> host;
  std::unique_ptr<OsdControlPanel> panel;
};

TEST_F(OsdPanel, MuteAndUnmuteButtonsSwapAndTheSliderSetsTheStoredVolume) {
  panel->switchOsd(true);
  OsdView* view = shownView();
  EXPECT_EQ(view->parentWidget(), panel->widget());
  EXPECT_TRUE(view->muteButton()->isVisible());
  EXPECT_FALSE(view->unmuteButton()->isVisible());

  QTest::mouseClick(view->muteButton(), Qt::LeftButton);
  EXPECT_TRUE(audio->isMuted());
  EXPECT_TRUE(quarn::UserDefaults::standard().boolean(kAudioMuteKey));
  clock.runPosted();
  EXPECT_FALSE(view->muteButton()->isVisible());
  EXPECT_TRUE(view->unmuteButton()->isVisible());

  QTest::mouseClick(view->unmuteButton(), Qt::LeftButton);
  EXPECT_FALSE(audio->isMuted());
  clock.runPosted();
  EXPECT_TRUE(view->muteButton()->isVisible());
  EXPECT_FALSE(view->unmuteButton()->isVisible());

  // The slider from its keyboard steps and its end, then a drag to the far left.
  QSlider* slider = view->volumeSlider();
  slider->setValue(OsdView::kSliderSteps / 4);
  EXPECT_FLOAT_EQ(audio->volume(), 0.25f);
  EXPECT_FLOAT_EQ(float(quarn::UserDefaults::standard().real(kAudioVolumeKey)), 0.25f);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_FLOAT_EQ(audio->volume(), 1.0f);
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(1, slider->height() / 2));
  EXPECT_LT(audio->volume(), 1.0f);
  EXPECT_FLOAT_EQ(float(quarn::UserDefaults::standard().real(kAudioVolumeKey)), audio->volume());

  // A volume from the bridge's queue unmutes; the view follows on the main scheduler.
  audio->setMute(true);
  std::thread bridge([&] { panel->osdController()->setAudioVolume(0.5f); });
  bridge.join();
  EXPECT_FALSE(audio->isMuted());
  EXPECT_NE(slider->value(), OsdView::kSliderSteps / 2);
  clock.runPosted();
  EXPECT_EQ(slider->value(), OsdView::kSliderSteps / 2);
  EXPECT_TRUE(view->muteButton()->isVisible());
  // Refused values change nothing.
  panel->osdController()->setAudioVolume(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(audio->volume(), 0.5f);
}

TEST_F(OsdPanel, OneControllerPerKindAndOnlyTheRecordedViewIsPlaced) {
  EXPECT_EQ(panel->osdController(), nullptr);
  panel->switchOsd(false);
  OsdViewController* live = panel->osdViewController();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->kind(), OsdController::Kind::kLiveTv);
  panel->switchOsd(false);
  EXPECT_EQ(panel->osdViewController(), live);
  EXPECT_EQ(live->view()->parentWidget(), nullptr);
  EXPECT_TRUE(panel->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Every OSD hides its areas at load.
  EXPECT_TRUE(live->view()->sliderArea()->isHidden());
  EXPECT_TRUE(live->view()->controlPanelArea()->isHidden());

  panel->switchOsd(true);
  EXPECT_TRUE(panel->isRec());
  EXPECT_EQ(panel->osdViewController()->view()->parentWidget(), panel->widget());
  EXPECT_FALSE(panel->widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
  panel->switchOsd(false);
  EXPECT_FALSE(panel->isRec());
  EXPECT_TRUE(panel->widget()->findChildren<OsdView*>().isEmpty());
  // The old controller no longer follows the audio state.
  audio->setMute(true);
  clock.runPosted();
}

TEST_F(OsdPanel, TheAreasShowFromTheFirstPointerMove) {
  panel->switchOsd(true);
  OsdView* view = panel->osdViewController()->view();
  host->show();
  EXPECT_FALSE(view->controlPanelArea()->isVisible());
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 100), QPointF(300, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  EXPECT_TRUE(view->controlPanelArea()->isVisible());
  EXPECT_TRUE(view->sliderArea()->isVisible());
  // They fade in from the move.
  clock.advance(0.5);
  EXPECT_GT(manager.alpha(), 0.0);
}

TEST_F(OsdPanel, TheTitleKeepsItsSizeInTheNewFace) {
  QFont title("DejaVu Sans");
  title.setPointSizeF(14);
  QFont aribFace("Tavrel-RGothic1");
  aribFace.setPointSizeF(10);
  const QFont changed = OsdView::changedFont(title, aribFace);
  EXPECT_EQ(changed.family(), aribFace.family());
  EXPECT_DOUBLE_EQ(changed.pointSizeF(), 14);
}

TEST_F(OsdPanel, TheInformationPopoverHoldsTheFadeWhileOpen) {
  // The live OSD's popover opens with or without a programme (the recorded OSD's needs a
  // recording shown).
  panel->switchOsd(false);
  OsdView* view = shownView();
  clock.advance(0.001);
  EXPECT_EQ(manager.alpha(), 0);
  QTest::mouseClick(view->infoButton(), Qt::LeftButton);
  EXPECT_TRUE(view->infoPopover()->isVisible());
  clock.advance(5);
  EXPECT_EQ(manager.alpha(), 1.0);
  EXPECT_TRUE(manager.fadeoutAlpha().pause());
  view->infoPopover()->hide();
  EXPECT_FALSE(manager.fadeoutAlpha().pause());
  clock.advance(1.2);
  EXPECT_EQ(manager.alpha(), 1.0);
  clock.advance(1.0);
  EXPECT_EQ(manager.alpha(), 0.0);

  // The search button drops every hold.
  view->controlPanelArea()->setIsBlocking(true);
  manager.updateBlockingState();
  QTest::mouseClick(view->searchButton(), Qt::LeftButton);
  clock.runPosted();
  EXPECT_FALSE(view->controlPanelArea()->isBlocking());
  EXPECT_FALSE(manager.fadeoutAlpha().pause());
}

}  // namespace
