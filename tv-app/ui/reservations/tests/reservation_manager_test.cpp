// The reservation manager against a fake tuner: the reload and its notifications, the recording
// sets, create, update and delete, the look-ups and sorts.
#include <algorithm>

#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using namespace reservation_test;
using mirsk::ReservationItemManager;
using mirsk::ReservationItemRef;
using mirsk::ReservationItems;

// Reduces a list to its ids in list order, so that one comparison covers both members and order.
// "-" marks a reservation without an id.
std::vector<std::string> ids(const ReservationItems& list) {
  std::vector<std::string> out;
  for (const ReservationItemRef& r : list) out.push_back(r->object_id().value_or("-"));
  return out;
}

// Reads the id out of the reservation that a notification carries as a dictionary. If the entry,
// its id or the string type is missing the answer is "-", so a wrong notification fails a
// comparison and doesn't crash the test.
std::string noteId(const quarn::Notification& n) {
  const quarn::Value* info = n.user_info.find(mirsk::kReservationItemKey);
  const quarn::Value* id = info ? info->find("object_id") : nullptr;
  return id && id->string() ? *id->string() : "-";
}

TEST_F(Reservations, AFailedListRequestKeepsTheListAndAnswersTheFailure) {
  load({timed("1", jst(1, 20), 1800), timed("2", jst(2, 20), 1800)});
  // An absent list stands for a failed request, which is not the same as an empty list: that would
  // be a valid answer and would delete both reservations.
  tuner.list.reset();
  EXPECT_FALSE(manager().reload());
  EXPECT_EQ(ids(manager().sortedReservationItems()), (std::vector<std::string>{"1", "2"}));
  // Not even the reload notification goes out after a failure.
  EXPECT_TRUE(posted().empty());
  // Without any source at all the reload fails the same way.
  ReservationItemManager::setSources({});
  EXPECT_FALSE(manager().reload());
  // The list survives the second failure too.
  EXPECT_EQ(manager().count(), 2u);
  EXPECT_TRUE(posted().empty());
}

TEST_F(Reservations, AReloadPostsCreateUpdateDeleteForTheInterfaceThenTheReload) {
  load({timed("1", jst(1, 20), 1800), timed("2", jst(2, 20), 1800), timed("3", jst(3, 20), 1800)});
  auto failed = timed("2", jst(2, 20), 1800);
  quarn::Dictionary info = failed->info();
  info["failRecordState"] = 4;
  // Compared with the loaded list, "1" is gone, "2" has a changed state, "3" is the same and "4"
  // is new, so each kind of change occurs exactly once.
  tuner.list = ReservationItems{item(info), timed("3", jst(3, 20), 1800), timed("4", jst(4, 20), 1800)};
  ASSERT_TRUE(manager().reload());
  // Three changes plus the closing reload; the unchanged "3" posts nothing.
  ASSERT_EQ(notes.size(), 4u);
  // The order is fixed as create, update, delete, with the reload last, so whoever listens for the
  // reload has already been told of the single changes.
  EXPECT_EQ(notes[0].name, mirsk::kReservationItemDidCreateForUINotification);
  EXPECT_EQ(noteId(notes[0]), "4");
  EXPECT_EQ(notes[1].name, mirsk::kReservationItemDidUpdateForUINotification);
  EXPECT_EQ(noteId(notes[1]), "2");
  EXPECT_EQ(notes[2].name, mirsk::kReservationItemDidDeleteForUINotification);
  EXPECT_EQ(noteId(notes[2]), "1");
  EXPECT_EQ(notes[3].name, mirsk::kReservationItemDidReloadNotification);
  notes.clear();

  // A ticked reservation counts as changed and comes back unticked.
  manager().reservationItemWithObjectId(3)->setCheck();
  // The content is the same as in the last reload, so the one update that follows can only come
  // from the tick on "3".
  tuner.list = ReservationItems{item(info), timed("3", jst(3, 20), 1800), timed("4", jst(4, 20), 1800)};
  ASSERT_TRUE(manager().reload());
  EXPECT_EQ(posted(), (std::vector<std::string>{mirsk::kReservationItemDidUpdateForUINotification,
                                                mirsk::kReservationItemDidReloadNotification}));
  EXPECT_FALSE(manager().reservationItemWithObjectId(3)->isChecked());
}

TEST_F(Reservations, TheTunersChangeEventReloadsOnTheMainThread) {
  tuner.list = ReservationItems{timed("1", jst(1, 20), 1800)};
  quarn::NotificationCenter::default_center().post(mirsk::kReservationNotification);
  // The post only queues the reload, even though this test posts from the main thread itself.
  EXPECT_EQ(manager().count(), 0u);  // not on the posting thread
  pump();
  EXPECT_EQ(manager().count(), 1u);
  EXPECT_EQ(posted().back(), mirsk::kReservationItemDidReloadNotification);
}

