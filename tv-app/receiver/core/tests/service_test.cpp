// The service component's state machine on PAT and PMT sections through the section server:
// the ways a service is named (PMT PID, one-segment, service id, service id 0), not-found
// reports and their order, PAT and PMT time-outs on a short injected time-out, recovery,
// stop, the parental evaluation and, under ThreadSanitizer, client calls beside deliveries.
#include <gtest/gtest.h>

#include <thread>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

namespace {

using core_test::CoreRig;
using core_test::Note;
using core_test::NoteRecorder;
using core_test::Part;
namespace tsgen = quarn::tsgen;
using S = ICoreAribService;

core_test::Bytes pat(uint8_t version, std::vector<tsgen::PatProgram> programmes) {
  return tsgen::pat(0x7FE0, version, programmes);
}

// A PMT with a video and an audio stream; `rate` in the CA descriptor of system 5 (0: none).
core_test::Bytes pmt(uint16_t programme, uint8_t version, uint16_t pcr, uint8_t rate = 0) {
  core_test::Bytes descriptors;
  if (rate != 0) descriptors = {0x09, 0x05, 0x00, 0x05, 0xE0 | 0x01, 0x23, rate};
  std::vector<tsgen::PmtStream> streams = {{0x02, 0x0111, {}}, {0x0F, 0x0112, {}}};
  return tsgen::pmt(programme, version, pcr, descriptors, streams);
}

struct ServiceRig {
  explicit ServiceRig(unsigned timeoutMs = 7000) : rig(0, timeoutMs) {
    service = rig.get<ICoreAribService>(2);
    notes = std::make_unique<NoteRecorder>(service->getNotificationCenter(), 4);
    notes->probe = [s = service] { return s->getCurrentState(); };
  }
  void select(uint16_t sid, AdditionalChannelInformation* info = nullptr) {
    CVantorChannel channel;
    channel.service_id = sid;
    channel.network_id = 0x7FE0;
    ASSERT_EQ(service->setService(&channel, info), 0u);
    ASSERT_EQ(service->submit(), 0u);
    ASSERT_EQ(service->start(), 0u);
    EXPECT_EQ(service->getCurrentState(), S::kTuning);
    notes->clear();
  }
  std::vector<uint32_t> types() {
    std::vector<uint32_t> t;
    for (const Note& n : notes->notes()) t.push_back(n.type);
    return t;
  }
  ~ServiceRig() {
    service->stop();
    service->unsubmit();
    notes.reset();
  }
  CoreRig rig;
  ICoreAribService* service;
  std::unique_ptr<NoteRecorder> notes;
};

TEST(CoreService, LifecycleStatesAndTheCentreWhileRunning) {
  ServiceRig r;
  // setPDLayer of the factory moved Invalid to NotSubmit.
  EXPECT_EQ(r.service->getCurrentState(), S::kNotSubmit);
  EXPECT_EQ(r.service->start(), 0xC0030008u);
  EXPECT_EQ(r.service->unsubmit(), 0xC0030008u);
  r.select(0x0400);
  EXPECT_TRUE(r.service->isRunning());
  EXPECT_EQ(r.service->getNotificationCenter(), nullptr);
  CVantorChannel current;
  ASSERT_TRUE(r.service->getCurrentService(&current));
  EXPECT_EQ(current.service_id, 0x0400);  // the requested one while Tuning
  EXPECT_EQ(r.service->submit(), 0xC0030008u);
  ASSERT_EQ(r.service->stop(), 0u);
  EXPECT_EQ(r.service->getCurrentState(), S::kIdle);
  EXPECT_NE(r.service->getNotificationCenter(), nullptr);
  EXPECT_FALSE(r.service->getCurrentService(&current));
  EXPECT_EQ(r.rig.main->pcr.load(), 0xFFFF);
  ASSERT_EQ(r.service->unsubmit(), 0u);
  EXPECT_EQ(r.service->getCurrentState(), S::kNotSubmit);
}

TEST(CoreService, TheWaysOfNamingAServiceReachPlaying) {
  struct Case {
    const char* name;
    uint16_t sid;
    AdditionalChannelInformation info;
    bool with_info;
    uint16_t pmt_pid;   // where the PMT is sent
    uint16_t current;   // service id of the current channel in Playing
    bool pat_counts;    // the PAT is taken (notification 1)
  };
  const Case cases[] = {
      {"service id", 0x0400, {}, false, 0x0101, 0x0400, true},
      {"service id 0 skips NIT and one-segment entries", 0, {}, false, 0x0101, 0x0400, true},
      {"PMT PID given", 0x0400, {0, 0x0101}, true, 0x0101, 0, false},
      {"one-segment", 0x0401, {1, 0}, true, 0x1FC9, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    AdditionalChannelInformation info = c.info;
    r.select(c.sid, c.with_info ? &info : nullptr);
    // 0x0408 first: its PMT PID lies in the one-segment range, so service id 0 passes it.
    r.rig.feed({{0x0000, pat(1, {{0, 0x0010}, {0x0408, 0x1FC8}, {0x0400, 0x0101}, {0x0401, 0x1FC9}})}});
    EXPECT_EQ(r.types(), c.pat_counts ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
    r.notes->clear();
    r.rig.feed({{c.pmt_pid, pmt(c.sid == 0 ? 0x0400 : c.sid, 1, 0x01FF)}});
    ASSERT_EQ(r.service->getCurrentState(), S::kPlaying);
    EXPECT_EQ(r.types(), (std::vector<uint32_t>{3, 2, 0}));
    EXPECT_EQ(r.notes->notes().back().state, S::kPlaying);
    EXPECT_EQ(r.service->getPcrPid(), 0x01FF);
    EXPECT_EQ(r.rig.main->pcr.load(), 0x01FF);
    CVantorChannel current;
    ASSERT_TRUE(r.service->getCurrentService(&current));
    EXPECT_EQ(current.service_id, c.current);
    EXPECT_EQ(current.network_id, 0x7FE0);
    if (c.pat_counts) {
      uint16_t ids[48];
      uint32_t count = 0;
      ASSERT_EQ(r.service->getServicesInPAT(ids, &count), 0u);
      ASSERT_EQ(count, 4u);
      EXPECT_EQ(ids[0], 0);
      EXPECT_EQ(ids[3], 0x0401);
    }
  }
}

TEST(CoreService, AServiceMissingFromThePatIsReportedAndAwaitedAgain) {
  ServiceRig r;
  r.select(0x0402);
  r.rig.feed({{0x0000, pat(1, {{0x0400, 0x0101}})}});
  const std::vector<Note> n = r.notes->notes();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].type, 0u);
  EXPECT_EQ(n[0].value, kServiceNotInPat);
  EXPECT_EQ(n[0].state, S::kNotFound);
  EXPECT_EQ(n[1].type, 0u);
  EXPECT_EQ(n[1].value, 0u);
  EXPECT_EQ(n[1].state, S::kTuning);
  EXPECT_EQ(n[2].type, 1u);
  EXPECT_EQ(r.service->getError(), 0u);
  // A later PAT version with the service continues the selection.
  r.notes->clear();
  r.rig.feed({{0x0000, pat(2, {{0x0400, 0x0101}, {0x0402, 0x0102}})}});
  r.rig.feed({{0x0102, pmt(0x0402, 1, 0x0102)}});
  EXPECT_EQ(r.service->getCurrentState(), S::kPlaying);

  // In Playing the service leaving the PAT is told without leaving Playing; coming back
  // (on the same PMT PID) is told as found again.
  r.notes->clear();
  r.rig.feed({{0x0000, pat(3, {{0x0400, 0x0101}})}});
  ASSERT_GE(r.notes->notes().size(), 1u);
  EXPECT_EQ(r.notes->notes()[0].value, kServiceNotInPat);
  EXPECT_EQ(r.service->getCurrentState(), S::kPlaying);
  r.notes->clear();
  r.rig.feed({{0x0000, pat(4, {{0x0400, 0x0101}, {0x0402, 0x0102}})}});
  ASSERT_EQ(r.types(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(r.notes->notes()[0].value, 0u);
}

TEST(CoreService, ThePatServiceListKeepsTheFirst48Programmes) {
  ServiceRig r;
  r.select(0x0500 + 59);
  std::vector<tsgen::PatProgram> many;
  for (uint16_t i = 0; i < 60; ++i) many.push_back({static_cast<uint16_t>(0x0500 + i), static_cast<uint16_t>(0x0200 + i)});
  r.rig.feed({{0x0000, pat(1, many)}});
  uint16_t ids[48];
  uint32_t count = 0;
  ASSERT_EQ(r.service->getServicesInPAT(ids, &count), 0u);
  EXPECT_EQ(count, 48u);
  EXPECT_EQ(ids[47], 0x0500 + 47);
  // The service past the list's room is still found and selected.
  r.rig.feed({{0x0200 + 59, pmt(0x0500 + 59, 1, 0x0101)}});
  EXPECT_EQ(r.service->getCurrentState(), S::kPlaying);
}

TEST(CoreService, PatTimeOutUnsubscribesThePmtAndRecoveryResubscribes) {
  ServiceRig r(60);
  r.select(0x0400);
  ASSERT_TRUE(r.notes->wait_for(0, 2));
  std::vector<Note> n = r.notes->notes();
  EXPECT_EQ(n[0].value, kServicePatTimeout);
  EXPECT_EQ(n[0].state, S::kNotFound);
  EXPECT_EQ(n[1].value, 0u);
  EXPECT_EQ(n[1].state, S::kTuning);
  // Without the PMT subscription a PMT changes nothing.
  r.rig.feed({{0x0101, pmt(0x0400, 1, 0x0101)}});
  EXPECT_EQ(r.service->getCurrentState(), S::kTuning);
  // The PAT comes back: recovery subscribes the PMT again, and the PAT names its PID.
  r.notes->clear();
  r.rig.feed({{0x0000, pat(1, {{0x0400, 0x0101}})}});
  r.rig.feed({{0x0101, pmt(0x0400, 2, 0x0101)}});
  EXPECT_EQ(r.service->getCurrentState(), S::kPlaying);
  bool recovered = false;
  for (const Note& note : r.notes->notes()) recovered |= note.type == 0 && note.state == S::kTuning;
  EXPECT_TRUE(recovered);
}

TEST(CoreService, PmtTimeOutOfAFoundServiceIsReported) {
  ServiceRig r(60);
  r.select(0x0400);
  // The PAT keeps coming (well inside its time-out); the PMT never does.
  bool pmt_timeout = false, pat_timeout = false;
  for (int i = 0; i < 500 && !pmt_timeout; ++i) {
    r.rig.feed({{0x0000, pat(1, {{0x0400, 0x0101}})}});
    for (const Note& note : r.notes->notes()) {
      pmt_timeout |= note.value == kServicePmtTimeout && note.state == S::kNotFound;
      pat_timeout |= note.value == kServicePatTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(pmt_timeout);
  EXPECT_FALSE(pat_timeout);
  EXPECT_EQ(r.service->getCurrentState(), S::kTuning);
}

TEST(CoreService, ParentalEvaluation) {
  struct Case { uint8_t rate, limit; bool allowed; };
  const Case cases[] = {{5, 0, true}, {5, 4, false}, {5, 5, true}, {18, 0, false}, {18, 20, false},
                        {0, 4, true}, {0, 255, true}, {5, 18, false}, {17, 17, true}};
  for (const Case& c : cases)
    EXPECT_EQ(CCoreAribService::parentalAllows(c.rate, c.limit), c.allowed) << int(c.rate) << "/" << int(c.limit);
}

TEST(CoreService, ParentalLockOnTheOutputs) {
  ServiceRig r;
  // Outside Tuning and Playing a limit blocks the outputs until the next submit.
  ASSERT_EQ(r.service->setRestrictionRate(4), 0u);
  EXPECT_EQ(r.rig.main->outputs.audio.load(), 0);
  EXPECT_EQ(r.rig.main->outputs.video.load(), 0);
  r.select(0x0400);
  EXPECT_EQ(r.rig.main->outputs.audio.load(), 1);  // submit allowed them
  r.rig.feed({{0x0000, pat(1, {{0x0400, 0x0101}})}});
  r.rig.feed({{0x0101, pmt(0x0400, 1, 0x0101, 5)}});
  ASSERT_EQ(r.service->getCurrentState(), S::kPlaying);
  uint8_t rate = 0;
  ASSERT_EQ(r.service->getParentalRate(&rate), 0u);
  EXPECT_EQ(rate, 5);
  EXPECT_EQ(r.rig.main->outputs.video.load(), 0);  // 5 over the limit 4
  EXPECT_EQ(r.notes->notes()[r.notes->notes().size() - 3].value, 5u);  // type 3 carries the rate
  ASSERT_EQ(r.service->suspendParentalControl(true), 0u);
  EXPECT_EQ(r.rig.main->outputs.video.load(), 1);
  bool suspended = false;
  ASSERT_EQ(r.service->isSuspendedParentalControl(&suspended), 0u);
  EXPECT_TRUE(suspended);
  ASSERT_EQ(r.service->setRestrictionRate(0), 0u);  // suspended: only the limit is kept
  EXPECT_EQ(r.rig.main->outputs.video.load(), 1);
  ASSERT_EQ(r.service->suspendParentalControl(false), 0u);
  EXPECT_EQ(r.rig.main->outputs.video.load(), 1);  // limit 0 allows 5
  ASSERT_EQ(r.service->setRestrictionRate(4), 0u);
  EXPECT_EQ(r.rig.main->outputs.audio.load(), 0);
  EXPECT_EQ(r.service->isSuspendedParentalControl(nullptr), 0xC0030004u);
}

// Client calls beside dispatcher deliveries: the state and the selection fields are guarded
// (ThreadSanitizer reports an unguarded change), and no unsubscription waits on a lock that
// the dispatcher waits for (a deadlock would hang the test).
TEST(CoreService, ClientCallsBesideDeliveries) {
  ServiceRig r(40);
  r.select(0x0400);
  std::atomic<bool> done{false};
  std::thread client([&] {
    while (!done.load()) {
      r.service->stop();
      r.service->start();
      CVantorChannel c;
      r.service->getCurrentService(&c);
      r.service->setRestrictionRate(10);
    }
  });
  for (uint8_t v = 0; v < 24; ++v) {
    r.rig.feed({{0x0000, pat(v & 31, {{0x0400, 0x0101}})}});
    r.rig.feed({{0x0101, pmt(0x0400, v & 31, 0x0101, v % 3 ? 0 : 12)}});
  }
  done = true;
  client.join();
  const int32_t state = r.service->getCurrentState();
  EXPECT_TRUE(state == S::kTuning || state == S::kPlaying || state == S::kIdle) << state;
}

}  // namespace
