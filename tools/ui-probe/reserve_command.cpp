// ui-probe reserve: makes a reservation through its window as a user would, once the tuner is
// connected, and tells what the reservation manager then holds.
//   reserve --program SERVICE_ID:EVENT_ID   the programme window for that guide programme
//   reserve --program SERVICE_ID:next       ... for the first programme starting at least 10
//                                           minutes from now
//   reserve --time SERVICE_ID --start +S --minutes N
//                                           the time window on that service, from S seconds
//                                           from now (down to the minute) for N minutes
// with [--seconds T] (the wait for the connection, the guide and the reload; 120) and
// [--until-recording] (then waits for the reservation to record).
// Lines: {"event":"stored","object_id":...} when the manager created it;
// {"event":"reload","reservations":[{"object_id","type","service_id","event_id","start",
// "duration"}]} at the first reload of the manager that lists it; with --until-recording
// {"event":"recording","object_id":...,"scheduleState":S} when it records, and
// {"event":"increased","object_id":...} when the manager's
// "RecordingReservationItemIncreasedNotification" names it as the new recording. An alert of the
// window is {"event":"error","message":<its text>}. Exit status 0 when the reload listed it
// (and it recorded, when asked), 1 otherwise.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QMessageBox>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/test_clock.h"
#include "platform/foundation/value_json.h"
#include "tools/ui-probe/channels.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/ui/reservations/reservation_dialog.h"