TEST_F(Reservations, RecordingSetsAndTheIncreasedNotification) {
  // A direct recording on the air now (noon of day 0) belongs to the recording set only.
  auto direct = item({{"object_id", "D"}, {"type", 0}, {"scheduleState", 2},
                      {"originalNetworkId", static_cast<int64_t>(kOnid)}, {"serviceId", static_cast<int64_t>(kSid)}});
  auto preparing = timed("P", jst(0, 12, 1), 600);
  // The state is changed in a copy of the dictionary, and a new reservation is built from it.
  quarn::Dictionary prepInfo = preparing->info();
  prepInfo["scheduleState"] = 1;
  tuner.list = ReservationItems{direct, item(prepInfo), timed("3", jst(3, 20), 1800)};
  ASSERT_TRUE(manager().reload());
  EXPECT_EQ(ids(manager().recordingReservationItems()), std::vector<std::string>{"D"});
  EXPECT_EQ(ids(manager().preparingRecordingReservationItems()), std::vector<std::string>{"P"});
  EXPECT_EQ(manager().preparingRecordingReservationItem()->object_id(), "P");
  // The one in preparation stays in the normal list as well, while the direct recording is left
  // out of it.
  EXPECT_EQ(ids(manager().sortedReservationItems()), (std::vector<std::string>{"P", "3"}));
  // A direct recording alone doesn't count here, although it is in the recording set. The answer
  // turns true below, once "3" records.
  EXPECT_FALSE(manager().isRecording());
  // On the channel of the direct recording, 11:00 plus 7200 s runs to 13:00 and so covers noon.
  // The next programme starts only at 13:00 and is not being recorded.
  EXPECT_TRUE(manager().isRecordingEpgItem(programme(jst(0, 11), 7200, 5, "昼の番組")));
  EXPECT_FALSE(manager().isRecordingEpgItem(programme(jst(0, 13), 3600, 6, "次の番組")));
  // No programme is a valid question and gets a plain no.
  EXPECT_FALSE(manager().isRecordingEpgItem(nullptr));
  auto first = posted();
  // The set went from empty to one member, which counts as growth and is posted once.
  EXPECT_EQ(std::count(first.begin(), first.end(), mirsk::kRecordingReservationItemIncreasedNotification), 1);

  // Growing from one to two names the new member; keeping the size or shrinking posts nothing.
  quarn::Dictionary recInfo = timed("3", jst(3, 20), 1800)->info();
  // With this state "3" joins the recording set, although its start is still a day away: the
  // tuner's state decides, not the clock.
  recInfo["scheduleState"] = 2;
  tuner.list = ReservationItems{direct, item(recInfo)};
  ASSERT_TRUE(manager().reload());
  EXPECT_TRUE(manager().isRecording());
  // Searches the stored notifications and not the names from posted(), since the user info is
  // needed as well.
  auto grown = std::find_if(notes.begin(), notes.end(), [](const quarn::Notification& n) {
    return n.name == mirsk::kRecordingReservationItemIncreasedNotification;
  });
  // An assertion, because the iterator is dereferenced on the next line.
  ASSERT_NE(grown, notes.end());
  const quarn::Value* increased = grown->user_info.find(mirsk::kIncreasedRecordingReservationItemKey);
  ASSERT_TRUE(increased && increased->find("object_id"));
  EXPECT_EQ(*increased->find("object_id")->string(), "3");
  const quarn::Value* set = grown->user_info.find(mirsk::kRecordingReservationItemsKey);
  ASSERT_TRUE(set && set->array());
  // The notification carries the whole new set, the direct recording included, next to the one
  // that joined.
  EXPECT_EQ(set->array()->size(), 2u);
  // Empties the record, so the counts in the loop cover only the reloads made there.
  posted();
  // First the same two in the other order, which keeps the size at two, then the direct one alone,
  // which shrinks it.
  for (ReservationItems next : {ReservationItems{item(recInfo), direct}, ReservationItems{direct}}) {
    tuner.list = next;
    ASSERT_TRUE(manager().reload());
    auto names = posted();
    EXPECT_EQ(std::count(names.begin(), names.end(), mirsk::kRecordingReservationItemIncreasedNotification), 0);
  }
}

