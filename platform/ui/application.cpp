#include "platform/ui/application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageLogContext>
#include <QSocketNotifier>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/web_view.h"
#include "platform/ui/x_display.h"

namespace quarn::ui {

namespace {

std::atomic<Application*> g_app{nullptr};
std::atomic<bool> g_quitting{false};
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char c = 1;
  // Seen at once by work that blocks the main loop (the launch's link retries), which then
  // gives up; the atomic store is lock-free, hence async-signal-safe.
  g_quitting = true;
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
  std::thread display_watch;
  int display_watch_stop = -1;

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

  // The X display's connection hanging up asks the application to quit, as a quit signal
  // does: the toolkit finds the loss only when its loop runs, which work that blocks the main
  // thread (the launch's link retries, up to a minute) would hold off.
  void watch_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const int fd = x11 ? x_display_descriptor(x11->display()) : -1;
    if (fd < 0) return;
    display_watch_stop = ::eventfd(0, EFD_CLOEXEC);
    if (display_watch_stop < 0) return;
    const int stop = display_watch_stop;
    display_watch = std::thread([fd, stop] {
      for (;;) {
        // No read events: the toolkit's own reader takes the display's bytes.
        pollfd fds[2] = {{fd, POLLRDHUP, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
          on_quit_signal(0);
          return;
        }
      }
    });
  }
  void stop_display_watch() {
    if (display_watch.joinable()) {
      const uint64_t one = 1;
      (void)!::write(display_watch_stop, &one, sizeof one);
      display_watch.join();
    }
    if (display_watch_stop >= 0) ::close(display_watch_stop);
    display_watch_stop = -1;
  }

  // Qt's X11 platform plugin prints "The X11 connection broke ..." when the display goes away
  // and then calls exit(1) from the thread that found it: the static destructors would then
  // run while the process's threads and windows still live. The message is the last moment at
  // which the application is whole: on the main thread the quit sequence runs there (once:
  // when it is running already, the display went during it), the standard defaults are
  // written, and the process ends with status 0 without returning to the plugin. Another
  // thread that finds it first asks the main loop to quit and waits for the main thread,
  // which meets the broken connection at its next turn.
  static QtMessageHandler previous_handler;
  static void on_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previous_handler) previous_handler(type, context, text);
    if (type != QtWarningMsg || !text.startsWith(QLatin1String("The X11 connection broke"))) return;
    Application* app = g_app.load();
    if (!app) return;
    if (!is_main_thread()) {
      g_quitting = true;
      on_quit_signal(0);
      std::this_thread::sleep_for(std::chrono::seconds(10));
      return;
    }
    end_on_main_thread(app);
  }
  // The quit sequence on the main thread, once, then the defaults and the end with status 0.
  // Met again while it runs (the display went during it), it returns at once. The display's
  // loss may have been met inside a library call that holds Xlib's or GL's locks, which the
  // sequence (stopping the video output, whose thread waits for them) can then wait for in
  // vain: a watchdog ends the process after a moment with what the sequence has written.
  static void end_on_main_thread(Application* app) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) return;
    g_quitting = true;
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      end_now(0);
    }).detach();
    app->impl_->run_will_terminate();
    end_now(0);
  }
  // What the static destruction would have written (and all of it when the quit sequence was
  // interrupted), then the end without running it.
  [[noreturn]] static void end_now(int status) {
    UserDefaults::standard().synchronize();
    std::fflush(nullptr);
    ::_exit(status);
  }
  // Xlib's own connections (a GL or video library's) meet the loss too, and Xlib's default
  // handler would exit(1) from that thread with the same static destruction under live
  // threads. The handler must not return. On the main thread the quit sequence runs as for
  // Qt's message (under its watchdog: Xlib's and often GL's locks are held here). Another
  // thread holds Xlib's lock, which the main thread may need, so it cannot wait for the main
  // thread: it asks the main loop to quit, gives it a moment, and ends the process with the
  // defaults written.
  static void on_xlib_display_broken() {
    Application* app = g_app.load();
    if (app && is_main_thread()) {
      end_on_main_thread(app);
    } else if (app) {
      g_quitting = true;
      on_quit_signal(0);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    end_now(app ? 0 : 1);
  }
};

QtMessageHandler Application::Impl::previous_handler = nullptr;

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
  if (!Impl::previous_handler) Impl::previous_handler = qInstallMessageHandler(&Impl::on_toolkit_message);
  x_on_display_broken(&Impl::on_xlib_display_broken);
  g_quitting = false;
  g_app = this;
  impl_->watch_display();
}

Application::~Application() {
  impl_->stop_display_watch();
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
