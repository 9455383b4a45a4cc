// The programme information popover: the programme's title, time, service and description,
// with either the two reserve buttons (tab 0) or the edit button of its reservation (tab 1).
// The immediate reservation's rules are toolkit-free (epgReserveWithoutConfirmation); the popup
// is a Qt::Popup anchored at the right edge of a rectangle of the view that opened it.
#pragma once

#include <string>

#include <QRect>

#include "tv-app/model/epg_item.h"

class QWidget;

namespace mirsk {

class ReservationItemManager;

// Reserves the programme at once: nothing when it already has a reservation with recordings to
// come; otherwise the checks of the manager in order, then the store (checking duplicates on a
// tuner that records one programme at a time). Answers the message key to show ("RS-EA-..."),
// empty when stored or already reserved.
std::string epgReserveWithoutConfirmation(const EPGItemRef& item, ReservationItemManager& manager, bool multiRec);

// The popup for the programme on tab 0 or 1, shown at the anchor's right edge (anchor in the
// view's coordinates). Deletes itself when closed; the caller may keep a QPointer to it.
QWidget* showEpgItemInfoPopover(const EPGItemRef& item, int tab, QWidget* view, const QRect& anchor);

}  // namespace mirsk
