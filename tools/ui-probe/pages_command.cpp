// ui-probe pages [--recordings N] [--play-first] [--reserve-first] [--day D] [--seconds S]: once the
// tuner is connected, opens the management window on its HTML pages as the application does
// (the delegate's showManagementWindow:) and reads them in the page itself:
// - the recordings page, once it lists N recordings (0): {"event":"rows","page":"recordList",
//   "rows":[{"id","title"}]}; with --play-first the first row's play control is clicked (once
//   the live channel the window tunes at its start was answered) and the player's answer is
//   {"event":"selected","object_id":...,"err":E};
// - the programme list of broadcast day D (0, today; the page's day buttons go to 7), once it
//   has rows (until then, every few seconds, the day is asked for again and the model to fetch
//   the tuner's guide again):
//   {"event":"rows","page":"programList","rows":[{"id","title","start"}]}; with --reserve-first
//   the first programme starting two minutes from now or later is reserved from its detail
//   ({"event":"stored","object_id":...} when the reservation manager made it), then the
//   reservation page is read once it lists it:
//   {"event":"rows","page":"reservationList","rows":[{"id","title"}]}.
// Exit status 0 when each step happened within S seconds (120).
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QWebEngineView>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/test_clock.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/shell/app_delegate.h"

namespace uiprobe {

namespace {

// The management window's web view, on the page whose folder name is `page`.
QWebEngineView* pageView(const std::string& page) {
  QWidget* w = Probe::window("ManagementHtmlWindow");
  auto* view = w ? w->findChild<QWebEngineView*>() : nullptr;
  if (!view || view->url().path().toStdString().find("/" + page + "/index.html") == std::string::npos) return nullptr;
  return view;
}

// Runs an expression in the page; its value as JSON text ("" when the page did not answer).
std::string evaluate(Probe& probe, QWebEngineView* view, const std::string& expression) {
  std::optional<std::string> result;
  view->page()->runJavaScript(QString::fromStdString("JSON.stringify((() => (" + expression + "))())"),
                              [&](const QVariant& v) { result = v.toString().toStdString(); });
  probe.waitFor([&] { return result.has_value(); }, 10);
  return result.value_or("");
}

const char* kRowCount = "document.querySelectorAll('tr.row').length";
const char* kRows =
    "Array.from(document.querySelectorAll('tr.row')).map(r => ({id: r.dataset.objectId, "
    "title: r.querySelector('td.title').textContent, start: Number(r.dataset.startDate || 0)}))";

// Shows the page of a window type and waits for at least `rows` rows (while `meanwhile` runs
// every few seconds, given the page's view once it shows); the view, or null.
QWebEngineView* openPage(Probe& probe, int windowType, const std::string& page, int rows, double seconds,
                         const std::function<void(QWebEngineView*)>& meanwhile = {}) {
  probe.delegate().showManagementWindow(windowType);
  QWebEngineView* view = nullptr;
  double last = -1e9;
  const bool ok = probe.waitFor([&] {
    view = pageView(page);
    if (meanwhile && quarn::Date::now().seconds - last >= 5) {
      last = quarn::Date::now().seconds;
      meanwhile(view);
    }
    if (!view) return false;
    return std::atoi(evaluate(probe, view, kRowCount).c_str()) >= rows;
  }, seconds);
  if (!ok) probe.error("the " + page + " page did not show " + std::to_string(rows) + " rows");
  return ok ? view : nullptr;
}

}  // namespace

int runPages(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "120").c_str());
  const int recordings = std::atoi(option(args, "recordings", "0").c_str());
  const int day = std::atoi(option(args, "day", "0").c_str());
  if (day < 0 || day > 7) {
    probe.error("--day is a broadcast day from 0 (today) to 7");
    return 2;
  }
  bool playFirst = false, reserveFirst = false;
  for (const std::string& a : args) {
    if (a == "--play-first") playFirst = true;
    if (a == "--reserve-first") reserveFirst = true;
  }
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  std::vector<quarn::NotificationCenter::ObserverId> observers;
  bool liveAnswered = false;
  observers.push_back(center.add_observer(mirsk::kDidSelectChannelNotification, nullptr,
                                          [&](const quarn::Notification&) { liveAnswered = true; }));
  auto done = [&](int status) {
    for (auto id : observers) center.remove_observer(id);
    return status;
  };
  if (!probe.waitFor([] {
        return Probe::tunerConnected() && Probe::window("MainWindowController");
      }, seconds)) {
    probe.error("no connection to the tuner");
    return done(1);
  }

  QWebEngineView* view = openPage(probe, 4, "recordList", recordings, seconds);
  if (!view) return done(1);
  probe.print(Event("rows").add("page", "recordList").addJson("rows", evaluate(probe, view, kRows)));
  if (playFirst) {
    if (!probe.waitFor([&] { return liveAnswered; }, seconds)) {
      probe.error("the live channel was never answered");
      return done(1);
    }
    bool answered = false;
    observers.push_back(center.add_observer(
        mirsk::kDidSelectMediaContentNotification, nullptr, [&](const quarn::Notification& n) {
          const quarn::Dictionary* info = n.user_info.dictionary();
          const int64_t err = info && info->count("err") ? info->at("err").to_integer() : -1;
          const mirsk::MediaContentRef playing = mirsk::Control::sharedInstance().playController()->playingContent();
          probe.print(Event("selected").add("object_id", playing ? playing->object_id() : "").add("err", err));
          answered = true;
        }));
    evaluate(probe, view, "document.querySelector('tr.row .play').click(), true");
    if (!probe.waitFor([&] { return answered; }, seconds)) {
      probe.error("the player did not answer the selection");
      return done(1);
    }
  }

  // The list reads the guide once when it opens: while it is empty, the viewer's step is taken
  // (the day's button asks for the list again, with what the last guide update brought).
  view = openPage(probe, 6, "programList", 1, seconds, [&](QWebEngineView* shown) {
    if (shown)
      evaluate(probe, shown,
               "document.querySelector('#days button[data-date-segment=\"" + std::to_string(day) + "\"]').click(), true");
    mirsk::Control::sharedInstance().updateEpgCache();
  });
  if (!view) return done(1);
  if (day != 0) {
    // The page opens on today's list: the viewer presses the day's button, and its list is
    // shown once its first row starts on that day.
    const double from = mirsk::EPGItems::broadcastDayStart(quarn::test_clock::utc_now()) + day * 86400.0;
    const std::string button =
        "document.querySelector('#days button[data-date-segment=\"" + std::to_string(day) + "\"]')";
    const std::string shown = "(() => { const r = document.querySelector('tr.row'); return r !== null && "
                              "Number(r.dataset.startDate) >= " + std::to_string(static_cast<int64_t>(from)) + "; })()";
    auto next = std::chrono::steady_clock::now();
    if (!probe.waitFor([&] {
          if (evaluate(probe, view, shown) == "true") return true;
          if (std::chrono::steady_clock::now() >= next) {  // asked again every two seconds
            evaluate(probe, view, button + ".click(), true");
            mirsk::Control::sharedInstance().updateEpgCache();
            next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          }
          return false;
        }, seconds)) {
      probe.error("the programme list of day " + std::to_string(day) + " did not show");
      return done(1);
    }
  }
  probe.print(Event("rows").add("page", "programList").addJson("rows", evaluate(probe, view, kRows)));
  if (!reserveFirst) return done(0);

  mirsk::ReservationItemManager& manager = mirsk::ReservationItemManager::sharedInstance();
  std::optional<std::string> created;
  observers.push_back(center.add_observer("", &manager, [&](const quarn::Notification& n) {
    if (n.name != mirsk::kReservationItemDidCreateNotification || created) return;
    const quarn::Value* r = n.user_info.find(mirsk::kReservationItemKey);
    const quarn::Value* id = r ? r->find("object_id") : nullptr;
    if (id && id->string()) created = *id->string();
  }));
  const std::string earliest = std::to_string(static_cast<int64_t>(quarn::test_clock::utc_now() + 120));
  std::string chosen = evaluate(
      probe, view,
      "(() => { const r = Array.from(document.querySelectorAll('tr.row')).find(r => Number(r.dataset.startDate) >= " +
          earliest + "); if (!r) return null; r.click(); return r.dataset.objectId; })()");
  if (chosen.size() < 2 || chosen.front() != '"') {
    probe.error("no programme of day " + std::to_string(day) + " starts two minutes from now or later");
    return done(1);
  }
  chosen = chosen.substr(1, chosen.size() - 2);  // the id's JSON string
  if (!probe.waitFor([&] {
        return evaluate(probe, view, "document.querySelector('#detail .reserve') !== null") == "true";
      }, 10)) {
    probe.error("the programme's detail did not open");
    return done(1);
  }
  evaluate(probe, view, "document.querySelector('#detail .reserve').click(), true");
  if (!probe.waitFor([&] { return created.has_value(); }, seconds)) {
    probe.error("no reservation was made from the programme list");
    return done(1);
  }
  probe.print(Event("stored").add("object_id", *created).add("programme", chosen));
  const std::string decimal = std::to_string(std::strtoul(created->c_str(), nullptr, 16));
  probe.delegate().showManagementWindow(5);
  std::string rows;
  if (!probe.waitFor([&] {
        view = pageView("reservationList");
        return view && evaluate(probe, view, "document.querySelector('tr.row[data-object-id=\"" + decimal +
                                                 "\"]') !== null") == "true";
      }, seconds)) {
    probe.error("the reservation page does not list reservation " + decimal);
    return done(1);
  }
  probe.print(Event("rows").add("page", "reservationList").addJson("rows", evaluate(probe, view, kRows)));
  return done(0);
}

}  // namespace uiprobe
