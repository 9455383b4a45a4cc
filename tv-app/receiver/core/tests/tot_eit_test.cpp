// The TOT receiver (the stored JST bytes, start and stop, time-outs of the TOT manager, readers
// beside deliveries) and the present/following EIT collector (which EIT it watches, events of
// a segment and their renewal after a version change, readers and stoppers beside deliveries).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_eit_collector.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/sections/eit_managers.h"

namespace {

using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
using core_test::Part;
namespace tsgen = quarn::tsgen;

// MJD 0xE4F6 (58614) at 12:34:56, as a local (JST) second count.
constexpr int64_t kJst = (58614LL - 40587LL) * 86400 + 12 * 3600 + 34 * 60 + 56;

TEST(CoreTotReceiver, KeepsTheJstBytesOfEachTot) {
  CoreRig rig;
  auto* tot = rig.get<ICoreAribTotReceiver>(10);
  ASSERT_NE(tot, nullptr);
  NoteRecorder notes(tot->getNotificationCenter(), 2);
  CCoreAribDateTimeInformation* info = nullptr;
  EXPECT_EQ(tot->getLatestDateTimeInformation(nullptr), 0xC0030005u);
  ASSERT_EQ(tot->getLatestDateTimeInformation(&info), 0u);
  const uint8_t unset[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(info->bytes, unset, 5));
  EXPECT_EQ(tot->stopReceive(), 0xC0030008u);
  ASSERT_EQ(tot->startReceive(), 0u);
  EXPECT_EQ(tot->startReceive(), 0xC0030008u);
  EXPECT_TRUE(tot->isRunning());
  rig.feed({{0x0014, tsgen::tot(kJst, {})}});
  const uint8_t want[5] = {0xE4, 0xF6, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(info->bytes, want, 5));
  ASSERT_EQ(notes.notes().size(), 1u);
  EXPECT_EQ(notes.notes()[0].type, 0u);
  rig.feed({{0x0014, tsgen::tot(kJst + 1, {})}});
  EXPECT_EQ(info->bytes[4], 0x57);
  ASSERT_EQ(tot->stopReceive(), 0u);
  EXPECT_FALSE(tot->isRunning());
  rig.feed({{0x0014, tsgen::tot(kJst + 2, {})}});
  EXPECT_EQ(info->bytes[4], 0x57);  // stopped: the last time stays
  EXPECT_EQ(notes.notes().size(), 2u);
}

// The TOT manager's own time-out (10 s, not settable): type 1 every 10 s without a TOT, the
// record keeping the last time, type 0 again with the next TOT.
TEST(CoreTotReceiver, RepeatedTimeOutsWithoutTot) {
  CoreRig rig;
  auto* tot = rig.get<ICoreAribTotReceiver>(10);
  NoteRecorder notes(tot->getNotificationCenter(), 2);
  ASSERT_EQ(tot->startReceive(), 0u);
  rig.feed({{0x0014, tsgen::tot(kJst, {})}});
  ASSERT_TRUE(notes.wait_for(1, 2, 30000));
  CCoreAribDateTimeInformation* info = nullptr;
  tot->getLatestDateTimeInformation(&info);
  EXPECT_EQ(info->bytes[4], 0x56);
  rig.feed({{0x0014, tsgen::tot(kJst + 30, {})}});
  EXPECT_EQ(notes.notes().back().type, 0u);
  tot->stopReceive();
}

// Readers hold the component lock while they read the five bytes; deliveries write under it.
TEST(CoreTotReceiver, ReadersBesideDeliveries) {
  CoreRig rig;
  auto* tot = rig.get<ICoreAribTotReceiver>(10);
  ASSERT_EQ(tot->startReceive(), 0u);
  CCoreAribDateTimeInformation* info = nullptr;
  tot->getLatestDateTimeInformation(&info);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      CLLocker guard(tot->getLock());
      uint8_t copy[5];
      std::memcpy(copy, info->bytes, 5);
      ASSERT_TRUE(copy[0] == 0xFF || copy[0] == 0xE4);
    }
  });
  for (int i = 0; i < 200; ++i) rig.main->deliver({{0x0014, tsgen::tot(kJst + i, {})}});
  rig.drain();
  done = true;
  reader.join();
  tot->stopReceive();
}

