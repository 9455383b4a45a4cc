// The section server and its proxies: one manager and one real filter per type and key,
// sharing among observers, the event kinds in posting order on the dispatcher thread, and the
// time-outs of the PAT and TOT managers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/sections/tests/section_server_fixture.h"

using namespace sections_test;
using namespace std::chrono_literals;
namespace tsgen = quarn::tsgen;

namespace {

// Gives a key under which the type can be subscribed in the loop over all types; a type without a
// case of its own gets 0.
unsigned short key_for(int type) {
  if ((type >= 6 && type <= 15) || (type >= 31 && type <= 34)) return 0x0400;
  if (type == 18 || type == 19) return 0xFFF8;
  if (type == 20) return 0x0001;
  if (type >= 21 && type <= 23) return 0x0120;
  if (type == 30) return 0x7FE1;
  return 0;
}

// The entry for program number 0 counts as a loop entity like the other, which is why the tests
// below expect a count of 2.
Bytes pat_section(uint8_t version, uint16_t tsid = 0x7FE1) {
  const tsgen::PatProgram programs[] = {{0, 0x0010}, {0x0400, 0x01F0}};
  return tsgen::pat(tsid, version, programs);
}

TEST(SectionServer, EveryTypeHasOneManagerAndOneFilterPerKeySharedByItsObservers) {
  Rig rig(Bytes{});
  ASSERT_TRUE(rig.layer_set);
  // The rig has already set a layer, yet a null one is reported as a null argument and not as
  // already set.
  EXPECT_EQ(rig.server.setPDLayer(nullptr), kSectionNullArgument);
  Recorder a, b;
  EXPECT_EQ(rig.server.subscribe(static_cast<VantorSectionType>(35), &a, 0), kSectionNotFound);
  EXPECT_EQ(rig.server.subscribe(kSectionPat, nullptr, 0), kSectionNullArgument);
  for (int t = 0; t < kSectionTypeCount; ++t) {
    SCOPED_TRACE(t);
    const auto type = static_cast<VantorSectionType>(t);
    const unsigned short key = key_for(t);
    // filters_created() keeps counting over the whole test, so only the difference belongs to this
    // type. The started and live counts can be compared directly, because each earlier round ended
    // with no live filter.
    const unsigned before = rig.demux->filters_created();
    // These two types have a proxy but no slot for a manager: subscribing fails and leaves nothing
    // behind to unsubscribe.
    if (t == 24 || t == 25) {
      EXPECT_EQ(rig.server.subscribe(type, &a, key), kSectionNoSlot);
      EXPECT_EQ(rig.server.proxy(type)->getObserverNum(), 0u);
      continue;
    }
    ASSERT_FALSE(section_failed(rig.server.subscribe(type, &a, key)));
    ASSERT_FALSE(section_failed(rig.server.subscribe(type, &b, key)));
    EXPECT_EQ(rig.server.proxy(type)->getObserverNum(), 1u);
    // findManager() hands out a reference of its own, so the count is 3 with the two
    // subscriptions. Without the release() below, the manager would outlive the last unsubscribe
    // and the checks for zero would no longer hold.
    ISectionManager* m = rig.server.proxy(type)->findManager(key);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getRefCount(), 3u);  // two subscriptions and ours
    VantorSectionType reported;
    EXPECT_EQ(m->getSectionType(&reported), 0u);
    EXPECT_EQ(reported, type);
    m->release();
    // The PMT and EMM managers wait for their PID (the common one also for its message id);
    // every other type has one filter.
    const unsigned expected = (t == 2 || t == 26 || t == 27) ? 0 : 1;
    EXPECT_EQ(rig.demux->filters_created() - before, expected);
    EXPECT_EQ(rig.demux->started_filters(), expected);
    // A never-subscribed observer changes nothing.
    Recorder stranger;
    EXPECT_EQ(rig.server.unsubscribe(type, &stranger, key), 0u);
    EXPECT_EQ(rig.server.proxy(type)->getObserverNum(), 1u);
    EXPECT_EQ(rig.server.unsubscribe(type, &a, key), 0u);
    EXPECT_EQ(rig.server.proxy(type)->getObserverNum(), 1u);
    EXPECT_EQ(rig.demux->started_filters(), expected);
    EXPECT_EQ(rig.server.unsubscribe(type, &b, key), 0u);
    EXPECT_EQ(rig.server.proxy(type)->getObserverNum(), 0u);
    EXPECT_EQ(rig.demux->live_filters(), 0u);
    // Once the last observer has left, the manager is gone and the key is not found. The stranger
    // above got 0 because the manager still existed then.
    EXPECT_EQ(rig.server.unsubscribe(type, &b, key), kSectionNotFound);
  }
}

