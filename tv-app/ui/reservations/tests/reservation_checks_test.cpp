// The checks before a reservation is stored, against a fake tuner: the order of the codes, the
// disk and cloud space tests with the pending sizes, the model's limits and the same-time test.
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using namespace reservation_test;
using mirsk::ReservationItemRef;
using mirsk::ReservationItems;

ReservationItemRef withState(const ReservationItemRef& r, int state) {
  quarn::Dictionary info = r->info();
  info["scheduleState"] = state;
  return item(info);
}

TEST_F(Reservations, CheckCodesInTheirOrder) {
  const ReservationItemRef recording = withState(timed("A", jst(0, 11), 7200), 2);
  const ReservationItemRef preparing = withState(timed("B", jst(0, 12, 1), 600), 1);
  const ReservationItemRef later = timed("C", jst(2, 20), 1800);
  load({recording, preparing, later});
  struct Case {
    const char* what;
    ReservationItemRef p;
    bool edit, dup, cloud;
    uint8_t storage;
    int code;
  } cases[] = {
      {"edit while recording, no storage", timed("A", jst(0, 11), 7200), true, true, false, 0, 2},
      {"edit while preparing", timed("B", jst(0, 12, 1), 600), true, true, false, 2, 1},
      {"edit, no storage", timed("C", jst(2, 21), 1800), true, true, false, 0, 3},
      {"edit, not initialised", timed("C", jst(2, 21), 1800), true, true, false, 1, 4},
      {"edit onto another's time", timed("C", jst(0, 12, 1), 600), true, true, false, 2, 8},
      {"edit keeping its own time", timed("C", jst(2, 20), 1800), true, true, false, 2, 0},
      {"new, no storage", timed("", jst(3, 20), 1800), false, true, false, 0, 3},
      {"new, not initialised", timed("", jst(3, 20), 1800), false, true, false, 1, 4},
      {"new, cloud flag skips the storage tests", timed("", jst(3, 20), 1800), false, true, true, 0, 0},
      {"new cloud reservation, no quota", timed("", jst(3, 20), 1800, true), false, true, true, 0, 5},
      {"new at the same time", timed("", jst(2, 20), 1800), false, true, false, 2, 8},
      {"new at the same time, several tuners", timed("", jst(2, 20), 1800), false, false, false, 2, 0},
      {"ends a second later", timed("", jst(2, 20), 1801), false, true, false, 2, 0},
  };
  for (const Case& c : cases) {
    tuner.storageState = c.storage;
    EXPECT_EQ(manager().checkReservation(c.p, c.edit, c.dup, c.cloud), c.code) << c.what;
  }
  // A failed storage query reads as no storage.
  tuner.storageFails = true;
  EXPECT_EQ(manager().checkReservation(timed("", jst(3, 20), 1800), false, true, false), 3);
  EXPECT_EQ(mirsk::ReservationItemManager::reservationErrorKey(3), "RS-EA-002");
  EXPECT_EQ(mirsk::ReservationItemManager::reservationErrorKey(7), "RS-EA-00x");
  EXPECT_EQ(mirsk::ReservationItemManager::reservationErrorKey(9), "");
}

TEST_F(Reservations, EditsOnSeveralTunersLookAtTheWholeSets) {
  pair("NTX-B900T");
  load({withState(timed("A", jst(0, 11), 7200), 2), withState(timed("B", jst(0, 11, 30), 7200), 2)});
  // recordingReservationItem is the last one met (B); the set holds A as well.
  EXPECT_EQ(manager().checkReservation(timed("A", jst(0, 11), 7200), true, false, false), 2);
  mirsk::ProductNameManager::resetSharedInstance();
  EXPECT_EQ(manager().checkReservation(timed("A", jst(0, 11), 7200), true, true, false), 0);
}

