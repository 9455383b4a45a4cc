// The platform layer over fake clients: queries per receiver type, the section demuxer's filter
// table, soft stop and deferred deletion while streaming, the decoders' PID rules, the tuner
// and recorder routing, and the segment-state roles of a pair's layers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tv-app/receiver/platform/pd_layer.h"

namespace {

struct Calls {
  std::mutex m;
  std::vector<std::pair<int, int>> pes;  // kind, pid
  std::vector<int> pcr;
  int create = 0, terminate = 0, start = 0, stop = 0;
  std::vector<std::pair<CPDSectionFilter*, bool>> sections;
  std::vector<std::pair<int, bool>> segment;
  uint32_t startResult = 0;
};

class FakeStreamClient : public IStreamLayerClient {
 public:
  explicit FakeStreamClient(Calls* c) : c_(c) {}
  void setObserver(IReceiverObserver*) override {}
  uint32_t SetPcrPid(uint16_t pid) override { c_->pcr.push_back(pid); return 0; }
  uint32_t StartStreaming() override { ++c_->start; return c_->startResult; }
  uint32_t StopStreaming() override { ++c_->stop; return 0; }
  uint32_t Seek(SeekReferencePosition, int64_t) override { return 0; }
  uint32_t FastForward(int) override { return 0; }
  uint32_t Pause() override { return 0; }
  uint32_t Play() override { return 0; }
  uint32_t GetCurrentPosition(int64_t*) override { return 0; }
  uint32_t SetPlayRate(int) override { return 0; }
  uint32_t SetPesPid(PidType t, uint16_t pid) override { c_->pes.push_back({t, pid}); return 0; }
  uint32_t CreateFilter() override { ++c_->create; return 0; }
  uint32_t TerminateFilter() override { ++c_->terminate; return 0; }
  uint32_t SetSectionFilter(CPDSectionFilter* f, bool on) override {
    std::lock_guard<std::mutex> hold(c_->m);
    c_->sections.push_back({f, on});
    return 0;
  }
  uint32_t SetSurface(SurfaceType, void*, const RectPoint&, const RectPoint&, const RectPoint&, uint16_t,
                      CaptionLayout, uint32_t, uint32_t) override { return 0; }
  uint32_t RepaintVideo() override { return 0; }
  uint32_t SetDualMonoMode(DualMonoType) override { return 0; }
  uint32_t GetDualMonoMode(DualMonoType&) override { return 0; }
  uint32_t SetAudioDelay(int) override { return 0; }
  uint32_t EnableSubtitle(bool) override { return 0; }
  uint32_t EnableTextSuper(bool on) override { textSuper = on; return 0; }
  uint32_t SetSubtitleLanguage(uint32_t) override { return 0; }
  uint32_t SetTextSuperLanguage(uint32_t) override { ++textSuperLanguage; return 0; }
  uint32_t GetCaptionInfo(RDefs_CaptionType, RDefs_CaptionInfo&) override { return 0; }
  uint32_t SetFontData(FontType, uint8_t*, size_t) override { return 0; }
  uint32_t SetTsId(uint16_t) override { return 0; }
  uint32_t SetTOT(uint32_t) override { return 0; }
  uint32_t GetPcr(uint64_t*) override { return 0; }
  uint32_t SetAudioStereoMode(uint32_t) override { return 0; }
  uint32_t GetCurrentPMTPID(uint16_t&) override { return 0; }
  uint32_t SetMovieQualityImprovement(bool, bool) override { return 0; }
  uint32_t SetFullhdRendering(bool) override { return 0; }
  uint32_t GetStopStreamingPosition(int64_t*) override { return 0; }
  uint32_t SetFullsegInitializePath(const char*) override { return 0; }
  uint32_t SetStartStreamingState(int64_t, bool) override { return 0; }
  uint32_t SetPidToStreamLayer(PidType, uint16_t) override { return 0; }
  uint32_t setSegmentState(SegmentStateValue s, bool hold) override {
    c_->segment.push_back({s, hold});
    return 0;
  }
  bool textSuper = false;
  int textSuperLanguage = 0;

