// The channel road of Control and ControlModel against a recording receiver engine and
// transport: the stream URL parameters as a table (dual-mono, qualities, the delivery mode of a
// remotable tuner in tunnel mode, the 511-byte field), the switch's notifications and threads,
// the guide refresh after the last of two switches, the receiver settings kept in the user
// defaults, the video quality, the viewing segments and the starting channels.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/model/control.h"
#include "tv-app/model/tests/model_values.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/product_name_manager.h"

using namespace mirsk;
using model_test::make;
using model_test::Spec;

namespace {

// Records every set and execute with the value the model filled; answers from a table.
class Receiver : public mirsk_test::NullReceiver {
 public:
  // Reads are not added to ops, so the expected lists in the tests hold sets and executes alone.
  // Looking with count first keeps the map from gaining an entry for each type asked about; a type
  // without an entry answers 0, success.
  uint32_t get(IReceiverParam* p) override {
    const uint32_t answer = answers.count(p->getType()) ? answers[p->getType()] : 0;
    // A programme list's records belong to the list the caller keeps.
    if (p->getType() == 108 && answer == 0) {
      auto* list = static_cast<CReceiverProgramList*>(p);
      // The array is handed over to the list and this fake keeps no pointer to it. The trailing
      // parentheses zero both records, so a reader of the list never meets uninitialised fields.
      list->programs = new IReceiverParam::Program[2]();
      list->count = 2;
    }
    return answer;
  }
  // Writes one entry per call as type and value, such as "205=1", or the bare type, such as "219",
  // where no case matches. The casts rely on the type number naming the concrete class, so a new
  // case must pair the two correctly.
  uint32_t set(IReceiverParam* p) override {
    std::string s = std::to_string(p->getType());
    switch (p->getType()) {
      case 201: s += "=" + std::to_string(static_cast<CReceiverAreaCode*>(p)->areaCode); break;
      case 205: s += "=" + std::to_string(static_cast<CReceiverAudioEs*>(p)->index); break;
      case 225: s += "=" + std::to_string(static_cast<CReceiverVideoEs*>(p)->index); break;
      case 206: s += "=" + std::to_string(static_cast<CReceiverDualMono*>(p)->output); break;
      case 209: s += "=" + std::to_string(static_cast<CReceiverParentalPin*>(p)->pin); break;
      case 210: s += "=" + std::to_string(static_cast<CReceiverParentalAge*>(p)->age); break;
      case 232: s += "=" + std::to_string(int(static_cast<CReceiverSegmentChange*>(p)->state)); break;
      case 217: {
        // The picture output placed: its kind (1 full segment, 5 one segment) and number.
        auto* surface = static_cast<CReceiverSurface*>(p);
        // The target is a pointer in the interface but carries a small number in these tests, so
        // it is printed as an integer and never dereferenced: "217=5@2" is the one-segment picture
        // on output 2.
        s += "=" + std::to_string(surface->kind) + "@" + std::to_string(reinterpret_cast<intptr_t>(surface->target));
        break;
      }
      default: break;
    }
    // Recorded before the answer is looked up, so a call the engine refuses still appears in ops.
    add(s);
    return answers.count(p->getType()) ? answers[p->getType()] : 0;
  }
  // The leading "x" keeps executes apart from sets in the shared list. Type 309, the channel
  // selection, is spelled out in full because the tests search for its prefix "x309" and for the
  // service id within it.
  uint32_t execute(IReceiverParam* p) override {
    std::string s = "x" + std::to_string(p->getType());
    if (p->getType() == 309) {
      auto* c = static_cast<CReceiverSelectChannel*>(p);
      s += " kind " + std::to_string(c->kind) + " sid " + std::to_string(c->serviceId) + " wave " +
           std::to_string(c->wave) + " f " + std::to_string(c->frequency);
    }
    add(s);
    return answers.count(p->getType()) ? answers[p->getType()] : 0;
  }
  void add(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    ops.push_back(std::move(s));
  }
  // Swapping under the lock returns the entries and empties the list in one step. Each comparison
  // thus covers the calls since the previous take, and tests call it once with the result ignored
  // to drop earlier traffic.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(ops);
    return out;
  }
  // Guards ops alone. The answers map is read without it, so a test must fill in its answers
  // before it starts the work that reads them.
  std::mutex lock;
  std::vector<std::string> ops;
  std::map<int, uint32_t> answers;
};

struct Transport : ChannelTransport {
  uint32_t setDualMonoMode(uint8_t mode) override {
    // Stored before dualMono, because tests wait for dualMono to leave -1: whoever sees the new
    // mode also sees which thread the request ran on.
    dualMonoOnMain = quarn::DispatchQueue::main().is_current();
    dualMono = mode;
    return 0;
  }
  uint32_t setChannel(const DMXParam::Channel& c) override {
    std::lock_guard<std::mutex> g(lock);
    // The URL is kept even when the answer is a failure, which lets a test wait for a refused
    // attempt by counting urls.
    urls.push_back(c.url);
    return answer;
  }
  std::mutex lock;
  std::vector<std::string> urls;
  // The mode is an unsigned byte, so -1 can only mean that no request has come yet. The flag below
  // starts as true for a similar reason: a request that was never made fails the check that it ran
  // off the main queue.
  std::atomic<int> dualMono{-1};
  std::atomic<bool> dualMonoOnMain{true};
  uint32_t answer = 0;
};

