// The content-directory vocabulary: item records and their equality, the DIDL-Lite readers,
// the channel and programme records and the additional-symbol table.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/cds_item_parser.h"

namespace {

// Checks the parsers by wrapping small item texts in a DIDL-Lite root, running one reader over
// them and comparing the records that come out. The root declares the namespace prefixes the items
// use, so a test supplies just the body. One full broadcast item serves the broadcast, equality,
// channel and programme tests, while the others build short items around a single rule. Records
// filled by a parser are cleared first where the test depends on fields the parser leaves alone.
std::string didl(const std::string& body) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
         "xmlns:arib=\"urn:schemas-arib-or-jp:elements-1-0/\" "
         "xmlns:bz=\"urn:schemas-tavrel-com:metadata-1-0/bz/\">" + body + "</DIDL-Lite>";
}

// The item repeats some elements on purpose: two res elements with different protocols, two genres
// and two affiliation ids. Changing a value here affects several tests.
const char* kChannel =
    "<item id=\"0x7fe0.0x7fe0.0x0400\" parentID=\"11\" restricted=\"1\">"
    "<dc:title>Evening News</dc:title><upnp:class>object.item.videoItem.videoBroadcast</upnp:class>"
    "<res protocolInfo=\"http-get:*:video/mpeg:*\">http://h/other</res>"
    "<res protocolInfo=\"http-get:*:video/X-bzd1:*\">http://h/live?ch=1</res>"
    "<arib:objectType>ARIB_TB</arib:objectType><upnp:genre>news</upnp:genre><upnp:genre>talk</upnp:genre>"
    "<upnp:channelName>NHK G</upnp:channelName><upnp:channelNr>0112</upnp:channelNr>"
    "<upnp:scheduledStartTime>2026-12-17T19:00:00</upnp:scheduledStartTime>"
    "<upnp:scheduledEndTime>2026-12-17T19:30:00</upnp:scheduledEndTime>"
    "<dc:description>Today</dc:description><upnp:icon arib:resolution=\"36x20\">http://h/logo</upnp:icon>"
    "<arib:videoComponentType>179</arib:videoComponentType>"
    "<arib:audioComponentType>3</arib:audioComponentType>"
    "<arib:dataProgramInfo sync=\"1\">0</arib:dataProgramInfo><arib:captionInfo>1</arib:captionInfo>"
    "<upnp:signalStrength>80</upnp:signalStrength><upnp:signalLocked>1</upnp:signalLocked>"
    "<bz:networkID>0x7fe0</bz:networkID><bz:transportStreamID>0x7fe0</bz:transportStreamID>"
    "<bz:serviceID>0x0400</bz:serviceID><bz:serviceType>0x01</bz:serviceType>"
    "<bz:genreCode>0x000102</bz:genreCode><bz:presentEventID>0x1234</bz:presentEventID>"
    "<bz:followingEventID>0x1235</bz:followingEventID><bz:onesegServiceID>0x0598</bz:onesegServiceID>"
    "<bz:frequency>557</bz:frequency><bz:affiliationID>0x01</bz:affiliationID>"
    "<bz:affiliationID>0x02</bz:affiliationID><bz:originalMpeg2>1</bz:originalMpeg2>"
    "<upnp:rating>4</upnp:rating></item>";

