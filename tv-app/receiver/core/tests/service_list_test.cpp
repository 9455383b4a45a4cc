// The service data storage (copies, refusals, a copy that fails part-way, removal racing other
// changes) and the service-list builder with its delegates (terrestrial branch numbers by area
// and transport stream, duplicate services by ordering value, set-up refusals).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_service_list_builder.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

using core_test::CoreRig;

namespace {

CVantorChannel channel(uint16_t sid, uint16_t tsid = 0x10, int32_t key = 1, int32_t order = 0,
                       VantorServiceType type = 0, int32_t three = 0) {
  CVantorChannel c;
  c.service_id = sid;
  c.transport_stream_id = tsid;
  c.remote_control_number = key;
  c.reception_level = order;
  c.service_type = type;
  c.three_digit_number = three;
  return c;
}

std::vector<CVantorChannel> contents(const IUList* list) {
  std::vector<CVantorChannel> out;
  IUList* l = const_cast<IUList*>(list);
  for (IUIteratorHandle* it = l->createIterator(); it;) {
    out.push_back(*static_cast<CVantorChannel*>(l->getIteratorObject(it)));
    if (l->iteratorNext(&it) != 0) {
      l->disposeIterator(it);
      break;
    }
  }
  return out;
}

struct OwnedList {
  OwnedList(std::initializer_list<CVantorChannel> channels) {
    list.initialize(true);
    for (const auto& c : channels) list.addObjectAtLast(new CVantorChannel(c));
  }
  CUList list;
};

CCoreAribServiceDataStorage* storageOf(CoreRig& rig) {
  return dynamic_cast<CCoreAribServiceDataStorage*>(rig.factory->getCoreComponentAtIndex(4));
}

TEST(ServiceDataStorage, CopiesListsAndRefusesOtherTypes) {
  CoreRig rig;
  auto* storage = rig.get<ICoreAribServiceDataStorage>(4);
  ASSERT_NE(storage, nullptr);
  OwnedList three{channel(1), channel(2), channel(3)};
  EXPECT_EQ(0u, storage->setChannelList(2, &three.list));
  EXPECT_TRUE(storage->hasChannelList(2));
  EXPECT_FALSE(storage->hasChannelList(0));
  ASSERT_EQ(0u, storage->lock(2));
  const IUList* stored = storage->getChannelList(2);
  ASSERT_EQ(stored->getSize(), 3u);
  EXPECT_NE(stored->getFirstObject(), three.list.getFirstObject());  // copies, not the caller's records
  EXPECT_EQ(contents(stored)[2].getServiceID(), 3);
  EXPECT_EQ(0u, storage->unlock(2));

  OwnedList empty{};
  EXPECT_EQ(kCoreWrongState, storage->setChannelList(2, &empty.list));
  EXPECT_FALSE(storage->hasChannelList(2));

  EXPECT_EQ(storage->getChannelList(7), nullptr);
  EXPECT_EQ(kCoreNoComponent, storage->lock(7));
  EXPECT_EQ(kCoreNoComponent, storage->unlock(-1));
  EXPECT_EQ(kCoreNotFound, storage->clear(4));
  EXPECT_EQ(kCoreWrongState, storage->setChannelList(4, &three.list));
  EXPECT_FALSE(storage->hasChannelList(7));
  const CVantorChannel one = channel(1);
  EXPECT_EQ(kCoreNoComponent, storage->add(9, &one));
  EXPECT_EQ(kCoreNoComponent, storage->remove(9, &one));

  eAreaCode area = 0;
  EXPECT_EQ(0u, storage->getAreaCode(&area));
  EXPECT_EQ(area, 63);
  storage->setAreaCode(27);
  storage->getAreaCode(&area);
  EXPECT_EQ(area, 27);
  EXPECT_EQ(kCoreNotFound, storage->getAreaCode(nullptr));
}

TEST(ServiceDataStorage, CopyFailingPartWayKeepsTheStoredChannels) {
  CoreRig rig;
  auto* storage = rig.get<ICoreAribServiceDataStorage>(4);
  OwnedList before{channel(0x0400), channel(0x0401)};
  ASSERT_EQ(0u, storage->setChannelList(0, &before.list));
  static std::atomic<int> copies;
  copies = 0;
  storageOf(rig)->setChannelCopier([](const CVantorChannel& c) -> CVantorChannel* {
    return ++copies == 2 ? nullptr : new (std::nothrow) CVantorChannel(c);
  });
  OwnedList after{channel(0x0500), channel(0x0501), channel(0x0502)};
  EXPECT_EQ(kCoreNoInterface, storage->setChannelList(0, &after.list));
  auto stored = contents(storage->getChannelList(0));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].getServiceID(), 0x0400);
  EXPECT_EQ(stored[1].getServiceID(), 0x0401);
  const CVantorChannel extra = channel(0x0600);
  copies = 1;  // the next copy fails
  EXPECT_EQ(kCoreNoMemory, storage->add(0, &extra));
  storageOf(rig)->setChannelCopier(nullptr);
  EXPECT_EQ(0u, storage->setChannelList(0, &after.list));
  EXPECT_EQ(contents(storage->getChannelList(0)).size(), 3u);
}

