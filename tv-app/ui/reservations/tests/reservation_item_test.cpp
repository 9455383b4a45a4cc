// The reservation item: repeat counts, remaining recordings, expected sizes, failure keys, the
// dictionary and archive forms, the programme fallbacks, schedule lines and the standard order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/remote/product_name_manager.h"

namespace {

using mirsk::ReservationItem;
using mirsk::ReservationItemRef;

// 2026-12-16 (a Wednesday) hh:mm Japan time, in UTC seconds.
double jst(int hour, int minute = 0) { return 1797346800.0 + hour * 3600 + minute * 60; }

ReservationItemRef make(quarn::Dictionary d) { return ReservationItem::reservationItemWithInfo(d); }

mirsk::ChannelRef channel(uint16_t onid, uint16_t sid, uint16_t number) {
  return mirsk::Channel::channelWithInfo({{"originalNetworkId", static_cast<int64_t>(onid)},
                                          {"serviceId", static_cast<int64_t>(sid)},
                                          {"serviceType", 1},
                                          {"threeDigitNumbr", static_cast<int64_t>(number)},
                                          {"serviceName", "局"}});
}

class Reservation : public ::testing::Test {
 protected:
  // The defaults, the paired model and the channel list are shared by the whole process, so each
  // test starts from cleared ones and leaves no model or channels to the next.
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    mirsk::ProductNameManager::resetSharedInstance();
    mirsk::ChannelList::sharedInstance().reset();
  }
  void TearDown() override {
    mirsk::ProductNameManager::resetSharedInstance();
    mirsk::ChannelList::sharedInstance().reset();
  }
  // Pairs a model that offers only fixed repeat types. Call it before making items, as the limits
  // change the counts an item reports.
  void limitRepeatTypes() { mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-D602"); }
};

TEST_F(Reservation, RepeatCounts) {
  // Remaining is the count minus those recorded, and weeks are that divided by the days in the
  // mask, rounded up. For 10, 3 and mask 62: 7 left over 5 days is 2 weeks. For 6, 1 and 0x41: 5
  // left over 2 days is 3. More recordings made than planned gives a negative remainder and 0
  // weeks, and a count of 0 means no end.
  struct Case {
    int64_t repeatCount, current;
    int mask;
    int64_t weeks, remaining;
    bool repeated;
  } cases[] = {
      {10, 3, 62, 2, 7, true},
      {10, 12, 62, 0, -2, false},
      {0, 0, 62, 0, ReservationItem::kNoEnd, true},
      {1, 0, 8, 1, 1, false},
      {5, 0, 0, 0, 5, true},  // a count without weekdays: no whole week, not a division by zero
      {6, 1, 0x41, 3, 5, true},
  };
  for (const Case& c : cases) {
    auto r = make({{"repeatCount", c.repeatCount}, {"currentRecordCount", c.current}, {"repeatWeekDay", c.mask}});
    EXPECT_EQ(r->repeatWeekCount(), c.weeks) << c.repeatCount << "/" << c.current << "/" << c.mask;
    EXPECT_EQ(r->remainingRecordCount(), c.remaining) << c.repeatCount << "/" << c.current;
    EXPECT_EQ(r->isRepeated(), c.repeated) << c.repeatCount << "/" << c.current;
  }
  auto r = make({{"repeatCount", 10}, {"repeatWeekDay", 62}});
  // Changing the days keeps the number of weeks and recalculates the count: 10 over five days is 2
  // weeks, which on two days makes 4. Three weeks on the same two days then make 6.
  r->setRepeatWeekDay(0x41);  // two weeks remain, now on two days
  EXPECT_EQ(r->repeatCount(), 4);
  r->setRepeatWeekCount(3);
  EXPECT_EQ(r->repeatCount(), 6);
}

TEST_F(Reservation, RepeatTypes) {
  struct Case {
    // Only the exact masks for none, Monday to Friday, Monday to Saturday and every day have types
    // of their own; other masks, such as 10 or 1, are type 1.
    int mask, type;
  } types[] = {{0, 0}, {62, 3}, {126, 4}, {127, 2}, {10, 1}, {1, 1}};
  for (const auto& c : types) EXPECT_EQ(ReservationItem::getRepeatType(c.mask), c.type) << c.mask;
  struct Week {
    // Only type 1 uses the day given, and an unknown type such as 9 gives 0. Going from mask to
    // type and back therefore isn't lossless: 10 becomes type 1, which returns a single day's bit.
    int type, day, mask;
  } weeks[] = {{0, 8, 0}, {1, 8, 8}, {2, 8, 127}, {3, 8, 62}, {4, 8, 126}, {9, 8, 0}};
  for (const auto& w : weeks) EXPECT_EQ(ReservationItem::getRepeatWeekDay(w.type, w.day), w.mask) << w.type;
  EXPECT_EQ(mirsk::RepeatTypeObject(7).repeatTypeString, "");
  EXPECT_FALSE(mirsk::RepeatTypeObject(2).repeatTypeString.empty());
}

TEST_F(Reservation, LimitedRepeatTypes) {
  limitRepeatTypes();
  // With fixed types a single recording is held as count 0 without weekdays. That pair must read
  // as one recording left, although a count of 0 together with weekdays means no end.
  auto once = make({{"repeatCount", 1}, {"repeatWeekDay", 8}});
  EXPECT_EQ(once->repeatCount(), 0);
  EXPECT_EQ(once->repeatWeekDay(), 0);
  EXPECT_EQ(once->remainingRecordCount(), 1);
  EXPECT_EQ(make({{"repeatCount", 1}, {"currentRecordCount", 1}})->remainingRecordCount(), 0);
  // A finite count can't be kept alongside weekdays in this mode, so 4 recordings on weekdays
  // become a repetition without an end.
  EXPECT_EQ(make({{"repeatCount", 4}, {"repeatWeekDay", 62}})->remainingRecordCount(), ReservationItem::kNoEnd);
}

TEST_F(Reservation, ExpectedBytes) {
  // The 64-bit type matters, as GiB * 21 doesn't fit in 32 bits. The products below multiply
  // before they divide, since 21 / 2 on its own would be 10 and lose half a GiB.
  const uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
  struct Case {
    bool cloud;
    // On the disk the wave sets the rate, 10.5 GiB an hour for waves 1 and 2 and 7.5 for wave 0.
    // In the cloud the quality does: 3600 s at 3 Mbit/s, quality 3, is 1350 MiB. Cloud quality 0
    // counts like 1.
    int wave, quality;
    int64_t seconds;
    uint64_t bytes;
  } cases[] = {
      {false, 1, 0, 3600, GiB * 21 / 2}, {false, 2, 0, 3600, GiB * 21 / 2}, {false, 0, 0, 3600, GiB * 15 / 2},
      {false, 0, 0, 1800, GiB * 15 / 4}, {true, 0, 1, 3600, 2925 * MiB},    {true, 0, 0, 3600, 2925 * MiB},
      {true, 1, 2, 3600, 2025 * MiB},    {true, 0, 3, 3600, 1350 * MiB},    {false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto r = make({{"type", 1}, {"useCloudStorage", c.cloud}, {"broadcastWave", c.wave},
                   {"desiredRecordQuality", c.quality}, {"duration", c.seconds}});
    EXPECT_EQ(r->bytes(), c.bytes) << c.cloud << " wave " << c.wave << " quality " << c.quality;
  }
}

TEST_F(Reservation, FailureKeys) {
  struct Case {
    // The states are bit flags that can be combined. 6 is 4 + 2 and gives the key for 2, not the
    // one for 4. 8256 is 8192 + 64 and has a key of its own, while 8193, 8192 + 1, gives the key
    // for 1.
    int64_t state;
    const char* key;
  } cases[] = {{1, "RS-EM-001"}, {6, "RS-EM-002"}, {4, "RS-EM-003"}, {8, "RS-EM-004"}, {16, "RS-EM-005"},
               {32, "RS-EM-006"}, {64, "RS-EM-011"}, {8256, "RS-EM-012"}, {8193, "RS-EM-001"}};
  for (const Case& c : cases) EXPECT_EQ(make({{"failRecordState", c.state}})->failRecordStateKey(), c.key) << c.state;
  EXPECT_FALSE(make({})->failRecordStateKey());
  EXPECT_FALSE(make({})->failRecordStateString());
}

TEST_F(Reservation, TheProgrammeFillsInWhatIsNotStored) {
  const double s = jst(21);
  quarn::Dictionary programme{{"exist", true}, {"eventId", 7}, {"eventName", "番組"},
                              {"startTime", s},  {"duration", 1800}, {"originalNetworkId", 0x7FE0},
                              {"serviceId", 0x400}};
  // The archive has no start time, a length of 0 and an old title, so each figure read below shows
  // whether it came from the programme or from the stored item. The event, network and service ids
  // match the programme's.
  quarn::Dictionary archive{{"type", 2}, {"eventId", 7}, {"title", "古い題"}, {"duration", 0},
                            {"originalNetworkId", 0x7FE0}, {"serviceId", 0x400}, {"epgItem", programme}};
  auto r = ReservationItem::initWithCoder(archive);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title(), "番組");
  EXPECT_EQ(r->startTime()->seconds, s);
  EXPECT_EQ(r->duration(), 1800);
  EXPECT_EQ(r->endTime()->seconds, s);  // the stored length, 0
  // For a programme reservation the setters have no effect: the start remains the programme's, and
  // the stored length is still 0 after setDuration(60).
  r->setStartTime(quarn::Date{s + 60});
  r->setDuration(60);
  EXPECT_EQ(r->startTime()->seconds, s);
  EXPECT_EQ(r->storedDuration(), 0);
  // Without the programme the stored title stays.
  EXPECT_EQ(make({{"type", 2}, {"title", "古い題"}})->title(), "古い題");
  // A time reservation keeps what it is given; its title names wave and channel.
  auto timed = make({{"type", 1}, {"broadcastWave", 1}, {"originalNetworkId", 4}, {"serviceId", 0x65}});
  timed->setStartTime(quarn::Date{s});
  timed->setDuration(600);
  EXPECT_EQ(timed->endTime()->seconds, s + 600);
  // The title is put together at each call. With no channel stored it shows dashes, and once the
  // channel list is filled the same item names channel 101.
  EXPECT_NE(timed->title()->find("---"), std::string::npos);
  mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{channel(4, 0x65, 101)});
  EXPECT_NE(timed->title()->find("101 局"), std::string::npos) << *timed->title();
}

