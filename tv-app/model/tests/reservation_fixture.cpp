/*
 * Builds the channels, programmes and reservations that reservation tests use, and runs the
 * reservation manager against a fake tuner that answers from plain fields and logs list requests
 * and edits. SetUp puts the fake's callbacks, a queue for main-thread work, an alert recorder and
 * a fixed clock into process-wide objects, and TearDown takes them out. Queued work waits until a
 * test calls pump. Notifications collect in notes until posted hands over their names, and load
 * empties them after its reload, so later checks see what the test itself caused.
 */
#include "tv-app/model/tests/reservation_fixture.h"

#include <cmath>
#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/remote/product_name_manager.h"

namespace reservation_test {

using mirsk::ReservationItem;
using mirsk::ReservationItemRef;
using mirsk::ReservationItems;

mirsk::ChannelRef channel(uint16_t sid, uint16_t number, const std::string& name) {
  return mirsk::Channel::channelWithInfo({{"originalNetworkId", static_cast<int64_t>(kOnid)},
                                          {"transportStreamId", 0x7FE0},
                                          {"serviceId", static_cast<int64_t>(sid)},
                                          {"serviceType", 1},
                                          {"threeDigitNumbr", static_cast<int64_t>(number)},
                                          {"serviceName", name}});
}

mirsk::EPGItemRef programme(double start, int64_t duration, uint16_t event_id, const std::string& name,
                            uint16_t sid) {
  return mirsk::EPGItem::epgItemWithInfo({{"startTime", quarn::Date{start}},
                                          {"duration", duration},
                                          {"exist", true},
                                          {"eventId", static_cast<int64_t>(event_id)},
                                          {"eventName", name},
                                          {"originalNetworkId", static_cast<int64_t>(kOnid)},
                                          {"serviceId", static_cast<int64_t>(sid)}});
}

ReservationItemRef item(quarn::Dictionary info) { return ReservationItem::reservationItemWithInfo(info); }

ReservationItemRef timed(const std::string& object_id, double start, int64_t seconds, bool cloud, int64_t quality) {
  // The weekday in Japan, with Sunday as 0. Nine hours are added before the division into days,
  // and the 4 is there because day 0 of Unix time was a Thursday. A start of 0 gives weekday 4 and
  // mask 16; a start of 54000, midnight in Japan, gives 5 and mask 32.
  const int64_t weekday = ((static_cast<int64_t>(std::floor((start + 9 * 3600) / 86400)) + 4) % 7);
  return item({{"object_id", object_id},
               {"type", 1},
               {"startTime", quarn::Date{start}},
               {"duration", seconds},
               {"originalNetworkId", static_cast<int64_t>(kOnid)},
               {"serviceId", static_cast<int64_t>(kSid)},
               {"repeatCount", 1},
               {"repeatWeekDay", int64_t{1} << weekday},
               {"useCloudStorage", cloud},
               {"desiredRecordQuality", quality}});
}

// The callbacks hold a pointer to this fake and read its fields when called, so a test can change
// an answer at any time, but the fake must outlive their use.
mirsk::ReservationItemManager::Sources FakeTuner::sources() {
  mirsk::ReservationItemManager::Sources s;
  s.reservationList = [this] {
    calls.push_back("list");
    return list;
  };
  // Shared by create, update and delete. It works on its own copy of the values and does not touch
  // list, so a test that wants a later reload to show a change has to edit list itself.
  auto answer = [this](const char* verb, const ReservationItem& r, bool fresh) -> ReservationItemRef {
    quarn::Dictionary info = r.info();
    if (fresh) {
      char id[16];
      // Ids are upper-case hexadecimal from a counter: 10 becomes "A". A new id replaces one the
      // item already had.
      snprintf(id, sizeof id, "%X", nextId++);
      info["object_id"] = std::string(id);
    }
    calls.push_back(std::string(verb) + " " + (info.count("object_id") ? *info["object_id"].string() : "-"));
    // Refused after logging, so the attempt still shows in calls, and a refused creation has used
    // up an id.
    if (refuse) return nullptr;
    return ReservationItem::reservationItemWithInfo(info);
  };
  s.createReservation = [answer](const ReservationItem& r) { return answer("create", r, true); };
  s.updateReservation = [answer](const ReservationItem& r) { return answer("update", r, false); };
  s.deleteReservation = [answer](const ReservationItem& r) { return answer("delete", r, false); };
  s.getStorageState = [this](uint8_t* state) -> uint32_t {
    // Returns before writing, so the caller's value stays as it was on failure.
    if (storageFails) return 0x80000003;
    *state = storageState;
    return 0;
  };
  s.getStorageCapacity = [this](int64_t* free) -> uint32_t {
    if (storageFails) return 0x80000003;
    *free = freeMegabytes;
    return 0;
  };
  s.storageQuota = [this] {
    return quarn::Dictionary{{"TotalSize", static_cast<int64_t>(quotaTotal)},
                             {"UsedSize", static_cast<int64_t>(quotaUsed)}};
  };
  s.guideDayList = [this](uint16_t onid, uint16_t sid, size_t index) -> mirsk::EPGDayListRef {
    auto it = guide.find(sid);
    // The guide has one day, index 0, on one network; other requests get null. The list given out
    // is a copy, so later changes to guide do not reach it.
    if (onid != kOnid || index != 0 || it == guide.end()) return nullptr;
    return std::make_shared<const mirsk::EPGDayList>(it->second);
  };
  s.recordingCount = [this] { return recordings; };
  return s;
}

void Reservations::SetUp() {
  quarn::UserDefaults::reset_standard();
  mirsk::ProductNameManager::resetSharedInstance();
  mirsk::ChannelList::sharedInstance().reset();
  mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{channel(kSid, 11), channel(0x0408, 21)});
  // A manager left from an earlier test goes before the new sources and hooks are set.
  mirsk::ReservationItemManager::destroySharedInstance();
  mirsk::ReservationItemManager::setSources(tuner.sources());
  mirsk::ReservationItemManager::setHooksForTesting(
      {[this](std::function<void()> f) { mainQueue.push_back(std::move(f)); },
       [this](const std::string& key) { alerts.push_back(key); }});
  mirsk::setGuideNowForTesting([] { return jst(0, 12); });
  // The observer is bound to this very manager, so it is added last, when the sources, hooks and
  // clock are in place.
  const void* sender = &manager();
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      "", sender, [this](const quarn::Notification& n) { notes.push_back(n); });
}

