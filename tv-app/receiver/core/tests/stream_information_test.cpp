// The stream information object over the factory's service, EIT collector and TOT receiver:
// PCR, parental and date notes, the service group, and event refreshes of the collector's
// types 0 (events collected) and 1 (events being renewed) for services in and out of the group.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/sections/eit_managers.h"
#include "tv-app/receiver/vantor/stream_information.h"

namespace {

using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
namespace tsgen = quarn::tsgen;

constexpr int64_t kJst = (58614LL - 40587LL) * 86400 + 12 * 3600 + 34 * 60 + 56;

core_test::Bytes short_event(const char* name) {
  const size_t n = std::strlen(name);
  core_test::Bytes d = {0x4D, static_cast<uint8_t>(5 + n), 'j', 'p', 'n', static_cast<uint8_t>(n)};
  d.insert(d.end(), name, name + n);
  d.push_back(0);
  return d;
}

std::vector<tsgen::Section> pf(uint16_t sid, uint8_t v, uint16_t id) {
  const tsgen::EitEvent present{id, kJst, 1800, 4, false, short_event("now")};
  const tsgen::EitEvent following{static_cast<uint16_t>(id + 1), kJst + 1800, 3600, 1, false, short_event("next")};
  return tsgen::eit_present_following(true, {sid, 0x7FE0, 0x7FE0}, v, &present, &following);
}

// A present/following collector that reports `later` later events (ids 100 on, each with a
// short event descriptor) for every service, and whose notes the test posts.
class FakeCollector : public CCoreComponentBase {
 public:
  static FakeCollector* last;
  static CCoreComponentBase* create(CCoreAribFactory*, CSectionServer*) { return last = new FakeCollector(); }
  void release() override { delete this; }
  CUNotificationCenter centre;
  unsigned later = 10;

