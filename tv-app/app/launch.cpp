#include "tv-app/app/launch.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/test_clock.h"
#include "platform/ui/application.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"

namespace mirsk {

int runMirskApplication(int argc, char** argv, std::function<void(AppDelegate&)> after_launch) {
  quarn::test_clock::from_environment();
  quarn::Bundle::set_main(kApplicationDomain);
  quarn::ui::Application app(argc, argv);
  AppDelegate delegate(DaemonAccess::sharedInstance(), AppDelegate::Windows{});
  app.on_will_terminate([&delegate] { delegate.applicationWillTerminate(); });
  quarn::DispatchQueue::main().async([&delegate, after_launch] {
    delegate.applicationDidFinishLaunching();
    if (after_launch) after_launch(delegate);
  });
  const int status = app.exec();
  // Work still queued on the main loop (among it the windows dropped at the quit) runs while the
  // application and its delegate exist, not in the static destruction after main.
  for (int i = 0; i < 100 && quarn::RunLoop::main().run_once(0); ++i) {
  }
  return status;
}

}  // namespace mirsk
