// The stream-layer client builder, the stream-layer client and the local-tuner client: the
// builder's tables and counting, and the platform layer over the real stream root and player
// reading a tsgen broadcast through the local tuner source.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/receiver-control/clients/local_tuner_client.h"
#include "tv-app/receiver-control/clients/sl_client_builder.h"
#include "tv-app/receiver-control/clients/stream_layer_client.h"
#include "tv-app/receiver-control/clients/vantor_pd_layer.h"
#include "tv-app/receiver/platform/pd_layer.h"
#include "tv-app/stream/source/tests/file_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const std::string& broadcastDir() {
  static const std::string dir = [] {
    const std::string d = quarn::testing::make_temp_dir("clients-ts");
    const std::string bin = quarn::testing::bin_dir();
    const std::string cmd = bin + "/tsgen --preset default --seconds 5 --out '" + d + "' --cache '" +
                            bin + "/tsgen-cache' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
  }();
  return dir;
}

Bytes file(const std::string& name) { return quarn::testing::read_bytes(broadcastDir() + "/" + name); }

// The notes a receiver would get.
class Notes : public IReceiverObserver {
 public:
  uint32_t notify(const note_msg_t* m) override {
    std::lock_guard<std::mutex> hold(mutex_);
    note_msg_t copy = *m;
    if (m->pointer2) {
      words_.push_back(*static_cast<const int32_t*>(m->pointer2));
      free(m->pointer2);
      copy.pointer2 = nullptr;
    }
    notes_.push_back(copy);
    return 0;
  }
  int count(int32_t type, uint32_t kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const auto& m : notes_) n += m.type == type && m.word1 == kind;
    return n;
  }
  bool waitFor(int32_t type, uint32_t kind, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(type, kind) > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::vector<note_msg_t> all() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notes_;
  }
  std::vector<int32_t> words() {
    std::lock_guard<std::mutex> hold(mutex_);
    return words_;
  }

 private:
  std::mutex mutex_;
  std::vector<note_msg_t> notes_;
  std::vector<int32_t> words_;
};

// Sections by table id.
class Sections : public IPDFilterObserver {
 public:
  uint32_t update(const IPDSectionFilter*, const unsigned char* data, unsigned length) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (length > 0) ++byTable_[data[0]];
    return 0;
  }
  int count(uint8_t table) {
    std::lock_guard<std::mutex> hold(mutex_);
    return byTable_[table];
  }

 private:
  std::mutex mutex_;
  std::map<uint8_t, int> byTable_;
};

// A file-system recording control that keeps the device of the last delete.
class DeviceCountingFsControl : public IFSRecControl {
 public:
  StreamResult QueryInterface(const GUID&, void**) override { return 0xC0010003u; }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  StreamResult Initialize(const FSRecInitInfo*) override { return 0x40000u; }
  StreamResult UnInitialize() override { return 0x40000u; }
  StreamResult GetDeviceLimitedState(SdLimitedState*, uint32_t) override { return 0x40000u; }
  StreamResult Refresh(uint32_t) override { return 0x40000u; }
  StreamResult GetDeviceState(SdCardState*) override { return 0x40000u; }
  StreamResult GetNumOfProgram(uint32_t, uint32_t*) override { return 0x40000u; }
  StreamResult GetProgramInfo(uint32_t, FSRecProgramInfo*) override { return 0x40000u; }
  StreamResult SetNewTitleName(uint32_t, const SdExtInfo*) override { return 0x40000u; }
  StreamResult DeleteProgram(uint32_t, uint32_t d) override {
    device = d;
    return 0x40000u;
  }
  StreamResult SetWriteProtect(uint32_t, uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult SetProgramNo(uint32_t, uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult StartRecord(const FSRecStartInfo*, uint32_t, uint32_t) override { return 0x40000u; }
  StreamResult StopRecord(const FSRecEndInfo*) override { return 0x40000u; }
  uint32_t device = 99;
};

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_AUDIO_SINK", "null", 1);
    PDClientFactory_install(SLClientBuilder::clientFactory());
  }
  void TearDown() override {
    PDClientFactory_install(nullptr);
    SLClientBuilder::Terminate();
    unsetenv("QUARN_AUDIO_SINK");
  }
};