TEST_F(Reservation, DictionaryAndArchive) {
  auto fresh = make({{"type", 2}, {"eventId", 3}, {"detachableRec", 1}});
  quarn::Dictionary info = fresh->info();
  EXPECT_FALSE(info.count("object_id"));
  EXPECT_FALSE(info.count("detachableRec"));
  // Texts, id and start time are left out when they aren't set. The stored item below has all
  // four, which gives 17 + 4 = 21.
  EXPECT_EQ(info.size(), 17u);  // the numbers; no id, title, label or start
  EXPECT_EQ(fresh->detachableRec(), 1);
  EXPECT_FALSE(fresh->isChecked());

  auto stored = make({{"object_id", "1A"}, {"type", 1}, {"title", "t"}, {"label", "l"}, {"startTime", quarn::Date{100}},
                      {"duration", 60}, {"repeatCount", 2}, {"repeatWeekDay", 3}, {"detachableRec", 1}});
  stored->setCheck();
  stored->setDuplicated();
  // The check and duplicate marks don't add to the dictionary. They travel only in the archive,
  // which is why the copy decoded from it still has them; detachableRec is in neither and returns
  // to 0.
  EXPECT_EQ(stored->info().size(), 21u);
  auto back = ReservationItem::initWithCoder(stored->encodeWithCoder());
  EXPECT_EQ(back->info(), stored->info());
  EXPECT_TRUE(back->isChecked());
  EXPECT_TRUE(back->isDuplicated());
  EXPECT_EQ(back->detachableRec(), 0);
}

