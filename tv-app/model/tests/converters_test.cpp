// The engine record converters: channel records to channels (one-segment siblings, ticks,
// duplicates), channels and contents to records, programmes to events, and records whose
// lengths overrun their fields.
#include <cstring>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/tests/model_values.h"

namespace {

using mirsk::ChannelRef;
using mirsk::DataConverters;
using model_test::make;
using model_test::ModelValues;
using model_test::Spec;

// Builds a zeroed record with a UTF-8 name and a url that carries sid in hex. onid serves as both
// network and transport stream id, so two calls with the same onid and sid describe the same
// service.
DMXParam::Channel record(uint16_t onid, uint16_t sid, uint16_t number, uint32_t oneseg = 0) {
  DMXParam::Channel r;
  // Clearing first leaves the remote control key, the branch and the affiliation length at zero;
  // tests that need them set them afterwards.
  std::memset(&r, 0, sizeof r);
  r.charCode = 3;
  r.frequency = 557143000;
  r.originalNetworkId = onid;
  r.transportStreamId = onid;
  r.serviceId = sid;
  r.threeDigitNumber = number;
  r.serviceType = 1;
  r.oneSegServiceId = oneseg;
  std::strcpy(r.serviceNameUtf8, "クアーン");
  // The length counts the terminating zero: four characters of three bytes each give 13.
  r.serviceNameLength = static_cast<uint8_t>(std::strlen(r.serviceNameUtf8) + 1);
  std::snprintf(r.url, sizeof r.url, "http://10.0.0.2:40080/live/ch.%04x.bz1", sid);
  return r;
}

TEST_F(ModelValues, OneSegmentSiblingAndDuplicates) {
  // Record 0 yields the full service and its one-segment sibling, record 1 repeats record 0's ids
  // and adds nothing, and record 2 yields one channel: 2 + 0 + 1 = 3. The sibling comes directly
  // after its full service.
  DMXParam::Channel records[3] = {record(0x7FE1, 0x0400, 11, 0x0588), record(0x7FE1, 0x0400, 11),
                                  record(0x7FE1, 0x0408, 41)};
  records[0].affiliationIds[0] = 9;
  records[0].affiliationIdsLen = 1;
  // The callback turns a frequency into a physical channel number; 0xFFFFFFFF is its answer for
  // none.
  auto list = DataConverters::channelListFromDmxChannelList(records, 3, [](uint32_t f) {
    return f == 557143000 ? 27u : 0xFFFFFFFFu;
  });
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const ChannelRef& full = (*list)[0];
  const ChannelRef& one = (*list)[1];
  EXPECT_EQ(one->serviceId(), 0x0588);
  // The sibling of 11 gets the number 611 but is still displayed as 011, so the two values must
  // not be derived from each other by plain formatting.
  EXPECT_EQ(one->threeDigitNumbr(), 611);
  EXPECT_EQ(one->displayChannel(), "011");
  EXPECT_EQ(one->checked(), full->checked());
  EXPECT_EQ(one->serviceName(), "クアーン");
  // The record has a single url, and it names 0400. The sibling therefore keeps 0x0400 as its url
  // service id although its own service id is 0x0588.
  EXPECT_EQ(one->urlServiceId(), 0x0400);
  EXPECT_EQ(full->phyNumber(), 27u);
  EXPECT_EQ(full->affiliationIds(), std::vector<uint8_t>{9});
  // No records gives no list at all, not an empty one, so callers have to test the result before
  // using it.
  EXPECT_FALSE(DataConverters::channelListFromDmxChannelList(records, 0, nullptr));

  // When the callback finds no physical channel the key is left out; 0xFFFFFFFF is never stored as
  // if it were a number.
  auto no_phy = DataConverters::mutableDictionaryFromDmxChannel(records[2], [](uint32_t) { return 0xFFFFFFFFu; });
  EXPECT_FALSE(no_phy.count("phyNumber"));
}

TEST_F(ModelValues, DefaultTicksAndStoredTicks) {
  // With no stored choice the tick depends on the network, the service, the number and the key. On
  // network 4, 291 and 898 start unticked while 101 and 899 start ticked. The two 0x0401 rows
  // differ in the key alone: number 12 is unticked with key 1 and ticked with key 2.
  const struct {
    uint16_t onid, sid, number;
    uint8_t key;
    bool ticked;
  } cases[] = {
      {4, 291, 291, 0, false},     {4, 101, 101, 0, true},      {4, 898, 898, 0, false},     {4, 899, 899, 0, true},
      {0x7FE1, 0x0408, 21, 2, true}, {0x7FE1, 0x0410, 31, 3, true}, {0x7FE1, 0x0401, 12, 1, false},
      {0x7FE1, 0x0401, 12, 2, true}, {0x7FE1, 0x0598, 611, 1, true}, {7, 0x100, 55, 0, true},
      {6, 0x200, 1, 0, true},        {0x200, 0x8001, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.onid) + "/" + std::to_string(c.sid));
    DMXParam::Channel r = record(c.onid, c.sid, c.number);
    r.remoteControlKeyId = c.key;
    // A null callback is accepted here, and the full service is element 0.
    EXPECT_EQ(DataConverters::channelsFromDmxChannel(r, nullptr)[0]->checked(), c.ticked);
  }
  // A stored false wins over a default tick; a stored value of another kind does not count.
  quarn::UserDefaults::standard().set(mirsk::kChannelCheckedInfoKey,
                                      quarn::Dictionary{{"262245", false}, {"262246", "yes"}});
  // Stored ticks are keyed by network id * 65536 + service id in decimal: 4 * 65536 + 101 =
  // 262245.
  EXPECT_FALSE(DataConverters::channelsFromDmxChannel(record(4, 101, 101), nullptr)[0]->checked());
  // 262246 holds the text "yes", which is not a boolean, so service 102 falls back to its default
  // tick.
  EXPECT_TRUE(DataConverters::channelsFromDmxChannel(record(4, 102, 102), nullptr)[0]->checked());
}

