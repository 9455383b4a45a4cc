// The provider's reservations, broadcaster mail and receiver messages: the schedule, mail and
// message conversions as tables, the lists from the cache, and the create, update and delete
// actions against a scripted media server (in a network namespace).
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tv-app/network-tuner/item_parser.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/network-tuner/tests/scripted_provider.h"

using namespace nt_testing;

namespace {

// The values are chosen to be told apart once converted, and ScheduleConvertsEveryField checks
// them as numbers, so a change here needs the matching change there. The other tests start from
// this record and overwrite just the fields they are about.
BzRecordSchedule schedule(const char* id) {
  BzRecordSchedule s;
  s.id = id;
  s.upnp_class = "epg";
  s.title = "News";
  s.label = "mine";
  s.desiredPriority = "high";
  s.desiredRecordQuality = "AVC-MID-RES";
  s.scheduledEventID = "0x1a2b";
  s.scheduledNetworkID = "0x0004";
  s.scheduledTransportStreamID = "0x4010";
  s.scheduledServiceID = "0x0101";
  s.arib_objectType = "bs";
  s.scheduledStartDateTime = "2026-12-17T21:00:00";
  s.scheduledDuration = "3600";
  s.totalDesiredRecordCount = "3";
  s.timeMigration = "true";
  s.scheduleState = "running";
  s.currentRecordCount = "2";
  s.failRecordCount = "1";
  // Has no 0x prefix, yet 0x1f is expected: this field is read as hexadecimal either way, while
  // the counts above are decimal. repeatDayOfTheWeek below carries the prefix.
  s.failRecordState = "1f";
  s.repeatDayOfTheWeek = "0x7f";
  // The flags accept different words. "1" sets this one, but ValueTables shows that "true" and
  // "yes" leave it 0, whereas timeMigration takes "true" and useCloudStorage takes "yes".
  s.detachableRec = "1";
  s.useCloudStorage = "yes";
  return s;
}

TEST(Reservations, ScheduleConvertsEveryField) {
  DMXParam::DmsReservation r;
  // Fills the record with a non-zero pattern first, so a field that convertReservation() forgets
  // to write shows up as 0x5a bytes and does not pass as a lucky zero.
  memset(&r, 0x5a, sizeof r);
  ServiceEventObserver::convertReservation(r, schedule("12"));
  EXPECT_STREQ(r.object_id, "12");
  EXPECT_EQ(r.type, 2);
  EXPECT_STREQ(r.title, "News");
  EXPECT_STREQ(r.label, "mine");
  EXPECT_EQ(r.desiredPriority, 1);
  EXPECT_EQ(r.desiredRecordQuality, 2);
  EXPECT_EQ(r.eventId, 0x1a2b);
  EXPECT_EQ(r.originalNetworkId, 4);
  EXPECT_EQ(r.transportStreamId, 0x4010);
  EXPECT_EQ(r.serviceId, 0x0101);
  EXPECT_EQ(r.broadcastWave, 2);
  EXPECT_EQ(r.startTime, 1797508800);  // 21:00 Japan time is 12:00 UTC
  EXPECT_EQ(r.duration, 3600);
  EXPECT_EQ(r.repeatCount, 3);
  EXPECT_EQ(r.currentRecordCount, 2);
  EXPECT_EQ(r.failRecordCount, 1);
  EXPECT_EQ(r.failRecordState, 0x1f);
  EXPECT_EQ(r.repeatWeekDay, 0x7f);
  EXPECT_EQ(r.timeMigration, 1);
  EXPECT_EQ(r.useCloudStorage, 1);
  EXPECT_EQ(r.scheduleState, 2);
  EXPECT_EQ(r.detachableRec, 1);
}

// Each row overrides the five text fields that are mapped through a table. An unknown or empty
// class gives 0, the same number as "direct", and an unknown state gives 0 like "idle". An unknown
// quality gives 99, which stays distinct from "DR" (0) and "KEEP-SETTING" (90).
TEST(Reservations, ValueTables) {
  struct Case {
    const char* cls;
    const char* quality;
    const char* state;
    const char* wave;
    const char* detachable;
    int type, q, s, w, d;
  };
  const Case cases[] = {
      {"direct", "DR", "idle", "tb", "0", 0, 0, 0, 1, 0},
      {"manual", "AVC-HI-RES", "preparing", "cs", "1", 1, 1, 1, 4, 1},
      {"epg", "AVC-LOW-RES", "indefinite_end", "bs", "true", 2, 3, 3, 2, 0},
      {"epg", "KEEP-SETTING", "done", "uhd", "yes", 2, 90, 4, 0, 0},
      {"keyword", "AVC-LOWEST-RES", "odd", "", "", 0, 99, 0, 0, 0},
      {"", "", "", "", "", 0, 99, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh schedule for each row, so no text of the row before can leak into this one.
    BzRecordSchedule s = schedule("1");
    s.upnp_class = c.cls;
    s.desiredRecordQuality = c.quality;
    s.scheduleState = c.state;
    s.arib_objectType = c.wave;
    s.detachableRec = c.detachable;
    DMXParam::DmsReservation r;
    ServiceEventObserver::convertReservation(r, s);
    EXPECT_EQ(r.type, c.type) << c.cls;
    EXPECT_EQ(r.desiredRecordQuality, c.q) << c.quality;
    EXPECT_EQ(r.scheduleState, c.s) << c.state;
    EXPECT_EQ(r.broadcastWave, c.w) << c.wave;
    EXPECT_EQ(r.detachableRec, c.d) << c.detachable;
  }
}

TEST(Reservations, LongTextsAreCutToTheirFields) {
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // while schedule() runs. Of the 600 digits 511 are kept, which leaves room for the terminator in
  // 512 bytes.
  BzRecordSchedule s = schedule(std::string(600, '7').c_str());
  s.title = std::string(239, 'a') + "\xe3\x81\x82";  // a three-byte character across byte 240
  s.label = std::string(130, 'b');
  DMXParam::DmsReservation r;
  ServiceEventObserver::convertReservation(r, s);
  EXPECT_EQ(strlen(r.object_id), 511u);
  // The title has 239 + 3 = 242 bytes and the limit is 240. The last character would take bytes
  // 240 to 242, so it is dropped whole and 239 bytes remain, not 240 with a broken character at
  // the end.
  EXPECT_EQ(std::string(r.title), std::string(239, 'a'));
  EXPECT_EQ(strlen(r.label), 120u);
}

// The four texts cover the cases around the limit of 1,200 bytes: far below it, a character
// crossing it, a character ending exactly on it (1198 + 2), and plain ASCII running past it.
TEST(Mail, ConvertsAndCutsTheTextOnACharacterBoundary) {
  struct Case {
    std::string text;
    size_t kept;
  };
  // 1,199 ASCII bytes and a two-byte character: the character would end at byte 1,201.
  const Case cases[] = {
      {"hello", 5},
      {std::string(1199, 'x') + "\xc3\xa9", 1199},
      {std::string(1198, 'x') + "\xc3\xa9", 1200},
      {std::string(1300, 'x'), 1200},
  };
  for (const Case& c : cases) {
    BzEmmMail m;
    m.object_id = "30_0123456789abcdef";
    m.dc_date = "2026-12-17T21:00:00";
    m.dc_description = c.text;
    m.bz_reading = "1";
    m.bz_caBroadcasterGroupID = "300";
    m.bz_messageID = "7";
    DMXParam::EmmContent e;
    ServiceEventObserver::convertEmmMail(e, m);
    // The 19 characters of the id are cut to 15, plus the terminator. Ids that differ only after
    // the fifteenth character therefore become equal in the converted record.
    EXPECT_STREQ(e.id, "30_0123456789ab");
    EXPECT_EQ(e.read, 1);
    EXPECT_EQ(e.date, 1797508800);
    EXPECT_EQ(e.broadcasterGroupId, 44);  // 300 in 8 bits
    EXPECT_EQ(e.messageId, 7);
    EXPECT_EQ(strlen(e.text), c.kept);
    // The length counts the terminator: "hello" gives 6, and a text cut at 1,200 bytes gives
    // 1,201.
    EXPECT_EQ(e.textLength, c.kept + 1);
  }
}

TEST(Mail, GaijiAreReplacedAndMessageTypesRead) {
  BzReciverMessage m;
  m.object_id = "31_1";
  m.dc_description = "\xee\x82\x80!";  // U+E080
  m.bz_reading = "0";
  struct Case {
    const char* type;
    uint32_t value;
  };
  // A type that is not in the table and an empty one both give 0, so a reader of the record cannot
  // tell them apart.
  for (const Case& c : {Case{"OMBREL", 1}, Case{"DOWNLOAD", 2}, Case{"UNKNOWN", 0}, Case{"", 0}}) {
    m.bz_receiverMessageType = c.type;
    DMXParam::ReceiverMessageContent r;
    ServiceEventObserver::convertReceiverMessage(r, m);
    EXPECT_EQ(r.messageType, c.value) << c.type;
    EXPECT_STREQ(r.text, "\xe3\x90\x82!");  // U+3402
    // The replaced character takes three bytes in UTF-8 before and after, so the length is 3 + 1
    // for the exclamation mark + 1 for the terminator.
    EXPECT_EQ(r.textLength, 5);
    EXPECT_EQ(r.read, 0);
  }
}

// A container that was never stored and one stored empty are different answers: the first is an
// error, the second succeeds with a count of 0. Callers rely on this to know whether an empty list
// is real.
TEST(Mail, ListsFromTheCache) {
  ServiceEventObserver provider;
  CEmmMail mail;
  CReceiverMessage messages;
  EXPECT_EQ(provider.getEmmMail(&mail), 0x80000007u);
  EXPECT_EQ(provider.getReceiverMessage(&messages), 0x80000007u);
  const std::string empty = didl("");
  ASSERT_EQ(provider.updateDmsCache(kCdsMail, empty.c_str(), "3", 0, true), 0u);
  ASSERT_EQ(provider.getEmmMail(&mail), 0u);
  EXPECT_EQ(mail.count, 0u);
  EXPECT_NE(mail.entries, nullptr);  // a valid array of no records
  // The first item has a type but no reading flag, the second a reading flag but no type, so the
  // checks below also show that the fields of one item do not carry over to the next.
  const std::string two = didl(
      "<item id=\"31_1\"><upnp:class>object.item.textItem.receiverMessage</upnp:class>"
      "<dc:description>one</dc:description><bz:receiverMessageType>OMBREL</bz:receiverMessageType></item>"
      "<item id=\"31_2\"><upnp:class>object.item.textItem.receiverMessage</upnp:class>"
      "<dc:description>two</dc:description><bz:reading>1</bz:reading></item>");
  ASSERT_EQ(provider.updateDmsCache(kCdsReceiverMessages, two.c_str(), "4", 2, true), 0u);
  ASSERT_EQ(provider.getReceiverMessage(&messages), 0u);
  ASSERT_EQ(messages.count, 2u);
  EXPECT_STREQ(messages.entries[0].text, "one");
  EXPECT_EQ(messages.entries[0].messageType, 1u);
  EXPECT_STREQ(messages.entries[1].id, "31_2");
  EXPECT_EQ(messages.entries[1].read, 1);
  // The null argument is refused although the mail list is in the cache by now, so this error does
  // not depend on the state of the cache.
  EXPECT_EQ(provider.getEmmMail(nullptr), 0x80000001u);
}

TEST(Reservations, ListFromTheCache) {
  ServiceEventObserver provider;
  DMXParam::DmsReservation* list = nullptr;
  // A sentinel: it must still be 99 after the empty list, which shows that the count is left alone
  // and not set to 0. A caller has to initialise both outputs itself.
  size_t count = 99;
  EXPECT_EQ(provider.getReservationList(&list, &count), 0x80000007u);
  // Storing an empty list with an update id is enough to turn the error above into a success.
  // Unlike the mail list, the reservation list then gives no array at all.
  ASSERT_TRUE(provider.cache().updateRecordSchedules({}, "5"));
  EXPECT_EQ(provider.getReservationList(&list, &count), 0u);
  EXPECT_EQ(list, nullptr);  // none: nothing written
  EXPECT_EQ(count, 99u);
  ASSERT_TRUE(provider.cache().updateRecordSchedules({schedule("1"), schedule("2")}, "6"));
  ASSERT_EQ(provider.getReservationList(&list, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(list[1].object_id, "2");
  EXPECT_EQ(list[1].serviceId, 0x0101);
  // The array belongs to the caller and comes from new[], so it needs delete[]; editReservation()
  // below hands out a single record instead, which needs plain delete.
  delete[] list;
}

constexpr const char* kInside = "QUARN_NT_RESERVATIONS_NETNS";

class ReservationActions : public ScriptedProvider {
 protected:
  static DMXParam::DmsReservation record(int32_t type) {
    DMXParam::DmsReservation r;
    // Zeroes the whole record before the fields are set, so the texts and numbers not named below
    // are empty or 0 and the request does not depend on stack contents.
    memset(&r, 0, sizeof r);
    strcpy(r.object_id, "0x0000beef");
    strcpy(r.title, "Title");
    r.type = type;
    r.eventId = 0x1234;
    r.startTime = 1797508800;
    r.duration = 1800;
    r.originalNetworkId = 4;
    r.transportStreamId = 0x4010;
    r.serviceId = 0x0101;
    r.broadcastWave = 2;
    r.repeatCount = 1;
    return r;
  }
  // The answer to a create or update: the stored schedule comes back as an XML document inside the
  // Result argument, and the provider turns it into the record it returns.
  static Reply created(const char* items) {
    return Reply{{{"RecordScheduleID", "0x0000beef"},
                  {"Result", std::string("<?xml version=\"1.0\"?><srs>") + items + "</srs>"},
                  {"UpdateID", "9"}}};
  }
};

TEST_F(ReservationActions, CreateUpdateAndDeleteSendWhatEachNeeds) {
  // Has to come before start(), which brings the loopback interface up and binds the device
  // finder; both must happen inside the private namespace.
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  device_.script([](const std::string& action, const std::string&) {
    if (action == "X_CreateRecordSchedule")
      return created("<item id=\"0x0000beef\"><title>Title</title><class>epg</class>"
                     "<scheduledServiceID>0x0101</scheduledServiceID><arib:objectType>bs</arib:objectType></item>");
    // Every other action, the delete among them, gets a success without output arguments.
    return Reply{};
  });
  DMXParam::DmsReservation r = record(2);
  DMXParam::DmsReservation* stored = nullptr;
  ASSERT_EQ(provider_->editReservation(DMXParam::kReservationCreate, &r, &stored), 0u);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored->object_id, "0x0000beef");
  EXPECT_EQ(stored->serviceId, 0x0101);
  // The returned record is owned by the caller. The pointer is set back to null so that the check
  // after the delete action proves that deleting returns no record.
  delete stored;
  stored = nullptr;
  auto calls = device_.calls("X_CreateRecordSchedule");
  ASSERT_EQ(calls.size(), 1u);
  const std::string elements = field(calls[0].second, "Elements");
  EXPECT_NE(elements.find("Title"), std::string::npos);

  // Deleting sends the object id alone, whatever else the record holds.
  ASSERT_EQ(provider_->editReservation(DMXParam::kReservationDelete, &r, &stored), 0u);
  EXPECT_EQ(stored, nullptr);
  calls = device_.calls("X_DeleteRecordSchedule");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(field(calls[0].second, "RecordScheduleID"), "0x0000beef");
  EXPECT_EQ(calls[0].second.find("Title"), std::string::npos);

  // A type the schedule writer refuses sends nothing; an unknown action does nothing at all.
  DMXParam::DmsReservation bad = record(3);
  // The table of types ends at 2 ("epg"), so type 3 fails before anything is sent. The unknown
  // action below answers 0 instead, so a success from editReservation() does not prove that a
  // request went out.
  EXPECT_EQ(provider_->editReservation(DMXParam::kReservationCreate, &bad, &stored), 0x80000001u);
  EXPECT_EQ(provider_->editReservation(DMXParam::ReservationActionType(5), &r, &stored), 0u);
  EXPECT_EQ(device_.calls("X_CreateRecordSchedule").size(), 1u);
  // The script was not replaced during the test, so the calls add up: one create and one delete. A
  // third call would mean that the refused type or the unknown action reached the server.
  EXPECT_EQ(device_.calls().size(), 2u);
}

TEST_F(ReservationActions, FailedActionsAndUnreadableAnswers) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  // The script runs on the device's thread while the test changes the flag, hence the atomic.
  std::atomic<bool> refuse{true};
  device_.script([&refuse](const std::string&, const std::string&) {
    if (refuse.load()) return Reply{{}, 701};
    return created("<item><class>epg</class></item>");  // no id: not a reservation
  });
  DMXParam::DmsReservation r = record(1);
  DMXParam::DmsReservation* stored = nullptr;
  // The SOAP fault 701 is reported as a general failure of the action, and no record is returned.
  // The third call below gives the same code with a record, so the code alone does not say whether
  // there is something to free.
  EXPECT_EQ(provider_->editReservation(DMXParam::kReservationUpdate, &r, &stored), 0x80000009u);
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(provider_->editReservation(DMXParam::kReservationDelete, &r, &stored), 0x80000009u);
  refuse = false;
  // The action went through, its answer is no reservation: the record still comes back.
  EXPECT_EQ(provider_->editReservation(DMXParam::kReservationUpdate, &r, &stored), 0x80000009u);
  // A caller has to look at the pointer even after an error: the record is allocated before its
  // answer proves unreadable, its id is empty, and it still needs the delete.
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored->object_id, "");
  delete stored;
}

}  // namespace