 private:
  Calls* c_;
};

class FakeTuner : public ILocalTunerClient {
 public:
  uint32_t Init() override { return 0; }
  uint32_t Terminate() override { return 0; }
  uint32_t GetSyncState(bool& locked) override { locked = true; return 0; }
  uint32_t GetSignalLevel(uint32_t& level) override { level = 42; return levelResult; }
  uint32_t GetSignalLevel(TunerSignalLevel&) override { return 0; }
  uint32_t SetChannel(bool, LocalTunerChannel& ch) override { channels.push_back(ch); return 0; }
  uint32_t GetAntennaLevelDetail(uint32_t, char*, uint32_t*) override { return 0; }
  uint32_t SetRS(bool) override { return 0; }
  uint32_t SetLog(bool) override { return 0; }
  uint32_t SetAntenna(RDefs_AntennaType) override { return 0; }
  uint32_t SetExtLNA(RDefs_LNAMode) override { return 0; }
  uint32_t GetAntenna(RDefs_AntennaType*) override { return 0; }
  uint32_t GetExtLNA(RDefs_LNAMode*) override { return 0; }
  uint32_t GetExternalAntennaExisting(bool*) override { return 0; }
  uint32_t SetTunerOptionalObject(void* o) override { object = o; return 0xC0110001u; }
  std::vector<LocalTunerChannel> channels;
  void* object = nullptr;
  uint32_t levelResult = 0;
};

template <class Base>
class FakeRecording : public Base {
 public:
  // Only the record-PID operations are reached by the platform layer.
  uint32_t UnInitialize() override { return 0; }
  uint32_t Refresh(StorageType) override { return 0; }
  uint32_t GetNumOfProgram(StorageType, uint32_t*) override { return 0; }
  uint32_t SetNewTitleName(uint32_t, const RDefs_SdExtInfo*) override { return 0; }
  uint32_t DeleteProgram(uint32_t, StorageType) override { return 0; }
  uint32_t SetWriteProtect(uint32_t, StorageType, RDefs_WriteProtectType) override { return 0; }
  uint32_t SetProgramNo(uint32_t, StorageType, uint32_t) override { return 0; }
  uint32_t SetRecordVideoPIDs(uint32_t n, uint16_t*) override { return last = 0x100 + n; }
  uint32_t SetRecordAudioPIDs(uint32_t n, uint16_t*) override { return last = 0x200 + n; }
  uint32_t SetRecordSubtitlePIDs(uint32_t n, uint16_t*) override { return last = 0x300 + n; }
  uint32_t SetRecordTextSuperPIDs(uint32_t n, uint16_t*) override { return last = 0x400 + n; }
  uint32_t SetRecordDsmccPIDs(uint32_t n, uint16_t*) override { return last = 0x500 + n; }
  uint32_t last = 0;
};

class FakeSdClient : public FakeRecording<ISdControlClient> {
 public:
  uint32_t Initialize(const char*) override { return 0; }
  uint32_t GetSDCardLimitedState(RDefs_SdLimitedState*, StorageType) override { return 0; }
  uint32_t GetSDCardState(RDefs_SdCardState*) override { return 0; }
  uint32_t GetProgramInfo(uint32_t, RDefs_SdProgramInfo*) override { return 0; }
  uint32_t StartRecord(const RDefs_SdRecStartInfo*, uint32_t, StorageType, uint32_t*) override { return 0; }
  uint32_t StopRecord(const RDefs_SdRecEndInfo*, StorageType) override { return 0; }
};

class FakeFSClient : public FakeRecording<IFSRecControlClient> {
 public:
  uint32_t Initialize(const RDefs_FSRecInitInfo*) override { return 0; }
  uint32_t GetDeviceLimitedState(RDefs_SdLimitedState*, StorageType) override { return 0; }
  uint32_t GetDeviceState(RDefs_SdCardState*) override { return 0; }
  uint32_t GetProgramInfo(uint32_t, RDefs_FSRecProgramInfo*) override { return 0; }
  uint32_t StartRecord(const RDefs_FSRecStartInfo*, uint32_t, StorageType, uint32_t*) override { return 0; }
  uint32_t StopRecord(const RDefs_FSRecEndInfo*) override { return 0; }
};

class FakeFactory : public IPDClientFactory {
 public:
  bool builderAvailable() override { return builder; }
  uint32_t initializeBuilder(ReceiverInitParam&) override {
    builder = true;
    return 0;
  }
  void terminateBuilder() override {
    builder = false;
    ++terminated;
  }
  uint32_t createStreamLayerClient(IStreamLayerClient** out, ReceiverInitParam&) override {
    *out = lastStream = new FakeStreamClient(&calls);
    return 0;
  }
  uint32_t createBriscaClient(IBriscaClient** out) override {
    *out = new IBriscaClient;
    return 0;
  }
  uint32_t createLocalTunerClient(ILocalTunerClient** out) override {
    *out = lastTuner = new FakeTuner;
    return 0;
  }
  uint32_t createSdControlClient(ISdControlClient** out, const ReceiverInitParam&) override {
    *out = sd = new FakeSdClient;
    return 0;
  }
  uint32_t createFSRecControlClient(IFSRecControlClient** out) override {
    *out = fs = new FakeFSClient;
    return 0;
  }
  Calls calls;
  bool builder = false;
  int terminated = 0;
  FakeStreamClient* lastStream = nullptr;
  FakeTuner* lastTuner = nullptr;
  FakeSdClient* sd = nullptr;
  FakeFSClient* fs = nullptr;
};

class Observer : public IPDFilterObserver {
 public:
  uint32_t update(const IPDSectionFilter*, const unsigned char*, unsigned) override {
    ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

class PdLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { PDClientFactory_install(&factory); }
  void TearDown() override { PDClientFactory_install(nullptr); }
  CPDLayer* make(int32_t type, int32_t fullseg = 1, int32_t sub = 0) {
    auto* layer = new CPDLayer;
    ReceiverInitParam p{type, fullseg, sub, 0, 0};
    EXPECT_EQ(layer->Initialize(video, audio, p, settings), 0u);
    return layer;
  }
  FakeFactory factory;
  ComponentHolder video, audio;
  ControlSettingLoader settings;
  const unsigned char zero[16] = {};
};

TEST_F(PdLayerTest, QueriesPerReceiverType) {
  struct Case {
    int32_t type;
    bool textSuper, tuner, recording;
  } cases[] = {{258, true, true, false}, {260, false, true, false}, {4097, true, false, true}, {7, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CPDLayer* layer = make(c.type);
    IPDTextSuperDecoder* ts = nullptr;
    EXPECT_EQ(layer->queryIPDTextSuperDecoder(&ts), c.textSuper ? 0u : kPDAbsent);
    if (ts) EXPECT_EQ(ts->release(), 1u);
    ILocalTunerClient* tuner = nullptr;
    EXPECT_EQ(layer->getILocalTunerClient(&tuner), c.tuner ? 0u : kPDAbsent);
    ISdControlClient* sd = nullptr;
    EXPECT_EQ(layer->getISdControlClient(&sd), c.recording ? 0u : kPDAbsent);
    IPDSectionDemuxer* demuxer = nullptr;
    ASSERT_EQ(layer->queryIPDSectionDemuxer(&demuxer), 0u);
    EXPECT_EQ(demuxer->getRefCount(), 2u);
    unsigned ms = 0;
    EXPECT_EQ(demuxer->getSectionTimeout(ms), 0u);
    EXPECT_EQ(ms, 7000u);
    demuxer->release();
    layer->release();
  }
  EXPECT_EQ(factory.terminated, 4);
}

TEST_F(PdLayerTest, InitializeFailsWithoutFactory) {
  PDClientFactory_install(nullptr);
  CPDLayer layer;  // constructed and destroyed without clients
  ReceiverInitParam p{258, 1, 0, 0, 0};
  EXPECT_EQ(layer.Initialize(video, audio, p, settings), kPDInitFailed);
}

TEST_F(PdLayerTest, FilterTableAndTerminateOnLastStop) {
  CPDLayer* layer = make(258);
  IPDSectionDemuxer* d = nullptr;
  layer->queryIPDSectionDemuxer(&d);
  Observer obs;
  IPDSectionFilter* bad = nullptr;
  EXPECT_EQ(d->createFilter(&obs, zero, zero, zero, static_cast<VantorSectionType>(35), &bad), kPDBadArgument);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(d->createFilter(nullptr, zero, zero, zero, kSectionPat, &bad), kPDBadArgument);
  bool crc = true;
  EXPECT_EQ(d->getCrcCheckCapability(&crc), kPDNotProvided);

  std::vector<IPDSectionFilter*> filters(65);
  for (auto& f : filters) ASSERT_EQ(d->createFilter(&obs, zero, zero, zero, kSectionPat, &f), 0u);
  for (unsigned i = 0; i < 65; ++i) EXPECT_EQ(d->startFilter(filters[i], static_cast<uint16_t>(i), false), 0u);
  EXPECT_EQ(factory.calls.create, 1);
  auto* demuxer = static_cast<CPDSectionDemuxer*>(d);
  EXPECT_EQ(demuxer->recordedCount(), 64u);
  EXPECT_EQ(d->stopFilter(filters[64]), 0u);  // the 65th was never recorded
  EXPECT_EQ(demuxer->recordedCount(), 64u);
  for (unsigned i = 0; i < 63; ++i) d->stopFilter(filters[i]);
  EXPECT_EQ(factory.calls.terminate, 0);
  d->stopFilter(filters[63]);
  EXPECT_EQ(factory.calls.terminate, 1);
  for (auto* f : filters) EXPECT_EQ(d->destroyFilter(f), 0u);
  EXPECT_EQ(d->destroyFilter(nullptr), kPDBadArgument);
  d->release();
  layer->release();
}

TEST_F(PdLayerTest, DeliveryNeedsPidStreamingAndObserver) {
  CPDLayer* layer = make(258);
  IPDSectionDemuxer* d = nullptr;
  layer->queryIPDSectionDemuxer(&d);
  Observer obs;
  IPDSectionFilter* h = nullptr;
  d->createFilter(&obs, zero, zero, zero, kSectionPmt, &h);
  d->startFilter(h, 0x1F0, true);
  auto* f = static_cast<CPDSectionFilter*>(h);
  const unsigned char section[4] = {2, 0, 1, 0};
  f->notify(0x1F0, section, 4);  // not streaming
  layer->waitForDeliveries();
  EXPECT_EQ(obs.count, 0);
  layer->setIsStreaming(true);
  f->notify(0x1F1, section, 4);  // other PID
  layer->waitForDeliveries();
  EXPECT_EQ(obs.count, 0);
  f->notify(0x1F0, section, 4);
  layer->waitForDeliveries();
  EXPECT_EQ(obs.count, 1);
  // Soft stop while streaming: no unregistration, no further delivery.
  const size_t registrations = factory.calls.sections.size();
  EXPECT_EQ(d->stopFilter(h), 0u);
  EXPECT_EQ(factory.calls.sections.size(), registrations);
  f->notify(0x1F0, section, 4);
  layer->waitForDeliveries();
  EXPECT_EQ(obs.count, 1);
  layer->setIsStreaming(false);
  d->destroyFilter(h);
  d->release();
  layer->release();
}

// Filters destroyed while streaming are deleted on the layer's thread, each after its
// unregistration and after the sections queued for it, while the stream layer keeps delivering.
TEST_F(PdLayerTest, DeferredDeletionWhileStreaming) {
  CPDLayer* layer = make(258);
  IPDSectionDemuxer* d = nullptr;
  layer->queryIPDSectionDemuxer(&d);
  layer->setIsStreaming(true);
  Observer obs;
  std::vector<CPDSectionFilter*> live;
  std::mutex live_mutex;
  std::atomic<bool> done{false};
  std::thread delivery([&] {
    const unsigned char section[4] = {0, 0, 1, 0};
    while (!done.load()) {
      // Stands for the stream layer: it delivers only to registered filters, under its lock.
      std::lock_guard<std::mutex> hold(factory.calls.m);
      for (auto& [filter, on] : factory.calls.sections) {
        (void)on;
        bool registered = false;
        for (auto& [g, o] : factory.calls.sections) {
          if (g == filter) registered = o;
        }
        if (registered) filter->notify(0x10, section, 4);
      }
    }
  });
  // One filter that stays started receives all along.
  IPDSectionFilter* kept = nullptr;
  d->createFilter(&obs, zero, zero, zero, kSectionNit, &kept);
  d->startFilter(kept, 0x10, false);
  for (int round = 0; round < 50; ++round) {
    IPDSectionFilter* h = nullptr;
    d->createFilter(&obs, zero, zero, zero, kSectionNit, &h);
    d->startFilter(h, 0x10, false);
    d->stopFilter(h);
    d->destroyFilter(h);
  }
  for (long i = 0; i < 100000000L && obs.count == 0; ++i) std::this_thread::yield();
  done.store(true);
  delivery.join();
  layer->waitForDeliveries();
  EXPECT_EQ(layer->destroyQueueLength(), 0u);
  EXPECT_GT(obs.count, 0);
  layer->setIsStreaming(false);
  d->stopFilter(kept);
  d->destroyFilter(kept);
  d->release();
  layer->release();  // joins the layer's thread
  int unregistered = 0;
  for (auto& [filter, on] : factory.calls.sections) unregistered += on ? 0 : 1;
  EXPECT_EQ(unregistered, 51);
}

TEST_F(PdLayerTest, DecoderPidRules) {
  CPDLayer* layer = make(258);
  VantorComponent comps[] = {{0x00, 0x111}, {0x01, 0x112}};
  video.setComponent(comps, 2);
  IPDVideoDecoder* v = nullptr;
  IPDAudioDecoder* a = nullptr;
  layer->queryIPDVideoDecoder(static_cast<VantorMediaType>(0), &v);
  layer->queryIPDAudioDecoder(static_cast<VantorMediaType>(0), &a);
  EXPECT_EQ(v->setPid(0x111), 0u);  // not streaming: nothing
  EXPECT_TRUE(factory.calls.pes.empty());
  v->setPid(0xFFFF);
  layer->setIsStreaming(true);
  v->setPid(0x111);
  v->setPid(0x112);
  a->setPid(0x200);
  // The default component too goes by its own PID.
  std::vector<std::pair<int, int>> want = {{1, 0xFFFF}, {1, 0x111}, {1, 0x112}, {0, 0x200}};
  EXPECT_EQ(factory.calls.pes, want);
  IPDSectionDemuxer* d = nullptr;
  layer->queryIPDSectionDemuxer(&d);
  layer->setIsStreaming(false);
  d->setPcrPid(0x1FFF);
  d->setPcrPid(0xFFFF);
  EXPECT_EQ(factory.calls.pcr, std::vector<int>{0xFFFF});
  v->release();
  a->release();
  d->release();
  layer->release();
}

TEST_F(PdLayerTest, StreamerMarksStreamingEvenOnFailure) {
  CPDLayer* layer = make(258);
  IPDStreamer* s = nullptr;
  layer->queryIPDStreamer(&s);
  factory.calls.startResult = 0xC0110008u;
  EXPECT_EQ(s->start(), 0xC0110008u);
  EXPECT_TRUE(layer->getIsStreaming());
  EXPECT_EQ(s->stop(), 0u);
  EXPECT_FALSE(layer->getIsStreaming());
  EXPECT_EQ(factory.calls.stop, 1);
  s->release();
  layer->release();
}

TEST_F(PdLayerTest, TunerAndRolesOfAPair) {
  CPDLayer* full = make(259, 1, 0);
  FakeTuner* fullTuner = factory.lastTuner;
  CPDLayer* one = make(259, 0, 1);
  FakeTuner* oneTuner = factory.lastTuner;
  EXPECT_FALSE(full->isOnesegMode());
  EXPECT_TRUE(one->isOnesegMode());
  IPDTuner* ft = nullptr;
  IPDTuner* ot = nullptr;
  full->queryIPDTuner(&ft);
  one->queryIPDTuner(&ot);
  PdChannel ch{0, 473142857, 0x7FE0, 0x400};
  EXPECT_EQ(ft->setChannel(&ch, true), 0u);
  EXPECT_EQ(ot->setChannel(&ch, true), 0u);  // secondary: nothing tuned
  ASSERT_EQ(fullTuner->channels.size(), 1u);
  EXPECT_EQ(fullTuner->channels[0].tunerKind, 1);
  EXPECT_TRUE(oneTuner->channels.empty());
  full->setSegmentState(10);
  one->setSegmentState(10);
  EXPECT_FALSE(full->isMainMode());
  EXPECT_TRUE(one->isMainMode());
  ch.broadcastType = 2;
  ot->setChannel(&ch, false);
  ft->setChannel(&ch, false);
  ASSERT_EQ(oneTuner->channels.size(), 1u);
  EXPECT_EQ(oneTuner->channels[0].tunerKind, 2);
  EXPECT_EQ(fullTuner->channels.size(), 1u);
  std::vector<std::pair<int, bool>> want = {{10, true}, {10, false}};
  EXPECT_EQ(factory.calls.segment, want);
  ch.broadcastType = 4;
  EXPECT_EQ(ot->setChannel(&ch, false), kPDBadArgument);
  EXPECT_EQ(ot->setChannel(nullptr, false), kPDBadArgument);
  uint32_t level = 0;
  EXPECT_EQ(ot->getIntensity(&level), 0u);
  EXPECT_EQ(level, 42u);
  oneTuner->levelResult = 0xC0110005u;
  level = 7;
  EXPECT_EQ(ot->getIntensity(&level), 0xC0110005u);
  EXPECT_EQ(level, 7u);
  int transport = 0;
  EXPECT_TRUE(one->SetTunerOptionalObject(&transport));
  EXPECT_EQ(oneTuner->object, &transport);
  ft->release();
  ot->release();
  full->setSegmentState(13);
  one->setSegmentState(13);
  one->release();  // secondary again: leaves the builder
  EXPECT_EQ(factory.terminated, 0);
  full->release();
  EXPECT_EQ(factory.terminated, 1);
}

TEST_F(PdLayerTest, NetworkTunerAnswers) {
  CPDLayer* layer = make(1);
  IPDTuner* t = nullptr;
  layer->queryIPDTuner(&t);
  uint32_t level = 0;
  EXPECT_EQ(t->getIntensity(&level), 0u);
  EXPECT_EQ(level, 100u);
  bool locked = false;
  EXPECT_EQ(t->getSynchronous(locked), 0u);
  EXPECT_TRUE(locked);
  PdChannel ch{9, 0, 0, 0};
  EXPECT_EQ(t->setChannel(&ch, false), 0u);
  EXPECT_FALSE(layer->SetTunerOptionalObject(nullptr));
  t->release();
  layer->release();
  CPDLayer* none = make(7);
  none->queryIPDTuner(&t);
  EXPECT_EQ(t->getSynchronous(locked), kPDNoTunerClient);
  t->release();
  none->release();
}

TEST_F(PdLayerTest, RecorderRoutesBySegmentMode) {
  uint16_t pids[2] = {0x100, 0x101};
  CPDLayer* oneseg = make(4097);
  IPDRecorder* r = nullptr;
  oneseg->queryIPDRecorder(&r);
  EXPECT_EQ(r->start(), kPDNotProvided);
  EXPECT_EQ(r->setVideoPid(0, pids), 0u);
  EXPECT_EQ(factory.sd->last, 0u);
  EXPECT_EQ(r->setDsmccPid(2, pids), 0x502u);
  EXPECT_EQ(r->setAudioPid(1, pids), 0x201u);
  r->release();
  oneseg->release();
  CPDLayer* fullseg = make(4098);
  fullseg->queryIPDRecorder(&r);
  EXPECT_EQ(r->setTextSuperPid(2, pids), 0x402u);
  EXPECT_EQ(factory.fs->last, 0x402u);
  r->release();
  fullseg->release();
  CPDLayer* plain = make(258);
  plain->queryIPDRecorder(&r);
  EXPECT_EQ(r->setVideoPid(1, pids), kPDNoClient);
  r->release();
  plain->release();
}

TEST_F(PdLayerTest, CaptionDecodersAndOutputs) {
  CPDLayer* oneseg = make(257, 0, 0);
  IPDTextSuperDecoder* ts = nullptr;
  oneseg->queryIPDTextSuperDecoder(&ts);
  ts->setNeedsDisplay(true);
  EXPECT_FALSE(factory.lastStream->textSuper);
  EXPECT_EQ(ts->setLanguage(1), 0u);
  EXPECT_EQ(factory.lastStream->textSuperLanguage, 0);
  ts->release();
  IPDVideoOutControl* vo = nullptr;
  oneseg->queryIPDVideoOutControl(&vo);
  EXPECT_EQ(vo->setNeedsDisplay(IPDVideoOutControl::kControlParental, true), 0u);
  EXPECT_EQ(static_cast<CPDVideoOutController*>(vo)->mask(), 4u);
  EXPECT_EQ(vo->setNeedsDisplay(static_cast<IPDVideoOutControl::eControlType>(40), true), kPDBadArgument);
  EXPECT_EQ(vo->setAnalogVideoOut(true), kPDAbsent);
  vo->release();
  oneseg->release();
}

}  // namespace
