// The fade-out of the controls laid over the picture: mouse movement becomes one shared
// opacity (FadeoutAlpha) that the manager applies to every registered view that fades.
//
// A move sets the step input to 1, which falls back to 0 1.25 s after the last move; the
// transient filter turns the step into 0.5, 0.75, 0.9, 0.95, 0.95, 1.0 on successive 0.1 s
// ticks (and the mirror on the way down). While a registered view blocks (the pointer in a
// control area, the information popover open) the step is held at 1. When the opacity reaches
// exactly 0 in the full-screen player tab the cursor is hidden until the mouse moves.
//
// Toolkit-free: the views are FadeoutClients, the cursor and the window are a
// FadeoutCursorHost. Timers and the applying task run on the given scheduler (the main one in
// the product); applyAlphaOnMainThread() may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "platform/ui/observable.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/timing_objects.h"

namespace mirsk {

inline constexpr double kFadeoutInterval = 1.25;
inline constexpr double kFadeoutFullScreenCursorSeconds = 3.0;

class FadeoutManager;

// A view that takes part in the fade-out.
class FadeoutClient {
 public:
  virtual ~FadeoutClient() = default;
  bool isBlocking() const { return isBlocking_; }
  void setIsBlocking(bool blocking) { isBlocking_ = blocking; }
  bool isFadeoutable() const { return isFadeoutable_; }
  void setIsFadeoutable(bool fadeoutable) { isFadeoutable_ = fadeoutable; }
  // The shared opacity, on the scheduler's thread.
  virtual void setAlphaValue(double alpha) = 0;

 private:
  bool isBlocking_ = false;
  bool isFadeoutable_ = false;
};

// The background's move filter: a pointer location (screen coordinates) inside the 4 x 4
// square centred on the last reported one is ignored; the reference starts at the origin and
// follows every reported move.
class FadeoutMoveFilter {
 public:
  // True when the move is to be reported to the manager.
  bool accept(double x, double y) {
    if (x >= prevX_ - 2 && x < prevX_ + 2 && y >= prevY_ - 2 && y < prevY_ + 2) return false;
    prevX_ = x;
    prevY_ = y;
    return true;
  }

 private:
  double prevX_ = 0, prevY_ = 0;
};

// The window state the cursor hiding asks for, and the cursor itself.
class FadeoutCursorHost {
 public:
  virtual ~FadeoutCursorHost() = default;
  // No menu bar shown, the main window frontmost, in full screen, its player tab selected.
  virtual bool isFullScreenPlayerInFront() = 0;
  virtual void setCursorHiddenUntilMouseMoves(bool hidden) = 0;
};

// The smoothed opacity: a 1.25 s step input into the 0.1 s transient filter.
class FadeoutAlpha {
 public:
  explicit FadeoutAlpha(quarn::ui::Scheduler& scheduler);
  ~FadeoutAlpha();
  FadeoutAlpha(const FadeoutAlpha&) = delete;
  FadeoutAlpha& operator=(const FadeoutAlpha&) = delete;

  // A mouse move: the step goes to 1 (restarting its fall-back) unless paused.
  void update();
  bool pause() const { return pause_; }
  void setPause(bool pause);
  double alpha() const { return alpha_.get(); }
  int observeAlpha(quarn::ui::Observable<double>::Observer fn) { return alpha_.observe(std::move(fn)); }
  void removeObserver(int id) { alpha_.remove(id); }

 private:
  quarn::ui::Observable<double> alpha_{0.0};
  bool pause_ = false;
  AutoRestoreObject stepInput_;
  TransientDelay transientOutput_;
  int stepObserver_ = 0;
  int transientObserver_ = 0;
};

class FadeoutManager {
 public:
  explicit FadeoutManager(quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~FadeoutManager();
  FadeoutManager(const FadeoutManager&) = delete;
  FadeoutManager& operator=(const FadeoutManager&) = delete;

  // The process's manager, on the main scheduler, made on first use.
  static FadeoutManager& sharedInstance();

  // Adds the view (not owned: a view unregisters before it goes) and gives it the current
  // opacity at once.
  void registerView(FadeoutClient* view);
  void unregisterView(FadeoutClient* view);
  void unregisterAll();
  bool isRegistered(FadeoutClient* view) const;

  void mouseMoved();
  // Holds the fade while any registered view blocks, releases it otherwise.
  void updateBlockingState();
  // Clears every view's block, then re-evaluates the hold.
  void resetBlocking();
  void windowWillEnterFullScreen();
  void windowDidExitFullScreen();
  // Captures the opacity now and applies it to the fading views on the scheduler's thread.
  void applyAlphaOnMainThread();
  bool canHideMouseCursor();
  void hideMouseCursor();

  double alpha() const;
  void setCursorHost(FadeoutCursorHost* host) { cursorHost_ = host; }
  FadeoutAlpha& fadeoutAlpha() { return fadeoutAlpha_; }

 private:
  quarn::ui::Scheduler& scheduler_;
  FadeoutAlpha fadeoutAlpha_;
  mutable std::recursive_mutex lock_;  // clientViews_ and alpha_
  std::set<FadeoutClient*> clientViews_;
  double alpha_ = 0;
  FadeoutCursorHost* cursorHost_ = nullptr;
  quarn::ui::TimerHandle hideCursorTimer_;
  int alphaObserver_ = 0;
  // Cleared at destruction: a posted applying task then does nothing.
  std::shared_ptr<FadeoutManager*> self_;
};

}  // namespace mirsk
