// quarn-dms's record-schedule vocabulary: the item of a create request read into the tuner
// server's 480-byte item, and items written back as "item" elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/media-server/scheduled_recording_item.h"

namespace {

using quarn::dms_app::XsrsDocument;
using quarn::dms_app::XsrsItemElement;
using quarn::dms_app::XsrsParseElements;

// A bare item element, with no document around it, is enough for the parser.
TEST(Xsrs, CreateRequestsAreReadWithTheirDefaults) {
  X_ScheduledRecordingItem item;
  ASSERT_TRUE(XsrsParseElements(
      "<item id=\"\"><title>News &amp; weather</title><class>manual</class>"
      "<desiredRecordQuality>AVC-LOW-RES</desiredRecordQuality>"
      "<scheduledEventID>0x1234</scheduledEventID><scheduledServiceID>0x0400</scheduledServiceID>"
      "<arib:objectType>bs</arib:objectType>"
      "<scheduledStartDateTime>2026-12-24T21:00:00+09:00</scheduledStartDateTime>"
      "<scheduledDuration>1800</scheduledDuration><repeatDayOfTheWeek>0x7f</repeatDayOfTheWeek>"
      "</item>",
      &item));
  // The empty id attribute is not an error but reads as 0xFFFF.
  EXPECT_EQ(item.id, 0xFFFFu) << "no id: a new reservation";
  EXPECT_EQ(item.kind, uint32_t(kSrsKindTimer));
  // The five characters of "&amp;" come back as one "&", and titleLength counts the decoded text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.title), item.titleLength), "News & weather");
  EXPECT_EQ(item.quality, 3u);
  // The request does carry 0x1234, but its class is manual, so the parser must discard the number
  // instead of passing it on.
  EXPECT_EQ(item.eventId, kSrsItemEventNone) << "a timer reservation has no event";
  EXPECT_EQ(item.serviceId, 0x0400);
  EXPECT_EQ(item.inputSource, 2u);
  // 21:00 on 24 December 2026 is counted as if it were UTC. Applying the +09:00 would give
  // 1798113600, nine hours less.
  EXPECT_EQ(item.startTime, 1798146000) << "local time read as such, the zone ignored";
  EXPECT_EQ(item.duration, 1800u);
  EXPECT_EQ(item.repeatDayOfTheWeek, 0x7Fu);
  // The request has no detachableRec element, so this is the value the parser fills in for a
  // missing one.
  EXPECT_EQ(item.detachableRec, kSrsItemDetachableFromSetting);

  // The three numbers are compared when ok is true; rows that must be refused carry zeros as
  // fillers.
  struct Case {
    const char* elements;
    bool ok;
    uint32_t id, quality, event;
  };
  // The first two rows leave out the start time and are still accepted, whereas a start time that
  // is present but unreadable refuses the item. The other refusals are an unknown class, an
  // unknown objectType, text that breaks off, and a document without an item.
  const Case cases[] = {
      {"<item id=\"12\"><class>epg</class><scheduledEventID>0x00ff</scheduledEventID>"
       "<arib:objectType>tb</arib:objectType></item>",
       true, 12, kSrsQualityKeepSetting, 0xFF},
      {"<item id=\"7\"><class>direct</class><desiredRecordQuality>DR</desiredRecordQuality>"
       "<arib:objectType>cs</arib:objectType></item>",
       true, 7, 0, kSrsItemEventNone},
      {"<item id=\"1\"><class>weekly</class><arib:objectType>tb</arib:objectType></item>", false, 0, 0, 0},
      {"<item id=\"1\"><class>epg</class><arib:objectType>uhf</arib:objectType></item>", false, 0, 0, 0},
      {"<item id=\"1\"><class>manual</class><arib:objectType>bs</arib:objectType>"
       "<scheduledStartDateTime>tomorrow</scheduledStartDateTime></item>",
       false, 0, 0, 0},
      {"<item id=\"1\"><class>manual", false, 0, 0, 0},
      {"<other/>", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new item for each row keeps one row's values from satisfying the next row's checks.
    X_ScheduledRecordingItem got;
    EXPECT_EQ(XsrsParseElements(c.elements, &got), c.ok) << c.elements;
    if (!c.ok) continue;
    EXPECT_EQ(got.id, c.id) << c.elements;
    EXPECT_EQ(got.quality, c.quality) << c.elements;
    EXPECT_EQ(got.eventId, c.event) << c.elements;
  }
}

TEST(Xsrs, ItemsAreWrittenInTheVocabulary) {
  X_ScheduledRecordingItem item{};
  item.id = 42;
  item.kind = kSrsKindProgramme;
  item.scheduleState = kSrsScheduleRecordingOpenEnd;
  const char title[] = "<Drama>";
  // The length leaves out the terminating zero, giving 7 for "<Drama>". The copy below has no
  // terminator either, so readers must go by titleLength.
  item.titleLength = sizeof title - 1;
  std::memcpy(item.title, title, item.titleLength);
  item.eventId = 0xABCD;
  item.serviceId = 0x0065;
  item.inputSource = 3;
  item.startTime = 1798146000;
  item.duration = 60;
  item.quality = kSrsQualityKeepSetting;
  item.repeatDayOfTheWeek = 0x7F;
  item.detachableRec = 1;
  const std::string e = XsrsItemElement(item);
  // Each part is searched for by itself, so the order of the elements is not fixed here.
  // useCloudStorage is 0 because the item was zeroed and the field never set.
  for (const char* part : {"<item id=\"42\">", "<title>&lt;Drama&gt;</title>", "<class>epg</class>",
                           "<scheduledEventID>0xabcd</scheduledEventID>",
                           "<scheduledServiceID>0x0065</scheduledServiceID>",
                           "<arib:objectType>cs</arib:objectType>",
                           "<scheduledStartDateTime>2026-12-24T21:00:00</scheduledStartDateTime>",
                           "<scheduleState>indefinite_end</scheduleState>",
                           "<desiredRecordQuality>KEEP-SETTING</desiredRecordQuality>",
                           "<repeatDayOfTheWeek>0x7f</repeatDayOfTheWeek>",
                           "<detachableRec>1</detachableRec>", "<useCloudStorage>0</useCloudStorage>"})
    EXPECT_NE(e.find(part), std::string::npos) << part << " in " << e;
  // What is written reads back the same.
  X_ScheduledRecordingItem back;
  // XsrsDocument wraps a list of items, so this also covers the parser finding an item inside an
  // enclosing document.
  ASSERT_TRUE(XsrsParseElements(XsrsDocument({item}), &back));
  EXPECT_EQ(back.id, 42u);
  EXPECT_EQ(back.eventId, 0xABCDu);
  EXPECT_EQ(back.startTime, item.startTime);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.title), back.titleLength), "<Drama>");
  item.kind = kSrsKindTimer;
  // The item still holds event 0xABCD; for a timer the element is left out altogether, not written
  // with a placeholder.
  EXPECT_EQ(XsrsItemElement(item).find("scheduledEventID"), std::string::npos);
}

// A title's resource duration has at least two digits in each field: the TV application's
// control point reads a text shorter than "HH:MM:SS" as no duration at all.
TEST(ResourceDuration, EveryFieldHasTwoDigits) {
  // 3723 is 1 × 3600 + 2 × 60 + 3. 35999 is the last second with a padded hour, and 360000 shows
  // that the hours grow to a third digit and do not wrap.
  const struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"}, {20, "00:00:20"}, {3723, "01:02:03"}, {35999, "09:59:59"}, {360000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(quarn::dms_app::ResourceDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