TEST_F(ModelValues, ChannelToRecord) {
  // The 600 letters push the service id at the url's end beyond what the record can hold.
  ChannelRef ch = make({.sid = 0x0401, .number = 12, .branch = 3,
                        .url = "http://10.0.0.2:40080/live/ch." + std::string(600, 'a') + ".0401.bz1"});
  DMXParam::Channel r = DataConverters::dmxChannelFromChannel(*ch);
  EXPECT_EQ(r.threeDigitNumber, 12);
  EXPECT_EQ(r.branchNumber, 3);
  // The id survives in its own field although the cut url has lost its tail.
  EXPECT_EQ(r.urlServiceId, 0x0401);
  EXPECT_EQ(r.serviceNameLength, 0);
  EXPECT_EQ(r.charCode, 0);
  // An overlong url is cut to 511 bytes, leaving room for the terminating zero.
  EXPECT_EQ(std::strlen(r.url), 511u);
  // A broadcast type cannot be passed on as a wave unchanged: 8 becomes 1, although 4 happens to
  // stay 4.
  EXPECT_EQ(DataConverters::broadcastWaveFromBroadcastType(8), 1);
  EXPECT_EQ(DataConverters::broadcastWaveFromBroadcastType(4), 4);
}

// Returns a raw pointer that the caller must own. All texts, lengths and items start as zero, so a
// test fills in just the fields it checks.
DMXParam::Program* new_program() {
  auto* p = new DMXParam::Program;
  std::memset(p, 0, sizeof *p);
  p->charCode = 3;
  p->eventId = 0x1234;
  p->startTime = 1800000000;
  p->duration = 1800;
  return p;
}

