#include "platform/ui/application.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/web_view.h"

namespace quarn::ui {

namespace {

std::atomic<Application*> g_app{nullptr};
std::atomic<bool> g_quitting{false};
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char c = 1;
  // Async-signal-safe: a byte to the loop, which quits on the main thread.
  (void)!::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

struct Application::Impl {
  std::unique_ptr<QApplication> qt;
  std::unique_ptr<QSocketNotifier> loop_notifier;
  std::unique_ptr<QTimer> loop_timer;
  std::vector<std::function<void()>> will_terminate;
  bool terminated = false;

  // One pass of the main run loop, then the toolkit timer is set to its next deadline.
  void pump() {
    RunLoop& loop = RunLoop::main();
    loop.run_once(0);
    const int next = loop.next_timer_ms();
    if (next < 0) {
      loop_timer->stop();
    } else {
      loop_timer->start(next);
    }
  }

  void run_will_terminate() {
    if (terminated) return;
    terminated = true;
    for (auto& cb : will_terminate) cb();
  }
};

void prepare_web_engine() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The engine's sandbox refuses to start as root.
  if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // The web views' pages are drawn by Qt Quick's software renderer: with its OpenGL renderer a
  // web view in a window without an OpenGL widget of its own (the management window) shows
  // nothing on an X server, while the same page inside the main window is drawn. A setting
  // already made in the environment is kept.
  setenv("QT_QUICK_BACKEND", "software", 0);
}

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  // The HTML views' engine shares its GL contexts with the application's; this must be said
  // before the application object exists.
  prepare_web_engine();
  impl_->qt = std::make_unique<QApplication>(argc, argv);
  impl_->qt->setQuitOnLastWindowClosed(false);
  RunLoop& loop = RunLoop::main();
  loop.adopt_current_thread();
  impl_->loop_timer = std::make_unique<QTimer>();
  impl_->loop_timer->setSingleShot(true);
  impl_->loop_timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(impl_->loop_timer.get(), &QTimer::timeout, [this] { impl_->pump(); });
  impl_->loop_notifier = std::make_unique<QSocketNotifier>(loop.descriptor(), QSocketNotifier::Read);
  QObject::connect(impl_->loop_notifier.get(), &QSocketNotifier::activated,
                   [this] { impl_->pump(); });
  QObject::connect(impl_->qt.get(), &QCoreApplication::aboutToQuit,
                   [this] { impl_->run_will_terminate(); });
  // Work posted before the application existed runs at the first turn.
  QTimer::singleShot(0, [this] { impl_->pump(); });

  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  }
  if (g_signal_pipe[0] >= 0) {
    loop.add_fd(g_signal_pipe[0], EPOLLIN, [](uint32_t) {
      char buf[16];
      while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
      }
      Application::quit();
    });
  }
  g_quitting = false;
  g_app = this;
}

Application::~Application() {
  g_app = nullptr;
  if (g_signal_pipe[0] >= 0) RunLoop::main().remove_fd(g_signal_pipe[0]);
  impl_->loop_notifier.reset();
  impl_->loop_timer.reset();
  impl_->qt.reset();
}

int Application::exec() {
  g_quitting = false;
  const int code = QApplication::exec();
  g_quitting = true;
  impl_->run_will_terminate();
  return code;
}

void Application::quit() {
  if (!g_app.load()) return;
  g_quitting = true;
  // exit() ends every event loop of the main thread, the modal ones included.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool Application::quitting() { return g_app.load() != nullptr && g_quitting.load(); }

bool Application::exists() { return g_app.load() != nullptr; }

void Application::on_will_terminate(std::function<void()> cb) {
  impl_->will_terminate.push_back(std::move(cb));
}

void Application::activate_ignoring_other_apps() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    w->raise();
    w->activateWindow();
  }
}

bool Application::is_main_thread() {
  return qApp && QThread::currentThread() == qApp->thread();
}

}  // namespace quarn::ui
