// stands in for: tv-app/shell/mirsk_controller_disc_writer.cpp
// The bridge's disc-writer hand-off: the disc writer is never running until its module lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

bool MirskController::addDiscBurnSelectedContents(const Json&) { return false; }
bool MirskController::isDiscBurnAppLaunched() { return false; }

}  // namespace mirsk