TEST(CdsParser, BroadcastItemsFillEveryProperty) {
  std::vector<BzVideoBroadcast> list;
  // The first item has no id and must be dropped, which is why the list is expected to hold one
  // entry.
  const std::string d = didl(std::string("<item><dc:title>no id</dc:title></item>") + kChannel);
  ASSERT_EQ(CdsItemParser::getVideoBroadcasts(d.c_str(), list), 0u);
  ASSERT_EQ(list.size(), 1u);
  const BzVideoBroadcast& r = list[0];
  EXPECT_EQ(r.object_id, "0x7fe0.0x7fe0.0x0400");
  EXPECT_EQ(r.parentID, "11");
  EXPECT_EQ(r.restricted, "1");
  EXPECT_EQ(r.dc_title, "Evening News");
  EXPECT_EQ(r.upnp_class, "object.item.videoItem.videoBroadcast");
  // The second res is chosen because of its X-bzd1 protocol, not because of its position.
  EXPECT_EQ(r.res, "http://h/live?ch=1");
  EXPECT_EQ(r.upnp_genre, (TextList{"news", "talk"}));
  EXPECT_EQ(r.upnp_icon_arib_resolution, "36x20");
  EXPECT_EQ(r.arib_dataProgramInfo_sync, "1");
  EXPECT_EQ(r.bz_serviceType, "0x01");
  EXPECT_EQ(r.bz_affiliationID, (TextList{"0x01", "0x02"}));
  // In a broadcast item the originalMpeg2 element lands in bz_channelOriginalMpeg2 and the plain
  // field stays empty. For recordings it is the other way, as RecordedItemsAndCloudIds shows.
  EXPECT_EQ(r.bz_channelOriginalMpeg2, "1");
  EXPECT_EQ(r.bz_originalMpeg2, "");
  EXPECT_EQ(r.upnp_tuned, "");
  auto fields = CdsItemParser::fieldsOf(r);
  EXPECT_EQ(fields.front().first, "object_id");
  // The class must be listed once, so that code walking the fields does not meet it twice.
  EXPECT_EQ(std::count_if(fields.begin(), fields.end(), [](auto& f) { return f.first == "upnp_class"; }), 1);
}

