// The process's application object on the toolkit (Qt Widgets), for programs with windows.
// It drives RunLoop::main() inside the toolkit's loop: the loop's descriptor is watched and
// its timers are followed, so the main dispatch queue, main-loop timers and notifications of
// the distributed objects all run on the toolkit's main thread, also while a modal window
// runs. SIGTERM, SIGINT and SIGHUP quit the application (the will-terminate callbacks run).
// So does the loss of the X display, after which the process ends with status 0 at once.
//
// One Application at a time; it must outlive every window. Everything but quit() is for the
// main thread.
#pragma once

#include <functional>
#include <memory>

namespace quarn::ui {

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the toolkit loop until quit(); the exit code.
  int exec();
  // Ends exec() (and every modal run in progress) from any thread; the will-terminate
  // callbacks run on the main thread before exec() returns. Nothing without an application.
  static void quit();
  // True once quit() was asked for (a quit signal included) until the next exec() begins, and
  // after exec() has returned: the application is ending, and nobody will answer a window.
  static bool quitting();
  // True while an Application exists.
  static bool exists();

  // Called once, in order, when the application is about to quit.
  void on_will_terminate(std::function<void()> cb);

  // Raises the application's windows above those of other programs.
  static void activate_ignoring_other_apps();

  // True when the calling thread is the application's main thread.
  static bool is_main_thread();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::ui