TEST(SectionServer, ManagersSubscribedBeforeTheLayerGetItLaterAndTheServiceIdResets) {
  sections_test::Rig rig(packetize({{0x0000, pat_section(0)}}));
  // The rig's constructor attached the layer, so it is taken away first; the subscription then has
  // no demuxer on which to create a filter.
  rig.server.unsetPDLayer();
  Recorder o;
  ASSERT_EQ(rig.server.subscribe(kSectionPat, &o, 0), 0u);
  EXPECT_EQ(rig.demux->filters_created(), 0u);
  rig.server.setService(0x0400);
  EXPECT_EQ(rig.server.currentServiceId(), 0x0400);
  ASSERT_EQ(rig.server.setPDLayer(rig.demux.get()), 0u);
  EXPECT_EQ(rig.server.setPDLayer(rig.demux.get()), kSectionAlreadySet);
  // Attaching the layer starts the filter for the subscription made earlier, without a second
  // subscribe().
  EXPECT_EQ(rig.demux->started_filters(), 1u);
  rig.run({&o});
  EXPECT_EQ(o.count(CEventDispatcher::kUpdate), 1u);
  EXPECT_EQ(rig.server.unsubscribe(kSectionPat, &o, 0), 0u);
  // The service id set above falls back to 0 when the PAT's last observer leaves.
  EXPECT_EQ(rig.server.currentServiceId(), 0);
}

TEST(SectionServer, TwoKeysOfAnEitTypeShareTheFilterAndOneLeavingKeepsTheOther) {
  const tsgen::EitEvent present{1, 0, 3600, 0, false, {}}, following{2, 3600, 3600, 0, false, {}};
  std::vector<std::pair<uint16_t, Bytes>> sections;
  // Each service contributes a present and a following section, all on PID 0x0012, so the one
  // shared filter receives both services and the manager has to sort them by key.
  for (uint16_t service : {0x0400, 0x0401})
    for (auto& s : tsgen::eit_present_following(true, {service, 0x7FE1, 0x7FE1}, 0, &present, &following))
      sections.push_back({0x0012, s});
  Rig rig(packetize(sections));
  Recorder a, b;
  ASSERT_EQ(rig.server.subscribe(kSectionEitPfActual, &a, 0x0400), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionEitPfActual, &b, 0x0401), 0u);
  EXPECT_EQ(rig.server.proxy(kSectionEitPfActual)->getObserverNum(), 2u);
  EXPECT_EQ(rig.demux->filters_created(), 1u);
  ASSERT_EQ(rig.server.unsubscribe(kSectionEitPfActual, &a, 0x0400), 0u);
  EXPECT_EQ(rig.demux->started_filters(), 1u);  // the other key still wants the sections
  rig.run({&a, &b});
  // `a` left before anything was delivered, so the sections of 0x0400 still pass the filter but
  // reach no observer.
  EXPECT_EQ(a.events().size(), 0u);
  const auto got = b.events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, CEventDispatcher::kUpdate);  // section 0 of two
  EXPECT_EQ(got[1].kind, CEventDispatcher::kPartial);  // the segment is complete
  for (const auto& e : got) EXPECT_EQ(e.key, 0x0401);
  EXPECT_EQ(rig.server.unsubscribe(kSectionEitPfActual, &b, 0x0401), 0u);
  EXPECT_EQ(rig.demux->live_filters(), 0u);
}