// The protocolInfo must match in full and the first match wins. A res without the attribute, or
// with extra text after the last colon as in the third case, leaves the URL empty.
TEST(CdsParser, ResourceChoice) {
  struct Case {
    const char* res;
    const char* url;
  };
  const Case cases[] = {
      {"<res protocolInfo=\"http-get:*:video/mpeg:*\">a</res><res protocolInfo=\"http-get:*:video/X-bzd1:*\">b</res>", "b"},
      {"<res>a</res>", ""},
      {"<res protocolInfo=\"http-get:*:video/X-bzd1:*;x\">a</res>", ""},
      {"<res protocolInfo=\"http-get:*:video/X-bzd1:*\">a</res><res protocolInfo=\"http-get:*:video/X-bzd1:*\">b</res>", "a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<BzVideoBroadcast> list;
    CdsItemParser::getVideoBroadcasts(didl(std::string("<item id=\"1\">") + c.res + "</item>").c_str(), list);
    // The item is kept even when no resource fits, so a missing URL does not remove it from the
    // list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].res, c.url) << c.res;
  }
}

TEST(CdsParser, RecordedItemsAndCloudIds) {
  const std::string d = didl(
      "<item id=\"7\" parentID=\"20\"><upnp:class>object.item.videoItem.videoBroadcast</upnp:class>"
      "<res protocolInfo=\"http-get:*:video/X-bzd1:*\" duration=\"0:30:00\">http://h/rec/7</res>"
      "<bz:thumbnail count=\"5\" interval=\"60\">http://h/t</bz:thumbnail><bz:serviceType>1</bz:serviceType>"
      "<bz:originalMpeg2>1</bz:originalMpeg2><bz:viewingState>PLAYED</bz:viewingState></item>"
      "<item id=\"abc\"/>");
  // The same text is read twice, with the last argument false and then true, to show that the flag
  // changes the ids.
  std::vector<BzVideoItem> plain, cloud;
  CdsItemParser::getVideoItems(d.c_str(), plain, false);
  CdsItemParser::getVideoItems(d.c_str(), cloud, true);
  ASSERT_EQ(plain.size(), 2u);
  // The class is the general video item class although the text says videoBroadcast, so it does
  // not come straight from the element.
  EXPECT_EQ(plain[0].upnp_class, "object.item.videoItem");
  EXPECT_EQ(plain[0].res_duration, "0:30:00");
  EXPECT_EQ(plain[0].bz_thumbnail_count, "5");
  EXPECT_EQ(plain[0].bz_thumbnail_interval, "60");
  EXPECT_EQ(plain[0].bz_serviceType, "");  // not read for recordings
  EXPECT_EQ(plain[0].bz_originalMpeg2, "1");
  EXPECT_EQ(plain[0].bz_viewingState, "PLAYED");
  ASSERT_EQ(cloud.size(), 2u);
  // A cloud id is the number added to 200000000000: "7" gives 200000000007, and "abc", which has
  // no digits, gives the base itself.
  EXPECT_EQ(cloud[0].object_id, "200000000007");
  EXPECT_EQ(cloud[1].object_id, "200000000000");
  std::vector<BzVideoItem> none;
  // Broken XML is no error for this reader: it returns 0 and the list stays empty.
  // getContainerItems answers a broken text with kBadArgument instead.
  EXPECT_EQ(CdsItemParser::getVideoItems("<DIDL-Lite><item", none, false), 0u);
  EXPECT_TRUE(none.empty());
}

TEST(CdsParser, ContainersAndTextItems) {
  std::vector<BzObject> containers;
  EXPECT_EQ(CdsItemParser::getContainerItems(
                didl("<container id=\"11\" parentID=\"0\" restricted=\"1\"><dc:title>TB</dc:title></container>"
                     "<container/>").c_str(), containers), 0u);
  // The second container has no id and is dropped.
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].object_id, "11");
  // The title is present in the text but is not read for containers.
  EXPECT_EQ(containers[0].dc_title, "");
  EXPECT_EQ(CdsItemParser::getContainerItems("<<", containers), CdsItemParser::kBadArgument);

  std::vector<BzEmmMail> mails;
  CdsItemParser::getEmmMails(didl("<item id=\"m\"><dc:title>t</dc:title><bz:messageID>3</bz:messageID>"
                                  "<bz:reading>1</bz:reading></item>").c_str(), mails);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].bz_messageID, "3");
  EXPECT_EQ(mails[0].dc_title, "t");

  // The tuner readers take a single element, not a text, so the document is parsed here and has to
  // outlive the item pointers.
  IXML_Document* doc = ixmlParseBuffer(didl(
      "<item id=\"t\"><upnp:class>object.item.textItem.tunerInfo</upnp:class>"
      "<bz:fwVersion>1.2</bz:fwVersion><bz:remoteControl type=\"x\" Account=\"me\">on</bz:remoteControl></item>"
      "<item id=\"s\"><upnp:class>object.item.textItem.tunerState</upnp:class>"
      "<bz:stateCode>1</bz:stateCode><bz:stateCode>2</bz:stateCode></item>"
      "<item><upnp:class>object.item.textItem.tunerInfo</upnp:class></item>").c_str());
  ASSERT_NE(doc, nullptr);
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
  // ixml lists hold nodes, and the cast is valid because the list was made by tag name and so
  // holds elements.
  auto item = [&](int i) { return reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, i)); };
  BzTunerInfo info;
  EXPECT_EQ(CdsItemParser::getTunerInfo(item(0), info), 0u);
  EXPECT_EQ(info.bz_fwVersion, "1.2");
  EXPECT_EQ(info.bz_remoteControl, "on");
  EXPECT_EQ(info.bz_remoteControl_type, "x");
  EXPECT_EQ(info.bz_remoteControl_Account, "me");
  BzTunerState state;
  // The preset "0" shows that the codes are appended: the result is "0", "1", "2", and a caller
  // who wants just the new ones must clear the list first.
  state.bz_stateCodes = {"0"};
  EXPECT_EQ(CdsItemParser::getTunerState(item(1), state), 0u);
  EXPECT_EQ(state.bz_stateCodes, (TextList{"0", "1", "2"}));
  // Item 1 is a tunerState, so its class does not fit. Item 2 has the right class but no id, and
  // gets the same kWrongItem.
  EXPECT_EQ(CdsItemParser::getTunerInfo(item(1), info), CdsItemParser::kWrongItem);
  EXPECT_EQ(CdsItemParser::getTunerInfo(item(2), info), CdsItemParser::kWrongItem);
  EXPECT_EQ(CdsItemParser::getTunerInfo(nullptr, info), CdsItemParser::kBadArgument);
  // Freeing the list does not free the nodes, which belong to the document and go with it on the
  // next line.
  ixmlNodeList_free(items);
  ixmlDocument_free(doc);
}

