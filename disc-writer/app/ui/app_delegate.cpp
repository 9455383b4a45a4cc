/*
 * Stores a false mark at launch and a true one at termination, synchronizing both times, so a
 * killed run leaves false stored.
 */
#include "disc-writer/app/ui/app_delegate.h"

#include "platform/defaults/user_defaults.h"

namespace tolva {

void AppDelegate::applicationDidFinishLaunching() {
  defaults_.set(kIsAppNormalEndKey, false);
  defaults_.synchronize();
}

void AppDelegate::applicationWillTerminate() {
  defaults_.set(kIsAppNormalEndKey, true);
  defaults_.synchronize();
}

}  // namespace tolva
