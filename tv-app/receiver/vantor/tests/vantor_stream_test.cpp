// The layer's live and stored streams over the real core components, on a test double of the
// platform layer: section parts fed on the test's thread (standing for the delivery thread), a
// tuner that keeps the channel it was set to and reports a lock the test chooses, and a
// streamer that counts its starts. Selection by number and branch, service id, frequency and
// directly; notifications 4, 10 (not in the PAT, the PAT and PMT time-outs, the no-lock form), 8/9, 5/6/7 of the scanner merge; the
// double start; the stored
// stream's modes and the busy status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/platform/pd_tuner.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/tests/scan_layer.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_preference_manager.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace {

namespace tsgen = quarn::tsgen;
using core_test::Bytes;
using core_test::Part;

constexpr uint16_t kNetwork = 0x7FE0;
constexpr uint16_t kTsid = 0x7FE1;
constexpr int32_t kFrequency = 557143;
constexpr int32_t kOneSegFrequency = 563143;

class LiveLayer : public core_test::PartsLayer {
 public:
  explicit LiveLayer(unsigned sectionTimeoutMs = 7000) : PartsLayer(sectionTimeoutMs) {}
  uint32_t queryIPDStreamer(IPDStreamer** out) override {
    *out = &streamer;
    return 0;
  }
  uint32_t queryIPDTuner(IPDTuner** out) override {
    *out = &tuner;
    return 0;
  }
  struct Streamer : IPDStreamer {
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    uint32_t getRefCount() override { return 1; }
    uint32_t start() override {
      ++starts;
      return 0;
    }
    uint32_t stop() override {
      ++stops;
      return 0;
    }
    std::atomic<int> starts{0}, stops{0};
  } streamer;
  struct Tuner : IPDTuner {
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    uint32_t getRefCount() override { return 1; }
    uint32_t setChannel(PdChannel* c, bool) override {
      last = *c;
      ++tunes;
      return 0;
    }
    uint32_t getSynchronous(bool& l) override {
      l = locked;
      return 0;
    }
    uint32_t getIntensity(uint32_t* level) override {
      *level = 80;
      return 0;
    }
    PdChannel last{};
    int tunes = 0;
    std::atomic<bool> locked{true};
  } tuner;
};

class NoEvents : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

CVantorChannel* stored(uint16_t sid, int32_t number, int32_t branch, int32_t frequency, VantorServiceType type = 1) {
  auto* c = new CVantorChannel();
  c->network_id = kNetwork;
  c->transport_stream_id = kTsid;
  c->service_id = sid;
  c->three_digit_number = number;
  c->branch_number = branch;
  c->physical_frequency = frequency;
  c->service_type = type;
  return c;
}

struct Note {
  uint32_t type, value;
};

