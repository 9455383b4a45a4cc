// The shared ixml readers and the record-schedule vocabulary: reading the browse and create
// results, writing a reservation, the value tables and the Japan-time dates.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/item_parser.h"

namespace {

// Puts the items under a single root, so that several of them still form one document, and
// declares the arib prefix that arib:objectType needs.
std::string doc(const std::string& items) {
  return "<?xml version=\"1.0\"?><srs xmlns=\"urn:schemas-upnp-org:av:srs\" "
         "xmlns:arib=\"urn:schemas-arib-or-jp:elements-1-0/\">" + items + "</srs>";
}

// An item with nearly every field set. failRecordState and detachableRec are non-zero here so that
// a reader which leaves them out can be told from one that takes them. keyword and useCloudStorage
// are absent, which lets the tests see what a missing element becomes.
const char* kEpgItem =
    "<item id=\"12\"><title>News &amp; Weather</title><label>mine</label><class>epg</class>"
    "<desiredPriority>high</desiredPriority><desiredRecordQuality>AVC-LOW-RES</desiredRecordQuality>"
    "<scheduledEventID>0x1a2b</scheduledEventID><scheduledNetworkID>0x7fe0</scheduledNetworkID>"
    "<scheduledTransportStreamID>0x7fe1</scheduledTransportStreamID>"
    "<scheduledServiceID>0x0400</scheduledServiceID><arib:objectType>bs</arib:objectType>"
    "<scheduledStartDateTime>2026-12-17T21:00:00</scheduledStartDateTime>"
    "<scheduledDuration>3600</scheduledDuration><totalDesiredRecordCount>3</totalDesiredRecordCount>"
    "<timeMigration>1</timeMigration><scheduleState>running</scheduleState>"
    "<currentRecordCount>2</currentRecordCount><failRecordCount>1</failRecordCount>"
    "<failRecordState>5</failRecordState><repeatDayOfTheWeek>0x7f</repeatDayOfTheWeek>"
    "<detachableRec>1</detachableRec></item>";

TEST(Xsrs, BrowseResultKeepsTheTextsAsReceived) {
  std::vector<BzRecordSchedule> list;
  // Three items go in: one without an id, the full one, and one whose useCloudStorage element is
  // present but empty.
  const std::string d = doc(std::string("<item><class>epg</class></item>") + kEpgItem +
                            "<item id=\"13\"><class>manual</class><useCloudStorage></useCloudStorage></item>");
  // The result is a status and not a count: it is 0 here with two schedules stored, and 0 again
  // below for text that gives none.
  EXPECT_EQ(XsrsItemParser::getRecordSchedules(d.c_str(), list), 0);
  ASSERT_EQ(list.size(), 2u);  // the item without an id is skipped
  EXPECT_EQ(list[0].id, "12");
  EXPECT_EQ(list[0].title, "News & Weather");
  EXPECT_EQ(list[0].scheduledServiceID, "0x0400");
  EXPECT_EQ(list[0].arib_objectType, "bs");
  EXPECT_EQ(list[0].failRecordState, "5");
  EXPECT_EQ(list[0].keyword, "");
  // A missing useCloudStorage reads as "0", while a missing keyword stays empty. The empty element
  // of list[1] gives "0" as well, so code that uses the list finds a digit in both cases.
  EXPECT_EQ(list[0].useCloudStorage, "0");
  EXPECT_EQ(list[1].upnp_class, "manual");
  EXPECT_EQ(list[1].useCloudStorage, "0");
  std::vector<BzRecordSchedule> none;
  // Broken text and a null pointer are no errors to the caller: the result is 0 and the list stays
  // empty.
  EXPECT_EQ(XsrsItemParser::getRecordSchedules("<srs><item id=", none), 0);
  EXPECT_EQ(XsrsItemParser::getRecordSchedules(nullptr, none), 0);
  EXPECT_TRUE(none.empty());
}

TEST(Xsrs, CreateResultFillsTheReservation) {
  DMXParam::DmsReservation r;
  const std::string d = doc(kEpgItem);
  // The last argument is how many reservations the target has room for. Unlike the browse reader,
  // which keeps strings, this one turns the texts into numbers.
  ASSERT_EQ(XsrsItemParser::getReservation(d.c_str(), &r, 1), 0u);
  EXPECT_STREQ(r.object_id, "12");
  // The classes map to numbers: direct is 0, manual 1 and epg 2. The writer tests below use the
  // same numbers for type.
  EXPECT_EQ(r.type, 2);
  EXPECT_STREQ(r.title, "News & Weather");
  EXPECT_STREQ(r.label, "mine");
  EXPECT_EQ(r.desiredPriority, 1);
  EXPECT_EQ(r.desiredRecordQuality, 3);
  EXPECT_EQ(r.eventId, 0x1a2b);
  // The ids are read as hexadecimal: "0x0400" is 4 * 256 = 1024.
  EXPECT_EQ(r.serviceId, 1024);
  EXPECT_EQ(r.originalNetworkId, 0x7fe0);
  EXPECT_EQ(r.broadcastWave, 2);
  // The text says 21:00 without a zone. It is taken as Japan time, nine hours ahead of UTC, which
  // gives 12:00 UTC.
  EXPECT_EQ(r.startTime, 1797508800 - 0);  // 2026-12-17 12:00 UTC
  EXPECT_EQ(r.duration, 3600);
  EXPECT_EQ(r.repeatCount, 3);
  EXPECT_EQ(r.repeatWeekDay, 127);
  EXPECT_EQ(r.scheduleState, 2);
  EXPECT_EQ(r.currentRecordCount, 2);
  EXPECT_EQ(r.failRecordCount, 1);
  // The item says 5 for this field and 1 for detachableRec, yet both come out as 0. The browse
  // reader does deliver the "5", so a caller that needs the value has to take it from there.
  EXPECT_EQ(r.failRecordState, 0);  // not read
  EXPECT_EQ(r.detachableRec, 0);    // not read
}

TEST(Xsrs, CreateResultValueTables) {
  struct Case {
    const char* extra;
    int quality;
    int state;
    int wave;
  };
  // The first row has none of the three elements and fixes the defaults: quality 90, state 0, wave
  // 0. An unknown quality such as "HD" gives 99, which keeps it apart from a missing one, whereas
  // the unknown state "odd" and the unknown wave "uhd" fall back to the same 0 as missing ones.
  const Case cases[] = {
      {"", 90, 0, 0},
      {"<desiredRecordQuality>DR</desiredRecordQuality><arib:objectType>tb</arib:objectType>", 0, 0, 1},
      {"<desiredRecordQuality>AVC-HI-RES</desiredRecordQuality><scheduleState>done</scheduleState>"
       "<arib:objectType>cs</arib:objectType>", 1, 4, 4},
      {"<desiredRecordQuality>HD</desiredRecordQuality><scheduleState>odd</scheduleState>"
       "<arib:objectType>uhd</arib:objectType>", 99, 0, 0},
      {"<scheduleState>indefinite_end</scheduleState>", 90, 3, 0},
  };
  for (const Case& c : cases) {
    DMXParam::DmsReservation r;
    const std::string d = doc(std::string("<item id=\"1\"><class>direct</class>") + c.extra + "</item>");
    ASSERT_EQ(XsrsItemParser::getReservation(d.c_str(), &r, 1), 0u) << c.extra;
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.desiredRecordQuality, c.quality) << c.extra;
    EXPECT_EQ(r.scheduleState, c.state) << c.extra;
    EXPECT_EQ(r.broadcastWave, c.wave) << c.extra;
  }
}