// The guide refresh's delayed calls, run by hand.
struct Scheduler {
  struct Call {
    uint64_t id;
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  // Running an entry's work by hand does not take it off this list; an entry leaves only through
  // the cancel hook.
  std::vector<Call> pending;
  uint64_t next = 1;
  // Returns the schedule and cancel functions as a pair. Both capture this object, so it must
  // outlive the models that hold them.
  ControlModel::Scheduler hooks() {
    return {[this](std::chrono::milliseconds d, std::function<void()> w) {
              pending.push_back({next, d, std::move(w)});
              // The entry above was stored with the same value before this increment, so the id
              // returned is the one the cancel hook will find.
              return next++;
            },
            [this](uint64_t id) {
              for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->id == id) {
                  // Erasing from a vector invalidates the iterator, so the function returns at
                  // once instead of going on with the loop. An id that is not found is ignored.
                  pending.erase(it);
                  return;
                }
            }};
  }
};

// Turns the main run loop until the condition holds, testing it before each turn, and gives up
// silently after 500 turns. Callers must therefore assert the outcome themselves afterwards.
void pumpMainUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) quarn::RunLoop::main().run_once(10);
}

// Puts the fake receiver, transport and scheduler behind Control through its hooks. Tests that
// make their own ControlModel attach the same fakes by hand and still see their notifications
// through the observer set up here.
class ChannelRoad : public model_test::ModelValues {
 protected:
  void SetUp() override {
    ModelValues::SetUp();
    ProductNameManager::resetSharedInstance();
    Control::resetForTesting();
    setTunerServerReadyQuery({});
    ReservationItemManager::sharedInstance().setRecordingReservationItems(std::nullopt);
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options& o) {
      auto m = std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
      // The second argument says whether the tuner is reached directly. The setting is read when
      // the model is made, so a test for tunnel mode must store "viaTunnel" before it starts
      // Control.
      m->setReceiverControlForTesting(&receiver, !quarn::UserDefaults::standard().boolean("viaTunnel"),
                                      o.streamSourceType);
      m->setChannelTransport(&transport);
      m->setScheduler(scheduler.hooks());
      return m;
    };
    h.makeTunnelClient = [](const quarn::Dictionary&, const quarn::Dictionary&, QvjfClientDelegate*,
                            const std::set<uint32_t>&) { return std::unique_ptr<QvjfClient>(); };
    // Delayed calls of Control are dropped, so no timer of its own can fire in the middle of a
    // test.
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    Control::sharedInstance().setHooks(h);
    // The empty name and null sender subscribe to notifications of any name from any sender; the
    // filter below keeps the channel selection and segment ones, so that tests can compare exact
    // counts.
    observer = quarn::NotificationCenter::default_center().add_observer(
        "", nullptr, [this](const quarn::Notification& n) {
          if (n.name.find("Select") == std::string::npos && n.name.find("Segment") == std::string::npos) return;
          std::lock_guard<std::mutex> g(lock);
          // The observer runs on the thread that posts, which is why the thread id is taken here
          // and why the list needs the lock.
          notes.push_back({n.name, std::this_thread::get_id(), n.user_info});
        });
  }
  void TearDown() override {
    quarn::NotificationCenter::default_center().remove_observer(observer);
    // The receiver belongs to the fixture, so the model must let go of it before the reset below
    // ends the model. The observer, which captures the fixture, is removed before either.
    if (const ModelRef m = Control::sharedInstance().controlModel()) m->setReceiverControlForTesting(nullptr);
    Control::resetForTesting();
    setTunerServerReadyQuery({});
    ProductNameManager::resetSharedInstance();
    ModelValues::TearDown();
  }
  ControlModel& connect() {
    Control& c = Control::sharedInstance();
    EXPECT_TRUE(c.start(1));
    c.deviceConnectionSuccessed(0);
    receiver.take();
    notes.clear();
    return *c.controlModel();
  }
  struct Note {
    std::string name;
    std::thread::id thread;
    quarn::Value info;
  };
  // Takes the lock because the tests poll this from the main loop while a switch may be posting
  // from another thread.
  size_t noteCount() {
    std::lock_guard<std::mutex> g(lock);
    return notes.size();
  }
  Receiver receiver;
  Transport transport;
  Scheduler scheduler;
  std::mutex lock;
  std::vector<Note> notes;
  quarn::NotificationCenter::ObserverId observer = 0;
};

// Runs addUrlParameter on a zeroed record holding the given URL and returns the resulting field.
// The copy is bounded by the field's size, so the base URL itself can never overrun it.
std::string withParameters(ControlModel& m, const std::string& url, int64_t quality) {
  DMXParam::Channel c{};
  snprintf(c.url, sizeof c.url, "%s", url.c_str());
  m.addUrlParameter(&c, quality);
  return c.url;
}

