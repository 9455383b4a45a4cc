// The layer's channel scanner over the real core components, on a test double of the platform
// layer: the file-fed demuxer playing one generated terrestrial stream of the default
// broadcast, a tuner that locks only on that stream's frequency, and a streamer that starts
// the delivery. A terrestrial run with area code 23 stores the stream's services; a frequency
// without lock answers 0xC0040026; cancel during a wait answers 0x27; the busy status is held.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <map>
#include <set>
#include <thread>

#include "tools/tsgen/broadcast.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/platform/pd_tuner.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/tests/scan_layer.h"
#include "tv-app/receiver/vantor/vantor_area.h"
#include "tv-app/receiver/vantor/vantor_channel_scanner.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_preference_manager.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace {

namespace tsgen = quarn::tsgen;
using vantor_test::ScanLayer;

struct ScanRig {
  explicit ScanRig(size_t streamIndex) : spec(tsgen::default_preset(static_cast<int64_t>(std::time(nullptr)))) {
    tsgen::GenerateOptions options;
    options.seconds = 2;
    options.media = false;
    tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, streamIndex, options);
    EXPECT_EQ(stream.error, "");
    frequency = static_cast<int32_t>(spec.streams[streamIndex].frequency_khz);
    pd = std::make_unique<ScanLayer>(std::move(stream.data), frequency);
    IVantorLayer* made = nullptr;
    VantorRoot::createVantorLayer(&made);
    layer = static_cast<CVantorLayer*>(made);
    EXPECT_EQ(layer->initialize(0), 0u);
    EXPECT_EQ(layer->setPDLayer(pd.get()), 0u);
    layer->queryChannelScannerInterface(&scanner);
    layer->queryLiveStreamInterface(&live);
    IVantorPreferenceManager* p = nullptr;
    layer->queryPreferenceManager(&p);
    prefs = static_cast<CVantorPreferenceManager*>(p);
  }
  ~ScanRig() {
    scanner->cancel();
    scanner->release();
    live->release();
    prefs->release();
    layer->unsetPDLayer();
    layer->finalize();
    layer->release();
    pd->stop();
  }
  tsgen::BroadcastSpec spec;
  int32_t frequency = 0;
  std::unique_ptr<ScanLayer> pd;
  CVantorLayer* layer = nullptr;
  IVantorChannelScanner* scanner = nullptr;
  IVantorLiveStream* live = nullptr;
  CVantorPreferenceManager* prefs = nullptr;
};

std::set<uint16_t> serviceIds(IUList* list) {
  std::set<uint16_t> ids;
  IUIteratorHandle* it = list->createIterator();
  while (it != nullptr) {
    ids.insert(static_cast<CVantorChannel*>(list->getIteratorObject(it))->service_id);
    if (list->iteratorNext(&it) != 0) break;
  }
  if (it) list->disposeIterator(it);
  return ids;
}

TEST(VantorChannelScanner, TerrestrialRunStoresTheStreamsServices) {
  ScanRig r(0);
  const tsgen::TransportStreamSpec& ts = r.spec.streams[0];
  // Without an area code a terrestrial run is refused and the status stays free.
  EXPECT_EQ(r.scanner->start(0, 1, nullptr, 0), 0xC0040004u);
  ASSERT_EQ(r.prefs->setAreaCode(23), 0u);
  ASSERT_EQ(r.scanner->start(0, 1, nullptr, 0), 0u);
  EXPECT_EQ(r.scanner->start(0, 1, nullptr, 0), 0xC0040023u);
  EXPECT_EQ(r.live->startStream(false, false), 0xC0040023u);

  CUList found;
  found.initialize(true);
  EXPECT_EQ(r.scanner->doScan(r.frequency + 6000, ts.transport_stream_id, 5000, &found, nullptr), 0xC0040026u);
  EXPECT_EQ(found.getSize(), 0u);
  ASSERT_EQ(r.scanner->doScan(r.frequency, ts.transport_stream_id, 20000, &found, nullptr), 0u);
  std::set<uint16_t> expected;
  for (const tsgen::ServiceSpec& s : ts.services) expected.insert(s.service_id);
  EXPECT_EQ(serviceIds(&found), expected);
  IUIteratorHandle* it = found.createIterator();
  while (it != nullptr) {
    const auto* c = static_cast<CVantorChannel*>(found.getIteratorObject(it));
    EXPECT_EQ(c->physical_frequency, r.frequency);
    EXPECT_EQ(c->reception_level, 70);
    if (found.iteratorNext(&it) != 0) break;
  }
  if (it) found.disposeIterator(it);

  ASSERT_EQ(r.scanner->stop(), 0u);
  EXPECT_EQ(r.scanner->stop(), 0xC0040008u);
  ASSERT_EQ(r.prefs->lockChannelList(0), 0u);
  IUList* stored = nullptr;
  r.prefs->getChannelList(0, &stored);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(serviceIds(stored), expected);
  // The stored list is numbered and branched: one stream per remote-control key gives every
  // service branch 0; the full-segment services take 0 + key + their order, the one-segment one
  // 600 + key * 10 + 1.
  const std::map<uint16_t, std::pair<int32_t, int32_t>> numbered = {
      {0x0400, {11, 0}}, {0x0401, {12, 0}}, {0x0598, {611, 0}}};
  std::map<uint16_t, std::pair<int32_t, int32_t>> got;
  IUIteratorHandle* walk = stored->createIterator();
  while (walk != nullptr) {
    const auto* c = static_cast<CVantorChannel*>(stored->getIteratorObject(walk));
    got[c->service_id] = {c->three_digit_number, c->branch_number};
    EXPECT_EQ(c->remote_control_number, ts.remote_control_key_id);
    if (stored->iteratorNext(&walk) != 0) break;
  }
  if (walk) stored->disposeIterator(walk);
  EXPECT_EQ(got, numbered);
  r.prefs->unlockChannelList(0);
  // The run gave the status back.
  EXPECT_EQ(r.live->startStream(false, false), 0u);
  EXPECT_EQ(r.live->stopStream(), 0u);
}

TEST(VantorChannelScanner, CancelDuringTheWaitAnswers0x27) {
  ScanRig r(0);
  ASSERT_EQ(r.prefs->setAreaCode(23), 0u);
  ASSERT_EQ(r.scanner->start(0, 1, nullptr, 0), 0u);
  CUList found;
  found.initialize(true);
  // Nothing is delivered until the streamer starts: a locked frequency whose stream never
  // plays, so only the cancel ends the wait.
  r.pd->streamer.demuxer = nullptr;
  std::thread canceller([&] {
    r.pd->tuner.waitForTunes(1);
    EXPECT_EQ(r.scanner->cancel(), 0u);
  });
  EXPECT_EQ(r.scanner->doScan(r.frequency, 0, 600000, &found, nullptr), 0x27u);
  canceller.join();
  EXPECT_EQ(found.getSize(), 0u);
  EXPECT_EQ(r.scanner->cancel(), 0xC0040008u);
  EXPECT_EQ(r.scanner->stop(), 0xC0040008u);
}

TEST(VantorChannelScanner, WideAreaOfANarrowCode) {
  struct Case {
    eAreaCode narrow, wide;
  };
  for (Case c : {Case{40, 2}, Case{9, 63}, Case{63, 63}, Case{23, 1}, Case{10, 4}, Case{62, 0}})
    EXPECT_EQ(wideAreaContainingNarrowArea(c.narrow), c.wide) << c.narrow;
}

}  // namespace
