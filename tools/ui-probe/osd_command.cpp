// ui-probe osd: plays a service in the main window once the tuner is connected and tells every
// screen error and the player's notifications as they come, for [--seconds N] (20).
//   osd --service SID [--direct-record] [--seconds N] [--until-error]
// With --direct-record, once the programme on air is known, the pointer moves over the live OSD,
// its record button is clicked and then the record menu's "UpToCurrentProgEnd" item (QTest
// clicks on the widgets).
// Lines: {"event":"playing","service_id":SID}; {"event":"screen-error","code":"E201"} for each new
// current error ({"event":"screen-error-cleared"} when none is left); {"event":"<notification
// name>"} for "DirectRecordStarted", "DirectRecordStopped", "DidSelectChannelNotification",
// "kFIRST_FRAME_DISPLAYED", "CaAlternativeNotification" and "ParentalLockNotification";
// {"event":"record-menu","items":[...]} with the menu's item keys; an alert of the OSD is
// {"event":"error","message":<its text>}. Exit status 0 when the service was found (and, with
// --direct-record, "DirectRecordStarted" came), 1 otherwise.
// With --lose-signal, once the service's first frame is displayed, the simulated tuner's loss
// of reception is scripted (its flag file made, {"event":"signal-lost"}); at the first screen
// error after it the player's error view is drawn over white and measured:
// {"event":"error-plate","code":C,"visible":B,"view":[W,H],"plate":[x,y,w,h],"alpha":A,
//  "text_box":[w,h],"ink":[x,y,w,h]} (plate: what was drawn, [] when nothing; alpha: the
// plate's opacity from its colour; text_box: the message's box in the view's font; ink: the
// text's light pixels). Then the loss is cleared ({"event":"signal-back"}) and, once no error
// is left, the view is measured again. Exit status 0 when the error came and went.
// The flag file is removed whenever the probe ends.
// With --until-error the probe ends at the first screen error instead of after N seconds.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "platform/foundation/notification_center.h"
#include "platform/tuner-device/sim_tuner.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/screen_error_controller.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/player/av_player_view_controller.h"
#include "tv-app/ui/player/error_message_view.h"
#include "tv-app/ui/player/live_osd.h"

namespace uiprobe {

namespace {

mirsk::ChannelRef channelWithServiceId(uint16_t sid) {
  for (const mirsk::ChannelRef& c : mirsk::ChannelList::sharedInstance().filteredChannelListALL())
    if (c->serviceId() == sid) return c;
  return nullptr;
}

// Lines told on any thread, printed on the main thread.
class Outbox {
 public:
  void push(Event e) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(e));
  }
  void flush(Probe& probe, std::vector<std::string>* seen) {
    std::vector<Event> out;
    {
      std::lock_guard<std::mutex> g(lock_);
      out.swap(pending_);
    }
    for (const Event& e : out) {
      probe.print(e);
      if (seen) seen->push_back(e.text());
    }
  }

 private:
  std::mutex lock_;
  std::vector<Event> pending_;
};

bool saw(const std::vector<std::string>& lines, const std::string& name) {
  const std::string head = "{\"event\":\"" + name + "\"";
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
}

