// The programme-thumbnail setting pane: without a stored value it shows thumbnails on; choosing
// the other item stores NO at once, says so, and the programme manager's next request then
// downloads nothing. The pane's view, offscreen, shows what its controller says.
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/cloud/tavrel_dtv_api_client.h"
#include "tv-app/cloud/tavrel_schedule_programs_manager.h"
#include "tv-app/cloud/tests/manual_env.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/thumbnail_setting_pane.h"

namespace {

using mirsk::KadokawaThumbnailSettingViewController;

TEST(ThumbnailSettingPane, OnByDefaultAndTheOtherItemStoresNoSoTheManagerDownloadsNothing) {
  quarn::UserDefaults::reset_standard();  // the domain of this test's home
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  std::vector<quarn::Notification> changes;
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      mirsk::kKadokawaThumbnailSettingChangedNotification, nullptr,
      [&](const quarn::Notification& n) { changes.push_back(n); });
  KadokawaThumbnailSettingViewController pane;
  pane.viewDidLoad();
  EXPECT_EQ(pane.selectedTag(), 0);
  EXPECT_EQ(pane.imageName(), "pc_description_01");
  EXPECT_FALSE(defaults.contains(mirsk::kShowsThumbnailKey)) << "reading stores nothing";

  cloudtest::ManualEnv env;
  env.answerNow = [](const mirsk::QisRequest&) { return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2}); };
  mirsk::TavrelDtvApiClient client(env.env(), &defaults);
  mirsk::TavrelScheduleProgramsManager manager(client, env.env(), &defaults, {}, "");
  env.drain();
  const quarn::Dictionary programme{{"service_id", 1024}, {"start_time", "2030-01-01T00:00:00"},
                                    {"resized_images", quarn::Array{quarn::Dictionary{{"url", "https://img.example/1"}}}}};
  auto post = [&] {
    quarn::NotificationCenter::default_center().post(
        mirsk::kTavrelDtvApiClientDidReceiveScheduleProgramNotification, &client,
        quarn::Value(quarn::Dictionary{{"serviceId", 1024}, {"broadcastIndex", 1}, {"eventId", 5},
                                       {"json", quarn::Array{programme}}}));
  };
  post();
  EXPECT_TRUE(manager.getThumbnail(1024, 1, 5)) << "thumbnails on: downloaded";
  EXPECT_EQ(env.nowRequests.size(), 1u);

  pane.toggleThumbnail(1);
  EXPECT_EQ(pane.imageName(), "pc_description_02");
  EXPECT_EQ(defaults.object(mirsk::kShowsThumbnailKey), quarn::Value(false));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].sender, &pane);
  EXPECT_EQ(changes[0].user_info, quarn::Value(quarn::Dictionary{{"ShowsThumbnailKey", false}}));
  quarn::NotificationCenter::default_center().post(
      mirsk::kTavrelDtvApiClientDidReceiveScheduleProgramNotification, &client,
      quarn::Value(quarn::Dictionary{{"serviceId", 1024}, {"broadcastIndex", 1}, {"eventId", 6},
                                     {"json", quarn::Array{programme}}}));
  EXPECT_FALSE(manager.getThumbnail(1024, 1, 6));
  EXPECT_EQ(env.nowRequests.size(), 1u) << "thumbnails off: nothing downloaded";

  KadokawaThumbnailSettingViewController again;
  again.viewDidLoad();
  EXPECT_EQ(again.selectedTag(), 1);
  quarn::NotificationCenter::default_center().remove_observer(observer);
}

TEST(ThumbnailSettingPane, TheViewShowsTheChoiceAndStoresWhatIsPicked) {
  quarn::UserDefaults::reset_standard();
  quarn::testing::offscreenApp();
  std::unique_ptr<QWidget> pane(mirsk::makeThumbnailSettingPane(nullptr));
  auto* popUp = pane->findChild<QComboBox*>("popUpButton");
  auto* image = pane->findChild<QLabel*>("imageView");
  ASSERT_TRUE(popUp && image);
  EXPECT_EQ(popUp->currentData().toInt(), 0);
  EXPECT_EQ(image->property("imageName").toString(), "pc_description_01");
  // The user's choice of the second item.
  popUp->setCurrentIndex(1);
  emit popUp->activated(1);
  EXPECT_EQ(quarn::UserDefaults::standard().object(mirsk::kShowsThumbnailKey), quarn::Value(false));
  EXPECT_EQ(image->property("imageName").toString(), "pc_description_02");
}

}  // namespace
