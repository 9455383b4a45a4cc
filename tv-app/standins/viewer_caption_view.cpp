// stands in for: tv-app/ui/player/caption_view.cpp
// The player's caption overlays (subtitles, superimposed text): empty until their module lands.
#include "tv-app/standins/viewer_overlay_widget.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

QWidget* makeCaptionView(int type, QWidget* parent) {
  return standins::emptyOverlay(parent, type == 1 ? "SubtitleCaptionView" : "TextSuperCaptionView");
}

}  // namespace mirsk
