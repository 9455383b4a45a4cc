// The manager's schedule against a fake guide: programme and manual occurrences, the programme
// look-up, clashes, and the overlap flags under the one-tuner and several-at-once rules.
#include <stdlib.h>
#include <time.h>

#include "tv-app/remote/product_name_manager.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using namespace reservation_test;
using mirsk::ReservationItemRef;
using mirsk::ReservationItems;

// One expected or found entry of a schedule, reduced to what the tests compare. The flag tells the
// reservation itself from an occurrence made out of it.
struct Occurrence {
  double start;
  uint16_t eventId;
  bool isTheReservation;  // the reservation itself heads the list
  // Compares the start times exactly, which works because they are whole seconds.
  bool operator==(const Occurrence&) const = default;
};
// The test library finds this by its name and argument type, and prints hours counted from kMonday
// in a failure where it would otherwise print raw bytes.
void PrintTo(const Occurrence& o, std::ostream* os) {
  *os << "{" << (o.start - kMonday) / 3600 << " h, event " << o.eventId << (o.isTheReservation ? ", itself}" : "}");
}

// The last member compares references, not contents: an occurrence with the same values still
// counts as a different object.
std::vector<Occurrence> occurrences(const ReservationItems& list, const ReservationItemRef& r) {
  std::vector<Occurrence> out;
  for (const ReservationItemRef& o : list) out.push_back({o->startTime()->seconds, o->eventId(), o == r});
  return out;
}

// A programme reservation of "月曜ドラマ劇場" on Monday day 0 at 21:00 (event 100).
ReservationItemRef series(int64_t repeatCount, int mask, int64_t current = 0) {
  // In the mask Monday is 2, Monday to Friday is 62 and the whole week is 127, so bit 0 is Sunday.
  // A repeatCount of 0 repeats without end. The storage and quality values are there so that a
  // test can see them carried over to the occurrences.
  return item({{"object_id", "R"},
               {"type", 2},
               {"title", "月曜ドラマ劇場"},
               {"eventId", 100},
               {"startTime", quarn::Date{jst(0, 21)}},
               {"duration", 3600},
               {"originalNetworkId", static_cast<int64_t>(kOnid)},
               {"serviceId", static_cast<int64_t>(kSid)},
               {"repeatCount", repeatCount},
               {"repeatWeekDay", mask},
               {"currentRecordCount", current},
               {"useCloudStorage", true},
               {"desiredRecordQuality", 2}});
}