TEST_F(Reservation, ScheduleLinesInJapanTime) {
  const char* old = getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv returned. The pointer
  // itself is later used only to tell whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  auto r = make({{"type", 1}, {"startTime", quarn::Date{jst(23, 30)}}, {"duration", 3600}});
  r->setDuplicated();
  mirsk::ScheduledReservation line(*r);
  // The end falls on the next day but is shown as a time only. Following the host's zone, the
  // start would read 09:30.
  EXPECT_EQ(line.scheduleString, "2026/12/16(水) 23:30 〜 00:30");
  EXPECT_TRUE(line.isDuplicated);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(Reservation, StandardOrder) {
  mirsk::ChannelList::sharedInstance().setChannels(
      mirsk::ChannelArray{channel(0x7FE0, 0x400, 11), channel(0x7FE0, 0x408, 4), channel(4, 0x65, 101)});
  auto at = [](const char* id, double start, int wave, uint16_t onid, uint16_t sid, int64_t length, int type) {
    return make({{"object_id", id}, {"type", 1}, {"startTime", quarn::Date{start}}, {"duration", length},
                 {"broadcastWave", wave}, {"originalNetworkId", onid}, {"serviceId", sid}, {"eventId", type}});
  };
  const double s = jst(20);
  std::vector<ReservationItemRef> list{
      at("bs", s, 1, 4, 0x65, 600, 1),        at("later", s + 60, 0, 0x7FE0, 0x408, 600, 1),
      at("tr11", s, 0, 0x7FE0, 0x400, 600, 1), at("tr4", s, 0, 0x7FE0, 0x408, 900, 1),
      at("tr4short", s, 0, 0x7FE0, 0x408, 300, 1)};
  std::vector<std::string> order;
  for (const auto& r : mirsk::sortReservationItems(list)) order.push_back(*r->object_id());
  // Start time decides first, then the wave, the channel number and finally the length: 300 s
  // before 900 s on channel 4, then channel 11, then wave 1. The last one starts a minute later
  // and so comes after them all.
  EXPECT_EQ(order, (std::vector<std::string>{"tr4short", "tr4", "tr11", "bs", "later"}));
}

TEST_F(Reservation, FromAGuideProgramme) {
  // The wave and the ids are taken from the stored channel, so it must be in the list before the
  // item is made. After the reset below, the same programme gives zeros although it carries its
  // own ids.
  mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{channel(4, 0x65, 101)});
  auto programme = mirsk::EPGItem::epgItemWithInfo({{"exist", true}, {"eventId", 9}, {"eventName", "映画"},
                                                    {"startTime", quarn::Date{jst(21)}}, {"duration", 7200},
                                                    {"originalNetworkId", 4}, {"serviceId", 0x65}});
  auto r = mirsk::reservationItemWithEpgItem(*programme);
  EXPECT_EQ(r->type(), 2);
  EXPECT_EQ(r->storedTitle(), "映画");
  EXPECT_EQ(r->broadcastWave(), 1);
  EXPECT_EQ(r->serviceId(), 0x65);
  // A new item records once: count 1 with no weekdays. It has no id, as it hasn't been stored yet.
  EXPECT_EQ(r->repeatCount(), 1);
  EXPECT_EQ(r->repeatWeekDay(), 0);
  EXPECT_EQ(r->timeMigration(), 1);
  EXPECT_FALSE(r->object_id());
  // A programme whose channel is not stored is reserved without its ids.
  mirsk::ChannelList::sharedInstance().reset();
  auto bare = mirsk::reservationItemWithEpgItem(*programme);
  EXPECT_EQ(bare->serviceId(), 0);
  EXPECT_EQ(bare->broadcastWave(), 0);
}

}  // namespace