 private:
  class Face : public CCoreInterfaceOf<ICoreAribEitCollector, FakeCollector> {
   public:
    using CCoreInterfaceOf::CCoreInterfaceOf;
    uint32_t startCollection(unsigned short, bool) override { return 0; }
    uint32_t stopCollection(unsigned short) override { return 0; }
    IUNotificationCenter* getNotificationCenter() override { return &component_->centre; }
    uint32_t createCurrentEventInformation(unsigned short, CEPGEvent* e) override { return fill(e, 1); }
    uint32_t createNextEventInformation(unsigned short, CEPGEvent* e) override { return fill(e, 2); }
    uint32_t createFollowingNextEventInformation(unsigned short, CEPGEvent* events, unsigned count) override {
      if (count != component_->later) return 0xC0030004u;
      for (unsigned i = 0; i < count; ++i) fill(&events[i], static_cast<uint16_t>(100 + i));
      return 0;
    }
    uint32_t getFollowingNextEventInformation(unsigned short, unsigned& count) override {
      count = component_->later;
      return 0;
    }
    static uint32_t fill(CEPGEvent* e, uint16_t id) {
      e->clearAllEPGEventInfo();
      e->eventId = id;
      e->status = 2;
      const core_test::Bytes d = short_event("later");
      return e->setDescriptor(d.data(), static_cast<uint32_t>(d.size()));
    }
  };
  static ICoreComponentBase* face(CCoreComponentBase* c) { return new Face(static_cast<FakeCollector*>(c)); }
  static uint32_t unface(ICoreComponentBase* i) {
    delete i;
    return 0;
  }
  FakeCollector() : CCoreComponentBase(CCoreComponentType(0, 8, "fake collector"), face, unface) {
    centre.initialize(2, 0);
  }
};
FakeCollector* FakeCollector::last = nullptr;

// The stream's centre with the stream information on the rig's factory.
struct InfoRig {
  InfoRig() {
    centre.initialize(30, 0);
    notes = std::make_unique<NoteRecorder>(&centre, 25);
    EXPECT_EQ(info.initialize(rig.factory, &centre), 0u);
  }
  ~InfoRig() {
    info.finalize();
    notes.reset();
  }
  std::vector<Note> of(uint32_t type) {
    std::vector<Note> out;
    for (const Note& n : notes->notes())
      if (n.type == type) out.push_back(n);
    return out;
  }
  CoreRig rig;
  CUNotificationCenter centre;
  std::unique_ptr<NoteRecorder> notes;
  CVantorStatus status;
  CVantorStreamInformation info{&status};
};

TEST(StreamInformation, InitialisationAndTheOperationsWithoutComponents) {
  CVantorStatus status;
  CVantorStreamInformation bare(&status);
  CUNotificationCenter centre;
  centre.initialize(30, 0);
  EXPECT_EQ(bare.initialize(nullptr, &centre), 0xC004000Au);
  uint8_t rate = 0;
  EXPECT_EQ(bare.getParentalRate(&rate), 0xC0040005u);
  EXPECT_EQ(bare.setRestrictionRate(3), 0xC0040005u);
  EXPECT_EQ(bare.suspendParentalControl(true), 0xC0040005u);
  EXPECT_EQ(bare.getCurrentServiceId(), 0u);
  EXPECT_EQ(bare.getBroadcastMail(nullptr), 0xC0040001u);
  const uint8_t unset[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(bare.getDate(), unset, 5));
  EXPECT_EQ(bare.addServiceToServiceGroup(1), 0xC004000Au);  // no list before initialize

  // A factory whose service component is a stand-in: initialisation fails and leaves nothing.
  const CoreComponentCreateFunc* real = CCoreAribFactory::s_createFuncs_;
  CoreComponentCreateFunc table[CCoreAribFactory::kSlotCount];
  for (uint32_t i = 0; i < CCoreAribFactory::kSlotCount; ++i) table[i] = real[i];
  table[7] = CoreAribCreateServiceScanner;  // slot 7 (TOT receiver) holds another kind
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  factory->useCreationTable(table);
  ASSERT_EQ(factory->initialize(), 0u);
  EXPECT_EQ(bare.initialize(factory, &centre), 0xC004000Au);
  EXPECT_EQ(bare.getCountOfServicesInServiceGroup(), 0u);
  factory->finalize();
  factory->release();
}

TEST(StreamInformation, ServiceGroup) {
  InfoRig r;
  const uint16_t ids[] = {0x0400, 0x0401, 0x0402};
  ASSERT_EQ(r.info.setServiceGroup(ids, 3), 0u);
  EXPECT_EQ(r.info.getCountOfServicesInServiceGroup(), 3u);
  EXPECT_EQ(r.info.addServiceToServiceGroup(0x0401), 0u);  // already there: no change
  EXPECT_EQ(r.info.getCountOfServicesInServiceGroup(), 3u);
  EXPECT_EQ(r.info.addServiceToServiceGroup(0x0408), 0u);
  EXPECT_TRUE(r.info.containsServiceInServiceGroup(0x0408));
  EXPECT_EQ(r.info.removeServiceFromServiceGroup(0x0401), 0u);
  EXPECT_FALSE(r.info.containsServiceInServiceGroup(0x0401));
  EXPECT_EQ(r.info.removeServiceFromServiceGroup(0x0401), 0x28u);  // absent: no change
  EXPECT_EQ(r.info.getCountOfServicesInServiceGroup(), 3u);
  // Set again: appended without removing the existing nodes.
  const uint16_t more[] = {0x0500};
  ASSERT_EQ(r.info.setServiceGroup(more, 1), 0u);
  EXPECT_EQ(r.info.getCountOfServicesInServiceGroup(), 4u);
  uint32_t count = 9;
  const CEPGEvent* later = r.info.getFollowingNextEventInformation(0x0500, &count);
  EXPECT_NE(later, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r.info.getFollowingNextEventInformation(0x0999, &count), nullptr);
  EXPECT_EQ(r.info.getCurrentEventInformation(0x0999), nullptr);
  ASSERT_EQ(r.info.setServiceGroup(nullptr, 0), 0u);
  EXPECT_EQ(r.info.getCountOfServicesInServiceGroup(), 0u);
}

TEST(StreamInformation, EventRefreshOfTheGroup) {
  InfoRig r;
  auto* eit = r.rig.get<ICoreAribEitCollector>(8);
  const uint16_t in = 0x0400, out = 0x0408;
  ASSERT_EQ(r.info.addServiceToServiceGroup(in), 0u);
  ASSERT_EQ(eit->startCollection(in, false), 0u);
  ASSERT_EQ(eit->startCollection(out, false), 0u);
  const uint16_t pid = EitPid(kSectionEitPfActual);
  auto outside = pf(out, 1, 0x0900);
  r.rig.feed({{pid, outside[0]}, {pid, outside[1]}});
  EXPECT_TRUE(r.of(20).empty());  // a service outside the group posts nothing

  auto v1 = pf(in, 1, 0x0100);
  r.rig.feed({{pid, v1[0]}, {pid, v1[1]}});
  ASSERT_EQ(r.of(20).size(), 1u);
  EXPECT_EQ(r.of(20)[0].value, in);
  const CEPGEvent* present = r.info.getCurrentEventInformation(in);
  const CEPGEvent* next = r.info.getNextEventInformation(in);
  ASSERT_NE(present, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(present->status, 2);
  EXPECT_EQ(present->eventId, 0x0100);
  EXPECT_NE(present->getShortEventDescriptor(), nullptr);
  EXPECT_EQ(next->eventId, 0x0101);

  // Type 1 (a new version begins) clears the node's events without a note; the whole new
  // segment refreshes them.
  auto v2 = pf(in, 2, 0x0200);
  r.rig.feed({{pid, v2[0]}});
  EXPECT_EQ(r.of(20).size(), 1u);
  EXPECT_EQ(present->status, 0);
  EXPECT_EQ(present->getShortEventDescriptor(), nullptr);
  r.rig.feed({{pid, v2[1]}});
  ASSERT_EQ(r.of(20).size(), 2u);
  EXPECT_EQ(present->eventId, 0x0200);
  EXPECT_EQ(next->eventId, 0x0201);
  eit->stopCollection(in);
  eit->stopCollection(out);
}

TEST(StreamInformation, TheFirstEightOfMoreLaterEvents) {
  CoreComponentCreateFunc table[CCoreAribFactory::kSlotCount];
  for (uint32_t i = 0; i < CCoreAribFactory::kSlotCount; ++i) table[i] = CCoreAribFactory::s_createFuncs_[i];
  table[5] = FakeCollector::create;  // the EIT collector's slot
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  factory->useCreationTable(table);
  ASSERT_EQ(factory->initialize(), 0u);
  CUNotificationCenter centre;
  centre.initialize(30, 0);
  CVantorStatus status;
  {
    CVantorStreamInformation info(&status);
    ASSERT_EQ(info.initialize(factory, &centre), 0u);
    ASSERT_EQ(info.addServiceToServiceGroup(0x0400), 0u);
    CUNotification note(nullptr, 0, 0x0400);
    for (unsigned later : {10u, 3u}) {
      SCOPED_TRACE(later);
      FakeCollector::last->later = later;
      FakeCollector::last->centre.postNotification(&note);
      uint32_t count = 0;
      const CEPGEvent* events = info.getFollowingNextEventInformation(0x0400, &count);
      ASSERT_NE(events, nullptr);
      ASSERT_EQ(count, later > 8 ? 8u : later);
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(events[i].eventId, 100 + i);
        EXPECT_EQ(events[i].status, 2);
        EXPECT_NE(events[i].getShortEventDescriptor(), nullptr);
      }
      EXPECT_EQ(info.getCurrentEventInformation(0x0400)->eventId, 1);
      EXPECT_EQ(info.getNextEventInformation(0x0400)->eventId, 2);
    }
    info.finalize();
  }
  factory->finalize();
  factory->release();
}

TEST(StreamInformation, PcrParentalAndDateNotes) {
  InfoRig r;
  auto* service = r.rig.get<ICoreAribService>(2);
  auto* tot = r.rig.get<ICoreAribTotReceiver>(10);
  CVantorChannel channel;
  channel.service_id = 0x0400;
  channel.network_id = 0x7FE0;
  ASSERT_EQ(service->setService(&channel, nullptr), 0u);
  ASSERT_EQ(service->submit(), 0u);
  ASSERT_EQ(r.info.setRestrictionRate(4), 0u);
  ASSERT_EQ(service->start(), 0u);
  EXPECT_EQ(r.info.getCurrentServiceId(), 0x0400);
  const std::vector<tsgen::PatProgram> programmes = {{0x0400, 0x0101}};
  r.rig.feed({{0x0000, tsgen::pat(0x7FE0, 1, programmes)}});
  const core_test::Bytes rate = {0x09, 0x05, 0x00, 0x05, 0xE0 | 0x01, 0x23, 0x05};
  const std::vector<tsgen::PmtStream> streams = {{0x02, 0x0111, {}}, {0x0F, 0x0112, {}}};
  r.rig.feed({{0x0101, tsgen::pmt(0x0400, 1, 0x0121, rate, streams)}});
  ASSERT_EQ(service->getCurrentState(), ICoreAribService::kPlaying);
  ASSERT_EQ(r.of(24).size(), 1u);
  EXPECT_EQ(r.of(24)[0].value, 0x0121u);
  ASSERT_FALSE(r.of(22).empty());
  EXPECT_EQ(r.of(22).back().value, 5u);
  uint8_t got = 0;
  ASSERT_EQ(r.info.getParentalRate(&got), 0u);
  EXPECT_EQ(got, 5);
  ASSERT_EQ(r.info.suspendParentalControl(true), 0u);
  bool suspended = false;
  ASSERT_EQ(r.info.isSuspendedParentalControl(&suspended), 0u);
  EXPECT_TRUE(suspended);

  ASSERT_EQ(tot->startReceive(), 0u);
  r.rig.feed({{0x0014, tsgen::tot(kJst, {})}});
  ASSERT_EQ(r.of(23).size(), 1u);
  const uint8_t want[5] = {0xE4, 0xF6, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(r.info.getDate(), want, 5));
  tot->stopReceive();
  service->stop();
  service->unsubmit();
}

}  // namespace