TEST_F(Reservations, ProgrammeOccurrencesFollowTheSeriesByTitle) {
  // Fills days 1 to 6 at the same hour with another title (events 111 to 116). None of them may be
  // taken for the series, so time alone is not enough for a match.
  const auto weekdays = [] {
    mirsk::EPGDayList days;
    for (int d = 1; d < 7; ++d) days.push_back(programme(jst(d, 21), 3600, uint16_t(110 + d), "別の番組"));
    return days;
  };
  // Each case changes only the guide or the repeat count. A programme three hours off the expected
  // 21:00 is still taken, five hours off is not, and of two candidates 22:00 (one hour off) beats
  // 18:00 (three hours off). A one-time reservation missing from the guide falls back to itself.
  struct Case {
    const char* what;
    int64_t repeatCount;
    int mask;
    std::vector<mirsk::EPGItemRef> day7;  // what the guide lists on the next Monday
    // Whether the guide still lists event 100, the programme that the reservation was made from.
    bool day0Listed;
    std::vector<Occurrence> expected;
  } cases[] = {
      {"Mondays: days 0 and 7", 0, 2, {programme(jst(7, 21), 3600, 200, "月曜ドラマ劇場")}, true,
       {{jst(0, 21), 100, false}, {jst(7, 21), 200, false}}},
      {"moved by three hours", 0, 2, {programme(jst(8, 0), 3600, 201, "月曜ドラマ劇場")}, true,
       {{jst(0, 21), 100, false}, {jst(8, 0), 201, false}}},
      {"moved by five hours", 0, 2, {programme(jst(8, 2), 3600, 202, "月曜ドラマ劇場")}, true,
       {{jst(0, 21), 100, false}}},
      {"first five characters differ", 0, 2, {programme(jst(7, 21), 3600, 203, "火曜ドラマ劇場")}, true,
       {{jst(0, 21), 100, false}}},
      {"the nearer of two", 0, 2,
       {programme(jst(7, 18), 3600, 204, "月曜ドラマ劇場"), programme(jst(7, 22), 3600, 205, "月曜ドラマ劇場")}, true,
       {{jst(0, 21), 100, false}, {jst(7, 22), 205, false}}},
      {"one time, in the guide", 1, 2, {}, true, {{jst(0, 21), 100, false}}},
      {"one time, gone from the guide", 1, 2, {}, false, {{jst(0, 21), 100, true}}},
  };
  for (const Case& c : cases) {
    mirsk::EPGDayList guide = weekdays();
    // Put in front, and the day 7 entries at the end, so the guide stays in order of time.
    if (c.day0Listed) guide.insert(guide.begin(), programme(jst(0, 21), 3600, 100, "月曜ドラマ劇場"));
    guide.insert(guide.end(), c.day7.begin(), c.day7.end());
    tuner.guide[kSid] = guide;
    ReservationItemRef r = series(c.repeatCount, c.mask);
    const ReservationItems list = manager().scheduledReservationItemsByEpgWithReservationItem(r);
    EXPECT_EQ(occurrences(list, r), c.expected) << c.what;
    // The recording options belong to the reservation, not to the guide, so each occurrence has to
    // carry them.
    for (const ReservationItemRef& o : list) {
      EXPECT_TRUE(o->useCloudStorage()) << c.what;
      EXPECT_EQ(o->desiredRecordQuality(), 2) << c.what;
    }
  }
  // Without its channel a programme reservation has only itself.
  ReservationItemRef lost = item({{"type", 2}, {"title", "月曜ドラマ劇場"}, {"startTime", quarn::Date{jst(0, 21)}},
                                  {"serviceId", 0x999}, {"repeatWeekDay", 2}});
  // The guide has nothing for that service, so the Monday repeat can't be followed. The event id
  // is 0 because none was given.
  EXPECT_EQ(occurrences(manager().scheduledReservationItemsByEpgWithReservationItem(lost), lost),
            (std::vector<Occurrence>{{jst(0, 21), 0, true}}));
}