TEST(SLClientBuilderTables, ErrorTranslationAndModes) {
  struct Case {
    uint32_t in, out;
  } cases[] = {{0x10000, 0},           {0x3FFFFFFF, 0},          {0xC0010000, 0},          {0xC0010001, 0xC0110001},
               {0xC0020002, 0xC0110002}, {0xC0010003, 0xC0110003}, {0xC001000A, 0xC011000A}, {0xC001000B, 0xC0110002},
               {0xC0010020, 0xC0110020}, {0xC0010028, 0xC0110028}, {0xC0010029, 0xC0110002}, {0xC0010300, 0xC0110300},
               {0xC0010301, 0xC0110301}, {0xC0010306, 0xC0110302}, {0xC0010400, 0xC0110400}, {0xC001F000, 0xC011F000},
               {0xC001F001, 0xC011F001}, {0x80000059, 0xC0110002}};
  for (const auto& c : cases) EXPECT_EQ(SLClientBuilder::GetVantorErrorCode(static_cast<int>(c.in)), c.out) << std::hex << c.in;
  const std::pair<int32_t, StreamLayerMode> modes[] = {{257, 2},   {258, 1},   {259, 3},     {260, 4}, {1284, 100},
                                                       {4097, 50}, {4098, 51}, {20485, 101}, {1, 0}};
  for (const auto& [type, mode] : modes) EXPECT_EQ(SLClientBuilder::ToStreamLayerMode(type), mode) << type;
  const std::pair<SegmentState, int32_t> changes[] = {{kSegmentOnesegOnly, 3},        {kSegmentJudgedOneseg, 3},
                                                      {kSegmentJudgedOnesegBoth, 2},  {kSegmentJudgedFullsegBoth, 1},
                                                      {kSegmentJudgedFullseg, 0},     {kSegmentFullsegOnly, 0}};
  for (const auto& [state, mode] : changes) EXPECT_EQ(SLClientBuilder::ToSegmentChangeMode(state), mode) << state;
  EXPECT_EQ(StreamLayerClient::ConvertSectionType(kSectionLdt), 30);
  EXPECT_EQ(StreamLayerClient::ConvertSectionType(kSectionWEit), 31);
  EXPECT_EQ(StreamLayerClient::ConvertSectionType(static_cast<VantorSectionType>(40)), 32);
}

