// ControlModel's notes and events to notifications, and its scans and channel lists against a
// recording control point: the edge list of the notes (0xE205 dropped, 0xE211 posted, a video
// count of 0 gives the first frame 3 s later, segment 14 ignored), the events (auto message
// positions, EPG wave 4, storage 2 then 0, channel-list updates of other waves), the scan
// progress with a total of 0, the channel lists when one wave fails, and the programme on air
// on a channel asked through Control.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/channel_scan_controller.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/network-tuner/service_provider.h"

using namespace mirsk;

namespace {

struct Note {
  std::string name;
  quarn::Value info;
};

// A model whose storage state is answered by the test.
class StorageModel : public ControlModel {
 public:
  StorageModel() : ControlModel(nullptr, nullptr, nullptr) {}
  void getStorageStateAsync(std::function<void(int error, int state)> done) override { done(error, state); }
  int error = 0, state = 0;
};

// The control point: every wave's answer from a table, scans recorded.
class ControlPoint : public IServiceProvider {
 public:
  void setObserver(void*, ServiceEventCallback, std::shared_ptr<DevFinder>, bool, uint16_t) override {}
  void changeMultiDirRecMode(bool, bool) override {}
  void prepareTerminate() override {}
  uint32_t startScan(DMXParam::ScanType t, int32_t waves, uint8_t area, bool rescan) override {
    calls.push_back("start " + std::to_string(t) + " " + std::to_string(waves) + " " + std::to_string(area) +
                    (rescan ? " rescan" : ""));
    if (duringStart) duringStart();
    return startAnswer;
  }
  std::function<void()> duringStart;  // while the start is on its way to the tuner
  uint32_t startAnswer = 0;
  uint32_t cancelScan(DMXParam::ScanType t) override {
    calls.push_back("cancel " + std::to_string(t));
    return 0;
  }
  uint32_t stopScan(DMXParam::ScanType t) override {
    calls.push_back("stop " + std::to_string(t));
    return 0;
  }
  uint32_t startRelayStationSearch(uint8_t c) override {
    calls.push_back("relay " + std::to_string(c));
    return 0;
  }
  uint32_t startDmsCache(const char*) override { return 0; }
  void stopDmsCache() override {}
  uint32_t updateEpgCache() override { return 0; }
  void flush() override {}
  uint32_t updateDmsCache(CdsContainerType, const char*, const char*, uint32_t, bool) override { return 0; }
  uint32_t updateViewChannel(DMXParam::BroadcastWave, uint16_t) override { return 0; }
  ServiceEventObserver* asServiceEventObserver() override { return nullptr; }
  uint32_t getChannelList(CChannelList& list, bool cacheOnly) override {
    calls.push_back("list " + std::to_string(list.wave) + (cacheOnly ? " cache" : ""));
    if (failing.count(list.wave)) return failing[list.wave];
    list.count = 1;
    list.channels = new DMXParam::Channel[1]{};
    DMXParam::Channel& c = list.channels[0];
    c.originalNetworkId = list.wave == 1 ? 0x7FE1 : list.wave == 2 ? 4 : 6;
    c.transportStreamId = 0x7FE1;
    c.serviceId = uint16_t(0x400 + list.wave);
    c.serviceType = 1;
    c.frequency = 557143000;
    return 0;
  }
  uint32_t getProgram(CProgram* p) override {
    if (!program) return 1;
    p->program = *program;
    p->followingEventId = 0x1235;
    return 0;
  }
  std::optional<DMXParam::Program> program;
  uint32_t getContentList(DMXParam::DmsContent**, size_t*) override { return 1; }
  uint32_t removeContent(const char*) override { return 1; }
  uint32_t editContent(const char*, const DMXParam::DmsContentEditable*, const DMXParam::DmsContentEditable*) override {
    return 1;
  }
  uint32_t getEvent(DMXParam::BroadcastWave, uint16_t, int64_t, int64_t, DMXParam::Program**, int32_t*) override {
    return 1;
  }
  uint32_t getLogo(uint8_t**, uint32_t*, DMXParam::BroadcastWave, uint16_t) override { return 1; }
  uint32_t getThumbnail(uint8_t**, uint32_t*, DMXParam::ThumbnailSource, const char*) override { return 1; }
  uint32_t getCurrentProgramInfo(DMXParam::BroadcastWave wave, uint16_t onid, uint16_t sid,
                                 DMXParam::Program* out) override {
    calls.push_back("current " + std::to_string(wave) + " " + std::to_string(onid) + " " + std::to_string(sid));
    if (!program) return 0x80000007;
    *out = *program;
    return 0;
  }
  std::vector<std::string> calls;
  std::map<uint32_t, uint32_t> failing;
};

struct Scans : ScanDelegate {
  void scanScanning(const quarn::Dictionary& info, ControlModel*) override { scanning.push_back(info); }
  void scanFinished(const quarn::Dictionary& info, ControlModel*) override { finished.push_back(info); }
  std::vector<quarn::Dictionary> scanning, finished;
};

class NotesTest : public model_test::ModelValues {
 protected:
  void SetUp() override {
    ModelValues::SetUp();
    model.setScheduler({[this](std::chrono::milliseconds d, std::function<void()> w) {
                          delayed.push_back({d, std::move(w)});
                          return uint64_t(delayed.size());
                        },
                        [](uint64_t) {}});
    observer = quarn::NotificationCenter::default_center().add_observer(
        "", nullptr, [this](const quarn::Notification& n) { notes.push_back({n.name, n.user_info}); });
  }
  void TearDown() override {
    quarn::NotificationCenter::default_center().remove_observer(observer);
    ModelValues::TearDown();
  }
  // Control, whose models ask the given control point.
  static Control& controlOver(const std::shared_ptr<ControlPoint>& cp) {
    Control::Hooks h;
    h.makeModel = [cp](const ControlModel::Options&) {
      auto m = std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
      m->setServiceProviderForTesting(cp);
      return m;
    };
    Control& c = Control::sharedInstance();
    c.setHooks(h);
    return c;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& n : notes) out.push_back(n.name);
    notes.clear();
    return out;
  }
  void event(uint32_t type, uint32_t subType, std::vector<uint32_t> params = {}, std::string text = "") {
    _ServiceProviderEventArg e;
    e.type = type;
    e.subType = subType;
    for (size_t i = 0; i < params.size() && i < 4; ++i) e.param[i] = params[i];
    e.text = std::move(text);
    model.serviceEventObserverEventRaised(&e);
  }
  StorageModel model;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::vector<Note> notes;
  quarn::NotificationCenter::ObserverId observer = 0;
};

