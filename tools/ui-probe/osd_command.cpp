// ui-probe osd: plays a service in the main window once the tuner is connected and tells every
// screen error and the player's notifications as they come, for [--seconds N] (20).
//   osd --service SID [--direct-record] [--seconds N]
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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "platform/foundation/notification_center.h"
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

}  // namespace

int runOsd(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "20").c_str());
  const std::string service = option(args, "service", "");
  const bool directRecord = std::find(args.begin(), args.end(), "--direct-record") != args.end();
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
  auto finish = [&](int status) {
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
  flushing([] { return false; }, seconds);
  return finish(0);
}

}  // namespace uiprobe