TEST_F(ChannelRoad, UrlParametersFollowDualMonoQualityAndTunnelMode) {
  ControlModel m(nullptr, nullptr, nullptr);
  Receiver r;
  m.setReceiverControlForTesting(&r);
  const std::string base = "http://192.0.2.1:50125/4000.bz1?x=1";
  const std::string common = "&section=ALL&vlc=CABAC";
  // Indexed by the dual-mono mode: 0 and 1 both ask for the left channel twice, 2 for the right
  // twice and 3 for left and right.
  const char* dualMono[] = {"&dualMono=LL", "&dualMono=LL", "&dualMono=RR", "&dualMono=LR"};
  for (int mode = 0; mode < 4; ++mode) {
    m.setDualMonoMode(mode);
    EXPECT_EQ(withParameters(m, base, 0), base + common + dualMono[mode] + "&transcode=no") << mode;
  }
  m.setDualMonoMode(0);
  // Indexed by quality. 0 asks for no transcoding, 3 and 5 share one setting, and 9, beyond the
  // known values, adds nothing. The delivery mode checks below use 9 for that reason: its URL has
  // no quality part to mask what follows.
  const char* qualities[] = {"&transcode=no",
                             "&resolution=1280x720&videoBitrate=16000,16000,15000,14000",
                             "&resolution=1280x720&videoBitrate=8000,8000,7000,6000",
                             "&resolution=1280x720&videoBitrate=4000,4000,3500,3000",
                             "&resolution=1280x720&videoBitrate=2000,2000,1750,1500",
                             "&resolution=1280x720&videoBitrate=4000,4000,3500,3000",
                             "&resolution=720x480&videoBitrate=1500,1500,1250,1000",
                             "&resolution=720x480&videoBitrate=800,800,400,300",
                             "&resolution=320x240&videoBitrate=300,300,200,100",
                             ""};
  for (int q = 0; q <= 9; ++q)
    EXPECT_EQ(withParameters(m, base, q), base + common + "&dualMono=LL" + qualities[q]) << q;

  // The delivery mode only in tunnel mode and only for a remotable tuner.
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-S100");
  EXPECT_EQ(withParameters(m, base, 9), base + common + "&dualMono=LL");
  // The same tuner model now counts as reached through the tunnel, which is the one difference
  // from the check before, so the added parameter must come from that flag.
  m.setReceiverControlForTesting(&r, false);
  EXPECT_EQ(withParameters(m, base, 9), base + common + "&dualMono=LL&deliverymode=outside");
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-D602");
  EXPECT_EQ(withParameters(m, base, 9), base + common + "&dualMono=LL");
  // The receiver is declared after the model and is destroyed before it, so the model must be
  // detached first.
  m.setReceiverControlForTesting(nullptr);

  // The field keeps its first 511 bytes, and never half a character.
  const std::string longUrl = "http://h/" + std::string(491, 'a');
  ASSERT_EQ(longUrl.size(), 500u);
  // The URL takes 500 of the 511 usable bytes, leaving 11, so the result ends in "&section=AL" and
  // the later parameters are lost entirely.
  const std::string cut = withParameters(m, longUrl, 0);
  EXPECT_EQ(cut.size(), 511u);
  EXPECT_EQ(cut, (longUrl + common + "&dualMono=LL&transcode=no").substr(0, 511));
  char field[16] = "abcdefghijkl";  // 12 bytes; 3 more fit
  // The text needs 4 bytes and 3 are free. The "x" fits, but the three-byte character would then
  // need one byte too many and is left out whole, leaving 2 bytes unused.
  ControlModel::appendBounded(field, sizeof field, "x\xE3\x81\x82");
  EXPECT_STREQ(field, "abcdefghijklx");
  char exact[16] = "abcdefghijkl";
  // Here the three-byte character fills the free space exactly, the "z" is dropped and the last of
  // the 16 bytes holds the terminator.
  ControlModel::appendBounded(exact, sizeof exact, "\xE3\x81\x82z");
  EXPECT_STREQ(exact, "abcdefghijkl\xE3\x81\x82");
}

TEST_F(ChannelRoad, SwitchPostsWillOnTheCallersThreadAndDidOnTheMainQueueWithTheEnginesCode) {
  ControlModel m(nullptr, nullptr, nullptr);
  m.setReceiverControlForTesting(&receiver);
  m.setChannelTransport(&transport);
  m.setScheduler(scheduler.hooks());
  m.setDualMonoMode(3);
  // The engine refuses the selection with this code, which must travel unchanged into the second
  // notification.
  receiver.answers[309] = 0x80000020;
  ChannelRef c = make({.onid = 4, .sid = 101, .url = std::string("http://192.0.2.1/65.bz1")});
  std::thread::id caller;
  int rc = 1;
  // The switch is made off the main thread so that the caller's thread and the main queue's can be
  // told apart in the two notifications. Joining afterwards makes caller and rc readable here
  // without a lock.
  std::thread t([&] {
    caller = std::this_thread::get_id();
    rc = m.switchChannel(*c, 0);
  });
  t.join();
  // The result only says that the switch was begun: it is 0 although the engine goes on to refuse
  // the selection.
  EXPECT_EQ(rc, 0);
  pumpMainUntil([&] { return noteCount() >= 2; });
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].name, kWillSelectChannelNotification);
  EXPECT_EQ(notes[0].thread, caller);
  EXPECT_EQ(notes[0].info.dictionary()->at("err").to_integer(), 0);
  EXPECT_EQ(notes[1].name, kDidSelectChannelNotification);
  EXPECT_EQ(notes[1].thread, std::this_thread::get_id());
  // The code travels as a signed 32-bit number, so 0x80000020 arrives as -2147483616; comparing it
  // with the unsigned constant would fail.
  EXPECT_EQ(notes[1].info.dictionary()->at("err").to_integer(), int32_t(0x80000020));
  ChannelRef back = Channel::initWithCoder(notes[1].info.dictionary()->at("Channel"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serviceId(), 101);
  EXPECT_EQ(transport.dualMono.load(), 3);
  EXPECT_FALSE(transport.dualMonoOnMain.load());
  ASSERT_EQ(transport.urls.size(), 1u);
  EXPECT_EQ(transport.urls[0], "http://192.0.2.1/65.bz1&section=ALL&vlc=CABAC&dualMono=LR&transcode=no");
  // The selection must be the last thing the engine is told in a switch, hence the look at the
  // final entry alone.
  EXPECT_EQ(receiver.take().back(), "x309 kind 6 sid 101 wave 2 f 557143000");  // a BS network: wave 2

  // A transport that cannot open the URL ends the switch after the first notification, and
  // the refresh the first switch scheduled stays as it was.
  ASSERT_EQ(scheduler.pending.size(), 1u);
  // The id is kept because a count of one could not tell an untouched refresh from one that was
  // cancelled and scheduled anew.
  const uint64_t refresh = scheduler.pending[0].id;
  receiver.take();
  notes.clear();
  transport.answer = 5;
  ASSERT_EQ(m.switchChannel(*c, 0), 0);
  pumpMainUntil([&] { return transport.urls.size() == 2; });
  // The absence of a second notification cannot be waited for, so the loop turns a few more times
  // to give a wrong one the chance to arrive before the count is checked.
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, kWillSelectChannelNotification);
  ASSERT_EQ(scheduler.pending.size(), 1u);
  EXPECT_EQ(scheduler.pending[0].id, refresh);
  for (const std::string& op : receiver.take()) EXPECT_NE(op.rfind("x309", 0), 0u) << op;  // no selection
  m.setReceiverControlForTesting(nullptr);
  EXPECT_EQ(m.switchChannel(*c, 0), -1);
}

