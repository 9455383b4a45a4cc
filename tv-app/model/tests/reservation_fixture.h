// What the reservation tests share: a fake tuner behind the manager's sources (its reservation
// list, create, update and delete, storage state, free space and cloud quota), a fake guide of
// programme items per service, channels in the channel store, the manager's main-thread hops
// and alerts kept for the test to run, and the notifications the manager posts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/model/reservation_item_manager.h"

namespace reservation_test {

// 2026-12-14 (a Monday) 00:00 Japan time in UTC seconds, and a moment of that week.
inline constexpr double kMonday = 1797174000.0;
inline double jst(int day, int hour, int minute = 0, int second = 0) {
  return kMonday + day * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}
inline constexpr uint16_t kOnid = 0x7FE0;
inline constexpr uint16_t kSid = 0x0400;
inline constexpr uint64_t MiB = 1024 * 1024;
inline constexpr uint64_t GiB = 1024 * MiB;

// A visible channel of the terrestrial network kOnid.
mirsk::ChannelRef channel(uint16_t sid, uint16_t number, const std::string& name = "局");
// A guide programme of the service.
mirsk::EPGItemRef programme(double start, int64_t duration, uint16_t event_id, const std::string& name,
                            uint16_t sid = kSid);
// A reservation from its info dictionary.
mirsk::ReservationItemRef item(quarn::Dictionary info);
// A stored time reservation of one recording (the weekday bit of its start), on the cloud when
// asked.
mirsk::ReservationItemRef timed(const std::string& object_id, double start, int64_t seconds, bool cloud = false,
                                int64_t quality = 0);

struct FakeTuner {
  std::optional<mirsk::ReservationItems> list = mirsk::ReservationItems{};
  bool refuse = false;
  int nextId = 0x20;
  std::vector<std::string> calls;  // "create 1A", "update 1A", "delete 1A", "list"
  uint8_t storageState = 2;
  bool storageFails = false;
  int64_t freeMegabytes = 1000000;
  uint64_t quotaTotal = 0, quotaUsed = 0;
  size_t recordings = 0;
  std::map<uint16_t, mirsk::EPGDayList> guide;  // by service id, all in day list 0
  mirsk::ReservationItemManager::Sources sources();
};

class Reservations : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  mirsk::ReservationItemManager& manager() { return mirsk::ReservationItemManager::sharedInstance(); }
  // Runs the queued main-thread work.
  void pump();
  void pair(const std::string& model);
  // The names the manager posted since the last call, in order.
  std::vector<std::string> posted();
  // Loads the list into the tuner and reloads.
  void load(mirsk::ReservationItems items);

  FakeTuner tuner;
  std::deque<std::function<void()>> mainQueue;
  std::vector<std::string> alerts;
  std::vector<quarn::Notification> notes;

 private:
  quarn::NotificationCenter::ObserverId observer_ = 0;
};

}  // namespace reservation_test