TEST_F(NotesTest, EngineNotesFollowTheEdgeList) {
  VelmoraInformation dropped;
  dropped.kind = 1;
  dropped.code = 0xE205;
  EXPECT_EQ(model.notify(&dropped), 0);
  VelmoraInformation caution;
  caution.kind = 1;
  caution.code = 0xE211;
  caution.isFullseg = 0;
  model.notify(&caution);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "VelmoraInformation::CAUTION");
  EXPECT_TRUE(notes[0].info.dictionary()->at("isFromOneseg").to_bool());
  notes.clear();

  VelmoraComponentCount audio;
  audio.kind = 1;
  model.notify(&audio);
  EXPECT_TRUE(delayed.empty());
  VelmoraComponentCount video;
  video.kind = 0;
  model.notify(&video);
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(delayed[0].first, std::chrono::milliseconds(3000));
  EXPECT_TRUE(notes.empty());
  delayed[0].second();
  EXPECT_EQ(names(), std::vector<std::string>{"kFIRST_FRAME_DISPLAYED"});

  for (int state : {14, 9, 12}) {
    VelmoraSegmentChange s;
    s.first = state;
    model.notify(&s);
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].info.dictionary()->at("isOneseg").to_bool());
  EXPECT_TRUE(notes[0].info.dictionary()->at("subDecode").to_bool());
  notes.clear();

  // A programme update tells the delegate first; the auto-message note carries its flag.
  struct Updates : ProgramUpdateDelegate {
    void programUpdateWithServiceId(uint16_t sid) override { told.push_back({sid, seen->size()}); }
    std::vector<std::pair<uint16_t, size_t>> told;
    const std::vector<Note>* seen = nullptr;
  } updates;
  updates.seen = &notes;
  model.setProgramUpdateDelegate(&updates);
  VelmoraProgramUpdate update;
  update.serviceId = 0x0400;
  model.notify(&update);
  model.setProgramUpdateDelegate(nullptr);
  ASSERT_EQ(updates.told.size(), 1u);
  EXPECT_EQ(updates.told[0].first, 0x0400);
  EXPECT_EQ(updates.told[0].second, 0u);  // before the notification
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].info.dictionary()->at("ServiceId").to_integer(), 0x0400);
  notes.clear();
  VelmoraAutoMessage shown;
  shown.display = true;
  EXPECT_EQ(model.notify(&shown), 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "AutoMessageNotification");
  EXPECT_TRUE(notes[0].info.dictionary()->at("display").to_bool());
  notes.clear();

  VelmoraStreamMessage first;
  first.event = 0;
  model.notify(&first);
  EXPECT_EQ(names(), std::vector<std::string>{"kFIRST_FRAME_DISPLAYED"});
  EXPECT_EQ(uint32_t(model.notify(nullptr)), 0x80000001u);
  VelmoraFirmwareProgress unsupported;
  EXPECT_EQ(uint32_t(model.notify(&unsupported)), 0x80000001u);
  VelmoraBoardState ignored;
  EXPECT_EQ(model.notify(&ignored), 0);
  EXPECT_TRUE(notes.empty());
}