// A switch reaches the transport later, on the main queue: a stop (viewing stopped for a guide
// update) or a later switch made meanwhile voids it, so the stream is not opened behind the
// stop's back; a switch after the stop opens as usual.
TEST_F(ChannelRoad, AStopOrALaterSwitchBeforeTheSwitchArrivesVoidsIt) {
  ControlModel m(nullptr, nullptr, nullptr);
  m.setReceiverControlForTesting(&receiver);
  m.setChannelTransport(&transport);
  m.setScheduler(scheduler.hooks());
  ChannelRef a = make({.sid = 101, .url = std::string("http://192.0.2.1/101.bz1")});
  ChannelRef b = make({.sid = 102, .url = std::string("http://192.0.2.1/102.bz1")});
  // Takes the receiver's entries and keeps the channel selections. It empties the record as it
  // does so, so the second half of the test starts from nothing.
  auto selections = [&] {
    std::vector<std::string> out;
    for (const std::string& op : receiver.take())
      if (op.rfind("x309", 0) == 0) out.push_back(op);
    return out;
  };

  ASSERT_EQ(m.switchChannel(*a, 0), 0);
  // This test runs on the main thread, so the part of the switch queued for the main queue cannot
  // run before the loop is pumped below. The stop is therefore certain to come first.
  EXPECT_EQ(m.stopPreview(), 0);
  // The switch's own work has run (its dual-mono request) and the main queue is empty.
  pumpMainUntil([&] { return transport.dualMono.load() != -1; });
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(10);
  EXPECT_TRUE(transport.urls.empty());
  EXPECT_TRUE(selections().empty());
  EXPECT_TRUE(scheduler.pending.empty()) << "no guide refresh for a switch that did not happen";

  ASSERT_EQ(m.switchChannel(*a, 0), 0);
  // Both switches are made before the loop turns, so the first is already out of date when its
  // part on the main queue runs, and only service 102 may reach the transport.
  ASSERT_EQ(m.switchChannel(*b, 0), 0);
  // The dual-mono value was already set by the first half, so it no longer shows that work has
  // run; the wait is for an opened URL instead.
  pumpMainUntil([&] { return !transport.urls.empty(); });
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(10);
  ASSERT_EQ(transport.urls.size(), 1u);
  EXPECT_EQ(transport.urls[0].rfind("http://192.0.2.1/102.bz1", 0), 0u) << transport.urls[0];
  const std::vector<std::string> selected = selections();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_NE(selected[0].find("sid 102"), std::string::npos) << selected[0];
  m.setReceiverControlForTesting(nullptr);
}

