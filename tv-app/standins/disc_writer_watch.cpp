// stands in for: tv-app/shell/disc_writer_watch.cpp
// The bridge's watch of the disc writer's process: no page is told yet, so there is nothing to
// watch for until the bridge's module lands.
#include "tv-app/shell/disc_writer.h"

namespace mirsk {

void watchDiscBurnAppProcess() {}

}  // namespace mirsk
