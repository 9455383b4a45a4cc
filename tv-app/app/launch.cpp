#include "tv-app/app/launch.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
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
  return app.exec();
}

}  // namespace mirsk
