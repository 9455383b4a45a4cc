// The screen-error message view: the current error's message on a rounded plate of black at
// 0.7 alpha, centred in the view.
#include "tv-app/ui/player/error_message_view.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include "tv-app/model/control.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

namespace {

// Measuring and drawing share these flags, so the text wraps the same way in both.
constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;

QRectF qt(const quarn::ui::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

}  // namespace

ErrorMessageView::ErrorMessageView(QWidget* parent, ScreenErrorController* errors) : QWidget(parent), errors_(errors) {
  setObjectName("ErrorMessageView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  if (parent) setGeometry(parent->rect());
  // owner_ is set only for the default controller; cleanup() uses it to tell whether that
  // controller still exists. A controller passed in must outlive the observation.
  if (!errors_) {
    owner_ = &Control::sharedInstance();
    errors_ = owner_->screenErrorController();
  }
  observer_ = errors_->observeCurrentError(
      [this](const std::optional<ScreenError>&, const std::optional<ScreenError>&) { errorChanged(); });
}

ErrorMessageView::~ErrorMessageView() { cleanup(); }

// Once isFinished_ is set, errorChanged() and paintEvent() do nothing, so errors_ is not read
// again even if the widget lives on.
void ErrorMessageView::cleanup() {
  if (isFinished_) return;
  isFinished_ = true;
  // The controller of a Control that is gone went with it.
  if (owner_ && !Control::isSharedInstance(owner_)) return;
  errors_->removeCurrentErrorObserver(observer_);
}

void ErrorMessageView::errorChanged() {
  // The controller may call from another thread, while a widget may be updated only on its own;
  // the call is queued and the checks below run there.
  if (QThread::currentThread() != thread()) {
    // Runs on the main thread; dropped when the view is destroyed first.
    QMetaObject::invokeMethod(this, [this] { errorChanged(); }, Qt::QueuedConnection);
    return;
  }
  if (isFinished_ || !parentWidget()) return;
  update();
}

void ErrorMessageView::setAlphaValue(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  update();
}

double ErrorMessageView::fontPointSize(double width) { return std::min(24.0, width / 50); }

ErrorMessageView::Layout ErrorMessageView::layoutFor(double W, double H, double w, double h) {
  w = std::min(w, 0.9 * W);
  h = std::min(h, 0.9 * H);
  const quarn::ui::Rect text{(W - w) / 2, (H - h) / 2, w, h};
  const double pw = 1.05 * w, ph = 1.05 * h;
  return {text, {text.x + (w - pw) / 2, text.y + (h - ph) / 2, pw, ph}};
}

void ErrorMessageView::paintEvent(QPaintEvent*) {
  const double A = alpha_;
  if (A == 0 || isFinished_) return;
  // Several changes before a repaint show only the latest; no error or an empty message draws
  // nothing.
  const std::optional<ScreenError> error = errors_->currentError();
  if (!error || !error->message() || error->message()->empty()) return;
  const QString message = QString::fromStdString(*error->message());
  const double W = width(), H = height();
  QFont font = QApplication::font();
  font.setPointSizeF(fontPointSize(W));
  const QRectF measured = QFontMetricsF(font).boundingRect(QRectF(0, 0, 0.9 * W, 0.9 * H), kTextFlags, message);
  const Layout layout = layoutFor(W, H, measured.width(), measured.height());

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(qt(layout.plate), W / 200, W / 200);
  // Both colours scale with the view's alpha: at 0.5 the plate has 0.35 and the text 0.5.
  painter.fillPath(plate, QColor::fromRgbF(0, 0, 0, float(0.7 * A)));
  painter.setFont(font);
  painter.setPen(QColor::fromRgbF(0.8f, 0.8f, 0.8f, float(A)));
  painter.drawText(qt(layout.text), kTextFlags, message);
}

QWidget* makeErrorMessageView(QWidget* parent) { return new ErrorMessageView(parent); }

}  // namespace mirsk