class StreamRig {
 public:
  // sectionTimeoutMs: how long the PAT and the PMT are waited for.
  explicit StreamRig(unsigned sectionTimeoutMs = 7000) : pd(sectionTimeoutMs) {
    IVantorLayer* made = nullptr;
    VantorRoot::createVantorLayer(&made);
    layer = static_cast<CVantorLayer*>(made);
    EXPECT_EQ(layer->initialize(0), 0u);
    EXPECT_EQ(layer->setPDLayer(&pd), 0u);
    server = static_cast<CCoreAribFactory*>(layer->coreFactory())->sectionServer();
    for (uint32_t t = 0; t < kVantorNotificationTypes; ++t) layer->getNotificationCenter()->addObserver(record, this, t);
    layer->queryLiveStreamInterface(&live);
    layer->queryStoredStreamInterface(&stored_stream);
    IVantorPreferenceManager* p = nullptr;
    layer->queryPreferenceManager(&p);
    prefs = static_cast<CVantorPreferenceManager*>(p);
    CUList list;
    list.initialize(true);
    list.addObjectAtLast(stored(0x0400, 11, 0, kFrequency));
    list.addObjectAtLast(stored(0x0401, 11, 1, kFrequency));
    list.addObjectAtLast(stored(0x0410, 13, 0, kFrequency, 3));  // a temporary video service
    list.addObjectAtLast(stored(0x0598, 21, 0, kOneSegFrequency, 1));  // one-segment only there
    EXPECT_EQ(prefs->setChannelList(0, &list), 0u);
  }
  ~StreamRig() {
    live->stopStream();
    stored_stream->stopStream();
    live->release();
    stored_stream->release();
    prefs->release();
    layer->unsetPDLayer();
    layer->finalize();
    layer->release();
  }
  // The live stream's notifications (the stream information posts its own types too).
  static void record(void* self, IUNotification* n) {
    auto* r = static_cast<StreamRig*>(self);
    if (n->getType() >= kVantorNoteSelected && n->getType() <= kVantorNoteLiveChannelInfo &&
        (n->getSender() == r->live || n->getSender() == r->stored_stream)) {
      std::lock_guard<std::mutex> lock(r->notes_mutex);
      r->notes.push_back({n->getType(), n->getValue()});
      r->notes_changed.notify_all();
    }
  }
  // Waits for a notification of that type and value posted from another thread (a section
  // time-out).
  bool waitFor(uint32_t type, uint32_t value) {
    std::unique_lock<std::mutex> lock(notes_mutex);
    return notes_changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const Note& n : notes)
        if (n.type == type && n.value == value) return true;
      return false;
    });
  }
  void feed(const Part& part) {
    pd.deliver(part);
    server->removeEventAtEventObserver(&drain);
  }
  void feedPat(std::vector<tsgen::PatProgram> programmes, uint8_t version = 0) {
    feed({{0x0000, tsgen::pat(kTsid, version, programmes)}});
  }
  void feedPmt(uint16_t programme, uint16_t pid, uint16_t pcr) {
    std::vector<tsgen::PmtStream> streams = {{0x02, 0x0111, {}}, {0x0F, 0x0112, {}}};
    feed({{pid, tsgen::pmt(programme, 0, pcr, Bytes{}, streams)}});
  }
  std::vector<Note> take() {
    std::lock_guard<std::mutex> lock(notes_mutex);
    std::vector<Note> out;
    out.swap(notes);
    return out;
  }

  LiveLayer pd;
  NoEvents drain;
  CVantorLayer* layer = nullptr;
  CSectionServer* server = nullptr;
  IVantorLiveStream* live = nullptr;
  IVantorStoredStream* stored_stream = nullptr;
  CVantorPreferenceManager* prefs = nullptr;
  std::mutex notes_mutex;
  std::condition_variable notes_changed;
  std::vector<Note> notes;  // posted on the test's thread (the feeds are drained) or a time-out's
};

VantorChannelSelectInfo select(int32_t mode, uint32_t value) {
  VantorChannelSelectInfo info;
  info.mode = mode;
  info.broadcastType = 0;
  info.value = value;
  return info;
}

