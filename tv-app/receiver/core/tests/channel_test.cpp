// The channel record (equality, copying with cut names, clear, the terrestrial service type)
// and the layer's busy status and reference counting.
#include <gtest/gtest.h>

#include <cstring>

#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

namespace {

// Two records are equal when their ids and the counted part of their names agree. What lies past a
// count, and the reception level, may differ.
TEST(VantorChannel, EqualityIgnoresReceptionLevelAndBytesBeyondTheCounts) {
  CVantorChannel a, b;
  a.service_id = b.service_id = 0x0400;
  const uint8_t name[] = {0x30, 0x31, 0x32};
  a.setServiceName(name, 3);
  b.setServiceName(name, 3);
  b.service_name[5] = 0x77;  // past the length
  a.reception_level = 40;
  EXPECT_TRUE(a == b);
  b.ca_alternative_ids[2] = 1;
  EXPECT_FALSE(a == b);
  b.ca_alternative_ids[2] = 0;
  // Index 1 is inside the length of 3, so this byte counts, unlike the one at index 5 above.
  b.service_name[1] = 0;
  EXPECT_FALSE(a == b);
  // Neither order operator holds for these two unequal records, so "neither less nor greater" must
  // not be read as equality.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
}

TEST(VantorChannel, CopiesCutNamesAndFillEmptyOnes) {
  CVantorChannel a;
  uint8_t long_name[32];
  for (int i = 0; i < 32; ++i) long_name[i] = static_cast<uint8_t>(i + 1);
  a.setTsName(long_name, 32);
  // The setter cuts 32 bytes to the 20 the record keeps, and the length reports the cut size.
  EXPECT_EQ(a.getTsNameLength(), 20);
  // Length 0 with leftover 0x41 bytes: the copy must not carry them over but fill the whole name
  // with 0xFF, as in a newly constructed record.
  a.service_name_length = 0;
  std::memset(a.service_name, 0x41, sizeof a.service_name);
  a.affiliation_count = 200;  // a corrupt count is cut to the 12 bytes there are
  a.ca_contract[173] = 9;
  a.copy_control[3] = 5;
  CVantorChannel b(a);
  EXPECT_EQ(b.getTsNameLength(), 20);
  EXPECT_EQ(0, std::memcmp(b.getTSName(), long_name, 20));
  for (uint8_t byte : b.service_name) EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(b.getAffiliationIdNum(), 12);
  EXPECT_EQ(b.getCAContract()[173], 9);
  EXPECT_EQ(b.getCopyControl()[3], 5);
  CVantorChannel c;
  c = b;
  EXPECT_TRUE(c == b);
}

// Code that tests for an unset channel has to know which state it holds: construction leaves the
// number at 0 and the name filled with 0xFF, while clear sets the number to -1, the network id to
// 0xFFFF and the first name byte to 0.
TEST(VantorChannel, ClearDiffersFromConstruction) {
  CVantorChannel fresh, cleared;
  cleared.clear();
  EXPECT_EQ(fresh.get3DigitalNumber(), 0);
  EXPECT_EQ(cleared.get3DigitalNumber(), -1);
  EXPECT_EQ(cleared.getNetworkID(), 0xFFFF);
  EXPECT_EQ(cleared.getBroadcasterID(), 255);
  EXPECT_EQ(fresh.getBroadcasterID(), 0);
  EXPECT_EQ(cleared.getServiceType(), 14);
  EXPECT_EQ(cleared.getServiceName()[0], 0);
  EXPECT_EQ(fresh.getServiceName()[0], 0xFF);
  EXPECT_EQ(cleared.getSiPrimeTsID(), 0xFFFF);
}

// For standard 0 the type comes from bits 8-7 of the service id: 0x0408 has 0 there and gives 1,
// 0x0480 has 1 and 0x0500 has 2, which both give 3, and 0x0588 has 3 and gives 2. Standard 2
// answers 0 for the same ids that give 2 under standard 0.
TEST(VantorChannel, TerrestrialServiceType) {
  struct Case { uint16_t network, service; int32_t standard, type; };
  const Case cases[] = {
      {0x7FE8, 0x0588, 0, 2},  // bits 8-7 = 3: partial reception
      {0x0004, 0x0588, 0, 0},  // not a terrestrial network
      {0x7FE8, 0x0408, 0, 1},
      {0x7FE8, 0x0480, 0, 3},
      {0x7FE8, 0x0500, 0, 3},
      {0x0001, 0x0018, 1, 2},  // standard 1 reads bits 4-3
      {0x0001, 0x0008, 1, 3},
      {0x7FE8, 0x0588, 2, 0},
  };
  for (const Case& c : cases) {
    CVantorChannel ch;
    ch.network_id = c.network;
    ch.service_id = c.service;
    EXPECT_EQ(ch.getTerrestrialServiceType(c.standard), c.type) << std::hex << c.network << " " << c.service;
    // One-segment is the same decision as type 2, so the two methods must not drift apart.
    EXPECT_EQ(ch.isOneSegmentBroadcast(c.standard), c.type == 2);
  }
  CVantorChannel ids;
  ids.ca_alternative_ids[0] = 1;
  ids.ca_alternative_ids[1] = 2;
  ids.ca_alternative_ids[2] = 3;
  // Index 0 lands in the lowest 16 bits: 3 << 32 | 2 << 16 | 1.
  EXPECT_EQ(ids.getCaAlternativeServiceIds(), 0x000300020001ull);
}

TEST(VantorStatus, OneActivityAtATime) {
  CVantorStatus status;
  eVantorStatus s;
  EXPECT_EQ(status.getVantorStatus(nullptr), 0xC0040004u);
  ASSERT_EQ(status.getVantorStatus(&s), 0u);
  EXPECT_EQ(s, kVantorStatusStopped);
  EXPECT_EQ(status.setVantorStatusToStart(), 0u);
  // A second start is refused until a stop; the refusal leaves the status started, so the stop
  // below still succeeds.
  EXPECT_EQ(status.setVantorStatusToStart(), 0xC0040023u);
  EXPECT_EQ(status.setVantorStatusToStop(), 0u);
  EXPECT_EQ(status.setVantorStatusToStart(), 0u);
  EXPECT_EQ(status.lock(), 0u);
  status.unlock();
}

// A new object already holds one reference, its creator's. The count runs 1, 2, 1, 0, and the
// object is gone when release answers 0, so after that only the static counter may be read.
TEST(VantorUnknown, LastReleaseDeletes) {
  static int deleted = 0;
  struct Object : CVantorUnknown {
    Object() : CVantorUnknown(nullptr) {}
    ~Object() override { ++deleted; }
  };
  auto* o = new Object();
  EXPECT_EQ(o->getRefCount(), 1u);
  EXPECT_EQ(o->addRef(), 2u);
  EXPECT_EQ(o->release(), 1u);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(o->release(), 0u);
  EXPECT_EQ(deleted, 1);
}

}  // namespace