TEST_F(ClientsTest, OneBuilderAndTheMendedStreamingCount) {
  ReceiverInitParam second{259, 0, 1, 0, 0};
  EXPECT_EQ(SLClientBuilder::Initialize(second), 0xC0110002u);
  ReceiverInitParam recording{4097, 0, 0, 0, 0};
  EXPECT_EQ(SLClientBuilder::Initialize(recording), 0xC0110022u);  // the root refuses mode 50
  EXPECT_FALSE(SLClientBuilder::IsAvailable());
  ReceiverInitParam first{259, 1, 0, 0, 0};
  ASSERT_EQ(SLClientBuilder::Initialize(first), 0u);
  SLClientBuilder* b = SLClientBuilder::getInstance();
  EXPECT_EQ(SLClientBuilder::Initialize(first), 0xC0110008u);
  EXPECT_EQ(SLClientBuilder::getInstance(), b);
  auto* root = static_cast<Stream*>(b->stream());
  FileTransport transport(file("terrestrial-ch27.ts"));
  ILocalTunerClient* tuner = nullptr;
  ASSERT_EQ(b->CreateLocalTunerClient(&tuner), 0u);
  tuner->SetTunerOptionalObject(&transport);

  // A stop before any start is ignored: the count stays at 0 and the next start starts.
  EXPECT_EQ(b->StopStreaming(), 0u);
  EXPECT_EQ(b->streamingCount(), 0);
  EXPECT_EQ(b->StartStreaming(), 0u);
  EXPECT_EQ(b->StartStreaming(), 0u);
  EXPECT_EQ(b->streamingCount(), 2);
  EXPECT_TRUE(root->streaming());
  EXPECT_EQ(b->StopStreaming(), 0u);
  EXPECT_TRUE(root->streaming());
  b->StopStreaming();
  EXPECT_FALSE(root->streaming());
  EXPECT_EQ(b->StopStreaming(), 0u);
  EXPECT_EQ(b->streamingCount(), 0);
  b->StartStreaming();
  EXPECT_TRUE(root->streaming());
  b->StopStreaming();

  EXPECT_EQ(b->GetSegmentChangeMode(), kSegmentJudgedFullseg);
  EXPECT_EQ(b->SetSegmentChangeMode(kSegmentJudgedOneseg), 0u);
  EXPECT_EQ(root->segmentChangeMode(), 3);
  EXPECT_EQ(b->SetSegmentChangeMode(kSegmentJudgedFullseg), 0u);
  EXPECT_EQ(root->segmentChangeMode(), 0);
  EXPECT_EQ(b->GetSegmentChangeMode(), kSegmentJudgedFullseg);

  IStreamLayerClient* null_out = nullptr;
  EXPECT_EQ(b->CreateStreamLayerClient(nullptr, first), 0xC0110004u);
  IBriscaClient* brisca = reinterpret_cast<IBriscaClient*>(1);
  EXPECT_EQ(b->CreateBriscaClient(&brisca), 0u);
  EXPECT_EQ(brisca, nullptr);
  (void)null_out;
  // The player's recording configuration takes the record PIDs; the root has no file-system control.
  ISdControlClient* sd = nullptr;
  ASSERT_EQ(b->CreateSdControlClient(&sd, first), 0u);
  uint16_t pids[1] = {0x100};
  EXPECT_EQ(sd->SetRecordVideoPIDs(1, pids), 0u);
  EXPECT_EQ(sd->SetRecordDsmccPIDs(1, nullptr), 0xC0010004u);
  delete sd;
  IFSRecControlClient* fs = nullptr;
  EXPECT_EQ(b->CreateFSRecControlClient(&fs), 0xC0110003u);
  EXPECT_EQ(fs, nullptr);
  // Once the player holds a file-system control (nothing in the product sets one), the
  // builder's client reaches it with converted storage types.
  DeviceCountingFsControl control;
  root->mainPlayer()->SetFSRecControl(&control);
  ASSERT_EQ(b->CreateFSRecControlClient(&fs), 0u);
  EXPECT_EQ(fs->DeleteProgram(3, 2), 0u);
  EXPECT_EQ(control.device, 0u);
  EXPECT_EQ(fs->SetRecordAudioPIDs(1, pids), 0u);
  delete fs;
  root->mainPlayer()->SetFSRecControl(nullptr);
  delete tuner;
}