TEST(SectionServer, UpdatesFollowVersionsAndALateObserverGetsOne) {
  // PAT version 0 three times, then version 1; NIT section 1 of the same version is ignored.
  const tsgen::NitTransportStream ts[] = {{0x7FE1, 0x7FE1, {}}};
  Bytes nit0 = tsgen::nit(true, 0x7FE1, 3, {}, ts)[0];
  // Made from nit0 before that is renumbered itself. Both copies keep version 3 and last section
  // number 1 and differ only in their section number, so a manager that compares versions has no
  // reason to take the second.
  Bytes nit1 = renumber(nit0, 1, 1);
  nit0 = renumber(nit0, 0, 1);
  Rig rig(Bytes{});
  Recorder pat, nit;
  std::thread::id delivery;
  // Runs on the dispatcher thread, while the manager serves the section that belongs to the event.
  // A failing ASSERT leaves only this lambda: the event is still recorded, with version -1.
  pat.inspect = [&](Event& e) {
    const CPat* view = nullptr;
    ASSERT_EQ(e.manager->getSection(&view), 0u);
    e.version = view->getVersionNumber();
    e.count = view->getNumberOfLoopEntities();
  };
  nit.inspect = [](Event& e) {
    const CNit* view = nullptr;
    ASSERT_EQ(e.manager->getSection(&view), 0u);
    // The `version` field carries the section number here, since both NIT sections have the same
    // version and only the number tells which one was kept.
    e.version = view->getSectionNumber();
  };
  ASSERT_EQ(rig.server.subscribe(kSectionPat, &pat, 0), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionNit, &nit, 0), 0u);
  // Each part is dispatched before the next: a manager commits its latest section to the
  // mirror when an event is delivered, so a later version would show through an earlier event.
  rig.feed({{{0, pat_section(0)}, {0, pat_section(0)}, {0x10, nit0}, {0, pat_section(0)}, {0x10, nit1}},
            {{0, pat_section(1)}}},
           {&pat, &nit});
  auto events = pat.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].version, 0);
  EXPECT_EQ(events[1].version, 1);
  // The event carries the transport stream id of the PAT as its key, although the subscription was
  // made with key 0.
  EXPECT_EQ(events[0].key, 0x7FE1);
  EXPECT_EQ(events[0].count, 2u);
  const auto nits = nit.events();
  ASSERT_EQ(nits.size(), 1u);
  EXPECT_EQ(nits[0].version, 0);  // the section number of the one kept
  Recorder late;
  late.inspect = pat.inspect;
  ASSERT_EQ(rig.server.subscribe(kSectionPat, &late, 0), 0u);
  // No new data is fed for the late observer. The removal acts as a barrier, so its update from
  // the stored PAT has arrived before the events are read.
  rig.server.removeEventAtEventObserver(&late);
  events = late.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, CEventDispatcher::kUpdate);
  EXPECT_EQ(events[0].version, 1);
  EXPECT_EQ(pat.events().size(), 2u);
  // The recorders are declared after the rig and so are destroyed before it; they must unsubscribe
  // while they still exist.
  rig.server.unsubscribe(kSectionPat, &late, 0);
  rig.server.unsubscribe(kSectionPat, &pat, 0);
  rig.server.unsubscribe(kSectionNit, &nit, 0);
}

