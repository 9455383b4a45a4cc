// The EPG event parser over events whose descriptors the test-broadcast generator writes (and
// a few hand-made ones where the generator has no writer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/bytes.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/jst.h"
#include "tv-app/receiver/vantor/epg_parser.h"

namespace {

using quarn::tsgen::Bytes;
namespace tsgen = quarn::tsgen;

// An event of service 0x0400, event 0x1234, filled, with the given descriptor loop (several
// descriptors back to back).
struct Event {
  explicit Event(const Bytes& loop, uint16_t sid = 0x0400) {
    EXPECT_EQ(event.initialize(), 0u);
    tsgen::ByteWriter w;
    tsgen::put_mjd_time(w, 1800000000);
    tsgen::put_bcd_duration(w, 5400);
    const Bytes fixed = w.take();
    std::copy(fixed.begin(), fixed.begin() + 5, event.startTime);
    std::copy(fixed.begin() + 5, fixed.end(), event.duration);
    event.serviceId = sid;
    event.eventId = 0x1234;
    event.status = 2;
    for (size_t at = 0; at + 2 <= loop.size();) {
      const size_t n = 2u + loop[at + 1];
      EXPECT_EQ(event.setDescriptor(loop.data() + at, static_cast<uint32_t>(n)), 0u);
      at += n;
    }
  }
  CEPGEvent event;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

std::string str(const uint8_t* b, size_t n) { return std::string(reinterpret_cast<const char*>(b), n); }

TEST(EpgParser, TimesIdsAndShortEventCut) {
  const std::string long_name(120, 'x');
  Event e(tsgen::descriptor(0x4D, cat({{'j', 'p', 'n', 120}, Bytes(long_name.begin(), long_name.end()), {0}})));
  CEPGParser p;
  ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
  ASSERT_TRUE(p.startTime);
  ASSERT_TRUE(p.duration);
  // The broadcast fields of Japan second 1800000000: 2027-01-15 08:00:00.
  EXPECT_EQ(p.startTime->date.year, 2027);
  EXPECT_EQ(p.startTime->date.month, 1);
  EXPECT_EQ(p.startTime->date.day, 15);
  EXPECT_EQ(p.startTime->time.hour, 8);
  EXPECT_EQ(p.duration->hour, 1);
  EXPECT_EQ(p.duration->minute, 30);
  EXPECT_EQ(p.serviceId, 0x0400);
  EXPECT_EQ(p.eventId, 0x1234);
  EXPECT_EQ(p.state, 2);
  EXPECT_EQ(p.eventNameLength, 96);
  EXPECT_EQ(str(p.eventName, 96), long_name.substr(0, 96));
  EXPECT_EQ(p.textLength, 0);
  Event texts(tsgen::descriptor(0x4D, cat({{'j', 'p', 'n', 1, 'n', 230}, Bytes(230, 'y')})));
  ASSERT_EQ(p.setEpgEvent(&texts.event), 0u);
  EXPECT_EQ(p.eventNameLength, 1);
  EXPECT_EQ(p.textLength, 192);

  // Undefined start and duration.
  std::fill(e.event.startTime, e.event.startTime + 5, 0xFF);
  std::fill(e.event.duration, e.event.duration + 3, 0xFF);
  ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
  EXPECT_FALSE(p.startTime);
  EXPECT_FALSE(p.duration);
  EXPECT_EQ(p.setEpgEvent(nullptr), kEpgParserEmptyArgument);
}

TEST(EpgParser, GeneratorProgrammesKeepTheirBytes) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(1800000000);
  const auto guide = tsgen::programme_guide(spec.now_utc, spec.streams[0].services[0]);
  ASSERT_FALSE(guide.empty());
  int checked = 0;
  for (size_t k = 0; k < guide.size() && checked < 20; ++k, ++checked) {
    const tsgen::Programme& g = guide[k];
    const tsgen::ExtendedItem items[] = {{"出演者", g.cast}, {"番組内容", g.description}};
    const tsgen::Genre genre[] = {g.genre};
    Event e(cat({tsgen::short_event_descriptor(g.name, g.text), tsgen::content_descriptor(genre),
                 tsgen::extended_event_descriptors(items)}));
    CEPGParser p;
    ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
    const Bytes name = tsgen::arib(g.name);
    EXPECT_EQ(str(p.eventName, p.eventNameLength), str(name.data(), std::min<size_t>(name.size(), 96)));
    EXPECT_EQ(p.contentNibbleLevel1[0], g.genre.level1);
    EXPECT_EQ(p.contentNibbleLevel2[0], g.genre.level2);
    EXPECT_EQ(p.contentNibbleLevel1[1], 0xFF);
    ASSERT_GE(p.numberOfItems, 1);
    const Bytes cast = tsgen::arib("出演者");
    EXPECT_EQ(str(p.items[0].itemDescription, p.items[0].itemDescriptionLength), str(cast.data(), cast.size()));
  }
}

TEST(EpgParser, GenresAndUserNibbles) {
  // (0xE0, user 0x01) then (0x02, user 0x00): one user byte, one genre 0/2.
  Event e(tsgen::descriptor(0x54, Bytes{0xE0, 0x01, 0x02, 0x00}));
  CEPGParser p;
  ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
  EXPECT_EQ(p.userNibble[0], 0x01);
  EXPECT_EQ(p.userNibble[1], 0xFF);
  EXPECT_EQ(p.contentNibbleLevel1[0], 0x0);
  EXPECT_EQ(p.contentNibbleLevel2[0], 0x2);
  EXPECT_EQ(p.contentNibbleLevel1[1], 0xFF);
  // Five genres and five user bytes: three and four are kept.
  Event many(tsgen::descriptor(0x54, Bytes{0x10, 0, 0x21, 0, 0x32, 0, 0x43, 0, 0x54, 0, 0xE0, 1, 0xE0, 2, 0xE0, 3,
                                           0xE0, 4, 0xE0, 5}));
  ASSERT_EQ(p.setEpgEvent(&many.event), 0u);
  EXPECT_EQ(p.contentNibbleLevel1[2], 0x3);
  EXPECT_EQ(p.contentNibbleLevel2[2], 0x2);
  EXPECT_EQ(p.userNibble[3], 4);
}

TEST(EpgParser, ExtendedItemsJoinAndAreBoundedByTheArray) {
  // Descriptions A, empty, B: two items, the second entry's text behind A's.
  const tsgen::ExtendedItem three[] = {{"A", "one"}, {"", "two"}, {"B", "three"}};
  Event e(tsgen::extended_event_descriptors(three));
  CEPGParser p;
  ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
  ASSERT_EQ(p.numberOfItems, 2);
  const Bytes one = tsgen::arib("one"), two = tsgen::arib("two");
  EXPECT_EQ(str(p.items[0].item, p.items[0].itemLength), str(one.data(), one.size()) + str(two.data(), two.size()));

  // Continuations stop at 440 bytes of item text.
  const std::string chunk(200, 'z');
  const tsgen::ExtendedItem joined[] = {{"A", chunk}, {"", chunk}, {"", chunk}};
  Event j(tsgen::extended_event_descriptors(joined));
  ASSERT_EQ(p.setEpgEvent(&j.event), 0u);
  EXPECT_EQ(p.items[0].itemLength, 440);

  // 300 items with descriptions: the loop counts add up to more than the 255-item array,
  // which holds what it can and no more.
  std::vector<std::string> texts;
  for (int k = 0; k < 300; ++k) texts.push_back(std::to_string(k));
  std::vector<tsgen::ExtendedItem> items;
  for (const std::string& t : texts) items.push_back({t, t});
  Event big(tsgen::extended_event_descriptors(items));
  ASSERT_EQ(p.setEpgEvent(&big.event), 0u);
  EXPECT_EQ(p.numberOfItems, 255);
  const Bytes last = tsgen::arib("254");
  EXPECT_EQ(str(p.items[254].itemDescription, p.items[254].itemDescriptionLength), str(last.data(), last.size()));
}

TEST(EpgParser, ComponentsAudioCaptionsAndData) {
  const std::string long_text(40, 'c');
  // Data content: a caption (0x0008) with a two-language selector, a BML data entry (0x000C)
  // and one of another kind (skipped).
  const Bytes caption = tsgen::descriptor(
      0xC7, Bytes{0x00, 0x08, 0x30, 9, 0x02, 0x01, 'j', 'p', 'n', 0x21, 'e', 'n', 'g', 0x00, 'j', 'p', 'n', 2, 'C', 'C'});
  const Bytes bml = tsgen::descriptor(0xC7, Bytes{0x00, 0x0C, 0x40, 0, 0, 'j', 'p', 'n', 1, 'D'});
  // A data entry (0x0007) whose 11-byte selector sets document resolution 5, the associated
  // contents flag and the content id flag, with content id 0x01020304 and version 0x0506.
  const Bytes ided = tsgen::descriptor(
      0xC7, Bytes{0x00, 0x07, 0x41, 11, 0x25, 0x18, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 'j', 'p', 'n', 0});
  // The same selector without the content id flag: id and version stay 0.
  const Bytes unided = tsgen::descriptor(
      0xC7, Bytes{0x00, 0x0B, 0x42, 11, 0x25, 0x08, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 'j', 'p', 'n', 0});
  const Bytes other = tsgen::descriptor(0xC7, Bytes{0x00, 0x09, 0x40, 0, 0, 'j', 'p', 'n', 0});
  Event e(cat({tsgen::component_descriptor(0x01, 0xB3, 0x00, long_text),
               tsgen::audio_component_descriptor(0x03, 0x10, 0x0F, true, 3, 7, long_text), caption, bml, ided,
               unided, other}));
  CEPGParser p;
  ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
  ASSERT_EQ(p.numberOfComponents, 1);
  EXPECT_EQ(p.components[0].component_type, 0xB3);
  EXPECT_EQ(p.components[0].textLength, 16);
  ASSERT_EQ(p.numberOfAudioComponents, 1);
  EXPECT_EQ(p.audioComponents[0].component_tag, 0x10);
  EXPECT_EQ(p.audioComponents[0].textLength, 33);
  EXPECT_EQ(p.audioComponents[0].main_component_flag, 1);
  ASSERT_EQ(p.numberOfCaptions, 1);
  EXPECT_EQ(p.captions[0].textLength, 2);
  EXPECT_EQ(p.captions[0].numberOfLanguages, 2);
  EXPECT_EQ(p.captions[0].languageTag[1], 1);
  EXPECT_EQ(p.captions[0].ISO_639_language_code[1], 0x656E67u);
  ASSERT_EQ(p.numberOfData, 3);
  EXPECT_EQ(p.data[0].entryComponent, 0x40);
  EXPECT_EQ(p.data[0].textLength, 1);
  EXPECT_EQ(p.data[0].contentIdFlag, 0);  // an empty selector
  EXPECT_EQ(p.data[1].entryComponent, 0x41);
  EXPECT_EQ(p.data[1].documentResolution, 5);
  EXPECT_EQ(p.data[1].associatedContentsFlag, 1);
  EXPECT_EQ(p.data[1].contentIdFlag, 1);
  EXPECT_EQ(p.data[1].contentId, 0x01020304u);
  EXPECT_EQ(p.data[1].contentVersion, 0x0506);
  EXPECT_EQ(p.data[2].associatedContentsFlag, 1);
  EXPECT_EQ(p.data[2].contentIdFlag, 0);
  EXPECT_EQ(p.data[2].contentId, 0u);
  EXPECT_EQ(p.data[2].contentVersion, 0);
}

TEST(EpgParser, CopyControlContractGroupsAndRating) {
  // Digital copy control with a maximum bit rate and one component entry with its own rate.
  const Bytes dcc = tsgen::descriptor(0xC1, Bytes{0b10'1'1'01'00, 0x40, 3, 0x10, 0b01'1'0'10'00, 0x30});
  // Contract: CA system 5, unit 1, two component tags, verification of 3 bytes, fee name empty.
  const Bytes contract = tsgen::descriptor(0xCB, Bytes{0x00, 0x05, 0x12, 0x10, 0x11, 3, 9, 8, 7, 0});
  // Groups: sharing with 0x0401 and 0x0400, a relay in the network, a relay to another one.
  const Bytes share = tsgen::descriptor(0xD6, Bytes{0x12, 0x04, 0x01, 0x00, 0x01, 0x04, 0x00, 0x00, 0x02});
  const Bytes relay_other = tsgen::descriptor(0xD6, Bytes{0x40, 0x7F, 0xE0, 0x7F, 0xE1, 0x05, 0x00, 0x00, 0x09});
  const Bytes relay_same = tsgen::descriptor(0xD6, Bytes{0x21, 0x04, 0x08, 0x00, 0x03});
  const Bytes rating = tsgen::descriptor(0x55, Bytes{'U', 'S', 'A', 9, 'J', 'P', 'N', 5});
  Event e(cat({dcc, contract, share, relay_other, relay_same, rating}));
  CEPGParser p;
  ASSERT_EQ(p.setEpgEvent(&e.event), 0u);
  EXPECT_TRUE(p.digitalCopyControlPresent);
  EXPECT_EQ(p.digital_recording_control_data, 2);
  EXPECT_EQ(p.maximum_bit_rate, 0x40);
  ASSERT_EQ(p.numberOfCopyControlComponents, 1);
  EXPECT_EQ(p.copyControlComponents[0].component_tag, 0x10);
  EXPECT_EQ(p.copyControlComponents[0].maximum_bit_rate, 0x30);
  EXPECT_TRUE(p.contractPresent);
  EXPECT_EQ(p.CA_system_id, 5);
  EXPECT_EQ(p.numberOfContractComponentTags, 2);
  EXPECT_EQ(p.contractVerificationInfoLength, 3);
  EXPECT_EQ(p.parentalRating, 5);
  ASSERT_EQ(p.numberOfEventShares, 2);
  ASSERT_EQ(p.numberOfEventGroups, 2);
  EXPECT_EQ(p.eventGroups[0].groupType, 2);
  EXPECT_EQ(p.eventGroups[0].serviceId, 0x0408);
  EXPECT_EQ(p.eventGroups[0].originalNetworkId, 0);
  EXPECT_EQ(p.eventGroups[1].groupType, 4);
  EXPECT_EQ(p.eventGroups[1].originalNetworkId, 0x7FE0);
  EXPECT_EQ(p.eventGroups[1].transportStreamId, 0x7FE1);
  EXPECT_EQ(p.eventGroups[1].serviceId, 0x0500);
  bool source = false;
  ASSERT_EQ(p.isSourceOfEventShare(&source), 0u);
  EXPECT_TRUE(source);
  ASSERT_EQ(p.isSourceOfEventShare(0x0401, &source), 0u);
  EXPECT_TRUE(source);
  ASSERT_EQ(p.isSourceOfEventShare(0x0402, &source), 0u);
  EXPECT_FALSE(source);

  // Sharing that lists only other services: not the source.
  Event borrowed(tsgen::descriptor(0xD6, Bytes{0x11, 0x04, 0x01, 0x00, 0x01}));
  ASSERT_EQ(p.setEpgEvent(&borrowed.event), 0u);
  ASSERT_EQ(p.isSourceOfEventShare(&source), 0u);
  EXPECT_FALSE(source);
  ASSERT_EQ(p.isSourceOfEventShare(0x0400, &source), 0u);
  EXPECT_FALSE(source);
  EXPECT_EQ(p.isSourceOfEventShare(nullptr), kEpgParserEmptyArgument);
  borrowed.event.status = 1;
  ASSERT_EQ(p.setEpgEvent(&borrowed.event), 0u);
  EXPECT_EQ(p.isSourceOfEventShare(&source), kEpgParserMissingDescriptor);

  // A contract with 13 component tags is not taken.
  Bytes tags13 = {0x00, 0x05, 0x1D};
  tags13.insert(tags13.end(), 13, 0x10);
  tags13.insert(tags13.end(), {0, 0});
  Event bad(tsgen::descriptor(0xCB, tags13));
  ASSERT_EQ(p.setEpgEvent(&bad.event), 0u);
  EXPECT_FALSE(p.contractPresent);
  EXPECT_FALSE(p.digitalCopyControlPresent);
}

}  // namespace
