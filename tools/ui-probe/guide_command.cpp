// ui-probe guide --dump: what the programme-guide store holds, once it holds it.
//   guide --dump [--wait-days N] [--offline] [--seconds T]
// Online (the default) the probe waits for the tuner's connection, starts the terrestrial
// guide collection (as the setup wizard does after its channel scan) and waits until every
// terrestrial full-segment service has programmes on days 0 to N-1 (7), asking the
// model every few seconds to fetch the tuner's guide again; then the store is saved. With
// --offline it waits only for the saved copy ("epgItems") to be loaded, tuner or not. T bounds
// each wait (120).
// Lines: one per service of the store, in the store's order:
//   {"event":"service","service_id":S,"days":[programmes of day 0 .. 7],
//    "first":{"event_id","start","title"},   ("first": the first programme, absent without one)
//    "programmes":[{"event_id","start","duration","title"}]}   (every programme of the eight
//   days once, in order; start in seconds since 1970)
// then {"event":"done","services":N}. Exit status 0 when the wait was met, 1 otherwise.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value_json.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control.h"
#include "tv-app/ui/epg/epg_item_manager.h"

namespace uiprobe {

namespace {

constexpr int64_t kTerrestrial = 1;

// Programmes (not fillers) of each day list of an entry.
std::vector<int64_t> programmesPerDay(const mirsk::EPGItems& entry) {
  std::vector<int64_t> days;
  for (size_t d = 0; d < mirsk::kGuideDayCount; ++d) {
    mirsk::EPGDayListRef list = entry.epgItemsAtIndex(d);
    days.push_back(list ? std::count_if(list->begin(), list->end(), [](const auto& e) { return e->exist(); }) : 0);
  }
  return days;
}

// Whether every terrestrial full-segment service has programmes on days 0 to days-1.
bool terrestrialDaysFilled(size_t days) {
  const std::vector<mirsk::EPGItemsRef> store = mirsk::EPGItemManager::sharedInstance().epgItems();
  bool any = false;
  for (const mirsk::ChannelRef& c : mirsk::ChannelList::sharedInstance().filteredChannelListFullseg()) {
    if (c->broadcastType() != kTerrestrial) continue;
    any = true;
    auto entry = std::find_if(store.begin(), store.end(), [&](const mirsk::EPGItemsRef& e) {
      return e->originalNetworkId() == c->originalNetworkId() && e->serviceId() == c->serviceId();
    });
    if (entry == store.end()) return false;
    const std::vector<int64_t> perDay = programmesPerDay(**entry);
    for (size_t d = 0; d < days && d < perDay.size(); ++d)
      if (perDay[d] == 0) return false;
  }
  return any;
}

// Whether the saved copy in the user defaults is the store's archive as it stands.
bool savedCopyIsCurrent(const mirsk::EPGItemManager& store) {
  quarn::Array blobs;
  for (const mirsk::EPGItemsRef& e : store.epgItems()) {
    const std::string json = quarn::to_json(e->encodeWithCoder());
    blobs.push_back(quarn::Data(json.begin(), json.end()));
  }
  return quarn::UserDefaults::standard().array(mirsk::kEpgItemsDefaultsKey) == blobs;
}

}  // namespace

int runGuide(Probe& probe, const std::vector<std::string>& args) {
  const double seconds = std::atof(option(args, "seconds", "120").c_str());
  const size_t days = std::clamp<size_t>(std::strtoul(option(args, "wait-days", "7").c_str(), nullptr, 10), 0,
                                         mirsk::kGuideDayCount);
  const bool offline = std::find(args.begin(), args.end(), "--offline") != args.end();
  if (std::find(args.begin(), args.end(), "--dump") == args.end()) {
    probe.error("guide needs --dump");
    return 1;
  }
  mirsk::EPGItemManager& store = mirsk::EPGItemManager::sharedInstance();
  bool met = false;
  if (offline) {
    // The saved copy is loaded in the background after the store is made; it posts a reload.
    bool reloaded = false;
    quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
    const auto observer = center.add_observer(mirsk::kEpgItemDidReloadNotification, nullptr,
                                              [&](const quarn::Notification&) { reloaded = true; });
    met = probe.waitFor([&] { return reloaded || !store.epgItems().empty(); }, seconds);
    center.remove_observer(observer);
  } else {
    if (!probe.waitFor([] { return mirsk::ConnectionEstablishSession::sharedInstance().state() == 5; }, seconds)) {
      probe.error("no connection to the tuner");
      return 1;
    }
    mirsk::Control& control = mirsk::Control::sharedInstance();
    control.startEpgScanTR();
    double lastAsked = -1e9;
    met = probe.waitFor([&] {
      if (terrestrialDaysFilled(days)) return true;
      if (const double now = quarn::Date::now().seconds; now - lastAsked >= 5) {
        lastAsked = now;
        control.updateEpgCache();
      }
      return false;
    }, seconds);
    if (!met) probe.error("the guide did not fill");
    // The saved copy is the store as it now stands: saved again until the defaults hold it
    // (a save under way when asked may have taken an older snapshot).
    if (met) {
      store.waitForReloads(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
      met = probe.waitFor([&] {
        if (savedCopyIsCurrent(store)) return true;
        store.saveEpgItems();
        probe.pause(0.5);
        return false;
      }, seconds);
      if (!met) probe.error("the guide was not saved");
    }
  }
  if (!met && offline) probe.error("the saved guide was not loaded");

  const std::vector<mirsk::EPGItemsRef> entries = store.epgItems();
  for (const mirsk::EPGItemsRef& e : entries) {
    Event line("service");
    line.add("service_id", int64_t(e->serviceId())).add("days", programmesPerDay(*e));
    for (size_t d = 0; d < mirsk::kGuideDayCount; ++d) {
      mirsk::EPGDayListRef list = e->epgItemsAtIndex(d);
      auto first = list ? std::find_if(list->begin(), list->end(), [](const auto& i) { return i->exist(); })
                        : mirsk::EPGDayList::const_iterator{};
      if (!list || first == list->end()) continue;
      quarn::Dictionary f{{"event_id", int64_t((*first)->eventId())},
                          {"title", (*first)->eventName().value_or("")}};
      if ((*first)->startTime()) f["start"] = static_cast<int64_t>((*first)->startTime()->seconds);
      line.addJson("first", quarn::to_json(quarn::Value(f)));
      break;
    }
    // A programme over a day's end is in both days' lists: listed once.
    quarn::Array programmes;
    std::set<uint16_t> listed;
    for (size_t d = 0; d < mirsk::kGuideDayCount; ++d) {
      mirsk::EPGDayListRef list = e->epgItemsAtIndex(d);
      if (!list) continue;
      for (const mirsk::EPGItemRef& i : *list) {
        if (!i->exist() || !listed.insert(i->eventId()).second) continue;
        quarn::Dictionary p{{"event_id", int64_t(i->eventId())},
                            {"duration", i->duration()},
                            {"title", i->eventName().value_or("")}};
        if (i->startTime()) p["start"] = static_cast<int64_t>(i->startTime()->seconds);
        programmes.emplace_back(std::move(p));
      }
    }
    line.addJson("programmes", quarn::to_json(quarn::Value(programmes)));
    probe.print(line);
  }
  probe.print(Event("done").add("services", int64_t(entries.size())));
  return met ? 0 : 1;
}

}  // namespace uiprobe