// The player's error view drawn alone over white and measured (see the header).
Event errorPlate(const std::string& code) {
  Event e("error-plate");
  e.add("code", code);
  QWidget* main = Probe::window("MainWindowController");
  auto* view = main ? main->findChild<mirsk::ErrorMessageView*>("ErrorMessageView") : nullptr;
  if (!view) return e.add("visible", false);
  e.add("visible", view->isVisible());
  const int W = view->width(), H = view->height();
  e.add("view", std::vector<int64_t>{W, H});
  QImage image(view->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  view->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  // What was drawn: every pixel that is no longer white.
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  std::vector<int> darkness(256, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = qGray(image.pixel(x, y));
      if (v >= 250) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      ++darkness[v];
    }
  if (x1 < 0) return e.add("plate", std::vector<int64_t>{});
  e.add("plate", std::vector<int64_t>{x0, y0, x1 - x0 + 1, y1 - y0 + 1});
  // The plate's own colour is the most frequent of the dark ones; over white it is 1 - alpha.
  const int plate = int(std::max_element(darkness.begin(), darkness.begin() + 128) - darkness.begin());
  e.add("alpha", 1.0 - plate / 255.0);
  const std::optional<mirsk::ScreenError> error = mirsk::Control::sharedInstance().screenErrorController()->currentError();
  if (error && error->message()) {
    QFont font = QApplication::font();
    font.setPointSizeF(mirsk::ErrorMessageView::fontPointSize(W));
    const QRectF box = QFontMetricsF(font).boundingRect(QRectF(0, 0, 0.9 * W, 0.9 * H),
                                                        Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
                                                        QString::fromStdString(*error->message()));
    e.add("text_box", std::vector<int64_t>{int64_t(std::lround(box.width())), int64_t(std::lround(box.height()))});
  }
  // The text: pixels well lighter than the plate inside it, leaving out the plate's blended
  // border and its rounded corners (light too, where they blend with the white).
  const int r = int(std::ceil(W / 200.0)) + 1;
  int ix0 = W, iy0 = H, ix1 = -1, iy1 = -1;
  for (int y = y0 + 1; y < y1; ++y)
    for (int x = x0 + 1; x < x1; ++x) {
      if ((x <= x0 + r || x >= x1 - r) && (y <= y0 + r || y >= y1 - r)) continue;
      const int v = qGray(image.pixel(x, y));
      if (v > plate + 60 && v < 250)
        ix0 = std::min(ix0, x), iy0 = std::min(iy0, y), ix1 = std::max(ix1, x), iy1 = std::max(iy1, y);
    }
  if (ix1 >= 0) e.add("ink", std::vector<int64_t>{ix0, iy0, ix1 - ix0 + 1, iy1 - iy0 + 1});
  return e;
}

}  // namespace

