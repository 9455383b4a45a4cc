/*
 * Stacks the video layer and the overlays in one widget, keeps them all at its full size and
 * connects them to the controller as its host. Overlays are built first and the controller is told
 * last, so its calls back into the view find everything in place. Teardown goes through cleanup,
 * from either this view's destructor or the controller's.
 */
#include "tv-app/ui/player/av_player_view.h"

#include <QOpenGLContext>
#include <QResizeEvent>
#include <QWheelEvent>

#include "tv-app/ui/player/caption_view.h"
#include "tv-app/ui/player/insert_view.h"

namespace mirsk {

namespace {

// Whether the platform makes OpenGL contexts (the offscreen platform of tools and tests may
// not; a video layer there would break the window's painting).
bool openGLAvailable() {
  // The probe runs once per process; later views reuse its answer.
  static const bool available = [] {
    QOpenGLContext probe;
    return probe.create();
  }();
  return available;
}

}  // namespace

AVPlayerView::AVPlayerView(AVPlayerViewController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
  setObjectName("AVPlayerView");
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  if (openGLAvailable()) {
    layer_ = new quarn::gl::VideoLayer(this);
    layer_->setObjectName("VideoLayer");
    layer_->setGeometry(rect());
  }
  subtitleView_ = makeCaptionView(1, this);
  textsuperView_ = makeCaptionView(2, this);
  autoMessageView_ = makeAutoMessageView(this);
  insertView_ = std::make_unique<InsertOverlay>(this);
  errorMessageView_ = makeErrorMessageView(this);
  osdControlPanel_ = makeOsdControlPanel(this);
  // Raising each overlay in list order leaves the last one, the OSD panel, on top.
  for (QWidget* overlay : overlays()) {
    overlay->setGeometry(rect());
    overlay->raise();
  }
  switchOsd(false);
  controller_->setHost(this);
  controller_->sizeChanged(width(), height());
}

AVPlayerView::~AVPlayerView() { cleanup(); }

std::vector<QWidget*> AVPlayerView::overlays() const {
  std::vector<QWidget*> out;
  // Some overlays are plain widgets and others sit behind handles, either of which may be null;
  // nulls are filtered out so callers need no check.
  for (QWidget* w : {subtitleView_, textsuperView_, autoMessageView_ ? autoMessageView_->widget() : nullptr,
                     insertView_ ? insertView_->widget() : nullptr, errorMessageView_, osdControlPanel_ ? osdControlPanel_->widget() : nullptr})
    if (w) out.push_back(w);
  return out;
}

void AVPlayerView::switchOsd(bool recorded) {
  if (osdControlPanel_) osdControlPanel_->switchOsd(recorded);
}

void AVPlayerView::closeAutoMessage() {
  if (autoMessageView_) autoMessageView_->closeAutoMessage();
}

bool AVPlayerView::canCloseAutoMessage() { return autoMessageView_ && autoMessageView_->canCloseAutoMessage(); }

void AVPlayerView::addSubview(QWidget* view) {
  if (!view) return;
  view->setParent(this);
  view->setGeometry(rect());
  view->raise();
  subviews_.push_back(view);
}

void AVPlayerView::cleanup() {
  // A second call returns here, as when the controller cleans up first and the view is destroyed
  // later.
  if (cleanedUp_) return;
  cleanedUp_ = true;
  // The host is cleared only if it is still this view, so a view that took over in the meantime
  // stays connected.
  if (controller_ && controller_->host() == this) controller_->setHost(nullptr);
  controller_ = nullptr;
  if (osdControlPanel_) osdControlPanel_->cleanup();
  if (insertView_) insertView_->controller().cleanup();
  if (layer_) {
    // The layer's GL resources are released while the layer still exists; the pointer is then
    // nulled because resizeEvent and videoLayer() go on using it.
    layer_->cleanupGL();
    delete layer_;
    layer_ = nullptr;
  }
  hide();
}

void AVPlayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (layer_) layer_->setGeometry(rect());
  for (QWidget* overlay : overlays()) overlay->setGeometry(rect());
  // Added views may be deleted elsewhere; their QPointer then reads null and is skipped.
  for (QWidget* view : subviews_)
    if (view) view->setGeometry(rect());
  if (controller_) controller_->sizeChanged(width(), height());
}

void AVPlayerView::wheelEvent(QWheelEvent* event) {
  const float dx = static_cast<float>(event->angleDelta().x());
  // Only the event that begins a scroll counts, so one gesture reports at most one swipe. A mouse
  // wheel without phases reports none.
  if (event->phase() == Qt::ScrollBegin && dx != 0 && horizontalSwiped) horizontalSwiped(dx);
  QWidget::wheelEvent(event);
}

}  // namespace mirsk