TEST(VantorLiveStream, SelectsByNumberAndBranchAndReportsThePcrPid) {
  StreamRig r;
  ASSERT_EQ(r.live->stopStream(), 0u);
  VantorChannelSelectInfo info = select(0, 11);
  info.branch = 1;
  ASSERT_EQ(r.live->selectChannel(info, nullptr, nullptr), 0u);
  EXPECT_EQ(r.pd.tuner.last.frequency, kFrequency);
  EXPECT_EQ(r.pd.tuner.last.serviceId, 0x0401);
  EXPECT_EQ(r.live->getChannel().service_id, 0x0401);
  ASSERT_EQ(r.live->startStream(true, false), 0u);
  EXPECT_EQ(r.pd.streamer.starts.load(), 1);
  const int stops = r.pd.streamer.stops.load();  // the stop before the selection counts one
  r.feedPat({{0x0400, 0x01F0}, {0x0401, 0x01F8}});
  r.feedPmt(0x0401, 0x01F8, 0x01FF);
  std::vector<Note> notes = r.take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].type, kVantorNoteSelected);
  EXPECT_EQ(notes[0].value, 0x01FFu);

  // A second start answers busy and leaves the playing stream alone.
  EXPECT_EQ(r.live->startStream(true, false), 0xC0040023u);
  EXPECT_EQ(r.pd.streamer.stops.load(), stops);
  EXPECT_EQ(r.pd.streamer.starts.load(), 1);
  EXPECT_EQ(r.live->getChannel().service_id, 0x0401);
  // The stored stream and a list replacement are refused while the live stream runs.
  EXPECT_EQ(r.stored_stream->startStream(), 0xC0040023u);
  CUList empty;
  empty.initialize(true);
  EXPECT_EQ(r.prefs->setChannelList(0, &empty), 0xC0040008u);
  // The temporary service comes and goes with the PAT.
  r.feedPat({{0x0400, 0x01F0}, {0x0401, 0x01F8}, {0x0410, 0x0200}}, 1);
  r.feedPat({{0x0400, 0x01F0}, {0x0401, 0x01F8}}, 2);
  notes = r.take();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].type, kVantorNoteTemporaryOn);
  EXPECT_EQ(notes[0].value, 0x0410u);
  EXPECT_EQ(notes[1].type, kVantorNoteTemporaryOff);
  EXPECT_EQ(notes[1].value, 0x0410u);

  ASSERT_EQ(r.live->stopStream(), 0u);
  EXPECT_EQ(r.pd.streamer.stops.load(), stops + 1);
  EXPECT_EQ(r.stored_stream->startStream(), 0u);  // the status was given back
}

std::set<uint16_t> idsOf(const std::vector<Note>& notes, uint32_t type) {
  std::set<uint16_t> ids;
  for (const Note& n : notes)
    if (n.type == type) ids.insert(static_cast<uint16_t>(n.value));
  return ids;
}

// With automatic update the service scanner's list of the received network is merged into the
// stored list: records whose fields changed are notification 5, new services 6 (and stored),
// services of the network no longer listed 7 (and removed).
TEST(VantorLiveStream, TheScannerMergeIsNotifications5To7) {
  StreamRig r;
  ASSERT_EQ(r.live->selectChannel(select(1, 0x0400), nullptr, nullptr), 0u);
  ASSERT_EQ(r.live->startStream(true, false), 0u);
  r.take();
  // The NIT lists 0x0400 and 0x0401 as television services (stored as type 1, so updated) and a
  // new 0x0420; the temporary 0x0410 and the one-segment 0x0598 are not listed.
  const tsgen::ServiceEntry listed[] = {{0x0400, 0x01}, {0x0401, 0x01}, {0x0420, 0x01}};
  const tsgen::TransmissionType types[] = {{0x0F, {0x0400, 0x0401, 0x0420}}};
  Bytes d = tsgen::service_list_descriptor(listed);
  const Bytes info = tsgen::ts_information_descriptor(1, "TS", types);
  d.insert(d.end(), info.begin(), info.end());
  const tsgen::NitTransportStream streams[] = {{kTsid, kNetwork, d}};
  Part nit;
  for (const auto& section : tsgen::nit(true, kNetwork, 0, Bytes{}, streams)) nit.push_back({0x0010, section});
  r.feed(nit);
  const std::vector<Note> notes = r.take();
  EXPECT_EQ(idsOf(notes, kVantorNoteUpdated), (std::set<uint16_t>{0x0400, 0x0401}));
  EXPECT_EQ(idsOf(notes, kVantorNoteAppeared), (std::set<uint16_t>{0x0420}));
  EXPECT_EQ(idsOf(notes, kVantorNoteDisappeared), (std::set<uint16_t>{0x0410, 0x0598}));
  ASSERT_EQ(r.prefs->lockChannelList(0), 0u);
  IUList* list = nullptr;
  r.prefs->getChannelList(0, &list);
  std::set<uint16_t> stored;
  IUIteratorHandle* it = list ? list->createIterator() : nullptr;
  while (it != nullptr) {
    const auto* c = static_cast<CVantorChannel*>(list->getIteratorObject(it));
    stored.insert(c->service_id);
    if (c->service_id == 0x0400) EXPECT_EQ(c->service_type, 0);
    if (list->iteratorNext(&it) != 0) break;
  }
  if (it) list->disposeIterator(it);
  r.prefs->unlockChannelList(0);
  EXPECT_EQ(stored, (std::set<uint16_t>{0x0400, 0x0401, 0x0420}));

  // The same list again changes nothing and tells nobody.
  r.feed(nit);
  for (const Note& n : r.take()) EXPECT_TRUE(n.type < kVantorNoteUpdated || n.type > kVantorNoteDisappeared) << n.type;
}