TEST_F(NotesTest, ControlPointEventsBecomeNotifications) {
  event(4, 7, {5, 1}, "お知らせ");
  ASSERT_EQ(notes.size(), 1u);
  const quarn::Dictionary& m = *notes[0].info.dictionary()->at("autoMessage").dictionary();
  EXPECT_EQ(*m.at("message").string(), "お知らせ");
  EXPECT_TRUE(m.at("isErasable").to_bool());
  EXPECT_EQ(m.at("horizontal").to_integer(), 3);
  EXPECT_EQ(m.at("vertical").to_integer(), 1);
  notes.clear();
  event(4, 5);
  EXPECT_TRUE(notes[0].info.dictionary()->at("autoMessage").dictionary()->at("isErase").to_bool());
  notes.clear();

  event(3, 2, {4, 10, 4});
  ASSERT_EQ(notes.size(), 1u);
  const quarn::Dictionary& epg = *notes[0].info.dictionary();
  EXPECT_EQ(epg.at("broadcastWave").to_integer(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(epg.at("state").to_integer(), 1);
  EXPECT_EQ(epg.at("count").to_integer(), 4);
  EXPECT_TRUE(model.isEpgScanning());
  notes.clear();
  event(3, 3, {10, 10});
  EXPECT_FALSE(model.isEpgScanning());
  EXPECT_EQ(notes[0].info.dictionary()->at("state").to_integer(), 2);
  EXPECT_FALSE(notes[0].info.dictionary()->count("broadcastWave"));
  notes.clear();

  // Storage 2 then 0 posts the disconnection once; 0 then 2 posts nothing.
  for (int state : {2, 0, 0, 2}) {
    model.state = state;
    event(10, 0);
    ASSERT_FALSE(delayed.empty());
    EXPECT_EQ(delayed.back().first, std::chrono::milliseconds(1000));
    delayed.back().second();
  }
  int hdd = 0;
  for (auto& n : notes) hdd += n.name == "HddDisconnectedNotification";
  EXPECT_EQ(hdd, 1);
  notes.clear();
  // An answer with an error keeps the state.
  model.state = 0;
  model.error = 1;
  event(10, 0);
  delayed.back().second();
  model.error = 0;
  event(10, 0);
  delayed.back().second();
  EXPECT_EQ(names(), (std::vector<std::string>{"MediaContentUpdateNotification", "MediaContentUpdateNotification",
                                               "HddDisconnectedNotification"}));

  event(9, 0, {0, 2});
  event(9, 0, {0, 0});
  EXPECT_TRUE(notes.empty());
  event(9, 0, {0, 1});
  EXPECT_EQ(names(), std::vector<std::string>{"ChannelListUpdateNotification"});
  event(13, 1);
  EXPECT_EQ(notes[0].info.dictionary()->at("state").to_integer(), 3);
  notes.clear();
  _ServiceProviderEventArg errors;
  errors.type = 6;
  errors.codes = {7, 0x8000};
  model.serviceEventObserverEventRaised(&errors);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].info.dictionary()->at("MainCodes").array()->size(), 2u);
}

