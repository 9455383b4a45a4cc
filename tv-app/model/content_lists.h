// The recorded-contents list and the reservation manager of the reservations and recordings
// interface, as the receiver model reaches them: shared objects created on first use.
#pragma once

#include "tv-app/model/media_content_list.h"
#include "tv-app/model/reservation_item_manager.h"
