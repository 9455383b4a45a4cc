// Area codes of the receiver's location (eAreaCode: 0-62 as broadcast, 63 unset) and the wide
// area that contains a narrow one, which the downloader and the channel scanner use to pick
// the frequency information of the wider region.
#pragma once

#include "tv-app/receiver/core/arib_service_data_storage.h"

// Codes 10-16 → 4; 17-22 → 0; 23-29 → 1; 30-32 → 0; 33 → 3; 34-37 → 0; 38-39 → 3; 40-45 → 2;
// 46 → 0; 47 → 5; 48-49 → 6; 50-51 → 0; 52 → 5; 53-62 → 0; every other code → 63.
eAreaCode wideAreaContainingNarrowArea(eAreaCode narrow);
