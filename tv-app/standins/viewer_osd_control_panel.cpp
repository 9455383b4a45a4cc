// stands in for: tv-app/ui/player/osd_control_panel.cpp
// The player's on-screen display panel: empty until its module lands.
#include "tv-app/standins/viewer_overlay_widget.h"
#include "tv-app/ui/player/viewer_overlays.h"

namespace mirsk {

namespace {

class EmptyOsdPanel : public OsdControlPanelOverlay {
 public:
  explicit EmptyOsdPanel(QWidget* parent) : widget_(standins::emptyOverlay(parent, "OsdControlPanel")) {}
  QWidget* widget() override { return widget_; }
  void switchOsd(bool) override {}
  void cleanup() override {}

 private:
  QWidget* widget_;
};

}  // namespace

std::unique_ptr<OsdControlPanelOverlay> makeOsdControlPanel(QWidget* parent) {
  return std::make_unique<EmptyOsdPanel>(parent);
}

}  // namespace mirsk