void Reservations::TearDown() {
  quarn::NotificationCenter::default_center().remove_observer(observer_);
  mirsk::ReservationItemManager::destroySharedInstance();
  // The sources and hooks point into this fixture, which is destroyed after the test, so they must
  // not stay behind.
  mirsk::ReservationItemManager::setSources({});
  mirsk::ReservationItemManager::setHooksForTesting({});
  mirsk::setGuideNowForTesting({});
  mirsk::ProductNameManager::resetSharedInstance();
  mirsk::ChannelList::sharedInstance().reset();
}

void Reservations::pump() {
  while (!mainQueue.empty()) {
    auto f = std::move(mainQueue.front());
    // Taken off the queue before it runs, because the work may queue more; the loop runs that too.
    mainQueue.pop_front();
    f();
  }
}

void Reservations::pair(const std::string& model) {
  mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName(model);
}

std::vector<std::string> Reservations::posted() {
  std::vector<std::string> names;
  for (const quarn::Notification& n : notes) names.push_back(n.name);
  notes.clear();
  return names;
}

void Reservations::load(ReservationItems items) {
  tuner.list = std::move(items);
  // A failed ASSERT leaves just this function, and the calling test goes on.
  ASSERT_TRUE(manager().reload());
  // Drops the reload's notifications. The tuner's calls log is not cleared, and queued main-thread
  // work is not run here.
  posted();
}

}  // namespace reservation_test