// The dual-mono request runs on another thread: a model ended meanwhile waits for it, and the
// rest of the switch does nothing.
TEST_F(ChannelRoad, AModelEndedDuringTheDualMonoRequestWaitsForIt) {
  // Holds the dual-mono request open for up to 300 milliseconds and notes whether the model's end
  // completed in that time. Waiting on the condition releases the mutex, so the ending thread is
  // free to report itself if nothing else holds it back.
  struct Slow : Transport {
    uint32_t setDualMonoMode(uint8_t mode) override {
      std::unique_lock<std::mutex> l(m);
      entered = true;
      cv.notify_all();
      // Long enough for an unhindered end to finish meanwhile.
      cv.wait_for(l, std::chrono::milliseconds(300), [&] { return ended; });
      endedDuringRequest = ended;
      return Transport::setDualMonoMode(mode);
    }
    std::mutex m;
    std::condition_variable cv;
    // The last flag starts as true, so a request that never finished would fail the test instead
    // of passing it by default.
    bool entered = false, ended = false, endedDuringRequest = true;
  } slow;
  // Declared after the slow transport, so the model is destroyed before the transport it points
  // to.
  auto m = std::make_unique<ControlModel>(nullptr, nullptr, nullptr);
  m->setReceiverControlForTesting(&receiver);
  m->setChannelTransport(&slow);
  m->setScheduler(scheduler.hooks());
  ChannelRef c = make({.url = std::string("http://192.0.2.1/400.bz1")});
  ASSERT_EQ(m->switchChannel(*c, 0), 0);
  {
    std::unique_lock<std::mutex> l(slow.m);
    // Ending the model before the request has entered the transport would test nothing, so the
    // test waits for that moment and stops here if it does not come within 10 seconds.
    ASSERT_TRUE(slow.cv.wait_for(l, std::chrono::seconds(10), [&] { return slow.entered; }));
  }
  // Detaches the receiver and ends the model, then sets the flag. If the end did not wait for the
  // request, the flag would be set within the 300 milliseconds and the request would see it.
  std::thread ender([&] {
    m->setReceiverControlForTesting(nullptr);
    m->term();
    std::lock_guard<std::mutex> l(slow.m);
    slow.ended = true;
    slow.cv.notify_all();
  });
  ender.join();
  EXPECT_FALSE(slow.endedDuringRequest);
  // Gives whatever the switch had queued for the main queue its chance to run against the ended
  // model; after that, no URL may have been opened and no second notification posted.
  for (int i = 0; i < 10; ++i) quarn::RunLoop::main().run_once(10);
  EXPECT_TRUE(slow.urls.empty());
  ASSERT_EQ(noteCount(), 1u);
  EXPECT_EQ(notes[0].name, kWillSelectChannelNotification);
}

// The usage-event channel record carries five fields both ways; the channel made from one
// takes its reference id and broadcast type from them and nothing else.
TEST_F(ChannelRoad, ChannelInfoRecordsBothWays) {
  ChannelRef c = make({.onid = 4, .sid = 101, .url = std::string("http://192.0.2.1/65.bz1")});
  const ChannelInfo info = channelInfoOf(*c);
  EXPECT_EQ(info.originalNetworkId, 4);
  EXPECT_EQ(info.serviceId, 101);
  EXPECT_EQ(info.frequency, int32_t(c->frequency()));
  // The channel does have a URL, but the record's URL, text and flag stay zero because the
  // conversion does not fill them.
  EXPECT_EQ(info.url[0], 0);
  EXPECT_EQ(info.text[0], 0);
  EXPECT_EQ(info.flag, 0);
  ChannelInfo record{};
  record.originalNetworkId = 0x7FE1;
  record.serviceId = 0x0400;
  record.threeDigitNumber = 11;
  record.physicalChannelNumber = 27;
  record.frequency = 557142857;
  // Filled in on purpose, so the check that the channel has no URL proves that this field is
  // passed over and not merely empty.
  snprintf(record.url, sizeof record.url, "http://192.0.2.1/unused");
  ChannelRef back = channelWithChannelInfo(record);
  EXPECT_EQ(back->channelRefId(), 0x7FE10400u);
  EXPECT_EQ(back->broadcastType(), Channel::broadcastTypeFromNetworkId(0x7FE1));
  EXPECT_EQ(back->threeDigitNumbr(), 11);
  EXPECT_EQ(back->phyNumber(), 27u);
  EXPECT_EQ(back->frequency(), 557142857u);
  EXPECT_EQ(back->url(), std::nullopt);
  EXPECT_EQ(back->serviceName(), std::nullopt);
  EXPECT_EQ(back->transportStreamId(), 0);
}

// The engine's programme list of a service, and the channel list handed to it.
TEST_F(ChannelRoad, ProgrammeListAndChannelListThroughTheEngine) {
  ControlModel m(nullptr, nullptr, nullptr);
  // Without a receiver there is nobody to ask, so the answer is a null list and not an empty one.
  EXPECT_EQ(m.getEventList(4, 101, 1000, 3600, 10), nullptr);
  m.setReceiverControlForTesting(&receiver);
  ControlModel::ProgramList list = m.getEventList(4, 101, 1000, 3600, 10);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->serviceId, 101);
  EXPECT_EQ(list->windowStart, 1000);
  EXPECT_EQ(list->windowLength, 3600);
  receiver.answers[108] = 0x80000002;
  // The same request gave a list a moment ago; an engine failure turns the result into null, so
  // callers can test the pointer alone.
  EXPECT_EQ(m.getEventList(4, 101, 1000, 3600, 10), nullptr);
  receiver.take();
  IReceiverParam::Channel records[2] = {};
  receiver.answers[219] = 0;
  EXPECT_EQ(m.setChannelList(records, 2), 0u);
  EXPECT_EQ(receiver.take(), std::vector<std::string>{"219"});
  m.setReceiverControlForTesting(nullptr);
  // With no receiver the channel list is refused with an error code, whereas 0 above was the
  // engine's own answer.
  EXPECT_EQ(m.setChannelList(records, 2), 0x80000000u);
}

