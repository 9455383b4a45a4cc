// The local tuner's splash in the reconnection pane: a transparent view that resizes with its
// parent and shows the splash page of the resources' html/mactv/splash folder.
#pragma once

class QWidget;

namespace mirsk {

// The page's path (its file name in decomposed Unicode form).
const char* splashPageRelativePath();
QWidget* makeSplashView(QWidget* parent);

}  // namespace mirsk