core_test::Bytes short_event(const char* name) {
  const size_t n = std::strlen(name);
  core_test::Bytes d = {0x4D, static_cast<uint8_t>(5 + n), 'j', 'p', 'n', static_cast<uint8_t>(n)};
  d.insert(d.end(), name, name + n);
  d.push_back(0);
  return d;
}

// Present and following sections of a service (version `v`, events `id` and `id + 1`).
std::vector<tsgen::Section> pf(uint16_t sid, uint8_t v, uint16_t id, bool actual = true) {
  const tsgen::EitEvent present{id, kJst, 1800, 4, false, short_event("now")};
  const tsgen::EitEvent following{static_cast<uint16_t>(id + 1), kJst + 1800, 3600, 1, false, short_event("next")};
  return tsgen::eit_present_following(actual, {sid, 0x7FE0, 0x7FE0}, v, &present, &following);
}

TEST(CoreEitCollector, WatchesTheEitOfTheServiceKind) {
  struct Case { uint16_t sid; bool other; VantorSectionType type; };
  const Case cases[] = {
      {0x05C8, false, kSectionLEit},       // bits 7 and 8 set: partial reception
      {0x05C8, true, kSectionLEit},
      {0x0408, false, kSectionEitPfActual},
      {0x0408, true, kSectionEitPfOther},
      {0xFFF8, false, kSectionEitPfActual},  // above the partial-reception range
      {0x0388, false, kSectionEitPfActual},  // below it
  };
  for (const Case& c : cases) EXPECT_EQ(CCoreAribEitCollector::presentFollowingType(c.sid, c.other), c.type) << c.sid;

  // End to end: the L-EIT of a partial-reception service fills its events.
  CoreRig rig;
  auto* eit = rig.get<ICoreAribEitCollector>(8);
  ASSERT_EQ(eit->startCollection(0x05C8, false), 0u);
  const auto sections = pf(0x05C8, 1, 0x0100);
  rig.feed({{EitPid(kSectionLEit), sections[0]}, {EitPid(kSectionLEit), sections[1]}});
  CEPGEvent e;
  e.initialize();
  ASSERT_EQ(eit->createCurrentEventInformation(0x05C8, &e), 0u);
  EXPECT_EQ(e.eventId, 0x0100);
  EXPECT_EQ(eit->stopCollection(0x05C8), 0u);
}