// Equality covers the programme and channel properties but not the object fields or the signal
// strength, so a changed level alone does not make a broadcast count as different.
TEST(CdsParser, BroadcastEqualityIgnoresTheSignalStrengthAndTheObjectFields) {
  std::vector<BzVideoBroadcast> list;
  CdsItemParser::getVideoBroadcasts(didl(kChannel).c_str(), list);
  const BzVideoBroadcast a = list.at(0);
  BzVideoBroadcast b = a;
  EXPECT_TRUE(a == b);
  b.upnp_signalStrength = "10";
  b.object_id = "x";
  b.parentID = b.restricted = b.dc_title = b.upnp_class = "y";
  EXPECT_TRUE(a == b);
  // A moved record must still compare equal, which would fail if the move lost one of the compared
  // fields. b is not used after this.
  BzVideoBroadcast moved = std::move(b);
  EXPECT_TRUE(a == moved);
  // Each call changes a fresh copy of a, so one change cannot hide another.
  auto differs = [&](auto change) {
    BzVideoBroadcast c = a;
    change(c);
    return !(a == c);
  };
  // Lists are compared in order: swapping "news" and "talk" already makes a difference.
  EXPECT_TRUE(differs([](BzVideoBroadcast& c) { std::swap(c.upnp_genre[0], c.upnp_genre[1]); }));
  // An empty entry counts as well, because the lists then differ in length.
  EXPECT_TRUE(differs([](BzVideoBroadcast& c) { c.upnp_genre.push_back(""); }));
  EXPECT_TRUE(differs([](BzVideoBroadcast& c) { c.arib_audioComponentType.push_back("3"); }));
  EXPECT_TRUE(differs([](BzVideoBroadcast& c) { c.upnp_signalLocked = "0"; }));
  EXPECT_TRUE(differs([](BzVideoBroadcast& c) { c.bz_affiliationID.clear(); }));
  EXPECT_TRUE(differs([](BzVideoBroadcast& c) { c.bz_genreCode = "0x1"; }));
  // This field is not part of the comparison for broadcasts, whose value is held in
  // bz_channelOriginalMpeg2.
  EXPECT_FALSE(differs([](BzVideoBroadcast& c) { c.bz_originalMpeg2 = "1"; }));
}

TEST(CdsParser, ChannelRecords) {
  DMXParam::Channel c[2];
  // Cleared so that a field the parser does not touch reads as zero or empty, which the URL check
  // relies on.
  memset(c, 0, sizeof c);
  const std::string d = didl(kChannel);
  ASSERT_EQ(CdsItemParser::getChannel(d.c_str(), c, 1), 0u);
  EXPECT_EQ(c[0].charCode, 3);
  EXPECT_EQ(c[0].mediaType, 1);
  EXPECT_STREQ(c[0].url, "");  // two res elements: the URL is left as it was
  EXPECT_EQ(c[0].intensity, 80u);
  EXPECT_EQ(c[0].frequency, 557u);
  // The last digit of "0112" is the branch and the rest is the channel number: 112 gives 11 and 2.
  EXPECT_EQ(c[0].threeDigitNumber, 11);
  EXPECT_EQ(c[0].branchNumber, 2);
  EXPECT_EQ(c[0].originalNetworkId, 0x7fe0);
  EXPECT_EQ(c[0].serviceId, 0x0400);
  EXPECT_EQ(c[0].oneSegServiceId, 0x0598u);
  EXPECT_EQ(c[0].serviceType, 1);
  EXPECT_EQ(c[0].isOriginalMpeg2, 1);
  EXPECT_STREQ(c[0].serviceNameUtf8, "NHK G");
  // The length leaves out the terminating zero.
  EXPECT_EQ(c[0].serviceNameLength, 5);
  // The count must equal the number of items: asking for two when the text holds one is refused,
  // although the array has room.
  EXPECT_EQ(CdsItemParser::getChannel(d.c_str(), c, 2), CdsItemParser::kBadArgument);
  EXPECT_EQ(CdsItemParser::getChannel("<x", c, 0), CdsItemParser::kBadArgument);
  // A single res is taken whatever its protocol, even with no protocolInfo. getVideoBroadcasts
  // would leave this URL empty.
  ASSERT_EQ(CdsItemParser::getChannel(didl("<item id=\"1\"><res>http://one</res></item>").c_str(), c, 1), 0u);
  EXPECT_STREQ(c[0].url, "http://one");
}