// Both receivers of a pair share one builder; the one standing aside leaves it, the other ends it.
TEST_F(ClientsTest, OneBuilderPerPair) {
  ComponentHolder v1, a1, v2, a2;
  ControlSettingLoader settings;
  auto* full = new CPDLayer;
  ReceiverInitParam pf{259, 1, 0, 0, 0};
  ASSERT_EQ(full->Initialize(v1, a1, pf, settings), 0u);
  SLClientBuilder* b = SLClientBuilder::getInstance();
  ASSERT_NE(b, nullptr);
  auto* one = new CPDLayer;
  ReceiverInitParam po{259, 0, 1, 0, 0};
  ASSERT_EQ(one->Initialize(v2, a2, po, settings), 0u);
  EXPECT_EQ(SLClientBuilder::getInstance(), b);
  // The one-segment layer takes the sub player: its client and the full-segment one differ.
  IStreamLayerClient* cf = nullptr;
  IStreamLayerClient* co = nullptr;
  full->getIStreamLayerClient(&cf);
  one->getIStreamLayerClient(&co);
  EXPECT_NE(cf, co);
  // Segment state 10: the one-segment layer drives and sets the change mode.
  full->setSegmentState(kSegmentJudgedOneseg);
  one->setSegmentState(kSegmentJudgedOneseg);
  EXPECT_EQ(b->GetSegmentChangeMode(), kSegmentJudgedOneseg);
  EXPECT_TRUE(one->isMainMode());
  full->setSegmentState(kSegmentJudgedFullseg);
  one->setSegmentState(kSegmentJudgedFullseg);
  one->release();
  EXPECT_TRUE(SLClientBuilder::IsAvailable());
  full->release();
  EXPECT_FALSE(SLClientBuilder::IsAvailable());
}

TEST(StreamLayerClientAlone, EventNotesAndNullParameters) {
  ReceiverInitParam p{258, 1, 0, 0, 0};
  StreamLayerClient client(nullptr, p);
  Notes notes;
  client.NotifyStreamLayerEvent(0, nullptr);  // no observer yet: nothing
  client.setObserver(&notes);
  int32_t v = 0;
  struct Case {
    int event;
    int32_t value;
    int32_t type;
    uint32_t word1, word2;
  } sends[] = {{0, 0, 21, 0, 0},   {2, -1, 21, 2, 0xFFFFFFFF}, {2, 6, 21, 2, 6},     {3, 1, 1, 512, 0},
               {4, 1, 21, 4, 1},   {5, 3, 21, 5, 100},         {7, 0, 21, 7, 0},     {8, 0, 21, 8, 0},
               {10, 9, 21, 9, 9},  {12, 0, 21, 11, 0},         {13, 0, 21, 12, 0},   {14, 0, 21, 13, 0}};
  for (const auto& c : sends) {
    v = c.value;
    client.NotifyStreamLayerEvent(c.event, &v);
  }
  // Values without a note, and null parameters where the event reads one.
  for (int32_t none : {0, 7, 15}) {
    v = none;
    client.NotifyStreamLayerEvent(2, &v);
  }
  v = 5;
  client.NotifyStreamLayerEvent(5, &v);
  v = 2;
  client.NotifyStreamLayerEvent(4, &v);
  for (int e : {1, 2, 3, 4, 5, 6, 10, 11, 15}) client.NotifyStreamLayerEvent(e, nullptr);
  client.NotifyStreamLayerEvent(9, nullptr);
  client.NotifyStreamLayerEvent(16, nullptr);
  auto got = notes.all();
  ASSERT_EQ(got.size(), std::size(sends));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(sends[i].event);
    EXPECT_EQ(got[i].type, sends[i].type);
    EXPECT_EQ(got[i].sub, 100u);
    EXPECT_EQ(got[i].word1, sends[i].word1);
    EXPECT_EQ(got[i].word2, sends[i].word2);
  }
  // Buffers: the caption language's third word, the presentation state's second word.
  const int32_t language[4] = {1, 0, 0x6A706E, 0};
  client.NotifyStreamLayerEvent(6, const_cast<int32_t*>(language));
  const int32_t state[2] = {2, 1};
  client.NotifyStreamLayerEvent(15, const_cast<int32_t*>(state));
  const int32_t region[6] = {1, 2, 3, 4, 5, 6};
  client.NotifyStreamLayerEvent(1, const_cast<int32_t*>(region));
  EXPECT_EQ(notes.words(), (std::vector<int32_t>{0x6A706E, 1, 1}));
  got = notes.all();
  EXPECT_EQ(got[got.size() - 3].word2, 1u);
  EXPECT_EQ(got[got.size() - 2].word1, 14u);
  EXPECT_EQ(got.back().count, 6u);

  // Without a player.
  EXPECT_EQ(client.SetPesPid(1, 0x100), 0xC0110005u);
  EXPECT_EQ(client.SetPesPid(5, 0x100), 0xC0110004u);
  EXPECT_EQ(client.StartStreaming(), 0xC0110008u);  // no builder
}

