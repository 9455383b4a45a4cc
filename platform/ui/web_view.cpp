#include "platform/ui/web_view.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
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
  }
  ~QtWebView() override {
    // Gone with its parent already; or the toolkit has ended (an owner freed at process exit),
    // when deleting the engine's widgets would touch what the toolkit freed.
    if (!view_ || !QCoreApplication::instance()) return;
    view_->disconnect();
    delete view_.data();
  }

  void load(const std::string& url) override {
    view_->stop();
    view_->load(QUrl(QString::fromStdString(url)));
  }
  void stop() override { view_->stop(); }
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