// The service name is cut at 30 bytes, but never inside a character.
TEST(CdsParser, ChannelNameIsCutAtTheLastWholeCharacter) {
  struct Case {
    std::string name;
    size_t stored;
  };
  const std::string kana = "\xE3\x83\x86";  // three bytes
  // The cases sit around the 30-byte limit. Twenty-seven letters and one three-byte character fill
  // it exactly, and the "b" is dropped; eleven such characters are 33 bytes and lose the last one;
  // 29 letters and a two-byte character would reach 31, so 29 remain.
  const Case cases[] = {
      {std::string(30, 'a'), 30},
      {std::string(31, 'a'), 30},
      {std::string(28, 'a') + kana, 28},  // the character would end at byte 31
      {std::string(27, 'a') + kana + "b", 30},
      {kana + kana + kana + kana + kana + kana + kana + kana + kana + kana + kana, 30},
      {std::string(29, 'a') + "\xC3\xA9", 29},
  };
  for (const Case& c : cases) {
    DMXParam::Channel ch;
    memset(&ch, 0, sizeof ch);
    const std::string d = didl("<item id=\"1\"><upnp:channelName>" + c.name + "</upnp:channelName></item>");
    ASSERT_EQ(CdsItemParser::getChannel(d.c_str(), &ch, 1), 0u);
    EXPECT_EQ(ch.serviceNameLength, c.stored) << c.name;
    EXPECT_EQ(strlen(ch.serviceNameUtf8), c.stored);
    // The stored text must be an exact prefix of the name, so a cut may shorten it but not alter a
    // byte.
    EXPECT_EQ(std::string(ch.serviceNameUtf8), c.name.substr(0, c.stored));
  }
}

TEST(CdsParser, ProgramRecords) {
  DMXParam::Program p;
  memset(&p, 0, sizeof p);
  uint16_t following = 0;
  ASSERT_EQ(CdsItemParser::getProgram(didl(kChannel).c_str(), &p, 1, &following), 0u);
  EXPECT_EQ(p.charCode, 3);
  EXPECT_EQ(p.exist, 1);
  // exist is 1 for this item, while the bare item in ProgramComponentAndItemCaps leaves it at 0.
  EXPECT_EQ(p.eventId, 0x1234);
  // The following event id comes back through its own pointer, which may be null as the later
  // calls show.
  EXPECT_EQ(following, 0x1235);
  EXPECT_STREQ(p.eventNameUtf8, "Evening News");
  EXPECT_EQ(p.eventNameLength, 12u);
  EXPECT_EQ(p.eventDescriptionLength, 5u);
  // From 19:00 to 19:30 is 30 minutes, stored as 1800 seconds.
  EXPECT_EQ(p.duration, 1800);
  EXPECT_EQ(p.startTime, 1797501600 - 0);  // 19:00 in Japan is 10:00 UTC
  EXPECT_EQ(p.component.videoCount, 1);
  EXPECT_EQ(p.component.video.type, 179);
  EXPECT_EQ(p.component.audioCount, 1);
  EXPECT_EQ(p.component.audio[0].type, 3);
  EXPECT_EQ(p.component.subtitleCount, 1);
  EXPECT_EQ(p.component.subtitle.languageCount, 1);
  // The genre code is stored lowest byte first: 0x000102 becomes 0x02, 0x01, 0x00.
  EXPECT_EQ(p.genre[0], 0x02);
  EXPECT_EQ(p.genre[1], 0x01);
  EXPECT_EQ(p.genre[2], 0x00);
  EXPECT_EQ(p.rating, 4);
  // With a count of 0 the broken text is not reported, but with 1 it is. getChannel differs here
  // and refuses the same text even for 0.
  EXPECT_EQ(CdsItemParser::getProgram("<x", &p, 0, nullptr), 0u);
  EXPECT_EQ(CdsItemParser::getProgram("<x", &p, 1, nullptr), CdsItemParser::kBadArgument);
}

