// The one offscreen Qt application of a test program whose files each need one.
#pragma once

#include <QApplication>
#include <stdlib.h>

namespace reservation_test {

inline QApplication& offscreenApp() {
  static int argc = 1;
  static char name[] = "tv_list_panes_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

}  // namespace reservation_test