TEST(Xsrs, CreateResultCountsAndSkips) {
  DMXParam::DmsReservation r[2];
  // The fill pattern marks memory that the reader has not written, so the checks below can tell an
  // untouched entry from a stored one.
  memset(r, 0x5a, sizeof r);
  const std::string two = doc(
      "<item id=\"1\"><class>reminder</class></item><item id=\"2\"><class>manual</class></item>"
      "<item id=\"3\"><class>epg</class></item>");
  // With room for one, item 2 is stored and item 3 no longer fits, which gives the error code
  // although r[0] is valid. Item 1 takes no room because its class is unknown, so room for two is
  // enough for the same text and the next call returns 0.
  EXPECT_EQ(XsrsItemParser::getReservation(two.c_str(), r, 1), 0x80000001u);
  EXPECT_STREQ(r[0].object_id, "2");  // the unknown class is skipped
  EXPECT_EQ(r[0].type, 1);
  EXPECT_EQ(static_cast<unsigned char>(r[1].object_id[0]), 0x5a);  // only one stored
  EXPECT_EQ(XsrsItemParser::getReservation(two.c_str(), r, 2), 0u);
  EXPECT_STREQ(r[1].object_id, "3");
  memset(r, 0x5a, sizeof r);
  // Text that cannot be parsed also returns 0 and leaves the array as it was. A result of 0
  // therefore does not prove that r[0] was filled.
  EXPECT_EQ(XsrsItemParser::getReservation("not xml <", r, 1), 0u);
  EXPECT_EQ(static_cast<unsigned char>(r[0].object_id[0]), 0x5a);
}

