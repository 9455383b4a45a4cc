// stands in for: tv-app/cloud/tavrel_schedule_programs_manager.cpp
// The programme-schedule manager: caches no thumbnails, so there is nothing to remove and no
// programme has a picture.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void TavrelScheduleProgramsManagerSharedInstance() {}
void TavrelScheduleProgramsManagerRemoveOldThumbnailCache() {}
std::optional<quarn::Data> TavrelScheduleProgramsManagerGetCurrentThumbnail(uint16_t, int) { return std::nullopt; }
std::optional<quarn::Data> TavrelScheduleProgramsManagerGetThumbnail(uint16_t, int, uint16_t) { return std::nullopt; }

}  // namespace mirsk
