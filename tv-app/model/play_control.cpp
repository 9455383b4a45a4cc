#include "tv-app/model/play_control.h"

#include <algorithm>

namespace mirsk {

double skipLimit(double duration) { return std::max(duration - kSkipEndGuard, 0.0); }

namespace {

// A destination within 0 .. the end guard of a recording of that duration.
double clampDestination(double position, double duration) {
  return std::clamp(position, 0.0, skipLimit(duration));
}

}  // namespace

RepetitiveSkipManager::RepetitiveSkipManager(RepeptiveSkipObserver* owner, quarn::ui::Scheduler& scheduler)
    : observer_(owner), cumulativeInterval_(0.0, kSkipRunTimeout, scheduler) {
  cumulativeInterval_.observeValue([this](double o, double n) { intervalChanged(o, n); });
}

RepetitiveSkipManager::~RepetitiveSkipManager() { cumulativeInterval_.stop(); }

void RepetitiveSkipManager::skipForward() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const int s = skipRepeatState_;
  if (s == 0) currentPos_ = observer_->currentPosition();
  const double D = observer_->duration();
  const double c = cumulativeInterval_.value();
  // A backward run turns forward and starts afresh from the run's start.
  const double step = s == 1 ? kSkipForwardStep : kSkipForwardStep + c;
  const double jump = clampDestination(currentPos_ + step, D) - currentPos_;
  cumulativeInterval_.setValue(jump);
  skipDestination_ = currentPos_ + jump;
  // A jump of 0 has ended the run (the value fell back at once), as a backward one does.
  skipRepeatState_ = jump != 0 ? 2 : 0;
}

void RepetitiveSkipManager::skipBack() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const int s = skipRepeatState_;
  if (s == 0) currentPos_ = observer_->currentPosition();
  const double D = observer_->duration();
  const double c = cumulativeInterval_.value();
  const double step = s == 2 ? -kSkipBackwardStep : -kSkipBackwardStep + c;
  const double jump = clampDestination(currentPos_ + step, D) - currentPos_;
  cumulativeInterval_.setValue(jump);
  skipDestination_ = currentPos_ + jump;
  skipRepeatState_ = jump != 0 ? 1 : 0;
}

void RepetitiveSkipManager::intervalChanged(double old_value, double new_value) {
  // The run ends when the jump falls back to 0 (1.5 s after the last press) or comes out 0.
  if (new_value == old_value || new_value != 0) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  skipRepeatState_ = 0;
  observer_->timeoutWithPosition(currentPos_ + old_value);
  skipDestination_ = 0;
}

double RepetitiveSkipManager::skipInterval() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return cumulativeInterval_.value();
}

int RepetitiveSkipManager::skipRepeatState() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return skipRepeatState_;
}

double RepetitiveSkipManager::skipDestination() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return skipDestination_;
}

PlayControl::PlayControl(TimeInfoRef timeInfo, PlayInterface* playIf, quarn::ui::Scheduler& scheduler)
    : scheduler_(scheduler), playIf_(playIf), timeInfo_(std::move(timeInfo)) {
  pollingTimer_ = scheduler_.every(kPlayPollingInterval, [this] { pollingTimerEllapsed(); });
  skipManager_ = std::make_unique<RepetitiveSkipManager>(this, scheduler_);
}

PlayControl::~PlayControl() { dispose(); }

void PlayControl::dispose() {
  scheduler_.cancel(pollingTimer_);
  pollingTimer_ = 0;
  playIf_ = nullptr;
  skipManager_.reset();
  timeInfo_.reset();
}

int PlayControl::pause() {
  const int r = playIf_ ? playIf_->pause() : -1;
  state_.set(1);
  return r;
}

int PlayControl::resume() {
  const int r = playIf_ ? playIf_->resume() : -1;
  state_.set(0);
  return r;
}

int PlayControl::head() { return seek(0); }

void PlayControl::copySkipState() {
  if (!skipManager_) return;
  skipInterval_ = skipManager_->skipInterval();
  // Observers of the state see the interval already set.
  skipRepeatState_.set(skipManager_->skipRepeatState());
}

int PlayControl::skipForward() {
  if (!skipManager_) return 0;
  skipManager_->skipForward();
  copySkipState();
  // The shown position moves at once; the player when the run ends.
  if (timeInfo_) timeInfo_->updateApparentPosition(skipManager_->skipDestination());
  return 0;
}

int PlayControl::skipBackward() {
  if (!skipManager_) return 0;
  skipManager_->skipBack();
  copySkipState();
  if (timeInfo_) timeInfo_->updateApparentPosition(skipManager_->skipDestination());
  return 0;
}

void PlayControl::timeoutWithPosition(double position) {
  copySkipState();
  // A run that ends while a seek is still under way is dropped.
  if (!isBusy_.get()) seek(position);
}

int PlayControl::seek(double position) {
  if (!playIf_ || !timeInfo_) return -1;
  isBusy_.set(true);
  timeInfo_->updateApparentPosition(std::max(position, 0.0));
  const int r = playIf_->seek(timeInfo_->actualPosition());
  if (r != 0) {
    isBusy_.set(false);
  } else {
    state_.set(0);  // a seek resumes playing
  }
  return r;
}

int PlayControl::startDraggingSeekbarWithNormalizedPos(double p) {
  isSeekbarDragging_ = true;
  if (timeInfo_) timeInfo_->updateApparentPosition(p * timeInfo_->apparentDuration());
  return 0;
}

int PlayControl::seekbarValueChangeWithNormalizedPos(double p) {
  if (!timeInfo_) return 0;
  const double D = timeInfo_->apparentDuration();
  timeInfo_->updateApparentPosition(clampDestination(p * D, D));
  return 0;
}

int PlayControl::endDraggingSeekbarWithNormalizedPos(double p) {
  isSeekbarDragging_ = false;
  if (!timeInfo_) return -1;
  const double D = timeInfo_->apparentDuration();
  return seek(clampDestination(p * D, D));
}

void PlayControl::firstFrameDisplayed() { isBusy_.set(false); }

double PlayControl::currentPosition() {
  if (!playIf_ || !timeInfo_) return 0;
  TimeInfoRef t = timeInfo_->copy();
  t->updateActualPosition(playIf_->currentPosition(), 0);
  return t->apparentPosition();
}

double PlayControl::duration() {
  if (!playIf_ || !timeInfo_) return 0;
  TimeInfoRef t = timeInfo_->copy();
  t->updateActualPosition(0, playIf_->duration());
  return t->apparentDuration();
}

void PlayControl::pollingTimerEllapsed() {
  if (isBusy_.get() || !playIf_ || !timeInfo_) return;
  double position = playIf_->currentPosition();
  const double d = playIf_->duration();
  // During a run the shown position keeps the jump to come.
  if (skipRepeatState_.get() != 0) position += skipInterval_;
  timeInfo_->updateActualPosition(position, d);
}

}  // namespace mirsk