// A valid reservation of the given class for the writer tests, which then change single fields.
// Clearing the whole record first gives the fields not set here, such as label and
// desiredPriority, a known value of zero. The title holds angle brackets so that escaping is put
// to the test.
DMXParam::DmsReservation reservation(int type) {
  DMXParam::DmsReservation r;
  memset(&r, 0, sizeof r);
  r.type = type;
  strcpy(r.object_id, "");
  strcpy(r.title, "Drama <3>");
  r.desiredRecordQuality = 90;
  r.eventId = 0x12;
  r.startTime = 1797508800;  // 2026-12-17 21:00 in Japan
  r.duration = 1800;
  r.originalNetworkId = 4;
  r.transportStreamId = 0x4010;
  r.serviceId = 0x0400;
  r.broadcastWave = 2;
  r.repeatWeekDay = 0x7f;
  r.repeatCount = 1;
  return r;
}

// ixml ends every printed element with CR LF; the comparisons leave those out.
std::string compact(std::string s) {
  // Each search starts again from the front, and the loop ends when no pair is left.
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 2);
  return s;
}

TEST(Xsrs, WritesReservationsAsTheirClassAsks) {
  std::string out;
  DMXParam::DmsReservation manual = reservation(1);
  ASSERT_EQ(XsrsItemParser::makeElements(&manual, out), 0u);
  // The quality 90 is written as KEEP-SETTING, and ids are padded to four digits, so 4 becomes
  // 0x0004. The event id 0x12 is set but does not appear for a manual reservation, and the empty
  // label gives no element.
  EXPECT_EQ(compact(out),
            "<item id=\"\"><title>Drama &lt;3&gt;</title><class>manual</class>"
            "<desiredRecordQuality>KEEP-SETTING</desiredRecordQuality>"
            "<scheduledStartDateTime>2026-12-17T21:00:00</scheduledStartDateTime>"
            "<scheduledDuration>1800</scheduledDuration><scheduledNetworkID>0x0004</scheduledNetworkID>"
            "<scheduledTransportStreamID>0x4010</scheduledTransportStreamID>"
            "<scheduledServiceID>0x0400</scheduledServiceID><arib:objectType>bs</arib:objectType>"
            "<timeMigration>0</timeMigration><totalDesiredRecordCount>1</totalDesiredRecordCount>"
            "<repeatDayOfTheWeek>0x7f</repeatDayOfTheWeek><detachableRec>0</detachableRec>"
            "<useCloudStorage>0</useCloudStorage></item>");

  DMXParam::DmsReservation direct = reservation(0);
  direct.desiredRecordQuality = 99;
  direct.desiredPriority = 1;
  strcpy(direct.label, "L");
  // out still holds the manual item's text, which contains the three element names that must not
  // be found below. Their absence thus also shows that the writer replaces the string and does not
  // append to it.
  ASSERT_EQ(XsrsItemParser::makeElements(&direct, out), 0u);
  out = compact(out);
  EXPECT_NE(out.find("<label>L</label><class>direct</class><desiredPriority>high</desiredPriority>"
                     "<scheduledEventID>0x0012</scheduledEventID><scheduledNetworkID>"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("desiredRecordQuality"), std::string::npos);
  // Start time and duration are set in the record, but a direct reservation is written without
  // them; it carries the event id instead.
  EXPECT_EQ(out.find("scheduledStartDateTime"), std::string::npos);
  EXPECT_EQ(out.find("scheduledDuration"), std::string::npos);

  out = "untouched";
  DMXParam::DmsReservation bad = reservation(3);
  // Type 3 and, further down, wave 3 have no text form. The writer refuses both and leaves the
  // caller's string alone, so no half-written item can be sent on.
  EXPECT_EQ(XsrsItemParser::makeElements(&bad, out), 0x80000000u);
  bad = reservation(2);
  bad.broadcastWave = 3;
  EXPECT_EQ(XsrsItemParser::makeElements(&bad, out), 0x80000000u);
  EXPECT_EQ(out, "untouched");
}

TEST(Xsrs, WrittenReservationReadsBack) {
  // Class epg is used because the event id has to survive the trip, and a manual item would not
  // carry it.
  DMXParam::DmsReservation epg = reservation(2);
  epg.desiredRecordQuality = 2;
  epg.useCloudStorage = 1;
  epg.timeMigration = 1;
  std::string out;
  ASSERT_EQ(XsrsItemParser::makeElements(&epg, out), 0u);
  DMXParam::DmsReservation back;
  // The writer produces a bare item whose arib prefix is not declared, so it has to go inside
  // doc() before it can be parsed.
  ASSERT_EQ(XsrsItemParser::getReservation(doc(out).c_str(), &back, 1), 0u);
  EXPECT_EQ(back.type, 2);
  EXPECT_EQ(back.startTime, epg.startTime);
  EXPECT_EQ(back.duration, epg.duration);
  EXPECT_EQ(back.eventId, epg.eventId);
  EXPECT_EQ(back.desiredRecordQuality, 2);
  EXPECT_EQ(back.repeatWeekDay, 0x7f);
  EXPECT_EQ(back.useCloudStorage, 1);
  EXPECT_EQ(back.timeMigration, 1);
  EXPECT_STREQ(back.title, "Drama <3>");
}

// A peer's text reaches ixml only as one closed element with white space and the prolog's and
// epilogue's markup around it: ixml leaks what it built of a text that goes on after its root.
TEST(ItemParserTest, OnlyAFramedDocumentReachesTheParser) {
  // The second row hides '>' and '<' inside an entity value, an attribute and a CDATA section,
  // where they open or close no tag. A check that merely counted brackets would get it wrong. A
  // DOCTYPE is accepted before the root and refused after it.
  struct Case {
    const char* text;
    bool framed;
  } cases[] = {
      {"<a/>", true},
      {"<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE a [<!ENTITY e \"x>\">]><a x='1>2'><b>t</b><![CDATA[<c>]]></a>\n<!-- end -->\n", true},
      {"<a><b/></a>   ", true},
      {"<a>t</a>(", false},           // text after the root
      {"<a>t</a><b/>", false},        // a second root
      {"<a>t</a><sche", false},       // an unclosed tag after it
      {"x<a/>", false},               // text before it
      {"<a><b></a></b>", false},      // crossed tags
      {"<a><b>", false},              // unclosed
      {"<a x=\"1>", false},          // unclosed quote
      {"<a>t</a><!DOCTYPE a>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ItemParser::isFramedDocument(c.text), c.framed) << c.text;
  EXPECT_FALSE(ItemParser::isFramedDocument(nullptr));
  // parseDocument applies the same check and answers null for unframed text. A document it does
  // return belongs to the caller, who frees it with ixmlDocument_free.
  EXPECT_EQ(ItemParser::parseDocument("<a>t</a>("), nullptr);
  IXML_Document* doc = ItemParser::parseDocument("<?xml version=\"1.0\"?><a><b>t</b></a>");
  ASSERT_NE(doc, nullptr);
  ixmlDocument_free(doc);
}

TEST(ItemParserTest, ValueReaders) {
  EXPECT_TRUE(ItemParser::toBool("1"));
  EXPECT_TRUE(ItemParser::toBool("true"));
  EXPECT_TRUE(ItemParser::toBool("yes"));
  // The comparison is case-sensitive.
  EXPECT_FALSE(ItemParser::toBool("TRUE"));
  EXPECT_FALSE(ItemParser::toBool(nullptr));
  // 1 * 3600 + 2 * 60 + 3 = 3723. The next text lacks one digit and gives 0, the same as a true
  // zero duration would.
  EXPECT_EQ(ItemParser::toSeconds("01:02:03"), 3723);
  EXPECT_EQ(ItemParser::toSeconds("01:02:0"), 0);
  EXPECT_EQ(ItemParser::toSeconds(nullptr), 0);
  // Month and day are checked against fixed ranges but not against each other: 30 February passes,
  // while month 00 and day 32 do not.
  for (const char* ok : {"20260230", "20000001", "19991231"}) EXPECT_TRUE(ItemParser::isDayString(ok)) << ok;
  for (const char* bad : {"20260001", "2026123", "2026-1-1", "20261232", "202612a1", ""})
    EXPECT_FALSE(ItemParser::isDayString(bad)) << bad;
  // The last argument is the number of characters to compare, and 0 means the whole strings.
  // "object.item.videoItem" has 21 characters, so with 21 a class matches those derived from it.
  EXPECT_FALSE(ItemParser::isEqual("object.item.videoItem", "object.item.videoItem.videoBroadcast", 0));
  EXPECT_TRUE(ItemParser::isEqual("object.item.videoItem", "object.item.videoItem.videoBroadcast", 21));
  EXPECT_FALSE(ItemParser::isEqual("abc", nullptr, 0));
}

// Media-server dates are Japan time whatever the host's zone says.
TEST(ItemParserTest, DatesAreJapanTimeInEveryHostZone) {
  const char* saved = getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned. After the
  // loop, saved serves only to tell whether TZ was set at all.
  const std::string keep = saved ? saved : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; without it the loop could test the same zone three
    // times.
    tzset();
    EXPECT_EQ(ItemParser::toTime("2026-12-17T21:00:00"), 1797508800) << zone;
    // In July New York is on summer time, so a conversion that leaned on the host's zone would be
    // an hour off its winter result. The text also shows that a "+09:00" suffix is accepted.
    EXPECT_EQ(ItemParser::toTime("2026-07-01T09:00:00+09:00"), 1782864000) << zone;  // summer
    EXPECT_EQ(ItemParser::toTime("2026-12-17T21:00:0"), 0) << zone;  // 18 characters
    EXPECT_EQ(ItemParser::toTime(nullptr), 0);
    EXPECT_EQ(ItemParser::toTimeText(1797508800), "2026-12-17T21:00:00") << zone;
    EXPECT_EQ(ItemParser::toTimeText(1782864000), "2026-07-01T09:00:00") << zone;
  }
  // The zone belongs to the whole process, so it is put back for the tests that run after this
  // one. A variable that was not set before is removed, since an empty TZ is not the same as none.
  if (saved) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(ItemParserTest, ElementAccessors) {
  // Three x elements, the middle one empty, separate an element without text from an index past
  // the end.
  IXML_Document* d = ixmlParseBuffer(
      "<r><item id=\"a\"><x>1</x><x/><x>3</x><y k=\"v\">t</y></item></r>");
  ASSERT_NE(d, nullptr);
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(d, "item");
  auto* item = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, 0));
  EXPECT_STREQ(ItemParser::getElementValueByTag(item, "x"), "1");
  EXPECT_EQ(ItemParser::getElementValueByTag(item, "z"), nullptr);
  IXML_NodeList* xs = nullptr;
  // The list is handed out through the pointer and becomes the caller's to free. Passing null, as
  // for "y" below, asks for the count alone.
  EXPECT_EQ(ItemParser::getNumberOfElementsByTag(item, "x", &xs), 3);
  EXPECT_STREQ(ItemParser::getElementValueByIndex(xs, 2), "3");
  // An empty element gives null, just like the index 3 past the end, so null does not tell the two
  // apart. The count does.
  EXPECT_EQ(ItemParser::getElementValueByIndex(xs, 1), nullptr);
  EXPECT_EQ(ItemParser::getElementValueByIndex(xs, 3), nullptr);
  ixmlNodeList_free(xs);
  EXPECT_EQ(ItemParser::getNumberOfElementsByTag(item, "y", nullptr), 1);
  EXPECT_STREQ(ItemParser::getAttributeValueByIndex(items, 0, "id"), "a");
  EXPECT_EQ(ItemParser::getAttributeValueByIndex(items, 0, "none"), nullptr);
  EXPECT_EQ(ItemParser::getAttributeValueByIndex(items, 1, "id"), nullptr);
  ixmlNodeList_free(items);
  ixmlDocument_free(d);
}

}  // namespace