TEST_F(Reservations, DiskSpaceAgainstThePendingRecordings) {
  // 1000 MB free; a pending terrestrial recording of 422 s is 900 MB.
  tuner.freeMegabytes = 1000;
  load({timed("A", jst(1, 20), 422)});
  EXPECT_EQ(manager().hddBytes() >> 20, 900u);
  EXPECT_EQ(manager().cloudBytes(), 0u);
  struct Case {
    int64_t seconds;
    bool over;
  } cases[] = {{70, true}, {47, false}, {48, true}};  // 149, 100 and 102 MB against 100 MB left
  for (const Case& c : cases) {
    const ReservationItemRef p = timed("", jst(2, 20), c.seconds);
    EXPECT_EQ(manager().isCapacityOverWithNewReservation(p), c.over) << c.seconds << " s, " << (p->bytes() >> 20);
    EXPECT_EQ(manager().checkReservation(p, false, true, false), c.over ? 5 : 0) << c.seconds;
  }
  // An edit of the pending one counts it afresh, without itself.
  EXPECT_FALSE(manager().isCapacityOverWithEditReservation(timed("A", jst(1, 20), 422)));
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(1, 22), 422)));
  // No free space: nothing of any length fits, a reservation shifting to 0 megabytes does.
  tuner.freeMegabytes = 0;
  load({});
  EXPECT_FALSE(manager().isCapacityOverWithNewReservation(item({{"type", 1}})));
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 1)));
  tuner.storageFails = true;  // a failed capacity query gives 0 free
  tuner.freeMegabytes = 100000;
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 1)));
}

TEST_F(Reservations, CloudSpaceAgainstTheQuota) {
  // Quality 3 records 3 Mbit/s: 24,576 s are 9 GiB, 32,768 s 12 GiB, 5,462 s a little over 2 GiB.
  tuner.quotaTotal = 10 * GiB;
  load({timed("A", jst(1, 20), 24576, true, 3)});
  EXPECT_EQ(manager().cloudBytes(), 9 * GiB);
  EXPECT_EQ(manager().hddBytes(), 0u);
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 5462, true, 3)));
  EXPECT_FALSE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 2730, true, 3)));
  EXPECT_FALSE(manager().isCapacityOverWithEditReservation(timed("A", jst(1, 20), 24576, true, 3)));
  load({timed("A", jst(1, 20), 32768, true, 3)});
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 1, true, 3)));
  // A quota whose used size is beyond its total leaves nothing free (no unsigned wrap).
  tuner.quotaTotal = 1 * GiB;
  tuner.quotaUsed = 2 * GiB;
  load({});
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 1, true, 3)));
  EXPECT_TRUE(manager().isCapacityOverWithEditReservation(timed("A", jst(2, 20), 1, true, 3)));
  tuner.quotaUsed = tuner.quotaTotal;
  EXPECT_TRUE(manager().isCapacityOverWithNewReservation(timed("", jst(2, 20), 1, true, 3)));
}

TEST_F(Reservations, TheModelsLimits) {
  // With no paired model: 100 reservations with recordings left, 500 recordings.
  ReservationItems list;
  for (int i = 0; i < 100; ++i) list.push_back(timed(std::to_string(i + 1), jst(1, 0, i * 10), 300));
  load(list);
  const ReservationItemRef p = timed("", jst(6, 20), 300);
  EXPECT_TRUE(manager().isReservationCountOver());
  EXPECT_EQ(manager().checkReservation(p, false, true, false), 7);
  EXPECT_EQ(manager().checkReservation(timed("5", jst(6, 20), 300), true, true, false), 0);  // never for an edit
  auto finished = list[0]->info();
  finished["currentRecordCount"] = 1;
  list[0] = item(finished);
  load(list);
  EXPECT_FALSE(manager().isReservationCountOver());
  EXPECT_EQ(manager().checkReservation(p, false, true, false), 0);
  tuner.recordings = 500;
  EXPECT_EQ(manager().checkReservation(p, false, true, false), 6);
  tuner.recordings = 499;
  EXPECT_FALSE(manager().isRecordingCountOver());
}

TEST_F(Reservations, PendingSizesStayUntilTheNextReload) {
  tuner.list = ReservationItems{timed("A", jst(1, 20), 3600)};
  ASSERT_TRUE(manager().reload());
  const uint64_t before = manager().hddBytes();
  EXPECT_EQ(before, 15 * GiB / 2);
  ReservationItemRef stored = manager().createReservationItem(timed("", jst(2, 20), 3600), false);
  ASSERT_TRUE(stored);
  EXPECT_EQ(manager().hddBytes(), before);
  EXPECT_EQ(manager().bytes(), before);
  tuner.list = manager().reservationItems();
  ASSERT_TRUE(manager().reload());
  EXPECT_EQ(manager().hddBytes(), 2 * before);
  // A guide reload makes them stale too.
  manager().reservationItems()[0]->setDuration(7200);
  EXPECT_EQ(manager().hddBytes(), 2 * before);
  quarn::NotificationCenter::default_center().post("EpgItemDidReloadNotificationName");
  EXPECT_EQ(manager().hddBytes(), 3 * before);
  EXPECT_EQ(posted().back(), mirsk::kReservationItemDidReloadNotification);
}

}  // namespace