TEST(StreamLayerClientAlone, TotIsBcdOfTheGivenSecondsWhateverTheHostZone) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  TotData tot = 0;
  ASSERT_TRUE(StreamLayerClient::TotBcd(1359635696u, &tot));  // 2013-01-31 12:34:56
  EXPECT_EQ(tot, 0x0056341231012013ull);
  unsetenv("TZ");
  tzset();
}

// The platform layer on the real root and player: PAT and PMT reach the section filters, the
// decoders' PIDs reach the player, and the first picture, first audio frame and end of stream
// come back as notes.
TEST_F(ClientsTest, FullSegmentLayerOnTheRealPlayer) {
  FileTransport transport(file("terrestrial-ch27.ts"));
  ComponentHolder video, audio;
  const VantorComponent v[] = {{0x00, 257}}, a[] = {{0x10, 258}};
  video.setComponent(v, 1);
  audio.setComponent(a, 1);
  ControlSettingLoader settings;
  auto* layer = new CPDLayer;
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ASSERT_EQ(layer->Initialize(video, audio, p, settings), 0u);
  EXPECT_TRUE(layer->SetTunerOptionalObject(&transport));
  IStreamLayerClient* client = nullptr;
  ASSERT_EQ(layer->getIStreamLayerClient(&client), 0u);
  Notes notes;
  client->setObserver(&notes);
  const RectPoint r{0, 0, 320, 180};
  EXPECT_EQ(client->SetSurface(1, reinterpret_cast<void*>(1), r, r, r, 45, 0, 0, 0), 0xC0110004u);
  EXPECT_EQ(client->SetSurface(4, nullptr, r, r, r, 0, 0, 0, 0), 2u);
  EXPECT_EQ(client->SetSurface(1, reinterpret_cast<void*>(1), r, r, r, 0, 0, 0, 0), 0u);

  IPDSectionDemuxer* d = nullptr;
  IPDVideoDecoder* vd = nullptr;
  IPDAudioDecoder* ad = nullptr;
  IPDStreamer* streamer = nullptr;
  layer->queryIPDSectionDemuxer(&d);
  layer->queryIPDVideoDecoder(static_cast<VantorMediaType>(0), &vd);
  layer->queryIPDAudioDecoder(static_cast<VantorMediaType>(0), &ad);
  layer->queryIPDStreamer(&streamer);
  Sections sections;
  unsigned char value[16] = {}, mask[16] = {}, mode[16] = {};
  mask[0] = 0xFF;
  mode[0] = 0xFF;
  IPDSectionFilter* pat = nullptr;
  IPDSectionFilter* pmt = nullptr;
  d->createFilter(&sections, value, mask, mode, kSectionPat, &pat);
  value[0] = 0x02;
  d->createFilter(&sections, value, mask, mode, kSectionPmt, &pmt);
  ASSERT_EQ(d->startFilter(pat, 0x0000, false), 0u);
  ASSERT_EQ(d->startFilter(pmt, 0x01F0, false), 0u);

  ASSERT_EQ(streamer->start(), 0u);
  auto* slc = static_cast<StreamLayerClient*>(client);
  EXPECT_TRUE(slc->isDecodeOn());
  EXPECT_EQ(d->setPcrPid(0x01FF), 0u);
  EXPECT_EQ(vd->setPid(257), 0u);  // the default component, by its own PID
  EXPECT_EQ(slc->storedPid(1), 257);
  EXPECT_EQ(ad->setPid(258), 0u);
  EXPECT_EQ(slc->storedPid(0), 258);
  EXPECT_EQ(client->SetPesPid(1, 257), 0u);  // unchanged: nothing sent
  EXPECT_EQ(client->SetPesPid(7, 0x100), 0xC0110004u);

  EXPECT_TRUE(notes.waitFor(21, 7, 30s));  // end of stream
  EXPECT_GT(sections.count(0x00), 0);
  EXPECT_GT(sections.count(0x02), 0);
  EXPECT_EQ(notes.count(21, 0), 1);   // first picture
  EXPECT_EQ(notes.count(21, 11), 1);  // first audio frame
  // A PID the player refuses, while streaming and decoding: refused, the old PID kept.
  EXPECT_EQ(client->SetPesPid(0, 0x2000), 0xC0010101u);
  EXPECT_EQ(slc->storedPid(0), 258);
  streamer->stop();
  // Not streaming: the refusal is not answered and the PID is kept as given.
  EXPECT_EQ(client->SetPesPid(0, 0x2000), 0u);
  EXPECT_EQ(slc->storedPid(0), 0x2000);
  EXPECT_EQ(client->SetPcrPid(0x2000), 0u);
  EXPECT_FALSE(layer->getIsStreaming());
  d->stopFilter(pat);
  d->stopFilter(pmt);
  d->destroyFilter(pat);
  d->destroyFilter(pmt);
  client->setObserver(nullptr);
  for (IPDUnknown* o : std::initializer_list<IPDUnknown*>{d, vd, ad, streamer}) o->release();
  layer->release();
  EXPECT_FALSE(SLClientBuilder::IsAvailable());
}