TEST(ServiceDataStorage, RemoveFindsEqualRecordsWhileOthersChangeTheList) {
  CoreRig rig;
  auto* storage = rig.get<ICoreAribServiceDataStorage>(3 + 1);
  const CVantorChannel mine = channel(0x0101), other = channel(0x0202);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    OwnedList two{channel(0x0303), channel(0x0304)};
    while (!done) {
      storage->add(3, &other);
      storage->setChannelList(3, &two.list);
      storage->clear(3);
    }
  });
  for (int i = 0; i < 3000; ++i) {
    storage->add(3, &mine);
    const CVantorChannel copy(mine);  // an equal record, not the stored one
    EXPECT_EQ(0u, storage->remove(3, &copy));
  }
  done = true;
  changer.join();
  storage->lock(3);
  for (const auto& c : contents(storage->getChannelList(3))) EXPECT_NE(c.getServiceID(), 0x0101);
  storage->unlock(3);
}

// ---- the list builder

struct Built {
  uint16_t sid;
  int32_t branch;
};

struct BranchCase {
  const char* name;
  eAreaCode first, second;
  std::vector<CVantorChannel> added;
  std::vector<Built> expected;  // in list order
};

constexpr uint16_t sid(eAreaCode area, uint16_t low) { return static_cast<uint16_t>((area << 10) | low); }

TEST(ServiceListBuilder, TerrestrialBranchNumbers) {
  const BranchCase cases[] = {
      {"second area first, then other streams", 6, 5,
       {channel(sid(7, 1), 0x20, 1, 0, 0, 11), channel(sid(8, 1), 0x30, 1, 0, 0, 11), channel(sid(5, 1), 0x10, 1, 0, 0, 11)},
       {{sid(7, 1), 1}, {sid(8, 1), 2}, {sid(5, 1), 0}}},
      {"first area alone takes 0", 6, 5,
       {channel(sid(6, 2), 0x10, 2, 0, 0, 21), channel(sid(9, 2), 0x40, 2, 0, 0, 21)},
       {{sid(6, 2), 0}, {sid(9, 2), 1}}},
      {"second then first area", 6, 5,
       {channel(sid(6, 2), 0x11, 2, 0, 0, 21), channel(sid(5, 2), 0x10, 2, 0, 0, 21), channel(sid(9, 2), 0x40, 2, 0, 0, 21)},
       {{sid(6, 2), 1}, {sid(5, 2), 0}, {sid(9, 2), 2}}},
      {"only another area: branch 1", 6, 5, {channel(sid(9, 3), 0x40, 3, 0, 0, 31)}, {{sid(9, 3), 1}}},
      {"one stream of another area shares a bucket", 6, 5,
       {channel(sid(9, 3), 0x40, 3, 0, 0, 31), channel(sid(9, 4), 0x40, 3, 0, 0, 32), channel(sid(10, 3), 0x50, 3, 0, 0, 31)},
       {{sid(9, 3), 1}, {sid(9, 4), 1}, {sid(10, 3), 2}}},
      {"engineering service takes its stream's branch", 6, 5,
       {channel(sid(5, 4), 0x10, 4, 0, 0, 41), channel(sid(6, 4), 0x11, 4, 0, 0, 41),
        channel(sid(6, 7), 0x11, 4, 0, 6, 41)},
       {{sid(5, 4), 0}, {sid(6, 4), 1}, {sid(6, 7), 1}}},
      {"equal number and branch: the larger ordering value first", 6, 5,
       {channel(sid(9, 5), 0x40, 5, 5, 0, 51), channel(sid(9, 6), 0x40, 5, 9, 0, 51)},
       {{sid(9, 5), 2}, {sid(9, 6), 1}}},
  };
  CoreRig rig;
  auto* builder = rig.get<ICoreAribServiceListBuilder>(12);
  ASSERT_NE(builder, nullptr);
  ASSERT_EQ(0u, builder->setBroadcastType(0));
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0u, builder->setup(true, c.first, c.second));
    for (CVantorChannel ch : c.added) ASSERT_EQ(0u, builder->add(&ch));
    IUList* out = nullptr;
    ASSERT_EQ(0u, builder->buildup(&out));
    const auto built = contents(out);
    ASSERT_EQ(built.size(), c.expected.size());
    for (size_t i = 0; i < built.size(); ++i) {
      EXPECT_EQ(built[i].getServiceID(), c.expected[i].sid) << i;
      EXPECT_EQ(built[i].getBranchNumber(), c.expected[i].branch) << i;
    }
  }
}

