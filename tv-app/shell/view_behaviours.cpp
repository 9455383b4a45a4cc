#include "tv-app/shell/view_behaviours.h"

#include <algorithm>

#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

namespace mirsk {

double easedMoveOffset(double distance, double progress) {
  const double t = 2 * progress;
  const double eased = t < 1 ? distance / 2 * t * t * t : distance / 2 * ((t - 2) * (t - 2) * (t - 2) + 2);
  return eased - 1;
}

ViewAnimation::ViewAnimation(ViewPoint origin, ViewPoint target, std::function<void(ViewPoint)> move,
                             quarn::ui::Scheduler& scheduler)
    : origin_(origin), target_(target), move_(std::move(move)), scheduler_(scheduler) {}

void ViewAnimation::start() {
  start_ = scheduler_.now();
  timer_ = quarn::ui::TimerHandle(scheduler_, scheduler_.every(kFrameInterval, [this] {
    const double p = std::min(1.0, (scheduler_.now() - start_) / kDuration);
    setCurrentProgress(p);
    if (p >= 1) timer_.cancel();
  }));
}

void ViewAnimation::setCurrentProgress(double p) {
  const ViewPoint at{origin_.x + easedMoveOffset(target_.x - origin_.x, p),
                     origin_.y + easedMoveOffset(target_.y - origin_.y, p)};
  if (move_) move_(at);
}

namespace {

// Holds a widget's running move; a child of the widget, so the move ends with it.
class AnimationHolder : public QObject {
 public:
  AnimationHolder(QWidget* view, ViewPoint target, quarn::ui::Scheduler& scheduler) : QObject(view) {
    QPointer<QWidget> guarded(view);
    animation_ = std::make_unique<ViewAnimation>(
        ViewPoint{double(view->x()), double(view->y())}, target,
        [guarded](ViewPoint at) {
          if (!guarded) return;
          guarded->move(int(at.x + (at.x < 0 ? -0.5 : 0.5)), int(at.y + (at.y < 0 ? -0.5 : 0.5)));
          guarded->repaint();
        },
        scheduler);
    animation_->start();
  }

 private:
  std::unique_ptr<ViewAnimation> animation_;
};

}  // namespace

void ViewAnimation::animatedMoveToPoint(QWidget* view, ViewPoint target, quarn::ui::Scheduler& scheduler) {
  if (!view) return;
  // A new move replaces one still running.
  for (AnimationHolder* old : view->findChildren<AnimationHolder*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  new AnimationHolder(view, target, scheduler);
}

void ContextClickGate::menuDidClose() {
  swallow_ = true;
  cancel_ = quarn::ui::TimerHandle(scheduler_, scheduler_.after(0.1, [this] {
    cancel_.release();
    swallow_ = false;
  }));
}

ContextClickGate::Click ContextClickGate::mouseDown(bool controlHeld) {
  if (controlHeld) return Click::PopUpMenu;
  if (swallow_) {
    swallow_ = false;
    cancel_.cancel();
    return Click::Ignored;
  }
  return Click::Normal;
}

MenuContextView::MenuContextView(QWidget* parent, quarn::ui::Scheduler& scheduler) : QWidget(parent), gate_(scheduler) {}

void MenuContextView::setMenu(QMenu* menu) {
  if (menu_) QObject::disconnect(menu_, nullptr, this, nullptr);
  menu_ = menu;
  if (menu_) QObject::connect(menu_, &QMenu::aboutToHide, this, [this] { gate_.menuDidClose(); });
}

void MenuContextView::mousePressEvent(QMouseEvent* event) {
  switch (gate_.mouseDown(event->modifiers() & Qt::ControlModifier)) {
    case ContextClickGate::Click::PopUpMenu:
      if (menu_) menu_->popup(event->globalPosition().toPoint());
      event->accept();
      return;
    case ContextClickGate::Click::Ignored:
      event->accept();
      return;
    case ContextClickGate::Click::Normal:
      QWidget::mousePressEvent(event);
      return;
  }
}

}  // namespace mirsk
