// ui-probe guide-grid --shot PATH [--zoom S] [--day D] [--seconds N]: once the tuner is connected
// and the guide store holds programmes (at most N seconds, 60), opens the programme guide window
// (as the main window's Epg action does), zooms S steps (in for S > 0, out for S < 0) and shows day D
// (0 to 7), renders the grid alone into a transparent ARGB image saved as PNG at PATH, and
// prints one {"event":"column","column","service_id","items":[{"y","h","exist","past",
// "reserved","recording","watching","genre_bar"}]} line per column, y and h in grid points,
// then {"event":"finished"}. Exit status 0 when the image was saved.
#include <cmath>
#include <cstdlib>
#include <string>

#include <QImage>

#include "tools/ui-probe/probe.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/epg/epg_grid_views.h"
#include "tv-app/ui/epg/epg_item_manager.h"
#include "tv-app/ui/epg/epg_window_controller.h"

namespace uiprobe {

int runGuideGrid(Probe& probe, const std::vector<std::string>& args) {
  const std::string shot = option(args, "shot", "");
  if (shot.empty()) {
    probe.error("guide-grid needs --shot PATH");
    return 1;
  }
  const int zoom = std::atoi(option(args, "zoom", "0").c_str());
  const int day = std::atoi(option(args, "day", "0").c_str());
  const double seconds = std::atof(option(args, "seconds", "60").c_str());
  // The columns are the channel list's, set at connection; the programmes the store's.
  if (!probe.waitFor([] {
        return mirsk::ConnectionEstablishSession::sharedInstance().state() == 5 &&
               !mirsk::EPGItemManager::sharedInstance().epgItems().empty();
      }, seconds)) {
    probe.error("no connection to the tuner or no programme in the guide");
    return 1;
  }
  mirsk::AppDelegate& delegate = probe.delegate();
  mirsk::EPGWindowController guide(mirsk::EPGWindowController::defaultServices([&delegate](mirsk::ChannelRef c) {
    if (mirsk::MainWindowController* main = delegate.mainWindowController()) main->selectChannel(std::move(c), true);
  }));
  guide.showWindow();
  for (int i = 0; i < std::abs(zoom); ++i) zoom > 0 ? guide.scaleUp() : guide.scaleDown();
  if (day != 0) guide.dateMenuAction(day);
  probe.pause(0.2);

  mirsk::EPGView& grid = *guide.epgView();
  // No checked channel: the grid is 0 wide and there is no image to save.
  bool saved = false;
  if (!grid.size().isEmpty()) {
    QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    grid.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    saved = image.convertToFormat(QImage::Format_ARGB32).save(QString::fromStdString(shot), "PNG");
  } else {
    probe.error("the guide has no column");
  }

  const mirsk::EpgGridLookups& lookups = grid.lookups();
  const double now = lookups.now ? lookups.now() : mirsk::guideNow();
  const auto& columns = grid.dataSource();
  for (size_t c = 0; c < columns.size(); ++c) {
    std::string items = "[";
    uint16_t sid = 0;
    for (const mirsk::EPGItemRef& item : columns[c]) {
      if (!item) continue;
      if (item->exist()) sid = item->serviceId();
      const quarn::ui::Rect r = grid.frameAtEpgItem(*item);
      const auto end = item->endTime();
      const bool genreBar = item->exist() && item->drawsGenre() && mirsk::genreColor(item->genre()).has_value();
      auto b = [](bool v) { return v ? "true" : "false"; };
      if (items.size() > 1) items += ",";
      items += "{\"y\":" + std::to_string(std::lround(r.y)) + ",\"h\":" + std::to_string(std::lround(r.height)) +
               ",\"exist\":" + b(item->exist()) + ",\"past\":" + b(end && end->seconds < now) +
               ",\"reserved\":" + b(item->exist() && mirsk::epgReservedItem(lookups, *item) != nullptr) +
               ",\"recording\":" + b(item->exist() && lookups.isRecording && lookups.isRecording(item)) +
               ",\"watching\":" + b(item->exist() && lookups.isWatching && lookups.isWatching(item)) +
               ",\"genre_bar\":" + b(genreBar) + "}";
    }
    items += "]";
    probe.print(
        Event("column").add("column", static_cast<int64_t>(c)).add("service_id", static_cast<int64_t>(sid)).addJson("items", items));
  }
  probe.print(Event("finished"));
  guide.close();
  return saved ? 0 : 1;
}

}  // namespace uiprobe