TEST(CdsParser, ProgramComponentAndItemCaps) {
  std::string body = "<item id=\"1\">";
  // Ten audio components are offered and eight are kept, in the order they appear.
  for (int i = 0; i < 10; ++i) body += "<arib:audioComponentType>" + std::to_string(i + 1) + "</arib:audioComponentType>";
  // The name has five bytes and 19 spaces follow, so the text starts at byte 24. i % 10 keeps the
  // name at five bytes once i reaches two digits.
  for (int i = 0; i < 20; ++i)
    body += "<arib:longDescription>name" + std::to_string(i % 10) + std::string(19, ' ') + "text " +
            std::to_string(i) + "</arib:longDescription>";
  body += "</item>";
  DMXParam::Program p;
  memset(&p, 0, sizeof p);
  ASSERT_EQ(CdsItemParser::getProgram(didl(body).c_str(), &p, 1, nullptr), 0u);
  EXPECT_EQ(p.component.audioCount, 8);
  EXPECT_EQ(p.component.audio[7].type, 8);
  // Twenty descriptions are offered and sixteen kept. The last one kept is number 15, hence
  // "name5" with "text 15".
  EXPECT_EQ(p.itemCount, 16);
  EXPECT_STREQ(p.item[15].nameUtf8, "name5");
  EXPECT_EQ(p.item[15].nameLength, 5u);
  EXPECT_STREQ(p.item[15].textUtf8, "text 15");
  EXPECT_EQ(p.item[15].textLength, 7u);
  EXPECT_EQ(p.exist, 0);
}

// The lengths of the title, the description and the extended items are those of the bytes
// stored, so a reader that trusts them stays inside the field.
TEST(CdsParser, ProgramLengthsAreThoseOfTheStoredBytes) {
  struct Case {
    size_t title, description, itemText;
    uint32_t titleLength, descriptionLength, itemTextLength;
  };
  // The rows are well below the limits, exactly at them and above them. In the last row 300, 700
  // and 3000 bytes are stored as 240, 480 and 1200, and the lengths must follow the stored bytes.
  const Case cases[] = {
      {10, 10, 10, 10, 10, 10},
      {240, 480, 1200, 240, 480, 1200},
      {300, 700, 3000, 240, 480, 1200},
  };
  for (const Case& c : cases) {
    // Four letters and twenty spaces again put the text at byte 24, and the padding must not count
    // towards the name's length of 4.
    const std::string item = "name" + std::string(20, ' ') + std::string(c.itemText, 'x');
    const std::string d = didl("<item id=\"1\"><dc:title>" + std::string(c.title, 't') +
                               "</dc:title><dc:description>" + std::string(c.description, 'd') +
                               "</dc:description><arib:longDescription>" + item +
                               "</arib:longDescription><arib:longDescription>short</arib:longDescription></item>");
    DMXParam::Program p;
    memset(&p, 0, sizeof p);
    ASSERT_EQ(CdsItemParser::getProgram(d.c_str(), &p, 1, nullptr), 0u);
    EXPECT_EQ(p.eventNameLength, c.titleLength);
    // Comparing strlen with the length also proves that the terminating zero stands right after
    // the stored bytes.
    EXPECT_EQ(strlen(p.eventNameUtf8), c.titleLength);
    EXPECT_EQ(p.eventDescriptionLength, c.descriptionLength);
    EXPECT_EQ(strlen(p.eventDescriptionUtf8), c.descriptionLength);
    EXPECT_EQ(p.item[0].textLength, c.itemTextLength);
    EXPECT_EQ(strlen(p.item[0].textUtf8), c.itemTextLength);
    EXPECT_EQ(p.item[0].nameLength, 4u);
    EXPECT_STREQ(p.item[1].nameUtf8, "short");  // no space: the whole value is the name
    EXPECT_EQ(p.item[1].nameLength, 5u);
    EXPECT_EQ(p.item[1].textLength, 0u);
  }
}