TEST_F(Reservations, ManualOccurrencesOnWeekdaysOfJapanTime) {
  // A host zone far from Japan's: the weekdays must not follow it.
  const char* zone = getenv("TZ");
  // Copied because setenv may make the pointer from getenv invalid, and the old value is needed at
  // the end.
  const std::string saved = zone ? zone : "";
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new zone at once.
  tzset();
  // Monday to Friday from a Wednesday 08:30 Japan time (still Tuesday in UTC), without end.
  ReservationItemRef r = item({{"object_id", "M"}, {"type", 1}, {"startTime", quarn::Date{jst(2, 8, 30)}},
                               {"duration", 1800}, {"repeatCount", 0}, {"repeatWeekDay", 62}});
  std::optional<ReservationItems> list = manager().scheduledReservationItemsByManualWithReservationItem(r);
  // An assertion, since the list is dereferenced below.
  ASSERT_TRUE(list);
  std::vector<double> starts;
  for (const ReservationItemRef& o : *list) {
    starts.push_back(o->startTime()->seconds);
    EXPECT_EQ(o->object_id(), "M");
    // The occurrences share the id but are objects of their own; even the first is not the
    // reservation itself.
    EXPECT_NE(o, r);
  }
  // Wednesday to Friday, then Monday to Wednesday. Day 9 is exactly seven days after the start and
  // is still included.
  EXPECT_EQ(starts, (std::vector<double>{jst(2, 8, 30), jst(3, 8, 30), jst(4, 8, 30), jst(7, 8, 30), jst(8, 8, 30),
                                         jst(9, 8, 30)}));
  // A one-week reservation spans seven days.
  r = item({{"type", 1}, {"startTime", quarn::Date{jst(2, 8, 30)}}, {"duration", 1800}, {"repeatCount", 5},
            {"repeatWeekDay", 62}});
  // The same days without day 9, so five remain: 2, 3, 4, 7 and 8.
  EXPECT_EQ(manager().scheduledReservationItemsByManualWithReservationItem(r)->size(), 5u);
  // No length, no occurrences.
  EXPECT_FALSE(manager().scheduledReservationItemsByManualWithReservationItem(
      item({{"type", 1}, {"startTime", quarn::Date{jst(2, 8)}}, {"repeatWeekDay", 8}})));
  // A direct recording has no schedule to work out, so the answer is none.
  EXPECT_FALSE(manager().scheduledReservationItemsWithReservationItem(item({{"type", 0}})));
  // A zone that was not set before is removed again, as an empty value would not be the same
  // thing. The process is shared with the other tests.
  if (zone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(Reservations, TheProgrammeLookUpAndFinishedReservations) {
  // The guide must be in place before the load, because that is when the occurrences are worked
  // out and the look-up keys are made.
  tuner.guide[kSid] = {programme(jst(0, 21), 3600, 100, "月曜ドラマ劇場"),
                       programme(jst(7, 21), 3600, 200, "月曜ドラマ劇場")};
  load({series(0, 2)});
  // The reservation itself names event 100; event 200 is found only through its occurrence a week
  // later.
  ASSERT_TRUE(manager().reservationItemWithOriginalNetworkId(kOnid, kSid, 200));
  EXPECT_EQ(manager().reservationItemWithOriginalNetworkId(kOnid, kSid, 200)->object_id(), "R");
  EXPECT_TRUE(manager().isDuplicatedWithOriginalNetworkId(kOnid, kSid, 100));
  EXPECT_FALSE(manager().reservationItemWithOriginalNetworkId(kOnid, kSid, 300));
  // A finished one-time reservation is still found, but records nothing more.
  load({series(1, 2, 1)});
  EXPECT_TRUE(manager().reservationItemWithOriginalNetworkId(kOnid, kSid, 100));
  EXPECT_FALSE(manager().isDuplicatedWithOriginalNetworkId(kOnid, kSid, 100));
  // Deleting the reservation takes its keys out.
  ASSERT_TRUE(manager().deleteReservationItem(manager().reservationItems()[0]));
  // The same look-up succeeded just before the deletion.
  EXPECT_FALSE(manager().reservationItemWithOriginalNetworkId(kOnid, kSid, 100));
}

TEST_F(Reservations, ClashesWithAReservationBeingMade) {
  // Every day 20:00-21:00 from day 0.
  ReservationItemRef daily = item({{"object_id", "E"}, {"type", 1}, {"startTime", quarn::Date{jst(0, 20)}},
                                   {"duration", 3600}, {"repeatCount", 0}, {"repeatWeekDay", 127}});
  load({daily, timed("F", jst(3, 6), 600)});
  // Two times clash only if they really overlap; touching is not enough. 19:30 plus 1800 s ends at
  // 20:00 sharp and is free, while 5400 s runs on to 21:00 and clashes.
  struct Case {
    double start;
    int64_t seconds;
    std::vector<std::string> clashes;
  } cases[] = {
      {jst(2, 20, 30), 3600, {"E"}},        // starts inside day 2's occurrence
      {jst(2, 19, 30), 1800, {}},           // ends at its start
      {jst(2, 19, 30), 5400, {"E"}},        // covers it
      {jst(3, 5, 55), 600, {"F"}},          // ends inside
      {jst(3, 5, 0), 7200, {"F"}},
  };
  for (const Case& c : cases) {
    std::optional<ReservationItems> found =
        manager().duplicatedReservationItemsWithReservationItem(timed("", c.start, c.seconds));
    // No clash is an empty list, not a missing one; a missing one means that the reservation has
    // nothing left to record, as checked at the end.
    ASSERT_TRUE(found);
    std::vector<std::string> got;
    for (const auto& r : *found) got.push_back(*r->object_id());
    EXPECT_EQ(got, c.clashes) << (c.start - kMonday) / 3600;
  }
  // The reservation being edited never clashes with itself; one without recordings left has none.
  EXPECT_TRUE(manager().duplicatedReservationItemsWithReservationItem(timed("E", jst(2, 20), 3600))->empty());
  auto finished = timed("", jst(2, 20), 3600)->info();
  finished["currentRecordCount"] = 1;
  EXPECT_FALSE(manager().duplicatedReservationItemsWithReservationItem(item(finished)));
}

// No groups at all and an empty list of groups both come out empty here, so a test that cares
// about the difference has to ask the manager directly.
std::vector<std::vector<std::string>> groupIds(const std::optional<std::vector<ReservationItems>>& groups) {
  std::vector<std::vector<std::string>> out;
  if (groups)
    for (const auto& g : *groups) {
      out.emplace_back();
      for (const auto& r : g) out.back().push_back(*r->object_id());
    }
  return out;
}

// Joins the ids of the marked reservations in the list's default order, by date, so "AB" means
// that A and B are marked and no others.
std::string flagged(const mirsk::ReservationItemManager& m) {
  std::string out;
  for (const auto& r : m.sortedReservationItems())
    if (r->isDuplicated()) out += *r->object_id();
  return out;
}

TEST_F(Reservations, OverlapFlagsUnderTheTwoRules) {
  // With one tuner A (10:00 to 11:00) and B (to 11:30) clash, while C starts just as B ends and
  // stays free. The paired model in the other cases records two at once: a pair is fine, but all
  // three running at 10:45 are marked.
  struct Case {
    const char* model;  // "" for none: one tuner
    std::vector<ReservationItemRef> list;
    std::vector<std::vector<std::string>> groups;
    std::string flags;
  } cases[] = {
      {"", {timed("A", jst(1, 10), 3600), timed("B", jst(1, 10, 30), 3600), timed("C", jst(1, 11, 30), 1800)},
       {{"A", "B"}}, "AB"},
      {"NTX-B900T",
       {timed("A", jst(1, 10), 3600), timed("B", jst(1, 10, 30), 3600), timed("C", jst(1, 10, 45), 1800)},
       {{"A", "B", "C"}}, "ABC"},
      {"NTX-B900T", {timed("A", jst(1, 10), 3600), timed("B", jst(1, 10, 30), 3600)}, {}, ""},
  };
  for (const Case& c : cases) {
    // Forgets the model of the case before; without this the pairing would carry over.
    mirsk::ProductNameManager::resetSharedInstance();
    if (*c.model) pair(c.model);
    // Loaded after the pairing, because the load works out the marks under the rule of the model
    // known at that moment.
    load(c.list);
    EXPECT_EQ(groupIds(manager().duplicatedReservationItems()), c.groups) << c.model;
    EXPECT_EQ(flagged(manager()), c.flags) << c.model;
  }
  // A finished reservation is never flagged; with no active ones the groups are none.
  auto done = timed("A", jst(1, 10), 3600)->info();
  done["currentRecordCount"] = 1;
  mirsk::ProductNameManager::resetSharedInstance();
  // The two overlap from 10:30 to 11:00, yet neither is marked, because A has nothing left to
  // record.
  load({item(done), timed("B", jst(1, 10, 30), 3600)});
  EXPECT_EQ(flagged(manager()), "");
  load({item(done)});
  // The answer here is none, not an empty list, so it is checked without groupIds().
  EXPECT_FALSE(manager().duplicatedReservationItems());

  // These models keep the flags of the last computation, whatever the list holds.
  load({timed("A", jst(1, 10), 3600), timed("B", jst(1, 10, 30), 3600)});
  EXPECT_EQ(flagged(manager()), "AB");
  // Paired only after the marks were worked out under the one-tuner rule, so there is an earlier
  // result to keep.
  pair("NTX-D602");
  // 10:45 to 10:55 falls inside both A and B, so a fresh computation under the one-tuner rule
  // would mark C too.
  manager().addReservationItem(timed("C", jst(1, 10, 45), 600));
  manager().reloadDuplicatedReservationItems();
  EXPECT_EQ(flagged(manager()), "AB");
  // The groups stay as they were, just like the marks.
  EXPECT_EQ(groupIds(manager().duplicatedReservationItems()), (std::vector<std::vector<std::string>>{{"A", "B"}}));
}

}  // namespace