TEST(VantorLiveStream, SelectionFailuresAreNotification10) {
  StreamRig r;
  struct Case {
    bool locked;
    uint32_t value;
  };
  for (Case c : {Case{true, 0xC00E2031u}, Case{false, 0xC00E2020u}}) {
    SCOPED_TRACE(c.value);
    r.pd.tuner.locked = c.locked;
    ASSERT_EQ(r.live->selectChannel(select(1, 0x0400), nullptr, nullptr), 0u);
    ASSERT_EQ(r.live->startStream(false, false), 0u);
    r.feedPat({{0x0401, 0x01F8}});  // the service is not in the PAT
    std::vector<Note> notes = r.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].type, kVantorNoteSelectFailed);
    EXPECT_EQ(notes[0].value, c.value);
    r.live->stopStream();
  }
  // Not stored, a mode outside 0 to 3.
  EXPECT_EQ(r.live->selectChannel(select(1, 0x0999), nullptr, nullptr), 0xC00E2040u);
  EXPECT_EQ(r.live->selectChannel(select(0, 99), nullptr, nullptr), 0xC00E2040u);
  EXPECT_EQ(r.live->selectChannel(select(7, 0), nullptr, nullptr), 0xC0040002u);
  EXPECT_EQ(r.live->getChannel().service_id, 0x0400);  // the previous selection stays
  uint16_t* ids = nullptr;
  EXPECT_EQ(r.live->getEmergencyServiceID(&ids), 0xC0040001u);
}

