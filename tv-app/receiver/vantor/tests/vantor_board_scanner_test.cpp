// The layer's board scanner over the real core components, on the file-fed test double playing
// the default broadcast's CS stream (its NBIT carries the bulletin board): the stored CS list's
// SI-prime streams visited once each, an SI-prime id without a channel skipped without tuning,
// the notices collected in order, notification 44 once, and the busy status held to stop; a
// stream left after 10 s of its TOT time (also across midnight) and kept below that.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_board.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/tests/scan_layer.h"
#include "tv-app/receiver/vantor/vantor_board_scanner.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_preference_manager.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace {

namespace tsgen = quarn::tsgen;

struct Finished {
  static void note(void* self, IUNotification* n) {
    auto* f = static_cast<Finished*>(self);
    std::lock_guard<std::mutex> lock(f->mutex);
    if (n->getType() == kVantorNoteBoardScanFinished) ++f->count;
    f->changed.notify_all();
  }
  bool waitFor(int n, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

CVantorChannel* csChannel(uint16_t network, uint16_t tsid, uint16_t sid, uint16_t prime) {
  auto* c = new CVantorChannel();
  c->network_id = network;
  c->transport_stream_id = tsid;
  c->service_id = sid;
  c->si_prime_ts_id = prime;
  return c;
}

TEST(VantorBoardScanner, VisitsEachSiPrimeStreamOnceAndCollectsItsNotices) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(static_cast<int64_t>(std::time(nullptr)));
  const size_t cs = 4;
  tsgen::GenerateOptions options;
  options.seconds = 3;
  options.media = false;
  tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, cs, options);
  ASSERT_EQ(stream.error, "");
  vantor_test::ScanLayer pd(std::move(stream.data), 0);
  IVantorLayer* made = nullptr;
  ASSERT_EQ(VantorRoot::createVantorLayer(&made), 0u);
  auto* layer = static_cast<CVantorLayer*>(made);
  ASSERT_EQ(layer->initialize(0), 0u);
  ASSERT_EQ(layer->setPDLayer(&pd), 0u);
  Finished finished;
  const uint32_t type = kVantorNoteBoardScanFinished;
  layer->getNotificationCenter()->addObserver(Finished::note, &finished, type);
  IVantorBoardScanner* scanner = nullptr;
  ASSERT_EQ(layer->queryBoardScannerInterface(&scanner), 0u);
  IVantorPreferenceManager* prefs = nullptr;
  layer->queryPreferenceManager(&prefs);
  IVantorLiveStream* live = nullptr;
  layer->queryLiveStreamInterface(&live);

  // Without a CS list the scan is refused and the status stays free.
  EXPECT_EQ(scanner->start(), 0xC0040007u);
  eVantorStatus state = kVantorStatusStarted;
  layer->busyStatus()->getVantorStatus(&state);
  EXPECT_EQ(state, kVantorStatusStopped);

  const tsgen::TransportStreamSpec& ts = spec.streams[cs];
  CUList list;
  list.initialize(true);
  // Two services name the CS stream as SI prime; one names a stream no channel is on.
  list.addObjectAtLast(csChannel(ts.network_id, ts.transport_stream_id, ts.services[0].service_id, ts.transport_stream_id));
  list.addObjectAtLast(csChannel(ts.network_id, 0x7777, 0x0777, ts.transport_stream_id));
  list.addObjectAtLast(csChannel(ts.network_id, 0x7778, 0x0778, 0x9999));
  ASSERT_EQ(prefs->setChannelList(3, &list), 0u);

  ASSERT_EQ(scanner->start(), 0u);
  EXPECT_EQ(live->startStream(false, false), 0xC0040023u);
  ASSERT_TRUE(finished.waitFor(1));
  EXPECT_EQ(pd.tuner.tunes, 1);
  CUList notices;
  notices.initialize(true);
  ASSERT_EQ(scanner->getBoardInformation(&notices), 0u);
  ASSERT_GT(notices.getSize(), 0u);
  uint16_t last = 0;
  IUIteratorHandle* it = notices.createIterator();
  while (it != nullptr) {
    auto* n = static_cast<CVantorBoardInformation*>(notices.getIteratorObject(it));
    EXPECT_GT(n->information_id, last);  // in collection order
    last = n->information_id;
    EXPECT_GT(n->title_length, 0);
    if (notices.iteratorNext(&it) != 0) break;
  }
  if (it) notices.disposeIterator(it);
  // Finished, but the status is held until stop.
  EXPECT_EQ(live->startStream(false, false), 0xC0040023u);
  EXPECT_EQ(scanner->stop(), 0u);
  EXPECT_EQ(finished.count, 1);
  EXPECT_EQ(live->startStream(false, false), 0u);
  live->stopStream();

