/*
 * Rebuilds the pop-up's list from the mounted volumes and the stored path, and puts a chosen
 * volume through a chain of checks before storing it. The user defaults hold the choice; items_
 * and selected_ are derived from them afresh after a refusal as well as after a success. An
 * accepted path is written first and announced last.
 */
#include "tv-app/ui/settings/disc_burn_pane.h"

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "tv-app/ui/settings/volume_list.h"

namespace mirsk {

namespace {

// An absent or empty value gives "/", for the display name as well as for the path.
std::string stored(const char* key) {
  const std::optional<std::string> v = quarn::UserDefaults::standard().object(key).string_value();
  return v && !v->empty() ? *v : "/";
}

}  // namespace

int postMoveTempVolumePathChanged(const std::string& path) {
  quarn::ipc::DistributedNotificationCenter center(quarn::RunLoop::main());
  return center.post(kMoveTempVolumePathChangedNotification, "",
                     quarn::Value(quarn::Dictionary{{kTempVolumePathKey, path}}));
}

void DiscBurnSettingViewController::updateMoveTempVolume() {
  const std::string path = stored(kMoveTempVolumePathKey);
  items_.clear();
  selected_.reset();
  const std::vector<std::string> mounted = context_.mountedVolumePaths ? context_.mountedVolumePaths()
                                                                       : std::vector<std::string>{};
  for (const std::string& m : mounted) {
    if (m == path) selected_ = items_.size();
    items_.push_back(Item{lastPathComponent(m), m, false});
  }
  // With "/" and "/Volumes/A" mounted and "/Volumes/B" stored, no row matches, so B is added as
  // row 2 and selected.
  if (!selected_) {
    selected_ = items_.size();
    items_.push_back(Item{stored(kMoveTempVolumeDisplayNameKey), path, true});
  }
  changed();
}

// Runs before the defaults are written, so the rebuild returns the selection to the stored volume
// before the alert.
void DiscBurnSettingViewController::refuse(const std::string& message, const std::string& informative) {
  updateMoveTempVolume();
  if (context_.alert) context_.alert(message, informative, "OK", "", false);
}

void DiscBurnSettingViewController::selectMoveTempVolume(size_t index) {
  if (index >= items_.size()) return;
  // A copy, because updateMoveTempVolume clears items_ while the path is still needed for the
  // notification.
  const Item chosen = items_[index];
  const VolumeQueries& q = context_.volumeQueries;
  // absent is the answer when a query isn't set: with false, a missing isDirectory refuses the
  // volume, but a missing isLowSpeedUSB lets it pass.
  auto ask = [](const std::function<bool(const std::string&)>& f, const std::string& p, bool absent) {
    return f ? f(p) : absent;
  };
  if (!ask(q.isDirectory, chosen.path, false)) return refuse("ERR_MOVE_TEMP_DIRECTORY_NOT_FOUND", "");
  if (ask(q.isLowSpeedUSB, chosen.path, false))
    return refuse("ERR_MOVE_TEMP_DIRECTORY_LOW_SPEED", "ERR_MOVE_TEMP_DIRECTORY_LOW_SPEED_INFO");
  if (!ask(q.isRecordable, chosen.path, false))
    return refuse("ERR_MOVE_TEMP_DIRECTORY_SELECTION", "ERR_MOVE_TEMP_DIRECTORY_FORMAT_INFO");
  const std::optional<std::string> folder = q.recFolderFor ? q.recFolderFor(chosen.path) : std::nullopt;
  if (!folder || !ask(q.isAccessible, *folder, false))
    return refuse("ERR_MOVE_TEMP_DIRECTORY_SELECTION", "ERR_MOVE_TEMP_DIRECTORY_PERMISSION_INFO");
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  defaults.set(kMoveTempVolumePathKey, quarn::Value(chosen.path));
  defaults.set(kMoveTempVolumeDisplayNameKey, quarn::Value(lastPathComponent(chosen.path)));
  defaults.synchronize();
  updateMoveTempVolume();
  if (context_.postMoveTempVolumeChanged) context_.postMoveTempVolumeChanged(chosen.path);
}

}  // namespace mirsk