// The one-segment client never installs a filter on PID 0: its PAT filter stays silent while
// its PMT filter on the one-segment PMT PID gets sections.
TEST_F(ClientsTest, OneSegmentClientNeverFiltersThePat) {
  FileTransport transport(file("terrestrial-ch27.ts"));
  ComponentHolder video, audio;
  ControlSettingLoader settings;
  auto* layer = new CPDLayer;
  ReceiverInitParam p{257, 0, 0, 0, 0};
  ASSERT_EQ(layer->Initialize(video, audio, p, settings), 0u);
  layer->SetTunerOptionalObject(&transport);
  IStreamLayerClient* client = nullptr;
  layer->getIStreamLayerClient(&client);
  Notes notes;
  client->setObserver(&notes);
  IPDSectionDemuxer* d = nullptr;
  IPDStreamer* streamer = nullptr;
  layer->queryIPDSectionDemuxer(&d);
  layer->queryIPDStreamer(&streamer);
  Sections sections;
  unsigned char value[16] = {}, mask[16] = {}, mode[16] = {};
  IPDSectionFilter* pat = nullptr;
  IPDSectionFilter* pmt = nullptr;
  d->createFilter(&sections, value, mask, mode, kSectionPat, &pat);
  d->createFilter(&sections, value, mask, mode, kSectionPmt, &pmt);
  EXPECT_EQ(d->startFilter(pat, 0x0000, false), 0u);
  EXPECT_EQ(d->startFilter(pmt, 0x1FC8, false), 0u);
  ASSERT_EQ(streamer->start(), 0u);
  EXPECT_TRUE(notes.waitFor(21, 7, 30s));
  EXPECT_EQ(sections.count(0x00), 0);
  EXPECT_GT(sections.count(0x02), 0);
  streamer->stop();
  d->stopFilter(pat);
  d->stopFilter(pmt);
  d->destroyFilter(pat);
  d->destroyFilter(pmt);
  client->setObserver(nullptr);
  d->release();
  streamer->release();
  layer->release();
}

// ---- platform adapter ----

