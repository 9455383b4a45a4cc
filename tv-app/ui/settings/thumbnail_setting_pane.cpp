#include "tv-app/ui/settings/thumbnail_setting_pane.h"

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"

namespace mirsk {

namespace {

constexpr const char* kShowsThumbnailKey = "ShowsThumbnailKey";

const char* imageFor(bool shows) { return shows ? "pc_description_01" : "pc_description_02"; }

}  // namespace

std::string KadokawaThumbnailSettingViewController::itemTitleKey(int tag) {
  return tag == 0 ? "ThumbnailSettingShow" : "ThumbnailSettingHide";
}

void KadokawaThumbnailSettingViewController::viewDidLoad() {
  const quarn::Value v = quarn::UserDefaults::standard().object(kShowsThumbnailKey);
  const bool shows = v.is_null() ? true : v.to_bool();
  imageName_ = imageFor(shows);
  tag_ = shows ? 0 : 1;
  changed();
}

void KadokawaThumbnailSettingViewController::toggleThumbnail(int tag) {
  const bool shows = tag == 0;
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  defaults.set(kShowsThumbnailKey, quarn::Value(shows));
  defaults.synchronize();
  tag_ = tag;
  imageName_ = imageFor(shows);
  changed();
  quarn::NotificationCenter::default_center().post(kKadokawaThumbnailSettingChangedNotification, this,
                                                   quarn::Value(quarn::Dictionary{{kShowsThumbnailKey, shows}}));
}

}  // namespace mirsk