// A PAT that does not come, and a PMT that does not come after the PAT named the service, are
// notification 10 with the service's time-out codes.
TEST(VantorLiveStream, SectionTimeOutsAreNotification10) {
  StreamRig r(100);
  for (bool withPat : {false, true}) {
    SCOPED_TRACE(withPat);
    r.take();
    ASSERT_EQ(r.live->selectChannel(select(1, 0x0400), nullptr, nullptr), 0u);
    ASSERT_EQ(r.live->startStream(false, false), 0u);
    // The PAT is due again within every time-out too: it keeps coming while the PMT does not.
    std::atomic<bool> done{false};
    std::thread pats([&] {
      while (withPat && !done) {
        r.pd.deliver({{0x0000, tsgen::pat(kTsid, 0, std::vector<tsgen::PatProgram>{{0x0400, 0x01F0}})}});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    EXPECT_TRUE(r.waitFor(kVantorNoteSelectFailed, withPat ? 0xC00E2032u : 0xC00E2033u));
    done = true;
    pats.join();
    r.server->removeEventAtEventObserver(&r.drain);
    for (const Note& n : r.take()) EXPECT_NE(n.type, kVantorNoteSelected);
    r.live->stopStream();
  }
}

TEST(VantorLiveStream, SelectsByFrequencyAndDirectly) {
  StreamRig r;
  // Only a one-segment service is stored on this frequency: service id 0, type 14.
  VantorChannelSelectInfo info = select(2, kOneSegFrequency);
  info.transportStreamId = 0x7FE2;
  ASSERT_EQ(r.live->selectChannel(info, nullptr, nullptr), 0u);
  CVantorChannel c = r.live->getChannel();
  EXPECT_EQ(c.service_id, 0);
  EXPECT_EQ(c.service_type, 14);
  EXPECT_EQ(c.physical_frequency, kOneSegFrequency);
  EXPECT_EQ(r.pd.tuner.last.transportStreamId, 0x7FE2);
  ASSERT_EQ(r.live->selectChannel(select(2, kFrequency), nullptr, nullptr), 0u);
  EXPECT_EQ(r.live->getChannel().service_id, 0x0400);

  struct Case {
    uint16_t sid;
    VantorServiceType type;
  };
  for (Case k : {Case{0x0480, 2}, Case{0x0400, 0}, Case{0x0300, 14}}) {
    VantorChannelSelectInfo d = select(3, 599143);
    d.serviceId = k.sid;
    d.transportStreamId = 0x7FE9;
    ASSERT_EQ(r.live->selectChannel(d, nullptr, nullptr), 0u);
    EXPECT_EQ(r.live->getChannel().service_type, k.type) << k.sid;
    EXPECT_EQ(r.pd.tuner.last.frequency, 599143);
  }
  // Directly with service id 0: the PAT's first programme plays.
  VantorChannelSelectInfo d = select(3, 599143);
  d.transportStreamId = kTsid;
  ASSERT_EQ(r.live->selectChannel(d, nullptr, nullptr), 0u);
  ASSERT_EQ(r.live->startStream(false, false), 0u);
  r.feedPat({{0x0401, 0x01F8}, {0x0400, 0x01F0}});
  r.feedPmt(0x0401, 0x01F8, 0x01FE);
  std::vector<Note> notes = r.take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].type, kVantorNoteSelected);
  EXPECT_EQ(notes[0].value, 0x01FEu);
}

// Selection, start and stop on the engine's thread while the dispatcher delivers PATs (with a
// temporary service coming and going): the delegate's PAT ids, channel record and flags are
// shared between them (run under ThreadSanitizer).
TEST(VantorLiveStream, EngineCallsBesideDeliveries) {
  StreamRig r;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    uint8_t version = 0;
    while (!done) {
      r.pd.deliver({{0x0000, tsgen::pat(kTsid, version++ & 0x1F,
                                        std::vector<tsgen::PatProgram>{{0x0400, 0x01F0}, {0x0401, 0x01F8}})}});
      r.pd.deliver({{0x0000, tsgen::pat(kTsid, version++ & 0x1F,
                                        std::vector<tsgen::PatProgram>{{0x0400, 0x01F0}, {0x0410, 0x0200}})}});
    }
  });
  for (int i = 0; i < 40; ++i) {
    r.live->stopStream();
    VantorChannelSelectInfo info = select(1, i % 2 ? 0x0400 : 0x0401);
    EXPECT_EQ(r.live->selectChannel(info, nullptr, nullptr), 0u);
    EXPECT_EQ(r.live->startStream(true, false), 0u);
    const CVantorChannel c = r.live->getChannel();
    EXPECT_TRUE(c.service_id == 0x0400 || c.service_id == 0x0401);
  }
  done = true;
  feeder.join();
  r.server->removeEventAtEventObserver(&r.drain);
  r.live->stopStream();
}