  layer->getNotificationCenter()->removeObserver(Finished::note, &finished, type);
  live->release();
  prefs->release();
  scanner->release();
  layer->unsetPDLayer();
  layer->finalize();
  layer->release();
  pd.stop();
}

// One SI-prime stream fed TOT by TOT, each dispatched before the next (the test's TOTs are the
// injected clock), on a layer without an NBIT, so only the TOT time moves the scan on.
class TotLayer : public core_test::PartsLayer {
 public:
  TotLayer() : PartsLayer(7000) {}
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
    uint32_t start() override { return 0; }
    uint32_t stop() override { return 0; }
  } streamer;
  vantor_test::ScanLayer::Tuner tuner;  // locks on any frequency
};

class NoEvents : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

struct TotRun {
  TotRun() {
    IVantorLayer* made = nullptr;
    VantorRoot::createVantorLayer(&made);
    layer = static_cast<CVantorLayer*>(made);
    EXPECT_EQ(layer->initialize(0), 0u);
    EXPECT_EQ(layer->setPDLayer(&pd), 0u);
    server = static_cast<CCoreAribFactory*>(layer->coreFactory())->sectionServer();
    layer->getNotificationCenter()->addObserver(Finished::note, &finished, kVantorNoteBoardScanFinished);
    layer->queryBoardScannerInterface(&scanner);
    IVantorPreferenceManager* prefs = nullptr;
    layer->queryPreferenceManager(&prefs);
    CUList list;
    list.initialize(true);
    list.addObjectAtLast(csChannel(7, 0x6020, 0x012C, 0x6020));
    EXPECT_EQ(prefs->setChannelList(3, &list), 0u);
    prefs->release();
  }
  ~TotRun() {
    scanner->stop();
    layer->getNotificationCenter()->removeObserver(Finished::note, &finished, kVantorNoteBoardScanFinished);
    scanner->release();
    layer->unsetPDLayer();
    layer->finalize();
    layer->release();
  }
  // Feeds one TOT per second of Japan time from `first` (seconds of the day, may pass midnight)
  // for `count` TOTs; false when the scan finished before the last.
  bool feed(int64_t first, int count) {
    const int64_t day = tsgen::jst_seconds(static_cast<int64_t>(std::time(nullptr))) / 86400 * 86400;
    for (int i = 0; i < count; ++i) {
      pd.deliver({{0x0014, tsgen::tot(day + first + i, core_test::Bytes{})}});
      server->removeEventAtEventObserver(&drain);
      if (finishedCount() != 0 && i + 1 < count) return false;
    }
    return true;
  }
  int finishedCount() {
    std::lock_guard<std::mutex> lock(finished.mutex);
    return finished.count;
  }
  TotLayer pd;
  NoEvents drain;
  CVantorLayer* layer = nullptr;
  CSectionServer* server = nullptr;
  IVantorBoardScanner* scanner = nullptr;
  Finished finished;
};

TEST(VantorBoardScanner, TenSecondsOfTotTimeLeaveTheStream) {
  // Eleven TOTs a second apart are 10 seconds: the last leaves the stream (the only one, so
  // the scan ends), also across midnight (23:59:55 to 00:00:05).
  for (int64_t first : {int64_t(10 * 3600), int64_t(86400 - 5)}) {
    SCOPED_TRACE(first);
    TotRun run;
    ASSERT_EQ(run.scanner->start(), 0u);
    EXPECT_TRUE(run.feed(first, 11));
    EXPECT_EQ(run.finishedCount(), 1);
    EXPECT_EQ(run.pd.tuner.tunes, 1);
    EXPECT_EQ(run.scanner->stop(), 0u);
  }
}

TEST(VantorBoardScanner, LessThanTenSecondsOfTotTimeStayOnTheStream) {
  // Ten TOTs from 23:59:56 to 00:00:05: 9 seconds.
  TotRun run;
  ASSERT_EQ(run.scanner->start(), 0u);
  EXPECT_TRUE(run.feed(86400 - 4, 10));
  EXPECT_EQ(run.finishedCount(), 0);
  EXPECT_EQ(run.scanner->stop(), 0u);
}

}  // namespace
