#include "tv-app/ui/settings/splash_view.h"

#include <QLabel>

namespace mirsk {

// "splash/スプラッシュ_170921_pc_ループ.html" with its voiced katakana decomposed (NFD): ス, フ and
// ハ-with-handakuten, ル, ー and フ-with-handakuten.
const char* splashPageRelativePath() {
  return "mactv/splash/\xe3\x82\xb9\xe3\x83\x95\xe3\x82\x9a\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xb7\xe3\x83\xa5"
         "_170921_pc_\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x95\xe3\x82\x9a.html";
}

QWidget* makeSplashView(QWidget* parent) {
  auto* view = new QLabel(parent);
  view->setObjectName("htmlView");
  view->setAttribute(Qt::WA_TranslucentBackground);
  return view;
}

}  // namespace mirsk
