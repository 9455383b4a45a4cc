// stands in for: tv-app/cloud/tavrel_schedule_programs_manager.cpp
// The programme-schedule manager: caches no thumbnails, so there is nothing to remove.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void TavrelScheduleProgramsManagerSharedInstance() {}
void TavrelScheduleProgramsManagerRemoveOldThumbnailCache() {}

}  // namespace mirsk