TEST(CdsParser, TagValues) {
  DMXParam::DmsContentEditable e;
  memset(&e, 0, sizeof e);
  e.protection = 1;
  strcpy(e.label, "my label");
  e.resumeOffset = 30;
  e.viewingState = 2;
  // The old content shows that makeTagValues replaces the text instead of adding to it.
  std::string out = "old";
  ASSERT_EQ(CdsItemParser::makeTagValues(&e, out), 0u);
  EXPECT_EQ(out, "<bz:protection>1</bz:protection>,<bz:label>my label</bz:label>,"
                 "<bz:resumeOffset>30</bz:resumeOffset>,<bz:viewingState>PLAYED</bz:viewingState>");
  // State 5 has no word, so its element is left out. The comma before it remains, and the last 38
  // characters are the resume element's 37 and that comma.
  e.viewingState = 5;
  CdsItemParser::makeTagValues(&e, out);
  EXPECT_EQ(out.substr(out.size() - 38), "<bz:resumeOffset>30</bz:resumeOffset>,");
  EXPECT_EQ(CdsItemParser::makeTagValues(nullptr, out), CdsItemParser::kBadArgument);
  // The null record must also clear the output, so no earlier tags are left for a caller who
  // ignores the result.
  EXPECT_EQ(out, "");
  EXPECT_EQ(CdsItemParser::appendTagValue(out, "a", nullptr), CdsItemParser::kBadArgument);
}

TEST(CdsParser, AdditionalSymbolsBecomeTheirJisX0213CodePoints) {
  struct Case {
    uint16_t from, to;
  };
  // The last two rows map to themselves: 0xE081 lies among the replaced code points but has no
  // entry, and 0x3042 is an ordinary character.
  const Case table[] = {
      {0xE080, 0x3402}, {0xE082, 0x351F}, {0xE083, 0x8A79}, {0xE085, 0xFA11}, {0xE086, 0x37E2},
      {0xE08F, 0x3EDA}, {0xE090, 0x4093}, {0xE094, 0x4264}, {0xE2F0, 0x2049}, {0xE2FF, 0x3251},
      {0xE380, 0x3252}, {0xE381, 0x3253}, {0xE382, 0x3254}, {0xE39D, 0x3255}, {0xE39E, 0x3256},
      {0xE39F, 0x3257}, {0xE3A0, 0x3258}, {0xE3A1, 0x3259}, {0xE3A2, 0x325A}, {0xE3A3, 0x24EB},
      {0xE3A4, 0x24EC}, {0xE3A5, 0x325B}, {0xE081, 0xE081}, {0x3042, 0x3042},
  };
  // Writes the three-byte form of UTF-8, which is right for code points from 0x0800 up, so it
  // suits both columns of the table. Equal lengths are what let the conversion work in place.
  auto utf8 = [](uint16_t cp) {
    return std::string{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
  };
  for (const Case& c : table) {
    // The symbol stands once after a one-byte and once after a two-byte character, so the walk has
    // to step over both lengths to find it.
    std::string s = "a" + utf8(c.from) + "\xC3\xA9" + utf8(c.from);
    std::vector<unsigned char> b(s.begin(), s.end());
    // The zero is counted in the length passed, as messageText does with its n + 1.
    b.push_back(0);
    convertArib_JisX0213_2004_Compatible_Utf8(b.data(), b.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data())), "a" + utf8(c.to) + "\xC3\xA9" + utf8(c.to))
        << std::hex << c.from;
  }
  // The first symbol, 0xE39D, is complete and becomes 0x3255, whose first byte is 0xE3. The second
  // lacks its third byte and must be left alone, without a read beyond the buffer.
  unsigned char tail[] = {'a', 0xEE, 0x8E, 0x9D, 0xEE, 0x8E};  // the last character is cut
  convertArib_JisX0213_2004_Compatible_Utf8(tail, sizeof tail);
  EXPECT_EQ(tail[1], 0xE3);
  EXPECT_EQ(tail[4], 0xEE);
  EXPECT_EQ(tail[5], 0x8E);
  unsigned char stray[] = {0x80, 0xEE, 0x8E, 0x9D};  // a continuation byte stops the walk
  convertArib_JisX0213_2004_Compatible_Utf8(stray, sizeof stray);
  // The complete symbol after the stray byte stays unconverted, since the walk has already ended.
  EXPECT_EQ(stray[1], 0xEE);
  // A null element gives an empty text, so callers can read an attribute without testing the
  // element first.
  EXPECT_EQ(getAttribute_safe(nullptr, "id"), "");
}

}  // namespace