// The transport's tuner status and battery reports, the signal status read on request and
// the tuner-busy caution.
// A guide update the application started holds the tuner from the asking for its start to its
// end (finished or cancelled) or its stop: while the start is on its way (a round trip and up
// to ten busy tries), the player page's tune of the last channel must not take the tuner from
// it. The tuner's own update, whose progress comes the same way, does not hold it, and neither
// does a refused start once refused.
TEST_F(NotesTest, AGuideUpdateRunsFromTheAskingForItsStartToItsEndOrStop) {
  auto cp = std::make_shared<ControlPoint>();
  model.setServiceProviderForTesting(cp);
  event(3, 2, {1, 10, 1});
  EXPECT_FALSE(model.isEpgUpdateRunning());
  event(3, 3, {10, 10});
  bool runningWhileAsked = false;
  cp->duringStart = [&] { runningWhileAsked = model.isEpgUpdateRunning(); };
  for (uint32_t end : {1u, 3u}) {
    SCOPED_TRACE(end);
    runningWhileAsked = false;
    ASSERT_EQ(model.startEpgScanWithBroadcastWave(7), 0u);
    EXPECT_TRUE(runningWhileAsked);
    EXPECT_TRUE(model.isEpgUpdateRunning());
    event(3, 2, {1, 10, 1});
    EXPECT_TRUE(model.isEpgUpdateRunning());
    event(3, end, {10, 10});
    EXPECT_FALSE(model.isEpgUpdateRunning());
  }
  ASSERT_EQ(model.startEpgScanWithBroadcastWave(7), 0u);
  ASSERT_EQ(model.stopEpgScanWithBroadcastWave(7), 0u);
  EXPECT_FALSE(model.isEpgUpdateRunning());
  // Refused (the tuner stayed busy): held while asked, free once refused.
  cp->startAnswer = 815;
  runningWhileAsked = false;
  EXPECT_EQ(model.startEpgScanWithBroadcastWave(7), 815u);
  EXPECT_TRUE(runningWhileAsked);
  EXPECT_FALSE(model.isEpgUpdateRunning());
  cp->duringStart = nullptr;
  model.setServiceProviderForTesting(nullptr);
  EXPECT_NE(model.startEpgScanWithBroadcastWave(7), 0u);
  EXPECT_FALSE(model.isEpgUpdateRunning());
}