TEST_F(ModelValues, ProgrammeToEvent) {
  std::unique_ptr<DMXParam::Program> p(new_program());
  std::strcpy(p->eventNameUtf8, "ニュース");
  p->eventNameLength = static_cast<uint32_t>(std::strlen(p->eventNameUtf8) + 1);
  // A length of 1 covers the terminating zero alone. The description is then empty, and its key is
  // left out of the dictionary.
  p->eventDescriptionLength = 1;
  // Claims more items than the array has; the list is expected to stop at 16.
  p->itemCount = 20;
  std::strcpy(p->item[0].nameUtf8, "A");
  p->item[0].nameLength = 2;
  std::strcpy(p->item[0].textUtf8, "x");
  p->item[0].textLength = 2;
  // Item 1 has a name but no text. It stays in the item list with a name alone, and is passed over
  // in the extended description.
  std::strcpy(p->item[1].nameUtf8, "B");
  p->item[1].nameLength = 2;
  p->genre[0] = 0x5A;
  auto d = DataConverters::eventDictionaryFromDmxProgram(*p, 0);
  EXPECT_EQ(d.at("ProgramEventName"), quarn::Value("ニュース"));
  EXPECT_FALSE(d.count("ProgramEventDescription"));
  EXPECT_EQ(d.at("ProgramExtendItemList").array()->size(), 16u);
  // Item 0 is the one item with both parts, so it alone forms a block; the last line break is the
  // closing one.
  EXPECT_EQ(d.at("ProgramEventExtendedDescription"), quarn::Value("\n\n***A***\nx\n"));
  // A next event id of 0 means none and leaves the key out, while 0x1235 below is carried into the
  // event.
  EXPECT_FALSE(d.count("ProgramNextEventId"));
  EXPECT_EQ(d.at("items").array()->at(1), quarn::Value(quarn::Dictionary{{"name", "B"}}));
  mirsk::Event e = DataConverters::eventFromDmxProgram(*p, 0x1235);
  EXPECT_EQ(e.eventName, "ニュース");
  EXPECT_EQ(e.nextEventId, 0x1235);
  EXPECT_EQ(e.eventId, 0x1234);

  // UTF-16 and Shift-JIS forms.
  p->charCode = 2;
  const char16_t title[] = u"ドラマ";
  std::memcpy(p->eventNameUtf16, title, sizeof title);
  // The UTF-16 length is in bytes, not characters: three characters and the zero make 8.
  p->eventNameLength = sizeof title;
  EXPECT_EQ(DataConverters::eventDictionaryFromDmxProgram(*p, 0).at("ProgramEventName"), quarn::Value("ドラマ"));
  p->charCode = 1;
  std::memset(p->eventNameSjis, 0, sizeof p->eventNameSjis);
  std::strcpy(p->eventNameSjis, "\x83\x68\x83\x89\x83\x7D");  // ドラマ
  // Three double-byte characters and the zero make 7 bytes.
  p->eventNameLength = 7;
  EXPECT_EQ(DataConverters::eventDictionaryFromDmxProgram(*p, 0).at("ProgramEventName"), quarn::Value("ドラマ"));

  // Items without both name and text give only the closing line break.
  quarn::Dictionary only_names{{"ProgramExtendItemList", quarn::Array{quarn::Dictionary{{"ProgramExtendItemName", "A"}}}}};
  EXPECT_EQ(mirsk::ExtendedStringFromEventInfo(only_names), "\n");
  // Without an item list the result is empty; a list with no usable item still gives the line
  // break.
  EXPECT_EQ(mirsk::ExtendedStringFromEventInfo({}), "");
}

