/*
 * Fades the registered player views out when the mouse rests and hides the cursor once they are
 * gone. Mouse movement sets the step input to 1; its changes feed the transient output, whose
 * values become the alpha. The manager stores each new alpha under lock_ and posts a task to the
 * scheduler that hands it to the fadeoutable clients. A blocking client pauses the fade until no
 * client blocks. Clients are held as raw pointers, so each must unregister before it is destroyed.
 */
#include "tv-app/ui/player/fadeout_manager.h"

#include <vector>

namespace mirsk {

FadeoutAlpha::FadeoutAlpha(quarn::ui::Scheduler& scheduler)
    : stepInput_(0.0, kFadeoutInterval, scheduler), transientOutput_(scheduler) {
  stepInput_.setAllowEqualValue(true);
  stepObserver_ = stepInput_.observeValue([this](double old, double now) {
    if (old != now && !pause_) transientOutput_.setInput(now);
  });
  transientObserver_ = transientOutput_.observeTransientValue([this](double old, double now) {
    if (old != now) alpha_.set(now);
  });
}

FadeoutAlpha::~FadeoutAlpha() {
  // The observers go first, so that stopping the two can't call back into a half-destroyed object.
  stepInput_.removeObserver(stepObserver_);
  transientOutput_.removeObserver(transientObserver_);
  transientOutput_.invalidate();
  stepInput_.stop();
}

void FadeoutAlpha::update() {
  if (!pause_) stepInput_.setValue(1.0);
}

void FadeoutAlpha::setPause(bool pause) {
  const bool was = pause_;
  pause_ = pause;
  if (!was && pause) {
    stepInput_.stop();
  } else if (was && !pause) {
    // The fade resumes one full interval from now.
    const double value = stepInput_.value();
    // setValue() below writes the value already held, which the step observer skips as unchanged,
    // so the transient output is given it directly.
    transientOutput_.setInput(value);
    stepInput_.setValue(value);
  }
}

FadeoutManager::FadeoutManager(quarn::ui::Scheduler& scheduler)
    : scheduler_(scheduler), fadeoutAlpha_(scheduler), self_(std::make_shared<FadeoutManager*>(this)) {
  alphaObserver_ = fadeoutAlpha_.observeAlpha([this](double old, double now) {
    if (old == now) return;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      if (now == alpha_) return;
      alpha_ = now;
    }
    applyAlphaOnMainThread();
  });
}

FadeoutManager::~FadeoutManager() {
  fadeoutAlpha_.removeObserver(alphaObserver_);
  std::lock_guard<std::recursive_mutex> g(lock_);
  *self_ = nullptr;
}

FadeoutManager& FadeoutManager::sharedInstance() {
  static FadeoutManager* shared = new FadeoutManager(quarn::ui::Scheduler::main());
  return *shared;
}

void FadeoutManager::registerView(FadeoutClient* view) {
  if (!view) return;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    clientViews_.insert(view);
  }
  // Gives the new view the present alpha without waiting for the next change.
  applyAlphaOnMainThread();
}

void FadeoutManager::unregisterView(FadeoutClient* view) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  clientViews_.erase(view);
}

void FadeoutManager::unregisterAll() {
  std::vector<FadeoutClient*> views;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Copied because unregisterView() erases from the set.
    views.assign(clientViews_.begin(), clientViews_.end());
  }
  for (FadeoutClient* v : views) unregisterView(v);
}

bool FadeoutManager::isRegistered(FadeoutClient* view) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return clientViews_.count(view) != 0;
}

void FadeoutManager::mouseMoved() { fadeoutAlpha_.update(); }

void FadeoutManager::updateBlockingState() {
  bool blocking = false;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (FadeoutClient* v : clientViews_) blocking = blocking || v->isBlocking();
  }
  if (blocking) {
    // Must come before the pause: update() does nothing once paused, and the views would stay at
    // whatever alpha they had.
    fadeoutAlpha_.update();
    fadeoutAlpha_.setPause(true);
  } else {
    fadeoutAlpha_.setPause(false);
  }
}

void FadeoutManager::resetBlocking() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (FadeoutClient* v : clientViews_) v->setIsBlocking(false);
  }
  updateBlockingState();
}

void FadeoutManager::windowWillEnterFullScreen() {
  resetBlocking();
  // The alpha may have been 0 all along, with no change that would hide the cursor;
  // hideMouseCursor() checks the conditions again when the timer fires.
  hideCursorTimer_ = quarn::ui::TimerHandle(scheduler_, scheduler_.after(kFadeoutFullScreenCursorSeconds, [this] {
    hideCursorTimer_.release();
    hideMouseCursor();
  }));
}

void FadeoutManager::windowDidExitFullScreen() {
  resetBlocking();
  hideCursorTimer_.cancel();
  if (cursorHost_) cursorHost_->setCursorHiddenUntilMouseMoves(false);
}

void FadeoutManager::applyAlphaOnMainThread() {
  const double captured = alpha();
  // The task holds only a weak reference, so one that runs after the manager is destroyed does
  // nothing.
  std::weak_ptr<FadeoutManager*> weak = self_;
  scheduler_.post([weak, captured] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    FadeoutManager& m = **self;
    {
      std::lock_guard<std::recursive_mutex> g(m.lock_);
      for (FadeoutClient* v : m.clientViews_)
        if (v->isFadeoutable()) v->setAlphaValue(captured);
    }
    m.hideMouseCursor();
  });
}

bool FadeoutManager::canHideMouseCursor() {
  // The alpha must be exactly 0: at 0.01 the cursor stays.
  return alpha() == 0.0 && cursorHost_ && cursorHost_->isFullScreenPlayerInFront();
}

void FadeoutManager::hideMouseCursor() {
  if (canHideMouseCursor()) cursorHost_->setCursorHiddenUntilMouseMoves(true);
}

double FadeoutManager::alpha() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return alpha_;
}

}  // namespace mirsk