TEST_F(Reservations, LookUpsAndSorts) {
  // The three differ in date, length, error and label, so each sort key below gives an order of
  // its own or shows how ties are settled.
  auto failed = timed("1a", jst(1, 20), 1800)->info();
  failed["failRecordState"] = 2;
  auto late = timed("2", jst(2, 20), 600)->info();
  late["label"] = "A";
  load({item(failed), timed("3", jst(0, 20), 3600), item(late)});
  // Ids are hexadecimal text: "1a" is 26, and 27 matches none.
  ASSERT_TRUE(manager().reservationItemWithObjectId(26));
  EXPECT_EQ(manager().reservationItemWithObjectId(26)->object_id(), "1a");
  EXPECT_FALSE(manager().reservationItemWithObjectId(27));

  // For the label and the error, the reservations that tie follow by date in the same direction.
  // Only "1a" has an error: ascending gives "3" (day 0), "2" (day 2), "1a", and descending is the
  // exact reverse.
  struct Case {
    const char* name;
    int64_t key;
    bool ascending;
    std::vector<std::string> order;
  } cases[] = {
      {"reservationSortKeyDate", 0, true, {"3", "1a", "2"}},
      {"reservationSortKeyDuration", 2, true, {"2", "1a", "3"}},
      {"reservationSortKeyLabel", 5, false, {"2", "1a", "3"}},
      {"reservationSortKeyError", 7, true, {"3", "2", "1a"}},
      {"reservationSortKeyError", 7, false, {"1a", "2", "3"}},
      {"another name", 9, false, {"2", "1a", "3"}},  // outside 1..8: by date
  };
  for (const Case& c : cases) {
    // The last case has no key of its own, so its name is left out here and checked after the
    // loop.
    if (c.key < 9) EXPECT_EQ(ReservationItemManager::convertSortKeyNameToKey(c.name), c.key) << c.name;
    EXPECT_EQ(ids(manager().sortedReservationItems(c.key, c.ascending)), c.order) << c.name << c.ascending;
  }
  // An unknown name falls back to 0, the key of the date sort.
  EXPECT_EQ(ReservationItemManager::convertSortKeyNameToKey("another name"), 0);
}

TEST_F(Reservations, CreateUpdateAndDeleteGoThroughTheTuner) {
  load({timed("1", jst(1, 20), 1800), timed("2", jst(2, 20), 1800), timed("3", jst(3, 20), 1800)});

  // A refused create changes nothing.
  tuner.refuse = true;
  EXPECT_FALSE(manager().createReservationItem(item({{"type", 1}, {"startTime", quarn::Date{jst(4, 1)}}}), false));
  EXPECT_FALSE(manager().deleteReservationItem(manager().reservationItemWithObjectId(1)));
  EXPECT_EQ(manager().count(), 3u);
  EXPECT_TRUE(posted().empty());
  // Has to be lifted before the rest, which expects the tuner to accept.
  tuner.refuse = false;

  // The returned reservation is the stored one, with the id that the tuner gave it; the one passed
  // in had none.
  ReservationItemRef stored =
      manager().createReservationItem(item({{"type", 1}, {"startTime", quarn::Date{jst(4, 1)}}}), false);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->object_id(), "21");  // the refused one took 20
  EXPECT_EQ(manager().count(), 4u);
  // An assertion, because notes[0] is read next. A create made here posts its own notification,
  // not the one that a reload posts for the interface.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, mirsk::kReservationItemDidCreateNotification);
  EXPECT_EQ(noteId(notes[0]), "21");
  notes.clear();

  // An edit passes a new object with the listed one's id: it replaces the listed one.
  quarn::Dictionary edited = manager().reservationItemWithObjectId(2)->info();
  edited["label"] = "edited";
  ReservationItemRef updated = manager().updateReservationItem(item(edited));
  ASSERT_TRUE(updated);
  EXPECT_EQ(manager().count(), 4u);
  // The look-up returns the very object that the update answered, so the old one is out of the
  // list; the count of 4 shows that it was not added beside it.
  EXPECT_EQ(manager().reservationItemWithObjectId(2), updated);
  EXPECT_EQ(updated->label(), "edited");
  EXPECT_EQ(posted(), std::vector<std::string>{mirsk::kReservationItemDidUpdateNotification});

  manager().deleteAllReservationItem();
  EXPECT_EQ(manager().count(), 0u);
  // One notification per reservation: the three loaded ones and the created "21".
  EXPECT_EQ(posted(), std::vector<std::string>(4, mirsk::kReservationItemDidDeleteNotification));
  EXPECT_EQ(tuner.calls.back(), "delete 2");  // the edited one went to the end
}

TEST_F(Reservations, ACreateThatClashesQueuesTheWarningAndStillCreates) {
  load({timed("1", jst(1, 20), 1800)});
  // 20:10 to 20:20 lies inside the listed 20:00 to 20:30. The second argument asks for the
  // warning.
  ASSERT_TRUE(manager().createReservationItem(timed("", jst(1, 20, 10), 600), true));
  EXPECT_TRUE(alerts.empty());  // queued, shown after the create returned
  // Runs the main thread's queue, where the warning waits.
  pump();
  EXPECT_EQ(alerts, std::vector<std::string>{"ExistsDuplicatedReservations"});
  alerts.clear();
  // The same clash with the warning switched off: the create succeeds just as before and nothing
  // is queued.
  ASSERT_TRUE(manager().createReservationItem(timed("", jst(1, 20, 10), 600), false));
  pump();
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