// Every length field of the peer's records claims more than its field holds, and no text
// has a terminating zero: the readers stop at each field's end.
TEST_F(ModelValues, RecordsWhoseLengthsOverrunEveryField) {
  DMXParam::Channel c;
  // The fill also sets charCode to a value that is none of 1, 2 and 3, and the name is still
  // expected from the UTF-8 field.
  std::memset(&c, 'A', sizeof c);
  c.serviceNameLength = 255;
  c.affiliationIdsLen = 200;
  c.oneSegServiceId = 0;
  auto d = DataConverters::mutableDictionaryFromDmxChannel(c, nullptr);
  EXPECT_EQ(d.at("serviceName"), quarn::Value(std::string(sizeof c.serviceNameUtf8, 'A')));
  EXPECT_EQ(d.at("url").string()->size(), sizeof c.url);
  EXPECT_EQ(d.at("affiliationIds").array()->size(), 16u);

  std::unique_ptr<DMXParam::Program> p(new DMXParam::Program);
  std::memset(p.get(), 'B', sizeof *p);
  for (int32_t code : {3, 2, 1}) {
    SCOPED_TRACE(code);
    p->charCode = code;
    // The largest unsigned value would wrap to 0 if 1 were added and turn negative as a signed
    // 32-bit number; the description below uses the largest signed value.
    p->eventNameLength = 0xFFFFFFFF;
    p->eventDescriptionLength = 0x7FFFFFFF;
    p->itemCount = 255;
    for (auto& item : p->item) {
      item.nameLength = 0xFFFFFFFF;
      item.textLength = 0xFFFFFFFF;
    }
    auto e = DataConverters::eventDictionaryFromDmxProgram(*p, 1);
    // Sizes are compared for UTF-8 alone, where each filler byte is one output byte. UTF-16 would
    // read two fillers as one character, so its output size differs from the field's.
    if (code == 3) {
      EXPECT_EQ(e.at("ProgramEventName").string()->size(), sizeof p->eventNameUtf8);
      EXPECT_EQ(e.at("ProgramEventDescription").string()->size(), sizeof p->eventDescriptionUtf8);
      auto items = *e.at("ProgramExtendItemList").array();
      ASSERT_EQ(items.size(), 16u);
      // The last item is the one whose text would run past the item array if its length were
      // believed.
      EXPECT_EQ(items[15].find("ProgramExtendItemText")->string()->size(), sizeof p->item[0].textUtf8);
    }
  }
}

TEST_F(ModelValues, MediaContentToRecordClampsAndCutsAtWholeCharacters) {
  quarn::Dictionary info{{"object_id", "bz:1f"},
                         {"res", "https://cloud.example/rec/1.m3u8"},
                         {"dc_title", std::string(510, 'x') + "あ"},
                         {"serviceName", "クアーン総合テレビ"},  // 27 bytes
                         {"label", std::string(119, 'l') + "あ"},
                         {"viewingState", 5},
                         {"recordedQuality", 9},
                         {"broadcastWave", 1},
                         {"dc_date", quarn::Date{1.9}}};
  auto m = mirsk::MediaContent::initWithInfo(info);
  DMXParam::DmsContent r = DataConverters::dmsContentFromMediaContent(*m);
  // Out-of-range values are treated differently: a viewing state of 5 is lowered to 2, but a
  // quality of 9 becomes 0.
  EXPECT_EQ(r.viewingState, 2);
  EXPECT_EQ(r.recordedQuality, 0);
  // The fraction of the date is dropped, not rounded: 1.9 gives 1.
  EXPECT_EQ(r.dc_date, 1);
  EXPECT_EQ(r.broadcastWave, 2);
  EXPECT_EQ(r.isCloudContent, 1);
  EXPECT_STREQ(r.serviceNameUtf8, "クアーン総合");  // 18 bytes: the next character would pass 20
  EXPECT_EQ(r.serviceNameLength, 19);
  EXPECT_STREQ(r.label, std::string(119, 'l').c_str());
  EXPECT_STREQ(r.dc_title, std::string(510, 'x').c_str());
  EXPECT_STREQ(r.object_id, "bz:1f");
  auto wave = [](int64_t w) {
    auto c = mirsk::MediaContent::initWithInfo({{"broadcastWave", w}});
    return DataConverters::dmsContentFromMediaContent(*c).broadcastWave;
  };
  // The content's wave is an index and the record's is a bit: 0, 1 and 2 become 1, 2 and 4. An
  // index of 3 has no bit and gives 0.
  EXPECT_EQ(wave(0), 1);
  EXPECT_EQ(wave(2), 4);
  EXPECT_EQ(wave(3), 0);
}

}  // namespace
