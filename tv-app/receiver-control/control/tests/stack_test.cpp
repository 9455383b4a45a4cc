// The receiver engine through the whole stack (Vantor layer, platform layer, stream player,
// the probe's test transport) on tsgen's default broadcast: channel selection by frequency,
// by network and service and by wave number after a channel scan, the refusals, the live
// queries, stored-stream and trick-play answers, and the full-segment/one-segment pair's
// segment changes. Receivers are made by ClientMainControl.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/receiver-control/control/tests/stack_fixture.h"

namespace {

using namespace receiver_stack;

// The road of a selection: the channel note of the stream's services, the present/following
// update of the selected service and the first picture; then the live queries.
TEST_F(Stack, SelectByFrequencyReachesThePictureAndTheLiveQueries) {
  IReceiverControl* r = make(258);
  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  ASSERT_EQ(r->execute(&select), 0u);
  EXPECT_TRUE(observer_.waitFor([](const Note& n) {
    return n.type == VelmoraChannel::kType && !n.services.empty() && n.services[0] == 1024;
  }));
  EXPECT_TRUE(observer_.waitFor([](const Note& n) { return n.type == VelmoraProgramUpdate::kType && n.a == 1024; }));
  ASSERT_TRUE(observer_.waitFor(picture()));

  auto channels = std::make_unique<CReceiverChannel>();
  channels->kind = 3;
  ASSERT_EQ(r->get(channels.get()), 0u);
  ASSERT_EQ(channels->count, 3);
  EXPECT_EQ(channels->channels[0].serviceId, 1024);
  EXPECT_EQ(channels->channels[2].serviceId, 1432);
  EXPECT_EQ(channels->channels[0].networkId, kNetwork27);
  channels->kind = 0;
  channels->wave = static_cast<IReceiverParam::BroadcastWave>(3);
  EXPECT_EQ(r->get(channels.get()), 0x80000001u);

  auto program = std::make_unique<CReceiverProgram>();
  uint32_t got = 0x80000002u;
  for (int i = 0; i < 50 && got != 0; ++i) {
    got = r->get(program.get());
    if (got != 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(got, 0u);
  ASSERT_GE(program->count, 1);
  const IReceiverParam::Program& present = program->programs[0];
  EXPECT_EQ(present.charCode, IReceiverParam::kCharUtf16Le);
  EXPECT_GT(present.titleLength, 2);
  EXPECT_GT(present.duration, 0);
  // The stream's clock (tsgen starts it now, Japan time) lies within the present event.
  const int64_t jstNow = static_cast<int64_t>(time(nullptr)) + 9 * 3600;
  EXPECT_LE(present.startTime, jstNow);
  EXPECT_GT(present.startTime + present.duration, jstNow - 60);

  // 310 while the live stream runs: refused, the live stream keeps running.
  CReceiverSelectContent content;
  content.source = "unused";
  EXPECT_EQ(r->execute(&content), 0x80000003u);
  EXPECT_TRUE(single(r)->client().liveStream()->isActive());

  // Tune kinds without a conversion are refused before the running stream is stopped.
  for (int32_t kind : {1, 2, 9}) {
    CReceiverSelectChannel bad = byFrequency(kCh27, 1024);
    bad.kind = kind;
    EXPECT_EQ(r->execute(&bad), 0x80000001u) << kind;
    EXPECT_TRUE(single(r)->client().liveStream()->isActive()) << kind;
  }
  CReceiverStreamTransfer transfer;
  transfer.action = 2;
  EXPECT_EQ(r->execute(&transfer), 0x80000001u);
  transfer.action = 3;
  EXPECT_EQ(r->execute(&transfer), 0u);
  EXPECT_FALSE(single(r)->client().liveStream()->isActive());
}

// BS 101 carries two television audio components: the stored index picks one of them, 9 and
// above reapply the stored index, 0 is refused after it is stored.
TEST_F(Stack, ComponentsByStoredIndex) {
  IReceiverControl* r = make(258);
  CReceiverSelectChannel select;
  select.kind = 6;
  select.wave = IReceiverParam::kWaveBs;
  select.frequency = 11727480;  // bs-01.ts's tuning value (frequency_khz)
  select.serviceId = 101;
  ASSERT_EQ(r->execute(&select), 0u);
  ASSERT_TRUE(observer_.waitFor(picture()));
  EXPECT_TRUE(observer_.waitFor([](const Note& n) { return n.type == VelmoraComponentCount::kType && n.a == 1 && n.b == 2; }));
  struct {
    uint8_t index;
    uint32_t answer;
    uint8_t stored;
  } audio[] = {{2, 0, 2}, {9, 0, 2}, {1, 0, 1}, {0, 0x80000006, 0}};
  for (const auto& a : audio) {
    CReceiverAudioEs es;
    es.index = a.index;
    EXPECT_EQ(r->set(&es), a.answer) << int(a.index);
    CReceiverAudioEs got;
    EXPECT_EQ(r->get(&got), 0u);
    EXPECT_EQ(got.index, a.stored) << int(a.index);
  }
  CReceiverVideoEs video;
  video.index = 1;
  EXPECT_EQ(r->set(&video), 0u);
  CReceiverTextSuper text;
  text.selection = 0;
  EXPECT_EQ(r->set(&text), 0u);
}

// The first audio frame comes as a stream message (event 11) that makes no note. A recorder
// put between the platform layer and a receiver made by ClientMainControl sees it on the road
// to the picture, and passes every message on to the receiver.
class MessageSpy : public IReceiverObserver {
 public:
  explicit MessageSpy(IReceiverObserver* to) : to_(to) {}
  uint32_t notify(const note_msg_t* m) override {
    if (m != nullptr && m->type == 21) {
      std::lock_guard<std::mutex> hold(mutex_);
      events_.push_back(m->word1);
    }
    return to_->notify(m);
  }
  bool saw(uint32_t event) {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

 private:
  IReceiverObserver* to_;
  std::mutex mutex_;
  std::vector<uint32_t> events_;
};

TEST_F(Stack, TheRoadCarriesTheFirstAudioMessage) {
  IReceiverControl* r = make(258);
  ReceiverControlLT* engine = single(r);
  MessageSpy spy(engine);
  ASSERT_EQ(engine->pdLayer().addObserver(&spy), 0u);
  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  ASSERT_EQ(r->execute(&select), 0u);
  EXPECT_TRUE(observer_.waitFor(picture()));
  EXPECT_TRUE(quarn::testing::wait_for([&] { return spy.saw(11); }, 10));
  EXPECT_TRUE(spy.saw(0));
  // The receiver takes its messages directly again before TearDown's term.
  CReceiverStreamTransfer stop;
  stop.action = 3;
  EXPECT_EQ(r->execute(&stop), 0u);
  EXPECT_EQ(engine->pdLayer().addObserver(engine), 0u);
}

// After a channel scan the stored list selects by network and service (kind 0) and by the
// wave's three-digit number and branch (kind 4); a scan refuses selections while it runs.
TEST_F(Stack, ScanThenSelectByServiceAndByNumber) {
  IReceiverControl* r = make(258);
  scan(r);
  const std::vector<Note> notes = observer_.notes();
  std::vector<uint16_t> found;
  for (const Note& n : notes)
    if (n.type == VelmoraScan::kType) found.insert(found.end(), n.services.begin(), n.services.end());
  for (uint16_t sid : {1024, 1025, 1032})
    EXPECT_NE(std::find(found.begin(), found.end(), sid), found.end()) << sid;

  CReceiverChannelList list;
  list.wave = IReceiverParam::kWaveTerrestrial | IReceiverParam::kWaveMobile;
  ASSERT_EQ(r->get(&list), 0u);
  ASSERT_GE(list.count, 4u);
  const IReceiverParam::Channel* c1025 = nullptr;
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.channels[i].serviceId == 1025) c1025 = &list.channels[i];
  ASSERT_NE(c1025, nullptr);
  const uint16_t number = c1025->threeDigitNumber;
  const uint8_t branch = c1025->branchNumber;
  delete[] list.channels;

  CReceiverSelectChannel byService;
  byService.kind = 0;
  byService.networkService = (uint32_t{kNetwork27} << 16) | 1025;
  size_t from = observer_.size();
  ASSERT_EQ(r->execute(&byService), 0u);
  EXPECT_TRUE(observer_.waitFor([](const Note& n) { return n.type == VelmoraProgramUpdate::kType && n.a == 1025; },
                                15s, from));
  EXPECT_TRUE(observer_.waitFor(picture(), 15s, from));

  CReceiverSelectChannel byNumber;
  byNumber.kind = 4;
  byNumber.wave = IReceiverParam::kWaveTerrestrial;
  byNumber.number = number;
  byNumber.branch = branch;
  from = observer_.size();
  ASSERT_EQ(r->execute(&byNumber), 0u);
  EXPECT_TRUE(observer_.waitFor(picture(), 15s, from));

  // A scan running: selection refused.
  uint32_t frequencies[] = {kCh27, kCh25};
  CReceiverChannelScan s;
  s.action = 1;
  s.waveMask = IReceiverParam::kWaveTerrestrial;
  s.firstValue = 3000;
  s.channels = frequencies;
  s.channelCount = 2;
  ASSERT_EQ(r->execute(&s), 0u);
  CReceiverSelectChannel during = byFrequency(kCh27, 1024);
  EXPECT_EQ(r->execute(&during), 0x80000002u);
  s.action = 2;
  EXPECT_EQ(r->execute(&s), 0u);
}

// A terrestrial search from channel 50 upwards walks 50, 51, 52 and wraps to 13; channel 25
// carries full-segment services, so a full-segment receiver's search stops there with a match.
TEST_F(Stack, SearchFromChannel50WrapsAndStopsAtTheFirstChannelWithServices) {
  IReceiverControl* r = make(258);
  CReceiverChannelSearch search;
  search.action = 1;
  search.waveMask = IReceiverParam::kWaveTerrestrial;
  search.startChannel = 12;
  EXPECT_EQ(r->execute(&search), 0x80000005u);
  search.startChannel = 50;
  search.firstValue = 3000;
  ASSERT_EQ(r->execute(&search), 0u);
  ASSERT_TRUE(observer_.waitFor([](const Note& n) { return n.type == VelmoraSearch::kType && n.a == 2; }, 60s));
  std::vector<int32_t> walked;
  int32_t endChannel = -1, endFound = -1;
  for (const Note& n : observer_.notes()) {
    if (n.type != VelmoraSearch::kType || n.a < 1) continue;
    walked.push_back(n.b);
    if (n.a == 2) endChannel = n.b, endFound = n.c;
  }
  std::vector<int32_t> expect = {50, 51, 52};
  for (int32_t c = 13; c <= 25; ++c) expect.push_back(c);
  EXPECT_EQ(walked, expect);
  EXPECT_EQ(endChannel, 25);
  EXPECT_EQ(endFound, 1);  // a service that is not a one-segment broadcast matched
  // The search ended: a selection is taken again.
  CReceiverSelectChannel select = byFrequency(kCh25, 1032);
  const size_t from = observer_.size();
  ASSERT_EQ(r->execute(&select), 0u);
  EXPECT_TRUE(observer_.waitFor(picture(), 15s, from));
}

TEST_F(Stack, TheStandardDecidesWhichReceiverSelects) {
  struct {
    int32_t type, standard;
  } refused[] = {{260, 1}, {260, 0}, {258, 2}};
  // One receiver at a time: the process has one stream-layer root.
  for (const auto& c : refused) {
    IReceiverControl* r = make(c.type, c.standard);
    CReceiverSelectChannel select = byFrequency(kCh27, 1024);
    EXPECT_EQ(r->execute(&select), 0x80000002u) << c.type << " " << c.standard;
    release(r);
  }
  IReceiverControl* r = make(260, 2);
  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  EXPECT_NE(r->execute(&select), 0x80000002u);
}

TEST_F(Stack, TrickPlayAnswersAndWritesPositionsOnlyOnSuccess) {
  IReceiverControl* r = make(258);
  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  ASSERT_EQ(r->execute(&select), 0u);
  ASSERT_TRUE(observer_.waitFor(picture()));
  auto* engine = single(r);
  struct {
    int32_t operation;
    int32_t speed;
    uint8_t flag;  // the trick-play flag afterwards
  } table[] = {{1, 2, 1}, {3, 0, 0}, {2, 0, 1}, {5, 10, 0}, {5, 20, 1}, {0, 0, 1}, {3, 0, 0}};
  for (const auto& t : table) {
    CReceiverTrickPlay trick;
    trick.operation = t.operation;
    trick.speed = t.speed;
    r->execute(&trick);
    EXPECT_EQ(engine->property().trickPlay(), t.flag) << t.operation << " " << t.speed;
  }
  // The platform answers both position calls here: the positions are written.
  CReceiverTrickPlay position;
  position.operation = 4;
  position.position = -77;
  EXPECT_EQ(r->execute(&position), 0u);
  EXPECT_GE(position.position, 0);
  CReceiverTrickPlay stop;
  stop.operation = 6;
  stop.stopPosition = -5;
  EXPECT_EQ(r->execute(&stop), 0u);
  EXPECT_NE(stop.stopPosition, -5);
  CReceiverTrickPlay unknown;
  unknown.operation = 7;
  EXPECT_EQ(r->execute(&unknown), 0xF001u);
}

// A receiver that is not initialised has no platform stream: both position calls fail, and
// the request's positions stay as they were.
TEST_F(Stack, FailedPositionCallsLeaveThePositions) {
  ReceiverCreateParam p{258, 0, 0};
  IReceiverControl* r = table_->createReceiver(p);
  ASSERT_NE(r, nullptr);
  CReceiverTrickPlay position;
  position.operation = 4;
  position.position = -77;
  EXPECT_NE(r->execute(&position), 0u);
  EXPECT_EQ(position.position, -77);
  CReceiverTrickPlay stop;
  stop.operation = 6;
  stop.stopPosition = -5;
  EXPECT_NE(r->execute(&stop), 0u);
  EXPECT_EQ(stop.stopPosition, -5);
  table_->destroyReceiver(r);
}

// A recorded title over HTTP: 310 plays it through the stored stream to the first picture;
// trick play then answers through the platform, and 308 stops the stored stream.
TEST_F(Stack, SelectContentPlaysAStoredStream) {
  quarn::testing::LoopbackHttpServer http(broadcastDir());
  ASSERT_TRUE(quarn::testing::wait_for([&] { return quarn::testing::loopback_port_answers(http.port()); }, 10));
  const std::string url = http.url("/bs-01.ts");
  IReceiverControl* r = make(258, 0, url);
  CReceiverSelectContent content;
  content.source = url.c_str();
  content.contentId = 101;
  ASSERT_EQ(r->execute(&content), 0u);
  EXPECT_TRUE(single(r)->client().storedStream()->isActive());
  EXPECT_FALSE(single(r)->client().liveStream()->isActive());
  ASSERT_TRUE(observer_.waitFor(picture())) << "notes (type:value): " << observer_.describe();
  CReceiverTrickPlay position;
  position.operation = 4;
  position.position = -77;
  EXPECT_EQ(r->execute(&position), 0u);
  EXPECT_GE(position.position, 0);
  CReceiverTrickPlay rate;
  rate.operation = 5;
  rate.speed = 20;
  r->execute(&rate);
  EXPECT_EQ(single(r)->property().trickPlay(), 1);
  CReceiverStreamTransfer stop;
  stop.action = 3;
  EXPECT_EQ(r->execute(&stop), 0u);
  EXPECT_EQ(single(r)->property().trickPlay(), 0);  // 308 on the stored stream clears the flag
  EXPECT_FALSE(single(r)->client().storedStream()->isActive());
}

// The pair: 309 selects on the full-segment receiver and tunes the one-segment one; segment
// changes start and stop the right streams, and component notes come from the main receiver.
TEST_F(Stack, PairSegmentChangesMoveTheStreams) {
  IReceiverControl* r = make(259);
  auto* pair = static_cast<ReceiverControlClient*>(r);
  auto live = [](ReceiverControlLT* x) { return x->client().liveStream()->isActive(); };
  CReceiverSelectChannel kind7 = byFrequency(kCh27, 1024);
  kind7.kind = 7;
  EXPECT_EQ(r->execute(&kind7), 0x80000001u);
  CReceiverStreamTransfer start;
  start.action = 1;
  EXPECT_EQ(r->execute(&start), 0u);

  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  ASSERT_EQ(r->execute(&select), 0u);
  ASSERT_TRUE(observer_.waitFor(picture(1)));
  EXPECT_TRUE(live(pair->fullseg()));
  EXPECT_FALSE(live(pair->oneseg()));
  EXPECT_EQ(pair->segmentState(), 13);

  CReceiverSegmentChange bad;
  bad.state = static_cast<SegmentState>(5);
  EXPECT_EQ(r->set(&bad), 0x80000001u);
  EXPECT_EQ(pair->segmentState(), 13);

  // 13 -> 10: the one-segment stream starts, the full-segment one stops, and the one-segment
  // receiver, now main, reports its components.
  size_t from = observer_.size();
  CReceiverSegmentChange change;
  change.state = kSegmentJudgedOneseg;
  ASSERT_EQ(r->set(&change), 0u);
  EXPECT_EQ(pair->segmentState(), 10);
  EXPECT_TRUE(live(pair->oneseg()));
  EXPECT_FALSE(live(pair->fullseg()));
  EXPECT_EQ(pair->fullseg()->initParam().isSub, 1);
  EXPECT_EQ(pair->oneseg()->initParam().isSub, 0);
  EXPECT_TRUE(observer_.waitFor(
      [](const Note& n) { return n.type == VelmoraComponentCount::kType && n.isFullseg == 0 && n.a == 0; }, 15s, from));
  EXPECT_TRUE(observer_.waitFor(picture(0), 15s, from));
  // 10 -> 12: both run, the full-segment receiver main again.
  change.state = kSegmentJudgedFullsegBoth;
  ASSERT_EQ(r->set(&change), 0u);
  EXPECT_TRUE(live(pair->oneseg()));
  EXPECT_TRUE(live(pair->fullseg()));
  // 12 -> 11 -> 13.
  change.state = kSegmentJudgedOnesegBoth;
  ASSERT_EQ(r->set(&change), 0u);
  EXPECT_TRUE(live(pair->oneseg()));
  EXPECT_TRUE(live(pair->fullseg()));
  change.state = kSegmentJudgedFullseg;
  ASSERT_EQ(r->set(&change), 0u);
  EXPECT_FALSE(live(pair->oneseg()));
  EXPECT_TRUE(live(pair->fullseg()));
  // Component notes of the one-segment receiver no longer reach the application.
  from = observer_.size();
  note_msg_t components{};
  components.type = 3;
  components.sub = 11;
  pair->oneseg()->notify(&components);
  pair->fullseg()->notify(&components);
  ASSERT_TRUE(observer_.waitFor(
      [](const Note& n) { return n.type == VelmoraComponentCount::kType && n.isFullseg == 1; }, 15s, from));
  std::this_thread::sleep_for(200ms);
  const auto notes = observer_.notes();
  for (size_t i = from; i < notes.size(); ++i)
    EXPECT_FALSE(notes[i].type == VelmoraComponentCount::kType && notes[i].isFullseg == 0);
}

// The pair walks 13 -> 12 -> 11 -> 10 -> 11 -> 12 -> 13: at each step the right streams run,
// the receivers get their operation modes (isSub 1 for the one that is not main) and, when
// the main side changes, the new main receiver reports its components. Both receivers of the
// pair read one transport: each shows its pictures whenever its stream runs. In 12, 309
// selects on both receivers (the service on the main one) and 308 stops both.
TEST_F(Stack, PairWalksTheSegmentLadderAndRoutesExecutes) {
  IReceiverControl* r = make(259);
  auto* pair = static_cast<ReceiverControlClient*>(r);
  ReceiverControlLT* full = pair->fullseg();
  ReceiverControlLT* one = pair->oneseg();
  auto live = [](ReceiverControlLT* x) { return x->client().liveStream()->isActive(); };
  auto components = [](int fullseg) {
    return [fullseg](const Note& n) { return n.type == VelmoraComponentCount::kType && n.isFullseg == fullseg; };
  };
  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  ASSERT_EQ(r->execute(&select), 0u);
  ASSERT_TRUE(observer_.waitFor(picture(1)));
  struct Step {
    SegmentState to;
    bool fullRuns, oneRuns;
    int mainFullseg;  // -1: the main side does not change
    int pictureOf;    // the receiver whose stream (re)starts and shows a first picture, or -1
  } steps[] = {
      {kSegmentJudgedFullsegBoth, true, true, -1, 0},
      {kSegmentJudgedOnesegBoth, true, true, 0, -1},
      {kSegmentJudgedOneseg, false, true, -1, -1},
      {kSegmentJudgedOnesegBoth, true, true, -1, 1},  // the one change that starts the full segment
      {kSegmentJudgedFullsegBoth, true, true, 1, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.to);
    const size_t from = observer_.size();
    CReceiverSegmentChange change;
    change.state = step.to;
    ASSERT_EQ(r->set(&change), 0u);
    EXPECT_EQ(pair->segmentState(), step.to);
    EXPECT_EQ(live(full), step.fullRuns);
    EXPECT_EQ(live(one), step.oneRuns);
    const bool fullMain = IsMainFullseg(step.to);
    EXPECT_EQ(full->initParam().isSub, fullMain ? 0 : 1);
    EXPECT_EQ(one->initParam().isSub, fullMain ? 1 : 0);
    if (step.mainFullseg >= 0) EXPECT_TRUE(observer_.waitFor(components(step.mainFullseg), 15s, from));
    if (step.pictureOf >= 0) EXPECT_TRUE(observer_.waitFor(picture(step.pictureOf), 20s, from));
  }
  // In 12: 309 stops both streams, then selects the service on the main receiver and the
  // one-segment service (service id 0) on the sub receiver, and starts both.
  size_t from = observer_.size();
  CReceiverSelectChannel other = byFrequency(kCh27, 1025);
  ASSERT_EQ(r->execute(&other), 0u);
  EXPECT_TRUE(live(full));
  EXPECT_TRUE(live(one));
  EXPECT_EQ(full->property().serviceId(), 1025);
  EXPECT_EQ(one->property().serviceId(), 0);
  EXPECT_TRUE(observer_.waitFor(picture(1), 20s, from));
  EXPECT_TRUE(observer_.waitFor(picture(0), 20s, from));
  // 308 stop goes to both receivers and leaves the pair's state.
  CReceiverStreamTransfer stop;
  stop.action = 3;
  EXPECT_EQ(r->execute(&stop), 0u);
  EXPECT_FALSE(live(full));
  EXPECT_FALSE(live(one));
  EXPECT_EQ(pair->segmentState(), 12);
  CReceiverSegmentChange back;
  back.state = kSegmentJudgedFullseg;
  ASSERT_EQ(r->set(&back), 0u);
  EXPECT_EQ(pair->segmentState(), 13);
  EXPECT_EQ(full->initParam().isSub, 0);
  EXPECT_EQ(one->initParam().isSub, 1);
  EXPECT_FALSE(live(one));
}

// The pair routes a surface by its kind: the one-segment kinds (5, 6, 7) to the one-segment
// receiver, the others to the full-segment one. Each receiver's player takes only its own
// segment's caption surface, so a misrouted caption surface is refused.
TEST_F(Stack, PairRoutesSurfacesByKind) {
  IReceiverControl* r = make(259);
  auto* pair = static_cast<ReceiverControlClient*>(r);
  CReceiverSelectChannel select = byFrequency(kCh27, 1024);
  ASSERT_EQ(r->execute(&select), 0u);
  ASSERT_TRUE(observer_.waitFor(picture(1)));
  CReceiverSegmentChange both;
  both.state = kSegmentJudgedFullsegBoth;
  ASSERT_EQ(r->set(&both), 0u);
  // Both streams run; the routing below needs the players, not their pictures.
  ASSERT_TRUE(pair->oneseg()->client().liveStream()->isActive());
  ASSERT_TRUE(pair->fullseg()->client().liveStream()->isActive());
  auto surface = [](int32_t kind) {
    CReceiverSurface s;
    s.kind = kind;
    s.target = reinterpret_cast<void*>(2);
    for (CURect& rect : s.rects) rect = CURect{0, 0, 320, 180};
    return s;
  };
  CReceiverSurface fullCaption = surface(2);
  CReceiverSurface oneCaption = surface(6);
  EXPECT_NE(pair->oneseg()->set(&fullCaption), 0u);
  EXPECT_NE(pair->fullseg()->set(&oneCaption), 0u);
  EXPECT_EQ(r->set(&fullCaption), 0u);
  EXPECT_EQ(r->set(&oneCaption), 0u);
  CReceiverSurface unknown = surface(7);
  EXPECT_EQ(r->set(&unknown), 0x80000001u);
}

}  // namespace

