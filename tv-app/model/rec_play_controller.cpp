/*
 * Plays one recording at a time: selecting stores it and asks the model to start,
 * createPlayControl() builds the control the display drives, and deselecting saves the stop
 * position and clears the recording. The control calls back through PlayInterface for pause,
 * resume, position, duration and seek. Seconds become 90 kHz ticks on the way to the model or
 * server and are divided back on the way out. A list update can swap or clear the playing
 * recording between these calls.
 */
#include "tv-app/model/rec_play_controller.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/remote/lock_brisca_manager.h"

namespace mirsk {

namespace {

constexpr double kTicksPerSecond = 90000;
// Stopping closer to the end than this counts as having watched the recording to the end.
constexpr double kEndMarginSeconds = 15;

double systemNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RecPlayController::RecPlayController(Control* control) : FunctionController(control), now_(systemNow) {
  auto& center = quarn::NotificationCenter::default_center();
  firstFrameObserver_ = center.add_observer(kFirstFrameDisplayedNotification, nullptr, [this](const quarn::Notification&) {
    if (playControl_) playControl_->firstFrameDisplayed();
  });
  listObserver_ = center.add_observer(kMediaContentListUpdatedNotification, nullptr,
                                      [this](const quarn::Notification&) { mediaContentListUpdated(); });
}

// The observers go first because their callbacks capture this object. The control, which was also
// given this object, is disposed before it is destroyed.
RecPlayController::~RecPlayController() {
  auto& center = quarn::NotificationCenter::default_center();
  center.remove_observer(firstFrameObserver_);
  center.remove_observer(listObserver_);
  if (playControl_) playControl_->dispose();
  playControl_.reset();
}

int64_t RecPlayController::videoQuality() const {
  // Stays -1 when there is no control to ask.
  int64_t quality = -1;
  if (Control* c = control()) {
    if (c->viaTunnel())
      c->getVideoQualityPeer(&quality);
    else
      c->getVideoQuality(&quality);
  }
  return quality;
}

MediaContentRef RecPlayController::contentToPlay(const MediaContentRef& listed) const {
  Control* c = control();
  if (!listed || !c || !c->viaTunnel() || listed->isCloudContent()) return listed;
  // The resource URL then points to the local end of the stream tunnel.
  return MediaContent::mediaContentWithMediaContent(*listed, c->strmPortLocal());
}

int32_t RecPlayController::selectMediaContentToPlay(const MediaContentRef& content) {
  const int64_t quality = videoQuality();
  // The start comes from the listed entry in ticks; a null recording gives 0. The recording is
  // stored before the model is looked up, so it counts as playing even when -1 is returned.
  const uint64_t start = content ? content->resumeOffset() : 0;
  playingContent_.store(contentToPlay(content));
  const ModelRef model = controlModel();
  if (!model) return -1;
  return model->selectMediaContentToPlay(playingContent_.load(), start, quality, false);
}

void RecPlayController::deselectMediaContent() {
  if (playingContent_.load()) {
    // Without a playback control there is no position to save: the recording keeps the resume
    // position and viewing state it had (reading zeros would mark it as watched to the end).
    TimeInfoRef times = playControl_ && playControl_->timeInfo() ? playControl_->timeInfo()->copy() : nullptr;
    // Posted after the times are copied and before the recording is cleared, so observers can
    // still ask which recording is ending and cannot alter the position to be saved.
    quarn::NotificationCenter::default_center().post(kWillDeselectMediaContentNotification, this);
    if (times) {
      double position = times->actualPosition();
      const double length = times->actualDuration();
      int64_t state = 1;
      // With a length of 1800 s, a stop at 1790 s is past 1785 s: the position goes back to the
      // apparent start and the state becomes 2. A stop at 1700 s is saved as it is, with state 1.
      if (position > length - kEndMarginSeconds) {
        times->updateApparentPosition(0);
        position = times->actualPosition();
        state = 2;
      }
      // Once a recording has state 2 it keeps it, even when a later playback stops in the middle.
      if (playingContent_.load()->playbackState() == 2) state = 2;
      saveResumePosition(position, state, *playingContent_.load());
    }
    if (playingContent_.load()->isCloudContent())
      LockBriscaManager::sharedInstance().stopLockBriscaForContentTimer(playingContent_.load()->res());
  }
  playingContent_.store(nullptr);
}

void RecPlayController::saveResumePosition(double seconds, int64_t state, const MediaContent& content) {
  // The server keeps 32 bits of ticks (about 13 h 15 min): a later position is clamped, not
  // wrapped round to the beginning.
  const double ticks = std::trunc(seconds * 90 * 1000);
  uint32_t offset = 0;
  // The range is tested before the cast because converting a double that does not fit uint32_t is
  // undefined. Negative values and NaN fail both tests and leave 0; 60 s gives 5400000.
  if (ticks >= double(std::numeric_limits<uint32_t>::max()))
    offset = std::numeric_limits<uint32_t>::max();
  else if (ticks > 0)
    offset = uint32_t(ticks);
  // State 1 is never stored with offset 0; the smallest offset it carries is one tick.
  if (state == 1 && offset == 0) offset = 1;
  Control* c = control();
  if (!c) return;
  c->editMediaContent(content, quarn::Dictionary{{"resumeOffset", int64_t{offset}}, {"viewingState", state}});
}

PlayControl* RecPlayController::createPlayControl() {
  if (!playingContent_.load()) return nullptr;
  auto times = std::make_shared<TimeInfo>(playingContent_.load()->startOffset() / kTicksPerSecond,
                                          double(playingContent_.load()->res_duration()),
                                          playingContent_.load()->resumeOffset() / kTicksPerSecond);
  // The previous control is disposed before the new one replaces it, so pointers handed out
  // earlier are no longer valid.
  if (playControl_) playControl_->dispose();
  playControl_ = std::make_unique<PlayControl>(std::move(times), this);
  return playControl_.get();
}

int RecPlayController::pause() {
  const ModelRef model = controlModel();
  return model ? model->pause() : -1;
}

int RecPlayController::resume() {
  if (!playControl_ || playControl_->state() != 1) return 0;
  const ModelRef model = controlModel();
  return model ? model->resume() : -1;
}

double RecPlayController::currentPosition() {
  const ModelRef model = controlModel();
  // Without a model the result is -1 tick, a tiny negative number of seconds, not 0.
  const int64_t ticks = model ? model->getCurrentPositionOfMedia() : -1;
  return double(ticks) / kTicksPerSecond;
}

double RecPlayController::duration() {
  const MediaContentRef playing = playingContent_.load();
  if (!playing) return 0;
  if (playing->recordingState() == 1) {
    const auto& start = playing->values().startDate;
    if (!start) return 0;
    // A recording begun 600 s ago is 600 s long now. A start date ahead of the clock, or a NaN,
    // gives 0.
    const double seconds = now_() - start->seconds;
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
  }
  return double(playing->res_duration());
}

int RecPlayController::seek(double seconds) {
  resume();
  const int64_t quality = videoQuality();
  // The running transfer is stopped before the model is asked for the new position; the quality
  // has been read by then. A seek to 12.5 s starts at tick 1125000, a negative one at 0.
  if (Control* c = control()) c->stopStreamTransfer();
  const ModelRef model = controlModel();
  if (!model) return -1;
  const double ticks = seconds * kTicksPerSecond;
  const uint64_t start = ticks > 0 ? uint64_t(ticks) : 0;
  return model->selectMediaContentToPlay(playingContent_.load(), start, quality, true);
}

void RecPlayController::mediaContentListUpdated() {
  if (!playingContent_.load()) return;
  // The stored entry is replaced by the fresh one with the same id, adapted for the tunnel again.
  // If the recording has left the list, nothing counts as playing and a later deselect saves
  // nothing.
  MediaContentRef listed = MediaContentList::sharedInstance().mediaContentWithObjectId(playingContent_.load()->object_id());
  playingContent_.store(listed ? contentToPlay(listed) : nullptr);
}

}  // namespace mirsk