TEST(ServiceListBuilder, DuplicateServicesKeepTheLargerUnsignedOrderingValue) {
  struct Case { int32_t first, second; uint16_t kept_tsid; };
  const Case cases[] = {{5, 10, 0x22}, {10, 5, 0x11}, {-1, 100, 0x11}, {100, -1, 0x22}, {7, 7, 0x11}};
  CoreRig rig;
  auto* builder = rig.get<ICoreAribServiceListBuilder>(12);
  builder->setBroadcastType(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    ASSERT_EQ(0u, builder->setup(true, 1, 2));
    CVantorChannel a = channel(0x0400, 0x11, 1, c.first), b = channel(0x0400, 0x22, 1, c.second);
    builder->add(&a);
    builder->add(&b);
    IUList* out = nullptr;
    builder->buildup(&out);
    const auto built = contents(out);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].getTransportStreamID(), c.kept_tsid);
  }
  // Without branching both are kept and no branch is given.
  ASSERT_EQ(0u, builder->setup(true, 1, 2));
  builder->setup(true);
  CVantorChannel a = channel(sid(9, 1), 0x11, 1, 1), b = channel(sid(9, 1), 0x22, 1, 2);
  a.branch_number = b.branch_number = 7;
  builder->add(&a);
  builder->add(&b);
  IUList* out = nullptr;
  builder->buildup(&out);
  const auto built = contents(out);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[1].getBranchNumber(), 7);
}

TEST(ServiceListBuilder, PlainDelegatesAndRefusals) {
  CoreRig rig;
  auto* builder = rig.get<ICoreAribServiceListBuilder>(12);
  auto* component = dynamic_cast<CCoreAribServiceListBuilder*>(rig.factory->getCoreComponentAtIndex(8));
  ASSERT_NE(component, nullptr);
  CCoreAribServiceListBuilderDelegate* d = nullptr;
  EXPECT_EQ(kCoreNotFound, component->getObject(4, &d));
  EXPECT_EQ(kCoreNotFound, component->getObject(0, nullptr));
  ASSERT_EQ(0u, component->getObject(0, &d));
  EXPECT_NE(dynamic_cast<CCoreAribServiceListBuilderDelegateTR*>(d), nullptr);
  EXPECT_EQ(kCoreNoComponent, d->setup(false, 1, 2));
  EXPECT_EQ(kCoreNotFound, d->setup(true, 63, 2));
  EXPECT_EQ(kCoreNotFound, d->setup(false, 1, 63));

  CVantorChannel one = channel(0x00CA), again = channel(0x00CA, 0x99), two = channel(0x00CB);
  IUList* out = nullptr;
  for (VantorBroadcastType type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(0u, builder->setBroadcastType(type));
    EXPECT_EQ(kCoreNotFound, builder->add(&one));  // before setup
    EXPECT_EQ(kCoreNoComponent, builder->setup(false, 1, 2));
    ASSERT_EQ(0u, builder->setup(true, 63, 63));  // the plain delegate takes unset areas
    EXPECT_EQ(0u, builder->add(&one));
    EXPECT_EQ(0u, builder->add(&again));  // the same service id: nothing added
    EXPECT_EQ(0u, builder->add(&two));
    ASSERT_EQ(0u, builder->buildup(&out));
    const auto built = contents(out);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].getTransportStreamID(), 0x10);
    EXPECT_EQ(kCoreNotFound, builder->add(&two));  // buildup ends the set-up
    EXPECT_EQ(0u, builder->clear());
    EXPECT_EQ(out->getSize(), 0u);
  }
  EXPECT_EQ(kCoreNotFound, builder->setBroadcastType(4));
  EXPECT_EQ(kCoreWrongState, builder->setup(true, 1, 2));
  EXPECT_EQ(kCoreWrongState, builder->setup(true));
  EXPECT_EQ(kCoreWrongState, builder->buildup(&out));
  EXPECT_EQ(kCoreWrongState, builder->clear());
  EXPECT_EQ(kCoreWrongState, builder->add(&one));
  EXPECT_EQ(0u, builder->setBroadcastType(2));
  EXPECT_EQ(0u, builder->clear());
}

}  // namespace
