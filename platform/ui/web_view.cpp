#include "platform/ui/web_view.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QSinglePointEvent>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWindow>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// Every program with a web view runs Qt WebEngine's bundled browser engine, which frees some of
// its own objects through a sized delete of another type (inside the engine's page teardown);
// AddressSanitizer's new-delete type check is off in these programs, the rest of its checks on.
// An explicit ASAN_OPTIONS setting of the check still wins.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

namespace quarn::ui {

namespace {

// Keeps the view the size of its parent.
class FillParent : public QObject {
 public:
  FillParent(QWidget* view, QWidget* parent) : QObject(view), view_(view) { parent->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) view_->setGeometry(QRect(QPoint(0, 0), static_cast<QResizeEvent*>(e)->size()));
    return false;
  }

 private:
  QWidget* view_;
};

// The boxes (left, top, right, bottom in CSS pixels) of the page's visible elements that
// paint: a background colour that is not fully transparent, a background image, a replaced
// element or control, or text of their own. Elements with pointer-events none take nothing.
// Runs in a world of its own, so the page's scripts cannot change what it reads.
constexpr const char* kPaintedBoxesScript = R"JS((function () {
  var boxes = [];
  var all = document.getElementsByTagName('*');
  var controls = /^(IMG|VIDEO|CANVAS|INPUT|BUTTON|SELECT|TEXTAREA|IFRAME|svg|EMBED|OBJECT)$/;
  for (var i = 0; i < all.length; i++) {
    var e = all[i];
    var cs = window.getComputedStyle(e);
    if (cs.display === 'none' || cs.visibility !== 'visible' || cs.pointerEvents === 'none') continue;
    var paints = controls.test(e.tagName) || cs.backgroundImage !== 'none';
    if (!paints) {
      var bg = cs.backgroundColor.match(/rgba?\(([^)]*)\)/);
      if (bg) {
        var parts = bg[1].split(',');
        paints = parts.length < 4 || parseFloat(parts[3]) > 0;
      }
    }
    for (var c = e.firstChild; !paints && c; c = c.nextSibling)
      if (c.nodeType === 3 && /\S/.test(c.nodeValue)) paints = true;
    if (!paints) continue;
    var r = e.getBoundingClientRect();
    if (r.width > 0 && r.height > 0)
      boxes.push([Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right), Math.ceil(r.bottom)]);
  }
  return boxes;
})())JS";

// While on: the view is transparent for the pointer exactly while the pointer is outside the
// page's painted boxes. Mouse events reach the window before its widgets are picked, so the
// application-wide filter sets the view's attribute ahead of each one; during a press the
// receiver stays as it was.
class PointerPassThrough : public QObject {
 public:
  explicit PointerPassThrough(QWebEngineView* view) : QObject(view), view_(view) {
    QCoreApplication::instance()->installEventFilter(this);
    timer_.setInterval(250);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { readBoxes(); });
    QObject::connect(view, &QWebEngineView::loadFinished, this, [this] { readBoxes(); });
    view->installEventFilter(this);
    timer_.start();
    readBoxes();
  }
  ~PointerPassThrough() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == view_ && e->type() == QEvent::Resize) {
      readBoxes();
      return false;
    }
    switch (e->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        break;
      default:
        return false;
    }
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !view_ || !view_->window() || view_->window()->windowHandle() != window) return false;
    const auto* pointer = static_cast<QSinglePointEvent*>(e);
    if (e->type() == QEvent::MouseMove && pointer->buttons() != Qt::NoButton) return false;
    const QPoint at = view_->mapFrom(view_->window(), pointer->position().toPoint());
    const bool pass = known_ && view_->rect().contains(at) && !painted_.contains(at);
    if (view_->testAttribute(Qt::WA_TransparentForMouseEvents) != pass)
      view_->setAttribute(Qt::WA_TransparentForMouseEvents, pass);
    return false;
  }

 private:
  void readBoxes() {
    if (!view_ || reading_) return;
    reading_ = true;
    QPointer<PointerPassThrough> self(this);
    view_->page()->runJavaScript(QString::fromUtf8(kPaintedBoxesScript), QWebEngineScript::ApplicationWorld,
                                 [self](const QVariant& v) {
                                   if (!self) return;
                                   self->reading_ = false;
                                   self->boxesRead(v);
                                 });
  }
  void boxesRead(const QVariant& v) {
    if (!view_ || v.typeId() != QMetaType::QVariantList) return;
    const double zoom = view_->zoomFactor();
    QRegion painted;
    for (const QVariant& box : v.toList()) {
      const QVariantList b = box.toList();
      if (b.size() != 4) continue;
      const QRect r(QPoint(static_cast<int>(b[0].toDouble() * zoom), static_cast<int>(b[1].toDouble() * zoom)),
                    QPoint(static_cast<int>(b[2].toDouble() * zoom) - 1, static_cast<int>(b[3].toDouble() * zoom) - 1));
      if (r.isValid()) painted += r;
    }
    painted_ = painted;
    known_ = true;
  }

  QPointer<QWebEngineView> view_;
  QTimer timer_;
  QRegion painted_;
  bool known_ = false;
  bool reading_ = false;
};

