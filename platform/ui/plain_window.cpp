/*
 * Wraps one Qt widget behind the toolkit-free interface. The wrapper owns the widget, and the
 * widget reports its close event back through a function that calls willClose. Closing only hides
 * the widget, so it can be shown again until the wrapper is destroyed.
 */
#include "platform/ui/plain_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPalette>
#include <QWidget>

namespace quarn::ui {

namespace {

class Widget : public QWidget {
 public:
  std::function<void()> closing;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (closing) closing();
    e->accept();
  }
};

class QtPlainWindow : public PlainWindow {
 public:
  QtPlainWindow(const std::string& title, int width, int height, const std::string& object_name) {
    w_ = new Widget();
    w_->setWindowTitle(QString::fromStdString(title));
    w_->setObjectName(QString::fromStdString(object_name));
    w_->resize(width, height);
    w_->setAutoFillBackground(true);
    setBackground(0x000000);
    // willClose is read when the window closes, so the owner can set it after create().
    w_->closing = [this] {
      if (willClose) willClose();
    };
  }
  ~QtPlainWindow() override {
    // After the toolkit has ended (an owner freed at process exit) the widget is left alone.
    if (!QCoreApplication::instance()) return;
    // Cut first, so that nothing during the deletion can reach this half-destroyed object.
    w_->closing = nullptr;
    delete w_;
  }
  void show() override {
    w_->show();
    w_->raise();
    w_->activateWindow();
  }
  void close() override { w_->close(); }
  bool visible() const override { return w_->isVisible(); }
  void setMinimumSize(int width, int height) override { w_->setMinimumSize(width, height); }
  void setBackground(unsigned rgb) override {
    QPalette p = w_->palette();
    // The colour is opaque: 0xFF8000 gives red 255, green 128, blue 0.
    p.setColor(QPalette::Window, QColor::fromRgb(rgb));
    w_->setPalette(p);
  }
  void setStaysOnTop(bool on) override {
    // Changing a window flag makes Qt hide the window, so visibility is read beforehand and
    // restored afterwards.
    const bool shown = w_->isVisible();
    w_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) w_->show();
  }
  void* widget() override { return w_; }

 private:
  Widget* w_;
};

}  // namespace

std::unique_ptr<PlainWindow> PlainWindow::create(const std::string& title, int width, int height,
                                                 const std::string& object_name) {
  return std::make_unique<QtPlainWindow>(title, width, height, object_name);
}

}  // namespace quarn::ui
