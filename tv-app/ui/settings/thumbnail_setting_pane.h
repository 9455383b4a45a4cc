// The programme-thumbnail setting pane (KadokawaThumbnailSettingViewController) without a
// toolkit: one choice, whether the pictures the TV-programme service supplies are shown, kept in
// the defaults' "ShowsThumbnailKey" (YES when absent), which the programme manager reads before
// it downloads a thumbnail and when it picks rich or simple genre icons. Pop-up item tag 0
// shows thumbnails, tag 1 hides them; the explanatory picture follows the choice. Main thread.
#pragma once

#include <string>

#include "tv-app/ui/settings/finishing_view_controller.h"

namespace mirsk {

inline constexpr const char* kKadokawaThumbnailSettingChangedNotification = "KadokawaThumbnailSettingChangedNotification";

class KadokawaThumbnailSettingViewController : public FinishingViewController {
 public:
  std::string className() const override { return "KadokawaThumbnailSettingViewController"; }

  // Reads the setting into the picture and the pop-up.
  void viewDidLoad();
  // The pop-up's item of tag t was chosen: stores (t == 0), shows its picture and posts
  // "KadokawaThumbnailSettingChangedNotification" with {"ShowsThumbnailKey": the new value}.
  void toggleThumbnail(int tag);

  // What the view shows.
  const std::string& imageName() const { return imageName_; }
  int selectedTag() const { return tag_; }
  // The localisation keys of the two items, by tag.
  static std::string itemTitleKey(int tag);

 private:
  std::string imageName_;
  int tag_ = 0;
};

}  // namespace mirsk
