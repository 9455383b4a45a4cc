/*
 * Runs playback for the main player: it holds the current source, starts and stops it through the
 * services, and reacts to notifications about locks, errors and recordings. Most handlers only
 * check the notification and post the real work to the scheduler, where a shared alive flag is
 * tested before the controller is touched. sourceLock_ covers the source where notifying threads
 * read it, and promptLock_ covers the modal prompts, which one call runs while another may abort
 * them.
 */
#include "tv-app/ui/player/av_player_view_controller.h"

#include <cstdio>

namespace mirsk {

namespace {

constexpr const char* kCloudRecordingModel = "NTX-A220CW";

// Two missing channels do not count as the same.
bool sameChannel(const ChannelRef& a, const ChannelRef& b) { return a && b && a->isEqual(*b); }

int64_t integerOf(const quarn::Notification& n, const char* key, int64_t fallback) {
  const quarn::Dictionary* d = n.user_info.dictionary();
  if (!d) return fallback;
  auto it = d->find(key);
  return it == d->end() ? fallback : it->second.to_integer();
}

bool isCloudRecordingModel(PlayerServices& s) {
  const auto model = s.connectedTunerModelName();
  return model && *model == kCloudRecordingModel;
}

}  // namespace

AVPlayerViewController::AVPlayerViewController(PlayerServices& services, quarn::ui::Scheduler& scheduler,
                                               quarn::NotificationCenter& center)
    : services_(services), scheduler_(scheduler), center_(center) {
  // The destructor's removals wait for deliveries in flight, so the observers reach `this`.
  auto observe = [&](const char* name, std::function<void(const quarn::Notification&)> fn) {
    observers_.push_back(center_.add_observer(name, nullptr, std::move(fn)));
  };
  observe(kCaAlternativeNotification, [this](const quarn::Notification& n) { alternativeChannelWillSelect(n); });
  observe(kParentalLockNotification, [this](const quarn::Notification& n) { parentalLockedProgramWillSelect(n); });
  observe(kChSwitchRestartNotification, [this](const quarn::Notification&) { handlePlaybackError(); });
  observe(kFirstFrameNotification, [this](const quarn::Notification&) { notificationToFirstFrameNotified(); });
  observe(kReservationItemDidReloadNotification,
          [this](const quarn::Notification&) { reservationItemDidReloadNotification(); });
}

AVPlayerViewController::~AVPlayerViewController() {
  // The flag falls first, so that work already posted does nothing; then the observers go, so that
  // no new work is posted while playback is stopped and the host released.
  alive_->store(false);
  for (auto id : observers_) center_.remove_observer(id);
  selectRecordChannelAlertTimer_.cancel();
  // No source: playback stops.
  setSource(nullptr);
  if (host_) host_->cleanup();
}

void AVPlayerViewController::setSource(PlaybackSourceRef source) {
  // Setting the source already held changes nothing and does not interrupt playback. Setting null
  // with no source held still goes on and stops the stream.
  if (source_ && source.get() == source_.get()) return;
  stop();
  assignSource(source);
  if (source) {
    selectSource(source);
  } else {
    services_.setCurrentChannel(nullptr);
  }
  if (host_) host_->switchOsd(source && source->isRec);
}

int AVPlayerViewController::start() {
  // A fresh start ends the state in which a parental lock found no video view.
  needsParentalStop_ = false;
  const PlaybackSourceRef source = source_;
  if (!source) return -1;
  // A live source needs no argument here, because selectSource has already given its channel to
  // the services.
  const int r = source->isRec ? services_.selectMediaContentToPlay(source->content) : services_.switchChannel();
  if (r != 0) std::fprintf(stderr, "player: the start was refused: %d\n", r);
  return r;
}

void AVPlayerViewController::stop() {
  // The local copy keeps the source alive after the member is cleared at the end, and restart can
  // still find it through lastPlayedSource_. With no source held, the last one remembered stays as
  // it was.
  const PlaybackSourceRef source = source_;
  if (source && source->isRec) services_.resumeAndDeselectMediaContent();
  services_.stopStreamTransfer();
  if (source) lastPlayedSource_ = source;
  assignSource(nullptr);
}

void AVPlayerViewController::restart() {
  // The source is copied before stop() clears it. Recorded content is looked up again by its
  // object id, while a live source is reused as it is.
  const PlaybackSourceRef source = source_;
  stop();
  PlaybackSourceRef next;
  if (source) {
    // A recording that went meanwhile gives a recorded source without content.
    next = source->isRec ? std::make_shared<RecSource>(services_.mediaContentWithObjectId(
                               source->content ? source->content->object_id() : std::string()))
                         : source;
  }
  // Reached with nothing only if no source was held; the last one played is then taken, and if
  // there is none either, start() returns -1.
  if (!next) next = lastPlayedSource_;
  assignSource(next);
  start();
}

void AVPlayerViewController::assignSource(PlaybackSourceRef source) {
  // The lock is for parentalLockedProgramWillSelect, which copies source_ before its work is
  // posted.
  std::lock_guard<std::mutex> g(sourceLock_);
  source_ = std::move(source);
}

void AVPlayerViewController::selectSource(const PlaybackSourceRef& source) {
  if (!source || source->isRec || !source->channel) return;
  services_.setCurrentChannel(source->channel);
  services_.setNextChannel(source->channel);
}

void AVPlayerViewController::sizeChanged(double width, double height) { services_.setPlayerViewSize(width, height); }

void AVPlayerViewController::dismissAutoMessage() {
  if (host_) host_->closeAutoMessage();
}

void AVPlayerViewController::alternativeChannelWillSelect(const quarn::Notification& n) {
  if (integerOf(n, "Action", 0) == 0) {
    // The message ended: the alert closes (asked for from the notifying thread).
    std::lock_guard<std::mutex> g(promptLock_);
    // abort() is called under the lock, so the alert cannot be moved out and destroyed in the
    // middle of the call.
    if (eaAlternativeAlert_ && eaAlternativeRunning_) eaAlternativeAlert_->abort();
    return;
  }
  auto alive = alive_;
  scheduler_.post([this, alive] {
    if (!alive->load()) return;
    // The plain pointer lets run() go on without the lock, which the notification that aborts the
    // alert needs. Ownership stays in the member until run() has returned.
    ModalPrompt* alert = nullptr;
    {
      std::lock_guard<std::mutex> g(promptLock_);
      if (eaAlternativeAlert_) return;  // one is shown already
      eaAlternativeAlert_ = services_.makeAlert("ERR_CA", "ERR_CA_INFO");
      eaAlternativeRunning_ = true;
      alert = eaAlternativeAlert_.get();
    }
    services_.postAlertNotification(true);
    alert->run();
    // Moving the alert into a local lets it be destroyed after the lock is released.
    std::unique_ptr<ModalPrompt> done;
    {
      std::lock_guard<std::mutex> g(promptLock_);
      eaAlternativeRunning_ = false;
      done = std::move(eaAlternativeAlert_);
    }
    services_.postAlertNotification(false);
  });
}

void AVPlayerViewController::parentalLockedProgramWillSelect(const quarn::Notification& n) {
  if (services_.parentalUnlocked()) return;
  const quarn::Dictionary* d = n.user_info.dictionary();
  const auto limit = d ? d->find("isLimit") : quarn::Dictionary::const_iterator();
  // A missing dictionary or a missing "isLimit" counts as the end of the restriction.
  const bool isLimit = d && limit != d->end() && limit->second.to_bool();
  if (!isLimit) {
    // The restriction ended: the prompt closes with the abort result and playback resumes.
    std::lock_guard<std::mutex> g(promptLock_);
    if (passcodePrompt_ && passcodeRunning_) passcodePrompt_->abort();
    return;
  }
  if (passcodeOpen_.load()) return;
  // The source is remembered now, because the posted stop() clears source_ and the resume needs to
  // know what was playing.
  PlaybackSourceRef held;
  {
    std::lock_guard<std::mutex> g(sourceLock_);
    held = source_;
  }
  auto alive = alive_;
  scheduler_.post([this, alive, held] {
    if (!alive->load()) return;
    // Without a video view nothing is stopped; the flag records that, so that resumeAfterParental
    // does not start playback again.
    if (host_ && host_->hasVideoView()) {
      stop();
    } else {
      needsParentalStop_ = true;
    }
    // Checked a second time because several lock notifications can be posted before the first
    // prompt opens.
    if (passcodeOpen_.load()) return;
    runParentalPrompt(held);
  });
}

void AVPlayerViewController::runParentalPrompt(PlaybackSourceRef held) {
  ModalPrompt* prompt = nullptr;
  {
    std::lock_guard<std::mutex> g(promptLock_);
    passcodePrompt_ = services_.makePasscodePrompt(PasscodeMode::kParentalUnlock);
    passcodeRunning_ = true;
    // passcodeOpen_ is atomic and is read without the lock by the handler above; it stays set
    // until the prompt has been taken out of its member.
    passcodeOpen_ = true;
    prompt = passcodePrompt_.get();
  }
  const int result = prompt->run();
  std::unique_ptr<ModalPrompt> done;
  {
    std::lock_guard<std::mutex> g(promptLock_);
    passcodeRunning_ = false;
    done = std::move(passcodePrompt_);
    passcodeOpen_ = false;
  }
  if (result == 0) return;  // cancelled: playback stays stopped
  // Only result 1 unlocks. Any other result except 0, such as that of an abort, resumes playback
  // without unlocking.
  if (result == 1) services_.unlockParental(services_.parentalPin());
  resumeAfterParental(held);
}

void AVPlayerViewController::resumeAfterParental(const PlaybackSourceRef& held) {
  if (needsParentalStop_) {
    needsParentalStop_ = false;
    return;
  }
  // stop() left no source, so the held one is set anew, which also selects its channel again, and
  // then started.
  setSource(held);
  start();
}

void AVPlayerViewController::handlePlaybackError() {
  auto alive = alive_;
  scheduler_.post([this, alive] {
    // A stream that was stopped meanwhile (viewing stopped for a guide update, a scan, a
    // parental lock) has nothing to restart: replaying the last source would take the tuner
    // again behind the back of whoever stopped it.
    if (alive->load() && source()) restart();
  });
}

void AVPlayerViewController::notificationToFirstFrameNotified() { services_.dataTunnelStart(); }

void AVPlayerViewController::reservationItemDidReloadNotification() {
  if (services_.isRemoteReservation()) return;
  auto alive = alive_;
  scheduler_.post([this, alive] {
    if (alive->load()) reservationItemDidReloadNotificationOnMainThread();
  });
}

// Decides whether a recording needs the viewer moved to another channel. It first rules out the
// cases with no conflict, then handles a recording being played, and last picks the channel for
// live viewing.
void AVPlayerViewController::reservationItemDidReloadNotificationOnMainThread() {
  const bool cw = isCloudRecordingModel(services_);
  const PlaybackSourceRef source = source_;
  if (source && source->isRec && !cw) return;
  const ChannelRef current = services_.currentChannel();
  if (!current) return;
  std::vector<ViewerReservation> recording = services_.recordingReservationItems();
  if (cw) {
    const std::vector<ViewerReservation> preparing = services_.preparingRecordingReservationItems();
    // The first reservation being prepared decides, and the first one recording only if none is
    // being prepared. Without cloud storage for that one, viewing is left alone.
    const ViewerReservation* deciding =
        !preparing.empty() ? &preparing.front() : (!recording.empty() ? &recording.front() : nullptr);
    if (!deciding || !deciding->useCloudStorage) return;
    recording.insert(recording.end(), preparing.begin(), preparing.end());
  } else if (recording.size() < services_.tunerCount()) {
    return;
  }
  // Only the cloud recording model gets here with a recorded source. Playback of content that is
  // not in the cloud gives way to the first reservation if that one uses cloud storage and has a
  // channel; otherwise it continues.
  if (source && source->isRec && !(source->content && source->content->isCloudContent())) {
    if (!recording.empty() && recording.front().useCloudStorage && recording.front().channel) {
      moveToChannel(recording.front().channel, "Alert_StopPlayForCloudRecordingStarted");
    }
    return;
  }
  ChannelRef target;
  if (services_.viaTunnel()) {
    ChannelRef recorded;
    // Over the tunnel the services name the recorded channel; a failed query, no channel or the
    // one already watched means no move.
    if (services_.recordingChannelOverTunnel(&recorded) != 0 || !recorded || sameChannel(recorded, current)) return;
    target = recorded;
  } else {
    bool currentRecorded = false;
    ChannelRef remembered;
    for (const ViewerReservation& r : recording) {
      if (!r.channel) continue;
      if (sameChannel(r.channel, current)) {
        currentRecorded = true;
      } else {
        remembered = r.channel;  // the last one met wins
      }
    }
    // Watching a channel that is being recorded needs no move. With recordings on A and B while C
    // is watched, B is chosen; with C among them, the viewer stays.
    if (currentRecorded || !remembered) return;
    target = remembered;
  }
  moveToChannel(target, "CHANNEL_SELECTED_FOR_RESERVE_RECORDING");
}

void AVPlayerViewController::moveToChannel(const ChannelRef& channel, const std::string& messageKey) {
  if (selectChannel_) selectChannel_(channel);
  auto alive = alive_;
  // The timer is armed before the alert runs, because run() returns only once the alert has closed
  // and the timer is what closes it unattended.
  selectRecordChannelAlertTimer_ = quarn::ui::TimerHandle(
      scheduler_, scheduler_.after(kSelectRecordChannelAlertSeconds, [this, alive] {
        if (!alive->load()) return;
        // The timer has just fired, so the handle gives it up before the alert is closed.
        selectRecordChannelAlertTimer_.release();
        deleteSelectRecordChannelAlert();
      }));
  ModalPrompt* alert = nullptr;
  {
    std::lock_guard<std::mutex> g(promptLock_);
    // Shown already: the new move keeps that alert (its timer restarted).
    if (selectRecordChannelRunning_) return;
    selectRecordChannelAlert_ = services_.makeAlert(messageKey, "");
    selectRecordChannelRunning_ = true;
    alert = selectRecordChannelAlert_.get();
  }
  services_.postAlertNotification(true);
  alert->run();
  std::unique_ptr<ModalPrompt> done;
  {
    std::lock_guard<std::mutex> g(promptLock_);
    selectRecordChannelRunning_ = false;
    done = std::move(selectRecordChannelAlert_);
  }
  services_.postAlertNotification(false);
}

void AVPlayerViewController::deleteSelectRecordChannelAlert() {
  std::lock_guard<std::mutex> g(promptLock_);
  // An alert the viewer has closed already is no longer marked as running, so a late timer does
  // nothing.
  if (selectRecordChannelAlert_ && selectRecordChannelRunning_) selectRecordChannelAlert_->abort();
}

}  // namespace mirsk