// Tells the view's owner of the viewer's use of the view (WebView::userActivity): the
// application-wide filter sees the pointer's events over the view whichever widget takes them,
// and the keys pressed in its window.
class ActivityWatch : public QObject {
 public:
  ActivityWatch(QWidget* view, std::function<void()> seen) : QObject(view), view_(view), seen_(std::move(seen)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ActivityWatch() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
      case QEvent::KeyPress:
        break;
      default:
        return false;
    }
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !view_ || !view_->isVisible() || !view_->window() || view_->window()->windowHandle() != window)
      return false;
    if (e->type() != QEvent::KeyPress) {
      const auto* pointer = static_cast<QSinglePointEvent*>(e);
      if (!view_->rect().contains(view_->mapFrom(view_->window(), pointer->position().toPoint()))) return false;
    }
    if (last_.isValid() && last_.elapsed() < 250) return false;
    last_.start();
    seen_();
    return false;
  }

 private:
  QPointer<QWidget> view_;
  std::function<void()> seen_;
  QElapsedTimer last_;
};

class QtWebView : public WebView {
 public:
  explicit QtWebView(QWidget* parent) : view_(new QWebEngineView(parent)) {
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setStyleSheet("background: transparent");
    view_->page()->setBackgroundColor(Qt::transparent);
    QWebEngineSettings* s = view_->settings();
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    // The pages fetch nothing from the network; the bridge is a web socket on this host.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    if (parent) {
      view_->setGeometry(parent->rect());
      new FillParent(view_, parent);
    }
    QObject::connect(view_, &QWebEngineView::loadStarted, [this] {
      if (didStartLoad) didStartLoad();
    });
    QObject::connect(view_, &QWebEngineView::loadFinished, [this](bool ok) {
      if (didFinishLoad) didFinishLoad(ok);
    });
    new ActivityWatch(view_, [this] {
      if (userActivity) userActivity();
    });
  }
  ~QtWebView() override {
    // Gone with its parent already; or the toolkit has ended (an owner freed at process exit),
    // when deleting the engine's widgets would touch what the toolkit freed.
    if (!view_ || !QCoreApplication::instance()) return;
    // The pointer filter goes before the view it reads.
    delete passThrough_.data();
    view_->disconnect();
    delete view_.data();
  }

  void load(const std::string& url) override {
    view_->stop();
    view_->load(QUrl(QString::fromStdString(url)));
  }
  void stop() override { view_->stop(); }
  void setPointerPassesWhereClear(bool on) override {
    if (!view_ || on == (passThrough_ != nullptr)) return;
    if (on) {
      passThrough_ = new PointerPassThrough(view_);
    } else {
      delete passThrough_.data();
      view_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
  }
  std::string url() const override { return view_->url().toString().toStdString(); }
  void* widget() override { return view_; }
  void runJavaScript(const std::string& script, std::function<void(const std::string&)> done) override {
    view_->page()->runJavaScript(QString::fromStdString(script), [done](const QVariant& v) {
      if (!done) return;
      const QJsonDocument doc = QJsonDocument::fromVariant(v.typeId() == QMetaType::QVariantList ||
                                                                   v.typeId() == QMetaType::QVariantMap
                                                               ? v
                                                               : QVariant(QVariantList{v}));
      std::string text = doc.toJson(QJsonDocument::Compact).toStdString();
      // A single value was wrapped in an array to be a document: unwrap it.
      if (!(v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap) && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
      done(text.empty() ? "null" : text);
    });
  }

 private:
  QPointer<QWebEngineView> view_;
  QPointer<PointerPassThrough> passThrough_;
};

}  // namespace

std::string file_url(const std::string& path, const std::string& query) {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  if (!query.empty()) url.setQuery(QString::fromStdString(query[0] == '?' ? query.substr(1) : query));
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::unique_ptr<WebView> WebView::create(void* parent_widget) {
  return std::make_unique<QtWebView>(static_cast<QWidget*>(parent_widget));
}

}  // namespace quarn::ui