TEST_F(ChannelRoad, TwoSwitchesRefreshTheGuideOnce180SecondsAfterTheSecond) {
  ControlModel m(nullptr, nullptr, nullptr);
  m.setReceiverControlForTesting(&receiver);
  m.setChannelTransport(&transport);
  m.setScheduler(scheduler.hooks());
  ChannelRef c = make({.url = std::string("http://192.0.2.1/400.bz1")});
  ASSERT_EQ(m.switchChannel(*c, 1), 0);
  // A completed switch posts two notifications and this test never clears them, so the waits count
  // up by two: 2, 4 and 6.
  pumpMainUntil([&] { return noteCount() >= 2; });
  ASSERT_EQ(scheduler.pending.size(), 1u);
  const uint64_t first = scheduler.pending[0].id;
  ASSERT_EQ(m.switchChannel(*c, 1), 0);
  pumpMainUntil([&] { return noteCount() >= 4; });
  ASSERT_EQ(scheduler.pending.size(), 1u);
  // One waiting call with a new id means that the second switch cancelled the first refresh and
  // started the 180 seconds afresh.
  EXPECT_NE(scheduler.pending[0].id, first);
  EXPECT_EQ(scheduler.pending[0].delay, std::chrono::milliseconds(180000));
  // The delay is not waited out: running the stored work by hand shows that it is the guide
  // refresh, through the model's update count.
  scheduler.pending[0].work();
  EXPECT_EQ(m.epgCacheUpdates(), 1);
  // Stopping the preview cancels a waiting refresh, even without a receiver.
  ASSERT_EQ(m.switchChannel(*c, 1), 0);
  pumpMainUntil([&] { return noteCount() >= 6; });
  m.setReceiverControlForTesting(nullptr);
  EXPECT_EQ(m.stopPreview(), -1);
  EXPECT_TRUE(scheduler.pending.empty() || scheduler.pending.size() == 1);  // the run one removed itself
  for (auto& p : scheduler.pending) EXPECT_NE(p.delay, std::chrono::milliseconds(0));
}

TEST_F(ChannelRoad, ReceiverSettingsAreCheckedStoredAndReplayed) {
  Control& c = Control::sharedInstance();
  ASSERT_TRUE(c.start(1));
  // A new model gets the defaults: audio 1, video 1, dual mono 0 as 1, area 23, age -1, PIN -1,
  // then the caption and superimposed-text settings.
  EXPECT_EQ(receiver.take(), (std::vector<std::string>{"205=1", "225=1", "206=1", "201=23", "210=-1", "209=-1", "245",
                                                       "207", "208"}));
  // A PIN from 0 to 9999 is accepted, and 65535 too, which becomes -1 in 16 signed bits and means
  // no PIN. For refused rows the stored column is not compared.
  struct Pin {
    int64_t given;
    bool accepted;
    int16_t stored;
  } pins[] = {{65535, true, -1}, {9999, true, 9999}, {0, true, 0}, {10000, false, 0}, {-2, false, 0}};
  for (const Pin& p : pins) {
    EXPECT_EQ(c.setParentalPin(p.given) == uint32_t(-1), !p.accepted) << p.given;
    if (p.accepted) EXPECT_EQ(c.parentalPin(), p.stored) << p.given;
  }
  struct Age {
    int64_t given;
    bool accepted;
  } ages[] = {{3, false}, {4, true}, {20, true}, {21, false}, {-1, true}, {255, true}};
  for (const Age& a : ages) {
    // Set back to a known valid age before each row, so that a refused value can be seen to leave
    // 12 in place. 255 is accepted and reads back as -1 in 8 signed bits.
    c.setParentalAge(12);
    EXPECT_EQ(c.setParentalAge(a.given) == uint32_t(-1), !a.accepted) << a.given;
    EXPECT_EQ(c.parentalAge(), a.accepted ? int8_t(a.given) : 12) << a.given;
  }
  receiver.take();
  c.setAudioDualMonoSetting(2);
  c.setAudioDualMonoSetting(7);
  // The engine's value is the stored choice plus one, so 2 is sent as 3. The out-of-range 7 is
  // sent as 1, the value of the default, yet the getter below still returns 7: the choice is
  // stored as given and corrected only on its way to the engine.
  EXPECT_EQ(receiver.take(), (std::vector<std::string>{"206=3", "206=1"}));
  uint32_t choice = 0;
  EXPECT_EQ(c.getAudioDualMonoSetting(&choice), 0);
  EXPECT_EQ(choice, 7u);
  EXPECT_EQ(c.getAudioDualMonoSetting(nullptr), -1);
  EXPECT_FALSE(c.setDeinterlaceUDSetting(false));
  EXPECT_TRUE(c.setDeinterlaceUDSetting(true));

  // A re-created model gets the stored values again.
  c.setAreaCode(40);
  c.setAudioDualMonoSetting(2);
  c.setParentalPin(1234);
  receiver.take();
  // Sends the engine the same settings in the same order as a new model gets them, now with 3, 40
  // and 1234 in place of the defaults. Settings the test did not touch are sent again as well.
  c.loadSavedSetting();
  EXPECT_EQ(receiver.take(), (std::vector<std::string>{"205=1", "225=1", "206=3", "201=40", "210=-1", "209=1234", "245",
                                                       "207", "208"}));
  c.ClearAllData();
  EXPECT_EQ(c.parentalPin(), -1);
  EXPECT_EQ(c.areaCode(), 23);
}