// The stream of tsgen's first terrestrial file with its temporary service listed in the PAT
// from second 1 to 2, played at its own pace: the stored temporary service comes (8) and goes
// (9) while 0x0400 plays.
TEST(VantorLiveStream, TsgensTemporaryServiceIsNotifications8And9) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(static_cast<int64_t>(std::time(nullptr)));
  tsgen::GenerateOptions options;
  options.seconds = 3;
  options.media = false;
  options.temporary.on = true;
  options.temporary.from = 1;
  options.temporary.to = 2;
  tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, 0, options);
  ASSERT_EQ(stream.error, "");
  const int32_t frequency = static_cast<int32_t>(spec.streams[0].frequency_khz);
  quarn::receiver_probe::FileDemuxer::Options paced;
  paced.paced = true;
  vantor_test::ScanLayer pd(std::move(stream.data), frequency, paced);
  IVantorLayer* made = nullptr;
  ASSERT_EQ(VantorRoot::createVantorLayer(&made), 0u);
  auto* layer = static_cast<CVantorLayer*>(made);
  ASSERT_EQ(layer->initialize(0), 0u);
  ASSERT_EQ(layer->setPDLayer(&pd), 0u);
  struct Seen {
    static void record(void* self, IUNotification* n) {
      auto* s = static_cast<Seen*>(self);
      std::lock_guard<std::mutex> lock(s->mutex);
      if (n->getType() >= kVantorNoteSelected && n->getType() <= kVantorNoteSelectFailed)
        s->notes.push_back({n->getType(), n->getValue()});
      s->changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Note> notes;
  } seen;
  for (uint32_t t = 0; t < kVantorNotificationTypes; ++t) layer->getNotificationCenter()->addObserver(Seen::record, &seen, t);
  IVantorPreferenceManager* p = nullptr;
  layer->queryPreferenceManager(&p);
  CUList list;
  list.initialize(true);
  list.addObjectAtLast(stored(0x0400, 11, 0, frequency, 0));
  list.addObjectAtLast(stored(tsgen::kTemporaryServiceId, 13, 0, frequency, 3));
  ASSERT_EQ(p->setChannelList(0, &list), 0u);
  IVantorLiveStream* live = nullptr;
  layer->queryLiveStreamInterface(&live);
  ASSERT_EQ(live->selectChannel(select(1, 0x0400), nullptr, nullptr), 0u);
  ASSERT_EQ(live->startStream(false, false), 0u);
  {
    std::unique_lock<std::mutex> lock(seen.mutex);
    EXPECT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const Note& n : seen.notes)
        if (n.type == kVantorNoteTemporaryOff) return true;
      return false;
    }));
    std::vector<Note> special;
    bool selected = false;
    for (const Note& n : seen.notes) {
      if (n.type == kVantorNoteSelected && n.value == 0x01FF) selected = true;
      if (n.type == kVantorNoteTemporaryOn || n.type == kVantorNoteTemporaryOff) special.push_back(n);
      EXPECT_NE(n.type, kVantorNoteSelectFailed);
    }
    EXPECT_TRUE(selected);
    ASSERT_EQ(special.size(), 2u);
    EXPECT_EQ(special[0].type, kVantorNoteTemporaryOn);
    EXPECT_EQ(special[0].value, tsgen::kTemporaryServiceId);
    EXPECT_EQ(special[1].type, kVantorNoteTemporaryOff);
    EXPECT_EQ(special[1].value, tsgen::kTemporaryServiceId);
  }
  live->stopStream();
  for (uint32_t t = 0; t < kVantorNotificationTypes; ++t)
    layer->getNotificationCenter()->removeObserver(Seen::record, &seen, t);
  live->release();
  p->release();
  layer->unsetPDLayer();
  layer->finalize();
  layer->release();
  pd.stop();
}

TEST(VantorStoredStream, ModesAndTheBusyStatus) {
  StreamRig r;
  VantorChannelSelectInfo info = select(1, 0x0400);
  EXPECT_EQ(r.stored_stream->selectChannel(info, nullptr, nullptr), 0xC0040004u);
  info.mode = 4;
  info.value = 0x0588;
  info.serviceType = 1;
  ASSERT_EQ(r.stored_stream->selectChannel(info, nullptr, nullptr), 0u);
  EXPECT_EQ(r.stored_stream->getChannel().service_id, 0x0588);
  info.mode = 5;
  info.value = 0x01F0;
  ASSERT_EQ(r.stored_stream->selectChannel(info, nullptr, nullptr), 0u);
  EXPECT_EQ(r.stored_stream->getChannel().service_id, 0);
  // Mode 5 names the PMT PID: the stored stream plays without a tuner.
  ASSERT_EQ(r.stored_stream->startStream(), 0u);
  EXPECT_EQ(r.live->startStream(false, false), 0xC0040023u);
  EXPECT_EQ(r.stored_stream->startStream(), 0xC0040023u);
  r.feedPat({{0x0400, 0x01F0}});
  r.feedPmt(0x0400, 0x01F0, 0x01FD);
  EXPECT_EQ(r.stored_stream->setPcrPid(0x0100), 0u);
  EXPECT_EQ(r.pd.tuner.tunes, 0);
  ASSERT_EQ(r.stored_stream->stopStream(), 0u);
  EXPECT_EQ(r.live->startStream(false, false), 0u);
}

}  // namespace