TEST(CoreEitCollector, EventsOfASegmentAndTheirRenewal) {
  CoreRig rig;
  auto* eit = rig.get<ICoreAribEitCollector>(8);
  NoteRecorder notes(eit->getNotificationCenter(), 2);
  const uint16_t sid = 0x0400;
  CEPGEvent e;
  e.initialize();
  EXPECT_EQ(eit->createCurrentEventInformation(sid, &e), 0xC0030004u);
  EXPECT_EQ(eit->stopCollection(sid), 0xC0030004u);
  ASSERT_EQ(eit->startCollection(sid, false), 0u);
  EXPECT_EQ(eit->startCollection(sid, true), 0xC0030023u);
  e.status = 9;
  EXPECT_EQ(eit->createCurrentEventInformation(sid, &e), 0xC0030004u);
  EXPECT_EQ(e.status, 0);  // no information yet

  const uint16_t pid = EitPid(kSectionEitPfActual);
  auto v1 = pf(sid, 1, 0x0100);
  rig.feed({{pid, v1[0]}, {pid, v1[1]}});
  ASSERT_FALSE(notes.notes().empty());
  EXPECT_EQ(notes.notes().back().type, 0u);
  EXPECT_EQ(notes.notes().back().value, sid);
  ASSERT_EQ(eit->createCurrentEventInformation(sid, &e), 0u);
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.eventId, 0x0100);
  EXPECT_EQ(e.serviceId, sid);
  const uint8_t start[5] = {0xE4, 0xF6, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(e.startTime, start, 5));
  const uint8_t half_hour[3] = {0x00, 0x30, 0x00};
  EXPECT_EQ(0, std::memcmp(e.duration, half_hour, 3));
  ASSERT_NE(e.getShortEventDescriptor(), nullptr);
  ASSERT_EQ(eit->createNextEventInformation(sid, &e), 0u);
  EXPECT_EQ(e.eventId, 0x0101);
  unsigned count = 7;
  EXPECT_EQ(eit->getFollowingNextEventInformation(sid, count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(eit->createFollowingNextEventInformation(sid, &e, 1), 0xC0030004u);

  // A new version begins: renewing (type 1), nothing to read until its segment is whole.
  notes.clear();
  auto v2 = pf(sid, 2, 0x0200);
  rig.feed({{pid, v2[0]}});
  ASSERT_EQ(notes.notes().size(), 1u);
  EXPECT_EQ(notes.notes()[0].type, 1u);
  EXPECT_EQ(eit->createCurrentEventInformation(sid, &e), 0xC0030004u);
  EXPECT_EQ(e.status, 0);
  rig.feed({{pid, v2[1]}});
  EXPECT_EQ(notes.notes().back().type, 0u);
  ASSERT_EQ(eit->createCurrentEventInformation(sid, &e), 0u);
  EXPECT_EQ(e.eventId, 0x0200);
  ASSERT_EQ(eit->stopCollection(sid), 0u);
  EXPECT_EQ(eit->createCurrentEventInformation(sid, &e), 0xC0030004u);
}

// Clients read events and stop and restart watching while new versions are delivered: the
// events come from the collector's own copies (ThreadSanitizer reports a read of the manager's
// mirror), and stopping never waits for the dispatcher under the list lock (no deadlock).
TEST(CoreEitCollector, ClientsBesideDeliveries) {
  CoreRig rig;
  auto* eit = rig.get<ICoreAribEitCollector>(8);
  const uint16_t sid = 0x0400, pid = EitPid(kSectionEitPfActual);
  // A bus observer that reads back from within the delivery, as the stream information does.
  std::atomic<int> collected{0};
  struct Ctx { ICoreAribEitCollector* eit; std::atomic<int>* collected; } ctx{eit, &collected};
  eit->getNotificationCenter()->addObserver(
      [](void* p, IUNotification* n) {
        auto* c = static_cast<Ctx*>(p);
        CEPGEvent e;
        e.initialize();
        c->eit->createCurrentEventInformation(static_cast<uint16_t>(n->getValue()), &e);
        ++*c->collected;
      },
      &ctx, 0);
  ASSERT_EQ(eit->startCollection(sid, false), 0u);
  std::atomic<bool> done{false};
  std::thread client([&] {
    CEPGEvent e;
    e.initialize();
    int round = 0;
    while (!done.load()) {
      eit->createCurrentEventInformation(sid, &e);
      eit->createNextEventInformation(sid, &e);
      if (++round % 16 == 0) {
        eit->stopCollection(sid);
        eit->startCollection(sid, false);
      }
    }
  });
  for (int v = 0; v < 64; ++v) {
    auto s = pf(sid, static_cast<uint8_t>(v & 31), static_cast<uint16_t>(0x100 + v));
    rig.feed({{pid, s[0]}, {pid, s[1]}});
  }
  rig.drain();
  done = true;
  client.join();
  // Watching still works afterwards, with the observer reading back inside the delivery.
  const int before = collected.load();
  auto s = pf(sid, 7, 0x0700);
  auto t = pf(sid, 8, 0x0800);
  rig.feed({{pid, s[0]}, {pid, s[1]}, {pid, t[0]}, {pid, t[1]}});
  EXPECT_GT(collected.load(), before);
  CEPGEvent e;
  e.initialize();
  ASSERT_EQ(eit->createCurrentEventInformation(sid, &e), 0u);
  EXPECT_EQ(e.eventId, 0x0800);
  eit->stopCollection(sid);
}

}  // namespace
