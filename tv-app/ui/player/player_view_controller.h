// PlayerViewController: the viewer pane's logic and the one gate through which live channels
// and recordings are played. play() checks that the tuner may be used (the network tuner's
// viewing lock, tuners busy recording, the cloud-recording model's rule) and that the disc
// writer is not running, decides whether the request changes anything, and hands the source to
// the main player, pausing 1 s when playback changes between live and recorded. Refusals show
// their error later on the main queue and change nothing.
#pragma once

#include <memory>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/ui/player/av_player_view_controller.h"

namespace mirsk {

class PlayerViewController {
 public:
  PlayerViewController(PlayerServices& services, quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main(),
                       quarn::NotificationCenter& center = quarn::NotificationCenter::default_center());

  // A null source stops the player.
  void play(const PlaybackSourceRef& source, bool forcePlay);
  void restart();
  bool isRecPlay() const;
  PlaybackSourceRef playingSource() const;
  void closeAutoMessage();
  bool canCloseAutoMessage();
  // Tears the player down; the controller plays nothing afterwards.
  void prepairToClose();

  AVPlayerViewController* avplayerViewController() { return player_.get(); }

 private:
  // The tuner checks of a live source: the error key of a refusal, or "" to go on.
  std::string tunerRefusal(const PlaybackSource& source);

  PlayerServices& services_;
  std::unique_ptr<AVPlayerViewController> player_;
};

}  // namespace mirsk