TEST_F(NotesTest, TransportReportsAndTheSignalStatus) {
  struct Tuner : TunerTransportClient {
    uint32_t GetTunerState(TunerSignalStatus& s) override {
      if (answer != 0) return answer;
      s = state;
      return 0;
    }
    uint32_t GetVersionInformation(uint16_t*, uint16_t*) override { return 1; }
    uint32_t FirmwareUpdateRequest(const std::string&) override { return 1; }
    uint32_t FirmwareRebootRequest() override { return 1; }
    uint32_t TunerInitializeRequest() override { return 1; }
    uint32_t GetBatteryState(uint32_t*, bool*, int32_t*) override { return 1; }
    uint32_t GetUsbPowerState(bool*) override { return 1; }
    uint32_t StartBatteryMonitoring(uint16_t) override { return 1; }
    uint32_t StopBatteryMonitoring() override { return 1; }
    uint32_t GetSimInsertion(uint8_t*) override { return 1; }
    uint32_t SetOneSegOnlyStatus(bool) override { return 1; }
    uint32_t answer = 0xE001;
    TunerSignalStatus state;
  } tuner;
  ControlModel m(nullptr, nullptr, &tuner);
  m.updateSignalStatus();
  EXPECT_EQ(m.signalStatus(), std::nullopt);
  tuner.answer = 0;
  tuner.state = {true, 25, 0.5, 557142857, 7, 16000000, true};
  m.updateSignalStatus();
  ASSERT_TRUE(m.signalStatus());
  const quarn::Dictionary read = *m.signalStatus();
  EXPECT_EQ(read.at("EventSignalLevelCnrValueInChar").to_integer(), 25);
  EXPECT_TRUE(read.at("EventSignalLevelLockValueInBOOL").to_bool());
  EXPECT_DOUBLE_EQ(read.at("EventSignalLevelBerValueInDouble").to_real(), 0.5);
  EXPECT_EQ(read.at("EventSignalLevelFreqValueInUInt").to_integer(), 557142857);
  EXPECT_EQ(read.at("EventSignalLevelAgcCValueInUInt").to_integer(), 7);
  EXPECT_TRUE(read.at("EventSignalLevelNeedAffiliatiopnScanInBOOL").to_bool());
  EXPECT_FALSE(read.count("EventSignalLevelBitrateValueInUInt"));
  EXPECT_TRUE(notes.empty());

  m.tunerStatusArrived({false, -3, 0, 1049000000, 0, 24000000, false});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "EventSignalStatusNotification");
  const quarn::Dictionary& reported = *notes[0].info.dictionary();
  EXPECT_EQ(reported.at("EventSignalLevelBitrateValueInUInt").to_integer(), 24000000);
  EXPECT_EQ(reported.at("EventSignalLevelCnrValueInChar").to_integer(), -3);
  EXPECT_FALSE(reported.count("EventSignalLevelNeedAffiliatiopnScanInBOOL"));
  EXPECT_EQ(m.signalStatus(), reported);
  // A read that fails keeps the last status.
  tuner.answer = 0xE001;
  m.updateSignalStatus();
  EXPECT_EQ(m.signalStatus(), reported);
  notes.clear();

  m.batteryStatusArrived(true, 80, 3700);
  m.raiseTunerBusyNotification();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].name, "EventBatteryStatusNotification");
  const quarn::Dictionary& battery = *notes[0].info.dictionary();
  EXPECT_EQ(battery.at("EventBatteryLevelPercentInInt").to_integer(), 80);
  EXPECT_TRUE(battery.at("EventBatteryIsChageingInBool").to_bool());
  EXPECT_EQ(battery.at("EventBatteryVoltageMiliVoltInInt").to_integer(), 3700);
  EXPECT_EQ(notes[1].name, "VelmoraInformation::CAUTION");
  EXPECT_EQ(notes[1].info.dictionary()->at("MainCode").to_integer(), 512);
  EXPECT_EQ(notes[1].info.dictionary()->at("InfoType").to_integer(), 3);
}

// A programme on air: event 0x1234, half an hour.
DMXParam::Program onAir() {
  DMXParam::Program p{};
  p.charCode = 3;
  p.exist = 1;
  p.eventId = 0x1234;
  p.startTime = 1797000000;
  p.duration = 1800;
  return p;
}

// The programme being watched comes from the control point, with its next event's id.
TEST_F(NotesTest, WatchingEventFromTheControlPoint) {
  EXPECT_EQ(model.getWatchingEventWithSegment(false), std::nullopt);  // no control point
  auto cp = std::make_shared<ControlPoint>();
  model.setServiceProviderForTesting(cp);
  EXPECT_EQ(model.getWatchingEventWithSegment(false), std::nullopt);  // refused
  cp->program = onAir();
  const std::optional<Event> e = model.getWatchingEventWithSegment(true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->eventId, 0x1234);
  EXPECT_EQ(e->nextEventId, 0x1235);
  EXPECT_DOUBLE_EQ(e->duration, 1800);
}