TEST_F(ClientsTest, AdapterRolesObserversAndStartState) {
  ControlSettingLoader loader;
  {
    VantorPdLayer full, one;
    ReceiverInitParam pf{259, 1, 0, 0, 0}, po{259, 0, 1, 0, 0};
    ASSERT_EQ(full.init(pf, loader), 0u);
    ASSERT_EQ(one.init(po, loader), 0u);
    EXPECT_EQ(one.setSegmentState(kSegmentJudgedOneseg, false), 0u);
    EXPECT_EQ(full.setSegmentState(kSegmentJudgedOneseg, false), 0u);
    EXPECT_EQ(one.secondaryFlag(), 0);
    EXPECT_EQ(full.secondaryFlag(), 1);
    one.setSegmentState(kSegmentJudgedFullseg, false);
    full.setSegmentState(kSegmentJudgedFullseg, false);
    EXPECT_EQ(one.secondaryFlag(), 1);
    EXPECT_EQ(full.secondaryFlag(), 0);

    Notes notes;
    EXPECT_EQ(full.addObserver(&notes), 0u);
    // Already the monitor's observer: refused there, still passed on to the client.
    EXPECT_EQ(full.addObserver(&notes), 0x80000001u);
    IStreamLayerClient* client = nullptr;
    static_cast<CPDLayer*>(full.platformLayer())->getIStreamLayerClient(&client);
    static_cast<StreamLayerClient*>(client)->NotifyStreamLayerEvent(12, nullptr);
    EXPECT_EQ(notes.count(21, 11), 1);
    EXPECT_EQ(full.removeObserver(&notes), 0u);
    EXPECT_EQ(full.removeObserver(&notes), 0x80000001u);
    EXPECT_EQ(full.GetPCR(nullptr), 0x80000001u);
    EXPECT_EQ(full.setStreamSource("x", 1, false, false), 0x80000005u);
    FileTransport transport(Bytes{});
    EXPECT_EQ(full.SetTunerOptionalObject(&transport), 0u);
    uint32_t level = 0;
    EXPECT_EQ(full.getAntennaLevel(level), 0u);
    bool locked = false;
    EXPECT_EQ(full.getSynchronous(locked), 0u);
    EXPECT_TRUE(locked);
    one.term();
    full.term();
  }
  EXPECT_FALSE(SLClientBuilder::IsAvailable());
  // A type-258 receiver starts in segment state 1, held: no judgement runs.
  VantorPdLayer single;
  ReceiverInitParam p{258, 1, 0, 0, 0};
  ASSERT_EQ(single.init(p, loader), 0u);
  EXPECT_NE(single.deviceMonitor().currentLevel(), 0);
  EXPECT_EQ(single.startMonitor(), 0u);
  single.term();
  VantorPdLayer none;
  uint32_t level = 0;
  EXPECT_EQ(none.getAntennaLevel(level), 0x80000004u);
  EXPECT_EQ(none.RepaintVideo(), 0x80000004u);
  EXPECT_EQ(none.SetRS(true), 0x80000005u);
}

// ---- local-tuner client over a fake tuner ----

class FakeLocalTuner : public ILocalTuner {
 public:
  StreamResult QueryInterface(const GUID&, void**) override { return 0xC0020003u; }
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  StreamResult Init() override { return 0x20000; }
  StreamResult Terminate() override { return 0x20000; }
  StreamResult GetSyncState(int32_t* out) override {
    *out = 1;
    return 0x20000;
  }
  StreamResult GetSignalLevel(uint32_t* out) override {
    *out = 55;
    return 0x20000;
  }
  StreamResult GetTunerInfo(ILocalTunerInfo* info) override {
    if (infoResult == 0x20000) *info = ILocalTunerInfo{21, 3, 4, 77};
    return infoResult;
  }
  StreamResult SetChannel(const ILocalTunerChannelInfo& info) override {
    channels.push_back(info);
    return 0x20000;
  }
  StreamResult GetReceivingSensitivityInfo(uint32_t, uint8_t*, uint32_t*) override { return 0x20000; }
  StreamResult SetRS(bool) override { return 0xC0020001u; }
  StreamResult SetLog(bool) override { return 0xC0020001u; }
  StreamResult SetAntenna(ILocalTunerAntennaType) override { return 0x20000; }
  StreamResult GetAntenna(ILocalTunerAntennaType* t) override {
    *t = antenna;
    return 0x20000;
  }
  StreamResult SetExtLNA(ILocalTunerLNAMode) override { return 0x20000; }
  StreamResult GetExtLNA(ILocalTunerLNAMode* m) override {
    *m = 1;
    return 0x20000;
  }
  StreamResult SetMainSegmentMode(bool) override { return 0x20000; }
  StreamResult GetExternalAntennaExisting(bool* out) override {
    *out = false;
    return 0x20000;
  }
  StreamResult SetTunerOptionalObject(void* o) override {
    object = o;
    return 0x20000;
  }
  int refs = 1;
  std::vector<ILocalTunerChannelInfo> channels;
  StreamResult infoResult = 0x20000;
  int32_t antenna = 2;
  void* object = nullptr;
};