int runOsd(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "20").c_str());
  const std::string service = option(args, "service", "");
  const bool directRecord = std::find(args.begin(), args.end(), "--direct-record") != args.end();
  const bool loseSignal = std::find(args.begin(), args.end(), "--lose-signal") != args.end();
  const bool untilError = std::find(args.begin(), args.end(), "--until-error") != args.end();
  if (service.empty()) {
    probe.error("osd needs --service SID");
    return 1;
  }
  const uint16_t sid = static_cast<uint16_t>(std::strtoul(service.c_str(), nullptr, 0));

  if (!probe.waitFor([] {
        return Probe::tunerConnected();
      }, 60)) {
    probe.error("no connection to the tuner");
    return 1;
  }
  mirsk::ChannelRef channel;
  if (!probe.waitFor([&] { return (channel = channelWithServiceId(sid)) != nullptr; }, 30)) {
    probe.error("no such service: " + service);
    return 1;
  }
  mirsk::MainWindowController* main = probe.delegate().mainWindowController();
  if (!main) {
    probe.error("no main window");
    return 1;
  }

  Outbox outbox;
  std::vector<std::string> seen;
  mirsk::Control& control = mirsk::Control::sharedInstance();
  mirsk::ScreenErrorController* errors = control.screenErrorController();
  const int errorObserver = errors->observeCurrentError(
      [&outbox](const std::optional<mirsk::ScreenError>&, const std::optional<mirsk::ScreenError>& now) {
        if (!now) return outbox.push(Event("screen-error-cleared"));
        char code[16];
        std::snprintf(code, sizeof code, "%X", unsigned{now->mainCode()});
        outbox.push(Event("screen-error").add("code", std::string(code)));
      });
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  std::vector<quarn::NotificationCenter::ObserverId> observers;
  for (const char* name : {mirsk::kDirectRecordStartedNotification, mirsk::kDirectRecordStoppedNotification,
                           mirsk::kDidSelectChannelNotification, mirsk::kFirstFrameDisplayedNotification,
                           mirsk::kCaAlternativeNotification, mirsk::kParentalLockNotification})
    observers.push_back(
        center.add_observer(name, nullptr, [&outbox](const quarn::Notification& n) { outbox.push(Event(n.name)); }));
  bool flagged = false;
  auto finish = [&](int status) {
    if (flagged) quarn::tuner_sim::set_signal_lost_flag(false);
    outbox.flush(probe, &seen);
    errors->removeCurrentErrorObserver(errorObserver);
    for (auto id : observers) center.remove_observer(id);
    return status;
  };
  auto flushing = [&](const std::function<bool()>& condition, double s) {
    return probe.waitFor([&] {
      outbox.flush(probe, &seen);
      return condition();
    }, s);
  };

  // A first frame while the service is the current channel (the start-up may play another
  // one as the last channel first).
  auto firstFrame = std::make_shared<std::atomic<bool>>(false);
  observers.push_back(center.add_observer(mirsk::kFirstFrameDisplayedNotification, nullptr,
                                          [firstFrame, sid](const quarn::Notification&) {
                                            const mirsk::ChannelRef c = mirsk::ChannelList::sharedInstance().currentChannel();
                                            if (c && c->serviceId() == sid) firstFrame->store(true);
                                          }));
  auto currentCode = [errors] {
    const std::optional<mirsk::ScreenError> now = errors->currentError();
    if (!now) return std::string();
    char code[16];
    std::snprintf(code, sizeof code, "%X", unsigned{now->mainCode()});
    return std::string(code);
  };
  auto sawSince = [&](size_t from, const std::string& name) {
    return saw(std::vector<std::string>(seen.begin() + long(std::min(from, seen.size())), seen.end()), name);
  };
  auto loseAndRegain = [&]() -> int {
    if (!flushing([&] { return firstFrame->load(); }, seconds)) {
      probe.error("no first frame of service " + service);
      return 1;
    }
    size_t from = seen.size();
    if (!quarn::tuner_sim::set_signal_lost_flag(true)) {
      probe.error("cannot make " + quarn::tuner_sim::signal_lost_flag_path());
      return 1;
    }
    flagged = true;
    probe.print(Event("signal-lost"));
    if (!flushing([&] { return sawSince(from, "screen-error"); }, seconds)) {
      probe.error("no screen error after the loss of signal");
      return 1;
    }
    probe.print(errorPlate(currentCode()));
    from = seen.size();
    quarn::tuner_sim::set_signal_lost_flag(false);
    flagged = false;
    probe.print(Event("signal-back"));
    if (!flushing([&] { return sawSince(from, "screen-error-cleared"); }, seconds)) {
      probe.error("the screen error stayed after the signal came back");
      return 1;
    }
    probe.print(errorPlate(currentCode()));
    return 0;
  };

  main->selectChannel(channel, true);
  probe.print(Event("playing").add("service_id", int64_t{sid}));

  if (directRecord) {
    mirsk::TvOsdViewController* osd = nullptr;
    // The programme on air known (the recording needs it) and the live OSD in the player.
    if (!flushing([&] {
          osd = dynamic_cast<mirsk::TvOsdViewController*>(main->osdController());
          return osd && control.eventInfo().has_value();
        }, seconds)) {
      probe.error("no live OSD with a programme on air");
      return finish(1);
    }
    mirsk::TvOsdView* view = osd->tvView();
    // The player's HTML overlay lies above the OSD panel and takes the pointer, so the move
    // goes to the live OSD itself, as the pointer over it would report it.
    const QPoint centre(view->width() / 2, view->height() / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(centre), QPointF(view->mapToGlobal(centre)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QPushButton* rec = view->recButton();
    if (!flushing([&] { return !view->controlPanelArea()->isHidden() && !rec->isHidden() && rec->isEnabled(); }, 10)) {
      probe.error("the record button is not shown (area hidden " + std::to_string(view->controlPanelArea()->isHidden()) +
                  ", button hidden " + std::to_string(rec->isHidden()) + ", enabled " +
                  std::to_string(rec->isEnabled()) + ")");
      return finish(1);
    }
    QTest::mouseClick(rec, Qt::LeftButton);
    QMenu* menu = nullptr;
    if (!flushing([&] { return (menu = osd->recordMenu()) != nullptr && menu->isVisible(); }, 10)) {
      probe.error("no record menu");
      return finish(1);
    }
    std::vector<std::string> items;
    QAction* current = nullptr;
    for (QAction* a : menu->actions()) {
      items.push_back(a->objectName().toStdString());
      if (a->objectName() == mirsk::kUpToCurrentProgEndKey) current = a;
    }
    std::string list = "[";
    for (size_t i = 0; i < items.size(); ++i) list += (i ? ",\"" : "\"") + items[i] + "\"";
    probe.print(Event("record-menu").addJson("items", list + "]"));
    if (!current) {
      probe.error("no UpToCurrentProgEnd item");
      return finish(1);
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(current).center());
    probe.pause(0.2);
    if (!view->lastErrorText().empty()) {
      probe.error(view->lastErrorText());
      return finish(1);
    }
    const bool started = flushing([&] { return saw(seen, mirsk::kDirectRecordStartedNotification); }, seconds);
    if (!started) {
      probe.error("no DirectRecordStarted");
      return finish(1);
    }
    return finish(0);
  }
  if (loseSignal) return finish(loseAndRegain());
  flushing([&] { return untilError && saw(seen, "screen-error"); }, seconds);
  return finish(0);
}

}  // namespace uiprobe
