// What the guide's tests share: a fixed Japan-time clock, programme items made from info
// dictionaries as the model makes them, channels in the channel store, and a store whose main
// thread hops, delays and background work the test runs by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/ui/epg/epg_item_manager.h"

namespace guide_test {

// Seconds (UTC) of a Japan-time date and time.
double jst(int year, int month, int day, int hour, int minute = 0, int second = 0);

struct Programme {
  double start;
  int64_t duration;
  uint16_t eventId = 1;
  std::string name = "番組";
  std::vector<int> genres = {};
  uint16_t onid = 0x7FE0;
  uint16_t sid = 0x400;
};
quarn::Dictionary info(const Programme& p);
mirsk::EPGItemRef item(const Programme& p);
// start and duration of every item of a day list, fillers marked.
struct Span {
  double start;
  int64_t duration;
  bool exist;
  bool operator==(const Span&) const = default;
};
std::vector<Span> spans(const mirsk::EPGDayListRef& day);
void PrintTo(const Span& s, std::ostream* os);

// A visible, ticked channel for the channel store.
mirsk::ChannelRef channel(uint16_t onid, uint16_t sid, uint16_t three_digit, const std::string& name = "局");

// Sets the guide clock (and resets the store, the channel store and the defaults); the clock
// moves with now(). Hops to the main thread, delays and background work are kept and run when
// the test says.
class Guide : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void setNow(double t);
  double now() const;
  void setChannels(std::vector<mirsk::ChannelRef> channels);
  // Runs queued main-thread and background work until none is left (delays excepted).
  void drain();
  // Runs the delayed work due within `seconds` from now, moving the clock.
  void advance(double seconds);
  // Programme lists Control answers for a service.
  std::map<std::pair<uint16_t, uint16_t>, std::vector<Programme>> programmes;
  std::vector<std::pair<std::string, const void*>> posted;  // notification names seen
  size_t count(const std::string& name) const;

 private:
  struct Delayed {
    double at;
    std::function<void()> work;
  };
  mutable std::mutex lock_;
  double now_ = 0;
  std::deque<std::function<void()>> queue_;
  std::vector<Delayed> delayed_;
  std::vector<uint64_t> observers_;
};

}  // namespace guide_test
