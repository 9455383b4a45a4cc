// The reservation windows as the rest of the application opens them (the guide, the lists, the
// JSON bridge): each runs its window application-modally on the main thread and answers whether
// a reservation was stored. Defined by the reservations interface (tv-app/ui/reservations).
#pragma once

#include "tv-app/model/epg_item.h"
#include "tv-app/model/reservation_item.h"

namespace mirsk {

// A new programme reservation of a guide programme.
bool runProgramReservationWindow(const EPGItemRef& programme);
// A new time reservation on the channel being watched.
bool runTimeReservationWindow();
// The programme reservation a guide programme gets when it is reserved with the programme
// window's defaults (the reservation is not stored).
ReservationItemRef reservationItemWithEPGItem(const EPGItem& programme);
// An existing reservation: the programme window for a programme reservation, the time window
// for a time reservation; false at once for any other type.
bool runReservationWindow(const ReservationItemRef& reservation);

}  // namespace mirsk
