/*
 * Filters playback requests before they reach the main player, which holds the current source;
 * questions about what is playing are answered from there. Live sources pass the tuner checks
 * first, then live and recorded ones alike pass the disc writer check, and only then is the player
 * touched. Once the player is released, requests are ignored and queries give null or false.
 */
#include "tv-app/ui/player/player_view_controller.h"

namespace mirsk {

namespace {

constexpr const char* kCloudRecordingTunerModel = "NTX-A220CW";

bool onChannel(const std::vector<ViewerReservation>& set, const ChannelRef& channel) {
  for (const ViewerReservation& r : set) {
    if (r.channel && channel && r.channel->isEqual(*channel)) return true;
  }
  return false;
}

}  // namespace

PlayerViewController::PlayerViewController(PlayerServices& services, quarn::ui::Scheduler& scheduler,
                                           quarn::NotificationCenter& center)
    : services_(services), player_(std::make_unique<AVPlayerViewController>(services, scheduler, center)) {}

std::string PlayerViewController::tunerRefusal(const PlaybackSource& source) {
  const unsigned tuners = services_.tunerCount();
  // Mode 0 (unknown) is refused as well as 2, so such a product plays live only while this
  // application holds the lock.
  if (services_.isCloudRecSupported() && services_.lockMode() != 1) return "TUNER_IS_LOCKED";
  const auto model = services_.connectedTunerModelName();
  if (model && *model == kCloudRecordingTunerModel) {
    // Reservations about to record decide, else those recording now.
    std::vector<ViewerReservation> set = services_.preparingRecordingReservationItems();
    if (set.empty()) set = services_.recordingReservationItems();
    // Only the first reservation's cloud flag is read, but the channel may match any reservation
    // in the set.
    if (!set.empty() && set.front().useCloudStorage && !onChannel(set, source.channel))
      return "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING";
    return "";
  }
  // Every tuner busy recording: only a channel being recorded may play. With nothing recording
  // no tuner is busy, also for a product whose tuner count is unknown (0).
  const std::vector<ViewerReservation> recording = services_.recordingReservationItems();
  // With two tuners and two recordings a third channel is refused; with one recording any channel
  // passes.
  if (!recording.empty() && recording.size() >= tuners && !onChannel(recording, source.channel))
    return "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING";
  return "";
}

void PlayerViewController::play(const PlaybackSourceRef& source, bool forcePlay) {
  if (!player_) return;
  if (source && !source->isRec) {
    const std::string refusal = tunerRefusal(*source);
    if (!refusal.empty()) {
      services_.showErrorLater(refusal, "");
      return;
    }
  }
  // A null source skips both checks, so stopping works even while the disc writer runs.
  if (source && services_.discWriterRunning()) {
    services_.watchDiscWriter();
    services_.showErrorLater("ERR_DISK_BURN_APPLICATION_FOUND", "ERR_DISK_BURN_APPLICATION_FOUND_INFO");
    return;
  }
  AVPlayerViewController& p = *player_;
  // With no source yet this is false, so a first recording takes the stop-and-pause branch below
  // and a first live channel does not.
  const bool wasRec = isRecPlay();
  if (!source) {
    p.stop();
    return;
  }
  if (wasRec == source->isRec) {
    // An equal source is left running, unless the caller forces it or a screen error shows; then
    // it is started again.
    if (!forcePlay && p.source() && p.source()->isEqualToPlaybackSource(source.get()) && !services_.hasScreenError())
      return;
  } else {
    // Between live and recorded playback the old stream stops and the engine gets a second.
    p.stop();
    services_.pauseBetweenKinds();
  }
  p.setSource(source);
  p.start();
}

void PlayerViewController::restart() {
  if (player_) player_->restart();
}

bool PlayerViewController::isRecPlay() const { return player_ && player_->source() && player_->source()->isRec; }

PlaybackSourceRef PlayerViewController::playingSource() const { return player_ ? player_->source() : nullptr; }

void PlayerViewController::closeAutoMessage() {
  if (player_) player_->dismissAutoMessage();
}

bool PlayerViewController::canCloseAutoMessage() {
  return player_ && player_->host() && player_->host()->canCloseAutoMessage();
}

void PlayerViewController::prepairToClose() { player_.reset(); }

}  // namespace mirsk
