// stands in for: tv-app/ui/player/error_message_view.cpp
// The screen-error message overlay of the player: empty until its module lands.
#include "tv-app/standins/viewer_overlay_widget.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

QWidget* makeErrorMessageView(QWidget* parent) { return standins::emptyOverlay(parent, "ErrorMessageView"); }

}  // namespace mirsk
