// Two small view behaviours other panes use: a short eased move of a view to a point (0.6 s,
// stepped on the main thread's scheduler), and a view with a context menu that swallows the
// click which closed its menu (the first click within 0.1 s of the menu closing). The timing
// rules are toolkit-free; the widgets are thin. Main thread.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "platform/ui/scheduler.h"

class QMenu;

namespace mirsk {

struct ViewPoint {
  double x = 0, y = 0;
  bool operator==(const ViewPoint&) const = default;
};

// The eased offset of a move over `distance` at progress p (0 to 1): distance/2 x (2p)^3 for
// 2p < 1, else distance/2 x ((2p - 2)^3 + 2); minus 1, so that the move ends one unit short.
double easedMoveOffset(double distance, double progress);

// A move from `origin` to `target` over 0.6 s. Each step hands the view's new origin to `move`.
class ViewAnimation {
 public:
  static constexpr double kDuration = 0.6;
  static constexpr double kFrameInterval = 1.0 / 60;

  ViewAnimation(ViewPoint origin, ViewPoint target, std::function<void(ViewPoint)> move,
                quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ViewAnimation(const ViewAnimation&) = delete;
  ViewAnimation& operator=(const ViewAnimation&) = delete;

  // Steps the move every frame interval until progress 1.
  void start();
  bool running() const { return timer_.active(); }
  // Moves the view to where progress p puts it (each axis eased on its own).
  void setCurrentProgress(double p);

  // Moves the widget from its position to `target` (parent coordinates); the animation goes
  // with the widget.
  static void animatedMoveToPoint(QWidget* view, ViewPoint target,
                                  quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());

 private:
  ViewPoint origin_, target_;
  std::function<void(ViewPoint)> move_;
  quarn::ui::Scheduler& scheduler_;
  double start_ = 0;
  quarn::ui::TimerHandle timer_;
};

// The click rule of a view with a context menu.
class ContextClickGate {
 public:
  enum class Click { PopUpMenu, Ignored, Normal };
  explicit ContextClickGate(quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main()) : scheduler_(scheduler) {}

  // The menu closed: the next click is swallowed, unless 0.1 s pass first.
  void menuDidClose();
  // A mouse-down: with the control key, the context menu; else a swallowed or a normal click.
  Click mouseDown(bool controlHeld);
  bool swallowing() const { return swallow_; }

 private:
  quarn::ui::Scheduler& scheduler_;
  bool swallow_ = false;
  quarn::ui::TimerHandle cancel_;
};

class MenuContextView : public QWidget {
 public:
  explicit MenuContextView(QWidget* parent = nullptr,
                           quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  // The view's context menu (not owned); its closing starts the swallow.
  void setMenu(QMenu* menu);
  QMenu* menu() const { return menu_; }
  const ContextClickGate& gate() const { return gate_; }

 protected:
  void mousePressEvent(class QMouseEvent* event) override;

 private:
  QMenu* menu_ = nullptr;
  ContextClickGate gate_;
};

}  // namespace mirsk
