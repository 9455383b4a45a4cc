#include "tv-app/ui/settings/splash_view.h"

#include <memory>

#include <QWidget>

#include "platform/foundation/paths.h"
#include "platform/ui/web_view.h"
#include "tv-app/shell/html_views.h"

namespace mirsk {

namespace {

// Keeps the web view's wrapper as long as the container that shows it.
class WebViewHolder : public QObject {
 public:
  WebViewHolder(QWidget* owner, std::unique_ptr<quarn::ui::WebView> view) : QObject(owner), view_(std::move(view)) {}

 private:
  std::unique_ptr<quarn::ui::WebView> view_;
};

}  // namespace

// "splash/スプラッシュ_170921_pc_ループ.html" with its voiced katakana decomposed (NFD): ス, フ and
// ハ-with-handakuten, ル, ー and フ-with-handakuten.
const char* splashPageRelativePath() {
  return "mactv/splash/\xe3\x82\xb9\xe3\x83\x95\xe3\x82\x9a\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xb7\xe3\x83\xa5"
         "_170921_pc_\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x95\xe3\x82\x9a.html";
}

QWidget* makeSplashView(QWidget* parent) {
  // A transparent container that fills the pane, with the web view filling the container.
  auto* view = new QWidget(parent);
  view->setObjectName("htmlView");
  view->setAttribute(Qt::WA_TranslucentBackground);
  std::unique_ptr<quarn::ui::WebView> web = quarn::ui::WebView::create(view);
  static_cast<QWidget*>(web->widget())->setObjectName("splashWebView");
  web->load(quarn::ui::file_url(quarn::paths::join(htmlRoot(), splashPageRelativePath()), ""));
  new WebViewHolder(view, std::move(web));
  return view;
}

}  // namespace mirsk