TEST_F(NotesTest, ScanProgressAndChannelLists) {
  auto cp = std::make_shared<ControlPoint>();
  Scans scans;
  model.setServiceProviderForTesting(cp);
  model.setChannelScanDelegate(&scans);
  EXPECT_EQ(model.channelScan(1, 23, true), 0u);
  EXPECT_TRUE(model.isChannelScanning());
  event(2, 2, {3, 12});
  event(2, 2, {3, 0});  // a total of 0 reports no progress
  ASSERT_EQ(scans.scanning.size(), 2u);
  EXPECT_DOUBLE_EQ(scans.scanning[0].at("progress").to_real(), 0.25);
  EXPECT_DOUBLE_EQ(scans.scanning[1].at("progress").to_real(), 0.0);
  event(2, 3);
  EXPECT_FALSE(model.isChannelScanning());
  ASSERT_EQ(scans.finished.size(), 1u);
  EXPECT_FALSE(scans.finished[0].count("Cancelled"));
  event(2, 1);
  EXPECT_EQ(*scans.finished[1].at("Cancelled").string(), "YES");
  model.abortChannelScan();
  EXPECT_EQ(model.startRelayStationSearch(39), 0u);
  EXPECT_EQ(model.startRelayStationSearch(40), uint32_t(-1));
  EXPECT_EQ(model.startRelayStationSearch(-1), uint32_t(-1));
  EXPECT_EQ(cp->calls, (std::vector<std::string>{"start 1 1 23 rescan", "stop 1", "cancel 1", "relay 39"}));

  // CS fails: with canFail the code alone; without it the terrestrial and BS channels and the
  // CS code; the plain form gives nothing.
  cp->failing[4] = 0x80000020;
  ChannelArray list;
  EXPECT_EQ(model.getChannelList(&list, true), 0x80000020u);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(model.getChannelList(&list, false), 0x80000020u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->serviceId(), 0x401);
  EXPECT_EQ(list[1]->serviceId(), 0x402);
  EXPECT_EQ(model.getChannelList(), std::nullopt);
  // Terrestrial fails without canFail: BS and CS are still read.
  cp->failing = {{1, 0x80000020}};
  EXPECT_EQ(model.getChannelList(&list, false), 0u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->serviceId(), 0x402);
  // Without a control point.
  model.setServiceProviderForTesting(nullptr);
  EXPECT_EQ(model.getChannelList(&list, true), 0x80000000u);
  EXPECT_EQ(model.channelScan(1, 23, false), 0x80000003u);
  EXPECT_EQ(model.getAreaCode(), 255);
  EXPECT_EQ(model.physicalChannelNumberFromFrequency(557143000), 0xFFFFFFFFu);
}

struct Requester : ChannelScanDelegate {
  void scanBegan(const quarn::Dictionary&) override {}
  void scanScanning(const quarn::Dictionary& info) override { progress.push_back(info.at("progress").to_real()); }
  void scanFinished(const quarn::Dictionary& info) override {
    ++finished;
    cancelled = info.count("Cancelled") > 0;
  }
  std::vector<double> progress;
  int finished = 0;
  bool cancelled = false;
};

void pump() {
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(5);
}