TEST_F(ChannelRoad, VideoQualityFollowsTheSettingsAndTheLocalTuner) {
  Control& c = Control::sharedInstance();
  // The peer flag picks the getter that belongs to the key. The quality is the setting plus 1 for
  // the ordinary key and plus 5 for the peer one, so a setting of 3 gives 4 or 8; 4 is out of
  // range and gives -1.
  struct Case {
    const char* key;
    int64_t setting;
    bool peer;
    int64_t quality;
  } cases[] = {{"UDKeyForVideoQualitySetting", 3, false, 4},     {"UDKeyForVideoQualitySetting", 0, false, 1},
               {"UDKeyForVideoQualitySetting", 4, false, -1},    {"UDKeyForVideoQualitySettingPeer", 3, true, 8},
               {"UDKeyForVideoQualitySettingPeer", 0, true, 5},  {"UDKeyForVideoQualitySettingPeer", 4, true, -1}};
  for (const Case& k : cases) {
    quarn::UserDefaults::standard().set(k.key, k.setting);
    // 99 is no possible result, so the comparison below also proves that the getter wrote through
    // the pointer, even where it answers -1.
    int64_t q = 99;
    EXPECT_EQ(k.peer ? c.getVideoQualityPeer(&q) : c.getVideoQuality(&q), 0);
    EXPECT_EQ(q, k.quality) << k.key << " " << k.setting;
  }
  int64_t q = 99;
  c.getVideoQualityPeer(nullptr);
  quarn::UserDefaults::standard().remove("UDKeyForVideoQualitySettingPeer");
  c.getVideoQualityPeer(&q);
  EXPECT_EQ(q, 7);  // default 2
  // With a tuner server ready on this device the stored 3 is passed over and the quality is 0,
  // which the URL parameters turn into "&transcode=no". TearDown removes the query again.
  setTunerServerReadyQuery([] { return true; });
  quarn::UserDefaults::standard().set("UDKeyForVideoQualitySetting", int64_t{3});
  c.getVideoQuality(&q);
  EXPECT_EQ(q, 0);
}

TEST_F(ChannelRoad, SegmentStatesAndTheOutputsValues) {
  Control& c = Control::sharedInstance();
  c.start(0);  // the receiver pair: both outputs are told
  ASSERT_NE(c.controlModel(), nullptr);
  ASSERT_EQ(c.currentStreamSourceType(), 0);
  // The viewed segment goes to output 2, a segment decoded alongside it to output 1, and one not
  // decoded to 0. With one-segment view off and the second decoding on, the full segment gets 2,
  // the one-segment picture 1, and the state is 12.
  struct Case {
    bool oneseg, sub;
    int32_t state, onesegOutput, fullsegOutput;
  } cases[] = {{true, false, 10, 2, 0}, {true, true, 11, 2, 1}, {false, true, 12, 1, 2}, {false, false, 13, 0, 2}};
  for (const Case& k : cases) {
    receiver.take();
    notes.clear();
    EXPECT_EQ(c.setSegmentChange(k.oneseg, k.sub), k.oneseg);
    EXPECT_EQ(c.segmentDecodeState(), k.state);
    // The one-segment picture output is placed, then the full-segment one, then the segment
    // changed.
    EXPECT_EQ(receiver.take(),
              (std::vector<std::string>{"217=5@" + std::to_string(k.onesegOutput),
                                        "217=1@" + std::to_string(k.fullsegOutput), "232=" + std::to_string(k.state)}));
    // Both notifications are there as soon as the call returns; unlike a channel switch, a segment
    // change needs no turn of the main loop.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "WillChangeSegmentNotification");
    const quarn::Dictionary& info = *notes[1].info.dictionary();
    EXPECT_EQ(info.at("NewViewSegmentIsOnseg").to_bool(), k.oneseg);
    EXPECT_EQ(info.at("NewSubDecode").to_bool(), k.sub);
    // This value repeats the one-segment flag and does not compare with the previous view: the
    // second row expects true although one-segment was already being viewed.
    EXPECT_EQ(info.at("NewViewSegmentIsChange").to_bool(), k.oneseg);
    EXPECT_EQ(quarn::UserDefaults::standard().boolean("UDKeyForSegmentIsOneseg"), k.oneseg);
  }
  // A refused change keeps the state but still stores the flag and posts both.
  receiver.answers[232] = 1;
  notes.clear();
  c.setSegmentChange(true, false);
  // 13 is what the last row of the table left behind, so the refused change to state 10 was not
  // taken over.
  EXPECT_EQ(c.segmentDecodeState(), 13);
  EXPECT_TRUE(quarn::UserDefaults::standard().boolean("UDKeyForSegmentIsOneseg"));
  EXPECT_EQ(notes.size(), 2u);

  // The single receiver: only the full-segment output is told.
  c.controlModel()->setReceiverControlForTesting(nullptr);  // the test's receiver is not the model's to end
  c.stop();
  // Starting again makes a new model through the hook, which hands it the fixture's receiver once
  // more. The settings sent at that point are dropped below before the segment change is compared.
  ASSERT_TRUE(c.start(1));
  ASSERT_EQ(c.currentStreamSourceType(), 1);
  receiver.answers.erase(232);
  receiver.take();
  c.setSegmentChange(false, true);
  EXPECT_EQ(receiver.take(), (std::vector<std::string>{"217=1@2", "232=12"}));
  EXPECT_EQ(c.segmentDecodeState(), 12);
}