#include "tv-app/receiver/vantor/epg_event.h"

namespace {

// Creating a descriptor and putting it in the event are separate steps: creation raises the count
// of its kind, but the getter finds it only once it has been appended. The size passed covers the
// whole descriptor, so series is 4 bytes: tag, length 2 and two bytes of payload.
TEST(EpgEventObjects, CreatedDescriptorsAreCountedAndFoundOnceAppended) {
  CEPGEvent e;
  CDescriptor* d = nullptr;
  const uint8_t series[] = {0xD5, 0x02, 0x12, 0x34};
  const uint8_t unknown[] = {0x99, 0x00};
  EXPECT_EQ(e.createDescriptor(0x99, unknown, 2, &d), 0xC0060007u);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(e.createDescriptor(0xD5, nullptr, 4, &d), 0xC0060007u);
  ASSERT_EQ(e.createDescriptor(0xD5, series, 4, &d), 0u);
  EXPECT_EQ(e.getCount(CEPGEvent::kSeries), 1);
  EXPECT_EQ(e.getSeriesDescriptor(), nullptr);  // counted, not yet in the event
  EXPECT_EQ(e.addDescriptorListAtLast(d), 0xC0060021u);  // no vector before initialize
  // The refused append left d usable, so the same descriptor is appended again once the vector
  // exists.
  ASSERT_EQ(e.initialize(), 0u);
  ASSERT_EQ(e.addDescriptorListAtLast(d), 0u);
  EXPECT_EQ(e.getSeriesDescriptor(), d);
  CComponentGroupDescriptor* group = nullptr;
  ASSERT_EQ(e.createComponentGroupDescriptor(&group), 0u);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(e.getCount(CEPGEvent::kComponentGroup), 1);
  ASSERT_EQ(e.addDescriptorListAtLast(group), 0u);
  EXPECT_EQ(e.getCountOfDescriptors(), 2u);
  EXPECT_EQ(e.addDescriptorListAtLast(nullptr), 0xC0060004u);
}

}  // namespace
