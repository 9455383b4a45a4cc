// The settings window's tuner and channel panes as toolkit views, offscreen: the three-tuner
// box's hidden boxes, inner tab height and 288-point window; the tunnel's disabled reset and a
// delete-all click stopping at its first Cancel; the local tuner's recording-folder tab with the
// unmounted volume struck through; the antenna-level tab reading the intensity while selected.
#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tests/offscreen_app.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"

using namespace mirsk;
using mirsk::testing::FakeWindow;
using mirsk::testing::FakeWorld;

namespace {

QApplication& app() { return mirsk::testing::offscreenApp(); }

class PaneViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    quarn::UserDefaults::reset_standard();
  }
  void TearDown() override {
    QApplication::processEvents();
    quarn::UserDefaults::reset_standard();
  }
  // The pane in a shown top-level widget.
  template <typename Make>
  QWidget* show(Make make) {
    top_ = std::make_unique<QWidget>();
    top_->resize(600, 540);
    QWidget* pane = make(top_.get());
    pane->setGeometry(0, 0, 600, 540);
    top_->show();
    QApplication::processEvents();
    world.clock.runPosted();
    QApplication::processEvents();
    return pane;
  }
  FakeWorld world;
  FakeWindow window;
  std::unique_ptr<QWidget> top_;
};

TEST_F(PaneViewsTest, TheThreeTunerBoxHidesBothInitialisationsAndTheWindowIs288High) {
  world.b900t = true;
  world.storage = {0, 2000000, 1500000, 500000, 0};
  QWidget* pane = show([&](QWidget* parent) { return makeTunerSettingPane(world.context(), &window, parent); });
  EXPECT_EQ(pane->objectName(), "TunerSettingViewController");
  EXPECT_EQ(window.f.height, 288);
  EXPECT_EQ(window.f.y + window.f.height, 600);  // the top edge stays
  EXPECT_FALSE(pane->findChild<QWidget*>("tunerInitializeBox")->isVisible());
  EXPECT_FALSE(pane->findChild<QWidget*>("hddInitializeBox")->isVisible());
  auto* inner = pane->findChild<QStackedWidget*>("tabView");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->currentIndex(), 0);
  EXPECT_EQ(inner->height(), int(TunerInitializeViewController::kHddInitializeBoxHeight +
                                 TunerInitializeViewController::kHddInformationBoxHeight));
  // The figures were read as the pane showed.
  EXPECT_EQ(pane->findChild<QLabel*>("hddInformationField")->text().toStdString(),
            mirsk::localizedString("StorageTotalTime") + " :" + mirsk::localizedString("ABOUT") + "186.0 " +
                mirsk::localizedString("HOUR"));
  auto* tabs = pane->findChild<QTabWidget*>("tabView");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 1);
}

TEST_F(PaneViewsTest, ThroughTheTunnelTheResetIsOffAndDeleteAllStopsAtItsFirstCancel) {
  world.tunnel = true;
  world.answers = {1001};
  QWidget* pane = show([&](QWidget* parent) { return makeTunerSettingPane(world.context(), &window, parent); });
  EXPECT_EQ(window.f.height, 540);
  auto* reset = pane->findChild<QPushButton*>("briscaInitializeButton");
  ASSERT_NE(reset, nullptr);
  EXPECT_TRUE(reset->isVisible());
  EXPECT_FALSE(reset->isEnabled());
  QTest::mouseClick(pane->findChild<QPushButton*>("deleteAllContentsButton"), Qt::LeftButton);
  world.clock.runPosted();
  EXPECT_EQ(world.modal, std::vector<std::string>{"ERR_TUNER_RESET_1ST"});
  EXPECT_EQ(world.deletes, 0);
}

TEST_F(PaneViewsTest, TheLocalTunerShowsItsRecordingFolderWithTheUnmountedVolumeStruckThrough) {
  world.brisca = false;
  world.kq730 = true;
  world.local = true;
  world.mounted = {"/", "/media/b"};
  world.recVolume = "/media/gone";
  QWidget* pane = show([&](QWidget* parent) { return makeTunerSettingPane(world.context(), &window, parent); });
  EXPECT_EQ(pane->findChild<QStackedWidget*>("tabView")->currentIndex(), 1);
  auto* volumes = pane->findChild<QComboBox*>("recVolumePopUpButton");
  ASSERT_NE(volumes, nullptr);
  ASSERT_EQ(volumes->count(), 3);
  EXPECT_EQ(volumes->currentIndex(), 2);
  EXPECT_EQ(volumes->itemText(2).toStdString(), "gone");
  EXPECT_TRUE(volumes->itemData(2, Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_FALSE(volumes->itemData(1, Qt::FontRole).isValid());
}

TEST_F(PaneViewsTest, TheAntennaLevelTabReadsTheIntensityWhileSelected) {
  world.intensity = 57;
  world.attenuator = true;
  QWidget* pane = show([&](QWidget* parent) { return makeTvSettingPane(world.context(), parent); });
  EXPECT_EQ(pane->objectName(), "TvSettingViewController");
  auto* tabs = pane->findChild<QTabWidget*>("tabView");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0).toStdString(), mirsk::localizedString("ChannelScan"));
  EXPECT_EQ(tabs->tabText(1).toStdString(), mirsk::localizedString("WaveIntensity"));
  // The scan pane has no delegate here: no done button and no attenuator box.
  EXPECT_FALSE(pane->findChild<QPushButton*>("doneButton")->isVisible());
  auto* intensity = pane->findChild<QLabel*>("intensityTextFiled");
  ASSERT_NE(intensity, nullptr);
  EXPECT_EQ(intensity->text().toStdString(), "\xe3\x83\xbc");
  tabs->setCurrentIndex(1);
  world.clock.runPosted();
  EXPECT_EQ(intensity->text().toStdString(), "57");
  EXPECT_TRUE(pane->findChild<QCheckBox*>("attenuatorCheckBox", Qt::FindChildrenRecursively) != nullptr);
  tabs->setCurrentIndex(0);
  world.clock.advance(30);
  EXPECT_EQ(world.intensityReads, 1);
}

}  // namespace
