// The CA-alternative component: replacement services and numbered messages from SDT linkage
// descriptors of type 3, the 201-item cache reusing the least recently announced service, and
// SDTs other taken only when asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_ca_alternative.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

namespace tsgen = quarn::tsgen;
using core_test::Bytes;
using core_test::CoreRig;
using core_test::NoteRecorder;

namespace {

constexpr uint16_t kSdtPid = 0x0011, kTsid = 0x7FE1, kOnid = 0x7FE1;

struct Announce {
  uint16_t sid;
  Bytes descriptors;
};

// Turns the announces into the SDT sections of one table. A long list comes back as several
// sections, so callers feed the whole vector and not just its first entry.
std::vector<Bytes> sdt(bool actual, uint16_t tsid, uint8_t version, const std::vector<Announce>& services) {
  std::vector<tsgen::SdtService> loop;
  for (const Announce& a : services) {
    tsgen::SdtService s;
    s.service_id = a.sid;
    s.descriptors = a.descriptors;
    loop.push_back(s);
  }
  return tsgen::sdt(actual, tsid, kOnid, version, loop);
}

// The replacement service is always placed in kTsid and kOnid, whichever stream's SDT carries the
// descriptor. An empty priv leaves the descriptor without a message number.
Bytes linkage(uint8_t type, uint16_t to, const Bytes& priv) { return tsgen::linkage_descriptor(kTsid, kOnid, to, type, priv); }

// Private data of a message: the number, then length bytes counting up from fill, so message(5,
// 10, 0x30) is 0x05 followed by 0x30 to 0x39. The counting lets a test check both ends of the text
// and spot a shifted copy.
Bytes message(uint8_t number, size_t length, uint8_t fill) {
  Bytes b{number};
  for (size_t i = 0; i < length; ++i) b.push_back(static_cast<uint8_t>(fill + i));
  return b;
}

// Names the announcing service, the one whose SDT entry holds the linkage, and not the replacement
// it points to.
CVantorChannel key(uint16_t sid, uint16_t tsid = kTsid) {
  CVantorChannel c;
  c.network_id = kOnid;
  c.transport_stream_id = tsid;
  c.service_id = sid;
  return c;
}

// Each section is a part of its own, so it has been dispatched before the next one is delivered.
void feed(CoreRig& rig, const std::vector<Bytes>& sections) {
  for (const Bytes& s : sections) rig.feed({{kSdtPid, s}});
}

TEST(CaAlternative, MessagesAndReplacementServices) {
  CoreRig rig;
  auto* ca = rig.get<ICoreAribCaAlternative>(13);
  ASSERT_NE(ca, nullptr);
  NoteRecorder notes(ca->getNotificationCenter(), 1);
  ASSERT_EQ(0u, ca->start(false));
  // Service 0x0403 carries a type 2 linkage followed by a type 3 one. Both hold the same target
  // and message, so only their order and type can decide the outcome.
  Bytes type2_first = linkage(2, 0x0409, message(1, 3, 0x21));
  const Bytes then3 = linkage(3, 0x0409, message(1, 3, 0x21));
  type2_first.insert(type2_first.end(), then3.begin(), then3.end());
  feed(rig, sdt(true, kTsid, 1,
                {{0x0401, linkage(3, 0x0400, message(5, 10, 0x30))},
                 {0x0402, linkage(3, 0x0400, message(61, 4, 0x40))},
                 {0x0403, type2_first},
                 {0x0404, linkage(3, 0x0405, message(7, 170, 0x01))},
                 {0x0406, linkage(3, 0x0407, {})}}));
  // Asserted, not expected, because the next line indexes the first note.
  ASSERT_TRUE(notes.wait_for(0, 1));
  EXPECT_EQ(notes.notes()[0].value, 1u);

  VantorCaAlternativeInfo info{};
  const CVantorChannel s1 = key(0x0401);
  ASSERT_EQ(0u, ca->getCaAlternativeInfo(&info, &s1));
  EXPECT_EQ(info.service_id, 0x0400);
  EXPECT_EQ(info.transport_stream_id, kTsid);
  EXPECT_EQ(info.original_network_id, kOnid);
  EXPECT_EQ(info.message_number, 5);
  ASSERT_EQ(info.message_length, 10);
  EXPECT_EQ(info.message[0], 0x30);
  // The tenth byte of the text, 0x30 + 9; the number byte in front of it is not part of the
  // message.
  EXPECT_EQ(info.message[9], 0x39);

  const CVantorChannel s2 = key(0x0402);  // number 61: no message
  ASSERT_EQ(0u, ca->getCaAlternativeInfo(&info, &s2));
  EXPECT_EQ(info.message_number, 61);
  EXPECT_EQ(info.message_length, 0);

  const CVantorChannel s3 = key(0x0403);  // its first linkage is of type 2
  EXPECT_FALSE(ca->findCache(&s3));
  EXPECT_EQ(kCaAlternativeNoItem, ca->getCaAlternativeInfo(&info, &s3));

  const CVantorChannel s4 = key(0x0404);  // 170 bytes of text are cut to 160
  ASSERT_EQ(0u, ca->getCaAlternativeInfo(&info, &s4));
  ASSERT_EQ(info.message_length, 160);
  // The last byte kept: the text starts at 1, so index 159 holds 1 + 159 = 160.
  EXPECT_EQ(info.message[159], 160);

  const CVantorChannel s6 = key(0x0406);  // no private data: number 0, no text
  ASSERT_EQ(0u, ca->getCaAlternativeInfo(&info, &s6));
  EXPECT_EQ(info.message_number, 0);
  EXPECT_EQ(info.message_length, 0);
  EXPECT_EQ(info.service_id, 0x0407);

  // Null arguments are answered like an unknown service, even though s1 is in the cache.
  EXPECT_EQ(kCoreNotFound, ca->getCaAlternativeInfo(nullptr, &s1));
  EXPECT_EQ(kCoreNotFound, ca->getCaAlternativeInfo(&info, nullptr));
  EXPECT_FALSE(ca->findCache(nullptr));
  EXPECT_EQ(0u, ca->stop());
}

TEST(CaAlternative, CacheOf201ReusesTheLeastRecentlyAnnounced) {
  CoreRig rig;
  auto* ca = rig.get<ICoreAribCaAlternative>(13);
  NoteRecorder notes(ca->getNotificationCenter(), 1);
  ASSERT_EQ(0u, ca->start(false));
  std::vector<Announce> many;
  // One service more than the cache holds: ids 0x1000 to 0x10C9, announced in that order. The last
  // one has to take over the item of 0x1000, the service announced longest ago, and 0x1001 must
  // survive.
  for (uint16_t i = 0; i < 202; ++i) many.push_back({static_cast<uint16_t>(0x1000 + i), linkage(3, 0x0400, {})});
  const auto sections = sdt(true, kTsid, 1, many);
  // 202 services do not fit in one section. This makes sure that the cache is filled across
  // sections and is not emptied between them.
  ASSERT_GT(sections.size(), 1u);
  feed(rig, sections);
  // The component posts one note for each section, so this count means that the last service has
  // been taken in too.
  ASSERT_TRUE(notes.wait_for(0, sections.size()));
  const CVantorChannel oldest = key(0x1000), second = key(0x1001), newest = key(0x1000 + 201);
  EXPECT_FALSE(ca->findCache(&oldest));
  EXPECT_TRUE(ca->findCache(&second));
  EXPECT_TRUE(ca->findCache(&newest));
  EXPECT_EQ(0u, ca->stop());
}

TEST(CaAlternative, SdtOtherOnlyWhenAskedFor) {
  CoreRig rig;
  auto* ca = rig.get<ICoreAribCaAlternative>(13);
  NoteRecorder notes(ca->getNotificationCenter(), 1);
  const auto other = sdt(false, 0x7FE2, 1, {{0x0501, linkage(3, 0x0500, message(2, 2, 0x50))}});
  const auto actual = sdt(true, kTsid, 1, {{0x0401, linkage(3, 0x0400, {})}});
  // The key needs the transport stream of the SDT other, 0x7FE2; with the default kTsid it would
  // name a different service.
  const CVantorChannel remote = key(0x0501, 0x7FE2);
  ASSERT_EQ(0u, ca->start(false));
  feed(rig, other);
  feed(rig, actual);  // after the SDT other: its note shows the other was not taken
  ASSERT_TRUE(notes.wait_for(0, 1));
  EXPECT_FALSE(ca->findCache(&remote));
  EXPECT_EQ(0u, ca->stop());

  // Without this the note of the first run would satisfy wait_for at once, and notes()[0] would
  // still be the value 1 of the SDT actual.
  notes.clear();
  ASSERT_EQ(0u, ca->start(true));
  feed(rig, other);
  ASSERT_TRUE(notes.wait_for(0, 1));
  // The note's value tells the tables apart: 1 for an SDT actual, as in the first test, and 2 for
  // an SDT other.
  EXPECT_EQ(notes.notes()[0].value, 2u);
  EXPECT_TRUE(ca->findCache(&remote));
  VantorCaAlternativeInfo info{};
  ASSERT_EQ(0u, ca->getCaAlternativeInfo(&info, &remote));
  EXPECT_EQ(info.message_length, 2);
  EXPECT_EQ(0u, ca->stop());
}

}  // namespace
