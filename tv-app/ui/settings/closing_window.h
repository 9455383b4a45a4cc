// A top-level window of the toolkit (Base: QWidget or QMainWindow) that tells its owner when
// the user closes it, and its deletion, which is skipped once the toolkit has gone (the shell
// may drop a window controller at quit, after the application object).
#pragma once

#include <functional>

#include <QCloseEvent>
#include <QCoreApplication>

namespace mirsk {

template <typename Base>
class ClosingWindow : public Base {
 public:
  std::function<void()> on_close;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (on_close) on_close();
    e->accept();
  }
};

inline void deleteWindow(QWidget* window) {
  if (window && QCoreApplication::instance()) delete window;
}

}  // namespace mirsk
