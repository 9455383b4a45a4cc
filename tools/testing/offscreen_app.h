// The one application object of a views test program, on the offscreen platform.
#pragma once

#include <cstdlib>

#include <QApplication>

namespace quarn::testing {

inline QApplication& offscreenApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "views_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return *new QApplication(argc, argv);
}

}  // namespace quarn::testing
