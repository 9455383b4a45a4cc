#include "tv-app/app/mirsk_main.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/test_clock.h"
#include "platform/ui/application.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"

namespace {

// The application's bundle name: its user defaults live in this domain.
constexpr const char* kApplicationDomain = "tavrel.Kelvane";

}  // namespace

int TvSystemMirsk_Main(int argc, char** argv) {
  quarn::test_clock::from_environment();
  quarn::Bundle::set_main(kApplicationDomain);
  quarn::ui::Application app(argc, argv);
  mirsk::AppDelegate delegate(mirsk::DaemonAccess::sharedInstance(), mirsk::AppDelegate::Windows{});
  app.on_will_terminate([&delegate] { delegate.applicationWillTerminate(); });
  quarn::DispatchQueue::main().async([&delegate] { delegate.applicationDidFinishLaunching(); });
  return app.exec();
}