TEST_F(NotesTest, ScanControllerRunsThePassesInTurnAndStoresTheListOnce) {
  auto cp = std::make_shared<ControlPoint>();
  model.setServiceProviderForTesting(cp);
  ChannelScanController scan(nullptr);
  scan.setControlModel(&model);
  Requester r;
  EXPECT_EQ(scan.startRescanWithDelegate(&r, 1 | 2 | 4 | 8, 27), 0);
  EXPECT_TRUE(scan.isChannelScanning());
  EXPECT_EQ(scan.startScanWithDelegate(&r, 1, 27), -1);  // already running
  event(2, 2, {8, 10});
  pump();
  event(2, 3);
  pump();
  event(2, 2, {1, 10});
  pump();
  event(2, 3);
  pump();
  EXPECT_EQ(cp->calls[0], "start 1 7 27 rescan");
  EXPECT_EQ(cp->calls[5], "start 1 0 27 rescan");
  EXPECT_EQ(r.progress, (std::vector<double>{0.8, 0.8}));
  EXPECT_EQ(r.finished, 1);
  EXPECT_FALSE(scan.isChannelScanning());
  // Both passes appended the three channels the control point lists; stored once.
  EXPECT_EQ(scan.scanResult().size(), 6u);
  EXPECT_EQ(ChannelList::sharedInstance().channelListWithAreaCode(27)->size(), 6u);

  // Cancelling in the first pass prevents the second.
  cp->calls.clear();
  r = Requester();
  ASSERT_EQ(scan.startScanWithDelegate(&r, 1 | 8, 27), 0);
  EXPECT_EQ(scan.cancelScan(), 0);
  event(2, 1);
  pump();
  EXPECT_EQ(r.finished, 1);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(cp->calls, (std::vector<std::string>{"start 1 1 27", "cancel 1"}));
  EXPECT_EQ(scan.startScanWithDelegate(&r, 0, 27), -1);
  EXPECT_EQ(ChannelScanController::queueFromBroadcastType(8), std::deque<int64_t>{8});
  scan.setControlModel(nullptr);
}

// Stopping Control while a channel scan runs cancels the scan on the tuner first (the tuner
// keeps an abandoned scan and refuses the next); a stop with no scan running sends nothing.
TEST_F(NotesTest, StopCancelsAChannelScanStillRunning) {
  Control::resetForTesting();
  auto cp = std::make_shared<ControlPoint>();
  Control& c = controlOver(cp);
  ASSERT_TRUE(c.start(1));
  Requester r;
  ASSERT_EQ(c.channelScanController()->startScanWithDelegate(&r, 1, 23), 0);
  c.stop();
  EXPECT_EQ(cp->calls, (std::vector<std::string>{"start 1 1 23", "cancel 1"}));
  EXPECT_FALSE(c.channelScanController()->isChannelScanning());

  cp->calls.clear();
  ASSERT_TRUE(c.start(1));
  c.stop();
  EXPECT_TRUE(cp->calls.empty()) << cp->calls.front();
  pump();
  Control::resetForTesting();
}

// The programme on air on a channel through Control: the wave from the channel's broadcast
// type, the event from the control point's record; a refusal keeps the caller's event.
TEST_F(NotesTest, CurrentProgrammeOfAChannelThroughControl) {
  Control::resetForTesting();
  auto cp = std::make_shared<ControlPoint>();
  Control& c = controlOver(cp);
  Event kept;
  kept.eventId = 7;
  ChannelRef bs = model_test::make({.onid = 4, .sid = 0x65});
  EXPECT_EQ(c.getCurrentChannelEventInfo(*bs, &kept), 0x80000003u);  // no model
  ASSERT_TRUE(c.start(1));

  // CS 4, BS 2, terrestrial and every other type (the wide-area broadcast's 8) 1.
  struct Case {
    uint16_t onid;
    int wave;
  } cases[] = {{6, 4}, {7, 4}, {4, 2}, {0x7FE1, 1}, {0x200, 1}};
  for (const Case& k : cases) {
    cp->calls.clear();
    EXPECT_EQ(c.getCurrentChannelEventInfo(*model_test::make({.onid = k.onid, .sid = 0x65}), &kept), 0x80000007u);
    EXPECT_EQ(cp->calls, std::vector<std::string>{"current " + std::to_string(k.wave) + " " +
                                                  std::to_string(k.onid) + " 101"});
  }
  EXPECT_EQ(kept.eventId, 7);  // refused: untouched

  cp->program = onAir();
  Event e;
  EXPECT_EQ(c.getCurrentChannelEventInfo(*bs, &e), 0u);
  EXPECT_EQ(e.eventId, 0x1234);
  EXPECT_EQ(e.nextEventId, 0xFFFF);
  EXPECT_DOUBLE_EQ(e.duration, 1800);
  Control::resetForTesting();
}

}  // namespace