// Runs in real time and needs about ten seconds, because the TOT time-out has to pass. The empty
// stream is never started, so no section can stop a timer.
TEST(SectionServer, PatTimesOutAfterTheDemuxersTimeAndTotAfterTenSecondsThenRecovers) {
  Rig rig(Bytes{});
  Recorder pat, pmt, tot, nit;
  // Taken before the first subscription, so the measured times can only be longer than the
  // time-outs themselves; the lower limits still leave 100 ms for timer rounding.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(rig.server.subscribe(kSectionPat, &pat, 0), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionPmt, &pmt, 0), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionTot, &tot, 0), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionNit, &nit, 0), 0u);
  // A second PMT PID replaces the first filter.
  ASSERT_EQ(rig.server.setPmtPid(0x01F0), 0u);
  ASSERT_EQ(rig.server.setPmtPid(0x01F1), 0u);
  // PAT, TOT and NIT have one filter each and the PMT got one for each of its two PIDs, which
  // makes five created. The one for 0x01F0 is gone again, so four are alive.
  EXPECT_EQ(rig.demux->filters_created(), 5u);
  EXPECT_EQ(rig.demux->live_filters(), 4u);
  ISectionManager* m = rig.server.proxy(kSectionPat)->findManager(0);
  EXPECT_EQ(static_cast<CSectionManager*>(m)->timeoutMs(), 7000u);
  m->release();
  ASSERT_TRUE(pat.wait_for(CEventDispatcher::kTimeout, 1, 20s));
  ASSERT_TRUE(pmt.wait_for(CEventDispatcher::kTimeout, 1, 20s));
  ASSERT_TRUE(tot.wait_for(CEventDispatcher::kTimeout, 1, 20s));
  EXPECT_GE(pmt.events()[0].at - begin, 6900ms);
  const auto pat_first = pat.events()[0], tot_first = tot.events()[0];
  EXPECT_GE(pat_first.at - begin, 6900ms);
  EXPECT_LT(pat_first.at - begin, 9500ms);
  EXPECT_GE(tot_first.at - begin, 9900ms);
  EXPECT_EQ(pat_first.key, 0);
  EXPECT_EQ(pat_first.section, 0);
  EXPECT_NE(pat_first.thread, std::this_thread::get_id());
  EXPECT_EQ(nit.events().size(), 0u);  // the NIT manager never times out
  EXPECT_GE(pat.count(CEventDispatcher::kTimeout), 1u);

  // A new layer that brings a PAT (same version as ever) and a TOT: recovery, then update.
  rig.server.unsetPDLayer();
  tsgen::Bytes tot_section = tsgen::tot(1'800'000'000, {});
  auto demux2 = std::make_unique<quarn::receiver_probe::FileDemuxer>(
      packetize({{0, pat_section(0)}, {0x14, tot_section}}), quarn::receiver_probe::FileDemuxer::Options{});
  ASSERT_EQ(rig.server.setPDLayer(demux2.get()), 0u);
  // Cleared before the new demuxer starts, so that the time-outs of the first phase don't count as
  // results of the second.
  pat.clear();
  tot.clear();
  demux2->start();
  demux2->wait_done();
  rig.server.removeEventAtEventObserver(&pat);
  rig.server.removeEventAtEventObserver(&tot);
  auto events = pat.events();
  // Another time-out may still be recorded between clear() and the first section, so the test
  // looks at the last two events and not at an exact number.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, CEventDispatcher::kRecovery);
  EXPECT_EQ(events.back().kind, CEventDispatcher::kUpdate);
  EXPECT_EQ(events.back().thread, pat_first.thread);
  events = tot.events();
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events.back().kind, CEventDispatcher::kUpdate);
  // Unlike the PAT, the TOT manager reports its return with the update alone.
  EXPECT_EQ(tot.count(CEventDispatcher::kRecovery), 0u);
  rig.server.unsubscribe(kSectionPat, &pat, 0);
  rig.server.unsubscribe(kSectionPmt, &pmt, 0);
  rig.server.unsubscribe(kSectionTot, &tot, 0);
  rig.server.unsubscribe(kSectionNit, &nit, 0);
  // `demux2` is destroyed at the end of this test, before the rig, so it must not remain the
  // server's layer. The rig's own demuxer takes its place, as the destructor expects it.
  rig.server.unsetPDLayer();
  demux2->stop();
  rig.server.setPDLayer(rig.demux.get());
}

}  // namespace