namespace uiprobe {

namespace {

// The programme of the guide: the event, or ("next") the first starting 10 minutes from now.
mirsk::EPGItemRef programme(const mirsk::Channel& c, const std::string& which) {
  if (which != "next")
    return mirsk::guideItemWithOriginalNetworkId(c.originalNetworkId(), c.serviceId(),
                                                 static_cast<uint16_t>(std::strtoul(which.c_str(), nullptr, 0)));
  const double earliest = quarn::test_clock::utc_now() + 600;
  for (size_t day = 0; day < mirsk::kGuideDayCount; ++day) {
    mirsk::EPGDayListRef list = mirsk::guideDayListWithOriginalNetworkId(c.originalNetworkId(), c.serviceId(), day);
    for (const mirsk::EPGItemRef& e : list ? *list : mirsk::EPGDayList{})
      if (e->exist() && e->startTime() && e->startTime()->seconds >= earliest) return e;
  }
  return nullptr;
}

quarn::Value summary(const mirsk::ReservationItem& r) {
  quarn::Dictionary d{{"object_id", r.object_id().value_or("")},
                      {"type", r.type()},
                      {"service_id", static_cast<int64_t>(r.serviceId())},
                      {"event_id", static_cast<int64_t>(r.eventId())},
                      {"duration", r.duration()}};
  if (auto start = r.startTime()) d["start"] = start->seconds;
  return quarn::Value(d);
}

}  // namespace

int runReserve(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "120").c_str());
  const std::string programSpec = option(args, "program", "");
  const std::string timeService = option(args, "time", "");
  const bool untilRecording = std::find(args.begin(), args.end(), "--until-recording") != args.end();
  if (programSpec.empty() == timeService.empty()) {
    probe.error("reserve needs --program SERVICE_ID:EVENT_ID|SERVICE_ID:next or --time SERVICE_ID");
    return 1;
  }

  // The tuner connected and the connection window gone.
  if (!probe.waitFor([] {
        return Probe::tunerConnected();
      }, seconds)) {
    probe.error("no connection to the tuner");
    return 1;
  }

  mirsk::ReservationItemManager& manager = mirsk::ReservationItemManager::sharedInstance();
  std::optional<std::string> created;
  bool listed = false, recording = false, increased = false;
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  auto checkRecording = [&] {
    if (!created || recording) return;
    for (const mirsk::ReservationItemRef& r : manager.recordingReservationItems())
      if (r->object_id() == created) {
        recording = true;
        probe.print(Event("recording").add("object_id", *created).add("scheduleState", int64_t(r->scheduleState())));
      }
  };
  const auto observer = center.add_observer("", &manager, [&](const quarn::Notification& n) {
    if (n.name == mirsk::kReservationItemDidCreateNotification && !created) {
      const quarn::Value* r = n.user_info.find(mirsk::kReservationItemKey);
      const quarn::Value* id = r ? r->find("object_id") : nullptr;
      if (id && id->string()) {
        created = *id->string();
        probe.print(Event("stored").add("object_id", *created));
      }
    } else if (n.name == mirsk::kReservationItemDidReloadNotification && created) {
      if (!listed) {
        quarn::Array list;
        for (const mirsk::ReservationItemRef& r : manager.sortedReservationItems()) {
          list.push_back(summary(*r));
          listed = listed || r->object_id() == created;
        }
        if (listed) probe.print(Event("reload").addJson("reservations", quarn::to_json(quarn::Value(list))));
      }
      if (listed && untilRecording) checkRecording();
    } else if (n.name == mirsk::kRecordingReservationItemIncreasedNotification && untilRecording) {
      checkRecording();
      const quarn::Value* r = n.user_info.find(mirsk::kIncreasedRecordingReservationItemKey);
      const quarn::Value* id = r ? r->find("object_id") : nullptr;
      if (created && !increased && id && id->string() && *id->string() == *created) {
        increased = true;
        probe.print(Event("increased").add("object_id", *created));
      }
    }
  });
  auto finish = [&](int status) {
    center.remove_observer(observer);
    return status;
  };

  std::unique_ptr<mirsk::ReservationDialog> dialog;
  std::string window;
  if (!programSpec.empty()) {
    const size_t colon = programSpec.find(':');
    const uint16_t sid = static_cast<uint16_t>(std::strtoul(programSpec.substr(0, colon).c_str(), nullptr, 0));
    const std::string which = colon == std::string::npos ? "next" : programSpec.substr(colon + 1);
    mirsk::EPGItemRef item;
    // The guide store fills when the model reports a new guide; until the programme is there
    // the model is asked every few seconds to fetch the tuner's guide again.
    double lastAsked = -1e9;
    if (!probe.waitFor([&] {
          mirsk::ChannelRef c = channelWithServiceId(sid);
          if (c && (item = programme(*c, which)) != nullptr) return true;
          if (const double now = quarn::Date::now().seconds; now - lastAsked >= 5) {
            lastAsked = now;
            mirsk::Control::sharedInstance().updateEpgCache();
          }
          return false;
        }, seconds)) {
      probe.error("no such programme in the guide: " + programSpec);
      return finish(1);
    }
    dialog = mirsk::makeProgramReservationDialog(item);
    window = "ProgramReservationWindowController";
  } else {
    const uint16_t sid = static_cast<uint16_t>(std::strtoul(timeService.c_str(), nullptr, 0));
    mirsk::ChannelRef c;
    if (!probe.waitFor([&] { return (c = channelWithServiceId(sid)) != nullptr; }, seconds)) {
      probe.error("no such service: " + timeService);
      return finish(1);
    }
    c->setChecked(true);  // the window offers the ticked services
    dialog = mirsk::makeTimeReservationDialog(nullptr);
    window = "TimeReservationWindowController";
  }
  dialog->show();
  if (!probe.waitFor([&] { return Probe::window(window) != nullptr; }, 10)) {
    probe.error("the window did not show");
    return finish(1);
  }
  if (!timeService.empty()) {
    auto* time = dynamic_cast<mirsk::TimeReservationWindowController*>(&dialog->controller());
    const uint16_t sid = static_cast<uint16_t>(std::strtoul(timeService.c_str(), nullptr, 0));
    // The wave and the service, as the menus offer them.
    for (size_t w = 0; w < time->selectableBroadcastTypes().size(); ++w) {
      qobject_cast<QComboBox*>(Probe::find(window + "/broadcastTypePopUp"))->setCurrentIndex(static_cast<int>(w));
      const mirsk::ChannelArray& services = time->selectableServices();
      for (size_t i = 0; i < services.size(); ++i)
        if (services[i]->serviceId() == sid) {
          qobject_cast<QComboBox*>(Probe::find(window + "/servicePopUp"))->setCurrentIndex(static_cast<int>(i));
          w = time->selectableBroadcastTypes().size();
          break;
        }
    }
    const double offset = std::atof(option(args, "start", "+120").c_str());
    const double start = std::floor((quarn::test_clock::utc_now() + offset) / 60) * 60;
    const double minutes = std::atof(option(args, "minutes", "1").c_str());
    qobject_cast<QDateTimeEdit*>(Probe::find(window + "/startTimePicker"))
        ->setDateTime(mirsk::ReservationDialog::pickerDateTime(start));
    qobject_cast<QDateTimeEdit*>(Probe::find(window + "/endTimePicker"))
        ->setDateTime(mirsk::ReservationDialog::pickerDateTime(start + minutes * 60));
  }
  if (!probe.click(window + "/setReservation")) {
    probe.error("no store button");
    return finish(1);
  }
  probe.pause(0.2);
  if (auto* alert = dialog->findChild<QMessageBox*>("reservationAlert")) {
    probe.error(alert->text().toStdString());
    return finish(1);
  }
  const bool ok = probe.waitFor([&] { return listed && (!untilRecording || recording); }, seconds);
  if (!ok) probe.error(!created ? "not stored" : !listed ? "no reload listed it" : "it did not record");
  return finish(ok ? 0 : 1);
}

}  // namespace uiprobe