TEST(LocalTunerClientTest, ChannelNumbersInfoAndRanges) {
  FakeLocalTuner tuner;
  {
    LocalTunerClient client(&tuner);
    EXPECT_EQ(tuner.refs, 2);
    LocalTunerChannel ch{1, 473142857, 0x7FE1, 0x0400};
    EXPECT_EQ(client.SetChannel(true, ch), 0u);
    ch.frequency = 93142857;
    EXPECT_EQ(client.SetChannel(false, ch), 0u);
    ch.frequency = 80000000;
    EXPECT_EQ(client.SetChannel(false, ch), 0xC0010004u);
    LocalTunerChannel bs{2, 1318000, 0x4010, 0x0101};
    EXPECT_EQ(client.SetChannel(false, bs), 0u);
    ASSERT_EQ(tuner.channels.size(), 3u);
    EXPECT_EQ(tuner.channels[0].channelNumber, 13);
    EXPECT_EQ(tuner.channels[0].mode, 1);
    EXPECT_EQ(tuner.channels[0].identifier, 0x0400);
    EXPECT_EQ(tuner.channels[1].channelNumber, 1);
    EXPECT_EQ(tuner.channels[2].channelNumber, 0);
    EXPECT_EQ(tuner.channels[2].frequency, 1318000);

    TunerSignalLevel level{};
    EXPECT_EQ(client.GetSignalLevel(level), 0u);
    EXPECT_EQ(level.cn, 21);
    EXPECT_EQ(level.level, 77);
    tuner.infoResult = 0xC0020005u;
    TunerSignalLevel untouched{9, 9, 9, 9};
    EXPECT_EQ(client.GetSignalLevel(untouched), 0xC0110005u);
    EXPECT_EQ(untouched.cn, 9);
    bool locked = false;
    EXPECT_EQ(client.GetSyncState(locked), 0u);
    EXPECT_TRUE(locked);
    EXPECT_EQ(client.SetRS(true), 0xC0110001u);
    EXPECT_EQ(client.SetAntenna(4), 0xC0010004u);
    EXPECT_EQ(client.SetExtLNA(3), 0xC0010004u);
    RDefs_AntennaType a = 9;
    EXPECT_EQ(client.GetAntenna(&a), 0u);
    EXPECT_EQ(a, 2u);
    tuner.antenna = 4;
    EXPECT_EQ(client.GetAntenna(&a), 0xC0010008u);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(client.GetAntenna(nullptr), 0xC0010004u);
    int transport = 0;
    EXPECT_EQ(client.SetTunerOptionalObject(&transport), 0u);
    EXPECT_EQ(tuner.object, &transport);
  }
  EXPECT_EQ(tuner.refs, 1);
  LocalTunerClient none(nullptr);
  bool locked = false;
  EXPECT_EQ(none.GetSyncState(locked), 0xC0010005u);
}

}  // namespace