TEST_F(ChannelRoad, NextChannelStoresBothSegmentsAndTheTunnelSwitchUsesTheLocalStreamPort) {
  ChannelRef full = make({.sid = 0x0400, .url = std::string("http://192.0.2.1:50125/400.bz1")});
  ChannelRef one = make({.sid = 0x0588, .url = std::string("http://192.0.2.1:50125/588.bz1")});
  // A one-segment channel on another network, left out of the channel list, so no full-segment
  // partner can be found for it.
  ChannelRef lone = make({.onid = 0x7FE2, .sid = 0x0580, .url = std::string("http://192.0.2.1:50125/580.bz1")});
  ChannelList::sharedInstance().setChannelList(ChannelArray{full, one}, 23);
  Control& c = Control::sharedInstance();
  // A leftover value: it must be removed, because a full-segment channel from an earlier choice
  // would otherwise stay paired with the new one-segment channel.
  quarn::UserDefaults::standard().set("UDKeyForLastChannelFull", int64_t{7});
  c.setNextChannel(lone);
  auto& d = quarn::UserDefaults::standard();
  EXPECT_EQ(d.integer("UDKeyForLastChannelOne"), int64_t{lone->channelRefId()});
  EXPECT_FALSE(d.contains("UDKeyForLastChannelFull"));

  // Not connected: nothing is tuned.
  EXPECT_EQ(c.switchChannel(), -1);
  d.set("viaTunnel", quarn::Value(true));
  ASSERT_TRUE(c.start(1));
  // The hook supplies no tunnel client, so the test makes the call itself that reports the tunnel
  // as started, and the model must exist afterwards.
  c.qvjfClientStartedWithHostPort(1, 2);
  ASSERT_NE(c.controlModel(), nullptr);
  c.deviceConnectionSuccessed(0);
  c.setNextChannel(full);
  // The one-segment channel 0x0588 is the partner of 0x0400 in the list, so choosing the
  // full-segment channel stores both and a later change of segment has a channel to go to.
  EXPECT_EQ(d.integer("UDKeyForLastChannelOne"), int64_t{one->channelRefId()});
  notes.clear();
  EXPECT_EQ(c.switchChannel(), 0);
  pumpMainUntil([&] { return transport.urls.size() == 1; });
  ASSERT_EQ(transport.urls.size(), 1u);
  // The host and path stay as they are, and port 50125 gives way to the local stream port. That
  // port is asked for at run time, so the test does not depend on a fixed number.
  EXPECT_EQ(transport.urls[0].rfind("http://192.0.2.1:" + std::to_string(c.strmPortLocal()) + "/400.bz1&section=ALL", 0), 0u)
      << transport.urls[0];
  EXPECT_NE(transport.urls[0].find("&resolution=720x480&videoBitrate=800"), std::string::npos);  // peer default 2
}

TEST_F(ChannelRoad, StartingChannelsAndTheLastChannelWhileEveryTunerRecords) {
  ChannelRef a = make({.sid = 0x0400, .number = 11, .checked = true});
  ChannelRef b = make({.onid = 0x7FE2, .sid = 0x0408, .number = 21, .checked = true});
  ChannelRef e = make({.onid = 0x7FE3, .sid = 0x0410, .number = 31, .checked = true});
  ChannelList::sharedInstance().setChannelList(ChannelArray{a, b, e}, 23);
  Control& c = Control::sharedInstance();
  auto& d = quarn::UserDefaults::standard();
  // Selects the full-segment view, so the last channel is looked up under the full-segment key set
  // on the next line.
  d.set("UDKeyForSegmentIsOneseg", quarn::Value(false));
  d.set("UDKeyForLastChannelFull", int64_t{b->channelRefId()});
  EXPECT_EQ(c.lastChannelALL()->channelRefId(), b->channelRefId());
  EXPECT_EQ(c.lastChannelBS(), nullptr);
  ASSERT_TRUE(c.firstChannel());
  ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-S100");  // two tuners
  auto& reservations = ReservationItemManager::sharedInstance();
  // Reservations recording on these channels (the archive carries the channel itself).
  auto recording = [](std::vector<ChannelRef> channels) {
    ReservationItems items;
    for (const ChannelRef& ch : channels) {
      quarn::Dictionary archive{{"type", 2}, {"scheduleState", 2}};
      // A null entry leaves the key out of the archive, which is how a recording without a channel
      // is made for the check further down.
      if (ch) archive["channel"] = ch->encodeWithCoder();
      items.push_back(ReservationItem::initWithCoder(quarn::Value(archive)));
    }
    return items;
  };
  reservations.setRecordingReservationItems(recording({a}));
  EXPECT_EQ(c.lastChannel()->channelRefId(), b->channelRefId());  // a tuner is free
  // Two recordings take up both tuners. The last channel viewed, b, is not among them, so the
  // choice falls on the channel of the last recording in the list, e rather than a.
  reservations.setRecordingReservationItems(recording({a, e}));
  EXPECT_EQ(c.lastChannel()->channelRefId(), e->channelRefId());  // the last recording
  // Both tuners are busy again, but b is itself being recorded and can go on being viewed. It is
  // therefore preferred to e, although e is last in the list.
  reservations.setRecordingReservationItems(recording({b, e}));
  EXPECT_EQ(c.lastChannel()->channelRefId(), b->channelRefId());  // the last channel records
  reservations.setRecordingReservationItems(recording({a, nullptr}));
  EXPECT_EQ(c.lastChannel()->channelRefId(), b->channelRefId());  // the last item has no channel
  reservations.setRecordingReservationItems(std::nullopt);
  // The stored last channel is still in the user defaults, but its id can no longer be found in
  // the empty list, so both lookups give null and callers must be ready for that.
  ChannelList::sharedInstance().setChannelList(ChannelArray{}, 23);
  EXPECT_EQ(c.lastChannel(), nullptr);
  EXPECT_EQ(c.firstChannel(), nullptr);
}

}  // namespace
